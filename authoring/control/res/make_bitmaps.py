#!/usr/bin/env python3
"""Draws the status panel's bitmaps of the authoring control into a folder:
24-bit uncompressed BMPs named by resource id (bitmap_NNN.bmp)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../..", "tools"))
from bitmaps import write_bmp as bmp  # noqa: E402

GREY = (206, 206, 206)


def shade(base, step, y):
    return tuple(max(0, min(255, c + step * y)) for c in base)


def panel_ground(height, top):
    # A soft vertical fade, lighter at the top.
    return lambda x, y: shade(top, -1, y * 24 // height)


def end_piece(width, height, top, left):
    # An end cap: the panel's ground with a darker edge line on the outer side.
    def pixel(x, y):
        edge = x == 0 if left else x == width - 1
        return (96, 104, 90) if edge else shade(top, -1, y * 24 // height)
    return pixel


def progress_ground(width, height, end):
    # The panel ground; the ends carry the track's light colour between
    # rows 6 and 10, where the bar runs.
    def pixel(x, y):
        if end and 6 <= y < 11 and (x >= 1 if end == "left" else x < width - 1):
            return (188, 210, 163)
        return shade((226, 230, 220), -1, y * 24 // height)
    return pixel


def button(width, height, pressed):
    # A rounded grey key; the pressed look is darker with the light edge below.
    def pixel(x, y):
        corner = (x in (0, width - 1)) and (y in (0, height - 1))
        if corner:
            return (226, 230, 220)
        if x == 0 or y == 0:
            return (120, 120, 120) if pressed else (250, 250, 250)
        if x == width - 1 or y == height - 1:
            return (250, 250, 250) if pressed else (110, 110, 110)
        return (176, 176, 176) if pressed else GREY
    return pixel


def state_picture(kind):
    # 22 x 26 pictures, each with its own mark so that the states differ at
    # a glance (and by pixel).
    ground = (232, 234, 228)

    def pixel(x, y):
        cx, cy = x - 11, y - 13
        if kind == "ready":  # a green disc
            return (40, 160, 60) if cx * cx + cy * cy <= 36 else ground
        if kind == "encoding":  # a red disc with a light rim
            d = cx * cx + cy * cy
            return (210, 30, 30) if d <= 30 else (250, 200, 200) if d <= 42 else ground
        if kind == "preview":  # a blue triangle pointing right
            return (40, 80, 200) if -6 <= cy <= 6 and 0 <= cx + 5 <= 12 - 2 * abs(cy) else ground
        if kind == "complete":  # a dark green tick
            on = (cx + 6 >= 0 and cx <= 0 and abs(cy - (cx + 2)) <= 1) or \
                 (cx >= 0 and cx <= 7 and abs(cy - (2 - cx)) <= 1)
            return (20, 110, 40) if on else ground
        if kind == "error":  # an orange cross on a dark square
            if abs(cx) <= 7 and abs(cy) <= 7:
                return (250, 140, 20) if abs(cx - cy) <= 1 or abs(cx + cy) <= 1 else (70, 40, 30)
            return ground
        return ground
    return pixel


def main(folder):
    os.makedirs(folder, exist_ok=True)
    panel_top = (236, 238, 232)
    pictures = {
        223: (16, 27, panel_ground(27, panel_top)),
        228: (16, 17, progress_ground(16, 17, None)),
        230: (5, 17, progress_ground(5, 17, "left")),
        231: (5, 17, progress_ground(5, 17, "right")),
        234: (122, 26, lambda x, y: (232, 234, 228) if 2 <= y < 24 else (150, 156, 140)),
        235: (6, 26, end_piece(6, 26, panel_top, True)),
        236: (6, 26, end_piece(6, 26, panel_top, False)),
        232: (22, 26, state_picture("ready")),
        225: (22, 26, state_picture("encoding")),
        227: (22, 26, state_picture("preview")),
        224: (22, 26, state_picture("complete")),
        226: (22, 26, state_picture("error")),
        237: (76, 21, button(76, 21, False)),
        239: (76, 21, button(76, 21, True)),
        242: (76, 21, button(76, 21, False)),
        243: (76, 21, button(76, 21, True)),
    }
    for ident, (w, h, pixel) in pictures.items():
        bmp(os.path.join(folder, "bitmap_%d.bmp" % ident), w, h, pixel)


if __name__ == "__main__":
    main(sys.argv[1])
