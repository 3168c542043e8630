#!/bin/bash
# profile.sh OUT_DIR PROGRAM ARGS...: runs PROGRAM as run.sh does and prints
# the instructions it executed per function (the symbol each executed block
# starts in, from nm), the largest first, with their share of the total.
# TOP (default 40) rows. The program's own output goes where it would.
set -e
out=${1:?usage: profile.sh OUT_DIR PROGRAM ARGS...}; shift
here=$(cd "$(dirname "$0")" && pwd)
blocks=$(mktemp)
trap 'rm -f "$blocks"' EXIT
case "$(od -An -tx1 -j4 -N1 "$1" | tr -d ' ')" in
  01) qemu=qemu-i386 ;;
  02) qemu=qemu-x86_64 ;;
  *) echo "profile.sh: $1 is not an ELF program" >&2; exit 2 ;;
esac
"$qemu" -plugin "$out/plugin/libinsn_count.so,blocks=$blocks" -d plugin "$@"
nm -C -n --defined-only "$1" | /usr/bin/python3 -c '
import bisect, sys
syms = []
for line in sys.stdin:
    parts = line.rstrip("\n").split(" ", 2)
    if len(parts) == 3 and parts[1] in "tTwW":
        syms.append((int(parts[0], 16), parts[2]))
starts = [a for a, _ in syms]
per, total = {}, 0
for line in open(sys.argv[1]):
    addr, insns, runs = line.split()
    n = int(insns) * int(runs)
    total += n
    k = bisect.bisect_right(starts, int(addr, 16)) - 1
    name = syms[k][1] if k >= 0 else "?"
    per[name] = per.get(name, 0) + n
top = int(sys.argv[2])
print("%14d  total" % total, file=sys.stderr)
for name, n in sorted(per.items(), key=lambda kv: -kv[1])[:top]:
    print("%14d %5.1f%%  %s" % (n, 100.0 * n / total, name[:110]), file=sys.stderr)
' "$blocks" "${TOP:-40}"
