#!/usr/bin/env bash
# Writes the seed corpus (committed): a mode byte (bit 0 short header, bits
# 1-2 its size or the MPEG-4 road, bits 3-4 post-filter, bit 5 copy out; see
# vdec_fuzz.cpp), then a short ffmpeg stream: MPEG-4 visual plain, with
# resync markers, data-partitioned with reversible codes, with
# quarter-pel-free four-vector motion; H.263 SQCIF. The plain stream also
# goes in as two layers, through the configuration parse and with its size
# probed.
set -euo pipefail
out=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/corpus
mkdir -p "$out"
t=$(mktemp -d)
src=(-f lavfi -i testsrc=size=48x32:rate=15 -frames:v 4 -g 3 -bf 0 -q:v 12)
ffmpeg -v error "${src[@]}" -c:v mpeg4 -f m4v "$t/plain"
ffmpeg -v error "${src[@]}" -c:v mpeg4 -ps 100 -f m4v "$t/resync"
ffmpeg -v error "${src[@]}" -c:v mpeg4 -data_partitioning 1 -ps 100 -f m4v "$t/partitioned"
ffmpeg -v error "${src[@]}" -c:v mpeg4 -mpv_flags +mv0 -flags +mv4+aic -f m4v "$t/mv4"
ffmpeg -v error -f lavfi -i testsrc=size=128x96:rate=15 -frames:v 2 -g 2 -q:v 20 -c:v h263 -f h263 "$t/h263"
for f in plain resync partitioned mv4; do { printf '\x28'; cat "$t/$f"; } > "$out/$f"; done
{ printf '\x2a'; cat "$t/plain"; } > "$out/two_layers"
{ printf '\x2c'; cat "$t/plain"; } > "$out/parsed_config"
{ printf '\x0e'; cat "$t/plain"; } > "$out/probed_size"
{ printf '\x01'; cat "$t/h263"; } > "$out/h263"
{ printf '\x19'; cat "$t/h263"; } > "$out/h263_filtered"
# No configuration before the first picture (a finding: it once made a
# short-header decoder of an unread size).
printf '\x00\x00\x00\x01\xb6\x10\x00\x00' > "$out/no_config"
rm -rf "$t"
