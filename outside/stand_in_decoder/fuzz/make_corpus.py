#!/usr/bin/python3
"""Writes the seed corpus (committed): frame groups as the player's source
hands them to the stand-in decoders, made from the repository's test media:
AMR from the streaming tests' speech (a storage file), AAC from the AAC
tests' ffmpeg-made ADTS tone (its AudioSpecificConfig from the ADTS header,
and the same config with an explicit rate), EVRC as groups of fixed-size
frames. Layout: see stand_in_decoder_fuzz.cpp."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
OUT = os.path.join(HERE, "corpus")
AMR_BYTES = [12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0]


def group(headers, payload, status=0):
    body = bytes([len(headers)]) + bytes(headers) + payload
    return struct.pack("<HB", len(body), status) + body


def amr_frames(path, count):
    data = open(path, "rb").read()[6:]
    frames, at = [], 0
    while at < len(data) and len(frames) < count:
        size = AMR_BYTES[(data[at] >> 3) & 15]
        frames.append((data[at], data[at + 1:at + 1 + size]))
        at += 1 + size
    return frames


def adts_frames(path, count):
    data = open(path, "rb").read()
    frames, at, config = [], 0, None
    while at + 7 <= len(data) and len(frames) < count:
        h = data[at:at + 7]
        length = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5)
        head = 9 if not (h[1] & 1) else 7
        if config is None:
            profile, index, channels = (h[2] >> 6) + 1, (h[2] >> 2) & 15, ((h[2] & 1) << 2) | (h[3] >> 6)
            config = bytes([profile << 3 | index >> 1, (index & 1) << 7 | channels << 3])
        frames.append(data[at + head:at + length])
        at += length
    return config, frames


def put(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


os.makedirs(OUT, exist_ok=True)
amr = amr_frames(os.path.join(REPO, "player", "streaming", "tests", "data", "speech.amr"), 20)
put("amr", bytes([0]) + b"".join(group([h for h, _ in amr[i:i + 5]], b"".join(p for _, p in amr[i:i + 5]))
                                 for i in range(0, len(amr), 5)))
put("evrc", bytes([1]) + b"".join(group([i] * 4, bytes(range(i, i + 88))) for i in range(4)) + struct.pack("<HB", 0, 4))
config, aac = adts_frames(os.path.join(REPO, "mp4AEnc", "tests", "data", "tone_stereo.aac"), 6)
groups = b"".join(group([0] * 2, aac[i] + aac[i + 1]) for i in range(0, len(aac) - 1, 2))
put("aac", bytes([2, len(config)]) + config + groups)
# The same with the rate written out (index 15, 24 bits: 44100).
explicit = bytes([config[0] | 7, 0x80 | (44100 >> 17), (44100 >> 9) & 0xFF, (44100 >> 1) & 0xFF,
                  ((44100 & 1) << 7) | (config[1] & 0x78)])
put("aac_explicit_rate", bytes([2, len(explicit)]) + explicit + groups)
