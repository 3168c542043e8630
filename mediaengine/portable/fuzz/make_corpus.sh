#!/usr/bin/env bash
# Writes the profile target's seeds (committed) with the engine's own writer:
# the target built as a program with PROFILE_FUZZ_WRITER, linked with the
# native build's library (cmake --build --preset native first).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../../.." && pwd)
mkdir -p "$here/corpus/profile"
t=$(mktemp -d)
g++ -std=c++20 -fsanitize=address,undefined -DPROFILE_FUZZ_WRITER -I"$here/../include" "$here/profile_fuzz.cpp" \
  "$repo/build/native/mediaengine/portable/libmediaengine_portable.a" -o "$t/writer"
"$t/writer" "$here/corpus/profile"
rm -rf "$t"
