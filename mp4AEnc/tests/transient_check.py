#!/usr/bin/env python3
"""How aacenc reacts to transients, judged after ffmpeg.

usage: transient_check.py AACENC TABLES_DIR SCRATCH_DIR
A castanets-like signal (decaying noise bursts under 5 kHz with a click at
each onset, over silence; stereo, both channels alike) at 64 and 128
kbit/s. For every onset the block whose short windows cover it is an
eight-short block with temporal noise shaping in it; the noise in the 20 ms
before the onset (pre-echo) stays under -47 dBFS at 64 kbit/s and -57 dBFS
at 128 kbit/s, and the SNR of the 20 ms after it above 12 and 18 dB; the
segmental SNR over the whole signal above 10 and 15 dB. (When a pair's
channels each kept half of the pair's grant, the mid channel of these
bursts was starved: -38.6 and -47.3 dBFS, 7.0 and 13.2 dB, 6.6 and 13.3 dB.) Prints the figures
and "N passed, M failed".
"""
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fidelity_check as fc  # noqa: E402
import ics_parse  # noqa: E402
import thr_info_check as tc  # noqa: E402

RATE = fc.RATE
LIMITS = {64000: (-47.0, 12.0, 10.0), 128000: (-57.0, 18.0, 15.0)}


def castanets(seconds, seed=1):
    """The signal and its onsets (sample positions)."""
    n = int(RATE * seconds)
    rng = np.random.default_rng(seed)
    x = np.zeros(n)
    onsets = []
    t = int(0.1 * RATE)
    while t < n - RATE // 10:
        m = int(0.04 * RATE)
        k = np.arange(m)
        x[t:t + m] += 0.6 * rng.standard_normal(m) * np.exp(-k / (0.004 * RATE))
        x[t] += 0.8 if rng.random() < 0.5 else -0.8
        onsets.append(t)
        t += int(rng.integers(int(0.09 * RATE), int(0.3 * RATE)))
    # Three one-pole lowpass sections at 5 kHz: causal, so nothing precedes
    # an onset in the source.
    a = np.exp(-2 * np.pi * 5000 / RATE)
    for _ in range(3):
        y = np.empty(n)
        acc = 0.0
        for i in range(n):
            acc = (1 - a) * x[i] + a * acc
            y[i] = acc
        x = y
    x = x / np.max(np.abs(x)) * 0.9
    return np.round(np.repeat(x[:, None], 2, axis=1) * 32767).astype(np.int16), onsets


def main():
    aacenc, tables, scratch = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(scratch, exist_ok=True)
    check = fc.Checks()

    samples, onsets = castanets(6.0)
    wav = os.path.join(scratch, "castanets.wav")
    fc.write_wav(wav, samples)
    reader = ics_parse.Reader(tables, RATE)
    streams = []
    for bitrate in LIMITS:
        streams.append(os.path.join(scratch, "castanets%d.aac" % bitrate))
        r = subprocess.run([aacenc, "-b", str(bitrate), wav, streams[-1]], capture_output=True)
        check(r.returncode == 0, "%d: aacenc %s" % (bitrate, r.stderr.decode()[:200]))
    for (bitrate, (pre_limit, burst_limit, seg_limit)), path, y in zip(LIMITS.items(), streams,
                                                                       fc.decode_all(streams, [2, 2])):
        blocks = []
        with open(path, "rb") as f:
            for frame in tc.adts_frames(f.read()):
                elements, _ = reader.block(ics_parse.Bits(frame))
                e = [e for e in elements if e["type"] == "CPE"][0]
                info = e.get("ics_info") or e["ics"][0]["ics_info"]
                blocks.append((info["window_sequence"], any(i.get("tns") for i in e["ics"])))
        pair = fc.aligned(samples, y)
        check(pair is not None, "%d: decoded %d samples" % (bitrate, len(y)))
        if pair is None:
            continue
        x, yy = pair
        x, yy = x[:, 0], yy[:, 0]
        pre, burst = [], []
        for o in onsets:
            # Block j spans decoded samples j * 1024 .. j * 1024 + 2047; its
            # short windows cover 448 .. 1599 of it.
            p = o + fc.DELAY
            j = p // 1024 if p % 1024 >= 448 + 128 else p // 1024 - 1
            seq, tns = blocks[j]
            check(seq == 2, "%d: onset at %d lies in block %d of sequence %d" % (bitrate, o, j, seq))
            check(tns, "%d: block %d at the onset %d has no TNS" % (bitrate, j, o))
            a, b = slice(o - int(0.02 * RATE), o - 8), slice(o, o + int(0.02 * RATE))
            pre.append(20 * np.log10(max(np.sqrt(np.mean((yy[a] - x[a]) ** 2)), 1e-9)))
            burst.append(10 * np.log10(np.sum(x[b] ** 2) / max(np.sum((yy[b] - x[b]) ** 2), 1e-30)))
        seg = fc.segmental_snr(x, yy)
        short = sum(1 for s, _ in blocks if s == 2)
        print("%d bit/s: %d onsets, %d of %d blocks eight-short; pre-echo worst %.1f dBFS (median %.1f); "
              "burst SNR lowest %.1f dB (median %.1f); segmental SNR %.2f dB" %
              (bitrate, len(onsets), short, len(blocks), max(pre), float(np.median(pre)), min(burst),
               float(np.median(burst)), seg))
        check(max(pre) < pre_limit, "%d: pre-echo %.1f dBFS" % (bitrate, max(pre)))
        check(min(burst) > burst_limit, "%d: burst SNR %.1f dB" % (bitrate, min(burst)))
        check(seg > seg_limit, "%d: segmental SNR %.2f dB" % (bitrate, seg))

    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
