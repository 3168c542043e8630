#!/usr/bin/env python3
"""Quality figures of a decoded stream against its source.

usage: aac_quality.py [--band HZ] REF.wav DECODED.s16le
Prints: delay (samples, found by cross-correlation), segmental SNR (dB, per
1024-sample segment, clipped to -10..35, silent segments skipped) and an
NMR proxy: per frame and Bark band the error energy over a masking threshold
of the original (band energy spread by a simple two-slope function, minus
a fixed 14 dB offset); the mean NMR in dB and the share of bands above 0 dB.
--band HZ cuts both ideally at HZ first, so that only the band both
encoders code is judged.
"""
import sys
import wave

import numpy as np


def read(path):
    w = wave.open(path)
    d = np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(float).reshape(-1, w.getnchannels())
    return d, w.getframerate()


def band_limited(x, rate, hz):
    spectrum = np.fft.rfft(x, axis=0)
    spectrum[np.fft.rfftfreq(len(x), 1.0 / rate) > hz] = 0
    return np.fft.irfft(spectrum, len(x), axis=0)


def main():
    args = sys.argv[1:]
    band = float(args[1]) if args[0] == "--band" else 0.0
    if band:
        args = args[2:]
    ref, rate = read(args[0])
    dec = np.frombuffer(open(args[1], "rb").read(), "<i2").astype(float).reshape(-1, ref.shape[1])
    if band:
        ref, dec = band_limited(ref, rate, band), band_limited(dec, rate, band)
    # The delay by cross-correlation over the whole signal: over its first
    # 60000 samples a log sweep is below 40 Hz, and its broad peak missed
    # the delay by a sample, which cost the sweep's high part its SNR.
    a, b = ref[:, 0], dec[:, 0]
    n = 1 << int(np.ceil(np.log2(len(a) + len(b))))
    corr = np.fft.irfft(np.conj(np.fft.rfft(a, n)) * np.fft.rfft(b, n), n)[:4096]
    delay = int(np.argmax(corr))
    dec = dec[delay:delay + len(ref)]
    ref = ref[:len(dec)]
    L = 1024
    seg = []
    for i in range(0, len(dec) - L, L):
        p = np.sum(ref[i:i + L] ** 2)
        if p < 1e3 * L:
            continue
        e = np.sum((ref[i:i + L] - dec[i:i + L]) ** 2)
        seg.append(np.clip(10 * np.log10(p / max(e, 1e-9)), -10, 35))
    # Bark bands of a 2048-point spectrum.
    freqs = np.fft.rfftfreq(2 * L, 1.0 / rate)
    bark = 13 * np.arctan(0.00076 * freqs) + 3.5 * np.arctan((freqs / 7500.0) ** 2)
    band = np.minimum(bark.astype(int), 24)
    nb = band.max() + 1
    spread = np.zeros((nb, nb))
    for i in range(nb):
        for j in range(nb):
            dz = j - i
            # masker i on band j: -15 dB per Bark upwards, -27 dB downwards
            spread[i, j] = 10 ** ((-15 * dz if dz >= 0 else 27 * dz) / 10.0)
    win = np.hanning(2 * L)
    nmr, above = [], 0
    for ch in range(ref.shape[1]):
        for i in range(0, len(dec) - 2 * L, L):
            x = np.abs(np.fft.rfft(ref[i:i + 2 * L, ch] * win)) ** 2
            e = np.abs(np.fft.rfft((ref[i:i + 2 * L, ch] - dec[i:i + 2 * L, ch]) * win)) ** 2
            ex = np.bincount(band, x, nb)
            ee = np.bincount(band, e, nb)
            if ex.sum() < 1e6:
                continue
            mask = (spread.T @ ex) * 10 ** (-14 / 10.0) + 1e-3
            r = 10 * np.log10((ee + 1e-9) / mask)
            nmr.extend(r)
            above += int(np.sum(r > 0))
    nmr = np.array(nmr)
    print("delay %d segsnr %.2f nmr_mean %.2f above0 %.1f%%" %
          (delay, np.mean(seg), np.mean(nmr), 100.0 * above / max(len(nmr), 1)))


if __name__ == "__main__":
    main()
