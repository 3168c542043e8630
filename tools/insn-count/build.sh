#!/bin/bash
# build.sh OUT_DIR: builds the instruction-counting plugin for qemu-user
# (Debian's qemu-user, whose binaries load plugins) as OUT_DIR/libinsn_count.so.
# Use: qemu-i386 -plugin OUT_DIR/libinsn_count.so -d plugin PROGRAM ARGS...
# prints "insns N" on the error stream at exit.
set -e
out=${1:?usage: build.sh OUT_DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
gcc -O2 -shared -fPIC -Wall -Wextra -o "$out/libinsn_count.so" "$here/insn_count.c"
