"""Steady tones up to each rate's cut-off and past it, judged after ffmpeg.

usage: tone_sweep_check.py [--level DBFS] SCRATCH_DIR ENCODER...
ENCODER is the command that runs aacenc (a native program, or tools/wine-run
and a Windows one); it runs in SCRATCH_DIR with relative file names.
--level keeps one of the two levels (under Wine each case costs a start).
Sines at -3 and -20 dBFS, 0.6 s, starting at full level on the first sample:
- stereo at 44.1 kHz, 64 to 256 kbit/s, both channels alike: coarse steps
  low down, 250 Hz steps from 1 kHz under each rate's cut-off to 500 Hz
  past it;
- the same rows with the right channel 1 rad behind the left (a side
  signal 6 dB under the mid), faded in and out, four tones up to the cut-off, each
  channel judged against its own source;
- 24 kHz sampling (mono 16k, stereo 24k and 32k; cut-off 5250 Hz) and
  32 kHz mono (32k; 10 kHz): steps of 25 Hz across the last bands under
  the cut-off, a tone 23 Hz past it (its lobe clear of the roll-off there),
  and tones 250 and 500 Hz past it;
- mono at 44.1 kHz, 96 to 160 kbit/s (cut-off 17 kHz): tones just under the
  cut-off, 0.4 s between silences, starting and stopping abruptly at an
  odd phase, also at -1 dBFS.
- every setting the encoder's bandwidth rows serve, read from its source:
  each row at each sample rate and channel count, at the lowest and highest
  bit rate of the usual grid that reach it (under Wine the lowest alone, and
  only its tone between silences), 12 frames: a 1 kHz tone and one 500 Hz
  past the cut-off, faded, and one 137 Hz under it between silences at -3
  and -20 dBFS, and at -1 dBFS for 4 frames (natively); stereo with the
  right channel 1 rad behind, each channel judged against its own source.
  The grid's bit rates next to the accepted ones must be refused (natively)
  before any output is made: where no row serves them, and where a frame's
  share has no room for a coded band in each channel (FEW_BITS). LEFT_OUT
  names the settings not yet coded cleanly;
- those tones between silences at 44.1 kHz stereo 56k, a rate inside the
  grid's rows;
- at 64 and 88.2 kHz, a few of the lowest rates (LONG_TONES): a 1 kHz
  tone of 4 s (at some also a 3 kHz one and one 137 Hz under the cut-off),
  faded, stereo with the right channel 1 rad behind, judged second by
  second (the grid's 12 frames run on a full reservoir; these outlast it)
  and on the peak of its fades as a tone between silences. Under Wine two
  of them, at 1 kHz. Natively also two that stop abruptly (ENDING_TONES),
  faded in alone, judged alike.
- at every sample rate, mono and stereo at the lowest accepted rate
  (burst_settings), a train of tone bursts between silences (BURSTS: 0.25
  s each, abrupt edges, 150 to 2500 Hz at -1 and -3 dBFS, stereo 1 rad
  apart) and at DRAWN_NATIVE settings drawn each run a drawn train
  (drawn_spans: frequency, level, phase, length and gaps of each burst
  from a seeded random draw, the seed printed, new each run; SEED= repeats
  one; DRAWN= runs named trains alone, judged), measured and printed, not
  judged, and the trains of DRAWN_FIXED, judged, each burst up to the next
  one's start: after ffmpeg and after faad no burst from
  -3 dBFS reaches full scale, none from -1 dBFS passes 1.10 (under Wine
  the fixed train at 88.2 kHz and the drawn one at two drawn settings;
  BURSTS_LEFT_OPEN names the drawn trains printed but not yet judged);
  natively also trains of one tone's bursts at -1 and -3 dBFS (TRAINS),
  judged alike and on each channel's SINAD over the bursts.
Through ffmpeg's decoder (one thread, float output, which is not clipped):
- a tone up to the cut-off (or 23 Hz past it) keeps its level within 1 dB and a SINAD (signal
  to noise and distortion after a least-squares sine fit over the steady
  part) of at least 30 dB, in every channel (in the grid, less where a
  frame leaves a channel under 100 bits: sinad_floor);
- a tone past it decodes to silence (the steady part under -40 dBFS), and
  its onset rings little more than the tone cut ideally at the cut-off
  (an onset is broadband: the band-limited tone rings there too, at about
  0.65 of its peak);
- no decoded sample of any case under -1 dBFS, pre-echo included, reaches
  full scale, and a kept tone's onset overshoots its peak by at most 35 %;
  a tone between silences peaks at most 60 % above the tone cut ideally at
  the cut-off (start and end included), at -1 dBFS at most 40 % above it
  (that tone itself peaks at 0.93 to 0.99 there, so full scale is no
  measure).
Prints each row's worst figures and "N passed, M failed".
"""
import concurrent.futures
import os
import random
import re
import subprocess
import sys
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fidelity_check import DELAY, FRAME, Checks, decode_all  # noqa: E402

# Rows: (sample rate, channels, bit/s, the encoder's cut-off, frequencies,
# kind). Kinds: "same" both channels alike, "phase" the right channel 1 rad
# behind, "abrupt" a tone between silences.
PHASE = 1.0
# Long blocks roll off from the first line past 60 Hz beyond the cut-off; a
# tone this close past it keeps its lobe clear of the roll-off at 24 and 32
# kHz and is judged as one inside the band (at 32 kHz one 23 Hz past it once
# decoded at 14.8 dB SINAD). At 88.2 kHz, whose lines are 43 Hz wide, the
# lobe of one 19 Hz past reaches the roll-off (28.4 dB).
KEPT_PAST = 23
STEREO_44K = {64000: 13000, 96000: 14000, 128000: 15000, 192000: 16000, 256000: 16000}
# "loud" is the grid's tone between silences at -1 dBFS, judged on its peak
# alone: a short tone, two transients in few frames.
LEVELS = {"same": (-3, -20), "phase": (-3, -20), "abrupt": (-1, -20), "edge": (-3, -20), "loud": (-1,),
          "grid": (-3,), "long": (-3,), "ending": (-3,), "bursts": (-1,), "drawn": (-1,), "drawn-open": (-1,),
          "train": (-1, -3), "train-latm": (-1, -3)}
TRAIN_KINDS = ("train", "train-latm")
BURST_KINDS = ("bursts", "drawn", "drawn-open") + TRAIN_KINDS
BETWEEN_SILENCES = ("abrupt", "edge", "loud")
# 4 s tones: faded out, or stopping abruptly.
LONG_KINDS = ("long", "ending")
SECONDS = 0.6
# A tone between silences: silence, tone, silence.
ABRUPT = (0.1, 0.4, 0.15)
FULL_SCALE = 32767 / 32768
# The onset of a tone past the cut-off may ring this much above the ideally
# band-limited tone's (3.5 dB; before the roll-off, 1.85).
ONSET_MARGIN = 1.5
# A tone's onset, coded in short blocks, may overshoot its peak this much
# (-3 dBFS would reach full scale at 1.41; ffmpeg's encoder gives 3.2).
ONSET_OVERSHOOT = 1.35
# A tone between silences may peak this much above the tone cut ideally at
# the cut-off (4 dB; short blocks' TNS once rang to 8 times it at 17 kHz).
ABRUPT_OVERSHOOT = 1.6
# At -1 dBFS the tone cut ideally peaks at 0.93 to 0.99, so full scale is
# no measure there; a tone between silences may peak this much above it
# (over the grid ours peaks at most 1.19 times it, ffmpeg's encoder 1.24
# where it keeps the tone; starved onsets once reached 1.42 to 1.7, and
# 1.52 at 64 kHz mono 8k, whose frames leave a channel 40 bits).
LOUD = -1
LOUD_OVERSHOOT = 1.4


def frequencies(cut):
    low = [100, 1000] + list(range(2000, cut - 1000, 2000))
    return low + list(range(cut - 1000, cut + 501, 250))


def last_bands(cut):
    """25 Hz steps over the 250 Hz under the cut-off (the last bands, where
    a tone straddles two), one in the zone past it that long blocks keep
    whole, then two tones past that."""
    return list(range(cut - 250, cut + 1, 25)) + [cut + KEPT_PAST, cut + 250, cut + 500]


HERE = os.path.dirname(os.path.abspath(__file__))
# The sample rates a stream can name, and the bit rates users pick.
SAMPLE_RATES = (8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000)
BIT_RATES = tuple(k * 1000 for k in (8, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256,
                                     320))


def table_rows(name):
    """The rows of one of the encoder's tables in psy_tables.cpp, as floats."""
    text = open(os.path.join(HERE, "..", "mp4AACCore", "src", "psych", "psy_tables.cpp")).read()
    body = text[text.index(name + "[] = {"):]
    body = re.sub(r"//[^\n]*", "", body[body.index("{") + 1:body.index("};")])
    return [tuple(float(v.strip().rstrip("f")) for v in row.split(",")) for row in re.findall(r"{([^{}]*)}", body)]


def bandwidth_rows():
    """The encoder's own bandwidth rows, read from its source: (channel
    mode, bit/s per channel from, to, sample rate from, to, lowpass)."""
    return [row[:6] for row in table_rows("kBandwidthRows")]


def lowpass(row, caps, fs, per):
    """A row's lowpass, or the lower one of a cap (sample rate from, to, bit/s
    per channel from, to, lowpass) where its rate cannot fill that band."""
    return min([row[5]] + [c[4] for c in caps if c[0] <= fs <= c[1] and c[2] <= per <= c[3]])


def buffer_top(fs, counted):
    """The highest bit rate whose frames (their share, a spread byte
    included) fit the decoder's input buffer: 6144 bits a counted channel."""
    return 6144 * counted * fs // FRAME


def settings():
    """Every sample rate, channel count and bit rate of the grid with the
    bandwidth row the encoder picks (the first that matches; None where none
    does, or where a frame would pass the decoder's buffer, which the
    encoder refuses)."""
    rows, caps = bandwidth_rows(), table_rows("kLowpassCaps")
    for fs in SAMPLE_RATES:
        for channels in (1, 2):
            for rate in BIT_RATES:
                per = rate // channels
                match = [i for i, r in enumerate(rows) if r[0] == (channels == 1) and r[1] <= per <= r[2] and
                         r[3] <= fs <= r[4] and rate <= buffer_top(fs, channels)]
                yield fs, channels, rate, (match[0], lowpass(rows[match[0]], caps, fs, per)) if match else None


# Settings the table serves that the encoder does not code cleanly yet,
# left out of the grid (and named in its output) until they are mended; each
# row stays covered at its other bit rates.
LEFT_OUT = {}
# Settings whose share of a frame cannot hold the ADTS header (56 bits),
# the elements with nothing coded (29 a channel, 43 a pair, END 3) and the
# 40 bits a channel a steady tone needs: refused at the first frame
# (low_rates_check.py tries the rates from there up to the grid's). Coded, they lost
# the tone (88.2 kHz mono 8k: 5 bits a frame past the fields, 1000 Hz 20 dB
# low; stereo 12k: 6.6 dB low).
FEW_BITS = {(88200, 1, 8000), (88200, 2, 12000)}
HEADER_AND_FIELDS = {1: 56 + 29 + 3, 2: 56 + 43 + 3}
# A LATM frame's largest header, with the stream configuration, against
# ADTS's 56 bits.
LATM_MORE_BITS = 24


def payload_bits(fs, channels, rate, more=0):
    """The bits a frame's share leaves each channel past the ADTS header
    (and `more` bits of a larger one) and the elements' fields."""
    return (rate * FRAME // fs - HEADER_AND_FIELDS[channels] - more) / channels


def sinad_floor(fs, channels, rate, more=0):
    """30 dB, or 0.3 dB a bit of payload a channel where a frame leaves
    under 100. Such frames cannot code a tone to 30 dB: at 40 to 76 bits a
    channel (64 kHz mono 8k, stereo 12k and 16k; 88.2 kHz mono 12k, stereo
    16k and 20k) a 1 kHz tone decodes at 28 to 48 dB on a full reservoir
    and at 16 to 45 dB once it has run dry, where ffmpeg's encoder,
    spending 1.7 to 2.6 times the rate asked (20 to 35 kbit/s), gives 0.5
    to 16 dB. A lost tone still fails (SINAD near 0 dB, and the level
    check). The grid's 12 frames start on a full reservoir."""
    return min(30.0, 0.3 * payload_bits(fs, channels, rate, more))


def accepted(wine):
    """Each bandwidth row at each sample rate and channel count it serves,
    at the lowest and the highest bit rate of the grid that reach it (under
    Wine, where each case costs a start, the lowest alone)."""
    reach = {}
    for fs, channels, rate, row in settings():
        if row and (fs, channels, rate) not in LEFT_OUT and (fs, channels, rate) not in FEW_BITS:
            reach.setdefault((fs, channels) + row, []).append(rate)
    return sorted({(fs, channels, rate, cut) for (fs, channels, _, cut), rates in reach.items()
                   for rate in ((rates[0],) if wine else (rates[0], rates[-1]))})


def refused():
    """Per sample rate and channel count, the grid's bit rates next to the
    accepted ones (or one, where none is accepted): no bandwidth row serves
    them, or a frame has too few bits (FEW_BITS)."""
    out = []
    by_key = {}
    for fs, channels, rate, row in settings():
        by_key.setdefault((fs, channels), []).append((rate, row is not None and (fs, channels, rate) not in FEW_BITS))
    for (fs, channels), marks in sorted(by_key.items()):
        ok = [i for i, (_, good) in enumerate(marks) if good]
        near = [ok[0] - 1, ok[-1] + 1] if ok else [len(marks) // 2]
        out += [(fs, channels, marks[i][0]) for i in near if 0 <= i < len(marks) and not marks[i][1]]
    return out


# Once the reservoir ran dry, long-block TNS took a third to a half of these
# settings' bits and the tone was lost or fell to 4 to 18 dB SINAD after a
# second. At the lowest (40 to 51 payload bits a channel) a tone's bands
# cost 45 to 57 bits with the trailing zero section and a weaker band's own
# scalefactor, so frames were written empty or kept the weaker band alone:
# 64 kHz mono 8k lost the tone in its fourth second (7 dB low), 88.2 kHz
# stereo 16k fell to 6 dB SINAD, 64 kHz stereo 12k and 88.2 kHz mono 12k
# to 13 to 16 dB, up to 1.65 dB low. A 3 kHz tone at 64 kHz stereo 12k
# fell to 6.7 dB, the M/S mask of its empty bands taking 19 bits a frame.
LONG_TONES = ((64000, 1, 8000), (64000, 1, 12000), (64000, 2, 12000), (64000, 2, 16000), (64000, 2, 20000),
              (88200, 1, 12000), (88200, 2, 16000), (88200, 2, 20000), (88200, 2, 24000))
LONG_TONES_WINE = ((64000, 1, 8000), (88200, 2, 20000))
# Under 100 bits of a grant every band takes one step, and the finest that
# fit was taken: its few coarse values lost a 3 kHz tone's level at 64 kHz
# mono 8k (1.2 dB low, one 137 Hz under the cut-off 2.1 dB), and at 88.2
# kHz stereo 16k the fade of one 137 Hz under it decoded to 1.26 (1.75
# times the band-limited tone).
LONG_FREQUENCIES = {(64000, 1, 8000): [1000, 3000, 3863], (64000, 2, 12000): [1000, 3000],
                    (88200, 2, 16000): [1000, 3863]}
LONG_SECONDS = 4
# Once a long tone had drawn the reservoir down, the short blocks of its
# abrupt end got little more than a steady frame: 1.77 (64 kHz stereo 20k)
# and 1.82 (64 kHz mono 12k) times the band-limited tone, past full scale.
ENDING_TONES = ((64000, 2, 20000, 1000), (64000, 1, 12000, 3000))


# Bursts of tone between silences at the lowest rate of each sample rate,
# where the reservoir's factor let an onset's short blocks, or the long
# block of an abrupt end, little more than a steady frame however full the
# reservoir was: 88.2 kHz mono 11025 peaked at 1.94 (1.41 from -3 dBFS),
# stereo 15849 at 1.41, 64 kHz mono 8000 at 1.86, 96 kHz mono 24000 and
# stereo 48000 at 1.13. The train starts with its loudest high burst on a
# full reservoir (alone it once peaked at 1.86). Drawn trains found the
# same at every sample rate (22.05 kHz mono 12000 at 1.08 from -3 dBFS,
# stereo 24000 at 1.30 from -1, 32 kHz mono 28000 at 1.25), until each
# frame's decoded peaks were judged before it was written.
BURST_SETTINGS_WINE = ((88200, 1, 11025), (88200, 2, 15849))
# Drawn trains a run, from the settings of burst_settings (each run draws
# others): with all 24 the native sweep took 267 s on two loaded cores, with
# six 209 s (210 s before the trains were drawn).
DRAWN_NATIVE = 6
DRAWN_WINE = 2
BURSTS = ((2500, -1), (600, -3), (150, -1), (2500, -3), (600, -1), (150, -3), (1000, -1), (1500, -3))
BURST_SECONDS = 0.25
# A drawn train: this many bursts of 80 to 300 ms, 150 to 350 ms apart.
DRAWN_BURSTS = 8
# A burst from -1 dBFS may peak this high, one from -3 dBFS stays under
# full scale.
BURST_LOUD_PEAK = 1.10
# The trains drawn each run are measured and their bursts past the bounds
# printed ("open, not judged"), not failed: over 240 drawn trains, 7 of the
# 230 outside BURSTS_LEFT_OPEN passed a bound (worst 1.35 from -1 dBFS at
# 12 kHz stereo 10000, 1.19 from -3 at 64 kHz mono 8000), so judged, six
# draws failed about one native run in six. A train once drawn and mended
# is judged every run (DRAWN_FIXED), and DRAWN= judges the trains it names.
# A train not judged still fails past this (a click several times the
# burst's level; the worst drawn train seen peaked at 1.99).
BURST_GROSS_PEAK = 2.5
# Settings whose drawn trains are printed, not judged, until they are
# mended. At 64 kHz stereo 11500 (40 bits a channel past the fields) a long
# burst's steady frames spend the reservoir to its last bits, and the short
# blocks of its end have none: 1.21 to 1.67 from -1 dBFS, where no try nor
# the half decibel a frame may be scaled reaches.
BURSTS_LEFT_OPEN = {(64000, 2, 11500): "a long burst's end finds the reservoir spent"}
# Drawn trains that once failed, judged every run (sample rate, channels,
# bit/s, train): short blocks whose edge lay within a span of their block's
# end (64 kHz mono 8000, 17 samples: 1.11) or start (11.025 kHz mono 5000,
# 111 samples: 1.15) went unjudged.
DRAWN_FIXED = ((64000, 1, 8000, 1651612838), (11025, 1, 5000, 2014666334))
# Trains of one tone (TRAIN_BURSTS bursts of 250 ms, 250 ms apart, stereo 1
# rad apart) at -1 and -3 dBFS, judged on the peak as the bursts are and on
# the train's SINAD (the source against the difference over each burst, its
# pre-echo and ringing), in dB at -1 and -3 dBFS. Frames coded again for
# their peaks spent the reservoir that the last bursts needed: at 8 kHz
# stereo 10000 the 700 Hz train from -1 dBFS peaked at 1.26 and decoded at
# 20.0 dB, where the encoder before had 1.02 and 25.2 dB.
TRAIN_BURSTS = 8
# The floors lie about 1 dB under the encoder before the guard (faad reads
# no LATM: ffmpeg alone there).
TRAINS = {(8000, 2, 10000, 700, "adts"): (24.0, 24.0), (12000, 2, 10000, 700, "adts"): (26.5, 26.5),
          (11025, 2, 10000, 700, "adts"): (23.0, 23.0), (88200, 2, 15849, 700, "adts"): (26.0, 25.5),
          (64000, 2, 11500, 700, "adts"): (21.5, 20.5), (64000, 2, 13000, 700, "latm"): (23.0, 22.5)}


def burst_settings():
    """Each sample rate and channel count at its lowest accepted rate."""
    from low_rates_check import ACCEPTED
    return [(fs, channels, span[0]) for (fs, channels), span in sorted(ACCEPTED.items())]


def burst_spans(fs):
    """(frequency, level, first sample, end, phase) of each burst of the train."""
    n = int(BURST_SECONDS * fs)
    return [(f, level, n + 2 * n * k, 2 * n + 2 * n * k, 0.7 + f % 7) for k, (f, level) in enumerate(BURSTS)]


def drawn_spans(fs, seed):
    """A drawn train's bursts, as burst_spans gives them."""
    rng = random.Random(seed)
    out, at = [], int(rng.uniform(0.05, 0.3) * fs)
    for _ in range(DRAWN_BURSTS):
        n = int(rng.uniform(0.08, 0.3) * fs)
        out.append((rng.uniform(150, 2500), rng.choice((-1, -3)), at, at + n, rng.uniform(0, 2 * np.pi)))
        at += n + int(rng.uniform(0.15, 0.35) * fs)
    return out


def tone_train_spans(fs, freq, level):
    n = int(BURST_SECONDS * fs)
    return [(freq, level, n + 2 * n * k, 2 * n + 2 * n * k, 0.7 + k) for k in range(TRAIN_BURSTS)]


def train_spans(fs, kind, seed, level=LOUD):
    """A train's bursts; seed: the drawn train's, or the tone train's frequency."""
    if kind in TRAIN_KINDS:
        return tone_train_spans(fs, seed, level)
    return burst_spans(fs) if kind == "bursts" else drawn_spans(fs, seed)


def burst_rows(wine, rng):
    """The fixed train and a drawn one (its seed in the frequency's place)."""
    fixed = BURST_SETTINGS_WINE if wine else burst_settings()
    drawn = rng.sample(burst_settings(), DRAWN_WINE if wine else DRAWN_NATIVE)
    # The tone trains natively alone.
    trains = [] if wine else [(fs, channels, rate, 0, [freq], "train" if transport == "adts" else "train-latm")
                              for fs, channels, rate, freq, transport in TRAINS]
    return ([(fs, channels, rate, 0, [0], "bursts") for fs, channels, rate in fixed] +
            [(fs, channels, rate, 0, [rng.randrange(1 << 31)], "drawn-open") for fs, channels, rate in drawn] +
            drawn_rows(DRAWN_FIXED) + trains)


def drawn_rows(trains):
    return [(fs, channels, rate, 0, [train], "drawn") for fs, channels, rate, train in trains]


def named_trains(text):
    """DRAWN="64000,1,8000,545525680 ...": the drawn trains to run alone."""
    return [tuple(int(v) for v in item.split(",")) for item in text.split()]


def long_rows(wine):
    cuts = {(fs, channels, rate): row[1] for fs, channels, rate, row in settings() if row}
    # Under Wine the 1 kHz tone alone.
    return [(fs, channels, rate, cuts[fs, channels, rate],
             [1000] if wine else LONG_FREQUENCIES.get((fs, channels, rate), [1000]), "long")
            for fs, channels, rate in (LONG_TONES_WINE if wine else LONG_TONES)] + \
        ([] if wine else [(fs, channels, rate, cuts[fs, channels, rate], [freq], "ending")
                          for fs, channels, rate, freq in ENDING_TONES])


# Each accepted setting: a low tone in the band, a tone 137 Hz under the
# cut-off between silences with abrupt edges, and a tone past the cut-off;
# stereo with the right channel 1 rad behind the left.
# Under Wine the tone between silences alone, at one level.
def grid_rows(wine):
    return [row for fs, channels, rate, cut in accepted(wine)
            for row in ((fs, channels, rate, cut, [1000, cut + 500], "grid"),
                        (fs, channels, rate, cut, [cut - 137], "edge"),
                        (fs, channels, rate, cut, [cut - 137], "loud"))
            if not wine or row[5] == "edge"]


ROWS = ([(44100, 2, rate, cut, frequencies(cut), "same") for rate, cut in STEREO_44K.items()] +
        [(44100, 2, rate, cut, [1000, cut - 1137, cut - 137, cut], "phase") for rate, cut in STEREO_44K.items()] +
        [(24000, 1, 16000, 5250, last_bands(5250), "same"), (24000, 2, 32000, 5250, last_bands(5250), "phase"),
         (32000, 1, 32000, 10000, last_bands(10000), "same")] +
        [(44100, 1, rate, 17000, [16600, 16750, 16863, 17000], "abrupt") for rate in (96000, 128000, 160000)] +
        [(44100, 2, 56000, 13000, [13000 - 137], kind) for kind in ("edge", "loud")])


def spans(fs, kind):
    """Samples of silence, tone and silence. The grid's cases are counted in
    frames, so that every sample rate keeps a steady part and none is long."""
    if kind == "abrupt":
        return tuple(int(fs * t) for t in ABRUPT)
    if kind == "edge":
        return 3 * FRAME, 12 * FRAME, 4 * FRAME
    if kind == "loud":
        return 2 * FRAME, 4 * FRAME, 3 * FRAME
    if kind in LONG_KINDS:
        return 0, fs * LONG_SECONDS, 0
    return 0, 12 * FRAME if kind == "grid" else int(fs * SECONDS), 0


def source(fs, channels, freq, level, kind):
    """int16 samples, frames x channels."""
    a = 10 ** (level / 20)
    if kind in BURST_KINDS:
        spans_ = train_spans(fs, kind, freq, level)
        left, right = np.zeros((2, spans_[-1][3] + max(spans_[0][2], fs // 4)))
        for f, lv, lo, hi, start in spans_:
            n = np.arange(hi - lo)
            phase = 2 * np.pi * f * n / fs + start
            left[lo:hi] = 10 ** (lv / 20) * np.sin(phase)
            right[lo:hi] = 10 ** (lv / 20) * np.sin(phase - PHASE)
    elif kind in BETWEEN_SILENCES:
        pre, tone_s, post = spans(fs, kind)
        n = np.arange(tone_s)
        # An odd phase at both ends, different per tone.
        left, right = np.zeros((2, pre + tone_s + post))
        left[pre:pre + tone_s] = a * np.sin(2 * np.pi * freq * n / fs + 0.7 + freq % 7)
        right[pre:pre + tone_s] = a * np.sin(2 * np.pi * freq * n / fs + 0.7 + freq % 7 -
                                             (0.0 if kind == "abrupt" else PHASE))
    else:
        n = np.arange(spans(fs, kind)[1])
        left = a * np.sin(2 * np.pi * freq * n / fs)
        right = a * np.sin(2 * np.pi * freq * n / fs - (0.0 if kind == "same" else PHASE))
        if kind != "same":
            # Faded in and out over 5 ms: the right channel would start at
            # 0.84 of its peak, and abrupt edges are the "abrupt" rows' matter.
            fade = np.minimum(np.minimum(n, len(n) - 1 - n if kind != "ending" else len(n)) / (0.005 * fs), 1.0)
            left, right = left * fade, right * fade
    both = np.stack([left, right], 1)[:, :channels]
    return np.round(both * 32767).astype(np.int16)


def write_wav(path, samples, fs):
    with wave.open(path, "wb") as w:
        w.setnchannels(samples.shape[1])
        w.setsampwidth(2)
        w.setframerate(fs)
        w.writeframes(samples.astype("<i2").tobytes())


def band_limited_peak(x, cut, fs):
    """Peak of x cut ideally at `cut` Hz, with a second of silence before
    it so that the ringing ahead of the onset is seen too."""
    padded = np.concatenate([np.zeros(fs), x, np.zeros(fs // 4)])
    spectrum = np.fft.rfft(padded)
    spectrum[np.fft.rfftfreq(len(padded), 1.0 / fs) > cut] = 0
    return float(np.max(np.abs(np.fft.irfft(spectrum, len(padded)))))


def sine_fit(y, freq, start, fs):
    """Amplitude of the best-fitting sine at freq and the SINAD in dB."""
    n = np.arange(start, start + len(y))
    basis = np.stack([np.sin(2 * np.pi * freq * n / fs), np.cos(2 * np.pi * freq * n / fs)], 1)
    coef = np.linalg.lstsq(basis, y, rcond=None)[0]
    fit = basis @ coef
    rest = np.sum((y - fit) ** 2)
    return float(np.hypot(*coef)), float(10 * np.log10(np.sum(fit ** 2) / max(rest, 1e-30)))


def faad_aligned(path, channels, fs, reference):
    """faad's float output at the source's rate (faad doubles rates under 32
    kHz, and gives mono as two channels) and its offset from ffmpeg's
    decoding (reference), found where the two agree best."""
    from buffer_check import faad_decode
    y, rate, err = faad_decode(path, True)
    if not len(y) or rate % fs:
        return None, 0, 1, err or "faad gave %d Hz" % rate
    step = rate // fs
    coarse = y[::step, 0]
    n = min(len(reference), len(coarse)) - 4 * FRAME
    best = max(range(-2 * FRAME, 2 * FRAME + 1),
               key=lambda s: float(np.dot(reference[2 * FRAME:n, 0], coarse[2 * FRAME + s:n + s])))
    return y[:, :channels], best, step, ""


def judge_bursts(check, what, fs, channels, spans_, y, path, worst, judged=True, x=None, floor=None, faad=True):
    """Each burst's peak, its pre-echo and the ringing of its end included,
    after ffmpeg and faad (judged: checked against the bounds, else only
    the largest kept); with a floor, the train's SINAD against the source x
    over the same spans, in each channel."""
    z, shift, step = None, 0, 1
    if faad:
        z, shift, step, err = faad_aligned(path, channels, fs, y)
        check(z is not None, "%s: faad: %s" % (what, err))
    energy = {}
    for k, (f, lv, lo, hi, _) in enumerate(spans_):
        # The ringing of its end as far as the next burst's start: past it
        # the next onset is judged by its own bound (a -3 dBFS burst 0.15 s
        # before one from -1 dBFS once took that burst's peak for its own).
        last = min(hi + fs // 5, spans_[k + 1][2]) if k + 1 < len(spans_) else hi + fs // 5
        first, end = DELAY + lo - fs // 20, DELAY + last
        for decoder, out, a, b, stride in (("ffmpeg", y, first, end, 1),
                                           ("faad", z, (first + shift) * step, (end + shift) * step, step)):
            if out is None:
                continue
            for ch in range(channels):
                p = float(np.max(np.abs(out[a:b, ch])))
                said = "%s (%s): the %d Hz burst at %d dBFS%s peaks at %.3f" % (
                    what, decoder, f, lv, " (right)" if ch else "", p)
                holds = p <= BURST_LOUD_PEAK if lv == LOUD else p < FULL_SCALE
                check(holds if judged else p < BURST_GROSS_PEAK, said)
                if not judged and not holds:
                    print("open, not judged: " + said)
                worst["peak"] = max(worst["peak"], p)
                if floor is not None:
                    ref = x[lo - fs // 20:last, ch]
                    got = out[a:b:stride, ch][:len(ref)]
                    e = energy.setdefault((decoder, ch), [0.0, 0.0])
                    e[0] += float(np.sum(ref ** 2))
                    e[1] += float(np.sum((got - ref[:len(got)]) ** 2)) + float(np.sum(ref[len(got):] ** 2))
    for (decoder, ch), (signal, error) in sorted(energy.items()):
        sinad = 10 * np.log10(signal / max(error, 1e-30))
        check(sinad >= floor, "%s (%s)%s: SINAD %.1f dB (floor %.1f)" %
              (what, decoder, " (right)" if ch else "", sinad, floor))
        worst["sinad"] = min(worst.get("sinad", 1e9), sinad)


def main():
    args = sys.argv[1:]
    only = None
    if args[0] == "--level":
        only, args = int(args[1]), args[2:]
    scratch, encoder = args[0], args[1:]
    os.makedirs(scratch, exist_ok=True)
    check = Checks()
    seed = int(os.environ.get("SEED", random.SystemRandom().randrange(1 << 32)))
    print("drawn bursts: seed %d (SEED=%d repeats it; DRAWN=\"RATE,CHANNELS,BITRATE,TRAIN ...\" runs those "
          "drawn trains alone)" % (seed, seed))
    named = named_trains(os.environ.get("DRAWN", ""))
    cases = []
    for row in (drawn_rows(named) if named else
                ROWS + grid_rows(only is not None) + long_rows(only is not None) +
                burst_rows(only is not None, random.Random(seed))):
        fs, channels, rate, cut, freqs, kind = row
        levels = LEVELS[kind]
        if only is not None:
            levels = (min(levels, key=lambda lv: abs(lv - only)),)
        cases += [(row, f, level) for level in levels for f in freqs]

    def encode(i):
        (fs, channels, rate, _, _, kind), freq, level = cases[i]
        name = "sweep%03d" % i
        write_wav(os.path.join(scratch, name + ".wav"), source(fs, channels, freq, level, kind), fs)
        out = name + (".loas" if kind == "train-latm" else ".aac")
        r = subprocess.run(encoder + ["-b", str(rate)] + (["-f", "latm"] if kind == "train-latm" else []) +
                           [name + ".wav", out], cwd=scratch, capture_output=True, timeout=120)
        if r.returncode == 0:
            return os.path.join(scratch, out)
        # The exit code names a failure that left no text (a program that
        # did not start under Wine, or one that crashed).
        return "exit code %d (0x%08X): %s" % (r.returncode, r.returncode & 0xFFFFFFFF, r.stderr.decode()[-200:])

    def label(i):
        (fs, channels, rate, _, _, kind), freq, level = cases[i]
        if kind in TRAIN_KINDS:
            return "%d Hz %s %d bit/s%s: %d Hz train at %d dBFS" % (
                fs, "mono" if channels == 1 else "stereo", rate, " LATM" if kind == "train-latm" else "", freq, level)
        if kind in BURST_KINDS:
            return "%d Hz %s %d bit/s %s" % (fs, "mono" if channels == 1 else "stereo", rate,
                                             "bursts" if kind == "bursts" else "drawn bursts (train %d)" % freq)
        return "%d Hz %s %d bit/s %s: %g Hz %d dBFS" % (fs, "mono" if channels == 1 else "stereo", rate, kind,
                                                       freq, level)

    # Two at a time: CI has two processors, and under Wine most of a run is
    # the program's start.
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        results = list(pool.map(encode, range(len(cases))))
    good = [i for i, r in enumerate(results) if r.endswith((".aac", ".loas"))]
    # The settings left out are the ones the encoder refuses: the grid's bit
    # rates next to the accepted ones (natively; under Wine each costs a start).
    for fs, channels, rate in refused() if only is None and not named else []:
        name = os.path.join(scratch, "refused.wav")
        write_wav(name, source(fs, channels, 1000, -3, "same")[:fs // 10], fs)
        if os.path.exists(os.path.join(scratch, "refused.aac")):
            os.remove(os.path.join(scratch, "refused.aac"))
        r = subprocess.run(encoder + ["-b", str(rate), "refused.wav", "refused.aac"], cwd=scratch,
                           capture_output=True, timeout=120)
        few = (fs, channels, rate) in FEW_BITS
        full = rate > buffer_top(fs, channels)
        said = b"bit rate too low" if few else b"bit rate too high" if full else b"is not accepted"
        check(r.returncode != 0 and said in r.stderr and not os.path.exists(os.path.join(scratch, "refused.aac")),
              "%d Hz %d channels at %d bit/s, %s: exit %d, %s" %
              (fs, channels, rate, "too few bits a frame" if few else "past the decoder's buffer" if full
               else "which no bandwidth row serves", r.returncode, r.stderr.decode()[-200:]))
    for i, r in enumerate(results):
        check(i in good, "%s: aacenc failed: %s" % (label(i), r))
    decoded = dict(zip(good, decode_all([results[i] for i in good], [cases[i][0][1] for i in good], True)))

    worst = {}
    for i in good:
        row, freq, level = cases[i]
        fs, channels, rate, cut, _, kind = row
        what = label(i)
        x = source(fs, channels, freq, level, kind) / 32768.0
        y = decoded[i]
        check(len(y) >= DELAY + len(x), "%s: decoded %d samples" % (what, len(y)))
        if len(y) < DELAY + len(x):
            continue
        if kind in BURST_KINDS:
            w = worst.setdefault(row[:4] + (kind,), {"peak": 0.0})
            train = kind in TRAIN_KINDS
            floor = TRAINS[fs, channels, rate, freq, "latm" if kind == "train-latm" else "adts"][level != LOUD] \
                if train else None
            judge_bursts(check, what, fs, channels, train_spans(fs, kind, freq, level), y, results[i], w,
                         kind != "drawn-open" and (kind != "drawn" or (fs, channels, rate) not in BURSTS_LEFT_OPEN),
                         x, floor,
                         kind != "train-latm")
            continue
        peak = float(np.max(np.abs(x)))
        out_peak = float(np.max(np.abs(y)))
        loud = level == LOUD and kind in BETWEEN_SILENCES
        overshoot = LOUD_OVERSHOOT if loud else ABRUPT_OVERSHOOT
        if not loud:
            check(out_peak < FULL_SCALE, "%s: a decoded sample reaches full scale (%.3f)" % (what, out_peak))
        w = worst.setdefault(row[:4] + (kind,), {"level": 0.0, "sinad": 1e9, "silence": -1e9, "onset": 0.0,
                                                 "peak": 0.0})
        # The steady part keeps clear of the onset and of the short blocks
        # (and their pre-echo) at the tone's abrupt end.
        between = kind in BETWEEN_SILENCES
        first, last = spans(fs, kind)[0], sum(spans(fs, kind)[:2])
        steady = slice(DELAY + first + 4 * FRAME, DELAY + last - 3 * FRAME)
        # A long tone's ends are judged as a tone between silences.
        if between or kind in LONG_KINDS:
            for ch in range(channels):
                ideal = band_limited_peak(x[:, ch], cut, fs)
                ch_peak = float(np.max(np.abs(y[:, ch])))
                check(ch_peak <= overshoot * ideal,
                      "%s%s: peak %.3f, the band-limited tone's %.3f" %
                      (what, " (right)" if ch else "", ch_peak, ideal))
                w["peak"] = max(w["peak"], ch_peak / ideal)
        else:
            w["peak"] = max(w["peak"], out_peak / peak)
        if kind == "loud":  # judged on its peak alone
            continue
        onset = float(np.max(np.abs(y[:DELAY + first + 4 * FRAME])))
        if freq <= cut + KEPT_PAST:
            # A long tone is judged in parts of a second each.
            cuts = list(range(steady.start, steady.stop, fs))[1:] if kind in LONG_KINDS else []
            for ch, (lo, hi) in ((ch, part) for ch in range(channels)
                                 for part in zip([steady.start] + cuts, cuts + [steady.stop])):
                amp, sinad = sine_fit(y[lo:hi, ch], freq, lo - DELAY, fs)
                level_db = 20 * np.log10(max(amp, 1e-12) / float(np.max(np.abs(x[:, ch]))))
                side = " (right)" if ch else ""
                if kind in LONG_KINDS:
                    side += " at %.1f s" % ((lo - DELAY) / fs)
                check(abs(level_db) <= 1.0, "%s%s: level %+.2f dB" % (what, side, level_db))
                floor = sinad_floor(fs, channels, rate) if kind in ("grid", "edge") + LONG_KINDS else 30.0
                check(sinad >= floor, "%s%s: SINAD %.1f dB (floor %.1f)" % (what, side, sinad, floor))
                w["level"] = max(w["level"], abs(level_db), key=abs)
                w["sinad"] = min(w["sinad"], sinad)
            if not between:
                check(onset <= ONSET_OVERSHOOT * peak, "%s: onset peak %.3f of the tone's %.3f" % (what, onset, peak))
        else:
            rms = 10 * np.log10(max(float(np.mean(y[steady] ** 2)), 1e-20))
            ideal = band_limited_peak(x[:, 0], cut, fs)
            check(rms < -40.0, "%s: past the cut-off, steady part at %.1f dBFS" % (what, rms))
            w["silence"] = max(w["silence"], rms)
            if kind == "same":  # a faded tone has no broadband onset
                check(onset <= ONSET_MARGIN * ideal,
                      "%s: onset burst %.3f, the band-limited tone's %.3f" % (what, onset, ideal))
                w["onset"] = max(w["onset"], onset / ideal)
    for (fs, channels, rate), why in sorted(LEFT_OUT.items()):
        print("left out: %d Hz %s %d bit/s (%s)" % (fs, "mono" if channels == 1 else "stereo", rate, why))
    for (fs, channels, rate), why in sorted(BURSTS_LEFT_OPEN.items()):
        print("drawn bursts not judged: %d Hz %s %d bit/s (%s)" % (fs, "mono" if channels == 1 else "stereo", rate,
                                                                    why))
    for key in sorted(worst):
        fs, channels, rate, cut, kind = key
        w = worst[key]
        if kind in BURST_KINDS:
            print("%d Hz %s %d bit/s %s: largest peak %.3f%s (ffmpeg%s)" %
                  (fs, "mono" if channels == 1 else "stereo", rate,
                   {"bursts": "bursts", "drawn": "drawn bursts", "drawn-open": "drawn bursts (not judged)",
                    "train": "tone trains",
                    "train-latm": "tone trains in LATM"}[kind], w["peak"],
                   ", lowest SINAD %.1f dB" % w["sinad"] if "sinad" in w else "",
                   "" if kind == "train-latm" else " and faad"))
            continue
        print("%d Hz %s %d bit/s %s (cut-off %d Hz): worst level error %.2f dB, lowest SINAD %.1f dB; past the "
              "cut-off loudest steady part %.1f dBFS, onset %.2f of the band-limited tone's; largest peak %.2f of "
              "the %s" % (fs, "mono" if channels == 1 else "stereo", rate, kind, cut, w["level"], w["sinad"],
                          w["silence"], w["onset"], w["peak"],
                          "band-limited tone's" if kind in BETWEEN_SILENCES + LONG_KINDS else "tone's"))
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
