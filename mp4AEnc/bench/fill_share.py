#!/usr/bin/env python3
"""Share of an ADTS stream's bytes that are fill elements' payload.

usage: fill_share.py TABLES_DIR STREAM.aac   (44.1 kHz streams of aacenc)
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import ics_parse  # noqa: E402


def main():
    reader = ics_parse.Reader(sys.argv[1], 44100)
    data = open(sys.argv[2], "rb").read()
    pos = fill = 0
    while pos + 7 <= len(data):
        size = ((data[pos + 3] & 3) << 11) | (data[pos + 4] << 3) | (data[pos + 5] >> 5)
        header = 7 if data[pos + 1] & 1 else 9
        elements, _ = reader.block(ics_parse.Bits(data[pos + header:pos + size]))
        fill += sum(e["payload_bytes"] for e in elements if e["type"] == "FIL")
        pos += size
    print("%.1f%%" % (100.0 * fill / max(len(data), 1)))


if __name__ == "__main__":
    main()
