#!/bin/sh
# Quality against the bit rate, ours beside ffmpeg's encoder (-c:a aac): 20 s
# each of made music, a bright mix (bright_mix.py), espeak-ng speech,
# castanets-like bursts over silence, the music as a spaced pair and a log
# sweep (44.1 kHz stereo) at 64 to 256 kbit/s, decoded by ffmpeg and judged
# within 16 kHz (the source and both decodes cut there): segmental SNR and
# the noise-to-mask proxy of aac_quality.py, with the bit rate the stream
# carries and the share of it that went out as fill.
# usage: bench/aac_rates.sh AACENC SCRATCH_DIR
set -e
enc=$1; dir=$2; here=$(dirname "$0")
mkdir -p "$dir"
/usr/bin/python3 - "$here/../tests" "$dir" <<'PY'
import sys, wave
import numpy as np
sys.path.insert(0, sys.argv[1])
import encode_peers, transient_check
d = sys.argv[2]
encode_peers.music(d + "/music.wav", 44100, 20)
def save(name, s):
    with wave.open(d + "/" + name + ".wav", "wb") as w:
        w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
        w.writeframes(s.astype("<i2").tobytes())
save("castanets", transient_check.castanets(20.0)[0])
# A spaced pair: the music's left channel, and on the right the same 13
# samples later (phase differences rising with frequency, as two microphones
# give; mid/side must keep the side that carries).
with wave.open(d + "/music.wav") as w:
    left = np.frombuffer(w.readframes(w.getnframes()), "<i2").reshape(-1, 2)[:, 0]
save("spaced", np.stack([left, np.concatenate([np.zeros(13, np.int16), left[:-13]])], 1))
n = np.arange(20 * 44100) / 44100.0
f0, f1 = 20.0, 20000.0
phase = 2 * np.pi * f0 * 20 / np.log(f1 / f0) * (np.exp(n / 20 * np.log(f1 / f0)) - 1)
save("sweep", np.round(np.repeat(0.5 * np.sin(phase)[:, None], 2, 1) * 32767))
PY
/usr/bin/python3 "$here/bright_mix.py" "$dir/bright.wav" 20
espeak-ng -w "$dir/speech_mono.wav" "The quick brown fox jumps over the lazy dog. A bit reservoir lets one frame borrow what a quieter one leaves. Speech has pauses, sibilants and plosives, which the block switching must follow without pre-echo. Then it says it all once more, a little slower, and stops."
ffmpeg -nostdin -v error -y -i "$dir/speech_mono.wav" -ar 44100 -ac 2 "$dir/speech.wav"
for input in music bright speech castanets spaced sweep; do
  src="$dir/$input.wav"
  secs=$(/usr/bin/python3 -c "import wave; w=wave.open('$src'); print(w.getnframes()/w.getframerate())")
  for rate in 64000 96000 128000 192000 256000; do
    for who in ours ffmpeg; do
      if [ $who = ours ]; then
        f="$dir/ours.aac"; "$enc" -b $rate "$src" "$f" 2>/dev/null
        fill=$(/usr/bin/python3 "$here/fill_share.py" "${SUITE_TABLES_DIR:-$here/../../../shared/tables}" "$f")
      else
        f="$dir/theirs.m4a"; ffmpeg -nostdin -v error -y -threads 1 -i "$src" -c:a aac -b:a $rate "$f"; fill="-"
      fi
      bytes=$(stat -c %s "$f")
      ffmpeg -nostdin -v error -y -i "$f" -f s16le "$dir/dec.raw"
      q=$(/usr/bin/python3 "$here/aac_quality.py" --band 16000 "$src" "$dir/dec.raw")
      echo "$input $rate $who: $(echo "$bytes * 8 / $secs" | bc) bit/s, fill $fill; $q"
    done
  done
done
