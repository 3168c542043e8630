#!/usr/bin/env python3
"""Judges decoded speech against its source, both 16-bit mono PCM at 8 kHz
(raw little-endian). Prints one line:
  lag L correlation C segsnr S
L is the delay of the decoded sound (samples), C the correlation of the two
past the first 0.2 s once aligned, S the mean segmental SNR (dB) over the
source's active 20 ms segments, each clamped to -10..35 dB.
Usage: amr_judge.py SOURCE.s16 DECODED.s16 [MAX_LAG]"""
import sys

import numpy as np


def read(path):
    return np.fromfile(path, dtype='<i2').astype(np.float64)


def best_lag(src, dec, max_lag):
    # Cross-correlation by FFT over lags -max_lag..max_lag.
    n = len(src) + len(dec)
    size = 1 << (n - 1).bit_length()
    c = np.fft.irfft(np.fft.rfft(dec, size) * np.conj(np.fft.rfft(src, size)), size)
    lags = np.concatenate([np.arange(0, max_lag + 1), np.arange(-max_lag, 0)])
    values = np.concatenate([c[:max_lag + 1], c[size - max_lag:]])
    return int(lags[np.argmax(values)])


def aligned(src, dec, lag):
    # dec[i + lag] is src[i].
    if lag >= 0:
        dec = dec[lag:]
    else:
        src = src[-lag:]
    n = min(len(src), len(dec))
    return src[:n], dec[:n]


def segmental_snr(src, dec):
    total, count = 0.0, 0
    for s in range(0, len(src) - 159, 160):
        ref, out = src[s:s + 160], dec[s:s + 160]
        energy = float(np.sum(ref * ref))
        if energy / 160 < 200.0 * 200.0:
            continue  # only active speech
        noise = float(np.sum((ref - out) ** 2))
        total += min(35.0, max(-10.0, 10 * np.log10(energy / (noise + 1.0))))
        count += 1
    return total / count if count else -100.0


def main():
    src, dec = read(sys.argv[1]), read(sys.argv[2])
    max_lag = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    if len(src) < 1600 or len(dec) < 1600:
        print('lag 0 correlation 0 segsnr -100 (too short: %d and %d samples)' % (len(src), len(dec)))
        return 1
    lag = best_lag(src, dec, max_lag)
    a, b = aligned(src, dec, lag)
    a, b = a[1600:], b[1600:]
    corr = float(np.corrcoef(a, b)[0, 1]) if np.std(a) > 0 and np.std(b) > 0 else 0.0
    print('lag %d correlation %.4f segsnr %.2f' % (lag, corr, segmental_snr(a, b)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
