#!/bin/sh
# The video output and decoding speed table in one run: our decoder, post-filter
# modes and colour converters beside ffmpeg's decoders (-threads 1), libpostproc
# (the pp filter) and swscale (-pix_fmt), natively and, given a win64 build
# tree, the Windows programs under Wine. Every figure is the median of five
# runs of the processor time of one program pinned to a core of its own (ours
# on OUR_CORE, the peer on PEER_CORE); ratio = peer time / our time, so above
# 1 we are faster.
# usage: speed_table.sh NATIVE_BUILD [WIN64_BUILD] [WORKDIR]
#   e.g. speed_table.sh build/native-bench build/win64
set -e
native=$1
win64=${2:-}
dir=${3:-/tmp/video_speed_table}
our_core=${OUR_CORE:-2}
peer_core=${PEER_CORE:-3}
runs=${RUNS:-5}
here=$(cd "$(dirname "$0")" && pwd)
wine_run="$here/../../../tools/wine-run"
[ -n "$native" ] || { echo "usage: speed_table.sh NATIVE_BUILD [WIN64_BUILD] [WORKDIR]" >&2; exit 2; }
mkdir -p "$dir"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Streams of 250 pictures: name, size, ffmpeg's encoder arguments, container.
streams="qcif|176x144|-c:v mpeg4 -bf 0 -g 250 -qscale:v 4|m4v
cif|352x288|-c:v mpeg4 -bf 0 -g 250 -qscale:v 4|m4v
cif-resync-dp|352x288|-c:v mpeg4 -bf 0 -g 250 -qscale:v 4 -data_partitioning 1 -ps 600|m4v
xvid-qcif|176x144|-c:v libxvid -bf 0 -g 250 -qscale:v 4|m4v
h263-qcif|176x144|-c:v h263 -g 250 -qscale:v 4|h263"
echo "$streams" | while IFS='|' read -r name size args format; do
  [ -s "$dir/$name.$format" ] && continue
  # shellcheck disable=SC2086
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v 250 $args -f "$format" "$dir/$name.$format"
done
[ -s "$dir/cif.yuv" ] || ffmpeg -nostdin -v error -y -f m4v -i "$dir/cif.m4v" -f rawvideo -pix_fmt yuv420p "$dir/cif.yuv"

# ffmpeg's user time (-benchmark) for its arguments, pinned.
peer_time() {
  # shellcheck disable=SC2068
  taskset -c "$peer_core" ffmpeg -hide_banner -nostdin -threads 1 -filter_threads 1 -benchmark $@ -f null - 2>&1 |
    sed -n 's/.*utime=\([0-9.]*\)s.*/\1/p'
}
# One of our programs, pinned: natively or under Wine.
ours() {
  kind=$1 prog=$2; shift 2
  if [ "$kind" = native ]; then
    taskset -c "$our_core" "$native/player/video/$prog" "$@" </dev/null
  else
    taskset -c "$our_core" "$wine_run" "$win64/player/video/$prog.exe" "$@" </dev/null
  fi
}
path_for() { if [ "$1" = native ]; then echo "$2"; else echo "Z:$2"; fi; }

kinds=native
[ -n "$win64" ] && kinds="native win64"
table="$dir/table.md"
echo "| job | $(echo $kinds | sed 's/ / | /g') | peer |" >"$table"
echo "|---|$(for k in $kinds; do printf -- '---|'; done)---|" >>"$table"

# Decoding: pictures per second, ours against ffmpeg's.
echo "$streams" | while IFS='|' read -r name size args format; do
  w=${size%x*} h=${size#*x}
  pics=250
  passes=$((w > 200 ? 20 : 60))
  peer=$(for i in $(seq $runs); do
    peer_time -stream_loop $((passes - 1)) -f "$format" -i "$dir/$name.$format"; done | median)
  peer_fps=$(awk -v t="$peer" -v n=$((pics * passes)) 'BEGIN { print n / t }')
  row="| decode $name |"
  for k in $kinds; do
    extra=""
    [ "$format" = h263 ] && extra="$w $h"
    # shellcheck disable=SC2086
    fps=$(for i in $(seq $runs); do
      ours "$k" vdec_speed "$(path_for "$k" "$dir/$name.$format")" "$passes" $extra | sed -n 's/.*: \([0-9.]*\) pictures\/s.*/\1/p'; done | median)
    row="$row $(awk -v a="$fps" -v b="$peer_fps" 'BEGIN { printf "%.2f (%d/s)", a / b, a }') |"
  done
  echo "$row ffmpeg $(printf %.0f "$peer_fps")/s |" >>"$table"
done

# Output: megapixels per second of each converter and filter mode on the
# decoded CIF pictures, against swscale and libpostproc over the same pictures
# (their time less that of a plain copy).
loops=20
yuv="$dir/cif.yuv"
mp=$(awk -v f="$(stat -c %s "$yuv")" -v l=$loops 'BEGIN { print f / 1.5 * l / 1e6 }')
for k in $kinds; do
  for i in $(seq $runs); do ours "$k" output_speed "$(path_for "$k" "$yuv")" 352 288 $loops; done >"$dir/output-$k.txt"
done
base=$(for i in $(seq $runs); do peer_time -stream_loop $((loops - 1)) -f rawvideo -pix_fmt yuv420p -s 352x288 -i "$yuv" -vf null; done | median)
for job in "convert16:rgb565le:-sws_flags fast_bilinear -vf format=rgb565le" \
           "convert24:bgr24:-sws_flags fast_bilinear -vf format=bgr24" \
           "convert32:bgr0:-sws_flags fast_bilinear -vf format=bgr0" \
           "convert8:bgr8 (ordered dither):-sws_flags fast_bilinear -vf format=bgr8" \
           "convert4:rgb4 (ordered dither; ours diffuses errors):-sws_flags fast_bilinear -vf format=rgb4" \
           "filter1:pp=hb/vb:-vf pp=hb/vb" "filter2:pp=dr:-vf pp=dr" "filter3:pp=hb/vb/dr:-vf pp=hb/vb/dr"; do
  ourName=${job%%:*} rest=${job#*:}
  peerName=${rest%%:*} peerArgs=${rest#*:}
  # shellcheck disable=SC2086
  t=$(for i in $(seq $runs); do
    peer_time -stream_loop $((loops - 1)) -f rawvideo -pix_fmt yuv420p -s 352x288 -i "$yuv" $peerArgs; done | median)
  peer_mps=$(awk -v t="$t" -v b="$base" -v mp="$mp" 'BEGIN { d = t - b; print (d > 0 ? mp / d : 0) }')
  row="| CIF $ourName |"
  for k in $kinds; do
    mps=$(awk -v n="$ourName" '$1 == n { print $2 }' "$dir/output-$k.txt" | median)
    row="$row $(awk -v a="$mps" -v b="$peer_mps" 'BEGIN { printf "%.2f (%d MP/s)", (b > 0 ? a / b : 0), a }') |"
  done
  echo "$row $peerName $(printf %.0f "$peer_mps") MP/s |" >>"$table"
done
cat "$table"
