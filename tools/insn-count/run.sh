#!/bin/bash
# run.sh OUT_DIR PROGRAM ARGS...: runs a Linux program of either width under
# qemu-user with setup.sh's plugin; prints "insns N" (the guest instructions
# it executed, start-up included) on the error stream at its end. The
# program's own output goes where it would.
set -e
out=${1:?usage: run.sh OUT_DIR PROGRAM ARGS...}; shift
case "$(od -An -tx1 -j4 -N1 "$1" | tr -d ' ')" in
  01) qemu=qemu-i386 ;;
  02) qemu=qemu-x86_64 ;;
  *) echo "run.sh: $1 is not an ELF program" >&2; exit 2 ;;
esac
exec "$qemu" -plugin "$out/plugin/libinsn_count.so" -d plugin "$@"
