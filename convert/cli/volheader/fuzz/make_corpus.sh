#!/usr/bin/env bash
# Writes the seed corpus (committed): a layer byte, then the first sample of
# short ffmpeg streams (configuration and first picture, cut to 1 KB):
# plain, with resync markers, data-partitioned, quarter-pel off, and H.263.
set -euo pipefail
out=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/corpus
mkdir -p "$out"
t=$(mktemp -d)
src=(-f lavfi -i testsrc=size=64x48:rate=15 -frames:v 1 -q:v 10)
ffmpeg -v error "${src[@]}" -c:v mpeg4 -f m4v "$t/plain"
ffmpeg -v error "${src[@]}" -c:v mpeg4 -ps 200 -f m4v "$t/resync"
ffmpeg -v error "${src[@]}" -c:v mpeg4 -data_partitioning 1 -ps 200 -f m4v "$t/partitioned"
ffmpeg -v error "${src[@]}" -c:v mpeg4 -vtag xvid -f m4v "$t/xvid"
ffmpeg -v error -f lavfi -i testsrc=size=128x96:rate=15 -frames:v 1 -c:v h263 -f h263 "$t/h263"
for f in plain resync partitioned xvid h263; do
  { printf '\x00'; head -c 1024 "$t/$f"; } > "$out/$f"
done
{ printf '\x01'; head -c 1024 "$t/plain"; } > "$out/plain_enhancement"
rm -rf "$t"
