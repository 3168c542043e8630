"""Every bit rate the encoder accepts holds a steady tone, judged after ffmpeg.

usage: low_rates_check.py [--wine] SCRATCH_DIR ENCODER...
(the command line of check_args.py: ENCODER runs aacenc in SCRATCH_DIR).
The tone sweep covers the grid's bit rates (8k, 12k, 16k, ...); under the
first of them the encoder accepts rates down to the lowest its bandwidth
rows serve and its frames can hold (a frame refused at the first frame with
"bit rate too low" where it leaves a channel under 40 bits past the ADTS
header and the elements' fields). Here:
- per sample rate and channel count, the rates from the lowest accepted up
  to the grid's first, in steps of at most 500 bit/s (under Wine the lowest
  alone, and only at the rates under the grid's first);
- a seeded random draw (the seed printed, new each run; SEED= repeats one)
  of sample rate, channel count and bit rate over everything the encoder
  accepts;
- the rate under the lowest accepted is refused (natively), with "bit rate
  too low" where a bandwidth row serves it;
- LATM at its own lowest where its larger header raises it (64 and 88.2
  kHz), the floor judged for the payload its header leaves, and one bit/s
  under it refused;
each a 4 s tone at -3 dBFS, faded in and out over 5 ms, stereo with the
right channel 1 rad behind the left: a 1 kHz tone and one 137 Hz under the
cut-off (the random draw one of them). Judged second by second in every
channel: level within 1 dB, SINAD (after a least-squares sine fit) at the
tone sweep's floor for the frame's payload (30 dB, 0.3 dB a bit under 100
bits a channel), and no decoded sample (ffmpeg's float output, not
clipped) reaching full scale.
Prints each case's figures and "N passed, M failed".
"""
import concurrent.futures
import os
import random
import re
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_args  # noqa: E402
from fidelity_check import DELAY, FRAME, Checks, decode_all  # noqa: E402
import tone_sweep_check as sweep  # noqa: E402

SECONDS = 4
LEVEL = -3
# A frame's least ADTS cost: the header (56 bits), the elements with nothing
# coded (29 a channel, 43 a pair sharing its window), END (3) and 40 bits a
# channel, in whole bytes.
LEAST_BITS = {1: 128, 2: 184}
# LATM: the header with the stream configuration, which every eighth frame
# carries, is 24 bits more (80 bits; its mean, 45, let 64 kHz mono LATM
# 7500 bit/s code every eighth frame without the tone: 8.3 dB SINAD).
TRANSPORTS = ("adts", "latm")
MORE_BITS = {"adts": 0, "latm": sweep.LATM_MORE_BITS}
STEP = 500
DRAWN = 8
DRAWN_WINE = 2
# Every bit rate (the whole stream's) aacenc accepts per sample rate and
# channel count in ADTS, the least frame raising the lowest; each is a
# single span, and everything outside it is refused before any output is
# made, naming it. A rate is drawn from each span every run. The tops of 8
# and 16 kHz stereo, 22.05 and 24 kHz mono and 64 kHz are where a frame
# fills the decoder's input buffer (6144 bits a channel); past them "bit
# rate too high".
ACCEPTED = {(8000, 1): (5000, 48000), (8000, 2): (10000, 96000),
            (11025, 1): (5000, 64000), (11025, 2): (10000, 128001),
            (12000, 1): (5000, 64000), (12000, 2): (10000, 128001),
            (16000, 1): (8000, 96000), (16000, 2): (16000, 192000),
            (22050, 1): (12000, 132300), (22050, 2): (24000, 256001),
            (24000, 1): (12000, 144000), (24000, 2): (24000, 256001),
            (32000, 1): (28000, 160000), (32000, 2): (40000, 320001),
            (44100, 1): (16000, 160000), (44100, 2): (48000, 320001),
            (48000, 1): (24000, 160000), (48000, 2): (48000, 320001),
            (64000, 1): (8000, 384000), (64000, 2): (11500, 768000),
            (88200, 1): (11025, 400000), (88200, 2): (15849, 800001),
            (96000, 1): (24000, 400000), (96000, 2): (48000, 800001)}
# In LATM where its larger header raises the lowest; elsewhere as ADTS.
LATM_LOWEST = {(64000, 1): 9500, (64000, 2): 13000, (88200, 1): 13093, (88200, 2): 17916}


def accepted_span(key, transport):
    lo, hi = ACCEPTED[key]
    return (LATM_LOWEST.get(key, lo) if transport == "latm" else lo), hi
# Settings once refused, each in a hole of the rows or past their end: 8
# kHz mono, 11.025, 12 and 96 kHz at all, 48 kHz stereo 64000 to 79999,
# 44.1 and 48 kHz stereo 160002 to 161999, 32 kHz mono at the default
# rate (None) and stereo from 64000 a channel.
HOLES = ((8000, 1, 16000), (11025, 1, 24000), (12000, 2, 32000), (96000, 2, 128000), (48000, 2, 72000),
         (44100, 2, 161000), (48000, 2, 161000), (32000, 1, None), (32000, 2, None))
HOLES_WINE = ((48000, 2, 72000), (32000, 1, None))


def threshold_span():
    """The per-channel bit rates the threshold parameter sets cover (beyond
    them the encoder refuses at open), read from the encoder's source."""
    text = open(os.path.join(sweep.HERE, "..", "mp4AACCore", "src", "psych", "psy_tables.cpp")).read()
    rows = [(int(a), int(b)) for a, b in re.findall(r"{(\d+), (\d+), THR_SETS", text)]
    return min(a for a, _ in rows), max(b for _, b in rows)


def least_bits(channels, transport):
    return LEAST_BITS[channels] + MORE_BITS[transport]


def served(fs, channels, rate):
    """The cut-off of the bandwidth row (and cap) the encoder picks, or None."""
    rows, caps = sweep.bandwidth_rows(), sweep.table_rows("kLowpassCaps")
    per = rate // channels
    low, high = threshold_span()
    if not low <= per <= high:
        return None
    for r in rows:
        if r[0] == (channels == 1) and r[1] <= per <= r[2] and r[3] <= fs <= r[4]:
            return sweep.lowpass(r, caps, fs, per)
    return None


def fits(fs, rate, channels, transport="adts"):
    return least_bits(channels, transport) <= rate * FRAME // fs and rate <= sweep.buffer_top(fs, channels)


def accepted(fs, channels, rate, transport="adts"):
    return served(fs, channels, rate) is not None and fits(fs, rate, channels, transport)


def ranges(transport="adts"):
    """Per sample rate and channel count the bit rates the encoder accepts,
    as (from, to) spans from the rows (their per-channel bounds times the
    channel count), the frame's least cost raising the lowest."""
    out = {}
    low, high = threshold_span()
    for row in sweep.bandwidth_rows():
        channels = 1 if row[0] == 1 else 2
        for fs in sweep.SAMPLE_RATES:
            if row[3] <= fs <= row[4]:
                least = -(-least_bits(channels, transport) * fs // FRAME)
                lo = max(int(row[1]), low) * channels
                lo, hi = max(lo, least), min(min(int(row[2]), high) * channels + channels - 1,
                                             sweep.buffer_top(fs, channels))
                if lo <= hi:
                    out.setdefault((fs, channels), []).append((lo, hi))
    return out


def lowest(spans):
    return min(lo for lo, _ in spans)


def stepped(wine):
    """(fs, channels, bit/s) from the lowest accepted up to the grid's first
    accepted rate."""
    cases = []
    for (fs, channels), spans in sorted(ranges().items()):
        low = lowest(spans)
        first = min(r for r in sweep.BIT_RATES if r >= low and accepted(fs, channels, r))
        rates = list(range(low, first, STEP)) + [first]
        if wine:
            rates = [low] if low < first else []
        cases += [(fs, channels, r) for r in rates if accepted(fs, channels, r)]
    return cases


def drawn(rng, count):
    spans = [(key, span) for key, spans in sorted(ranges().items()) for span in spans]
    cases = []
    while len(cases) < count:
        (fs, channels), (lo, hi) = spans[rng.randrange(len(spans))]
        rate = rng.randint(lo, hi)
        if accepted(fs, channels, rate):
            cases.append((fs, channels, rate))
    return cases


def main():
    wine, scratch, encoder = check_args.parse(sys.argv[1:])
    seed = int(os.environ.get("SEED", random.SystemRandom().randrange(1 << 32)))
    print("random draw: seed %d (SEED=%d repeats it)" % (seed, seed))
    rng = random.Random(seed)
    check = Checks()
    cases = []
    for fs, channels, rate in stepped(wine):
        cut = served(fs, channels, rate)
        cases += [(fs, channels, rate, f, "stepped") for f in ((1000,) if wine else (1000, cut - 137))]
    for fs, channels, rate in drawn(rng, DRAWN_WINE if wine else DRAWN):
        cases.append((fs, channels, rate, rng.choice((1000, served(fs, channels, rate) - 137)), "drawn"))
    # The table's spans against the rows the source gives, then a rate drawn
    # from each (natively) and the settings once refused.
    for transport in TRANSPORTS:
        rows = ranges(transport)
        for key in sorted(ACCEPTED):
            lo, hi = accepted_span(key, transport)
            spans = sorted(rows.get(key, []))
            joined = all(a[1] + 1 == b[0] for a, b in zip(spans, spans[1:]))
            check(bool(spans) and joined and (spans[0][0], spans[-1][1]) == (lo, hi),
                  "%d Hz %d channels in %s: the rows accept %s, the table %d to %d" %
                  (key + (transport, spans, lo, hi)))
    for (fs, channels), (lo, hi) in [] if wine else sorted(ACCEPTED.items()):
        rate = rng.randint(lo, hi)
        cases.append((fs, channels, rate, 1000, "table"))
    for fs, channels, rate in HOLES_WINE if wine else HOLES:
        cases.append((fs, channels, rate, 1000, "once refused"))
    # LATM at its lowest where its header raises it (under Wine the 1 kHz
    # tone at one of them).
    for (fs, channels), rate in sorted(LATM_LOWEST.items())[:1 if wine else None]:
        cut = served(fs, channels, rate)
        cases += [(fs, channels, rate, f, "latm") for f in ((1000,) if wine else (1000, cut - 137))]

    def source(fs, channels, freq):
        sweep.LONG_SECONDS = SECONDS
        return sweep.source(fs, channels, freq, LEVEL, "long")

    def encode(i):
        fs, channels, rate, freq, _ = cases[i]
        name = "low%03d" % i
        sweep.write_wav(os.path.join(scratch, name + ".wav"), source(fs, channels, freq), fs)
        ext = ".loas" if cases[i][4] == "latm" else ".aac"
        r = subprocess.run(encoder + (["-b", str(rate)] if rate else []) + (["-f", "latm"] if ext == ".loas" else []) +
                           [name + ".wav", name + ext], cwd=scratch, capture_output=True, timeout=300)
        if r.returncode == 0:
            return os.path.join(scratch, name + ext)
        return "exit code %d (0x%08X): %s" % (r.returncode, r.returncode & 0xFFFFFFFF, r.stderr.decode()[-200:])

    def label(i):
        fs, channels, rate, freq, how = cases[i]
        return "%d Hz %s %s bit/s (%s): %g Hz" % (fs, "mono" if channels == 1 else "stereo",
                                                  rate or "the default", how, freq)

    with concurrent.futures.ThreadPoolExecutor(min(4, os.cpu_count() or 2)) as pool:
        results = list(pool.map(encode, range(len(cases))))
    good = [i for i, r in enumerate(results) if r.endswith((".aac", ".loas"))]
    for i, r in enumerate(results):
        check(i in good, "%s: aacenc failed: %s" % (label(i), r))
    decoded = dict(zip(good, decode_all([results[i] for i in good], [cases[i][1] for i in good], True)))
    for i in good:
        fs, channels, rate, freq, _ = cases[i]
        x = source(fs, channels, freq) / 32768.0
        y = decoded[i]
        what = label(i)
        check(len(y) >= DELAY + len(x), "%s: decoded %d samples" % (what, len(y)))
        if len(y) < DELAY + len(x):
            continue
        floor = sweep.sinad_floor(fs, channels, rate or 64000 * channels, MORE_BITS[cases[i][4]]
                                  if cases[i][4] in TRANSPORTS else 0)
        peak = float(np.max(np.abs(y)))
        check(peak < sweep.FULL_SCALE, "%s: a decoded sample reaches full scale (%.3f)" % (what, peak))
        steady = range(DELAY + 4 * FRAME, DELAY + len(x) - 3 * FRAME)
        cuts = list(range(steady.start, steady.stop, fs))[1:]
        worst_level, worst_sinad = 0.0, 1e9
        for ch in range(channels):
            for lo, hi in zip([steady.start] + cuts, cuts + [steady.stop]):
                amp, sinad = sweep.sine_fit(y[lo:hi, ch], freq, lo - DELAY, fs)
                level = 20 * np.log10(max(amp, 1e-12) / float(np.max(np.abs(x[:, ch]))))
                where = "%s at %.1f s" % (" (right)" if ch else "", (lo - DELAY) / fs)
                check(abs(level) <= 1.0, "%s%s: level %+.2f dB" % (what, where, level))
                check(sinad >= floor, "%s%s: SINAD %.1f dB (floor %.1f)" % (what, where, sinad, floor))
                worst_level = max(worst_level, abs(level))
                worst_sinad = min(worst_sinad, sinad)
        print("%s: worst level error %.2f dB, lowest SINAD %.1f dB (floor %.1f), peak %.3f" %
              (what, worst_level, worst_sinad, floor, peak))
    # Just under the lowest accepted and just over the highest: refused
    # (natively; under Wine each costs a start) before the output is made
    # (a file of that name is left as it was), in the stream's bit rate,
    # naming the span; "bit rate too low" where a row serves the rate, for
    # its frame's bits.
    # LATM's lowest, where its header raises it, the same way.
    edges = [(key, "adts", rates) for key, rates in sorted(ACCEPTED.items())] + \
        [(key, "latm", accepted_span(key, "latm")) for key in sorted(LATM_LOWEST)]
    for (fs, channels), transport, (lo, hi) in [] if wine else edges:
        sweep.write_wav(os.path.join(scratch, "under.wav"), source(fs, channels, 1000)[:fs // 10], fs)
        for rate in (lo - 1, hi + 1) if transport == "adts" else (lo - 1,):
            with open(os.path.join(scratch, "under.aac"), "wb") as f:
                f.write(b"kept")
            r = subprocess.run(encoder + ["-b", str(rate), "-f", transport, "under.wav", "under.aac"], cwd=scratch,
                               capture_output=True, timeout=120)
            with open(os.path.join(scratch, "under.aac"), "rb") as f:
                kept = f.read() == b"kept"
            few = rate < lo and served(fs, channels, rate) is not None
            full = rate > sweep.buffer_top(fs, channels)
            said = ("%d bit/s is not accepted for %d Hz %s" % (rate, fs, "mono" if channels == 1 else "stereo") +
                    ("" if few or full else ";") + " ")
            check(r.returncode != 0 and said.encode() in r.stderr and
                  ("accepted: %d to %d bit/s" % (lo, hi)).encode() in r.stderr and kept and
                  (not few or b"bit rate too low" in r.stderr) and
                  (not full or ("bit rate too high: %d bit/s" % rate).encode() in r.stderr),
                  "%d Hz %d channels at %d bit/s in %s, outside %d to %d: exit %d, output kept %s, %s" %
                  (fs, channels, rate, transport, lo, hi, r.returncode, kept, r.stderr.decode()[-200:]))
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
