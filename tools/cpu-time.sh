# Sourced by the Wine benches: timing of one program pinned to one core.
# Needs $dir (scratch folder) and $repo; sets $cpu (BENCH_CPU, else the first
# core this shell may run on).
cpu=${BENCH_CPU:-$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')}

# Best CPU time (user and system: a shared machine's load moves the wall
# clock) of three runs of a command, in seconds.
best() {
  local b="" t
  for _ in 1 2 3; do
    /usr/bin/time -o "$dir/time" -f "%U + %S" taskset -c "$cpu" "$@" >/dev/null 2>&1
    t=$(tail -1 "$dir/time" | bc)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}

# How to start a program: a Windows build under tools/wine-run.
runner() { case "$1" in *.exe) echo "$repo/tools/wine-run $1" ;; *) echo "$1" ;; esac; }
