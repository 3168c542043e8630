#!/usr/bin/env python3
"""Draws the player's start-up logo: a 192 x 144, 24-bit uncompressed BMP."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../..", "tools"))
from bitmaps import write_bmp  # noqa: E402

W, H = 192, 144


def pixel(x, y):
    # A blue-to-teal ground with a lighter disc in the middle: every byte
    # value differs across the image, so a fade is visible in each channel.
    dx, dy = x - W // 2, y - H // 2
    inside = dx * dx + dy * dy < 48 * 48
    r = 40 + (x * 100) // W + (90 if inside else 0)
    g = 60 + (y * 120) // H + (60 if inside else 0)
    b = 200 - (x * 80) // W
    return min(r, 255), min(g, 255), min(b, 255)


def main(path):
    write_bmp(path, W, H, pixel)


if __name__ == "__main__":
    main(sys.argv[1])
