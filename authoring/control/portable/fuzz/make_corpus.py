#!/usr/bin/python3
"""Writes the seed corpus (committed): texts as a script sets them on the
control (its tests' own values): a road byte (see text_properties_fuzz.cpp),
then the text in UTF-16LE."""
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
SEEDS = {
    "output_file": (0 | 0 << 3, "C:\\clips\\out.mp4"),
    "source_file": (0 | 1 << 3, "Z:\\tmp\\source.avi"),
    "profile_description": (0 | 3 << 3, "QCIF, 64 kbit/s, AMR 12.2"),
    "scratch_disk": (0 | 4 << 3, "C:\\temp\\"),
    "clip_title": (1, "A clip"),
    "media_name": (2, "C:\\clips\\source.AVI"),
    "still_name": (2, "C:\\clips\\logo.jpeg"),
    "output_no_extension": (3, "C:\\clips\\out"),
    "streamed_output": (3 | 1 << 3, "C:\\clips\\live.mp4"),
    "profile": (4, "Default\0C:\\profiles\\default.krp"),
}
os.makedirs(OUT, exist_ok=True)
for name, (road, text) in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(bytes([road]) + text.encode("utf-16-le"))
