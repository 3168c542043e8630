#!/bin/bash
# setup.sh OUT_DIR TARGET...: the instruction-counting plugin and i686 and
# x86_64 Linux builds of the targets with the Windows presets' flags (-O2
# -g1, the codecs' own -O3, i686 with -msse2 -mfpmath=sse, no position-
# independent code, as mingw-w64 builds them), in OUT_DIR/plugin,
# OUT_DIR/i686 and OUT_DIR/x86_64. On a machine whose kernel runs no 32-bit
# program they run under qemu-user: see run.sh.
set -e
out=${1:?usage: setup.sh OUT_DIR TARGET...}; shift
here=$(cd "$(dirname "$0")" && pwd); repo=$(cd "$here/../.." && pwd)
"$here/build.sh" "$out/plugin"
for arch in i686 x86_64; do
  flags="-fno-pie" link="-no-pie"
  [ $arch = i686 ] && flags="-m32 -msse2 -mfpmath=sse -fno-pie" link="-m32 -no-pie"
  cmake -S "$repo" -B "$out/$arch" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=$link" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    -DSUITE_BENCH=OFF -DSUITE_BUILD_TESTS=OFF \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
  [ $# -gt 0 ] && cmake --build "$out/$arch" --target "$@" -j3 >/dev/null
done
echo "built in $out"
