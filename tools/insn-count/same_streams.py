#!/usr/bin/python3
"""same_streams.py SCRATCH N 'BEFORE' 'AFTER': codes N seeded random draws
with two aacenc programs and compares their outputs byte for byte. BEFORE
and AFTER are command prefixes (a program, or "tools/insn-count/run.sh OUT
PROG" for a build of another width, or "tools/wine-run PROG.exe"). A draw
is a material (the bright mix, stereo, or the made music, mono or stereo,
8-48 kHz), 8-64 kbit/s mono or 16-128 kbit/s stereo, an output format,
CRC, LTP, the tools switch and at times one of the loops' settings (the
iteration, amplify and evaluation modes, restricted merging, fast
sectioning, all bands above their thresholds kept, estimated steps, the
post-processor).
A rate the program refuses must be refused by both. The seed is printed;
SEED=N repeats a run. Exits 1 on the first difference."""
import os
import random
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
repo = os.path.normpath(os.path.join(here, "..", ".."))
sys.path.insert(0, os.path.join(repo, "mp4AEnc", "tests"))
sys.path.insert(0, os.path.join(repo, "mp4AEnc", "bench"))
import bright_mix  # noqa: E402
import encode_peers  # noqa: E402

RATES = [8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000]
SETTINGS = [None, None, None, "itm=1", "itm=2", "itm=3", "amp=0", "amp=1", "amp=3", "evl=0", "evl=2", "evl=4",
            "noMergeAllBooks", "noMergeEscBook", "fsec=1", "fsec=2", "fsec=3", "eah=1", "scfe", "lpp"]


def material(scratch, kind, rate, channels):
    kind = kind if channels == 2 else "music"  # the bright mix is stereo
    path = os.path.join(scratch, "%s-%d-%d.wav" % (kind, rate, channels))
    if not os.path.exists(path):
        if kind == "bright":
            bright_mix.bright_music(path, rate, 3)
        else:
            encode_peers.music(path, rate, 3, channels)
    return path


def code(prefix, args, out):
    if os.path.exists(out):
        os.remove(out)
    p = subprocess.run(prefix.split() + args + [out], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    data = open(out, "rb").read() if p.returncode == 0 and os.path.exists(out) else None
    return p.returncode, data


def main():
    scratch, n, before, after = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    os.makedirs(scratch, exist_ok=True)
    seed = int(os.environ.get("SEED", random.randrange(1 << 30)))
    print("seed %d (SEED=%d repeats it)" % (seed, seed), flush=True)
    rng = random.Random(seed)
    same = refused = 0
    for k in range(n):
        kind = rng.choice(["bright", "bright", "music"])
        rate, channels = rng.choice(RATES), rng.choice([1, 2])
        bitrate = rng.randrange(8000, 64001) if channels == 1 else rng.randrange(16000, 128001)
        args = ["-b", str(bitrate), "-f", rng.choice(["adts", "adif", "latm", "mp4", "raw"])]
        args += [a for a, p in (("-crc", 0.3), ("-ltp", 0.2)) if rng.random() < p]
        args += rng.choice([[], [], ["-tools"], ["-notools"], ["-intensity"]])
        setting = rng.choice(SETTINGS)
        if setting:
            args += ["-set", setting]
        args.append(material(scratch, kind, rate, channels))
        rc0, d0 = code(before, args, os.path.join(scratch, "before.out"))
        rc1, d1 = code(after, args, os.path.join(scratch, "after.out"))
        what = " ".join(args[:-1]) + " " + os.path.basename(args[-1])
        if rc0 != rc1 or d0 != d1:
            print("DIFFERENT: %s (exit %d / %d, %s / %s bytes)" %
                  (what, rc0, rc1, len(d0) if d0 else "-", len(d1) if d1 else "-"))
            sys.exit(1)
        if d0 is None:
            refused += 1
        else:
            same += 1
        print("same %s (%s)" % (what, "%d bytes" % len(d0) if d0 else "refused by both"), flush=True)
    print("%d the same to the byte, %d refused by both" % (same, refused))


main()
