#!/usr/bin/env python3
"""Draws the control's default still image, KRlogo.bmp (176 x 144, 24-bit),
into the file named on the command line: a slate ground with a lighter
band and a quill-like diagonal, so that a default session has a picture
the engine accepts (wider than high, within 128 x 96 .. 800 x 600)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../..", "tools"))
from bitmaps import write_bmp  # noqa: E402

W, H = 176, 144


def pixel(x, y):
    if 56 <= y < 88:
        # The band, with a darker diagonal stroke across it.
        if abs((x - 40) - (87 - y) * 3) < 5:
            return (40, 52, 70)
        return (214, 222, 230)
    shade = 90 + y * 40 // H
    return (shade // 2, shade * 2 // 3, shade)


if __name__ == "__main__":
    out = sys.argv[1]
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    write_bmp(out, W, H, pixel)
