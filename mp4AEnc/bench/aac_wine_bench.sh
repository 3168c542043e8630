#!/bin/bash
# Speed of our encoder programs beside native ffmpeg (-threads 1 -c:a aac) in
# one run: 60 s of made music and 60 s of a bright mix (bright_mix.py: dense
# highs, plucked arpeggios, where the rate loop iterates most), 44.1 kHz
# stereo, at 64 and 128 kbit/s. A Windows build (a .exe, 32- or 64-bit) runs
# under tools/wine-run on the same material four times over, a native one
# directly; every program is pinned to one core (BENCH_CPU, else the first
# this script may run on). Speed: audio seconds per second of CPU time (user
# and system, the program's and its children's: a shared machine's load
# moves the wall clock) less the program's start (the same program on a
# 0.1 s input), the best of three runs; the figure beside ffmpeg's is ours /
# ffmpeg's.
# usage: bench/aac_wine_bench.sh SCRATCH_DIR AACENC...
set -e
dir=$1; shift
here=$(cd "$(dirname "$0")" && pwd); repo=$(cd "$here/../.." && pwd)
mkdir -p "$dir"
. "$repo/tools/cpu-time.sh"
/usr/bin/python3 - "$here/../tests" "$dir" <<'PY'
import sys, wave
sys.path.insert(0, sys.argv[1])
import encode_peers
encode_peers.music(sys.argv[2] + "/music.wav", 44100, 60)
encode_peers.music(sys.argv[2] + "/short.wav", 44100, 0.1)
PY
/usr/bin/python3 "$here/bright_mix.py" "$dir/bright.wav" 60
# Under Wine a start costs two to three seconds of CPU time and varies by
# tenths of a second from run to run, as much as a minute's coding: a
# Windows program codes each material four times over (four minutes).
/usr/bin/python3 - "$dir" <<'PY'
import sys, wave
for name in ("music", "bright"):
    with wave.open("%s/%s.wav" % (sys.argv[1], name)) as w:
        params, frames = w.getparams(), w.readframes(w.getnframes())
    with wave.open("%s/%s4.wav" % (sys.argv[1], name), "wb") as out:
        out.setparams(params)
        out.writeframes(frames * 4)
PY
for input in music bright; do
  for rate in 64000 128000; do
    ff_start=$(best ffmpeg -nostdin -v error -y -threads 1 -i "$dir/short.wav" -c:a aac -b:a $rate "$dir/ff.m4a")
    ff=$(best ffmpeg -nostdin -v error -y -threads 1 -i "$dir/$input.wav" -c:a aac -b:a $rate "$dir/ff.m4a")
    ff_speed=$(echo "scale=2; 60 / ($ff - $ff_start)" | bc)
    echo "$input $rate ffmpeg: ${ff_speed}x realtime (CPU $ff s, start $ff_start s)"
    for enc in "$@"; do
      run=$(runner "$enc")
      src="$dir/$input.wav" secs=60
      case "$enc" in *.exe) src="$dir/${input}4.wav" secs=240 ;; esac
      best $run -b $rate "$dir/short.wav" "$dir/ours.aac" >/dev/null  # Wine's prefix set up before timing
      start=$(best $run -b $rate "$dir/short.wav" "$dir/ours.aac")
      wall=$(best $run -b $rate "$src" "$dir/ours.aac")
      speed=$(echo "scale=2; $secs / ($wall - $start)" | bc)
      echo "$input $rate $enc: ${speed}x realtime (CPU $wall s, start $start s), $(echo "scale=2; $speed / $ff_speed" | bc) of ffmpeg's"
    done
  done
done
