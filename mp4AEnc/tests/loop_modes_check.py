#!/usr/bin/env python3
"""The quantisation loops' settings through aacenc, judged after ffmpeg.

usage: loop_modes_check.py AACENC SCRATCH_DIR
Music (notes and chords, stereo, 6 s) at 64 and 128 kbit/s with each
setting of the loops ("-set NAME=VALUE"): the stream differs from the
default one (the setting acts), keeps the rate (within 2 % of the default
stream's size), decodes in ffmpeg to the source's length, and reaches a
segmental SNR floor: the settings that keep the inner and outer loops stay
within 1.5 dB of the default, the postprocessor does not lose, the
threshold simulations code at the model's thresholds (15 dB or more), and
the advanced simulation, which spends its target, beats the plain one.
Prints one line per stream and "N passed, M failed".
"""
import os
import subprocess
import sys


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fidelity_check as fc  # noqa: E402

SETTINGS = {
    "default": [],
    "lpp": ["lpp"],
    "eah": ["eah=1"],
    "scfe": ["scfe"],
    "itm1": ["itm=1"],
    "itm2": ["itm=2"],
    "itm3": ["itm=3"],
    "itm3-noopt": ["itm=3", "atsNoOptimize"],
}
LOOPS = ("lpp", "eah", "scfe")


def main():
    aacenc, scratch = sys.argv[1], sys.argv[2]
    os.makedirs(scratch, exist_ok=True)
    check = fc.Checks()

    samples = fc.music(6.0, seed=5)
    wav = os.path.join(scratch, "music.wav")
    fc.write_wav(wav, samples)
    for bitrate in (64000, 128000):
        names, streams = [], []
        for name, sets in SETTINGS.items():
            out = os.path.join(scratch, "%s-%d.aac" % (name, bitrate))
            cmd = [aacenc, "-b", str(bitrate)]
            for s in sets:
                cmd += ["-set", s]
            r = subprocess.run(cmd + [wav, out], capture_output=True)
            check(r.returncode == 0, "%s %d: %s" % (name, bitrate, r.stderr.decode()[:200]))
            if r.returncode == 0:
                names.append(name)
                streams.append(out)
        snr, size, data = {}, {}, {}
        for name, path, y in zip(names, streams, fc.decode_all(streams, [2] * len(streams))):
            pair = fc.aligned(samples, y)
            check(pair is not None, "%s %d: decoded %d samples" % (name, bitrate, len(y)))
            if pair is None:
                continue
            snr[name] = fc.segmental_snr(*pair)
            size[name] = os.path.getsize(path)
            with open(path, "rb") as f:
                data[name] = f.read()
            print("%-11s %6d bit/s: %6d bytes, segmental SNR %.2f dB" % (name, bitrate, size[name], snr[name]))
        if "default" not in snr:
            continue
        for name in snr:
            what = "%s %d bit/s" % (name, bitrate)
            if name != "default":
                check(data[name] != data["default"], what + ": the stream equals the default one")
            check(abs(size[name] - size["default"]) <= 0.02 * size["default"],
                  "%s: %d bytes against the default's %d" % (what, size[name], size["default"]))
            if name in LOOPS:
                check(snr[name] >= snr["default"] - 1.5,
                      "%s: segmental SNR %.2f dB, default %.2f dB" % (what, snr[name], snr["default"]))
            if name.startswith("itm"):
                check(snr[name] >= 15.0, "%s: segmental SNR %.2f dB" % (what, snr[name]))
        if "lpp" in snr:
            check(snr["lpp"] >= snr["default"] - 0.05,
                  "lpp %d bit/s: %.2f dB against the default's %.2f dB" % (bitrate, snr["lpp"], snr["default"]))
        if "itm3" in snr and "itm1" in snr:
            check(snr["itm3"] > snr["itm1"],
                  "itm3 %d bit/s: %.2f dB, not above itm1's %.2f dB" % (bitrate, snr["itm3"], snr["itm1"]))

    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
