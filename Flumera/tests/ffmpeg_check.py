#!/usr/bin/python3
"""ffmpeg as the judge of an archive:
ffmpeg_check.py OUTDIR [mp4 FILE] [amr FILE] [start FILE SOURCE N] [picture FILE M SOURCE N]
                [frames NAME FILE]...
Decodes the MP4's video (-xerror -map 0:v) and an AMR storage file (-f amr),
counts the decoded video frames; for `start`, reads with ffprobe (or, for a
file with the suite's AMR track, which ffprobe refuses, ffmpeg's demuxer)
the flags of the MP4's first video packet and each track's start time, and
compares the first picture ffmpeg decodes from it with picture N decoded
from SOURCE; for `picture`, compares picture M that ffmpeg decodes from FILE
with picture N of SOURCE; for `frames`, lists the MD5 of every picture
ffmpeg decodes from FILE (an MPEG-4 elementary stream or an MP4), in
decoding order, as "frames_NAME".
Writes OUTDIR/check.json, then OUTDIR/done."""
import json
import os
import subprocess
import sys


def run(args, quiet=True):
    p = subprocess.run(["ffmpeg", "-v", "error", "-xerror"] + args, capture_output=True, text=True, timeout=120)
    return p.returncode == 0 and (not quiet or not p.stderr.strip()), p.stderr[-2000:]


def first_picture_md5(args):
    p = subprocess.run(["ffmpeg", "-v", "warning"] + args + ["-frames:v", "1", "-f", "framemd5", "-"],
                       capture_output=True, text=True, timeout=120)
    lines = [line for line in p.stdout.splitlines() if line and not line.startswith("#")]
    return (lines[0].split(",")[-1].strip() if lines else ""), p.stderr[-2000:]


def probe_start(path):
    """ffprobe: the first video packet's flags and each track's start time."""
    p = subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_entries",
                        "stream=index,codec_type,start_time:packet=stream_index,flags", path],
                       capture_output=True, text=True, timeout=120)
    try:
        probe = json.loads(p.stdout)
    except ValueError:
        return None
    streams = [s for s in probe.get("streams", []) if s.get("codec_type") in ("video", "audio")]
    video = [s["index"] for s in streams if s["codec_type"] == "video"]
    first = next((k for k in probe.get("packets", []) if video and k["stream_index"] == video[0]), {})
    return {"prober": "ffprobe", "first_video_flags": first.get("flags", ""),
            "start_times": {s["codec_type"] + str(s["index"]): float(s.get("start_time", "nan")) for s in streams}}


def demux_start(path):
    """The same through ffmpeg's demuxer (packets copied, times as stored),
    for a file ffprobe refuses whole: it cannot open a decoder for the
    suite's AMR object type."""
    p = subprocess.run(["ffmpeg", "-v", "error", "-copyts", "-i", path, "-map", "0:v", "-map", "0:a?", "-c", "copy",
                        "-f", "framecrc", "-"], capture_output=True, text=True, timeout=120)
    kinds, bases, starts, flags = {}, {}, {}, {}
    for line in p.stdout.splitlines():
        if line.startswith("#media_type"):
            index, kind = line[len("#media_type "):].split(":")
            kinds[int(index)] = kind.strip()
        elif line.startswith("#tb"):
            index, tb = line[len("#tb "):].split(":")
            num, den = tb.strip().split("/")
            bases[int(index)] = int(num) / int(den)
        elif line and not line.startswith("#"):
            fields = [f.strip() for f in line.split(",")]
            index = int(fields[0])
            if index not in starts:
                starts[index] = int(fields[2]) * bases[index]
                # framecrc marks a packet that is not a key frame with F=0x0.
                flags[index] = "__" if "F=0x0" in fields[6:] else "K_"
    video = [i for i in sorted(kinds) if kinds[i] == "video"]
    return {"prober": "ffmpeg", "first_video_flags": flags.get(video[0], "") if video else "",
            "start_times": {kinds[i] + str(i): starts.get(i, float("nan")) for i in sorted(kinds)}}


def picture_md5(path, n):
    """Decoded picture n (from 0, in decoding order) of the file's video."""
    return first_picture_md5(["-i", path, "-map", "0:v", "-vf", "select=eq(n\\,%d)" % int(n), "-vsync", "0"])


def frame_md5s(path):
    args = ["-f", "m4v"] if path.endswith(".m4v") else []
    p = subprocess.run(["ffmpeg", "-v", "warning"] + args + ["-i", path, "-map", "0:v", "-vsync", "0",
                        "-f", "framemd5", "-"], capture_output=True, text=True, timeout=120)
    return [line.split(",")[-1].strip() for line in p.stdout.splitlines() if line and not line.startswith("#")]


def start(path, source, n):
    result = probe_start(path) or demux_start(path)
    got, warnings = first_picture_md5(["-i", path, "-map", "0:v"])
    want, _ = picture_md5(source, n)
    result.update({"first_picture": got, "source_picture": want, "decode_warnings": warnings})
    return result


def picture(path, m, source, n):
    got, warnings = picture_md5(path, m)
    want, _ = picture_md5(source, n)
    return {"picture": got, "source_picture": want, "decode_warnings": warnings}


def number(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return float("nan")


def main():
    out, items = sys.argv[1], sys.argv[2:]
    result = {}
    if "start" in items:
        at = items.index("start")
        result.update(start(*items[at + 1:at + 4]))
        del items[at:at + 4]
    if "picture" in items:
        at = items.index("picture")
        result.update(picture(*items[at + 1:at + 5]))
        del items[at:at + 5]
    while "frames" in items:
        at = items.index("frames")
        result["frames_" + items[at + 1]] = frame_md5s(items[at + 2])
        del items[at:at + 3]
    for kind, path in zip(items[::2], items[1::2]):
        if kind == "mp4":
            # The demuxer names the suite's own object types it does not know
            # (the AMR track) on stderr; the video decode must not fail.
            ok, err = run(["-i", path, "-map", "0:v", "-f", "null", "-"], quiet=False)
            result["video_decodes"], result["video_errors"] = ok, err
            p = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-i", path, "-map", "0:v", "-f", "framecrc", "-"],
                               capture_output=True, text=True, timeout=120)
            frames = [line for line in p.stdout.splitlines() if line and not line.startswith("#")]
            result["video_frames"] = len(frames) if p.returncode == 0 else -1
        elif kind == "durations":
            # Each stream's length as ffprobe presents it (its edits applied),
            # and the movie's.
            p = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=index,duration:format=duration",
                                "-of", "json", path], capture_output=True, text=True, timeout=60)
            probed = json.loads(p.stdout or "{}")
            streams = probed.get("streams", [])
            result["durations"] = {"s%d" % s["index"]: number(s.get("duration")) for s in streams}
            result["movie"] = {"duration": number(probed.get("format", {}).get("duration"))}
        elif kind == "amr":
            ok, err = run(["-f", "amr", "-i", path, "-f", "null", "-"])
            result["amr_decodes"], result["amr_errors"] = ok, err
    with open(os.path.join(out, "check.json"), "w") as f:
        json.dump(result, f, indent=1)
    with open(os.path.join(out, "done"), "w") as f:
        f.write("0\n")


if __name__ == "__main__":
    main()
