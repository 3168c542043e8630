#!/usr/bin/env python3
"""Tones and music through aacenc, judged sample by sample after ffmpeg.

usage: fidelity_check.py AACENC SCRATCH_DIR
Tone sweep: sines of 100 Hz to 16 kHz at -1 to -40 dBFS (mono, 44.1 kHz,
128 kbit/s; a few also in stereo and at 64 and 96 kbit/s), each made as
round(a * sin(2 pi f n / 44100) * 32767). Through ffmpeg's decoder (one
thread), the level stays within 1 dB, the SNR above 30 dB, and no frame's
largest error reaches the tone's own peak. Music: notes and chords
(harmonic, under every rate's lowpass) in stereo at 96 to 256 kbit/s; no
frame's largest sample error reaches 0.15 of the signal's peak; at 48 and
56 kbit/s, 0.25 of it (a long block's TNS filter, fitted above the range it
filtered, once spread loud bands' noise into quiet ones: 0.38 at 48k). The
encoder's delay (2112 samples) is taken off before comparing. Prints one
line per case and "N passed, M failed".
"""
import os
import subprocess
import sys
import wave

import numpy as np

RATE = 44100
DELAY = 2112
FRAME = 1024

FREQS = [100, 250, 500, 1000, 1200, 1500, 1800, 2000, 2200, 3000, 5000, 8000, 12000, 16000]
LEVELS = [-1, -6, -18, -40]
# A 16 kHz tone at -40 dBFS lies about 12 dB under the model's threshold in
# quiet (crossed near -28 dBFS there): it is left out of the stream by design.
INAUDIBLE = {(16000, -40)}


def write_wav(path, samples):
    """samples: int16, frames x channels."""
    with wave.open(path, "wb") as w:
        w.setnchannels(samples.shape[1])
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.astype("<i2").tobytes())


def tone(freq, dbfs, seconds, channels=1):
    n = np.arange(int(RATE * seconds))
    s = np.round(10 ** (dbfs / 20) * np.sin(2 * np.pi * freq * n / RATE) * 32767).astype(np.int16)
    return np.repeat(s[:, None], channels, axis=1)


def music(seconds, seed):
    """Notes and chords of harmonic tones with a short attack and a decay,
    panned, peak 0.9; the harmonics stay under 4.5 kHz."""
    n = int(RATE * seconds)
    rng = np.random.default_rng(seed)
    out = np.zeros((n, 2))
    beat = int(RATE * 0.25)
    scale = [0, 2, 4, 5, 7, 9, 11, 12]
    t = 0
    while t < n:
        dur = beat * int(rng.integers(1, 4))
        root = 48 + scale[int(rng.integers(0, len(scale)))] + 12 * int(rng.integers(0, 2))
        chord = [root] if rng.random() < 0.5 else [root, root + 4, root + 7]
        m = min(dur + int(0.3 * RATE), n - t)
        k = np.arange(m)
        env = np.minimum(k / (0.005 * RATE), 1) * np.exp(-k / RATE * 3.0)
        for note in chord:
            f = 440 * 2 ** ((note - 69) / 12)
            wave_ = sum(np.sin(2 * np.pi * f * h * k / RATE + rng.random() * 6) / h ** 1.2 for h in range(1, 8))
            pan = rng.random()
            out[t:t + m, 0] += 0.2 * env * wave_ * (1 - pan)
            out[t:t + m, 1] += 0.2 * env * wave_ * pan
        t += dur
    out = out / np.max(np.abs(out)) * 0.9
    return np.round(out * 32767).astype(np.int16)


def encode(aacenc, scratch, name, samples, bitrate):
    wav = os.path.join(scratch, name + ".wav")
    aac = os.path.join(scratch, name + ".aac")
    write_wav(wav, samples)
    r = subprocess.run([aacenc, "-b", str(bitrate), wav, aac], capture_output=True)
    if r.returncode:
        raise RuntimeError("aacenc: " + r.stderr.decode()[:200])
    return aac


def decode_all(paths, channels, unclipped=False):
    """Decodes every stream with ffmpeg (one process, one thread per
    decoder); answers the PCM of each as floats, frames x channels. With
    unclipped the decoder's float output is taken, which keeps what
    overshoots full scale."""
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y"]
    for p in paths:
        cmd += ["-threads", "1", "-i", p]
    raws = [p + ".raw" for p in paths]
    for i, raw in enumerate(raws):
        cmd += ["-map", "%d:a" % i, "-f", "f32le" if unclipped else "s16le", raw]
    r = subprocess.run(cmd, capture_output=True)
    if r.returncode:
        raise RuntimeError("ffmpeg: " + r.stderr.decode()[:200])
    out = []
    for raw, ch in zip(raws, channels):
        with open(raw, "rb") as f:
            data = f.read()
        if unclipped:
            out.append(np.frombuffer(data, "<f4").reshape(-1, ch).astype(np.float64))
        else:
            out.append(np.frombuffer(data, "<i2").reshape(-1, ch) / 32768.0)
    return out


def aligned(samples, decoded):
    """The source and the decoded signal from the encoder's delay on, or
    None when the decoder gave too little."""
    x = samples / 32768.0
    y = decoded[DELAY:DELAY + len(x)]
    return (x, y) if len(y) == len(x) else None


def frame_errors(x, y):
    """Largest absolute error of each frame, over all channels."""
    e = np.abs(y - x)
    n = len(e) // FRAME
    return e[:n * FRAME].reshape(n, -1).max(axis=1)


class Checks:
    """Counts a run's checks, printing the ones that fail."""

    def __init__(self):
        self.passed = self.failed = 0

    def __call__(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print("FAILED: " + what)

    def finish(self):
        print("%d passed, %d failed" % (self.passed, self.failed))
        return 1 if self.failed else 0


def segmental_snr(x, y):
    """Mean SNR over the frames that carry signal, each clipped to -10..80 dB."""
    seg = []
    for i in range(len(x) // FRAME):
        s = slice(i * FRAME, (i + 1) * FRAME)
        es = np.sum(x[s] ** 2)
        if es > 1e-6:
            seg.append(10 * np.log10(es / max(np.sum((y[s] - x[s]) ** 2), 1e-30)))
    return float(np.mean(np.clip(seg, -10, 80)))


def main():
    aacenc, scratch = sys.argv[1], sys.argv[2]
    os.makedirs(scratch, exist_ok=True)
    check = Checks()
    cases = [(f, lv, 1, 128000) for f in FREQS for lv in LEVELS if (f, lv) not in INAUDIBLE]
    # The tones first found clipped, in stereo and at the lower rates.
    cases += [(1800, -6, 2, 128000), (1800, -6, 1, 64000), (1800, -6, 1, 96000), (1500, -1, 2, 96000),
              (2000, -18, 1, 64000)]
    sources, streams = [], []
    for i, (freq, level, channels, bitrate) in enumerate(cases):
        sources.append(tone(freq, level, 0.4, channels))
        try:
            streams.append(encode(aacenc, scratch, "tone%02d" % i, sources[-1], bitrate))
        except RuntimeError as e:
            check(False, "%d Hz %d dBFS: %s" % (freq, level, e))
            streams.append(None)
    good = [i for i, s in enumerate(streams) if s]
    decoded = dict(zip(good, decode_all([streams[i] for i in good], [cases[i][2] for i in good])))
    worst_snr = 1e9
    for i in good:
        freq, level, channels, bitrate = cases[i]
        what = "%d Hz %d dBFS %d ch %d bit/s" % (freq, level, channels, bitrate)
        pair = aligned(sources[i], decoded[i])
        check(pair is not None, "%s: decoded %d samples" % (what, len(decoded[i])))
        if pair is None:
            continue
        x, y = pair
        peak = np.max(np.abs(x))
        # Level and SNR over the steady part, every frame's error over all.
        steady = slice(2 * FRAME, len(x) - 2 * FRAME)
        ex, ey = np.sum(x[steady] ** 2), np.sum(y[steady] ** 2)
        level_db = 10 * np.log10(ey / ex) if ey > 0 else -999.0
        snr = 10 * np.log10(ex / max(np.sum((y[steady] - x[steady]) ** 2), 1e-30))
        worst = np.max(frame_errors(x, y))
        worst_snr = min(worst_snr, snr)
        check(abs(level_db) <= 1.0, "%s: level %+.2f dB" % (what, level_db))
        check(snr >= 30.0, "%s: SNR %.1f dB" % (what, snr))
        check(worst < peak, "%s: a frame's error %.4f reaches the peak %.4f" % (what, worst, peak))
        print("tone %s: level %+.2f dB, SNR %.1f dB, worst frame error %.3f of the peak" %
              (what, level_db, snr, worst / peak))
    print("tones: lowest SNR %.1f dB" % worst_snr)

    # A note or chord every quarter second or more; this seed's signal once
    # decoded with an error of nearly its whole peak at 128 kbit/s.
    samples = music(6.0, seed=5)
    rates = (48000, 56000, 96000, 128000, 192000, 256000)
    share = {48000: 0.25, 56000: 0.25}
    streams = []
    for bitrate in rates:
        try:
            streams.append(encode(aacenc, scratch, "music%d" % bitrate, samples, bitrate))
        except RuntimeError as e:
            check(False, "music %d bit/s: %s" % (bitrate, e))
    if len(streams) == len(rates):
        for bitrate, y in zip(rates, decode_all(streams, [2] * len(rates))):
            what = "music %d bit/s" % bitrate
            pair = aligned(samples, y)
            check(pair is not None, "%s: decoded %d samples" % (what, len(y)))
            if pair is None:
                continue
            x, y = pair
            peak = np.max(np.abs(x))
            errors = frame_errors(x, y)
            worst = int(np.argmax(errors))
            check(errors[worst] < share.get(bitrate, 0.15) * peak,
                  "%s: frame %d has an error of %.3f (peak %.3f)" % (what, worst, errors[worst], peak))
            print("%s: worst sample error %.4f (frame %d, %.3f of the peak), segmental SNR %.1f dB" %
                  (what, errors[worst], worst, errors[worst] / peak, segmental_snr(x, y)))

    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
