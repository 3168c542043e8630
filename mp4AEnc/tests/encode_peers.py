#!/usr/bin/env python3
"""Encodes test music with aacenc and judges the streams with ffmpeg and faad.

usage: encode_peers.py AACENC TABLES_DIR SCRATCH_DIR [SECONDS]
At the filter's nine operating points, at 64 and 128 kbit/s 44.1 kHz stereo
and at the filter's other table entries: every frame decodes in ffmpeg
-xerror and in faad, the bitrate is within 2 % of the target (plus what the
reservoir can hold over the length), no frame is longer than 6144 bits per
channel, every frame's ADTS CRC equals one computed here over the header and
the regions the standard protects (read back with ics_parse), and the coded
band reaches the table's lowpass within one band; all with the filter's tool
set (-tools). One encode in ADTS, ADIF, LATM and MP4 decode to the same
length and, the budgets differing only by the container's header bits, to
nearly the same PCM. Channel pairs use mid/side (ms_mask_present read back
by ics_parse). Without noise substitution ffmpeg and faad agree by more
than 60 dB; white noise gets noise bands, whose decoded energies stay
within 1 dB of the input's from 2 to 11 kHz. AAC-LTP (-ltp) is ADTS
profile LTP, decodes in both, predicts in most frames of a steady harmonic
signal and raises its segmental SNR (or saves bits) against type 2.
Intensity alone on panned sources: intensity bands in the stream (books 14
and 15 read back), ffmpeg and faad agree by more than 60 dB, and each
channel keeps its level and the SNR of the same encode without intensity.
The command line: each channel of a 3- to 6- or 8-channel WAVE file lands
on its speaker in ffmpeg's decoding; a layout without a configuration (seven
channels, a mask without one of its speakers) and an output that is the
input file are refused. A WAVE data size of 0, one past the file's end or
0xFFFFFFFF, and a last sample frame cut in two, are read to the end of the
file and decode whole at their level, as does a WAVE file from a pipe; a
header that cannot be read is refused, and so is an output that cannot be
written, leaving no file.
Prints one line per point and
"N passed, M failed".
"""
import os
import re
import resource
import signal
import struct
import subprocess
import sys
import wave

import numpy as np

import ics_parse

# (bit/s, sample rate, channels, lowpass Hz of the design table). The
# filter's nine points (mono forced at the two lowest rates), the 128 kbit/s
# comparison point at 44.1 kHz, then the filter's other sample rates for a
# bitrate (its table for the channel count not asked by default).
POINTS = [(16000, 22050, 1, 5250), (24000, 24000, 1, 8000), (32000, 22050, 2, 5250), (48000, 32000, 2, 7500),
          (56000, 32000, 2, 7500), (64000, 44100, 2, 13000), (96000, 44100, 2, 14000), (112000, 44100, 2, 14000),
          (128000, 48000, 2, 15000), (128000, 44100, 2, 15000),
          (16000, 8000, 2, 3437.5), (24000, 16000, 2, 4000), (32000, 32000, 1, 10000), (48000, 32000, 1, 10000),
          (56000, 44100, 1, 15000), (64000, 48000, 1, 15500), (96000, 22050, 1, 10000), (128000, 22050, 1, 10000)]


def music(path, rate, seconds, channels=2):
    n = int(rate * seconds)
    t = np.arange(n) / rate
    rng = np.random.default_rng(1)
    left = np.zeros(n)
    right = np.zeros(n)
    beat = int(rate * 0.5)
    for k, start in enumerate(range(0, n, beat * 2)):
        seg = np.arange(min(beat * 2, n - start))
        env = np.exp(-seg / rate * 2.0) * (1 - np.exp(-seg / rate * 200))
        for i, f in enumerate([220.0, 277.2, 329.6][: 1 + k % 3]):
            tone = sum(np.sin(2 * np.pi * f * h * (start + seg) / rate) / h ** 1.3 for h in range(1, 6))
            left[start:start + len(seg)] += 0.15 * env * tone * (0.3 + 0.2 * i)
            right[start:start + len(seg)] += 0.15 * env * tone * (0.7 - 0.2 * i)
    for start in range(0, n, beat):
        m = min(int(rate * 0.06), n - start)
        burst = rng.standard_normal(m) * np.exp(-np.arange(m) / rate * 60) * 0.3
        left[start:start + m] += burst
        right[start:start + m] += burst * 0.6
    s = np.stack([left, right], 1)
    s = s / np.max(np.abs(s)) * 0.8
    if channels == 1:
        s = s[:, :1]
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes((s * 32767).astype("<i2").tobytes())
    return n


def panned(path, rate, seconds):
    """A harmonic source in the centre, noise from 4 to 9 kHz moving from
    side to side and noise from 9 to 16 kHz mostly right: every source in
    both channels, at levels that differ by band."""
    n = int(rate * seconds)
    t = np.arange(n) / rate
    rng = np.random.default_rng(4)
    phase = np.cumsum(2 * np.pi * (180 + 20 * np.sin(2 * np.pi * 0.5 * t)) / rate)
    centre = sum(np.sin(h * phase) / h for h in range(1, 12))

    def band(lo, hi, level):
        spectrum = np.fft.rfft(rng.standard_normal(n))
        f = np.fft.rfftfreq(n, 1 / rate)
        spectrum[(f < lo) | (f > hi)] = 0
        x = np.fft.irfft(spectrum, n)
        return x * level / np.std(x)

    moving, right = band(4000, 9000, 0.3), band(9000, 16000, 0.2)
    pan = 0.5 + 0.45 * np.sin(2 * np.pi * 0.3 * t)
    s = np.stack([centre + moving * np.sqrt(pan) + 0.3 * right, centre + moving * np.sqrt(1 - pan) + 0.95 * right], 1)
    s = (s / np.max(np.abs(s)) * 0.7 * 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(s.tobytes())
    return s.astype(float)


def write_wave(path, rate, channels, mask):
    """16-bit PCM, as WAVE_FORMAT_EXTENSIBLE with the speaker mask when one
    is given."""
    data = np.round(np.stack(channels, 1) * 32767).astype("<i2").tobytes()
    n = len(channels)
    fmt = struct.pack("<HHIIHH", 1 if mask is None else 0xFFFE, n, rate, rate * 2 * n, 2 * n, 16)
    if mask is not None:  # the PCM sub-format's GUID
        fmt += struct.pack("<HHI", 22, 16, mask) + bytes.fromhex("0100000000001000800000aa00389b71")
    body = b"WAVEfmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def write_coded_wave(path, x, rate, coding, bits, extensible):
    """x (frames x channels, full scale 1) as PCM (coding 1) or IEEE float
    (3) samples of `bits`, in the plain or the extensible fmt chunk."""
    channels = x.shape[1]
    if coding == 3:
        data = x.astype("<f4" if bits == 32 else "<f8").tobytes()
    elif bits == 8:
        data = np.clip(np.round(x * 128 + 128), 0, 255).astype(np.uint8).tobytes()
    else:
        top = 2 ** (bits - 1)
        v = np.clip(np.round(x * top), -top, top - 1).astype("<i8")
        data = v.view(np.uint8).reshape(-1, 8)[:, :(bits + 7) // 8].tobytes()
    align = channels * ((bits + 7) // 8)
    head = struct.pack("<HHIIHH", 0xFFFE if extensible else coding, channels, rate, rate * align, align, bits)
    if extensible:
        head += struct.pack("<HHI", 22, bits, 3) + struct.pack("<H", coding) + \
            bytes.fromhex("000000001000800000aa00389b71")
    body = b"WAVEfmt " + struct.pack("<I", len(head)) + head + b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def adts_frames(data):
    frames, at = [], 0
    while at + 7 <= len(data):
        if data[at] != 0xFF or (data[at + 1] & 0xF0) != 0xF0:
            raise ValueError("lost ADTS sync at byte %d" % at)
        length = ((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5)
        header = 7 if data[at + 1] & 1 else 9
        frames.append(length - header)
        at += length
    return frames


def loas_headers(data):
    """Per LOAS sync frame (AudioMuxVersion 0, one AAC layer, frame length
    type 0): its header bits (all but the payload) and payload bytes, read
    field by field; the header must be what the syntax needs for that
    payload, to the bit, and the frame must hold nothing else."""
    frames, at = [], 0
    while at + 3 <= len(data):
        bits = "".join(format(b, "08b") for b in data[at:at + 3 + 8192])
        pos = [0]

        def read(n):
            v = int(bits[pos[0]:pos[0] + n] or "0", 2)
            pos[0] += n
            return v
        assert read(11) == 0x2B7, "sync word at byte %d" % at
        size = 3 + read(13)
        if read(1) == 0:  # StreamMuxConfig
            assert read(1) == 0, "audio mux version"
            read(1)  # allStreamsSameTimeFraming
            assert (read(6), read(4), read(3)) == (0, 0, 0), "one subframe, program and layer"
            assert read(5) == 2, "object type"
            if read(4) == 15:
                read(24)
            read(4), read(1)
            if read(1):
                read(14)
            read(1)
            assert read(3) == 0, "frame length type"
            read(8)
            assert read(1) == 0, "other data"
            if read(1):
                read(8)
        payload = 0
        while True:
            b = read(8)
            payload += b
            if b != 255:
                break
        header = 8 * size - 8 * payload
        assert 0 <= header - pos[0] < 8, "frame at byte %d: %d bits left after a %d-byte payload" % (
            at, header - pos[0], payload)
        frames.append((header, payload))
        at += size
    assert at == len(data), "trailing bytes"
    return frames


def crc16(data):
    """CRC-16, polynomial 0x8005, register starting at all ones, MSB first,
    no reflection: crcmod's, or the same computed here."""
    try:
        import crcmod
        return crcmod.mkCrcFun(0x18005, initCrc=0xFFFF, rev=False, xorOut=0)(data)
    except ImportError:
        reg = 0xFFFF
        for byte in data:
            for i in range(7, -1, -1):
                top = (reg >> 15) & 1
                reg = (reg << 1) & 0xFFFF
                if top != (byte >> i) & 1:
                    reg ^= 0x8005
        return reg


def adts_crc_errors(data, reader):
    """Frames whose adts_error_check differs from the CRC over the 56 header
    bits and the protected bits of the raw data block: each region's first
    bits from the stream, zeros where it ended early. Answers (frames, bad)."""
    frames = bad = at = 0
    while at + 9 <= len(data):
        length = ((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5)
        frame = data[at:at + length]
        at += length
        if frame[1] & 1:
            raise ValueError("frame without CRC")
        bits = ics_parse.Bits(frame, 72)
        _, regions = reader.block(bits)
        protected, count = bits.value >> (bits.size - 56), 56
        for start, end, limit in regions:
            take = min(end, start + limit) - start
            piece = (bits.value >> (bits.size - start - take)) & ((1 << take) - 1)
            protected = ((protected << take) | piece) << (limit - take)
            count += limit
        frames += 1
        if crc16(protected.to_bytes(count // 8, "big")) != (frame[7] << 8 | frame[8]):
            bad += 1
    return frames, bad


def top_band(data, reader):
    """The highest band a long block of an ADTS stream with CRC codes
    (max_sfb - 1), over every frame."""
    top, at = 0, 0
    while at + 9 <= len(data):
        length = ((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5)
        elements, _ = reader.block(ics_parse.Bits(data[at:at + length], 72))
        at += length
        for e in elements:
            for stream in e.get("ics", []):
                info = stream.get("ics_info") or e.get("ics_info")
                if info["window_sequence"] != 2:
                    top = max(top, info["max_sfb"] - 1)
    return top


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def main():
    aacenc, tables, scratch = sys.argv[1], sys.argv[2], sys.argv[3]
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 2.0
    os.makedirs(scratch, exist_ok=True)
    passed = failed = 0

    def check(ok, what):
        nonlocal passed, failed
        if ok:
            passed += 1
        else:
            failed += 1
            print("FAILED: " + what)

    for bitrate, rate, channels, lowpass in POINTS:
        wav = os.path.join(scratch, "music_%d_%d.wav" % (rate, channels))
        n = music(wav, rate, seconds, channels)
        aac = os.path.join(scratch, "enc_%d_%d_%d.aac" % (bitrate, rate, channels))
        what = "%d bit/s %d Hz %d ch" % (bitrate, rate, channels)
        r = run([aacenc, "-b", str(bitrate), "-crc", "-tools", wav, aac])
        check(r.returncode == 0, "aacenc %s: %s" % (what, r.stderr.decode()))
        if r.returncode:
            continue
        data = open(aac, "rb").read()
        frames = adts_frames(data)
        # Raw payload bits per frame, the CRC (2 bytes) taken off.
        biggest = max(frames) * 8 - 16
        encoded_seconds = len(frames) * 1024 / rate
        actual = len(data) * 8 / encoded_seconds
        reservoir = channels * 6144 - bitrate * 1024 / rate
        tolerance = 0.02 + reservoir / (bitrate * encoded_seconds)
        d = run(["ffmpeg", "-nostdin", "-v", "error", "-err_detect", "crccheck", "-xerror", "-i", aac,
                 "-f", "s16le", "-"])
        check(d.returncode == 0 and len(d.stdout) == len(frames) * 1024 * 2 * channels,
              "ffmpeg %s: %s" % (what, d.stderr.decode()[:200]))
        f = run(["faad", "-q", "-w", "-f", "2", aac])
        check(f.returncode == 0 and len(f.stdout) >= (len(frames) - 1) * 1024 * 2 * channels, "faad %s" % what)
        check(abs(actual / bitrate - 1) <= tolerance, "bitrate %s: %.0f" % (what, actual))
        check(biggest <= channels * 6144, "frame of %d bits" % biggest)
        # Every frame's error check (neither peer verifies it).
        reader = ics_parse.Reader(tables, rate)
        checked, bad = adts_crc_errors(data, reader)
        check(checked == len(frames) and bad == 0, "CRC %s: %d of %d frames wrong" % (what, bad, checked))
        # The coded band reaches the lowpass of the design table within a band.
        line = lowpass * 2048 / rate
        want = max(b for b in range(len(reader.long_off) - 1) if reader.long_off[b] < line)
        top = top_band(data, reader)
        check(abs(top - want) <= 1, "lowpass %s: top band %d, table %d" % (what, top, want))
        print("point %s: %.1f bit/s (%+.2f %%), %d frames, largest %d bits, top band %d (table %d), "
              "CRC right in %d of %d frames" %
              (what, actual, 100 * (actual / bitrate - 1), len(frames), biggest, top, want, checked - bad, len(frames)))

    # Mid/side in the pairs of the first frames at 128 kbit/s.
    data = open(os.path.join(scratch, "enc_128000_44100_2.aac"), "rb").read()
    reader = ics_parse.Reader(tables, 44100)
    masks, at = [], 0
    for _ in range(12):
        length = ((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5)
        elements, _ = reader.block(ics_parse.Bits(data[at:at + length], 72))
        at += length
        masks += [e.get("ms_mask_present", 0) for e in elements if e["type"] == "CPE"]
    check(any(masks), "no mid/side in %s" % masks)
    print("ms_mask_present of the first 12 frames: %s" % masks)

    # Without noise substitution ffmpeg and faad decode the same PCM (faad
    # leaves out the first frame).
    wav = os.path.join(scratch, "plain.wav")
    music(wav, 44100, seconds)
    plain = os.path.join(scratch, "plain.aac")
    r = run([aacenc, "-b", "128000", wav, plain])
    check(r.returncode == 0, "aacenc plain")
    a = np.frombuffer(run(["ffmpeg", "-nostdin", "-v", "error", "-i", plain, "-f", "s16le", "-"]).stdout, "<i2")
    b = np.frombuffer(run(["faad", "-q", "-w", "-f", "2", plain]).stdout, "<i2")
    a = a[2048:].astype(float)
    n = min(len(a), len(b))
    agree = 10 * np.log10(np.sum(a[:n] ** 2) / max(np.sum((a[:n] - b[:n].astype(float)) ** 2), 1e-9))
    check(n > 0 and agree > 60.0, "ffmpeg against faad: %.1f dB" % agree)
    print("ffmpeg against faad without noise substitution: %.1f dB" % agree)

    # White noise with the tool set: noise bands in the stream, both decoders
    # read it, and the decoded band energies follow the input's.
    noisy = os.path.join(scratch, "noise.wav")
    rng = np.random.default_rng(5)
    x = np.clip(rng.standard_normal((44100 * 1, 2)) * 6000, -32767, 32767).astype("<i2")
    with wave.open(noisy, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(x.tobytes())
    pns = os.path.join(scratch, "noise.aac")
    r = run([aacenc, "-b", "64000", "-crc", "-tools", noisy, pns])
    check(r.returncode == 0, "aacenc noise")
    data = open(pns, "rb").read()
    frames, bad = adts_crc_errors(data, reader)
    check(bad == 0, "noise stream: %d of %d frames with a wrong CRC" % (bad, frames))
    noise_bands, at = 0, 0
    for _ in range(6):
        length = ((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5)
        elements, _ = reader.block(ics_parse.Bits(data[at:at + length], 72))
        at += length
        for e in elements:
            for stream in e.get("ics", []):
                noise_bands += sum(sec["length"] for g in stream["sections"] for sec in g if sec["book"] == 13)
    check(noise_bands > 0, "no noise bands in white noise")
    d = run(["ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", pns, "-f", "s16le", "-"])
    f = run(["faad", "-q", "-w", "-f", "2", pns])
    check(d.returncode == 0 and f.returncode == 0 and len(f.stdout) > 0, "noise stream decodes")
    y = np.frombuffer(d.stdout, "<i2").reshape(-1, 2).astype(float)
    freqs = np.fft.rfftfreq(2048, 1 / 44100)

    def psd(s):
        return np.mean([np.abs(np.fft.rfft(s[i:i + 2048] * np.hanning(2048))) ** 2
                        for i in range(4096, len(s) - 3 * 2048, 2048)], 0)

    for c in (0, 1):
        pa, pb = psd(x[:, c].astype(float)), psd(y[:, c])
        for lo, hi in ((2000, 5000), (5000, 8000), (8000, 11000)):
            m = (freqs >= lo) & (freqs < hi)
            db = 10 * np.log10(pb[m].sum() / pa[m].sum())
            check(abs(db) < 1.0, "noise band %d-%d Hz channel %d: %+.2f dB" % (lo, hi, c, db))
            print("noise substitution, %d-%d Hz channel %d: decoded energy %+.2f dB" % (lo, hi, c, db))
    print("noise bands in the first 6 frames: %d" % noise_bands)

    # Intensity alone (no noise substitution, so both decoders make the same
    # PCM) against the same encode without it.
    wav = os.path.join(scratch, "panned.wav")
    x = panned(wav, 44100, seconds)
    decoded = {}
    for name, args in (("intensity", ["-intensity"]), ("plain", [])):
        out = os.path.join(scratch, "panned_%s.aac" % name)
        r = run([aacenc, "-b", "64000", "-crc"] + args + [wav, out])
        check(r.returncode == 0, "aacenc panned %s: %s" % (name, r.stderr.decode()))
        data = open(out, "rb").read()
        d = run(["ffmpeg", "-nostdin", "-v", "error", "-err_detect", "crccheck", "-xerror", "-i", out,
                 "-f", "s16le", "-"])
        f = run(["faad", "-q", "-w", "-f", "2", out])
        check(d.returncode == 0 and f.returncode == 0 and len(f.stdout) > 0, "panned %s decodes" % name)
        decoded[name] = np.frombuffer(d.stdout, "<i2").reshape(-1, 2).astype(float)
        if name != "intensity":
            continue
        bands = short_bands = at = 0
        while at + 9 <= len(data):
            length = ((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5)
            elements, _ = reader.block(ics_parse.Bits(data[at:at + length], 72))
            at += length
            for e in elements:
                if e["type"] == "CPE" and e["common_window"]:
                    n = sum(s["length"] for g in e["ics"][1]["sections"] for s in g if s["book"] in (14, 15))
                    bands += n
                    short_bands += n if e["ics_info"]["window_sequence"] == 2 else 0
        check(bands > 0, "no intensity bands in the panned stream")
        a = decoded[name][1024:]
        b = np.frombuffer(f.stdout, "<i2").reshape(-1, 2).astype(float)
        n = min(len(a), len(b))
        agree = 10 * np.log10(np.sum(a[:n] ** 2) / max(np.sum((a[:n] - b[:n]) ** 2), 1e-9))
        check(agree > 60.0, "intensity: ffmpeg against faad %.1f dB" % agree)
        print("intensity bands in the panned stream: %d (%d in short windows); ffmpeg against faad %.1f dB" %
              (bands, short_bands, agree))
    # The coder's delay: where the decoded left channel lines up with the input.
    y = decoded["plain"]
    lag = max(range(0, 4096, 1), key=lambda k: np.dot(x[4096:20480, 0], y[4096 + k:20480 + k, 0]))
    for c in (0, 1):
        figures = {}
        for name, y in decoded.items():
            n = min(len(x), len(y) - lag)
            xs, ys = x[2048:n, c], y[2048 + lag:n + lag, c]
            figures[name] = (10 * np.log10(np.sum(xs ** 2) / np.sum((xs - ys) ** 2)),
                             10 * np.log10(np.sum(ys ** 2) / np.sum(xs ** 2)))
        (snr_i, level_i), (snr_p, _) = figures["intensity"], figures["plain"]
        check(abs(level_i) < 1.0 and snr_i > snr_p - 1.0,
              "intensity channel %d: %.1f dB SNR (%.1f without), level %+.2f dB" % (c, snr_i, snr_p, level_i))
        print("intensity channel %d: %.1f dB SNR (%.1f without), level %+.2f dB" % (c, snr_i, snr_p, level_i))

    # One encode, four containers, one PCM.
    wav = os.path.join(scratch, "music_44100_2.wav")
    music(wav, 44100, seconds)
    pcm = {}
    for fmt, ext in (("adts", "aac"), ("latm", "loas"), ("mp4", "m4a")):
        out = os.path.join(scratch, "same." + ext)
        r = run([aacenc, "-b", "96000", "-f", fmt, wav, out])
        check(r.returncode == 0, "aacenc %s: %s" % (fmt, r.stderr.decode()))
        # The summary's size is the file's (the MP4 writer holds its samples
        # until it closes; the summary said 0 bytes).
        said = re.search(rb"frames, (\d+) bytes", r.stderr)
        check(said and int(said.group(1)) == os.path.getsize(out),
              "aacenc %s: summary %s for a file of %d bytes" % (fmt, said and said.group(0), os.path.getsize(out)))
        d = run(["ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", out, "-f", "s16le", "-"])
        check(d.returncode == 0, "ffmpeg %s: %s" % (fmt, d.stderr.decode()[:200]))
        pcm[fmt] = d.stdout
    # The MP4 file is heard from the input's first sample: its edit skips
    # the encoder's 2,112 samples, which the other containers cannot name.
    pcm["adts"], pcm["latm"] = pcm["adts"][2112 * 4:], pcm["latm"][2112 * 4:]
    # The LOAS frames read back: every header as long as its payload needs,
    # one frame per ADTS frame, and the payloads cross the length field's
    # 255-byte steps.
    loas = open(os.path.join(scratch, "same.loas"), "rb").read()
    try:
        headers = loas_headers(loas)
    except AssertionError as e:
        check(False, "LOAS: %s" % e)
        headers = [(0, 0)]
    adts = adts_frames(open(os.path.join(scratch, "same.aac"), "rb").read())
    check(len(headers) == len(adts), "LOAS frames %d, ADTS frames %d" % (len(headers), len(adts)))
    steps = sorted({p // 255 for _, p in headers})
    check(len(steps) > 1, "every LOAS payload within one 255-byte step: %s" % steps)
    print("LOAS: %d frames, headers %d to %d bits, payload steps %s" %
          (len(headers), min(h for h, _ in headers), max(h for h, _ in headers), steps))
    adif = os.path.join(scratch, "same.adif")
    r = run([aacenc, "-b", "96000", "-f", "adif", wav, adif])
    check(r.returncode == 0, "aacenc adif")
    f = run(["faad", "-q", "-w", "-f", "2", adif])
    g = run(["faad", "-q", "-w", "-f", "2", os.path.join(scratch, "same.aac")])
    pcm["adif"], pcm["adts-faad"] = f.stdout, g.stdout
    check(f.returncode == 0 and len(f.stdout) == len(g.stdout) > 0, "faad adif against adts")

    def snr(a, b):
        x = np.frombuffer(a, "<i2").astype(float)
        y = np.frombuffer(b, "<i2").astype(float)
        n = min(len(x), len(y))
        return 10 * np.log10(np.sum(x[:n] ** 2) / max(np.sum((x[:n] - y[:n]) ** 2), 1e-9))

    def alike(a, b):
        """The share of stereo frames that decode alike (within one step)."""
        x = np.frombuffer(a, "<i2").astype(int)
        y = np.frombuffer(b, "<i2").astype(int)
        n = min(len(x), len(y)) // 2048
        return sum(np.max(np.abs(x[i * 2048:(i + 1) * 2048] - y[i * 2048:(i + 1) * 2048])) <= 1
                   for i in range(n)) / max(n, 1)

    for a, b in (("adts", "latm"), ("adts", "mp4"), ("adts-faad", "adif")):
        check(len(pcm[a]) == len(pcm[b]), "%s and %s differ in length" % (a, b))
        value, same = snr(pcm[a], pcm[b]), alike(pcm[a], pcm[b])
        # The encodes differ only where the budgets make them: at onsets
        # while the reservoir is low, where a frame's few header bits decide
        # a step of the loops (and with mid/side the step reaches both
        # channels). Elsewhere the frames decode alike.
        check(same >= 0.6 and value > 10.0, "%s against %s: %.1f dB, %.0f %% of frames alike" % (a, b, value, 100 * same))
        print("%s against %s: %.1f dB, %.0f %% of frames alike" % (a, b, value, 100 * same))
    # AAC-LTP (object type 4): ADTS profile LTP, every frame decodes in
    # ffmpeg (with its CRC check) and faad with the filter's tool set, most
    # frames of a steady harmonic signal carry ltp_data, and against type 2
    # at the same bitrate it saves bits or raises the segmental SNR.
    steady = os.path.join(scratch, "steady.wav")
    n = int(44100 * seconds * 2)
    t = np.arange(n) / 44100
    tone = sum(np.sin(2 * np.pi * 220 * h * t) / h for h in range(1, 9))
    s = np.stack([tone, 0.8 * tone + 0.15 * np.sin(2 * np.pi * 330 * t)], 1)
    with wave.open(steady, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes((s / np.max(np.abs(s)) * 0.3 * 32767).astype("<i2").tobytes())
    ref = np.frombuffer(wave.open(steady).readframes(n), "<i2").reshape(-1, 2).astype(float)

    def segmental(pcm):
        y = np.frombuffer(pcm, "<i2").reshape(-1, 2).astype(float)[2112:]
        m = min(len(y), len(ref))
        seg = [10 * np.log10(np.sum(ref[i:i + 1024] ** 2) /
                             max(np.sum((ref[i:i + 1024] - y[i:i + 1024]) ** 2), 1e-9))
               for i in range(4096, m - 1024, 1024)]
        return float(np.mean(np.clip(seg, -10, 60)))

    figures = {}
    for aot, opts in ((2, []), (4, ["-ltp"])):
        out = os.path.join(scratch, "steady_%d.aac" % aot)
        r = run([aacenc, "-b", "64000", "-crc", "-tools"] + opts + [steady, out])
        check(r.returncode == 0, "aacenc type %d: %s" % (aot, r.stderr.decode()))
        data = open(out, "rb").read()
        check((data[2] >> 6) + 1 == aot, "ADTS profile of type %d: %d" % (aot, data[2] >> 6))
        d = run(["ffmpeg", "-nostdin", "-v", "error", "-err_detect", "crccheck", "-xerror", "-i", out,
                 "-f", "s16le", "-"])
        f = run(["faad", "-q", "-w", "-f", "2", out])
        check(d.returncode == 0 and f.returncode == 0 and len(f.stdout) > 0, "type %d decodes" % aot)
        frames = ltp = at = 0
        while at + 9 <= len(data):
            length = ((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5)
            elements, _ = reader.block(ics_parse.Bits(data[at:at + length], 72))
            at += length
            frames += 1
            infos = [e["ics_info"] for e in elements if "ics_info" in e]
            ltp += any(l["present"] for i in infos for l in i.get("ltp", []))
        figures[aot] = (len(data) * 8 / (frames * 1024 / 44100), segmental(d.stdout), ltp, frames)
    bits2, snr2, _, _ = figures[2]
    bits4, snr4, ltp, frames = figures[4]
    check(ltp >= frames // 2, "type 4 predicts in %d of %d frames" % (ltp, frames))
    check(bits4 < bits2 * 0.98 or snr4 > snr2,
          "type 4 against type 2: %.0f against %.0f bit/s, %.1f against %.1f dB" % (bits4, bits2, snr4, snr2))
    print("steady tone at 64 kbit/s: type 2 %.0f bit/s, segmental SNR %.1f dB; type 4 %.0f bit/s, %.1f dB, "
          "ltp_data in %d of %d frames" % (bits2, snr2, bits4, snr4, ltp, frames))
    # The command line: a bit rate that is not a whole positive number is
    # refused with a message and no output; a bad MP4 path is refused before
    # anything is encoded (no frame summary); "96k" is 96000.
    for bad in ("-5", "abc", "0", "12x", ""):
        out = os.path.join(scratch, "refused.aac")
        if os.path.exists(out):
            os.remove(out)
        r = run([aacenc, "-b", bad, steady, out])
        check(r.returncode != 0 and b"bit rate" in r.stderr and not os.path.exists(out),
              "aacenc -b %r: exit %d, %s" % (bad, r.returncode, r.stderr.decode()[:120]))
    missing = os.path.join(scratch, "no-such-folder", "x.m4a")
    r = run([aacenc, "-f", "mp4", steady, missing])
    check(r.returncode != 0 and missing.encode() in r.stderr and b"frames" not in r.stderr,
          "aacenc to %s: exit %d, %s" % (missing, r.returncode, r.stderr.decode()[:120]))
    streams = []
    for given in ("96k", "96000"):
        out = os.path.join(scratch, "rate_%s.aac" % given)
        r = run([aacenc, "-b", given, steady, out])
        streams.append(open(out, "rb").read() if r.returncode == 0 else b"")
    check(streams[0] and streams[0] == streams[1], "aacenc -b 96k differs from -b 96000")
    # Hyper frames: a stereo source is refused at open, a mono one at its
    # first frame (the reservoir is on at every rate that has one).
    mono = os.path.join(scratch, "mono_hyper.wav")
    music(mono, 44100, 0.5, channels=1)
    for source, message in ((steady, b"hyper frame is only implemented for mono"),
                            (mono, b"bitres is enabled, no hyperframing possible")):
        r = run([aacenc, "-set", "hyper=2", "-set", "drm", source, os.path.join(scratch, "hyper.aac")])
        check(r.returncode != 0 and message in r.stderr,
              "aacenc -set hyper=2: exit %d, %s" % (r.returncode, r.stderr.decode()[:120]))
    # Channel placement: a tone per WAVE channel (the LFE's low), each comes
    # out of ffmpeg's decoder on its speaker, in ffmpeg's layout for the
    # configuration (5.0, 5.1 and 7.1 name their surround pairs back and
    # side: WAVE side speakers of five or six channels come out on the back
    # ones). With no mask the count's default order: ffmpeg's own for a
    # WAVE file (4.0 with a back centre, 5.0 and 5.1 with a back pair).
    for channels, mask, layout in ((3, None, "3.0"), (4, None, "4.0"), (4, 0x107, "4.0"), (5, None, "5.0"),
                                   (5, 0x37, "5.0"), (5, 0x607, "5.0"), (6, 0x3F, "5.1"), (6, 0x60F, "5.1"),
                                   (6, None, "5.1"), (8, 0x63F, "7.1")):
        what = "%d channels, mask %s" % (channels, hex(mask) if mask is not None else "none")
        tones = [400.0 + 150.0 * c for c in range(channels)]
        if channels >= 6:
            tones[3] = 70.0
        source = os.path.join(scratch, "placed.wav")
        write_wave(source, 48000, [0.2 * np.sin(2 * np.pi * f * np.arange(48000) / 48000) for f in tones], mask)
        out = os.path.join(scratch, "placed.aac")
        r = run([aacenc, source, out])
        check(r.returncode == 0, "aacenc %s: %s" % (what, r.stderr.decode()[:200]))
        if r.returncode:
            continue
        probe = run(["ffprobe", "-v", "error", "-show_entries", "stream=channel_layout", "-of", "csv=p=0", out])
        check(probe.stdout.decode().strip() == layout, "%s: ffmpeg's layout %s" % (what, probe.stdout.decode().strip()))
        y = np.frombuffer(run(["ffmpeg", "-nostdin", "-v", "error", "-i", out, "-f", "f32le", "-"]).stdout,
                          "<f4").reshape(-1, channels)[4096:4096 + 32768]
        freqs = np.fft.rfftfreq(32768, 1 / 48000)
        placed = []
        for c in range(channels):
            spectrum = np.abs(np.fft.rfft(y[:, c] * np.hanning(32768))) ** 2
            energy = [spectrum[np.abs(freqs - f) < 20].sum() for f in tones]
            placed.append(int(np.argmax(energy)))
            rest = max(e for k, e in enumerate(energy) if k != placed[-1])
            check(placed[-1] == c and energy[c] > 1000 * rest,
                  "%s: output channel %d holds source channel %d (%.0f dB above the others)" %
                  (what, c, placed[-1], 10 * np.log10(energy[placed[-1]] / max(rest, 1e-30))))
        print("%s: ffmpeg's %s, output channels hold source channels %s" % (what, layout, placed))
    # A layout that has no configuration is refused with the layout AAC
    # would need, nothing written: a mask that lacks one of its speakers
    # (5.1 with a back centre for the right surround, quad, 3.1, 4.1), and
    # seven channels, ffmpeg's 6.1 or a mask's (no configuration has seven);
    # eight channels in ADIF, whose program configuration is built for six.
    coded = {4: "front centre, front left, front right, back centre",
             5: "front centre, front left, front right, surround left, surround right",
             6: "front centre, front left, front right, surround left, surround right, LFE"}
    seven = "7 channels cannot be coded: AAC's channel configurations have 1 to 6 or 8 channels"
    for channels, mask, options, missing in ((6, 0x30F, [], "surround right"), (4, 0x33, [], "front centre"),
                                             (4, 0xF, [], "back centre"), (5, 0x10F, [], "surround left"),
                                             (7, None, [], None), (7, 0x70F, [], None),
                                             (8, None, ["-f", "adif"], None)):
        what = "%d channels, mask %s %s" % (channels, hex(mask) if mask is not None else "none", " ".join(options))
        source = os.path.join(scratch, "unplaced.wav")
        write_wave(source, 48000, [np.zeros(4800)] * channels, mask)
        out = os.path.join(scratch, "unplaced.aac")
        if os.path.exists(out):
            os.remove(out)
        r = run([aacenc] + options + [source, out])
        reason = ("the channel mask %s has no speaker for the %s of %d channels (AAC codes them as %s)" %
                  (hex(mask), missing, channels, coded[channels]) if missing else
                  seven if channels == 7 else
                  "8 channels cannot be written as ADIF, whose program configuration holds 1 to 6; "
                  "ADTS, LATM and MP4 carry them")
        check(r.returncode != 0 and reason.encode() in r.stderr and not os.path.exists(out),
              "aacenc, %s refused: exit %d, %s" % (what, r.returncode, r.stderr.decode()[:200]))
    # A rate whose share of a frame cannot hold the frame's header, its empty
    # channels and the 40 bits a channel a steady tone needs (88.2 kHz mono,
    # 8 kbit/s with the CRC: 92 bits of 144; 12404 bit/s hold 144) is refused
    # before the output is made, naming the rates accepted with the CRC.
    source = os.path.join(scratch, "thin.wav")
    write_wave(source, 88200, [0.3 * np.sin(np.arange(88200) * 0.07)], None)
    out = os.path.join(scratch, "thin.aac")
    if os.path.exists(out):
        os.remove(out)
    r = run([aacenc, "-crc", "-b", "8000", source, out])
    check(r.returncode != 0 and b"bit rate too low: 8000 bit/s is not accepted for 88200 Hz mono" in r.stderr
          and b"accepted: 12404 to 400000 bit/s" in r.stderr and not os.path.exists(out),
          "aacenc, 88.2 kHz mono at 8000 bit/s with CRC refused: exit %d, %s" % (r.returncode, r.stderr.decode()[:200]))
    # WAVE files of every sample coding a user meets: PCM of 8, 16, 24 and
    # 32 bits, IEEE float of 32 and 64, plain and extensible. Samples that 16
    # bits hold exactly (8-bit ones for the 8-bit file) give the 16-bit
    # file's stream to the byte; one with 24 bits of detail decodes at its
    # level and 60 dB SINAD. Other codings (16 and 24-bit floats, ADPCM) are
    # refused naming what is read, nothing written.
    t = np.arange(48000) / 48000
    exact = np.round(0.7 * np.stack([np.sin(2 * np.pi * 1000 * t), np.sin(2 * np.pi * 1000 * t - 1)], 1) * 128) / 128

    def coded(x, coding, bits, extensible):
        path = os.path.join(scratch, "coding.wav")
        write_coded_wave(path, x, 48000, coding, bits, extensible)
        out = os.path.join(scratch, "coding.aac")
        if os.path.exists(out):
            os.remove(out)
        r = run([aacenc, path, out])
        return r, open(out, "rb").read() if r.returncode == 0 else b""
    r16, want = coded(exact, 1, 16, False)
    check(r16.returncode == 0 and len(want) > 1000, "aacenc, 16-bit WAVE: exit %d" % r16.returncode)
    for coding, bits, extensible in ((1, 8, False), (1, 24, False), (1, 32, False), (3, 32, False), (3, 64, False),
                                     (1, 8, True), (1, 16, True), (1, 24, True), (1, 32, True), (3, 32, True),
                                     (3, 64, True)):
        what = "%d-bit %s%s" % (bits, "PCM" if coding == 1 else "float", ", extensible" if extensible else "")
        r, got = coded(exact, coding, bits, extensible)
        check(r.returncode == 0 and got == want, "aacenc, %s WAVE: exit %d, %d bytes, %s the 16-bit file's stream; %s" %
              (what, r.returncode, len(got), "as" if got == want else "not as", r.stderr.decode()[:200]))
    fine = 0.7 * np.stack([np.sin(2 * np.pi * 1000 * t + 0.3)] * 2, 1)
    r, got = coded(fine, 1, 24, False)
    y = np.frombuffer(run(["ffmpeg", "-nostdin", "-v", "error", "-i", os.path.join(scratch, "coding.aac"), "-f",
                           "f32le", "-"]).stdout, "<f4").reshape(-1, 2)[2112 + 4800:2112 + 43200]
    ref = fine[4800:43200]
    sinad = 10 * np.log10(np.sum(ref ** 2) / max(np.sum((ref - y) ** 2), 1e-30)) if len(y) == len(ref) else -99
    level = 10 * np.log10(np.sum(y ** 2) / np.sum(ref ** 2)) if len(y) == len(ref) else -99
    check(r.returncode == 0 and sinad >= 60 and abs(level) < 0.1,
          "aacenc, 24-bit WAVE: exit %d, SINAD %.1f dB, level %+.2f dB" % (r.returncode, sinad, level))
    print("WAVE codings: 8 to 32-bit PCM and 32 and 64-bit float streams as the 16-bit one's; 24-bit detail "
          "decoded at %.1f dB SINAD, level %+.2f dB" % (sinad, level))
    # Infinite float samples are full scale of their sign, what is no number
    # silence: the stream is the one of the file holding those values, and
    # ffmpeg's decoding stays within full scale and the codec's overshoot
    # (an infinity held to 8 times full scale decoded as a click at 5.6).
    odd = 0.5 * np.stack([np.sin(2 * np.pi * 1000 * t), np.sin(2 * np.pi * 1000 * t - 1)], 1)
    kept = odd.copy()
    for at, c, v, stands in ((9000, 0, np.inf, 1.0), (9001, 0, np.inf, 1.0), (20000, 1, -np.inf, -1.0),
                             (30000, 0, -np.inf, -1.0), (30000, 1, np.inf, 1.0), (40000, 0, np.nan, 0.0)):
        odd[at, c], kept[at, c] = v, stands
    for bits in (32, 64):
        r_kept, want_kept = coded(kept, 3, bits, False)
        decoded = os.path.join(scratch, "coding.aac")
        r, got = coded(odd, 3, bits, False)
        y = np.frombuffer(run(["ffmpeg", "-nostdin", "-v", "error", "-i", decoded, "-f", "f32le", "-"]).stdout,
                          "<f4") if r.returncode == 0 else np.zeros(1)
        peak = float(np.max(np.abs(y)))
        check(r.returncode == 0 and r_kept.returncode == 0 and got == want_kept and peak < 1.1,
              "aacenc, %d-bit float with infinities: exit %d, %s the stream of full scale in their place, "
              "decoded peak %.3f" % (bits, r.returncode, "as" if got == want_kept else "not as", peak))
        print("%d-bit float with +-Inf and NaN samples: the stream of +-1.0 and 0.0 in their place, decoded peak "
              "%.3f" % (bits, peak))
    for coding, bits in ((3, 16), (2, 16), (3, 24)):
        r, got = coded(exact, coding, bits, False)
        check(r.returncode != 0 and b"PCM of 8, 16, 24 or 32 bits and IEEE float of 32 or 64 bits" in r.stderr and
              not os.path.exists(os.path.join(scratch, "coding.aac")),
              "aacenc, WAVE of format %d, %d bits refused: exit %d, %s" % (coding, bits, r.returncode,
                                                                         r.stderr.decode()[:200]))
    # A WAVE file whose header was never patched (data size 0, as a recorder
    # cut off leaves it), one cut short (a size larger than the file), a
    # pipe's 0xFFFFFFFF and a last sample frame cut in two are read up to
    # the end of the file and said so: ffmpeg's decoding holds the whole
    # tone at its level, no longer than the source and the encoder's delay
    # and a frame. A header that cannot be read is refused with its reason,
    # no output left.
    tone = 0.5 * np.sin(2 * np.pi * 1000 * np.arange(96000) / 48000)
    pcm = np.round(np.stack([tone, tone], 1) * 32767).astype("<i2").tobytes()
    fmt = struct.pack("<HHIIHH", 1, 2, 48000, 192000, 4, 16)

    def header(riff, size):
        return b"RIFF" + struct.pack("<I", riff) + b"WAVEfmt " + struct.pack("<I", 16) + fmt + b"data" + \
            struct.pack("<I", size)
    for name, riff, size, cut, said in (("size 0", 0, 0, 0, b"reading up to the end of the file"),
                                        ("size too large", 36 + 3 * len(pcm), 3 * len(pcm), 0,
                                         b"reading up to the end of the file"),
                                        ("size 0xFFFFFFFF", 0xFFFFFFFF, 0xFFFFFFFF, 0,
                                         b"reading up to the end of the file"),
                                        ("last sample frame cut", 36 + len(pcm), len(pcm), 2,
                                         b"the last sample frame is cut short")):
        source = os.path.join(scratch, "unpatched.wav")
        with open(source, "wb") as f:
            f.write(header(riff, size) + pcm[:len(pcm) - cut])
        out = os.path.join(scratch, "unpatched.aac")
        r = run([aacenc, source, out])
        check(r.returncode == 0 and said in r.stderr, "aacenc, WAVE with %s: exit %d, %s" %
              (name, r.returncode, r.stderr.decode()[:300]))
        if r.returncode:
            continue
        y = np.frombuffer(run(["ffmpeg", "-nostdin", "-v", "error", "-i", out, "-f", "f32le", "-"]).stdout,
                          "<f4").reshape(-1, 2)
        held = len(tone) - (1 if cut else 0)
        # Per 0.1 s of the source (the first and last left to the onset and
        # the end), each channel's level against the tone's.
        levels = [10 * np.log10(np.mean(y[2112 + i:2112 + i + 4800, c] ** 2) / 0.125)
                  for i in range(4800, held - 9600, 4800) for c in (0, 1)]
        check(2112 + held <= len(y) <= 2112 + held + 2048 and levels and max(np.abs(levels)) < 1.0,
              "WAVE with %s: decoded %d samples for %d, levels %.2f to %.2f dB" %
              (name, len(y), held, min(levels or [0]), max(levels or [0])))
        print("WAVE with %s: %s; decoded %d samples for %d, %d parts of 0.1 s within %.2f dB of the tone" %
              (name, r.stderr.decode().splitlines()[0], len(y), held, len(levels), max(np.abs(levels or [0]))))
    whole = header(36 + len(pcm), len(pcm)) + pcm[:4800]
    for name, data, reason in (("not a RIFF WAVE", b"RIFX" + whole[4:], b"not a RIFF WAVE file"),
                               ("cut within its fmt chunk", whole[:30], b"the fmt chunk is too short"),
                               ("cut before its data chunk", whole[:36], b"no data chunk")):
        source = os.path.join(scratch, "unread.wav")
        with open(source, "wb") as f:
            f.write(data)
        out = os.path.join(scratch, "unread.aac")
        if os.path.exists(out):
            os.remove(out)
        r = run([aacenc, source, out])
        check(r.returncode != 0 and reason in r.stderr and not os.path.exists(out),
              "aacenc, WAVE %s refused: exit %d, %s" % (name, r.returncode, r.stderr.decode()[:200]))
    # A WAVE file without a sample, from a file or a pipe, is refused in
    # every container and an older output of that name kept (an MP4 of 960
    # samples of silence was written, exit 0).
    for name, data in (("an empty data chunk", header(36, 0)), ("a pipe ending at its header",
                                                                header(0xFFFFFFFF, 0xFFFFFFFF))):
        for container in ("adts", "mp4"):
            out = os.path.join(scratch, "kept." + container)
            with open(out, "wb") as f:
                f.write(b"older")
            r = subprocess.run([aacenc, "-f", container, "/dev/stdin", out], input=data, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
            check(r.returncode != 0 and b"holds no sample" in r.stderr and open(out, "rb").read() == b"older",
                  "aacenc -f %s, %s: exit %d, %s" % (container, name, r.returncode, r.stderr.decode()[:200]))
    # Without -b the default (64 kbit/s a channel) gives way to the most the
    # file's rate takes: 8 kHz stereo was refused at 128000 bit/s.
    source = os.path.join(scratch, "narrow.wav")
    write_wave(source, 8000, [0.3 * np.sin(np.arange(16000) * 0.3), 0.3 * np.sin(np.arange(16000) * 0.2)], None)
    out = os.path.join(scratch, "narrow.aac")
    r = run([aacenc, source, out])
    y = run(["ffmpeg", "-nostdin", "-v", "error", "-i", out, "-f", "f32le", "-"]).stdout if r.returncode == 0 else b""
    check(r.returncode == 0 and b"takes at most" in r.stderr and len(y) // 8 >= 16000 + 2112,
          "aacenc, 8 kHz stereo at the default rate: exit %d, %d samples decoded, %s" %
          (r.returncode, len(y) // 8, r.stderr.decode()[:200]))
    # From a pipe, which cannot seek: a chunk before the data (odd-sized,
    # with its pad byte) is read past and the samples taken until the pipe
    # ends. A write that fails (here a file-size limit, as a full disk) ends
    # with an error and leaves no output, not a stream cut short.
    piped = (b"RIFF" + struct.pack("<I", 0xFFFFFFFF) + b"WAVEfmt " + struct.pack("<I", 16) + fmt + b"LIST" +
             struct.pack("<I", 5) + b"INFOx\0" + b"data" + struct.pack("<I", 0xFFFFFFFF) + pcm)
    out = os.path.join(scratch, "piped.aac")
    r = subprocess.run([aacenc, "/dev/stdin", out], input=piped, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    y = np.zeros((0, 2), "<f4")
    if r.returncode == 0:
        y = np.frombuffer(run(["ffmpeg", "-nostdin", "-v", "error", "-i", out, "-f", "f32le", "-"]).stdout,
                          "<f4").reshape(-1, 2)
    level = 10 * np.log10(np.mean(y[2112 + 4800:2112 + len(tone) - 4800] ** 2) / 0.125) if len(y) > len(tone) else -99
    check(r.returncode == 0 and 2112 + len(tone) <= len(y) <= 2112 + len(tone) + 2048 and abs(level) < 1.0,
          "WAVE from a pipe: exit %d, decoded %d samples for %d at %.2f dB, %s" %
          (r.returncode, len(y), len(tone), level, r.stderr.decode()[:200]))

    def small_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (8192, 8192))
    source = os.path.join(scratch, "whole.wav")
    with open(source, "wb") as f:
        f.write(header(36 + len(pcm), len(pcm)) + pcm)
    out = os.path.join(scratch, "unwritten.aac")
    r = subprocess.run([aacenc, source, out], stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=small_files)
    check(r.returncode != 0 and b"failed: the disk is full" in r.stderr and not os.path.exists(out),
          "aacenc, a write that fails: exit %d, output left: %s, %s" %
          (r.returncode, os.path.exists(out), r.stderr.decode()[:200]))
    # An output that is the input file, by its own path, another spelling
    # or a hard link, is refused and the input kept.
    source = os.path.join(scratch, "keep.wav")
    write_wave(source, 44100, [0.1 * np.sin(np.arange(44100) * 0.05)] * 2, None)
    before = open(source, "rb").read()
    link = os.path.join(scratch, "keep_link.wav")
    if os.path.exists(link):
        os.remove(link)
    os.link(source, link)
    for name, target in (("the same path", source), ("another spelling", os.path.join(scratch, ".", "keep.wav")),
                         ("a hard link", link)):
        r = run([aacenc, source, target])
        check(r.returncode != 0 and b"is the input file" in r.stderr and open(source, "rb").read() == before,
              "aacenc with the output as %s of the input: exit %d, %s" % (name, r.returncode, r.stderr.decode()[:120]))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
