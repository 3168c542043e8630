#!/usr/bin/env bash
# Writes the seed corpus (committed): the front of ADIF streams of our AAC
# encoder (aacenc of a native build): mono and stereo at 44.1 kHz,
# and long-term prediction (object type 4). Usage: make_corpus.sh [build dir]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../../../build/native}
aacenc=$build/mp4AEnc/aacenc
out=$here/corpus
mkdir -p "$out"
t=$(mktemp -d)
ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.2 -ac 1 -c:a pcm_s16le "$t/mono.wav"
ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.2 -ac 2 -c:a pcm_s16le "$t/stereo.wav"
"$aacenc" -f adif "$t/mono.wav" "$t/mono.adif" >/dev/null
"$aacenc" -f adif "$t/stereo.wav" "$t/stereo.adif" >/dev/null
"$aacenc" -f adif -ltp "$t/mono.wav" "$t/ltp.adif" >/dev/null
for f in mono stereo ltp; do head -c 600 "$t/$f.adif" > "$out/$f"; done
rm -rf "$t"
