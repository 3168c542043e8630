// Watching a run on the engine double: stream time and the remaining
// estimate, the video figures over the sliding window, the audio and client
// figures, the limits the statistics timer tests, and what the status
// panel is given. Timer ticks are the control's own handler called
// directly, with the double's times and figures scripted before each.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "run_testing.h"

namespace {

using namespace ctlvane;
using Names = std::vector<std::string>;

class Watch : public Run {
 protected:
  // An encoding to a file from the capture devices or from a media file of
  // `seconds` (both streams unless given), its start's calls and events put
  // aside.
  void Encode(bool capture, LONG streamOut = 3, int seconds = 100) {
    Start();
    ASSERT_EQ(Put(D(), kEncoding, VBool(true)), S_OK);
    ASSERT_EQ(Put(D(), kMediaOut, V(1)), S_OK);
    ASSERT_EQ(Put(D(), kStreamOut, V(streamOut)), S_OK);
    if (capture)
      Capture(160, 120);
    else
      FileOf(176, 144, seconds);
    ASSERT_EQ(Method(44), S_OK);
    ASSERT_EQ(Control()->RunState(), 3);
    // A file's session at 10 frames/s of its 15.
    if (!capture) Control()->Records().video.frameRate[0] = 10.0f;
    double_.Calls();
    sink_.events.clear();
  }
  void Script() { double_.SetStats(&stats_); }
  void Tick(UINT_PTR timer, int times = 1) {
    Script();
    for (int i = 0; i < times; ++i) Control()->OnTimer(timer);
  }
  // A method with its inputs, then `outs.held.size()` out arguments; its
  // long or SCODE result.
  LONG Ask(DISPID id, std::vector<VARIANT> in, Outs& outs) {
    in.insert(in.end(), outs.refs.begin(), outs.refs.end());
    Call c;
    Invoke(D(), id, DISPATCH_METHOD, in, &c);
    EXPECT_EQ(c.hr, S_OK) << "method " << id;
    const VARIANT& r = c.result.Get();
    return V_VT(&r) == VT_ERROR ? V_ERROR(&r) : V_VT(&r) == VT_I4 ? V_I4(&r) : -1;
  }
  // The events fired since the last look: "KRError 800A03F4", "MaxSize",
  // "MaxDuration" or the event's id.
  Names Fired() {
    Names names;
    for (const E& e : sink_.events) {
      if (e.id == 3) {
        char code[24];
        std::snprintf(code, sizeof code, "KRError %08lX", static_cast<unsigned long>(std::stol(e.args[0])));
        names.push_back(code);
      } else {
        names.push_back(e.id == 10 ? "MaxSize" : e.id == 11 ? "MaxDuration" : std::to_string(e.id));
      }
    }
    sink_.events.clear();
    return names;
  }
  void VideoKBytes(uint32_t kilobytes) { stats_.video.word[2] = kilobytes; }
  // Audio entry `i`: codec, encoded bytes and samples, stream time (ms).
  void AudioEntry(int i, int32_t codec, uint32_t bytes, uint32_t samples = 0, uint32_t ms = 5000) {
    stats_.audio.entry[i] = {codec, bytes, samples, ms};
  }
  void NoAudio() {
    for (int i = 0; i < 5; ++i) AudioEntry(i, -1, 0, 0, 0);
  }

  EngineDoubleStats stats_{};
};

constexpr LONG kFailed = static_cast<LONG>(E_FAIL);

TEST_F(Watch, StreamTimeAndTheRemainingEstimate) {
  Start();
  Outs stopped(1);
  EXPECT_EQ(Ask(46, {}, stopped), 0) << "not running";
  EXPECT_EQ(stopped.Text(), L"0");

  // A 100 s file: the estimate starts at 4 s of stream time; the source
  // left is scaled by the media time spent per second of source since the
  // first, whose media time is the baseline.
  const struct {
    const char* what;
    bool capture;
    double streamTime, mediaTime;
    bool engineFails;
    LONG elapsed, remaining;
    Names fired;
  } steps[] = {
      {"file at 0.4 s", false, 0.4, 1.5, false, 0, 100, {}},
      {"file at 0.9 s", false, 0.9, 2.0, false, 0, 100, {}},
      {"file at 3.9 s: no new baseline", false, 3.9, 4.9, false, 3, 100, {}},
      {"file at 11.0 s, 5 s of media time later", false, 11.0, 7.0, false, 11, 45, {}},
      {"file at 51.0 s, 25 s later", false, 51.0, 27.0, false, 51, 25, {}},
      {"file stream time refused", false, 0, 30.0, true, 0, 100, {"KRError 800A042B"}},
      {"capture at 7.5 s: no estimate", true, 0, 7.5, false, 7, 0, {}},
      {"capture time refused", true, 0, 9.0, true, 0, 0, {"KRError 800A042B"}},
  };
  bool capture = true;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    if (capture != s.capture) {
      factory_.connection.reset();
      container_.reset();
      Encode(s.capture);
      capture = s.capture;
    }
    stats_.fileStreamTime = s.streamTime;
    stats_.mediaTime = s.mediaTime;
    Script();
    // Refused to the method and then to the timer.
    for (int i = 0; s.engineFails && i < 2; ++i)
      double_.Answer(s.capture ? "Live.GetCurrentMediaTime" : "File.GetStreamTime", E_FAIL);
    Outs remaining(1);
    EXPECT_EQ(Ask(46, {}, remaining), s.elapsed);
    EXPECT_EQ(remaining.Text(), std::to_wstring(s.remaining));
    EXPECT_EQ(Fired(), s.fired);
    // The stream time timer keeps the same figures.
    Control()->OnTimer(3);
    EXPECT_EQ(Control()->ElapsedSeconds(), s.elapsed);
    EXPECT_EQ(Control()->RemainingSeconds(), s.remaining);
    EXPECT_EQ(Fired(), s.fired);
  }
}

// Video figures of a capture run, 500 ms samples over a 5000 ms window:
// sample k codes k frames and k x 1000 bytes. Rates are over the whole
// 5 s from the first sample; the eleventh replaces the first. Properties
// changed during the run do not move the window made at its start.
TEST_F(Watch, SlidingWindowOfTheVideoFigures) {
  const struct {
    const char* what;
    std::vector<std::pair<DISPID, LONG>> changes;
  } runs[] = {
      {"properties as at the start", {}},
      {"window 2000 ms and refresh 1000 ms set meanwhile", {{kStatWindowDuration, 2000}, {kStatRefreshRate, 1000}}},
      {"window 20000 ms set meanwhile", {{kStatWindowDuration, 20000}}},
      {"source set to a file meanwhile", {{kSourceType, 0}}},
  };
  const struct {
    int sample;
    const wchar_t* figures;  // frame rate, bit rate, total kilobytes
  } expected[] = {
      {1, L"0.2,1600,0"},     {2, L"0.6,4800,2"},       {10, L"11,88000,53"},
      {11, L"13,104000,64"},  {12, L"15,120000,76"},    {21, L"33,264000,225"},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.what);
    Encode(true, 2);
    ASSERT_EQ(Control()->StatisticsWindowEntries(), 10u);
    for (const auto& [id, value] : r.changes) ASSERT_EQ(Put(D(), id, V(value)), S_OK);
    size_t next = 0;
    for (uint32_t k = 1; k <= 21; ++k) {
      const uint32_t bytes = 1000 * k * (k + 1) / 2, frames = k * (k + 1) / 2;
      stats_.video.word[2] = bytes / 1024;
      stats_.video.word[3] = bytes % 1024;
      stats_.video.word[6] = frames;
      Tick(1);
      if (next < std::size(expected) && expected[next].sample == static_cast<int>(k)) {
        Outs figures(3);
        EXPECT_EQ(Ask(47, {}, figures), S_OK) << "sample " << k;
        EXPECT_EQ(figures.Text(), expected[next].figures) << "sample " << k;
        ++next;
      }
    }
    EXPECT_EQ(Fired(), Names{});
    EXPECT_EQ(Control()->StatisticsWindowEntries(), 10u);
    // A stop clears every figure.
    ASSERT_EQ(Method(45), S_OK);
    Outs cleared(3);
    EXPECT_EQ(Ask(47, {}, cleared), S_OK);
    EXPECT_EQ(cleared.Text(), L"0,0,0");
    Outs video(1);
    EXPECT_EQ(Ask(85, {}, video), 0);
    EXPECT_EQ(video.Text(), L"0");
    EXPECT_EQ(Control()->StatisticsWindowEntries(), 0u);
    factory_.connection.reset();
    container_.reset();
    double_.Reset();
  }
}

// GetVideoEncStats by stream and source: a file's figures are over the
// seconds of source coded so far (frames / frame rate, plus one).
TEST_F(Watch, VideoFiguresOfAFileAndWithoutVideo) {
  Start();
  Outs refused(3);
  EXPECT_EQ(Ask(47, {}, refused), static_cast<LONG>(0x800A03F2)) << "encoding not selected";
  EXPECT_EQ(refused.Text(), L"0,0,0");
  EXPECT_EQ(Fired(), Names{"KRError 800A03F2"});

  const struct {
    const char* what;
    LONG streamOut;
    const wchar_t* figures;
  } cases[] = {
      {"video and audio", 3, L"10,8192,11"},
      {"video only", 2, L"10,8192,11"},
      {"audio only: no video figures", 1, L"0,0,0"},
  };
  factory_.connection.reset();
  container_.reset();
  Encode(false);
  // 11 s of a 15 frames/s source at a session's 10: 110 frames coded, 55
  // dropped, 11 KB coded. (The coded frames over the source's rate made 8 s
  // and 13.75 frames/s.)
  stats_.video.word[2] = 11;
  stats_.video.word[6] = 110;
  stats_.video.word[7] = 110;
  stats_.video.word[8] = 55;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Put(D(), kStreamOut, V(c.streamOut)), S_OK);
    Tick(1);
    Outs figures(3);
    EXPECT_EQ(Ask(47, {}, figures), S_OK);
    EXPECT_EQ(figures.Text(), c.figures);
    EXPECT_EQ(Fired(), Names{});
  }
}

// Audio figures: total kilobytes over the entries of codecs 0 to 2, and
// one entry's figures once it has a second of stream time.
TEST_F(Watch, AudioFigures) {
  Start();
  Outs off(4);
  EXPECT_EQ(Ask(69, {V(0)}, off), static_cast<LONG>(0x800A03F2)) << "encoding not selected";
  EXPECT_EQ(off.Text(), L"-1,0,0,0");
  EXPECT_EQ(Fired(), Names{"KRError 800A03F2"});

  factory_.connection.reset();
  container_.reset();
  Encode(true, 3);
  NoAudio();
  AudioEntry(0, 0, 1500, 12000, 4000);
  AudioEntry(2, 2, 600, 4800, 999);
  Tick(1);
  Outs total(1);
  EXPECT_EQ(Ask(84, {}, total), 0);
  EXPECT_EQ(total.Text(), L"2") << "1500 + 600 bytes";

  const struct {
    const char* what;
    SHORT entry;
    LONG result;
    const wchar_t* figures;  // codec, samples, bit rate, bytes
    Names fired;
  } cases[] = {
      {"AMR after 4000 ms", 0, S_OK, L"0,12000,3000,1500", {}},
      {"AAC after 999 ms: nothing yet", 2, S_OK, L"-1,0,0,0", {}},
      {"an entry not enabled", 1, S_OK, L"-1,0,0,0", {}},
      {"entry 5", 5, static_cast<LONG>(0x800A03F4), L"-1,0,0,0", {"KRError 800A03F4"}},
      {"entry -1", -1, static_cast<LONG>(0x800A03F4), L"-1,0,0,0", {"KRError 800A03F4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outs figures(4);
    VARIANT entry;
    V_VT(&entry) = VT_I2;
    V_I2(&entry) = c.entry;
    EXPECT_EQ(Ask(69, {entry}, figures), c.result);
    EXPECT_EQ(figures.Text(), c.figures);
    EXPECT_EQ(Fired(), c.fired);
  }

  AudioEntry(0, 1, 64000, 160000, 4000);
  Tick(1);
  Outs rate(4);
  EXPECT_EQ(Ask(69, {V(0)}, rate), S_OK);
  EXPECT_EQ(rate.Text(), L"1,160000,128000,64000") << "64000 bytes in 4 s";
  EXPECT_EQ(Ask(84, {}, total), 0);
  EXPECT_EQ(total.Text(), L"63");
  Outs capture(4);
  EXPECT_EQ(Ask(90, {}, capture), S_OK);
  EXPECT_EQ(capture.Text(), L"0,0,0,0");

  // A refused audio refresh keeps the last total.
  double_.Answer("Stats.GetAudioEncoderStat", E_FAIL);
  AudioEntry(0, 0, 0);
  Tick(1);
  EXPECT_EQ(Fired(), Names{"KRError 80004005"});
  EXPECT_EQ(Ask(84, {}, total), 0);
  EXPECT_EQ(total.Text(), L"63");

  // Without an audio stream the entries are not looked at.
  ASSERT_EQ(Put(D(), kStreamOut, V(2)), S_OK);
  EXPECT_EQ(Ask(69, {V(0)}, rate), S_OK);
  EXPECT_EQ(rate.Text(), L"-1,0,0,0");
}

// The limits at each tick of a capture run, with 60 KB of audio and the
// given video kilobytes.
TEST_F(Watch, LimitsAreTestedAtEveryStatisticsTick) {
  const struct {
    const char* what;
    LONG maxSize;
    float maxDuration;
    SHORT unit;
    uint32_t videoKBytes;
    double seconds;
    UINT_PTR timer;
    Names fired;  // at each of three ticks
  } cases[] = {
      {"size 100 reached", 100, 0, 2, 40, 10, 1, {"MaxSize"}},
      {"size 100 not reached", 100, 0, 2, 39, 10, 1, {}},
      {"size off", 0, 0, 2, 40, 10, 1, {}},
      {"2 minutes not reached", 0, 2, 2, 0, 119.9, 1, {}},
      {"2 minutes reached at 120 s", 0, 2, 2, 0, 120.0, 1, {"MaxDuration"}},
      {"both reached: the duration alone", 100, 2, 2, 40, 150.0, 1, {"MaxDuration"}},
      {"size reached, duration not yet", 100, 2, 2, 40, 119.0, 1, {"MaxSize"}},
      {"90 s in seconds", 0, 90, 1, 0, 90.0, 1, {"MaxDuration"}},
      {"timer 3 alone: no limits", 100, 2, 2, 40, 150.0, 3, {}},
      {"the progress timer: no limits", 100, 2, 2, 40, 150.0, 2, {}},
  };
  Encode(true, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Put(D(), kMaxSize, V(c.maxSize)), S_OK);
    ASSERT_EQ(Put(D(), kUnitDuration, V(c.unit)), S_OK);
    ASSERT_EQ(Put(D(), kMaxDuration, VDouble(c.maxDuration)), S_OK);
    NoAudio();
    AudioEntry(0, 0, 60 * 1024);
    VideoKBytes(c.videoKBytes);
    stats_.mediaTime = c.seconds;
    Names expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), c.fired.begin(), c.fired.end());
    Tick(c.timer, 3);
    EXPECT_EQ(Fired(), expected);
    EXPECT_EQ(Control()->ElapsedSeconds(), static_cast<LONG>(c.seconds)) << "the stream time is fresh";
    EXPECT_EQ(Control()->RunState(), 3) << "the host stops the run, not the control";
  }
}

// A file written alone has its source ended at the duration limit by the
// engine: the limit, fraction kept, is told at the source's end, once all
// within it is written, not at the stream time's (whose stop cut what the
// encoders still held, and at whole seconds 2.5 s wrote 1.9 s); a second
// and a picture past it only for a source that did not take the stop.
TEST_F(Watch, AFileWrittenAloneTellsItsDurationLimitAtTheSourcesEnd) {
  constexpr UINT_PTR kWatch = 5;
  const struct {
    const char* what;
    double streamTime;
    bool sourceEnd;
    Names fired;
  } steps[] = {
      {"the limit's whole seconds", 2.0, false, {}},
      {"the stream time past the limit", 2.6, false, {}},
      {"the source's end", 2.6, true, {"MaxDuration"}},
  };
  Encode(false, 3, 13);
  ASSERT_EQ(Put(D(), kUnitDuration, V(1)), S_OK);
  ASSERT_EQ(Put(D(), kMaxDuration, VDouble(2.5)), S_OK);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    stats_.fileStreamTime = s.streamTime;
    if (s.sourceEnd) {
      Script();
      Control()->EndAtSourceEnd();
    } else {
      Tick(1);
    }
    EXPECT_EQ(Fired(), s.fired);
    EXPECT_FALSE(Control()->TimerRunning(kWatch)) << "no watch: the source's end tells";
  }
}

TEST_F(Watch, AFileWrittenAloneThatRunsOnIsStillTold) {
  Encode(false, 3, 13);
  ASSERT_EQ(Put(D(), kUnitDuration, V(1)), S_OK);
  ASSERT_EQ(Put(D(), kMaxDuration, VDouble(2.5)), S_OK);
  // 10 pictures/s: a second and a picture past the limit.
  stats_.fileStreamTime = 3.55;
  Tick(1);
  EXPECT_EQ(Fired(), Names{});
  stats_.fileStreamTime = 3.65;
  Tick(1);
  EXPECT_EQ(Fired(), Names{"MaxDuration"});
}

// The last stretch before a 10 s limit is watched on a short timer of its
// own (5) from the statistics tick that finds the limit within two of its
// periods: the watch fires MaxDuration with fresh figures the moment the
// stream time gets there, then ends; the statistics ticks go on firing. A
// stream time the engine refuses ends the watch without a report (the
// next tick reports it), and the stop ends it.
TEST_F(Watch, TheLastStretchBeforeTheDurationLimitIsWatched) {
  constexpr UINT_PTR kWatch = 5;
  const struct {
    const char* what;
    UINT_PTR timer;
    double streamTime;
    bool refused;
    bool watching;
    Names fired;
  } steps[] = {
      {"2 s before: not yet", 1, 8.0, false, false, {}},
      {"0.8 s before: watched", 1, 9.2, false, true, {}},
      {"the watch, 0.1 s before", kWatch, 9.9, false, true, {}},
      {"the watch at the limit", kWatch, 10.0, false, false, {"MaxDuration"}},
      {"the next statistics tick", 1, 10.3, false, false, {"MaxDuration"}},
  };
  Encode(false, 3, 13);
  // Streamed out: a file written alone is ended by the engine at the limit
  // (below).
  ASSERT_EQ(Put(D(), kMediaOut, V(4)), S_OK);
  ASSERT_EQ(Put(D(), kUnitDuration, V(1)), S_OK);
  ASSERT_EQ(Put(D(), kMaxDuration, VDouble(10)), S_OK);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    stats_.fileStreamTime = s.streamTime;
    // 10 s of the 15 frames/s source: 100 frames coded in 10 KB, and 49
    // dropped: the one after the last coded is not yet taken in at the
    // limit. (Over the source taken in the figures read 10.07 frames/s.)
    stats_.video.word[2] = 10;
    stats_.video.word[6] = stats_.video.word[7] = s.streamTime >= 10.0 ? 100 : 0;
    stats_.video.word[8] = s.streamTime >= 10.0 ? 49 : 0;
    Tick(s.timer);
    EXPECT_EQ(Fired(), s.fired);
    EXPECT_EQ(Control()->TimerRunning(kWatch), s.watching);
  }
  Outs figures(3);
  EXPECT_EQ(Ask(47, {}, figures), S_OK);
  EXPECT_EQ(figures.Text(), L"10,8192,10") << "the figures at the limit";

  stats_.fileStreamTime = 9.5;
  Tick(1);
  ASSERT_TRUE(Control()->TimerRunning(kWatch));
  double_.Answer("File.GetStreamTime", E_FAIL);
  Tick(kWatch);
  EXPECT_FALSE(Control()->TimerRunning(kWatch)) << "refused: the watch ends";
  EXPECT_EQ(Fired(), Names{});
  Tick(1);
  ASSERT_TRUE(Control()->TimerRunning(kWatch));
  EXPECT_EQ(Method(45), S_OK) << "StopPlaying";
  EXPECT_FALSE(Control()->TimerRunning(kWatch)) << "stopped: the watch ends";
}

// The last stretch before a 40 KB size limit is watched the same way, from
// the tick whose file bytes (the encoders' bytes and the file's own atoms
// for their pictures and frames) are within two ticks' growth of it: the
// watch fires MaxSize the moment they reach it, before the kilobytes the
// tick tests do (36 KB there), and the ticks fire it from then on.
TEST_F(Watch, TheLastStretchBeforeTheSizeLimitIsWatched) {
  constexpr UINT_PTR kWatch = 5;
  const struct {
    const char* what;
    UINT_PTR timer;
    uint32_t videoBytes, pictures, audioBytes, frames;
    bool watching;
    Names fired;
  } steps[] = {
      {"8.6 KB, growing by as much: not yet", 1, 5000, 5, 1000, 30, false, {}},
      {"32.7 KB, 24 KB a tick: watched", 1, 25000, 25, 5000, 150, true, {}},
      {"the watch, 38.8 KB", kWatch, 30000, 30, 6000, 180, true, {}},
      {"the watch at 40.5 KB", kWatch, 31500, 31, 6200, 186, false, {"MaxSize"}},
      {"the next statistics tick", 1, 32000, 32, 6300, 189, false, {"MaxSize"}},
  };
  Encode(false, 3, 13);
  // Streamed out: a file written alone has its size held by the engine
  // (below).
  ASSERT_EQ(Put(D(), kMediaOut, V(4)), S_OK);
  ASSERT_EQ(Put(D(), kMaxSize, V(40)), S_OK);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    NoAudio();
    AudioEntry(0, 0, s.audioBytes, s.frames);
    stats_.video.word[2] = s.videoBytes / 1024;
    stats_.video.word[3] = s.videoBytes % 1024;
    stats_.video.word[6] = stats_.video.word[7] = s.pictures;
    Tick(s.timer);
    EXPECT_EQ(Fired(), s.fired);
    EXPECT_EQ(Control()->TimerRunning(kWatch), s.watching);
  }
  Outs video(1), audio(1);
  EXPECT_EQ(Ask(85, {}, video), 0);
  EXPECT_EQ(Ask(84, {}, audio), 0);
  EXPECT_EQ(video.Text() + L"," + audio.Text(), L"31,6") << "the kilobytes at the last tick";
  EXPECT_EQ(Method(45), S_OK) << "StopPlaying";
  EXPECT_FALSE(Control()->TimerRunning(kWatch));
  // A new run starts from nothing: the limit seen is forgotten.
  Encode(false, 3, 13);
  ASSERT_EQ(Put(D(), kMediaOut, V(4)), S_OK);
  ASSERT_EQ(Put(D(), kMaxSize, V(40)), S_OK);
  NoAudio();
  AudioEntry(0, 0, 1000, 30);
  stats_.video.word[2] = 4;
  stats_.video.word[3] = 0;
  stats_.video.word[6] = 5;
  Tick(1);
  EXPECT_EQ(Fired(), Names{});
}

// AAC alone at 22.05 kHz under 8 KB: each frame's bytes, about 186, and
// its own time entry in the file count, and the watch fires MaxSize where
// one frame more, as large as the last it saw come, would pass the limit.
// (Fired at the limit, 8 KB wrote a file of 8,345 bytes.)
TEST_F(Watch, TheSizeWatchStopsAFrameBeforeTheLimit) {
  constexpr UINT_PTR kWatch = 5;
  const struct {
    const char* what;
    UINT_PTR timer;
    uint32_t bytes, frames;
    bool watching;
    Names fired;
  } steps[] = {
      {"20 frames: watched", 1, 3720, 20, true, {}},
      {"28 frames, 7.4 KB", kWatch, 5208, 28, true, {}},
      {"29 frames: the next would not pass", kWatch, 5394, 29, true, {}},
      {"30 frames: nor now", kWatch, 5580, 30, true, {}},
      {"31 frames: the next would pass it", kWatch, 5766, 31, false, {"MaxSize"}},
  };
  Encode(false, 1, 13);
  Control()->Records().audio.stream[0] = {2, 1, 22050, 32000, 2};
  // No clip texts: the file keeps each as a terminator alone.
  auto& output = Control()->Records().output;
  for (auto* text : {&output.title, &output.author, &output.copyright, &output.description, &output.rating})
    (*text)[0] = 0;
  ASSERT_EQ(Put(D(), kMediaOut, V(4)), S_OK);
  ASSERT_EQ(Put(D(), kMaxSize, V(8)), S_OK);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    NoAudio();
    AudioEntry(0, 2, s.bytes, s.frames);
    Tick(s.timer);
    EXPECT_EQ(Fired(), s.fired);
    EXPECT_EQ(Control()->TimerRunning(kWatch), s.watching);
  }
}

// A file written alone from a file has its size held by the engine, which
// passes the writer only what fits and says so (32791): the encoders'
// figures, ahead of what reached the writer, neither fire MaxSize nor start
// the watch (stopped on them, a 5 KB limit at 1 picture/s wrote a file
// without a picture); the engine's event fires it, and the ticks after it.
TEST_F(Watch, AFileWrittenAloneEndsAtTheEnginesSizeEvent) {
  constexpr UINT_PTR kWatch = 5;
  Encode(false, 3, 13);
  ASSERT_EQ(Put(D(), kMaxSize, V(5)), S_OK);
  NoAudio();
  AudioEntry(0, 0, 1000, 30);
  stats_.video.word[2] = 12;  // the first picture alone, 12 KB, coded
  stats_.video.word[6] = stats_.video.word[7] = 1;
  Tick(1, 3);
  EXPECT_EQ(Fired(), Names{}) << "the encoders' figures past the limit";
  EXPECT_FALSE(Control()->TimerRunning(kWatch));
  sink_.events.clear();
  double_.QueueEvent(32791, 5000, 5120, nullptr, 0);
  Pump(100);
  EXPECT_EQ(Fired(), Names{"MaxSize"}) << "the engine's size event";
  Tick(1);
  EXPECT_EQ(Fired(), Names{"MaxSize"}) << "the next statistics tick";
}

// What the progress timer hands the status panel: the fraction and the
// caption's time, with its total where there is one.
TEST_F(Watch, ProgressAndTimeForTheStatusPanel) {
  struct Shown {
    float progress = -1;
    CKRActiveCtrl::ElapsedTime time;
    int calls = 0;
  };
  const struct {
    const char* what;
    bool capture;
    LONG maxSize;
    float maxMinutes;
    uint32_t kilobytes;  // video, after one statistics tick
    double seconds;
    float progress;
    LONG shown, total;
    bool withTotal;
  } cases[] = {
      {"file, 20 s of 100", false, 0, 0, 0, 20, 0.2f, 20, 100, true},
      {"file past its end", false, 0, 0, 0, 130, 1.0f, 130, 100, true},
      {"file at 0 s", false, 0, 0, 0, 0, 0.0f, 0, 100, true},
      {"capture without limits", true, 0, 0, 0, 30, 0.0f, 30, 0, false},
      {"capture, 75 KB of 100", true, 100, 0, 75, 30, 0.75f, 30, 0, false},
      {"capture, 150 KB of 100", true, 100, 0, 150, 30, 1.0f, 30, 0, false},
      {"capture, 30 s of 2 minutes", true, 100, 2, 75, 30, 0.25f, 30, 120, true},
  };
  bool capture = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!container_ || capture != c.capture) {
      factory_.connection.reset();
      container_.reset();
      Encode(c.capture, 2);
      capture = c.capture;
    }
    Shown shown;
    Control()->SetRunDisplayView({[&shown](float f) { shown.progress = f; },
                                  [&shown](const CKRActiveCtrl::ElapsedTime& t) {
                                    shown.time = t;
                                    ++shown.calls;
                                  }});
    ASSERT_EQ(Put(D(), kMaxSize, V(c.maxSize)), S_OK);
    ASSERT_EQ(Put(D(), kUnitDuration, V(2)), S_OK);
    ASSERT_EQ(Put(D(), kMaxDuration, VDouble(c.maxMinutes)), S_OK);
    VideoKBytes(c.kilobytes);
    stats_.fileStreamTime = stats_.mediaTime = c.seconds;
    Tick(1);
    Tick(2);
    EXPECT_FLOAT_EQ(shown.progress, c.progress);
    EXPECT_EQ(shown.calls, 1);
    EXPECT_TRUE(shown.time.shown);
    EXPECT_EQ(shown.time.seconds, c.shown);
    EXPECT_EQ(shown.time.withTotal, c.withTotal);
    EXPECT_EQ(shown.time.total, c.total);
    EXPECT_FLOAT_EQ(Control()->ProgressShown(), c.progress);
    Control()->SetRunDisplayView({});
  }

  // A capture preview has no time to show.
  factory_.connection.reset();
  container_.reset();
  Start();
  Capture(160, 120);
  ASSERT_EQ(Method(44), S_OK);
  stats_.mediaTime = 12;
  Tick(2);
  EXPECT_FALSE(Control()->ElapsedTimeShown().shown);
}

TEST_F(Watch, CaptureFigures) {
  Start();
  Outs stopped(4);
  EXPECT_EQ(Ask(48, {}, stopped), static_cast<LONG>(0x800A0408));
  EXPECT_EQ(stopped.Text(), L"0,0,0,0");
  EXPECT_EQ(Fired(), Names{"KRError 800A0408"});

  factory_.connection.reset();
  container_.reset();
  Encode(false);
  Outs file(4);
  EXPECT_EQ(Ask(48, {}, file), static_cast<LONG>(0x800A03EE)) << "a file source";
  EXPECT_EQ(Fired(), Names{"KRError 800A03EE"});

  factory_.connection.reset();
  container_.reset();
  Encode(true);
  stats_.capture = {3, 150, 20972, 0, int64_t{3} * 1048576 + 5};
  stats_.mediaTime = 10.0;
  Script();
  Outs figures(4);
  EXPECT_EQ(Ask(48, {}, figures), S_OK);
  EXPECT_EQ(figures.Text(), L"15,3,150,3") << "150 frames in 10 s; 3 MB";
  float rate = 15.0f;
  LONG bits = 0;
  std::memcpy(&bits, &rate, sizeof bits);
  EXPECT_EQ(CollectionText(D(), 89, {V(0)}), std::to_wstring(bits) + L",3,150,3") << "as a collection";
  double_.Answer("Stats.GetVideoCaptureStat", E_FAIL);
  EXPECT_EQ(Ask(48, {}, figures), kFailed);
  EXPECT_EQ(figures.Text(), L"0,0,0,0");
  EXPECT_EQ(Fired(), Names{"KRError 80004005"});
}

// The client table the statistics timer refreshes: empty on every run
// the engine reports none; listed and read when it holds clients.
TEST_F(Watch, ClientListAndOutputStatistics) {
  Start();
  Outs list(2);
  EXPECT_EQ(Ask(93, {}, list), S_OK);
  EXPECT_EQ(list.Text(), L"0") << "no list, no client";
  EXPECT_EQ(Fired(), Names{"KRError 800A042C"});
  EXPECT_EQ(CollectionText(D(), 96, {}), L"null");
  EXPECT_EQ(Fired(), Names{"KRError 800A042C"});
  EXPECT_EQ(CollectionText(D(), 97, {V(20)}), L"null");
  EXPECT_EQ(Fired(), Names{"KRError 800A03F4"});

  const struct {
    const char* what;
    DISPID method;
    std::vector<VARIANT> in;
    size_t outs;
    LONG result;
    Names fired;
  } refusals[] = {
      {"client 20", 94, {V(20)}, 3, static_cast<LONG>(0x800A03F4), {"KRError 800A03F4"}},
      {"client -1", 94, {V(-1)}, 3, static_cast<LONG>(0x800A03F4), {"KRError 800A03F4"}},
      {"output statistic of client 20", 95, {V(20), V(0), V(0), V(0)}, 0, 0, {"KRError 800A0429"}},
      {"output statistic 10", 95, {V(0), V(10), V(0), V(0)}, 0, 0, {"KRError 800A042A"}},
      {"output statistic without clients", 95, {V(0), V(0), V(0), V(0)}, 0, 0, {}},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    Outs outs(r.outs);
    EXPECT_EQ(Ask(r.method, r.in, outs), r.result);
    EXPECT_EQ(Fired(), r.fired);
  }

  // Two clients while a stream runs: 10.0.0.7 (type 1, status 2) with
  // 3 KB + 512 bytes sent, 127.0.0.1 (type 2, status 1) with 1 KB.
  factory_.connection.reset();
  container_.reset();
  Encode(true);
  const struct {
    const char* address;
    uint16_t type, status;
    uint32_t kilobytes, bytes;
  } clients[] = {{"10.0.0.7", 1, 2, 3, 512}, {"127.0.0.1", 2, 1, 1, 0}};
  std::memset(stats_.clients, 0, sizeof stats_.clients);
  const uint32_t count = 2;
  std::memcpy(stats_.clients, &count, 4);
  for (size_t i = 0; i < 2; ++i) {
    unsigned char* record = stats_.clients + 4 + i * 36;
    std::memcpy(record, clients[i].address, std::strlen(clients[i].address));
    std::memcpy(record + 32, &clients[i].type, 2);
    std::memcpy(record + 34, &clients[i].status, 2);
    std::memcpy(stats_.output + i * 8, &clients[i].kilobytes, 4);
    std::memcpy(stats_.output + i * 8 + 4, &clients[i].bytes, 4);
  }
  stats_.mediaTime = 8.0;
  Tick(1);
  const struct {
    SHORT client, statistic;
    LONG result;
    Names fired;
  } figures[] = {
      {0, 0, 448, {}},  // 3584 bytes in 8 s
      {0, 1, 3, {}},
      {1, 0, 128, {}},
      {1, 5, 0, {}},
      {2, 0, 0, {"KRError 800A0429"}},
  };
  for (const auto& f : figures) {
    SCOPED_TRACE(std::to_string(f.client) + " " + std::to_string(f.statistic));
    Outs none(0);
    EXPECT_EQ(Ask(95, {V(f.client), V(f.statistic), V(0), V(0)}, none), f.result);
    EXPECT_EQ(Fired(), f.fired);
  }
  EXPECT_EQ(Ask(93, {}, list), static_cast<LONG>(0x800A0407)) << "while encoding";
  EXPECT_EQ(Fired(), Names{"KRError 800A0407"});
  Outs info(3);
  EXPECT_EQ(Ask(94, {V(1)}, info), S_OK);
  EXPECT_EQ(info.Text(), L"0,0,0");
  EXPECT_EQ(Fired(), Names{"KRError 800A0407"});
  for (const auto& [id, in] : {std::pair<DISPID, std::vector<VARIANT>>{96, {}}, {97, {V(1)}}}) {
    EXPECT_EQ(CollectionText(D(), id, in), L"null") << id << " while encoding";
    EXPECT_EQ(Fired(), Names{"KRError 800A0407"}) << id;
  }

  // Stopped, the table is read as the engine last filled it.
  ASSERT_EQ(Method(45), S_OK);
  Script();
  ASSERT_EQ(Control()->RefreshClientStats(), S_OK);
  sink_.events.clear();
  Outs listed(2);
  EXPECT_EQ(Ask(93, {}, listed), S_OK);
  const VARIANT& names = listed.held[0].Get();
  ASSERT_EQ(V_VT(&names), VT_ARRAY | VT_BSTR);
  std::vector<std::wstring> addresses;
  for (LONG i = 0; i < 2; ++i) {
    BSTR b = nullptr;
    ASSERT_EQ(SafeArrayGetElement(V_ARRAY(&names), &i, &b), S_OK);
    addresses.push_back(b);
    SysFreeString(b);
  }
  EXPECT_EQ(addresses, (std::vector<std::wstring>{L"10.0.0.7", L"127.0.0.1"}));
  EXPECT_EQ(VariantText(listed.held[1].Get()), L"2");
  EXPECT_EQ(Ask(94, {V(1)}, info), S_OK);
  EXPECT_EQ(info.Text(), L"2,1,0");
  EXPECT_EQ(CollectionText(D(), 96, {}), L"10.0.0.7,127.0.0.1");
  EXPECT_EQ(CollectionText(D(), 97, {V(0)}), L"1,2,0");
  EXPECT_EQ(Fired(), Names{});
}

// The figures as collections: each plain method's outputs as 32-bit
// integers, a frame rate as its float's bits; null where the method fails
// or the kind is neither video (0) nor audio (1).
TEST_F(Watch, FiguresAsCollections) {
  const auto bits = [](float f) {
    LONG b = 0;
    std::memcpy(&b, &f, sizeof b);
    return std::to_wstring(b);
  };
  Start();
  const struct {
    const char* what;
    DISPID method;
    std::vector<VARIANT> in;
    std::wstring items;
    Names fired;
  } stopped[] = {
      {"video figures, not encoding", 88, {V(0), V(0)}, L"null", {"KRError 800A03F2"}},
      {"audio figures, not encoding", 88, {V(1), V(0)}, L"null", {"KRError 800A03F2"}},
      {"figures of kind 2", 88, {V(2), V(0)}, L"null", {}},
      {"capture figures, not running", 89, {V(0)}, L"null", {"KRError 800A0408"}},
      {"audio capture figures", 89, {V(1)}, L"0,0,0,0", {}},
      {"capture figures of kind 2", 89, {V(2)}, L"null", {}},
  };
  for (const auto& c : stopped) {
    EXPECT_EQ(CollectionText(D(), c.method, c.in), c.items) << c.what;
    EXPECT_EQ(Fired(), c.fired) << c.what;
  }

  // A file run: 11 s of a 15 frames/s source, 110 frames coded in 11 KB
  // and 55 dropped (10 frames/s, 8192 bit/s); AMR in entry 0.
  factory_.connection.reset();
  container_.reset();
  Encode(false);
  stats_.video.word[2] = 11;
  stats_.video.word[6] = 110;
  stats_.video.word[7] = 110;
  stats_.video.word[8] = 55;
  NoAudio();
  AudioEntry(0, 0, 1500, 12000, 4000);
  Tick(1);
  const struct {
    const char* what;
    std::vector<VARIANT> in;
    std::wstring items;
    Names fired;
  } running[] = {
      {"video", {V(0), V(0)}, bits(10.0f) + L",8192,11", {}},
      {"audio entry 0", {V(1), V(0)}, L"0,12000,3000,1500", {}},
      {"audio entry 1, not enabled", {V(1), V(1)}, L"-1,0,0,0", {}},
      {"audio entry 5", {V(1), V(5)}, L"null", {"KRError 800A03F4"}},
  };
  for (const auto& c : running) {
    EXPECT_EQ(CollectionText(D(), 88, c.in), c.items) << c.what;
    EXPECT_EQ(Fired(), c.fired) << c.what;
  }
  EXPECT_EQ(CollectionText(D(), 89, {V(0)}), L"null") << "no capture figures of a file";
  EXPECT_EQ(Fired(), Names{"KRError 800A03EE"});
}

}  // namespace
