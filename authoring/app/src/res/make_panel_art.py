#!/usr/bin/env python3
"""Draws the encoder view's two panel bitmaps as 24-bit uncompressed BMPs:
the status band across the top of the view (panel.bmp, 640 x 40) and the
picture shown in place of the video of an audio-only source (idle.bmp,
176 x 144, a loudspeaker with sound waves)."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../..", "tools"))
from bitmaps import write_bmp  # noqa: E402

PANEL_W, PANEL_H = 640, 40


def panel(x, y):
    # A dark green-grey band, lighter towards its top, with a bright rule
    # along its lower edge; the white state line reads well on it.
    if y >= PANEL_H - 2:
        return 0x8F, 0xA8, 0x9B
    shade = 30 + (PANEL_H - y) * 28 // PANEL_H
    return shade + 8, shade + 20, shade + 14


IDLE_W, IDLE_H = 176, 144


def idle(x, y):
    ground = (0x1E, 0x26, 0x23)
    ink = (0xC8, 0xD8, 0xCF)
    cx, cy = 64, IDLE_H // 2
    # The loudspeaker: a box and a cone opening to the right.
    if 44 <= x < 58 and cy - 12 <= y < cy + 12:
        return ink
    if 58 <= x < 80 and abs(y - cy) <= 12 + (x - 58):
        return ink
    # Three sound waves: arcs around the cone's mouth.
    dx, dy = x - 80, y - cy
    if dx > 4:
        r = math.hypot(dx, dy)
        angle = abs(math.degrees(math.atan2(dy, dx)))
        for radius in (16, 30, 44):
            if abs(r - radius) < 2.5 and angle < 45:
                return ink
    return ground


def main(folder):
    write_bmp(folder + "/panel.bmp", PANEL_W, PANEL_H, panel)
    write_bmp(folder + "/idle.bmp", IDLE_W, IDLE_H, idle)


if __name__ == "__main__":
    main(sys.argv[1])
