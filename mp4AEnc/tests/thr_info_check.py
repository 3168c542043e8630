#!/usr/bin/env python3
"""Threshold information of aacenc ("thr"), in the stream and in the file.

usage: thr_info_check.py AACENC TABLES_DIR SCRATCH_DIR
Music in stereo (128 kbit/s) and mono (64 kbit/s) with "thr=BITSTREAM NMR
FILE= <path>": every single or pair element of every frame follows a fill
element of extension type 8 whose channel count, block type, max_sfb and
grouping are the element's own; its threshold and ratio bytes are the
file's values of that frame in half decibels; the file has the banner and
one block per frame. ffmpeg and faad decode the stream to its full length.
Prints what it found and "N passed, M failed".
"""
import math
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fidelity_check as fc  # noqa: E402
import ics_parse  # noqa: E402

THR_EXTENSION = 8


def adts_frames(data):
    at, frames = 0, []
    while at + 7 <= len(data):
        assert data[at] == 0xFF and data[at + 1] >> 4 == 0xF, "no sync at %d" % at
        length = ((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5)
        header = 7 if data[at + 1] & 1 else 9
        frames.append(data[at + header:at + length])
        at += length
    return frames


def half_db(v):
    if v <= 0:
        return 0
    x = 10 * math.log10(v)
    code = 2 * math.floor(x) + (1 if x - math.floor(x) >= 0.5 else 0)
    return min(max(code, 0), 255)


def read_file(path):
    """Per frame, per channel: block type, groups, lengths, thresholds, ratios."""
    with open(path) as f:
        text = f.read()
    head, _, body = text.partition("###   Frame ")
    frames = []
    for block in ("###   Frame " + body).split("###   Frame ")[1:]:
        lines = block.split("\n")
        chans = []
        i = 2
        while i < len(lines) and lines[i].startswith("### Channel"):
            bt = int(lines[i + 1].split()[2])
            g = [int(x) for x in lines[i + 2].split()[2:]]
            thr = [float(x) for x in lines[i + 4].split()]
            ch = {"block_type": bt, "groups": g[0], "max_sfb": g[1], "lengths": g[2:], "thr": thr}
            i += 5
            if i < len(lines) and lines[i] == "### NMR:":
                ch["nmr"] = [float(x) for x in lines[i + 1].split()]
                i += 2
            chans.append(ch)
        frames.append(chans)
    return head, frames


def main():
    aacenc, tables, scratch = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(scratch, exist_ok=True)
    check = fc.Checks()

    reader = ics_parse.Reader(tables, fc.RATE)
    stereo = fc.music(3.0, seed=5)
    for name, samples, bitrate in (("stereo", stereo, 128000), ("mono", stereo[:, :1], 64000)):
        wav = os.path.join(scratch, name + ".wav")
        aac = os.path.join(scratch, name + ".aac")
        txt = os.path.join(scratch, name + " thr.txt")  # a blank in the name
        fc.write_wav(wav, samples)
        r = subprocess.run([aacenc, "-b", str(bitrate), "-set", "thr=BITSTREAM NMR FILE= " + txt, wav, aac],
                           capture_output=True)
        check(r.returncode == 0, "%s: aacenc %s" % (name, r.stderr.decode()[:200]))
        if r.returncode:
            continue
        head, file_frames = read_file(txt)
        check(head.startswith("###   This file contains information about the estimated thresholds   ###\n"),
              name + ": banner " + head[:80])
        check(head.endswith("###              Please do NOT alter or delete this file!             ###\n\n"),
              name + ": banner's end")
        with open(aac, "rb") as f:
            frames = adts_frames(f.read())
        check(len(frames) == len(file_frames), "%s: %d frames, %d in the file" % (name, len(frames), len(file_frames)))
        infos = mismatches = 0
        for k, (frame, chans) in enumerate(zip(frames, file_frames)):
            elements, _ = reader.block(ics_parse.Bits(frame))
            channel = 0
            for e_at, e in enumerate(elements):
                if e["type"] not in ("SCE", "CPE"):
                    continue
                before = elements[e_at - 1] if e_at else {}
                payload = before.get("payload", [])
                ok = before.get("type") == "FIL" and payload and payload[0] >> 4 == THR_EXTENSION
                check(ok, "%s frame %d: no threshold information ahead of the %s" % (name, k, e["type"]))
                if not ok:
                    continue
                infos += 1
                n = 2 if e["type"] == "CPE" else 1
                check(payload[0] & 15 == n - 1, "%s frame %d: channel flag %d" % (name, k, payload[0] & 15))
                at = 1
                for c in range(n):
                    info = e.get("ics_info") or e["ics"][c]["ics_info"]
                    mine = chans[channel + c]
                    bands = len(info["groups"]) * info["max_sfb"]
                    grouping, btband = payload[at] & 127, payload[at + 1]
                    expect_grouping = 0
                    for w, length in enumerate(info["groups"]):
                        for j in range(length):
                            if w + j:
                                expect_grouping = (expect_grouping << 1) | (1 if j else 0)
                    check(btband == info["window_sequence"] * 64 + info["max_sfb"] and grouping == expect_grouping,
                          "%s frame %d: block byte %d, grouping %d" % (name, k, btband, grouping))
                    check(mine["block_type"] == info["window_sequence"] and mine["lengths"] == info["groups"] and
                          mine["max_sfb"] == info["max_sfb"], "%s frame %d: the file's channel %d" % (name, k, c))
                    thr = payload[at + 2:at + 2 + bands]
                    nmr = payload[at + 2 + bands:at + 2 + 2 * bands]
                    at += 2 + 2 * bands
                    for got, values in ((thr, mine["thr"]), (nmr, mine["nmr"])):
                        mismatches += sum(1 for g, v in zip(got, values) if abs(g - half_db(v)) > 1)
                        mismatches += abs(len(got) - len(values))
                check(at == len(payload), "%s frame %d: %d payload bytes, %d read" % (name, k, len(payload), at))
                channel += n
        check(infos >= len(frames), "%s: %d elements with information in %d frames" % (name, infos, len(frames)))
        check(mismatches == 0, "%s: %d values differ from the file" % (name, mismatches))
        print("%s: %d frames, %d elements with threshold information, %d values differ from the file" %
              (name, len(frames), infos, mismatches))
        for tool, cmd in (("ffmpeg", ["ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", aac, "-f", "s16le",
                                      "-"]),
                          ("faad", ["faad", "-q", "-w", "-f", "2", aac])):
            d = subprocess.run(cmd, capture_output=True)
            expect = len(frames) * 1024 * samples.shape[1] * 2
            check(d.returncode == 0 and len(d.stdout) >= expect - 2048 * samples.shape[1] * 2,
                  "%s: %s gave %d bytes of %d" % (name, tool, len(d.stdout), expect))

    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
