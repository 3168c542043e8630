#!/usr/bin/env python3
"""Draws Scrivel's start-up bitmap (resource 107, 320 x 180), its About
bitmap (197, 96 x 96) and its icon (128, 32 x 32 and 16 x 16), all plain
uncompressed pictures of our own: a quill stroke over a slate ground."""
import struct
import sys


def bmp(path, w, h, pixel):
    row = (w * 3 + 3) // 4 * 4
    data = bytearray()
    for y in range(h - 1, -1, -1):
        line = bytearray()
        for x in range(w):
            r, g, b = pixel(x, y, w, h)
            line += bytes((b, g, r))
        data += line + bytes(row - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 14 + 40)
    with open(path, "wb") as f:
        f.write(head + info + data)


def art(x, y, w, h):
    u, v = x / w, y / h
    # A diagonal stroke from lower left to upper right, lighter than the ground.
    d = abs((1 - v) - u * 0.9 - 0.05)
    if d < 0.035:
        return 240, 220, 160
    return 40 + int(50 * u), 60 + int(60 * v), 90 + int(70 * (1 - u))


def icon(path):
    images = []
    for size in (32, 16):
        rows = []
        for y in range(size - 1, -1, -1):
            row = bytearray()
            for x in range(size):
                r, g, b = art(x, y, size, size)
                row += bytes((b, g, r, 255))
            rows.append(bytes(row))
        mask = ((size + 31) // 32) * 4
        head = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
        images.append((size, head + b"".join(rows) + bytes(mask * size)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(d for _, d in images))


if __name__ == "__main__":
    out = sys.argv[1]
    bmp(out + "/startup.bmp", 320, 180, art)
    bmp(out + "/about.bmp", 96, 96, art)
    icon(out + "/scrivel.ico")
