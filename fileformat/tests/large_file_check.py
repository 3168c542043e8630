#!/usr/bin/python3
"""Files past 2 and 4 GiB: writer_demo records an MPEG-4 visual clip with AAC
after a free atom of a drawn size (--file-start, left as a hole), so that the
media data, the user data's offsets and the movie lie past 2 GiB, or reach
4 GiB, without gigabytes written. Each file is judged by ffprobe and
ffmpeg's decoding, and by an independent reading of its sample tables: the
bytes at every sample's offset, in order, are the clip's bytes and the AAC
frames fed. At 4 GiB the file keeps the samples that fit, whole and readable,
and the program names the limit (exit code 3). LARGE_FILE_WHOLE=1 adds a
recording past 2 GiB written in full (2.26 GB of pictures: minutes, and
about 7 GB of disk), kept out of the default run.

usage: large_file_check.py SCRATCH WRITER_DEMO [ARGS...]  (a Windows build's
writer_demo is run through its emulator, given first). Needs a file system
that keeps holes; without one the check is skipped (exit code 77).
"""
import os
import random
import struct
import subprocess
import sys
import time

GIB = 1 << 30
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)
    return ok


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def boxes(f, start, end):
    """(type, offset, size) of the boxes in [start, end)."""
    out = []
    at = start
    while at + 8 <= end:
        f.seek(at)
        size, kind = struct.unpack(">I4s", f.read(8))
        if size == 1:
            size = struct.unpack(">Q", f.read(8))[0]
        if size < 8 or at + size > end:
            raise ValueError("box %s at %d of size %d runs past %d" % (kind, at, size, end))
        out.append((kind.decode("latin-1"), at, size))
        at += size
    return out


def child(f, box, kind):
    for k, at, size in boxes(f, box[1] + 8, box[1] + box[2]):
        if k == kind:
            return (k, at, size)
    raise ValueError("no %s in %s" % (kind, box[0]))


def table(f, box, fmt, head=4):
    """A full box's entries after its version/flags and `head` more bytes."""
    f.seek(box[1] + 12 + head - 4)
    count = struct.unpack(">I", f.read(4))[0]
    width = struct.calcsize(fmt)
    data = f.read(count * width)
    return [struct.unpack_from(fmt, data, i * width) for i in range(count)]


def tracks(path):
    """handler -> list of (offset, size) of its samples, from the moov alone."""
    out = {}
    with open(path, "rb") as f:
        end = os.path.getsize(path)
        top = boxes(f, 0, end)
        moov = [b for b in top if b[0] == "moov"][0]
        for trak in [b for b in boxes(f, moov[1] + 8, moov[1] + moov[2]) if b[0] == "trak"]:
            mdia = child(f, trak, "mdia")
            f.seek(child(f, mdia, "hdlr")[1] + 16)
            handler = f.read(4).decode("latin-1")
            stbl = child(f, child(f, mdia, "minf"), "stbl")
            stsz = child(f, stbl, "stsz")
            f.seek(stsz[1] + 12)
            common, count = struct.unpack(">II", f.read(8))
            sizes = [common] * count if common else [s for (s,) in table(f, stsz, ">I", 8)]
            chunks = [o for (o,) in table(f, child(f, stbl, "stco"), ">I")]
            runs = table(f, child(f, stbl, "stsc"), ">III")
            samples = []
            n = 0
            for r, (first, per, _) in enumerate(runs):
                last = runs[r + 1][0] - 1 if r + 1 < len(runs) else len(chunks)
                for c in range(first - 1, last):
                    at = chunks[c]
                    for _ in range(per):
                        if n < len(sizes):
                            samples.append((at, sizes[n]))
                            at += sizes[n]
                            n += 1
            out[handler] = samples
    return out, top


def adts_frames(data):
    frames = []
    i = 0
    while i + 7 <= len(data):
        header = 7 if data[i + 1] & 1 else 9
        length = ((data[i + 3] & 3) << 11) | (data[i + 4] << 3) | (data[i + 5] >> 5)
        frames.append(data[i + header:i + length])
        i += length
    return frames


def holes_kept(scratch):
    path = os.path.join(scratch, "hole")
    with open(path, "wb") as f:
        f.truncate(5 * GIB)
    kept = os.stat(path).st_blocks * 512 < 64 << 20
    os.remove(path)
    return kept


def vops(path):
    """The pictures (VOP start codes) of an MPEG-4 visual stream."""
    n, tail = 0, b""
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 24), b""):
            data = tail + block
            n += data.count(b"\x00\x00\x01\xb6")
            tail = data[-3:]
    return n


def judge(what, out, start, limit, r, video, frames):
    """writer_demo's run `r` into `out` from `start` on, judged."""
    said = r.stderr.decode()
    print("%s: start %d, exit %d, %s" % (what, start, r.returncode, (said + r.stdout.decode()).strip()))
    if not check(r.returncode == (3 if limit else 0), "%s: writer_demo exit %d" % (what, r.returncode)):
        return
    if limit:
        check("File size limit of 4 GiB reached" in said, "%s: the limit is not named: %s" % (what, said))
    size = os.path.getsize(out)
    check(size < 4 * GIB, "%s: the file has %d bytes" % (what, size))
    # The instrument: ffprobe counts, ffmpeg decodes every picture.
    r = run(["ffprobe", "-v", "error", "-count_packets", "-show_entries", "stream=codec_name,nb_read_packets",
             "-of", "csv=p=0", out])
    check(r.returncode == 0 and r.stderr == b"", "%s: ffprobe: %s" % (what, r.stderr.decode()[:300]))
    probed = dict(line.split(",")[:2] for line in r.stdout.decode().split())
    r = run(["ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", out, "-map", "0:v", "-f", "framecrc", "-"])
    decoded = sum(1 for line in r.stdout.decode().splitlines() if line and not line.startswith("#"))
    check(r.returncode == 0, "%s: ffmpeg: %s" % (what, r.stderr.decode()[:300]))
    try:
        samples, top = tracks(out)
    except (ValueError, IndexError, struct.error) as e:
        check(False, "%s: the file's boxes do not add up: %s" % (what, e))
        return
    first = [("free", 0, start), "ftyp"] if start else ["ftyp"]
    check([b[:3] if isinstance(want, tuple) else b[0] for b, want in zip(top, first)] == first and
          top[-1][0] == "moov", "%s: top-level boxes %s" % (what, [(k, at) for k, at, _ in top]))
    pictures = samples.get("vide", [])
    sound = samples.get("soun", [])
    # The bytes at every offset, in order: the clip's bytes (a first part of
    # them at the limit) and the AAC frames fed.
    exact = True
    with open(out, "rb") as f, open(video, "rb") as clip:
        for at, n in pictures:
            f.seek(at)
            exact = exact and f.read(n) == clip.read(n)
        whole = clip.read(1) == b""
        got = []
        for at, n in sound:
            f.seek(at)
            got.append(f.read(n))
    total = None if limit else vops(video)
    print("%s: %d pictures at bytes %d to %d, %d AAC frames at %d to %d (past 2 GiB: %d and %d), ffprobe %s, "
          "%d decoded" % (what, len(pictures), pictures[0][0] if pictures else 0, pictures[-1][0] if pictures else 0,
                          len(sound), sound[0][0] if sound else 0, sound[-1][0] if sound else 0,
                          sum(at >= 2 * GIB for at, _ in pictures), sum(at >= 2 * GIB for at, _ in sound),
                          probed, decoded))
    check(exact, "%s: the pictures at their offsets are not the clip's bytes" % what)
    if not limit:
        check(whole and len(pictures) == total, "%s: %d pictures, not the clip's %s" % (what, len(pictures), total))
        check(got == frames, "%s: the AAC frames at their offsets are not the %d fed" % (what, len(frames)))
        check(min(at for at, _ in pictures + sound) >= start, "%s: a sample lies before the file's start" % what)
    else:
        # What fits: the first pictures and frames, whole, and no more.
        check(0 < len(pictures) and not whole, "%s: %d pictures kept" % (what, len(pictures)))
        check(got == frames[:len(got)], "%s: the AAC frames kept are not the first ones fed" % what)
    check(probed.get("mpeg4") == str(len(pictures)) and probed.get("aac") == str(len(sound)),
          "%s: ffprobe counts %s for %d pictures and %d frames" % (what, probed, len(pictures), len(sound)))
    check(decoded == len(pictures), "%s: ffmpeg decoded %d of %d pictures" % (what, decoded, len(pictures)))


def whole_road(demo, scratch):
    """By hand (LARGE_FILE_WHOLE=1; about 7 GB of disk and minutes): a
    recording of 2.26 GB of 1920x1088 pictures with AAC written in full."""
    video = os.path.join(scratch, "whole.m4v")
    audio = os.path.join(scratch, "whole.aac")
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-filter_threads", "1", "-threads", "1", "-f", "lavfi", "-i",
         "testsrc2=size=1920x1088:rate=25:duration=46,noise=alls=60:allf=t+u:all_seed=125", "-c:v", "mpeg4",
         "-q:v", "1", "-threads", "1", "-f", "m4v", video])
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=660:sample_rate=48000:"
         "duration=46", "-c:a", "aac", "-b:a", "96k", "-threads", "1", "-f", "adts", audio])
    out = os.path.join(scratch, "whole.mp4")
    began = time.time()
    r = run(demo + [out, "--video", video, "--fps", "25", "--aac", audio])
    print("whole road: %d bytes of pictures written in %.0f s" % (os.path.getsize(video), time.time() - began))
    judge("whole road past 2 GiB", out, 0, False, r, video, adts_frames(open(audio, "rb").read()))
    for path in (video, audio, out):
        if os.path.exists(path):
            os.remove(path)


def main():
    scratch, demo = sys.argv[1], sys.argv[2:]
    os.makedirs(scratch, exist_ok=True)
    if not holes_kept(scratch):
        print("the file system of %s keeps no holes: skipped" % scratch)
        return 77
    seed = int(os.environ.get("LARGE_FILE_SEED", random.randrange(1 << 30)))
    print("seed %d (LARGE_FILE_SEED=%d repeats it)" % (seed, seed))
    rng = random.Random(seed)
    video = os.path.join(scratch, "clip.m4v")
    audio = os.path.join(scratch, "clip.aac")
    r = run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-filter_threads", "1", "-threads", "1", "-f", "lavfi", "-i",
             "testsrc2=size=352x288:rate=25:duration=2,noise=alls=40:allf=t+u:all_seed=%d" % (seed % 100000),
             "-c:v", "mpeg4", "-q:v", "2", "-threads", "1", "-f", "m4v", video])
    check(r.returncode == 0, "ffmpeg made no clip: %s" % r.stderr.decode()[:300])
    r = run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=44100:"
             "duration=2" % rng.randrange(200, 2000), "-c:a", "aac", "-b:a", "64k", "-threads", "1", "-f", "adts", audio])
    check(r.returncode == 0, "ffmpeg made no AAC: %s" % r.stderr.decode()[:300])
    if failures:
        return 1
    frames = adts_frames(open(audio, "rb").read())
    half = os.path.getsize(video) // 2
    # (what, where the file's own bytes start, whether the limit is reached)
    rows = [
        ("media data across 2 GiB", 2 * GIB - rng.randrange(half // 2, half), False),
        ("all of it past 2 GiB", 2 * GIB + rng.randrange(8, 1 << 20), False),
        ("media data across 3 GiB", 3 * GIB - rng.randrange(half // 2, half), False),
        ("the 4 GiB limit inside the media data", 4 * GIB - rng.randrange(half // 2, half), True),
    ]
    for what, start, limit in rows:
        out = os.path.join(scratch, "large.mp4")
        if os.path.exists(out):
            os.remove(out)
        r = run(demo + [out, "--video", video, "--fps", "25", "--aac", audio, "--file-start", str(start)])
        judge(what, out, start, limit, r, video, frames)
        if os.path.exists(out):
            os.remove(out)
    if os.environ.get("LARGE_FILE_WHOLE") == "1":
        whole_road(demo, scratch)
    if failures:
        print("%d failure(s); seed %d" % (len(failures), seed))
        return 1
    print("every file past 2 GiB is whole, and at 4 GiB what fits is kept")
    return 0


if __name__ == "__main__":
    sys.exit(main())
