#!/usr/bin/env bash
# `Scrivel x.krs -startquit` again and again on a 600 s, 738 MB AVI (176 x
# 144 raw pictures at 15/s, 22.05 kHz stereo PCM) with a 2 s duration limit,
# the AVI dropped from the page cache before each start (written back, then
# posix_fadvise DONTNEED), each start 0, 0.3, 0.9 or 2 s after the last one
# ended. Counts, by the program's exit code as the shell sees it and the
# file ffprobe reads: files written exactly (2.0 s, 30 pictures), stops the
# engine gave up with their message, crashes (a signal or any other code)
# and hangs (no end within 120 s; the program is then ended).
# usage: authoring/app/bench/large_starts.sh [win64|win32] [STARTS] [WORK]
# WORK keeps the source between calls (made once); a prefix of its own
# there has the engine, its filters and Ctlvane registered.
set -uo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
kind=${1:-win64}
starts=${2:-30}
work=${3:-$repo/build/$kind/large-starts}
bin="$repo/build/$kind"
mkdir -p "$work"
work=$(cd "$work" && pwd)
cmake --build --preset "$kind" --target Scrivel Ctlvane medlark_companions >/dev/null || exit 1
winpath() { printf 'Z:%s' "${1//\//\\}"; }

source_avi="$work/large600.avi" session="$work/large.krs" mp4="$work/large.mp4"
if [ ! -s "$source_avi" ]; then
  ffmpeg -nostdin -v error -y -filter_threads 1 -threads 1 -f lavfi -i testsrc2=size=176x144:rate=15 \
    -f lavfi -i sine=frequency=440:sample_rate=22050 -t 600 -ac 2 -c:v rawvideo -pix_fmt bgr24 \
    -c:a pcm_s16le "$source_avi" || exit 1
fi
# The control's default still image, which the engine opens with every session.
ffmpeg -nostdin -v error -y -f lavfi -i color=c=gray:size=176x144 -frames:v 1 "$work/KRlogo.bmp" || exit 1
# The session as the control saves it (UTF-16, CRLF): AMR 12200 beside the
# pictures, a file output, a 2 s limit.
esc() { local p; p=$(winpath "$1"); printf '%s' "${p//\\/\\\\}"; }
{
  printf '\xff\xfe'
  cat <<EOF | sed 's/$/\r/' | iconv -f UTF-8 -t UTF-16LE
FileInfo_Version=300.0
FileInfo_BuildNum=113
EncVideo_Width=176
EncVideo_Height=144
EncVideo_Layers=1
EncVideo_FrameInterval=10
EncVideo_BitrateLayer0=18290
EncVideo_FramerateLayer0=15.000000
EncAudio_GSMAMRInstances=1
EncAudio_GSMAMRBitRate=12200
EncAudio_GSMAMRSampling=8000
EncAudio_GSMAMRChannel=1
Output_Bandwidth=23040
Output_StreamType=3
UserStatus_ProfileName=
UserStatus_ProfileDescription=
EncVideo_EnableFixedFrame=1
Output_EnableDownloadOnly=0
Output_EnableRandomPositioning=1
Output_ClientNoAudio=1
EncVideo_EnableVideoRandomPosition=1
UserStatus_LiveSource=0
Output_ImageFileName=$(esc "$work/KRlogo.bmp")
UserStatus_InputFileName=$(esc "$source_avi")
UserStatus_VideoDeviceID=0
UserStatus_AudioDeviceID=0
Output_Author=
Output_Copyright=
Output_Description=
Output_Rating=
Output_Title=Untitled
Output_MediaOutType=1
Output_OutputFileName=$(esc "$mp4")
Output_FileOut=0
UserStatus_MaxDuration=2.000000
UserStatus_DurationUnit=1
UserStatus_MaxSize=0
UserStatus_PortNum_RTSP=7070
UserStatus_PortNum_RTP=0
UserStatus_PortNum_RTCP=0
EncVideo_FullSearch=0
Output_ContentVersion=30
EOF
} >"$session"

export SUITE_WINEPREFIX="$work/wine-$kind" WINE_RUN_ARCH="$kind"
if [ ! -f "$SUITE_WINEPREFIX/registered" ]; then
  "$repo/tools/wine-run" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
  for dll in Medlark KRVideoEncoder KRStreamMux KRStreamer KRFrameGrabber Tonquill KRPropertiesFile; do
    "$repo/tools/wine-run" regsvr32 /s "$(winpath "$bin/mediaengine/$dll.dll")" || exit 1
  done
  "$repo/tools/wine-run" regsvr32 /s "$(winpath "$bin/authoring/control/Ctlvane.dll")" || exit 1
  touch "$SUITE_WINEPREFIX/registered"
fi
"$repo/tools/wine-run" reg add 'HKLM\Software\Apps\Kestrune\Scrivel\Config' /v EncodingStatus /t REG_DWORD /d 0 /f >/dev/null

drop_cache() {
  python3 -c 'import os, sys; fd = os.open(sys.argv[1], os.O_RDONLY); os.fsync(fd); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED); os.close(fd)' "$1"
}
gaps=(0 0.3 0.9 2)
exact=0 other_file=0 told=0 crashed=0 hung=0 silent=0
cd "$work"
for ((i = 1; i <= starts; i++)); do
  rm -f "$mp4"
  drop_cache "$source_avi"
  sleep "${gaps[$(((i - 1) % 4))]}"
  t0=$(date +%s.%N)
  timeout -k 10 120 "$repo/tools/wine-run" "$bin/authoring/app/Scrivel.exe" "$(winpath "$session")" -startquit \
    >"$work/out.txt" 2>"$work/err.txt"
  rc=$?
  took=$(python3 -c "import time; print(f'{time.time() - $t0:.1f}')")
  said=$(grep -a -A2 'Scrivel:' "$work/err.txt" | tr -d '\r' | head -n 3 | tr '\n' ' ')
  file="no file" probe=""
  if [ -s "$mp4" ]; then
    # ffprobe refuses the AMR track: the pictures are read from a copy of
    # the video track alone.
    probe=$(ffmpeg -nostdin -v error -y -i "$mp4" -map 0:v -c copy "$work/video.mp4" 2>/dev/null &&
      ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets,duration \
        -of default=nw=1:nk=1 "$work/video.mp4" 2>/dev/null | tr '\n' ' ')
    file="file: $probe"
  fi
  if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
    verdict=hang; hung=$((hung + 1))
    WINEPREFIX="$SUITE_WINEPREFIX" wineserver -k 2>/dev/null
  elif [ $rc -eq 0 ]; then
    read -r seconds frames <<<"${probe:-0 0}"
    if [ "$frames" = 30 ] && python3 -c "import sys; sys.exit(0 if abs($seconds - 2.0) <= 0.1 else 1)"; then
      verdict=exact; exact=$((exact + 1))
    else
      verdict="written, not exact"; other_file=$((other_file + 1))
    fi
  elif [[ $said == *"did not stop"* ]] && [ $rc -eq $((0x800A03F5 & 255)) ]; then
    verdict="stop given up, told"; told=$((told + 1))
  elif [ $rc -ge 128 ]; then
    verdict="crashed (signal $((rc - 128)))"; crashed=$((crashed + 1))
  else
    verdict="ended with $rc"; silent=$((silent + 1))
  fi
  printf 'start %d (%ss after the last): exit %d after %s s, %s; %s; said: %s\n' "$i" "${gaps[$(((i - 1) % 4))]}" \
    "$rc" "$took" "$file" "$verdict" "${said:-nothing}"
done
echo "$starts starts: $exact exact files, $other_file other files, $told stops given up and told, $crashed crashes, $hung hangs, $silent other ends"
