#!/usr/bin/env bash
# wave_out_lag.sh [RATE CHANNELS PAUSE_AFTER MODE [BUFFERS [OUT]]]: how long after
# waveOut reports a buffer played its sound is heard, under Wine, judged at
# a PulseAudio null sink of its own, its monitor recorded by parec and each
# 10 ms read stamped with the wall clock (the first sample's time taken from
# the reads that came soonest after their sound, as the playout tests do).
# Runs wave_out_lag.exe (win64, built in the win64 preset) through
# tools/wine-run, so with the PulseAudio latency that script asks for (or
# the caller's PULSE_LATENCY_MSEC). For each buffer prints the ms from the
# completion of the one before it (the lead-in's for the first after a
# start) to its tone's onset at the sink (negative: heard before), a pause
# between them taken off. MODE 0 pauses and restarts the device
# after buffer PAUSE_AFTER, 1 resets it and writes a new lead-in (a seek),
# 2 also closes and opens it again before that, 3 lets it run dry for the
# pause; REPEATS (1) pauses, every 4 buffers; LEAD_MS (400) the lead-in;
# PAUSE_AFTER -1 plays straight through. Then a line with the silences the
# sink inserted between buffers (a device that ran dry) and the pace of the
# sound heard and of the completions against the wall clock: over 110
# buffers (55 s) on a loaded machine, how well a latency holds. Defaults:
# 16000 1 4 0 12 0; OUT 1 plays through waveOut's calls over the Core
# Audio render client (core_audio_out.h) instead of waveOut.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
rate=${1:-16000} channels=${2:-1} pause_after=${3:-4} mode=${4:-0} buffers=${5:-12} out=${6:-0}
probe="$repo/build/win64/player/engine/wave_out_lag.exe"
[ -x "$probe" ] || { echo "build wave_out_lag in the win64 preset first" >&2; exit 1; }
for tool in pactl pacat parec python3; do
  command -v $tool >/dev/null 2>&1 || { echo "wave_out_lag: $tool is not installed" >&2; exit 1; }
done
work=$(mktemp -d)
sink=wave_out_lag_$$
module=$(pactl load-module module-null-sink sink_name=$sink)
feed="" recorder=""
cleanup() {
  [ -n "$recorder" ] && kill -INT "$recorder" 2>/dev/null && wait "$recorder" 2>/dev/null
  [ -n "$feed" ] && kill "$feed" 2>/dev/null
  pactl unload-module "$module"
  rm -rf "$work"
}
trap cleanup EXIT
# Fed with silence, the monitor runs on at its rate whether the device
# sends sound or not. A PULSE_LATENCY_MSEC given is for the device alone:
# the recorder's 10 ms steps are what tell its times.
env -u PULSE_LATENCY_MSEC pacat -d $sink --raw --format=s16le --rate=16000 --channels=1 </dev/zero &
feed=$!
env -u PULSE_LATENCY_MSEC python3 - "$work/sink.raw" "$work/sink.stamps" parec -d $sink.monitor --format=s16le --rate=16000 --channels=1 \
  --latency-msec=10 <<'EOF' &
import os, signal, subprocess, sys, time
p = subprocess.Popen(sys.argv[3:], stdout=subprocess.PIPE)
stop = []
signal.signal(signal.SIGINT, lambda *_: stop.append(1))
n = 0
with open(sys.argv[1], 'wb') as out, open(sys.argv[2], 'w') as stamps:
    while not stop:
        b = os.read(p.stdout.fileno(), 320)
        if not b:
            break
        n += len(b)
        stamps.write('%d %d\n' % (time.time_ns() // 1000, n))
        out.write(b)
p.terminate()
p.wait()
EOF
recorder=$!
sleep 1
PULSE_SINK=$sink "$repo/tools/wine-run" "$probe" "$rate" "$channels" "$pause_after" 600 "$buffers" "${LEAD_MS:-400}" "$mode" "$out" "${REPEATS:-1}" \
  >"$work/probe.log"
sleep 1
kill -INT "$recorder"
wait "$recorder" || true
recorder=""
python3 - "$work" "$rate" "$channels" "$mode" "${LEAD_MS:-400}" <<'EOF'
import struct, sys
work = sys.argv[1]
rate_played = int(sys.argv[2])
channels_played = int(sys.argv[3])
rate = 16000
# The first sample's wall clock: reads that end a small step (30 ms or
# less) came soonest after their sound.
firsts, step, last_us, last_bytes = [], 0, None, 0
def close():
    if step and step // 2 * 1000 // rate <= 30:
        firsts.append(last_us - last_bytes // 2 * 1000000 // rate)
for line in open(work + '/sink.stamps'):
    us, n = map(int, line.split())
    if last_us is not None and us - last_us >= 3000:
        close()
        step = 0
    step += n - last_bytes
    last_us, last_bytes = us, n
close()
if not firsts:
    sys.exit('wave_out_lag: the monitor came in large steps: its times cannot be told')
first = min(firsts)
raw = open(work + '/sink.raw', 'rb').read()
samples = struct.unpack('<%dh' % (len(raw) // 2), raw)
# Onsets: a 1 ms step at 500 or louder after 100 ms or more under it.
onsets, quiet, per = [], 1000, rate // 1000
for at in range(0, len(samples) - per, per):
    if max(abs(x) for x in samples[at:at + per]) >= 500:
        if quiet >= 100:
            onsets.append(first + at * 1000000 // rate)
        quiet = 0
    else:
        quiet += 1
dones, held = [], []
pause_at = None
for line in open(work + '/probe.log'):
    f = line.split()
    if f[0] == 'done':
        dones.append((int(f[1]), int(f[3])))
    elif f[0] == 'pause':
        pause_at = int(f[1])
    elif f[0] == 'restart':
        held.append((pause_at, int(f[1])))
# A reset returns what it drops at once: those completions tell nothing.
dones = [d for d in dones if not any(a <= d[0] <= b for a, b in held)]
# Each onset's pitch names its buffer (500 + 125 * (number % 8) Hz), set
# against the completion of the one before it, else (the first of a start)
# the lead-in's last completed before the sound; a pause between them
# taken off.
def pitch(at):
    a, b = at + rate * 5 // 1000, at + rate * 35 // 1000
    ups = [i for i in range(a + 1, b) if samples[i - 1] < 0 <= samples[i]]
    return (len(ups) - 1) * rate / (ups[-1] - ups[0]) if len(ups) > 2 else 0
kept = dict((seq, at) for at, seq in dones if seq >= 0)
heard = {}
leads = [at for at, seq in dones if seq < 0]
for onset in onsets:
    k = round((pitch((onset - first) * rate // 1000000) - 500) / 125)
    if k < 0 or k > 7:
        continue
    writes = [s for s in range(k, len(kept) + 16, 8)]
    best = None
    for s in writes:
        ref = kept.get(s - 1)
        what = 'buffer %d' % (s - 1)
        if ref is None:
            earlier = [at for at in leads if at <= onset]
            if not earlier:
                continue
            ref, what = earlier[-1], 'the lead-in'
        lo, hi = sorted((ref, onset))
        gone = sum(max(0, min(b, hi) - max(a, lo)) for a, b in held)
        off = onset - ref - (gone if onset > ref else -gone)
        if best is None or abs(off) < abs(best[0]):
            best = (off, s, what)
    if best:
        print('buffer %d, after the completion of %s: heard %+.1f ms from it' % (best[1], best[2], best[0] / 1000))
        if best[1] not in heard or abs(best[0]) < abs(heard[best[1]][1]):
            heard[best[1]] = (onset, best[0])
# Over a long play: the silences the sink inserted (an onset 20 ms or more
# late on the one before, a device that ran dry) and the pace of the sound
# heard and of the completions, each against the wall clock, held spans
# taken off.
def played(a, b):
    return b - a - sum(max(0, min(y, b) - max(x, a)) for x, y in held)
# Each written buffer's onset nearest its completion; one over a second
# away from it is another buffer's taken for it (the pitches repeat every 8).
heard = sorted((seq, at) for seq, (at, off) in heard.items() if abs(off) < 1000000 and seq in kept)
buffer_us = (500 if rate_played > 8000 else 200) * 1000
gaps = [played(a[1], b[1]) - (b[0] - a[0]) * buffer_us for a, b in zip(heard, heard[1:])]
late = [g for g in gaps if g >= 20000]
completed = sorted((seq, at) for seq, at in kept.items())
if len(heard) > 2 and len(completed) > 2:
    print('heard %d buffers of %d; silences %d (%s ms); pace of the sound %.4f, of the completions %.4f' % (
        len(heard), len(completed), len(late), ' '.join('%d' % (g / 1000) for g in late) or 'none',
        (heard[-1][0] - heard[0][0]) * buffer_us / played(heard[0][1], heard[-1][1]),
        (completed[-1][0] - completed[0][0]) * buffer_us / played(completed[0][1], completed[-1][1])))

# Against Wine's position: each (re)start's excess, the most the position
# stood past what the device can have played since it (re)started (its
# position then plus the bytes per second times the time since), over the
# first 0.5, 1 and 1.5 s; and each buffer's lag, from when the position
# passed its first byte to its tone's onset at the sink, a pause between
# them taken off.
mode, lead_ms = int(sys.argv[4]), int(sys.argv[5])
bps = rate_played * channels_played * 2
lead_bytes = rate_played * lead_ms // 1000 * channels_played * 2
buf_bytes = rate_played * (500 if rate_played > 8000 else 200) // 1000 * channels_played * 2
poss, restarts, writes = [], [], []
for line in open(work + '/probe.log'):
    f = line.split()
    if f[0] == 'pos':
        poss.append((int(f[1]), int(f[2])))
    elif f[0] == 'write':
        writes.append((int(f[1]), int(f[3])))
    elif f[0] == 'restart':
        restarts.append(int(f[1]))
# Segments: from the first write, then from each restart (a reset's from
# its new lead-in's write, the position back at 0).
segs = [(writes[0][0], 0)]
for at in restarts:
    if mode in (1, 2):
        lead = [w for w, q in writes if q == -1 and w <= at]
        segs.append((lead[-1], 0))
    else:
        before = [p for t, p in poss if t < at]
        segs.append((at, before[-1] if before else 0))
ends = [s for s, _ in segs[1:]] + [10 ** 20]
stream, placed = 0, []
for at, seq in writes:
    n = max(i for i, (s0, _) in enumerate(segs) if s0 <= at)
    if mode in (1, 2) and seq == -1 and n > 0:
        stream = 0
    placed.append((seq, stream, n))
    stream += lead_bytes if seq == -1 else buf_bytes
def cross(b, lo, hi):
    prev = None
    for t, p in poss:
        if t < lo:
            continue
        if t >= hi:
            break
        if p >= b:
            if prev is None or p == prev[1]:
                return t
            return prev[0] + (t - prev[0]) * (b - prev[1]) / (p - prev[1])
        prev = (t, p)
    return None
for n, (s0, base) in enumerate(segs):
    ex = []
    for w in (500000, 1000000, 1500000):
        vals = [p - base - bps * (t - s0) / 1e6 for t, p in poss if s0 <= t < min(ends[n], s0 + w)]
        ex.append(max(vals) * 1000 / bps if vals else float('nan'))
    lags = []
    for seq, b, m in placed:
        if m != n or seq < 0:
            continue
        t = cross(b + 1, s0, ends[n])
        if t is None:
            continue
        near = [o for o in onsets if abs(o - t) < 1000000 and
                round((pitch((o - first) * rate // 1000000) - 500) / 125) == seq % 8]
        if near:
            o = min(near, key=lambda o: abs(o - t))
            lags.append((seq, (played(t, o) if o > t else o - t) / 1000))
    print('start %d: excess %+.0f / %+.0f / %+.0f ms over 0.5 / 1 / 1.5 s; heard after the position: %s' % (
        n, ex[0], ex[1], ex[2], ' '.join('b%d %+.0f' % l for l in lags)))
EOF
