#!/usr/bin/env python3
"""Draws Scrivel's start-up bitmap (resource 107, 320 x 180), its About
bitmap (197, 96 x 96) and its icon (128, 32 x 32 and 16 x 16), all plain
uncompressed pictures of our own: a quill stroke over a slate ground."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../..", "tools"))
from bitmaps import write_bmp, write_ico  # noqa: E402



def art(x, y, w, h):
    u, v = x / w, y / h
    # A diagonal stroke from lower left to upper right, lighter than the ground.
    d = abs((1 - v) - u * 0.9 - 0.05)
    if d < 0.035:
        return 240, 220, 160
    return 40 + int(50 * u), 60 + int(60 * v), 90 + int(70 * (1 - u))


if __name__ == "__main__":
    out = sys.argv[1]
    write_bmp(out + "/startup.bmp", 320, 180, lambda x, y: art(x, y, 320, 180))
    write_bmp(out + "/about.bmp", 96, 96, lambda x, y: art(x, y, 96, 96))
    write_ico(out + "/scrivel.ico", (32, 16), lambda x, y, size: art(x, y, size, size) + (255,))
