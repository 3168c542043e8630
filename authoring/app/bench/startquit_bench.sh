#!/usr/bin/env bash
# `Scrivel x.krs -startquit` on a 20 s AVI (176 x 144 raw video at 10
# frames/s, 8 kHz PCM) under Wine: wall time, real-time factor and peak
# working set, beside `ffmpeg -threads 1` coding the same AVI's pictures
# to MPEG-4 at the session's size, rate, bit rate and I-frame interval
# (ffmpeg has no AMR encoder here, so its run codes the pictures only).
# usage: authoring/app/bench/startquit_bench.sh [win64|win32] [SECONDS]
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
kind=${1:-win64}
seconds=${2:-20}
bin="$repo/build/$kind/mediaengine"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --build --preset "$kind" --target scrivel_startquit_bench >/dev/null
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=10 -f lavfi -i sine=frequency=440:sample_rate=8000 \
  -t "$seconds" -ac 2 -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le "$work/in.avi"
# The control's default still image, which the engine opens with every session.
ffmpeg -nostdin -v error -y -f lavfi -i color=c=gray:size=176x144 -frames:v 1 "$work/KRlogo.bmp"
# A prefix of the bench's own whose windows are unmanaged, as the suite's
# window tests have them: Xvfb runs no window manager, and Wine waits 2 s
# for one to withdraw each managed window it hides (the main frame at the
# close), which no desktop with a manager pays.
export SUITE_WINEPREFIX="$repo/build/$kind/authoring/app/wine-startquit-bench"
WINE_RUN_ARCH="$kind" "$repo/tools/wine-run" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
echo "== Scrivel under Wine ($kind, windows unmanaged)"
(cd "$work" && "$repo/tools/wine-run" "$bin/scrivel_startquit_bench.exe" --register in.avi "$seconds" x.krs x.mp4)
echo "== ffmpeg -c:v mpeg4 -threads 1 on the same AVI (pictures only)"
for _ in 1 2 3; do
  /usr/bin/time -f '%e %M' -o "$work/time" \
    ffmpeg -nostdin -v error -y -threads 1 -i "$work/in.avi" -an -c:v mpeg4 -threads 1 -s 176x144 -r 10 \
    -b:v 18290 -g 10 "$work/ffmpeg.mp4"
  read -r wall rss < "$work/time"
  python3 -c "w=$wall; s=$seconds; print(f'ffmpeg: {s} s of input in {w:.2f} s (real-time factor {w/s:.3f}, {s/w:.1f} s of input per s), peak resident set {$rss/1024:.1f} MB')"
done
