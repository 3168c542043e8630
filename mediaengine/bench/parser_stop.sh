#!/usr/bin/env bash
# Opens, runs and stops an AVI in a graph of Wine's own filters again and
# again (medlark_parser_stop), the file dropped from the page cache before
# each start (written back, then posix_fadvise DONTNEED), and counts the
# stops that hang (no return within 15 s), with one parser for all the
# streams (plain) and with a parser for each stream as the engine's
# preview has them (split). The starts alternate the two ways and run 0,
# 200, 500 or 1000 ms before their stop.
# usage: mediaengine/bench/parser_stop.sh [STARTS] [AVI]
# AVI: by default the 738 MB source authoring/app/bench/large_starts.sh makes.
set -uo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
starts=${1:-200}
avi=${2:-$repo/build/win64/large-starts/large600.avi}
[ -s "$avi" ] || { echo "no $avi: run authoring/app/bench/large_starts.sh first" >&2; exit 1; }
avi=$(cd "$(dirname "$avi")" && pwd)/$(basename "$avi")
cmake --build --preset win64 --target medlark_parser_stop >/dev/null || exit 1
export SUITE_WINEPREFIX="$repo/build/win64/mediaengine/wine-parser-stop" WINE_RUN_ARCH=win64
runs=(0 200 500 1000)
declare -A stopped hung
for way in plain split; do stopped[$way]=0 hung[$way]=0; done
for ((i = 0; i < starts; i++)); do
  way=plain flag=""
  if ((i % 2)); then way=split flag=--split; fi
  python3 -c 'import os, sys; fd = os.open(sys.argv[1], os.O_RDONLY); os.fsync(fd); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED); os.close(fd)' "$avi"
  ms=${runs[$(((i / 2) % 4))]}
  said=$(timeout -k 10 60 "$repo/tools/wine-run" "$repo/build/win64/mediaengine/medlark_parser_stop.exe" \
    "Z:${avi//\//\\}" "$ms" $flag 2>/dev/null | tr -d '\r' | tr '\n' ' ')
  rc=$?
  if [ $rc -eq 0 ]; then
    stopped[$way]=$((stopped[$way] + 1))
  else
    hung[$way]=$((hung[$way] + 1))
    WINEPREFIX="$SUITE_WINEPREFIX" wineserver -k 2>/dev/null
  fi
  printf 'start %d (%s, %s ms): exit %d, %s\n' "$((i + 1))" "$way" "$ms" "$rc" "${said:-nothing said}"
done
for way in plain split; do
  echo "$way: ${stopped[$way]} stopped, ${hung[$way]} hung or failed"
done
