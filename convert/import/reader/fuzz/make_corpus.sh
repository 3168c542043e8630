#!/usr/bin/env bash
# Writes the seed corpus (committed): version-2 files of the generator
# (convert/testing/make_v2.py) around a short ffmpeg stream.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../../../.." && pwd)
corpus=$here/corpus
mkdir -p "$corpus"
tmp=$(mktemp -d)
ffmpeg -v error -y -f lavfi -i testsrc=size=32x32:rate=15 -frames:v 4 -c:v mpeg4 -q:v 20 -bf 0 -g 3 -f m4v "$tmp/v.m4v"
printf '#!AMR\n' > "$tmp/a.amr"
for i in 1 2 3 4; do printf '\x3c'; head -c 31 /dev/zero; done >> "$tmp/a.amr"
gen="$repo/convert/testing/make_v2.py"
python3 "$gen" "$corpus/both.mp4" --video "$tmp/v.m4v" --amr "$tmp/a.amr" --video-start 40
python3 "$gen" "$corpus/layers.mp4" --video "$tmp/v.m4v" --layer2 "$tmp/v.m4v" --still
python3 "$gen" "$corpus/skip.mp4" --amr "$tmp/a.amr" --skip-krmm
rm -rf "$tmp"
