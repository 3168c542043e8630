#!/usr/bin/env python3
"""Steady tones up to each rate's cut-off and past it, judged after ffmpeg.

usage: tone_sweep_check.py [--level DBFS] SCRATCH_DIR ENCODER...
ENCODER is the command that runs aacenc (a native program, or tools/wine-run
and a Windows one); it runs in SCRATCH_DIR with relative file names.
--level keeps one of the two levels (under Wine each case costs a start).
Stereo sines at 44.1 kHz, -3 and -20 dBFS, 0.6 s, starting at full level on
the first sample, at 64 to 256 kbit/s: coarse steps low down, 250 Hz steps
from 1 kHz under each rate's cut-off to 500 Hz past it. Through ffmpeg's
decoder (one thread):
- a tone up to the cut-off keeps its level within 1 dB and a SINAD (signal
  to noise and distortion after a least-squares sine fit over the steady
  part) of at least 30 dB;
- a tone past it decodes to silence (the steady part under -40 dBFS), and
  its onset rings little more than the tone cut ideally at the cut-off
  (an onset is broadband: the band-limited tone rings there too, at about
  0.65 of its peak);
- no decoded sample of any case, pre-echo included, reaches full scale, and
  a kept tone's onset overshoots its peak by at most 35 %.
Prints each rate's worst figures and "N passed, M failed".
"""
import concurrent.futures
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fidelity_check import DELAY, FRAME, RATE, Checks, decode_all, tone, write_wav  # noqa: E402

# Per stereo rate, the encoder's cut-off (the bandwidth row of the pair's
# per-channel rate).
CUTOFFS = {64000: 13000, 96000: 14000, 128000: 15000, 192000: 16000, 256000: 16000}
LEVELS = (-3, -20)
SECONDS = 0.6
FULL_SCALE = 32767 / 32768
# The onset of a tone past the cut-off may ring this much above the ideally
# band-limited tone's (3.5 dB; before the roll-off, 1.85).
ONSET_MARGIN = 1.5
# A tone's onset, coded in short blocks, may overshoot its peak this much
# (-3 dBFS would reach full scale at 1.41; ffmpeg's encoder gives 3.2).
ONSET_OVERSHOOT = 1.35


def frequencies(cut):
    low = [100, 1000] + list(range(2000, cut - 1000, 2000))
    return low + list(range(cut - 1000, cut + 501, 250))


def band_limited_peak(x, cut):
    """Peak of x cut ideally at `cut` Hz, with a second of silence before
    it so that the ringing ahead of the onset is seen too."""
    padded = np.concatenate([np.zeros(RATE), x, np.zeros(RATE // 4)])
    spectrum = np.fft.rfft(padded)
    spectrum[np.fft.rfftfreq(len(padded), 1.0 / RATE) > cut] = 0
    return float(np.max(np.abs(np.fft.irfft(spectrum, len(padded)))))


def sine_fit(y, freq, start):
    """Amplitude of the best-fitting sine at freq and the SINAD in dB."""
    n = np.arange(start, start + len(y))
    basis = np.stack([np.sin(2 * np.pi * freq * n / RATE), np.cos(2 * np.pi * freq * n / RATE)], 1)
    coef = np.linalg.lstsq(basis, y, rcond=None)[0]
    fit = basis @ coef
    rest = np.sum((y - fit) ** 2)
    return float(np.hypot(*coef)), float(10 * np.log10(np.sum(fit ** 2) / max(rest, 1e-30)))


def main():
    args = sys.argv[1:]
    levels = LEVELS
    if args[0] == "--level":
        levels, args = (int(args[1]),), args[2:]
    scratch, encoder = args[0], args[1:]
    os.makedirs(scratch, exist_ok=True)
    check = Checks()
    cases = [(rate, cut, f, level) for rate, cut in CUTOFFS.items() for level in levels
             for f in frequencies(cut)]
    sources = {}

    def encode(i):
        rate, _, freq, level = cases[i]
        key = (freq, level)
        name = "sweep%03d" % i
        write_wav(os.path.join(scratch, name + ".wav"), sources[key])
        r = subprocess.run(encoder + ["-b", str(rate), name + ".wav", name + ".aac"], cwd=scratch,
                           capture_output=True, timeout=120)
        if r.returncode == 0:
            return os.path.join(scratch, name + ".aac")
        # The exit code names a failure that left no text (a program that
        # did not start under Wine, or one that crashed).
        return "exit code %d (0x%08X): %s" % (r.returncode, r.returncode & 0xFFFFFFFF, r.stderr.decode()[-200:])

    for _, _, freq, level in cases:
        if (freq, level) not in sources:
            sources[(freq, level)] = tone(freq, level, SECONDS, 2)
    # Two at a time: CI has two processors, and under Wine most of a run is
    # the program's start.
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        results = list(pool.map(encode, range(len(cases))))
    good = [i for i, r in enumerate(results) if r.endswith(".aac")]
    for i, r in enumerate(results):
        check(i in good, "%d bit/s %d Hz %d dBFS: aacenc failed: %s" % (cases[i][0], cases[i][2], cases[i][3], r))
    decoded = dict(zip(good, decode_all([results[i] for i in good], [2] * len(good))))

    worst = {}
    for i in good:
        rate, cut, freq, level = cases[i]
        what = "%d bit/s %d Hz %d dBFS" % (rate, freq, level)
        x = sources[(freq, level)] / 32768.0
        y = decoded[i]
        check(len(y) >= DELAY + len(x), "%s: decoded %d samples" % (what, len(y)))
        if len(y) < DELAY + len(x):
            continue
        peak = float(np.max(np.abs(x)))
        out_peak = float(np.max(np.abs(y)))
        onset = float(np.max(np.abs(y[:DELAY + 4 * FRAME])))
        check(out_peak < FULL_SCALE, "%s: a decoded sample reaches full scale (%.3f)" % (what, out_peak))
        w = worst.setdefault(rate, {"level": 0.0, "sinad": 1e9, "silence": -1e9, "onset": 0.0, "peak": 0.0})
        w["peak"] = max(w["peak"], out_peak / peak)
        # The steady part keeps clear of the onset and of the short blocks
        # (and their pre-echo) at the tone's abrupt end.
        steady = slice(DELAY + 4 * FRAME, DELAY + len(x) - 3 * FRAME)
        if freq <= cut:
            amp, sinad = sine_fit(y[steady, 0], freq, 4 * FRAME)
            level_db = 20 * np.log10(max(amp, 1e-12) / peak)
            check(abs(level_db) <= 1.0, "%s: level %+.2f dB" % (what, level_db))
            check(sinad >= 30.0, "%s: SINAD %.1f dB" % (what, sinad))
            check(onset <= ONSET_OVERSHOOT * peak, "%s: onset peak %.3f of the tone's %.3f" % (what, onset, peak))
            w["level"] = max(w["level"], abs(level_db), key=abs)
            w["sinad"] = min(w["sinad"], sinad)
        else:
            rms = 10 * np.log10(max(float(np.mean(y[steady] ** 2)), 1e-20))
            ideal = band_limited_peak(x[:, 0], cut)
            check(rms < -40.0, "%s: past the cut-off, steady part at %.1f dBFS" % (what, rms))
            check(onset <= ONSET_MARGIN * ideal,
                  "%s: onset burst %.3f, the band-limited tone's %.3f" % (what, onset, ideal))
            w["silence"] = max(w["silence"], rms)
            w["onset"] = max(w["onset"], onset / ideal)
    for rate in sorted(worst):
        w = worst[rate]
        print("%d bit/s (cut-off %d Hz): worst level error %.2f dB, lowest SINAD %.1f dB; past the cut-off "
              "loudest steady part %.1f dBFS, onset %.2f of the band-limited tone's; largest peak %.2f of "
              "the tone's" % (rate, CUTOFFS[rate], w["level"], w["sinad"], w["silence"], w["onset"], w["peak"]))
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
