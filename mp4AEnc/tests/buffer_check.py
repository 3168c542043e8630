"""No frame passes the decoder's input buffer: 6144 bits for each channel it
counts (a single channel element once, a pair twice, the LFE not at all).

usage: buffer_check.py [--wine] SCRATCH_DIR ENCODER...
(the command line of check_args.py: ENCODER runs aacenc in SCRATCH_DIR).
For every sample rate and channel count (1 to 6 and 8) at the top of its
accepted span, which is the bandwidth rows' top or, lower, where a frame's
share fills the buffer:
- every frame's raw data block (MP4 samples as ffprobe lists them; under
  Wine ADTS frames past their header) holds at most 6144 bits a counted
  channel;
- faad and ffmpeg decode each channel's own tone (one per channel, the LFE
  a low one) at its level within 1 dB, in as many channels as went in;
- one bit/s over the top is refused before any output is made, naming the
  span, as "bit rate too high" where the buffer sets the top.
Under Wine (each case costs a start) the settings that once passed the
buffer, ADTS alone. The source's noise is seeded (printed).
Accepted tops before: 22.05 kHz mono 160000 (7376 bits a frame), 8 kHz 5.1
288005 and 16 kHz 5.1 576005 (36816 bits for 30720; faad decoded nothing).
"""
import concurrent.futures
import os
import subprocess
import sys
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_args  # noqa: E402
from fidelity_check import Checks  # noqa: E402
import low_rates_check as low  # noqa: E402
import tone_sweep_check as sweep  # noqa: E402

SEED = 122
CHANNELS = (1, 2, 3, 4, 5, 6, 8)
# Channels the buffer counts; 5.1 and 7.1 carry an LFE (the fourth channel).
COUNTED = {1: 1, 2: 2, 3: 3, 4: 4, 5: 5, 6: 5, 8: 7}
LFE = {6: 3, 8: 3}
LEVEL = -10
WINE_CASES = ((22050, 1), (24000, 1), (8000, 6), (16000, 6), (8000, 8))


def rows_top(fs, channels):
    """The highest total bit rate the bandwidth rows serve (a pair's rows for
    more than one channel), before the buffer."""
    low_thr, high_thr = low.threshold_span()
    tops = [min(int(r[2]), high_thr) for r in sweep.bandwidth_rows()
            if r[0] == (channels == 1) and r[3] <= fs <= r[4] and max(int(r[1]), low_thr) <= min(int(r[2]), high_thr)]
    return max(tops) * channels + channels - 1 if tops else None


def tones(channels):
    return [35.0 if LFE.get(channels) == c else 400.0 + 250.0 * c for c in range(channels)]


def source(fs, channels):
    n = 12 * sweep.FRAME
    t = np.arange(n) / fs
    rng = np.random.default_rng(SEED + 1000 * channels + fs)
    a = 10 ** (LEVEL / 20)
    x = np.stack([a * np.sin(2 * np.pi * f * t + 0.3 * c) for c, f in enumerate(tones(channels))], 1)
    x += 10 ** (-40 / 20) * rng.standard_normal(x.shape)
    return np.round(x * 32767).astype("<i2")


def write_wav(path, x, fs):
    with wave.open(path, "wb") as w:
        w.setnchannels(x.shape[1])
        w.setsampwidth(2)
        w.setframerate(fs)
        w.writeframes(x.tobytes())


def amplitude(y, f, fs):
    """The amplitude at f over whole periods of y's middle half."""
    n = len(y)
    lo, hi = n // 4, 3 * n // 4
    period = fs / f
    hi = lo + max(int(int((hi - lo) / period) * period), 1)
    t = np.arange(lo, hi) / fs
    seg = y[lo:hi]
    return 2 * abs(np.sum(seg * np.exp(-2j * np.pi * f * t))) / len(seg)


def judge_tones(check, what, y, fs, channels):
    """Each source tone in its own decoded channel, at its level. faad gives
    mono as two equal channels."""
    if channels == 1 and y.ndim == 2 and y.shape[1] == 2 and np.array_equal(y[:, 0], y[:, 1]):
        y = y[:, :1]
    check(y.ndim == 2 and y.shape[1] == channels, "%s: %d channels decoded for %d" %
          (what, y.shape[1] if y.ndim == 2 else 0, channels))
    if y.ndim != 2 or y.shape[1] != channels or len(y) < 8 * sweep.FRAME:
        return None
    a = 10 ** (LEVEL / 20)
    used, worst = set(), 0.0
    for c, f in enumerate(tones(channels)):
        amps = [amplitude(y[:, k], f, fs) for k in range(channels)]
        k = int(np.argmax(amps))
        level = 20 * np.log10(max(amps[k], 1e-9) / a)
        check(k not in used and abs(level) <= 1.0, "%s: the %g Hz tone of channel %d in decoded channel %d at %+.2f dB"
              % (what, f, c, k, level))
        used.add(k)
        worst = max(worst, abs(level))
    return worst


def faad_decode(path, unclipped=False):
    """faad's WAVE output (extensible past two channels; at twice the rate
    where it assumes a doubled rate under 32 kHz): samples and their rate.
    With unclipped its float output, which keeps what overshoots full scale."""
    out = path + ".faad.wav"
    r = subprocess.run(["faad", "-q"] + (["-b", "4"] if unclipped else []) + ["-o", out, path], capture_output=True,
                       timeout=120)
    if r.returncode or not os.path.exists(out):
        return np.zeros(0), 0, r.stderr.decode()[-200:]
    data = open(out, "rb").read()
    os.remove(out)
    at, ch, rate, pcm = 12, 0, 0, b""
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], int.from_bytes(data[at + 4:at + 8], "little")
        if tag == b"fmt ":
            ch, rate = int.from_bytes(data[at + 10:at + 12], "little"), int.from_bytes(data[at + 12:at + 16], "little")
        elif tag == b"data":
            pcm = data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    width = 4 if unclipped else 2
    if not ch or len(pcm) % (width * ch):
        return np.zeros(0), 0, "faad's output unread"
    if unclipped:
        return np.frombuffer(pcm, "<f4").reshape(-1, ch).astype(np.float64), rate, ""
    return np.frombuffer(pcm, "<i2").reshape(-1, ch) / 32768.0, rate, ""


def ffmpeg_decode(path, channels):
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path, "-f", "f32le", "-"],
                       capture_output=True, timeout=120)
    y = np.frombuffer(r.stdout, "<f4")
    return y.reshape(-1, channels) if len(y) % channels == 0 else y


def mp4_sizes(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=size", "-of",
                        "csv=p=0", path], capture_output=True, timeout=120)
    return [int(line.split(",")[0]) for line in r.stdout.decode().split() if line.split(",")[0].isdigit()]


def adts_raw(path):
    data = open(path, "rb").read()
    sizes, at = [], 0
    while at + 7 <= len(data) and data[at] == 0xFF and (data[at + 1] & 0xF0) == 0xF0:
        length = ((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5)
        sizes.append(length - (7 if data[at + 1] & 1 else 9))
        at += length
    return sizes, at == len(data)


def main():
    wine, scratch, encoder = check_args.parse(sys.argv[1:])
    print("source noise: seed %d" % SEED)
    check = Checks()
    cases = []
    for fs in sweep.SAMPLE_RATES:
        for channels in CHANNELS:
            if wine and (fs, channels) not in WINE_CASES:
                continue
            top_rows, buffered = rows_top(fs, channels), sweep.buffer_top(fs, COUNTED[channels])
            if top_rows is not None:
                cases.append((fs, channels, min(top_rows, buffered), top_rows > buffered))

    def run(i):
        fs, channels, top, full = cases[i]
        name = "buf%03d" % i
        write_wav(os.path.join(scratch, name + ".wav"), source(fs, channels), fs)
        outs = {}
        for fmt, ext in (("adts", "aac"),) if wine else (("mp4", "m4a"),):
            r = subprocess.run(encoder + ["-f", fmt, "-b", str(top), name + ".wav", name + "." + ext], cwd=scratch,
                               capture_output=True, timeout=300)
            outs[fmt] = (r.returncode, r.stderr.decode()[-300:], os.path.join(scratch, name + "." + ext))
        over = os.path.join(scratch, name + "_over.aac")
        r = subprocess.run(encoder + ["-b", str(top + 1), name + ".wav", name + "_over.aac"], cwd=scratch,
                           capture_output=True, timeout=300)
        return outs, (r.returncode, r.stderr.decode(), os.path.exists(over))

    with concurrent.futures.ThreadPoolExecutor(min(4, os.cpu_count() or 2)) as pool:
        results = list(pool.map(run, range(len(cases))))
    for (fs, channels, top, full), (outs, (over_rc, over_err, over_made)) in zip(cases, results):
        what = "%d Hz %d channels at %d bit/s" % (fs, channels, top)
        limit = 6144 * COUNTED[channels]
        biggest = {}
        for fmt, (rc, err, path) in outs.items():
            check(rc == 0, "%s (%s): aacenc exit %d: %s" % (what, fmt, rc, err))
            if rc:
                continue
            if fmt == "mp4":
                sizes = mp4_sizes(path)
                whole = bool(sizes)
            else:
                sizes, whole = adts_raw(path)
            biggest[fmt] = 8 * max(sizes or [0])
            check(whole and sizes and biggest[fmt] <= limit, "%s (%s): %d frames read, the largest raw block %d bits, "
                  "the buffer %d" % (what, fmt, len(sizes), biggest[fmt], limit))
        worst = []
        for fmt, (rc, _, path) in outs.items():
            if rc:
                continue
            # faad's program reads ADTS through 768 bytes for each of at most
            # six channels: a 7.1 frame past 4608 bytes it cannot take (its
            # MP4 reader takes it, as ffmpeg does).
            if fmt == "mp4" or biggest[fmt] + 56 <= 8 * 768 * 6:
                y, rate, err = faad_decode(path)
                check(len(y) > 0, "%s: faad decoded nothing: %s" % (what, err))
                worst.append(judge_tones(check, what + " (faad)", y, rate, channels) if len(y) else None)
            else:
                worst.append(None)
            worst.append(judge_tones(check, what + " (ffmpeg)", ffmpeg_decode(path, channels), fs, channels))
        said = ("%sbit/s is not accepted" % ("bit rate too high: %d " % (top + 1) if full else "%d " % (top + 1)))
        check(over_rc != 0 and not over_made and said in over_err and over_err.rstrip().endswith(" to %d bit/s" % top),
              "%s + 1: exit %d, output made %s, %s" % (what, over_rc, over_made, over_err[-300:]))
        print("%s (%s): largest raw block %s bits of %d; tones within %s dB (faad, ffmpeg); %d refused" %
              (what, "the buffer's top" if full else "the rows' top",
               ", ".join("%s %d" % kv for kv in sorted(biggest.items())), limit,
               ", ".join("%.2f" % w if w is not None else "-" for w in worst), top + 1))
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
