#!/usr/bin/env bash
# make_program_clips.sh OUT WRITER_DEMO AMR_CLIP
# Short clips for the player program's test, recorded by our writer
# (WRITER_DEMO, a Windows program) as the recorder would: ffmpeg-made
# MPEG-4 video with ffmpeg's AAC, the same video with espeak-ng speech
# coded by our AMR encoder (AMR_CLIP, a Windows program), and ffmpeg-made
# H.263 video at sub-QCIF, QCIF, CIF and 4CIF (and 16CIF quadrants) with the AAC. ffmpeg's
# demuxer lists each recording's audio packets with their Adler-32 sums
# (framecrc);
# ffmpeg's own decode of each H.263 stream (24-bit rows, and 4:2:0 planes)
# is what its screenshots are judged against.
set -euo pipefail
mkdir -p "$1"
out=$(realpath "$1") writer=$(realpath "$2") amrclip=$(realpath "$3")
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
run() { "$repo/tools/wine-run" "$@"; }
for tool in ffmpeg espeak-ng; do
  command -v $tool >/dev/null 2>&1 || { echo "make_program_clips: $tool is not installed" >&2; exit 1; }
done
cd "$out"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -frames:v 75 -threads 1 -c:v mpeg4 -bf 0 \
  -g 15 -q:v 4 -f m4v video.m4v
h263_sizes="sqcif:128x96 qcif:176x144 cif:352x288 4cif:704x576"
for entry in $h263_sizes; do
  name=${entry%%:*} size=${entry#*:}
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=$size:rate=15 -frames:v 75 -threads 1 -c:v h263 \
    -g 15 -q:v 4 -f h263 video_$name.h263
  ffmpeg -nostdin -v error -y -c:v h263 -f h263 -i video_$name.h263 -f rawvideo -pix_fmt bgr24 video_$name.bgr
  ffmpeg -nostdin -v error -y -c:v h263 -f h263 -i video_$name.h263 -f rawvideo -pix_fmt yuv420p video_$name.yuv
done
# 16CIF, larger than the test's screen: four quadrants of one colour each
# (red, green / blue, white), to tell the whole picture from a corner.
# (Stacked colour sources: a per-pixel expression took 16 s on a loaded machine.)
ffmpeg -nostdin -v error -y -filter_complex \
  "color=red:s=704x576:r=15[a];color=lime:s=704x576:r=15[b];color=blue:s=704x576:r=15[c];color=white:s=704x576:r=15[d];[a][b]hstack[t];[c][d]hstack[u];[t][u]vstack,format=yuv420p" \
  -frames:v 30 -threads 1 -c:v h263 -g 15 -q:v 4 -f h263 video_16cif.h263
ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=16000,volume=0.5" -t 5 -c:a aac -b:a 24k \
  -f adts audio.adts
espeak-ng -w speech.wav "The player program plays this speech and its pictures to the end."
ffmpeg -nostdin -v error -y -stream_loop -1 -i speech.wav -t 5 -ar 8000 -ac 1 -f s16le speech.raw
run "$amrclip" speech.raw speech.amr
run "$writer" aac_clip.mp4 --video video.m4v --fps 15 --aac audio.adts >/dev/null
run "$writer" amr_clip.mp4 --video video.m4v --fps 15 --amr speech.amr >/dev/null
clips="aac_clip amr_clip"
# Sound the player leaves out: the same speech as AC-3 (ffmpeg's own
# encoder), in an ac-3 entry.
ffmpeg -nostdin -v error -y -r 15 -i video.m4v -i speech.wav -c:v copy -c:a ac3 -ar 48000 -b:a 96k -t 5 \
  -f mp4 ac3_clip.mp4
# Pictures of solid colours, 16 in turn, at the rates the playout test
# counts them at, 4 s long, with a 4 s tone and without sound; and 2 s ones
# to play in a loop. No colour is grey: the start-up logo fades in through
# greys.
group='mod(floor(N/8),2)'
channel() { echo "if(mod(floor(N/$1),2),if($group,$5,$3),if($group,$4,$2))"; }
palette="format=rgb24,geq=r='$(channel 1 40 255 100 180)':g='$(channel 2 0 200 150 220)':b='$(channel 4 80 255 60 140)'"
ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=16000,volume=0.5" -t 4 -c:a aac -b:a 24k \
  -f adts tone4.adts
for entry in 10:10 15:15 25:25 2997:30000/1001; do
  name=${entry%%:*} rate=${entry#*:}
  ffmpeg -nostdin -v error -y -f lavfi -i "color=black:size=176x144:rate=$rate,$palette" -t 4 -threads 1 \
    -c:v mpeg4 -bf 0 -g 15 -q:v 2 -pix_fmt yuv420p -f m4v palette_$name.m4v
  fps=$(awk "BEGIN { printf \"%.6g\", $rate }")
  run "$writer" palette_${name}_tone.mp4 --video palette_$name.m4v --fps "$fps" --aac tone4.adts >/dev/null
  run "$writer" palette_${name}_mute.mp4 --video palette_$name.m4v --fps "$fps" >/dev/null
done
# ffmpeg's 3GP: the palette's pictures at 15/s as H.263 in an s263 entry and
# the speech our encoder coded (5 s) in a samr entry, each with its
# configuration box, named .3gp as ffmpeg's users have them.
# (Muxed from a raw H.263 stream, the pictures took 29.97/s whatever -r said.)
ffmpeg -nostdin -v error -y -t 4 -f lavfi -i "color=black:size=176x144:rate=15,$palette" -i speech.amr -threads 1 \
  -map 0:v -map 1:a -c:v h263 -g 15 -q:v 2 -pix_fmt yuv420p -c:a copy -f 3gp palette_15.3gp
ffmpeg -nostdin -v error -y -i palette_15.3gp -map 0:v -c copy -f h263 palette_15.h263
# The loop's tone ends with its pictures: 31 AAC frames (1.984 s, the
# encoder's priming frame counted), so the clip's end is that of its last
# picture and a repeat owes no picture a longer stand (a 2 s tone made 33
# frames, 2.112 s).
ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=16000,volume=0.5" -t 1.92 -c:a aac -b:a 24k \
  -f adts tone2.adts
ffmpeg -nostdin -v error -y -f lavfi -i "color=black:size=176x144:rate=25,$palette" -t 2 -threads 1 \
  -c:v mpeg4 -bf 0 -g 15 -q:v 2 -pix_fmt yuv420p -f m4v palette_loop.m4v
run "$writer" palette_loop_tone.mp4 --video palette_loop.m4v --fps 25 --aac tone2.adts >/dev/null
run "$writer" palette_loop_mute.mp4 --video palette_loop.m4v --fps 25 >/dev/null
# Pictures larger than the video area the logo leaves, which the player
# grows for them: CIF and 320 x 240, 2 s at 25/s, with the tone and without,
# and with the tone at 10, 15 and 29.97/s.
for entry in cif:352x288 qvga:320x240; do
  name=${entry%%:*} size=${entry#*:}
  ffmpeg -nostdin -v error -y -f lavfi -i "color=black:size=$size:rate=25,$palette" -t 2 -threads 1 \
    -c:v mpeg4 -bf 0 -g 15 -q:v 2 -pix_fmt yuv420p -f m4v palette_$name.m4v
  run "$writer" palette_${name}_tone.mp4 --video palette_$name.m4v --fps 25 --aac tone2.adts >/dev/null
  run "$writer" palette_${name}_mute.mp4 --video palette_$name.m4v --fps 25 >/dev/null
  for rates in 10:10 15:15 2997:30000/1001; do
    rate=${rates%%:*} fraction=${rates#*:}
    ffmpeg -nostdin -v error -y -f lavfi -i "color=black:size=$size:rate=$fraction,$palette" -t 2 -threads 1 \
      -c:v mpeg4 -bf 0 -g 15 -q:v 2 -pix_fmt yuv420p -f m4v palette_${name}_$rate.m4v
    fps=$(awk "BEGIN { printf \"%.6g\", $fraction }")
    run "$writer" palette_${name}_${rate}_tone.mp4 --video palette_${name}_$rate.m4v --fps "$fps" --aac tone2.adts \
      >/dev/null
  done
done
# And one whose sound ends halfway: a 1 s tone under the 2 s of pictures.
ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=16000,volume=0.5" -t 1 -c:a aac -b:a 24k \
  -f adts tone1.adts
run "$writer" palette_loop_short.mp4 --video palette_loop.m4v --fps 25 --aac tone1.adts >/dev/null
# The same with AAC at 8 kHz and at 48 kHz stereo, and with AMR, for the
# sound's start against the pictures' at each play.
for entry in 8:8000:1 48:48000:2; do
  IFS=: read -r name rate channels <<<"$entry"
  ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=$rate,volume=0.5" -ac "$channels" -t 1 \
    -c:a aac -b:a 32k -f adts tone1_$name.adts
  run "$writer" palette_loop_short$name.mp4 --video palette_loop.m4v --fps 25 --aac tone1_$name.adts >/dev/null
done
ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=8000,volume=0.5" -t 1 -f s16le tone1.raw
run "$amrclip" tone1.raw tone1.amr
run "$writer" palette_loop_short_amr.mp4 --video palette_loop.m4v --fps 25 --amr tone1.amr >/dev/null
# Sound whose track starts past the AAC encoder's delay by an edit: ffmpeg's
# own MP4 (its AAC's priming, 1,024 samples) and our writer's edit, as the
# recorder writes it, over ffmpeg's AAC at 16 and 48 kHz; with the plain
# 16 kHz clip, each one's packets as stored (.adts) beside ffmpeg's list of
# them with the edit applied (.packets), where the sound starts.
ffmpeg -nostdin -v error -y -r 25 -i palette_loop.m4v -f lavfi -t 1 -i "sine=frequency=440:sample_rate=16000,volume=0.5" \
  -c:v copy -c:a aac -b:a 24k palette_loop_edit_ff.mp4
run "$writer" palette_loop_edit16.mp4 --video palette_loop.m4v --fps 25 --aac tone1.adts --aac-delay 1024 >/dev/null
run "$writer" palette_loop_edit48.mp4 --video palette_loop.m4v --fps 25 --aac tone1_48.adts --aac-delay 1024 >/dev/null
for clip in palette_loop_edit_ff palette_loop_edit16 palette_loop_edit48 palette_loop_short; do
  ffmpeg -nostdin -v error -y -ignore_editlist 1 -i $clip.mp4 -map 0:a -c copy -f adts $clip.adts
  clips="$clips $clip"
done
for entry in $h263_sizes; do
  name=${entry%%:*}
  run "$writer" h263_${name}_clip.mp4 --video video_$name.h263 --fps 15 --aac audio.adts >/dev/null
  clips="$clips h263_${name}_clip"
done
run "$writer" h263_16cif_clip.mp4 --video video_16cif.h263 --fps 15 --aac audio.adts >/dev/null
for clip in $clips; do
  ffmpeg -nostdin -v quiet -i $clip.mp4 -map 0:a -c copy -f framecrc - > $clip.packets || true
  grep -q "^0," $clip.packets || { echo "make_program_clips: ffmpeg lists no audio packets in $clip.mp4" >&2; exit 1; }
done
echo "make_program_clips: clips in $out"
