#!/usr/bin/env python3
"""A bright, dense music-like mix for the speed benches: plucked arpeggios
rich in harmonics up to 15 kHz, a cymbal wash and hi-hat ticks of noise
from 5 to 18 kHz, a bass line; 44.1 kHz stereo, every voice panned apart.
Such material keeps the rate loop iterating where encode_peers.music (a few
soft chords) does not.

usage: bright_mix.py OUT.wav SECONDS
"""
import sys
import wave

import numpy as np


def bright_music(path, rate, seconds):
    n = int(rate * seconds)
    rng = np.random.default_rng(7)
    left, right = np.zeros(n), np.zeros(n)
    # Plucked arpeggios: sixteenth notes of a moving chord, each a decaying
    # sum of harmonics whose upper partials die faster.
    step = int(rate * 0.125)
    chords = [[220.0, 277.2, 329.6, 440.0], [196.0, 246.9, 293.7, 392.0], [174.6, 220.0, 261.6, 349.2],
              [246.9, 311.1, 370.0, 493.9]]
    t = np.arange(int(rate * 0.6)) / rate
    notes = {}
    for k, start in enumerate(range(0, n, step)):
        f = chords[(k // 16) % 4][k % 4] * (2 if k % 8 >= 4 else 1)
        if f not in notes:
            note = np.zeros(len(t))
            for h in range(1, int(15000 / f) + 1):
                note += np.sin(2 * np.pi * f * h * t + h) * np.exp(-t * (4 + 0.8 * h)) / h ** 0.7
            notes[f] = note * (1 - np.exp(-t * 3000))
        m = min(len(t), n - start)
        pan = 0.2 + 0.6 * ((k * 3) % 7) / 6
        left[start:start + m] += 0.12 * notes[f][:m] * (1 - pan)
        right[start:start + m] += 0.12 * notes[f][:m] * pan
    # Cymbal wash: noise from 5 to 18 kHz, swelling every two bars.
    spectrum = np.fft.rfft(rng.standard_normal((2, n)), axis=1)
    freqs = np.fft.rfftfreq(n, 1 / rate)
    spectrum[:, (freqs < 5000) | (freqs > 18000)] = 0
    wash = np.fft.irfft(spectrum, n, axis=1)
    wash /= np.std(wash)
    swell = 0.5 + 0.5 * np.cos(2 * np.pi * np.arange(n) / (rate * 4.0))
    left += 0.05 * wash[0] * swell
    right += 0.05 * wash[1] * swell
    # Hi-hat ticks on every eighth note.
    tick = int(rate * 0.04)
    env = np.exp(-np.arange(tick) / rate * 120)
    for start in range(0, n - tick, step // 2 * 2):
        burst = np.diff(rng.standard_normal(tick + 1)) * env * 0.15
        left[start:start + tick] += burst
        right[start:start + tick] += 0.7 * burst
    # Bass: a square-ish line on the chord's root.
    t = np.arange(n) / rate
    root = np.array([chords[(i // 16) % 4][0] / 4 for i in range(n // step + 1)])[np.arange(n) // step]
    bass = np.tanh(3 * np.sin(2 * np.pi * np.cumsum(root) / rate)) * 0.12
    left += bass
    right += bass
    s = np.stack([left, right], 1)
    s = s / np.max(np.abs(s)) * 0.85
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.round(s * 32767).astype("<i2").tobytes())
    return n


if __name__ == "__main__":
    bright_music(sys.argv[1], 44100, float(sys.argv[2]))
