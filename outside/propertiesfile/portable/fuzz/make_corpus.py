#!/usr/bin/python3
"""Writes the seed corpus (committed): properties files in the stand-in's
format (UTF-16LE with a byte-order mark, key=value lines): the media
engine's default profile and session (its keys and values as its own fuzz
target's writer saved them, mediaengine/portable/fuzz/corpus/profile), a
value with every escape, and one with bare line feeds."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")
ENGINE = os.path.join(HERE, "..", "..", "..", "..", "mediaengine", "portable", "fuzz", "corpus", "profile")


def engine_lines(name):
    """The engine seed's key=value lines (its first byte is the target's mode)."""
    with open(os.path.join(ENGINE, name), "rb") as f:
        text = f.read()[1:].decode("utf-16-le")
    return [line.replace("\\", "\\\\") for line in text.split("\r\n") if line]


def put(name, lines, end="\r\n"):
    text = "\ufeff" + "".join(line + end for line in lines)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(text.encode("utf-16-le"))


os.makedirs(OUT, exist_ok=True)
put("profile", engine_lines("profile_default"))
put("session", engine_lines("session_default"))
put("escapes", ["Information=line one\\r\\nline two \\\\ end", "Rating=\u00e9t\u00e9"])
put("line_feeds", ["a=1", "b=2"], end="\n")
