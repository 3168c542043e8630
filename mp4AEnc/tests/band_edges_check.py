"""Tones in 5 Hz steps over the last two bands under the cut-off, after ffmpeg.

usage: band_edges_check.py [--wine] SCRATCH_DIR ENCODER...
(the command line of check_args.py: ENCODER runs aacenc in SCRATCH_DIR).
The tone sweep steps 25 Hz over the last bands and stepped over a 12 to 15
Hz span on the band edge at 5062.5 Hz (24 kHz sampling; 5038 Hz at 22.05
kHz) where, once TNS had filtered a frame, the band above lost the tone's
spill and the tone decoded at 18 to 27 dB SINAD. Here, at the lowest bit
rate of each row with the 5250 Hz cut-off (22.05 and 24 kHz, mono and
stereo) and of 32 kHz mono (10 kHz), the two bands under the cut-off (the
one holding it and the one below) in steps of 5 Hz: the tones one after
another in one file, 8 frames each, faded in and out over 5 ms, stereo with
the right channel 1 rad behind the left, at -20 and -3 dBFS (under Wine
-20 alone and the 5250 Hz rows alone, one start a row). The stereo rows
also with the channels 0.5, 1 and 2 rad apart, in 0.25 Hz steps over the
last 3 Hz under each of the two bands' lower edges, at -40 and -16 dBFS
(under Wine -20): a tone 0.25 to 1.75 Hz under 5062.5 Hz at 24 kHz, 0.5 rad
apart, decoded at 5 to 11 dB SINAD where the mid of the band above, a few
per cent under the band's energy, fell under the pair's threshold. Each
tone's middle 3 frames, in every channel: level within 1 dB, SINAD (after
a least-squares sine fit) at least 30 dB; no decoded sample (ffmpeg's float
output, not clipped) reaching full scale.
Prints each row's worst figures and "N passed, M failed".
"""
import concurrent.futures
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_args  # noqa: E402
from fidelity_check import DELAY, FRAME, Checks, decode_all  # noqa: E402
import ics_parse  # noqa: E402
import tone_sweep_check as sweep  # noqa: E402

STEP = 5
SEGMENT = 8 * FRAME
FADE = 0.005
SINAD_FLOOR = 30.0
# (sample rate, channels, bit/s, cut-off): the lowest rate of each row.
ROWS = ((22050, 1, 12000, 5250), (22050, 2, 24000, 5250), (24000, 1, 12000, 5250), (24000, 2, 24000, 5250),
        (32000, 1, 28000, 10000))


def long_offsets(fs):
    """The long-block band offsets of the sample rate, from the shared
    tables (SUITE_TABLES_DIR)."""
    return ics_parse.Reader(os.environ["SUITE_TABLES_DIR"], fs).long_off


# The stereo rows' channels apart (rad), and the fine steps under an edge.
PHASES = (0.5, 1.0, 2.0)
FINE_STEP = 0.25
FINE_SPAN = 3.0
FINE_LEVELS = (-40, -16)


def edges(fs, cut):
    """The lower edges (Hz) of the band holding the cut-off and of the one
    under it."""
    off = long_offsets(fs)
    line = cut * 2 * FRAME / fs
    holding = max(b for b in range(len(off) - 1) if off[b] <= line)
    return [off[b] * fs / (2 * FRAME) for b in (holding - 1, holding)]


def tones(fs, cut):
    """From the start of the band under the one holding the cut-off up to
    the cut-off."""
    first = int(np.ceil(edges(fs, cut)[0] / STEP)) * STEP
    return list(range(first, int(cut) + 1, STEP))


def fine_tones(fs, cut):
    """0.25 Hz steps over the last 3 Hz under each edge."""
    return [e - FINE_STEP * k for e in edges(fs, cut) for k in range(int(FINE_SPAN / FINE_STEP), 0, -1)]


def source(fs, channels, freqs, level, phase=sweep.PHASE):
    a = 10 ** (level / 20)
    n = np.arange(SEGMENT)
    fade = np.minimum(np.minimum(n, SEGMENT - 1 - n) / (FADE * fs), 1.0)
    left = np.concatenate([a * fade * np.sin(2 * np.pi * f * n / fs) for f in freqs])
    right = np.concatenate([a * fade * np.sin(2 * np.pi * f * n / fs - phase) for f in freqs])
    return np.round(np.stack([left, right], 1)[:, :channels] * 32767).astype(np.int16)


def main():
    wine, scratch, encoder = check_args.parse(sys.argv[1:])
    check = Checks()
    # (row, level, phase or None: the 5 Hz steps 1 rad apart).
    cases = [(row, level, None) for row in ROWS if not wine or row[3] == 5250
             for level in ((-20,) if wine else (-20, -3))]
    cases += [(row, level, phase) for row in ROWS if row[1] == 2 and row[3] == 5250 for phase in PHASES
              for level in ((-20,) if wine else FINE_LEVELS)]

    def freqs_of(case):
        (fs, _, _, cut), _, phase = case
        return tones(fs, cut) if phase is None else fine_tones(fs, cut)

    def encode(i):
        (fs, channels, rate, cut), level, phase = cases[i]
        name = "edges%02d" % i
        x = source(fs, channels, freqs_of(cases[i]), level, sweep.PHASE if phase is None else phase)
        sweep.write_wav(os.path.join(scratch, name + ".wav"), x, fs)
        r = subprocess.run(encoder + ["-b", str(rate), name + ".wav", name + ".aac"], cwd=scratch,
                           capture_output=True, timeout=600)
        if r.returncode == 0:
            return os.path.join(scratch, name + ".aac")
        return "exit code %d (0x%08X): %s" % (r.returncode, r.returncode & 0xFFFFFFFF, r.stderr.decode()[-200:])

    with concurrent.futures.ThreadPoolExecutor(min(4, os.cpu_count() or 2)) as pool:
        results = list(pool.map(encode, range(len(cases))))
    good = [i for i, r in enumerate(results) if r.endswith(".aac")]
    for i, r in enumerate(results):
        check(i in good, "%s: aacenc failed: %s" % (cases[i], r))
    decoded = dict(zip(good, decode_all([results[i] for i in good], [cases[i][0][1] for i in good], True)))
    for i in good:
        (fs, channels, rate, cut), level, phase = cases[i]
        freqs = freqs_of(cases[i])
        what = "%d Hz %s %d bit/s, %d dBFS" % (fs, "mono" if channels == 1 else "stereo", rate, level)
        if phase is not None:
            what += ", %g rad apart" % phase
        y = decoded[i]
        check(len(y) >= DELAY + len(freqs) * SEGMENT, "%s: decoded %d samples" % (what, len(y)))
        if len(y) < DELAY + len(freqs) * SEGMENT:
            continue
        peak = float(np.max(np.abs(y)))
        check(peak < sweep.FULL_SCALE, "%s: a decoded sample reaches full scale (%.3f)" % (what, peak))
        amplitude = 10 ** (level / 20)
        worst_level, worst_sinad, at = 0.0, 1e9, None
        for k, f in enumerate(freqs):
            lo = DELAY + k * SEGMENT + 3 * FRAME
            for ch in range(channels):
                amp, sinad = sweep.sine_fit(y[lo:lo + 3 * FRAME, ch], f, 3 * FRAME, fs)
                level_db = 20 * np.log10(max(amp, 1e-12) / amplitude)
                side = " (right)" if ch else ""
                check(abs(level_db) <= 1.0, "%s: %g Hz%s: level %+.2f dB" % (what, f, side, level_db))
                check(sinad >= SINAD_FLOOR, "%s: %g Hz%s: SINAD %.1f dB" % (what, f, side, sinad))
                worst_level = max(worst_level, abs(level_db))
                if sinad < worst_sinad:
                    worst_sinad, at = sinad, f
        print("%s: %d tones %g to %g Hz: worst level error %.2f dB, lowest SINAD %.1f dB (%g Hz), peak %.3f" %
              (what, len(freqs), freqs[0], freqs[-1], worst_level, worst_sinad, at, peak))
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
