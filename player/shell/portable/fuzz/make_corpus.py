#!/usr/bin/env python3
"""Writes the seed corpora (committed): a small skin in the layout the skin
writer (player/shell/res/make_skin.py) uses, every element present with
small images, and the descriptor writer's files without their 2-byte
length field (the parser takes the bytes behind it)."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "../../../.."))
sys.path.insert(0, os.path.join(REPO, "player/shell/res"))
import make_skin  # noqa: E402


def small_elements():
    grey = ((30, 30, 30), (60, 60, 60))
    s = make_skin.strip
    return [
        (0, 0, 0, [s(24, 26, *grey)], 24, None),
        (1, 2, 21, [s(3, 2, *grey) for _ in range(6)], 24, None),
        (2, 5, 21, [s(3, 2, *grey) for _ in range(3)], 24, None),
        (3, 9, 21, [s(2, 2, *grey) for _ in range(3)], 24, None),
        (4, 9, 11, [s(2, 4, *grey), s(2, 1, *grey)], 8, [(9, 11), (0, 0)]),
        (5, 2, 18, [s(18, 2, *grey)], 24, None),
        (6, 2, 24, [s(2, 2, *grey) for _ in range(2)], 8, None),
        (7, 2, 1, [s(18, 2, *grey)], 24, None),
        (8, 21, 1, [s(2, 2, *grey)], 24, None),
        (9, 4, 24, [s(8, 2, *grey)], 24, None),
        (10, 12, 24, [s(9, 2, *grey)], 24, None),
    ]


make_skin.elements = small_elements
make_skin.VIDEO = (2, 4, 19, 14)
make_skin.main(os.path.join(HERE, "corpus/skin/small.ksk"))
os.remove(os.path.join(HERE, "corpus/skin/small.ksk.rgb"))

with tempfile.TemporaryDirectory() as t:
    subprocess.run([sys.executable, os.path.join(REPO, "player/shell/tests/make_descriptors.py"), t],
                   check=True, stdout=subprocess.DEVNULL)
    for name in sorted(os.listdir(t)):
        if name.endswith(".kcd"):
            data = open(os.path.join(t, name), "rb").read()
            open(os.path.join(HERE, "corpus/descriptor", name[:-4]), "wb").write(data[2:])

# Favourites and history files: records as the player writes them.
def record(kind, title, address):
    t, a = title.encode("utf-16-le"), address.encode("utf-16-le")
    return bytes([kind, 0]) + (len(t) // 2).to_bytes(2, "little") + (len(a) // 2).to_bytes(2, "little") + t + a


os.makedirs(os.path.join(HERE, "corpus/clip_list"), exist_ok=True)
lists = {
    "favourites": record(1, "News", "rtsp://127.0.0.1:5540/live") + record(0, "Big Show", "C:\\My Clips\\Big Show.mp4"),
    "history": b"".join(record(i % 3, "Clip %d \u00e9\U0001F3B5" % i, "http://127.0.0.1:9300/c%d.mp4" % i) for i in range(5)),
    "long_title": record(0, "x" * 254 + "\U0001F3B5", "a.mp4") + record(2, "cut", "b.mp4")[:9],
}
for name, data in lists.items():
    open(os.path.join(HERE, "corpus/clip_list", name), "wb").write(data)

# String-table blocks as the resource compiler writes them (windres), with
# a byte in front choosing the string and the room.
os.makedirs(os.path.join(HERE, "corpus/string_block"), exist_ok=True)
with tempfile.TemporaryDirectory() as t:
    with open(os.path.join(t, "s.rc"), "w", encoding="utf-8") as rc:
        rc.write("STRINGTABLE\nBEGIN\n  16 \"Network error.  Please try your connection again later.\"\n"
                 "  17 \"Clip Info\"\n  20 \"\"\n  31 \"Orlomer \\x00e9\"\nEND\n")
    subprocess.run(["x86_64-w64-mingw32-windres", "-c", "65001", "-O", "res", os.path.join(t, "s.rc"),
                    os.path.join(t, "s.res")], check=True)
    res = open(os.path.join(t, "s.res"), "rb").read()
at, blocks = 0, []
while at + 8 <= len(res):
    size, head = int.from_bytes(res[at:at + 4], "little"), int.from_bytes(res[at + 4:at + 8], "little")
    kind = res[at + 8:at + 12]
    if kind == b"\xff\xff\x06\x00":  # RT_STRING
        blocks.append(res[at + head:at + head + size])
    at += head + size
    at += (4 - at % 4) % 4
for i, (sel, block) in enumerate([(0x30, blocks[0]), (0x21, blocks[0]), (0x1F, blocks[0]), (0x34, blocks[0][:20])]):
    open(os.path.join(HERE, "corpus/string_block", "block%d" % i), "wb").write(bytes([sel]) + block)
