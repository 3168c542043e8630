#!/usr/bin/env bash
# Writes the seed corpora (committed) from ffmpeg's output:
# - psy_front, psymain: an operating point's two bytes, then 16-bit audio
#   (a tone, noise, a click train);
# - writers: a format byte and an options byte, then ffmpeg's raw AAC frames
#   each as [length 2 bytes][cut byte][frame][room byte].
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$here/corpus/psy" "$here/corpus/writers"
t=$(mktemp -d)
ffmpeg -v error -f lavfi -i "sine=frequency=1000:sample_rate=44100:duration=0.1" -f s16le -ac 2 "$t/tone"
ffmpeg -v error -f lavfi -i "anoisesrc=color=pink:sample_rate=32000:duration=0.1:seed=7" -f s16le -ac 2 "$t/noise"
ffmpeg -v error -f lavfi -i "aevalsrc=if(lt(mod(n\,2000)\,8)\,0.9\,0):s=48000:d=0.1" -f s16le -ac 2 "$t/clicks"
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.2" -c:a aac -b:a 64k -f adts "$t/a.aac"
python3 - "$t" "$here/corpus" <<'PY'
import sys
t, out = sys.argv[1], sys.argv[2]
for i, (name, point) in enumerate([("tone", 5), ("noise", 3), ("clicks", 8)]):
    pcm = open(f"{t}/{name}", "rb").read()[:8192]
    open(f"{out}/psy/{name}", "wb").write(bytes([point, 0x1A + i]) + pcm)
adts = open(f"{t}/a.aac", "rb").read()
frames, at = [], 0
while at + 7 <= len(adts):
    n = ((adts[at + 3] & 3) << 11) | (adts[at + 4] << 3) | (adts[at + 5] >> 5)
    frames.append(adts[at + 7:at + n]); at += n
for mode, opts, name in [(0x00 | 4, 0x02, "adif"), (0x01 | 4, 0x01, "adts_crc"), (0x02 | 4 | 0x40, 0x08, "latm"), (0x03 | 4, 0x00, "raw")]:
    b = bytearray([mode, opts])
    for f in frames[2:6]:
        b += bytes([len(f) >> 8, len(f) & 255, 1]) + f + bytes([40])
    open(f"{out}/writers/{name}", "wb").write(bytes(b))
PY
rm -rf "$t"
