#!/usr/bin/env python3
"""Two builds of aacenc side by side on music of several stereo widths
(stereo_widths.py), espeak-ng speech and castanets-like bursts, 20 s each at
44.1 kHz stereo, at 64, 96, 128 and 256 kbit/s, decoded by ffmpeg and
judged by aac_quality.py: segmental SNR within the rate's cut-off and
below 12 kHz, and the mean noise-to-mask figure (within the cut-off; lower
is better). Prints a table, each cell old -> new, and the cells where the
new build is worse by more than the margin (0.3 dB).

usage: aac_ms_compare.py OLD_AACENC NEW_AACENC SCRATCH_DIR [SECONDS]
"""
import concurrent.futures
import os
import subprocess
import sys
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import transient_check  # noqa: E402

RATES = (64000, 96000, 128000, 256000)
# The encoder's cut-off at 44.1 kHz stereo per bit rate.
CUT = {64000: 13000, 96000: 14000, 128000: 15000, 256000: 16000}
MARGIN = 0.3
SPEECH = ("The quick brown fox jumps over the lazy dog. A bit reservoir lets one frame borrow what a quieter one "
          "leaves. Speech has pauses, sibilants and plosives, which the block switching must follow without "
          "pre-echo. Then it says it all once more, a little slower, and stops.")


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def material(d, seconds):
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "stereo_widths.py"), d, str(seconds)], check=True)
    with wave.open(os.path.join(d, "castanets.wav"), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(transient_check.castanets(seconds)[0].astype("<i2").tobytes())
    run(["espeak-ng", "-w", os.path.join(d, "speech_mono.wav"), SPEECH])
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", os.path.join(d, "speech_mono.wav"), "-ar", "44100",
         "-ac", "2", os.path.join(d, "speech.wav")])
    return ["near15", "near20", "near25", "spaced", "wide", "speech", "castanets"]


def quality(src, raw, band):
    out = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "aac_quality.py"), "--band", str(band), src, raw],
                         check=True, capture_output=True, text=True).stdout.split()
    return float(out[out.index("segsnr") + 1]), float(out[out.index("nmr_mean") + 1])


def measure(job):
    d, enc, who, name, rate = job
    src = os.path.join(d, name + ".wav")
    stem = os.path.join(d, "%s_%s_%d" % (who, name, rate))
    run([enc, "-b", str(rate), src, stem + ".aac"])
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-threads", "1", "-i", stem + ".aac", "-f", "s16le",
         stem + ".raw"])
    snr, nmr = quality(src, stem + ".raw", CUT[rate])
    low, _ = quality(src, stem + ".raw", 12000)
    os.remove(stem + ".raw")
    return (who, name, rate), (snr, low, nmr)


def main():
    old, new, d = sys.argv[1:4]
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 20.0
    os.makedirs(d, exist_ok=True)
    names = material(d, seconds)
    jobs = [(d, enc, who, name, rate) for who, enc in (("old", old), ("new", new)) for name in names
            for rate in RATES]
    with concurrent.futures.ThreadPoolExecutor(int(os.environ.get("JOBS", "4"))) as pool:
        res = dict(pool.map(measure, jobs))
    print("| material | kbit/s | segSNR in band | segSNR < 12 kHz | NMR (lower better) |")
    print("|---|---|---|---|---|")
    worse = []
    for name in names:
        for rate in RATES:
            o, n = res["old", name, rate], res["new", name, rate]
            cells = ["%.2f -> %.2f" % (a, b) for a, b in zip(o, n)]
            print("| %s | %d | %s |" % (name, rate // 1000, " | ".join(cells)))
            for what, a, b, sign in zip(("segSNR in band", "segSNR < 12 kHz", "NMR"), o, n, (1, 1, -1)):
                if sign * (b - a) < -MARGIN:
                    worse.append("%s %dk %s: %.2f -> %.2f" % (name, rate // 1000, what, a, b))
    print("worse by more than %.1f dB: %s" % (MARGIN, "; ".join(worse) if worse else "none"))


if __name__ == "__main__":
    main()
