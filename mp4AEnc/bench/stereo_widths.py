#!/usr/bin/env python3
"""Made music of several stereo widths, 44.1 kHz stereo, the same notes in
each (deterministic: fixed seeds).

usage: stereo_widths.py OUT_DIR [SECONDS]
Writes near15.wav, near20.wav, near25.wav (near-mono: every instrument
panned a little and a faint room, the side scaled to 15, 20 and 25 dB
under the mid), spaced.wav (a spaced pair: each instrument reaches the two
microphones with its own delay of up to 0.6 ms and level difference, and a
room uncorrelated between them) and wide.wav (instruments panned hard left
and right, a wide room). Prints each file's side-to-mid ratio and the
correlation of left and right.
"""
import os
import sys
import wave

import numpy as np

RATE = 44100


def notes(n, beat, pitches, seed):
    """Onsets every beat with a pitch each, some beats left out."""
    rng = np.random.default_rng(seed)
    out = []
    for start in range(0, n - beat // 2, beat):
        if rng.random() < 0.85:
            out.append((start, pitches[int(rng.integers(len(pitches)))]))
    return out


def plucked(n, beat, pitches, seed):
    """Piano-like: slightly inharmonic partials, the upper ones dying first."""
    x = np.zeros(n)
    for start, f in notes(n, beat, pitches, seed):
        m = min(int(1.5 * RATE), n - start)
        t = np.arange(m) / RATE
        for h in range(1, 16):
            fh = f * h * np.sqrt(1 + 0.0004 * h * h)
            if fh > 18000:
                break
            x[start:start + m] += np.sin(2 * np.pi * fh * t + h) * np.exp(-t * (2.0 + 0.9 * h)) / h
        x[start:start + m] *= 1 - np.exp(-t * 800)
    return x


def bass(n, beat, pitches, seed):
    x = np.zeros(n)
    for start, f in notes(n, beat, pitches, seed):
        m = min(beat, n - start)
        t = np.arange(m) / RATE
        env = (1 - np.exp(-t * 300)) * np.exp(-t * 3.0)
        x[start:start + m] += env * sum(np.sin(2 * np.pi * f * h * t) / h ** 1.5 for h in range(1, 9))
    return x


def pad(n, chords, seconds_per_chord):
    """Strings: chords with vibrato, slow attack and release."""
    x = np.zeros(n)
    m = int(seconds_per_chord * RATE)
    for k, start in enumerate(range(0, n, m)):
        length = min(m, n - start)
        t = np.arange(length) / RATE
        env = np.minimum(1, t / 0.3) * np.minimum(1, (length / RATE - t) / 0.3)
        for j, f in enumerate(chords[k % len(chords)]):
            phase = 2 * np.pi * np.cumsum(f * (1 + 0.004 * np.sin(2 * np.pi * (5 + 0.3 * j) * t))) / RATE
            x[start:start + length] += env * sum(np.sin(h * phase + j) * 0.7 ** h for h in range(1, 10))
    return x


def drums(n, beat, seed):
    """Kick on the beat, snare between, hi-hats on the eighths."""
    rng = np.random.default_rng(seed)
    kick, snare, hat = np.zeros((3, n))
    for k, start in enumerate(range(0, n, beat // 2)):
        if k % 4 == 0:
            m = min(int(0.3 * RATE), n - start)
            t = np.arange(m) / RATE
            kick[start:start + m] += np.sin(2 * np.pi * np.cumsum(50 + 100 * np.exp(-t * 30)) / RATE) * np.exp(-t * 9)
        if k % 4 == 2:
            m = min(int(0.2 * RATE), n - start)
            t = np.arange(m) / RATE
            snare[start:start + m] += (0.6 * rng.standard_normal(m) + np.sin(2 * np.pi * 190 * t)) * np.exp(-t * 25)
        m = min(int(0.05 * RATE), n - start)
        noise = np.diff(rng.standard_normal(m + 1))
        hat[start:start + m] += noise * np.exp(-np.arange(m) / RATE * 90) * (0.5 if k % 2 else 0.3)
    return kick, snare, hat


def room(x, seed, seconds=0.8):
    """A decaying noise tail convolved with x: reverberation."""
    rng = np.random.default_rng(seed)
    m = int(seconds * RATE)
    ir = rng.standard_normal(m) * np.exp(-np.arange(m) / RATE * 6.9 / seconds)
    ir[: int(0.02 * RATE)] = 0
    size = 1 << int(np.ceil(np.log2(len(x) + m)))
    return np.fft.irfft(np.fft.rfft(x, size) * np.fft.rfft(ir, size), size)[: len(x)] / np.sqrt(np.sum(ir ** 2))


def delayed(x, d):
    """x later by d samples (a fraction too), through the spectrum."""
    size = 1 << int(np.ceil(np.log2(len(x) + 64)))
    f = np.fft.rfftfreq(size)
    return np.fft.irfft(np.fft.rfft(x, size) * np.exp(-2j * np.pi * f * d), size)[: len(x)]


def instruments(n):
    beat = int(0.5 * RATE)
    kick, snare, hat = drums(n, beat, 3)
    return {
        "piano": 0.35 * plucked(n, beat // 2, [261.6, 293.7, 329.6, 392.0, 440.0, 523.3, 587.3], 1),
        "bass": 0.35 * bass(n, beat, [55.0, 61.7, 73.4, 82.4, 98.0], 2),
        "strings": 0.06 * pad(n, [(220.0, 277.2, 329.6), (196.0, 246.9, 293.7), (174.6, 220.0, 261.6)], 2.0),
        "kick": 0.5 * kick,
        "snare": 0.25 * snare,
        "hat": 0.12 * hat,
    }


# Per instrument: (pan -1..1, delay of the right against the left in samples).
NEAR_PAN = {"piano": -0.2, "bass": 0.05, "strings": 0.25, "kick": 0.0, "snare": 0.1, "hat": -0.3}
SPACED = {"piano": (-0.15, -18.0), "bass": (0.0, 0.0), "strings": (0.2, 11.5), "kick": (0.0, 1.0),
          "snare": (0.1, 6.3), "hat": (-0.25, -23.7)}
WIDE_PAN = {"piano": -0.9, "bass": 0.0, "strings": 0.85, "kick": 0.0, "snare": 0.4, "hat": -0.7}


def pan_gains(p):
    """Constant power."""
    a = (p + 1) * np.pi / 4
    return np.cos(a) * np.sqrt(2), np.sin(a) * np.sqrt(2)


def near_mono(parts, side_db):
    """Mid and side built apart: the side from the instruments' pans and a
    faint room, then scaled to side_db under the mid."""
    mid = sum(parts.values())
    side = sum(NEAR_PAN[k] * v for k, v in parts.items())
    side = side + 0.3 * room(mid, 7) - 0.3 * room(mid, 8)
    side *= np.sqrt(np.sum(mid ** 2) / np.sum(side ** 2)) * 10 ** (side_db / 20)
    return mid + side, mid - side


def spaced(parts):
    left, right = np.zeros((2, len(next(iter(parts.values())))))
    for k, v in parts.items():
        p, d = SPACED[k]
        gl, gr = pan_gains(p)
        left += gl * delayed(v, max(-d, 0))
        right += gr * delayed(v, max(d, 0))
    mix = sum(parts.values())
    return left + 0.25 * room(mix, 11), right + 0.25 * room(mix, 12)


def wide(parts):
    left, right = np.zeros((2, len(next(iter(parts.values())))))
    for k, v in parts.items():
        gl, gr = pan_gains(WIDE_PAN[k])
        left += gl * v
        right += gr * v
    mix = sum(parts.values())
    return left + 0.35 * room(mix, 21, 1.5), right + 0.35 * room(mix, 22, 1.5)


def write(path, left, right):
    s = np.stack([left, right], 1)
    s = s / np.max(np.abs(s)) * 0.85
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(np.round(s * 32767).astype("<i2").tobytes())
    left, right = s[:, 0], s[:, 1]
    m, d = (left + right) / 2, (left - right) / 2
    print("%s: side %.1f dB under the mid, L/R correlation %.3f" %
          (os.path.basename(path), 10 * np.log10(np.sum(m ** 2) / np.sum(d ** 2)), np.corrcoef(left, right)[0, 1]))


def main():
    out = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    os.makedirs(out, exist_ok=True)
    parts = instruments(int(seconds * RATE))
    for db in (15, 20, 25):
        write(os.path.join(out, "near%d.wav" % db), *near_mono(parts, -db))
    write(os.path.join(out, "spaced.wav"), *spaced(parts))
    write(os.path.join(out, "wide.wav"), *wide(parts))


if __name__ == "__main__":
    main()
