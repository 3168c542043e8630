#!/usr/bin/env python3
"""Writes the seed corpus (committed): output samples in the multiplexer's
layout (kind, flags, two zero bytes, start, duration, payload length, all
little-endian, then the payload) around ffmpeg's MPEG-4 pictures and AAC
frames in encoded-audio packets."""
import os
import struct
import subprocess
import tempfile

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(OUT, exist_ok=True)
with tempfile.TemporaryDirectory() as t:
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x32:rate=15", "-frames:v", "2",
                    "-c:v", "mpeg4", "-q:v", "20", "-f", "m4v", t + "/v.m4v"], check=True)
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.2",
                    "-c:a", "aac", "-b:a", "32k", "-f", "adts", t + "/a.aac"], check=True)
    m4v = open(t + "/v.m4v", "rb").read()
    adts = open(t + "/a.aac", "rb").read()


def sample(kind, flags, start, duration, payload):
    return struct.pack("<BBHIII", kind, flags, 0, start, duration, len(payload)) + payload


second = m4v.index(b"\x00\x00\x01\xb6", m4v.index(b"\x00\x00\x01\xb6") + 4)
open(OUT + "/video_key", "wb").write(sample(1, 0x00, 0, 66, m4v[:second]))
open(OUT + "/video_predicted", "wb").write(sample(1, 0x10, 66, 66, m4v[second:]))
frames, at = [], 0
while at + 7 <= len(adts):
    n = ((adts[at + 3] & 3) << 11) | (adts[at + 4] << 3) | (adts[at + 5] >> 5)
    frames.append(adts[at + 7:at + n])
    at += n
packet = bytes([2, 0, 3]) + b"".join(struct.pack("<H", len(f)) + f for f in frames[2:5])
open(OUT + "/audio", "wb").write(sample(2, 0, 128, 64 * 3, packet))
open(OUT + "/audio_two_packets", "wb").write(sample(2, 0, 320, 64, packet + bytes([2, 1, 1]) + packet[3:40]))
