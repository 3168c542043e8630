#!/usr/bin/python3
"""AAC tracks start and end with their source: aacenc's MP4 output and
writer_demo's AAC track (aacenc's ADTS, --aac-delay 2112 --aac-length of the
source) decoded by ffmpeg line up with the source within a quarter of a frame
(and 20 ms) at 8 to 48 kHz, where the same track without the edit lags by
the encoder's 2,112 samples. Both are presented for the source's samples, to
the millisecond the edit counts in, and aacenc's movie as long. faad reads no
edit list: its decoding of the file with and without the edit is the same, so
the edit leaves every frame in place.

Each row draws a rate's bit rate, channels, source and length from its seed
(the seed walks the six rates in order, so a seed names six rows). A run
takes the rows that once failed and drawn ones, 20 in all (AAC_START_ROWS
sets how many); AAC_START_SEED=S runs the six rows of S, with AAC_START_RATE=R
the one.

usage: aac_start_check.py AACENC WRITER_DEMO SCRATCH
"""
import json
import os
import random
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
import wave

import numpy as np

RATES = (8000, 16000, 24000, 32000, 44100, 48000)
DELAY = 2112
# Rows that failed: one frame presented past the source's end, where the
# last frame held a sample or two of it (24 kHz stereo 96000 bit/s, 2.899 s
# for 2.856 s; 48 kHz stereo 58000 bit/s, 2.794 s for 2.772 s).
KNOWN = ((179227869, 24000), (305899868, 48000))


class Row:
    def __init__(self, seed, rate):
        self.seed, self.rate = seed, rate
        self.lines = []
        self.failures = []

    def say(self, line):
        self.lines.append(line)

    def check(self, ok, what):
        if not ok:
            self.failures.append(what)
            self.say("FAIL: " + what)


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def decoded(row, path, rate):
    r = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-ac", "1", "-ar", str(rate), "-f", "s16le", "-"])
    row.check(r.returncode == 0, "ffmpeg %s: %s" % (path, r.stderr.decode()[:200]))
    return np.frombuffer(r.stdout, "<i2").astype(float)


def lag_samples(source, got, most):
    """Where `got` lines up best with `source`, in samples (positive: late)."""
    n = min(len(source), len(got))
    size = 1 << int(np.ceil(np.log2(2 * n)))
    c = np.fft.irfft(np.fft.rfft(got[:n], size) * np.conj(np.fft.rfft(source[:n], size)), size)
    lags = np.concatenate([np.arange(most), np.arange(-most, 0)])
    return int(lags[np.argmax(np.concatenate([c[:most], c[-most:]]))])


def source(rate, rng):
    # Bursts of noise of drawn lengths and levels: one lag fits them.
    n = int(rate * rng.uniform(2.0, 3.0))
    x = np.zeros(n)
    at = 0
    while at < n:
        length = int(rate * rng.uniform(0.05, 0.25))
        x[at:at + length] = rng.uniform(0.1, 0.4) * np.array([rng.gauss(0, 1) for _ in range(min(length, n - at))])
        at += length + int(rate * rng.uniform(0.02, 0.2))
    # Within the encoder's band at every rate.
    spectrum = np.fft.rfft(x)
    spectrum[int(len(spectrum) * 0.6):] = 0
    x = np.fft.irfft(spectrum, n)
    return np.clip(x / max(np.max(np.abs(x)), 1e-9) * 0.5, -1, 1)


def write_wav(path, x, rate, channels):
    frames = np.repeat(x[:, None], channels, 1)
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes((frames * 32767).astype("<i2").tobytes())
    return x * 32767


def draw(seed, rate):
    """The seed's setting at `rate`: the draws walk the rates in order."""
    rng = random.Random(seed)
    for r in RATES:
        channels = rng.choice((1, 2))
        bitrate = rng.choice((16000, 20000, 24000)) if r == 8000 else rng.randrange(24000, 64001, 1000) * channels
        x = source(r, rng)
        if r == rate:
            return channels, bitrate, x


def check_row(row, aacenc, demo, scratch):
    rate = row.rate
    channels, bitrate, x = draw(row.seed, rate)
    name = os.path.join(scratch, "start_%d_%d" % (row.seed, rate))
    source = write_wav(name + ".wav", x, rate, channels)
    what = "seed %d: %d Hz, %d channel(s), %d bit/s" % (row.seed, rate, channels, bitrate)
    check = row.check
    files = {}
    # A drawn rate under what the encoder takes for the setting (28000 bit/s
    # at 32 kHz mono) is raised to the least it names.
    r = run([aacenc, "-b", str(bitrate), "-f", "mp4", name + ".wav", name + ".m4a"])
    least = re.search(r"not accepted for .*; accepted: (\d+) to", r.stderr.decode())
    if r.returncode != 0 and least and int(least.group(1)) > bitrate:
        bitrate = int(least.group(1))
        what = "seed %d: %d Hz, %d channel(s), %d bit/s (raised)" % (row.seed, rate, channels, bitrate)
        r = run([aacenc, "-b", str(bitrate), "-f", "mp4", name + ".wav", name + ".m4a"])
    check(r.returncode == 0, "aacenc mp4 %s: %s" % (what, r.stderr.decode()[:200]))
    files["aacenc mp4"] = name + ".m4a"
    r = run([aacenc, "-b", str(bitrate), "-f", "adts", name + ".wav", name + ".aac"])
    check(r.returncode == 0, "aacenc adts %s: %s" % (what, r.stderr.decode()[:200]))
    r = run([demo, name + "_demo.mp4", "--aac", name + ".aac", "--aac-delay", str(DELAY),
             "--aac-length", str(len(source))])
    check(r.returncode == 0, "writer_demo %s: %s" % (what, r.stderr.decode()[:200]))
    files["writer_demo"] = name + "_demo.mp4"
    r = run([demo, name + "_plain.mp4", "--aac", name + ".aac"])
    check(r.returncode == 0, "writer_demo without the delay %s: %s" % (what, r.stderr.decode()[:200]))
    if row.failures:
        return row
    bound = min(1024 // 4, rate // 50)  # a quarter frame, 20 ms
    for label, path in files.items():
        lag = lag_samples(source, decoded(row, path, rate), rate // 2)
        row.say("%s, %s: lag %d samples (%.1f ms)" % (what, label, lag, 1000.0 * lag / rate))
        check(abs(lag) <= bound, "%s, %s: lag %d samples, over %d" % (what, label, lag, bound))
    # The instrument sees the delay where no edit names it.
    plain = lag_samples(source, decoded(row, name + "_plain.mp4", rate), rate // 2)
    row.say("%s, no edit: lag %d samples" % (what, plain))
    check(abs(plain - DELAY) <= rate // 1000 + 1, "%s, no edit: lag %d, not the encoder's %d" % (what, plain, DELAY))
    # Presented as long as the source, to the millisecond the edit counts in
    # (the silence that completes the last frame is not presented).
    r = run(["ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "stream=duration", "-of",
             "default=nw=1:nk=1", name + "_demo.mp4"])
    length = float(r.stdout or b"0")
    row.say("%s, writer_demo: presented %.3f s for %.6f s of source" % (what, length, len(source) / rate))
    check(abs(length - len(source) / rate) <= 0.0016,
          "%s: writer_demo's track lasts %.3f s for %.3f s of source" % (what, length, len(source) / rate))
    # aacenc's MP4 ends with the source: the silence that completes its
    # last frame was presented (3.059 s for 3 s at 11.025 kHz).
    r = run(["ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
             "stream=duration_ts:format=duration:packet=pts,duration", "-of", "json", name + ".m4a"])
    probed = json.loads(r.stdout or b"{}")
    heard = int(probed.get("streams", [{}])[0].get("duration_ts", 0))
    last = max((int(p["pts"]) + int(p["duration"]) for p in probed.get("packets", [])), default=0)
    movie = float(probed.get("format", {}).get("duration", 0))
    row.say("%s, aacenc mp4: %d samples presented, packets to %d, movie %.3f s, for %d of source" %
            (what, heard, last, movie, len(source)))
    check(len(source) - rate // 1000 - 1 < heard <= len(source) and last == heard,
          "%s: aacenc's MP4 presents %d samples (packets to %d) for %d" % (what, heard, last, len(source)))
    check(abs(movie - heard / rate) < 0.001, "%s: the movie lasts %.3f s, its track %.3f s" %
          (what, movie, heard / rate))
    faad = [run(["faad", "-q", "-w", name + suffix]).stdout for suffix in ("_demo.mp4", "_plain.mp4")]
    check(len(faad[0]) > rate and faad[0] == faad[1], "%s: faad decodes the file with the edit otherwise" % what)
    for suffix in (".wav", ".m4a", ".aac", "_demo.mp4", "_plain.mp4"):
        if not row.failures:
            os.remove(name + suffix)
    return row


def main():
    aacenc, demo, scratch = sys.argv[1:4]
    os.makedirs(scratch, exist_ok=True)
    if "AAC_START_SEED" in os.environ:
        seed = int(os.environ["AAC_START_SEED"])
        rates = [int(os.environ["AAC_START_RATE"])] if "AAC_START_RATE" in os.environ else RATES
        rows = [Row(seed, rate) for rate in rates]
    else:
        drawn = random.SystemRandom()
        rows = [Row(seed, rate) for seed, rate in KNOWN]
        while len(rows) < int(os.environ.get("AAC_START_ROWS", 20)):
            rows.append(Row(drawn.randrange(1 << 30), drawn.choice(RATES)))
    for row in rows:
        print("row: seed %d at %d Hz (AAC_START_SEED=%d AAC_START_RATE=%d repeats it)" %
              (row.seed, row.rate, row.seed, row.rate))
    sys.stdout.flush()
    # Two rows at once: most of a row's time is its programs' start and I/O.
    with ThreadPoolExecutor(2) as pool:
        done = list(pool.map(lambda row: check_row(row, aacenc, demo, scratch), rows))
    failed = [row for row in done if row.failures]
    for row in done:
        print("\n".join(row.lines))
    for row in failed:
        print("FAILED row: AAC_START_SEED=%d AAC_START_RATE=%d: %s" % (row.seed, row.rate, "; ".join(row.failures)))
    if failed:
        print("%d of %d row(s) failed" % (len(failed), len(done)))
        return 1
    print("all %d rows line up and end with their source" % len(done))
    return 0


if __name__ == "__main__":
    sys.exit(main())
