#!/bin/bash
# Speed of our AMR encoder programs (amr_clip) in one run: natively and, for
# a Windows build (a .exe, 32- or 64-bit), under tools/wine-run, on the same
# 10 minutes of espeak-ng speech at 8 kHz, in the 12.2 and 4.75 kbit/s
# modes (Wine's start alone costs over a second of CPU time). Every program is pinned to one core
# (BENCH_CPU, else the first this script may run on). Speed: seconds of
# speech per second of CPU time (user and system), less the program's start
# (the same program on 0.1 s), the best of three runs. The first program
# named is the reference of the last column.
# usage: amr/bench/amr_wine_bench.sh SCRATCH_DIR AMR_CLIP...
set -e
dir=$1; shift
here=$(cd "$(dirname "$0")" && pwd); repo=$(cd "$here/../.." && pwd)
mkdir -p "$dir"
. "$repo/tools/cpu-time.sh"
text="The quick brown fox jumps over the lazy dog. Speech coding at eight kilohertz takes one hundred and sixty samples a frame."
espeak-ng -w "$dir/speech.wav" "$text $text $text"
ffmpeg -nostdin -v error -y -stream_loop -1 -i "$dir/speech.wav" -t 60 -af aresample=8000 -ac 1 -f s16le "$dir/speech.raw"
head -c 1600 "$dir/speech.raw" >"$dir/short.raw"
for _ in 1 2 3 4 5 6 7 8 9 10; do cat "$dir/speech.raw"; done >"$dir/speech10.raw"
for mode in 7 0; do
  ref=""
  for enc in "$@"; do
    run=$(runner "$enc")
    src="$dir/speech10.raw" secs=600
    best $run "$dir/short.raw" "$dir/out.amr" $mode >/dev/null  # Wine's prefix set up before timing
    start=$(best $run "$dir/short.raw" "$dir/out.amr" $mode)
    cpu_s=$(best $run "$src" "$dir/out.amr" $mode)
    speed=$(echo "scale=1; $secs / ($cpu_s - $start)" | bc)
    [ -z "$ref" ] && ref=$speed
    echo "mode $mode $enc: ${speed}x realtime (CPU $cpu_s s, start $start s), $(echo "scale=2; $speed / $ref" | bc) of the first"
  done
done
