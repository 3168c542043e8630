#!/usr/bin/env bash
# play_cost.sh [SECONDS]: what playing a CIF clip costs, Orlomer next to
# ffmpeg in one run. Makes a clip as the recorder would (ffmpeg's MPEG-4
# video at 352 x 288 and 15 pictures/s with AAC, recorded by our writer),
# then:
#   ffmpeg -re -threads 1 decoding both tracks and converting the pictures
#   to bgr24, to nowhere (user + system time from /usr/bin/time);
#   Orlomer.exe CLIP -X (win64, a prefix and display of its own), its own
#   processor time and that of its wineserver and X server, sampled from
#   /proc while it plays: over the whole run, and from "Playing" until the
#   last audio is decoded (while every thread still lives) split into the player's threads and Wine's audio driver threads inside
#   the process; and the times from the open to "Playing", to the first
#   picture and from the clip's end to the exit, from the player's
#   instrumentation log.
# Needs the win64 build of orlomer and writer_demo.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
seconds=${1:-10}
build="$repo/build/win64"
player="$build/player/shell/Orlomer.exe" writer="$build/fileformat/writer_demo.exe"
[ -x "$player" ] && [ -x "$writer" ] || { echo "build orlomer and writer_demo in the win64 preset first" >&2; exit 1; }
work=$(mktemp -d)
# Wine's helper processes write the prefix while they end: remove it again
# until it stays gone.
cleanup() {
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
    WINEPREFIX="$work/prefix" wineserver -w 2>/dev/null || true
    rm -rf "$work" 2>/dev/null
    sleep 1
    [ -e "$work" ] || return 0
  done
}
trap cleanup EXIT
cd "$work"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x288:rate=15 -t "$seconds" -threads 1 -c:v mpeg4 -bf 0 \
  -g 15 -q:v 4 -f m4v video.m4v
ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=16000,volume=0.5" -t "$seconds" -c:a aac \
  -b:a 24k -f adts audio.adts
export SUITE_WINEPREFIX="$work/prefix" SUITE_OWN_DISPLAY=1
"$repo/tools/wine-run" "$writer" clip.mp4 --video video.m4v --fps 15 --aac audio.adts >/dev/null

# Processor seconds (user + system) of a process, from /proc.
ticks=$(getconf CLK_TCK)
cpu() { awk -v t="$ticks" '{ printf "%.3f", ($14 + $15) / t }' "/proc/$1/stat" 2>/dev/null || echo 0; }
most() { echo "$1 $2" | awk '{ print ($1 > $2) ? $1 : $2 }'; }
# The process whose command line holds $1 and whose prefix is ours.
ours() {
  local p
  for p in $(pgrep -f "$1" || true); do
    tr '\0' '\n' < "/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$SUITE_WINEPREFIX" && { echo "$p"; return 0; }
  done
  return 0
}

/usr/bin/time -f "%U %S %e" -o ffmpeg.time ffmpeg -nostdin -v error -re -threads 1 -i clip.mp4 -pix_fmt bgr24 \
  -f null - 2>/dev/null
read -r fu fs fe < ffmpeg.time

"$repo/tools/wine-run" reg add 'HKCU\Software\Apps\Kestrune\Orlomer' /v InstrumentTesting /d "Z:${work//\//\\}\\log.txt" /f >/dev/null
"$repo/tools/wine-run" "$player" "Z:${work//\//\\}\\clip.mp4" -X >/dev/null 2>&1 &
run=$!
# Processor seconds of the process's threads: "player wine-audio".
threads() {
  local t comm player=0 audio=0 v
  for t in /proc/"$1"/task/*; do
    comm=$(cat "$t/comm" 2>/dev/null) || continue
    v=$(awk '{ print $14 + $15 }' "$t/stat" 2>/dev/null) || continue
    case $comm in winepulse* | wine_mmdevapi* | winealsa*) audio=$((audio + v)) ;; *) player=$((player + v)) ;; esac
  done
  echo "$player $audio"
}
pid="" server="" xpid="" last=0 s0=0 s1=0 x0=0 x1=0 t0="" t1=""
while kill -0 "$run" 2>/dev/null; do
  [ -n "$pid" ] || { pid=$(ours Orlomer.exe); [ -n "$pid" ] && server=$(ours wineserver) &&
    xpid=$(cut -d' ' -f1 "$SUITE_WINEPREFIX.xvfb" 2>/dev/null) && s0=$(cpu "$server") && x0=$(cpu "$xpid"); }
  if [ -n "$pid" ] && [ -e "/proc/$pid" ]; then
    [ -n "$t0" ] || ! grep -q "Status Playing" log.txt 2>/dev/null || t0=$(threads "$pid")
    grep -q "Last audio" log.txt 2>/dev/null || t1=$(threads "$pid")
    # A process that is ending reads as 0: the counts only grow.
    last=$(most "$(cpu "$pid")" "$last"); s1=$(most "$(cpu "$server")" "$s1"); x1=$(most "$(cpu "$xpid")" "$x1")
    ended=$(date +%s.%N)
  fi
  sleep 0.05
done
wait "$run" || true
log="$work/log.txt"
ms() { grep -m1 "$1" "$log" | awk '{ split($2, t, ":"); print ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + t[4] }'; }
open=$(ms "URL: ") playing=$(ms "Status Playing") first=$(ms "First video") last_video=$(grep "Last video\[0\]" "$log" | tail -1 | awk '{ split($2, t, ":"); print ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + t[4] }')
stopped=$(grep -n "State 6" "$log" | tail -1 | cut -d: -f1)
stopped=$(sed -n "${stopped}p" "$log" | awk '{ split($2, t, ":"); print ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + t[4] }')
exit_ms=$(date -d "@$ended" +%H:%M:%S:%N | awk '{ split($1, t, ":"); print ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + int(t[4] / 1000000) }')
play_s=$(echo "($stopped - $playing) / 1000" | bc -l)
printf '%-40s %s\n' "ffmpeg -re decode+convert, CPU" "$(echo "($fu + $fs) / $fe * 100" | bc -l | xargs printf '%.1f') % of one core ($fu s user, $fs s system, $fe s)"
printf '%-40s %s\n' "Orlomer, its own CPU" "$(echo "$last / $play_s * 100" | bc -l | xargs printf '%.1f') % of one core over $(printf '%.1f' "$play_s") s of play ($last s)"
read -r p0 a0 <<< "$t0"
read -r p1 a1 <<< "$t1"
steady=$(echo "($(ms "Last audio") - $playing) / 1000" | bc -l)
printf '%-40s %s\n' "  from \"Playing\" on: the player's threads" "$(echo "($p1 - $p0) / $ticks / $steady * 100" | bc -l | xargs printf '%.1f') %"
printf '%-40s %s\n' "  from \"Playing\" on: Wine's audio driver" "$(echo "($a1 - $a0) / $ticks / $steady * 100" | bc -l | xargs printf '%.1f') %"
printf '%-40s %s\n' "  its wineserver" "$(echo "($s1 - $s0) / $play_s * 100" | bc -l | xargs printf '%.1f') %"
printf '%-40s %s\n' "  its X server" "$(echo "($x1 - $x0) / $play_s * 100" | bc -l | xargs printf '%.1f') %"
printf '%-40s %s ms\n' "open to \"Playing\"" "$((playing - open))"
printf '%-40s %s ms\n' "open to the first picture" "$((first - open))"
printf '%-40s %s ms\n' "last picture to the end state" "$((stopped - last_video))"
printf '%-40s %s ms\n' "end state to the process' end" "$((exit_ms - stopped))"
