// The audio path under Wine: the waveOut device over a scripted seam and over
// the real device (PulseAudio's null sink), the decoder binding with the
// stand-in libraries, and a clip played through binding, device and file
// source to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "audio_decoder_binding.h"
#include "file_source.h"
#include "packet_list.h"
#include "player_fixture.h"
#include "source_test_support.h"
#include "wave_out_device.h"

using namespace source_test;

namespace {

// waveOut that answers from a script and records what it was asked.
class ScriptedWaveOut : public WaveOutApi {
 public:
  UINT GetNumDevs() override { return devices; }
  MMRESULT Open(HWAVEOUT* out, UINT, const WAVEFORMATEX*, DWORD_PTR, DWORD_PTR, DWORD flags) override {
    if (flags & WAVE_FORMAT_QUERY) return MMSYSERR_NOERROR;
    ++opens;
    if (busyOpens > 0) {
      --busyOpens;
      return MMSYSERR_ALLOCATED;
    }
    *out = reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(0x1234));
    return MMSYSERR_NOERROR;
  }
  MMRESULT Close(HWAVEOUT) override { return MMSYSERR_NOERROR; }
  MMRESULT Reset(HWAVEOUT) override { return MMSYSERR_NOERROR; }
  MMRESULT Restart(HWAVEOUT) override { return MMSYSERR_NOERROR; }
  MMRESULT SetVolume(HWAVEOUT, DWORD v) override {
    volumes.push_back(v);
    return MMSYSERR_NOERROR;
  }
  void Sleep(DWORD ms) override { sleeps.push_back(ms); }
  UINT devices = 1;
  int busyOpens = 0, opens = 0;
  std::vector<DWORD> sleeps, volumes;
};

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

// Names the stand-ins' log for this test.
struct DecoderLog {
  std::filesystem::path path;
  explicit DecoderLog(const std::filesystem::path& dir) : path(dir / "decoder.log") {
    SetEnvironmentVariableW(L"STAND_IN_DECODER_LOG", path.wstring().c_str());
  }
  ~DecoderLog() { SetEnvironmentVariableW(L"STAND_IN_DECODER_LOG", nullptr); }
  std::string Text() const { return ReadAll(path); }
};

CodecEntry Entry(uint32_t type, const char16_t* file) {
  CodecEntry e{};
  e.type = type;
  std::u16string(file).copy(e.libraryFile, 32);
  return e;
}

// A file source over a clip, with its audio track selected.
struct Clip {
  RecordingHost host;
  std::unique_ptr<FileSource> source;
  uint32_t audioTrack = 0;
  Clip(const std::filesystem::path& path, PlayerContext* context) {
    source = std::make_unique<FileSource>(context, &host);
    EXPECT_EQ(source->Open(path.u16string().c_str(), nullptr), 0u);
    int32_t count = 0;
    TrackEntry* t = source->GetTrackList(&count);
    for (int32_t i = 0; i < count; ++i) {
      source->SelectTrack(t[i].trackId);
      if (source->audioTrackId == static_cast<int32_t>(t[i].trackId)) audioTrack = t[i].trackId;
    }
  }
};

class AudioPathTest : public ::testing::Test {
 protected:
  std::filesystem::path dir = ScratchDir();
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

TEST(WaveOutDevice, FormatCheckAndVolumeWords) {
  struct Case {
    uint32_t channels, rate, bits, ok;
  } cases[] = {{1, 11025, 16, 1}, {2, 44100, 16, 1}, {1, 7999, 16, 0}, {3, 8000, 16, 0}, {1, 8000, 12, 0}};
  for (const Case& c : cases) {
    uint32_t ok = 9;
    WaveOutDevice d(&ok, c.channels, c.rate, c.bits, nullptr, 3);
    EXPECT_EQ(ok, c.ok) << c.channels << " " << c.rate << " " << c.bits;
  }
  ScriptedWaveOut api;
  uint32_t ok = 0;
  WaveOutDevice d(&ok, 1, 8000, 16, nullptr, 3, &api);
  ASSERT_EQ(d.Open(), 1u);
  d.SetVolume(40);
  EXPECT_EQ(d.VolumeWord(), 0x66666666u);
  EXPECT_EQ(d.GetVolume(), 40u);
  d.SetVolume(100);
  EXPECT_EQ(d.VolumeWord(), 0xFFFFFFFFu);
  EXPECT_EQ(api.volumes, (std::vector<DWORD>{0x66666666u, 0xFFFFFFFFu}));
  // Open again: refused, counters cleared.
  EXPECT_EQ(d.Open(), 0u);
  d.CloseDevice();
}

TEST(WaveOutDevice, BusyDeviceIsTriedFiveTimesThenReportedOnce) {
  TestPlayer p;
  p.Init();
  struct Case {
    int busy;
    uint32_t opened;
    int opens;
    size_t sleeps;
    bool reported;
  } cases[] = {{0, 1, 1, 0, false}, {2, 1, 3, 2, false}, {100, 0, 5, 5, true}};
  for (const Case& c : cases) {
    ScriptedWaveOut api;
    api.busyOpens = c.busy;
    uint32_t ok = 0;
    WaveOutDevice d(&ok, 1, 8000, 16, p.context(), 3, &api);
    const size_t before = p.observer.Calls().size();
    EXPECT_EQ(d.Open(), c.opened) << c.busy;
    EXPECT_EQ(api.opens, c.opens) << c.busy;
    EXPECT_EQ(api.sleeps, std::vector<DWORD>(c.sleeps, 250)) << c.busy;
    int reports = 0;
    const auto calls = p.observer.Calls();
    for (size_t i = before; i < calls.size(); ++i) reports += calls[i].rfind("ShowError 50006", 0) == 0;
    EXPECT_EQ(reports, c.reported ? 1 : 0) << c.busy;
    d.CloseDevice();
  }
  ScriptedWaveOut none;
  none.devices = 0;
  uint32_t ok = 0;
  WaveOutDevice d(&ok, 1, 8000, 16, p.context(), 3, &none);
  EXPECT_EQ(d.Open(), 0u);
  EXPECT_EQ(none.opens, 0);
}

// The sequence numbers a device's completions carried, in order.
struct Completions {
  std::mutex lock;
  std::vector<uint32_t> done;
  void Attach(WaveOutDevice* d) {
    d->SetCallback(
        [](void* c, uint32_t seq) {
          auto* s = static_cast<Completions*>(c);
          std::lock_guard<std::mutex> g(s->lock);
          s->done.push_back(seq);
        },
        this);
  }
  std::vector<uint32_t> Seen() {
    std::lock_guard<std::mutex> g(lock);
    return done;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(lock);
    done.clear();
  }
};

// The real device at 8 kHz mono, three buffers of 100 ms, its completions
// logged.
struct RealDevice {
  uint32_t ok = 0;
  WaveOutDevice d{&ok, 1, 8000, 16, nullptr, 3};
  Completions done;
  void Open() {
    ASSERT_EQ(ok, 1u);
    done.Attach(&d);
    ASSERT_EQ(d.Open(), 1u) << "waveOut device (is PulseAudio running?)";
    ASSERT_TRUE(d.AllocateBuffers(1600));
  }
};

TEST(WaveOutDevice, RingOfThreeOnTheRealDevice) {
  RealDevice real;
  ASSERT_NO_FATAL_FAILURE(real.Open());
  WaveOutDevice& d = real.d;
  Completions& done = real.done;
  uint8_t* first = nullptr;
  for (uint32_t seq = 10; seq < 13; ++seq) {
    uint8_t* b = d.GetFreeBuffer();
    ASSERT_NE(b, nullptr);
    if (!first) first = b;
    std::memset(b, 0, 1600);
    ASSERT_EQ(d.QueueBuffer(seq), 1u);
  }
  EXPECT_EQ(d.GetFreeBuffer(), nullptr);
  EXPECT_LE(d.QueuedMs(), 300u);
  EXPECT_TRUE(d.WaitFree(2000));
  ASSERT_TRUE(PumpUntil([&] { return d.Outstanding() == 0; }, 3000));
  EXPECT_EQ(done.Seen(), (std::vector<uint32_t>{10, 11, 12}));
  EXPECT_EQ(d.QueuedMs(), 0u);
  // The slot's data block is used again, and a flush returns every buffer.
  EXPECT_EQ(d.GetFreeBuffer(), first);
  for (uint32_t seq = 20; seq < 23; ++seq) {
    std::memset(d.GetFreeBuffer(), 0, 1600);
    ASSERT_EQ(d.QueueBuffer(seq), 1u);
  }
  d.Flush();
  EXPECT_EQ(d.QueuedMs(), 0u);
  ASSERT_TRUE(PumpUntil([&] { return d.Outstanding() == 0; }, 3000));
  EXPECT_EQ(done.Seen(), (std::vector<uint32_t>{10, 11, 12, 20, 21, 22}));
  d.CloseDevice();
  EXPECT_FALSE(d.IsOpen());
}

// A lead-in of silence written ahead of the ring's buffers comes back
// first, with its own sequence, and counts in none of the figures: not in
// what is queued or outstanding, nor in the bytes played, so that a clock
// read from them starts with the ring's first buffer.
TEST(WaveOutDevice, LeadInComesBackFirstAndIsNotCounted) {
  RealDevice real;
  ASSERT_NO_FATAL_FAILURE(real.Open());
  WaveOutDevice& d = real.d;
  Completions& done = real.done;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "after the open" : "after a flush");
    ASSERT_EQ(d.QueueLeadIn(20), 1u);
    EXPECT_EQ(d.QueueLeadIn(20), 0u) << "a second lead-in while the first is out";
    EXPECT_EQ(d.QueuedMs(), 0u);
    EXPECT_EQ(d.Outstanding(), 0u);
    EXPECT_EQ(d.WrittenBytes(), 0u);
    for (uint32_t seq = 10; seq < 13; ++seq) {
      std::memset(d.GetFreeBuffer(), 0, 1600);
      ASSERT_EQ(d.QueueBuffer(seq), 1u);
    }
    EXPECT_EQ(d.QueuedMs(), 300u);
    ASSERT_TRUE(PumpUntil([&] { return d.Outstanding() == 0; }, 3000));
    EXPECT_EQ(d.PlayedBytes(), 3u * 1600) << "the lead-in counted as played";
    EXPECT_EQ(done.Seen(), (std::vector<uint32_t>{WaveOutDevice::kLeadIn, 10, 11, 12}));
    done.Clear();
    d.Flush();
  }
  d.CloseDevice();
  EXPECT_FALSE(d.IsOpen());
}

TEST_F(AudioPathTest, BindingLoadsOnceForAmrAndAgainForAac) {
  TestPlayer p;
  p.Init();
  DecoderLog log(dir);
  WriteClip(dir / "amr.mp4", FileSpec{{{TrackSpec::kAmr, 20}}});
  WriteClip(dir / "aac.mp4", FileSpec{{{TrackSpec::kAac, 20, 64}}});
  Clip amr(dir / "amr.mp4", p.context());
  AudioDecoderBinding a(p.context(), amr.source.get(), &p.shell);
  ASSERT_EQ(a.LoadCodec(Entry(0, u"krgsmamr.dll"), 0, 400, amr.audioTrack), 0u);
  EXPECT_EQ(a.CodecType(), 0u);
  EXPECT_EQ(a.Settings().sampleRate, 8000u);
  EXPECT_EQ(a.Settings().channels, 1u);
  EXPECT_EQ(a.Settings().flag, 0u);
  EXPECT_EQ(a.UnitsPerSecond(), 1000u);
  EXPECT_EQ(a.BufferMs(), 200u);
  EXPECT_EQ(a.BufferBytes(), 3200u);
  EXPECT_EQ(a.RangeEnd(), 400u);
  ASSERT_EQ(a.LoadCodec(Entry(0, u"krgsmamr.dll"), 100, 300, amr.audioTrack), 0u);
  EXPECT_EQ(a.LoadCount(), 1u);
  EXPECT_EQ(a.RangeStart(), 100u);
  EXPECT_EQ(a.RangeEnd(), 300u);

  Clip aac(dir / "aac.mp4", p.context());
  AudioDecoderBinding b(p.context(), aac.source.get(), &p.shell);
  ASSERT_EQ(b.LoadCodec(Entry(2, u"kraac.dll"), 0, kPlayToEnd, aac.audioTrack), 0u);
  EXPECT_EQ(b.OutputFormat().sampleRate, 16000u);  // from the AudioSpecificConfig
  EXPECT_EQ(b.OutputFormat().channels, 1u);
  EXPECT_EQ(b.BufferMs(), 500u);
  EXPECT_EQ(b.BufferBytes(), 16000u);
  EXPECT_EQ(b.RangeEnd(), kPlayToEnd);
  b.LoadCodec(Entry(2, u"kraac.dll"), 0, kPlayToEnd, aac.audioTrack);
  EXPECT_EQ(b.LoadCount(), 1u) << "a configured binding keeps its library";

  const std::string text = log.Text();
  EXPECT_EQ(Lines(text, "krgsmamr: stand-in decoder library; it does not decode").size(), 1u);
  EXPECT_EQ(Lines(text, "sync windows first=350 second=250").size(), 2u);
  EXPECT_EQ(Lines(text, "init rate=16000 channels=1 units=1000").size(), 1u);
}

TEST_F(AudioPathTest, AacIsReloadedWhenNotConfigured) {
  TestPlayer p;
  p.Init();
  // A source without an AudioSpecificConfig: the library loads, refuses to
  // initialise, and the binding is never configured.
  FakeSource source(p.context(), 1);
  AudioDecoderBinding b(p.context(), &source, &p.shell);
  EXPECT_EQ(b.LoadCodec(Entry(2, u"kraac.dll"), 0, 100, 1), 34u);
  EXPECT_EQ(b.LoadCodec(Entry(2, u"kraac.dll"), 0, 100, 1), 34u);
  EXPECT_EQ(b.LoadCount(), 2u);
  EXPECT_EQ(b.OpenDevice(), 37u);
}

TEST_F(AudioPathTest, MissingExportsOrObjectGive34) {
  TestPlayer p;
  p.Init();
  FakeSource source(p.context(), 1);
  struct Case {
    const char16_t* file;
    bool loaded;
  } cases[] = {{u"winmm.dll", true}, {u"null_decoder.dll", false}, {u"no_such_decoder.dll", false}};
  for (const Case& c : cases) {
    AudioDecoderBinding b(p.context(), &source, &p.shell);
    EXPECT_EQ(b.LoadCodec(Entry(0, c.file), 0, 100, 1), 34u);
    EXPECT_EQ(b.Library() != nullptr, c.loaded);
    EXPECT_EQ(b.Decoder(), nullptr);
    EXPECT_EQ(b.CodecType(), 3u);
    EXPECT_EQ(b.OpenDevice(), 37u);
  }
}

namespace {
// A source whose next statuses come from a list.
class ScriptedSource : public FakeSource {
 public:
  using FakeSource::FakeSource;
  uint32_t GetAudioFrame(uint8_t* b, uint32_t, uint32_t, uint32_t* ts, uint32_t* length) override {
    const uint32_t s = statuses[next++ % statuses.size()];
    b[0] = 1;
    *length = 2;
    *ts = 16000;  // 2000 ms at 8000 units per second
    return s;
  }
  uint32_t SetAudioTrack(uint32_t) override { return 8000; }
  std::vector<uint32_t> statuses;
  size_t next = 0;
};
}  // namespace

TEST_F(AudioPathTest, ReadFrameStatusesAndTheClock) {
  TestPlayer p;
  p.Init();
  DecoderLog log(dir);
  ScriptedSource source(p.context(), 1);
  AudioDecoderBinding b(p.context(), &source, &p.shell);
  ASSERT_EQ(b.LoadCodec(Entry(1, u"krevrc.dll"), 0, kPlayToEnd, 1), 0u);
  EXPECT_EQ(b.Settings().flag, 1u);
  EXPECT_TRUE(log.Text().find("sync windows first=2800 second=2000") != std::string::npos);
  uint8_t frame[16];
  uint32_t ts = 0, length = 0;
  // Within five buffers of the start every frame is a resynchronisation
  // point, but the end of data and "nothing now" are told as they are.
  source.statuses = {28, 26, 5, 0};
  b.SetResyncState(3, 0, 0);
  for (uint32_t want : {3u, 4u, 1u, 1u}) EXPECT_EQ(b.ReadFrame(frame, 16, &ts, &length), want);
  // Later the source's statuses are mapped: end, not now (after a 20 ms
  // sleep), and a discontinuity that restarts the count.
  b.SetResyncState(9, 0, 0);
  source.next = 0;
  EXPECT_EQ(b.ReadFrame(frame, 16, &ts, &length), 3u);
  const DWORD before = GetTickCount();
  EXPECT_EQ(b.ReadFrame(frame, 16, &ts, &length), 4u);
  EXPECT_GE(GetTickCount() - before, 10u);  // the tick count steps coarsely
  EXPECT_EQ(b.ReadFrame(frame, 16, &ts, &length), 1u);
  EXPECT_EQ(b.ResyncSequence(), 9u);
  EXPECT_EQ(b.BaseTimeMs(), 2000u);

  // Buffer 7 played after a resynchronisation at 5 with base 2000.
  b.SetResyncState(8, 5, 2000);
  p.parts.clock->now = 123;
  AudioDecoderBinding::OnWaveDone(&b, 4);
  EXPECT_EQ(p.parts.clock->now, 123u);
  AudioDecoderBinding::OnWaveDone(&b, 7);
  EXPECT_EQ(p.parts.clock->now, 2600u);
}

namespace {
// EVRC frames of 20 ms (160 units at 8000 a second) at the given times.
class TimedSource : public FakeSource {
 public:
  using FakeSource::FakeSource;
  uint32_t GetAudioFrame(uint8_t* b, uint32_t, uint32_t, uint32_t* ts, uint32_t* length) override {
    if (next >= stamps.size()) return kFrameEndOfMedia;
    b[0] = 1;
    b[1] = 0x80;
    for (int i = 0; i < 10; ++i) b[2 + i] = static_cast<uint8_t>(next * 7 + i);
    *length = 12;
    *ts = stamps[next++];
    return kFrameDelivered;
  }
  uint32_t SetAudioTrack(uint32_t) override { return 8000; }
  std::vector<uint32_t> stamps;
  size_t next = 0;
};

// waveOut that keeps a copy of each buffer written.
class CapturingWaveOut : public ScriptedWaveOut {
 public:
  MMRESULT Prepare(HWAVEOUT, WAVEHDR*) override { return MMSYSERR_NOERROR; }
  MMRESULT Unprepare(HWAVEOUT, WAVEHDR*) override { return MMSYSERR_NOERROR; }
  MMRESULT Write(HWAVEOUT, WAVEHDR* w) override {
    if (w->dwUser == WaveOutDevice::kLeadIn) {
      // Ahead of every buffer of sound, and silent.
      leadIn = w;
      leadInFirst = written.empty();
      leadInSilent = std::all_of(w->lpData, w->lpData + w->dwBufferLength, [](char c) { return c == 0; });
      return MMSYSERR_NOERROR;
    }
    written.emplace_back(reinterpret_cast<const int16_t*>(w->lpData),
                         reinterpret_cast<const int16_t*>(w->lpData) + w->dwBufferLength / 2);
    if (!firstBuffer) firstBuffer = w;
    return MMSYSERR_NOERROR;
  }
  std::vector<std::vector<int16_t>> written;
  std::atomic<WAVEHDR*> leadIn{nullptr}, firstBuffer{nullptr};
  bool leadInFirst = false, leadInSilent = false;
};

// Where the first and the last silent sample of a buffer are (-1: none).
std::pair<int, int> Silence(const std::vector<int16_t>& pcm) {
  int first = -1, last = -1;
  for (size_t i = 0; i < pcm.size(); ++i)
    if (pcm[i] == 0 && ((i + 1 < pcm.size() && pcm[i + 1] == 0) || (i > 0 && pcm[i - 1] == 0))) {
      if (first < 0) first = int(i);
      last = int(i);
    }
  return {first, last};
}

// A binding over `frames` EVRC frames of 20 ms from 0 on the capturing
// device, the engine playing and the clock held at 0 for the start's sound.
struct HeldStart {
  TestPlayer p;
  std::unique_ptr<TimedSource> source;
  CapturingWaveOut device;
  std::unique_ptr<AudioDecoderBinding> b;
  HeldStart(uint32_t kind, uint32_t frames) {
    p.Init();
    source = std::make_unique<TimedSource>(p.context(), kind);
    for (uint32_t i = 0; i < frames; ++i) source->stamps.push_back(i * 160);
    b = std::make_unique<AudioDecoderBinding>(p.context(), source.get(), &p.shell, &device);
    p.engine()->SetState(kStatePlaying);
    p.context()->SetPosition(0);
    p.context()->HoldClockUntilStarted(true, false);
  }
};
}  // namespace

// A frame whose time stamp lies off where the one before it ended is played
// at its own place on the sound's time line: a gap (a sound track that ends
// before the clip's pictures, at a repeat) as silence, an overlap (one that
// runs past them) cut short by the next frame, within a sample. (The device
// played every frame back to back: a 100 ms gap was lost and each later
// sound came that much early; a 40 ms overlap made it that much late.) A
// first frame after the place played from (a sound that comes in later than
// the pictures, a seek before it) is a gap from that place, where the
// clock's run starts. (It was heard at once, and its time put the clock as
// far ahead of the pictures once the first buffer had played.)
TEST_F(AudioPathTest, TimeStampGapsPlayAsSilenceAndOverlapsGiveWay) {
  struct Case {
    const char* what;
    uint32_t startMs;
    std::vector<uint32_t> stamps;  // in 8000ths of a second
    // Of each 200 ms buffer: its first and last silent sample ({-1, -1}:
    // none).
    std::vector<std::pair<int, int>> quiet;
  };
  std::vector<uint32_t> gap, longGap, overlap, plain, lead, longLead;  // plain: back to back
  for (uint32_t i = 0; i < 10; ++i) gap.push_back(i * 160);
  longGap = gap;
  for (uint32_t i = 0; i < 15; ++i) gap.push_back(2400 + i * 160);  // 100 ms later than the run's end
  for (uint32_t i = 0; i < 15; ++i) longGap.push_back(4000 + i * 160);  // 300 ms later
  for (uint32_t i = 0; i < 15; ++i) overlap.push_back(i * 160);
  for (uint32_t i = 0; i < 6; ++i) overlap.push_back(2080 + i * 160);  // 40 ms before the run's end
  for (uint32_t i = 0; i < 25; ++i) plain.push_back(i * 160);
  for (uint32_t i = 0; i < 25; ++i) lead.push_back(1200 + i * 160);      // from 150 ms
  for (uint32_t i = 0; i < 25; ++i) longLead.push_back(2400 + i * 160);  // from 300 ms
  const std::pair<int, int> none = {-1, -1};
  const Case cases[] = {
      {"gap", 0, gap, {none, {0, 799}}},  // 100 ms of silence, then the frame at 300 ms
      // The run ends with the first buffer, and the library's next Decode
      // finds nothing before the gap: a whole buffer of silence, then the
      // frame at 500 ms (the sound of a repeat of a clip whose AMR ends
      // halfway at a buffer's end ended there).
      {"gap from a buffer's end", 0, longGap, {none, {0, 1599}, {0, 799}}},
      {"overlap", 0, overlap, {none, {1440, 1599}}},  // 6 frames from 260 ms to 380 ms, then the end's silence
      {"plain", 0, plain, {none, none}},  // 25 frames back to back: the second buffer sounds throughout
      // Silence up to the first frame, at 150 and 300 ms (the first tone
      // starts at its zero, one sample more).
      {"lead-in", 0, lead, {{0, 1200}, none}},
      {"lead-in past a buffer", 0, longLead, {{0, 1599}, {0, 800}, none}},
      {"a seek before the sound", 100, longLead, {{0, 1599}, none}},
      // Within its first frame: from the frame's start, as before.
      {"a seek into the sound's first frame", 310, longLead, {none, none}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestPlayer p;
    p.Init();
    TimedSource source(p.context(), 1);
    source.stamps = c.stamps;
    CapturingWaveOut device;
    AudioDecoderBinding b(p.context(), &source, &p.shell, &device);
    ASSERT_EQ(b.LoadCodec(Entry(1, u"krevrc.dll"), c.startMs, kPlayToEnd, 1), 0u);
    ASSERT_EQ(b.BufferBytes(), 3200u);
    p.engine()->SetState(kStatePlaying);
    ASSERT_EQ(b.OpenDevice(), 0u);
    ASSERT_EQ(b.Start(), 0u);
    const size_t want = c.quiet.size();
    for (int i = 0; i < 500 && device.written.size() < want; ++i) Sleep(10);
    p.engine()->SetState(kStateStopped);
    b.Stop();
    ASSERT_GE(device.written.size(), want) << "the sound ended before its last frame";
    for (size_t k = 0; k < c.quiet.size(); ++k) {
      const auto quiet = Silence(device.written[k]);
      EXPECT_EQ(quiet.first, c.quiet[k].first) << "buffer " << k;
      EXPECT_EQ(quiet.second, c.quiet[k].second) << "buffer " << k;
    }
    // The clock's run starts where the play did, or at the first frame
    // when that is at or before it.
    EXPECT_EQ(b.BaseTimeMs(), std::min(c.startMs, c.stamps[0] / 8));
  }
}

// The clock held for the start (a play or a seek) of a file runs once the
// device sounds, told by the return of the lead-in written ahead of the
// first buffer, not at that buffer's write: Wine's device is heard 100-350
// ms after it, and the pictures ran ahead of the sound by that much. A
// device that never returns it leaves the clock held no longer than the
// limit. A live stream's clock runs from the first write, with no lead-in:
// held for it, the stream's pictures came late and then ran to catch up.
TEST_F(AudioPathTest, TheStartHoldEndsWhenTheLeadInComesBack) {
  struct Case {
    const char* what;
    uint32_t kind;
    bool leadIn, returned;
  };
  const Case cases[] = {
      {"a file whose lead-in comes back", kSourceFile, true, true},
      {"a file whose lead-in never does", kSourceFile, true, false},
      {"a download whose lead-in comes back", kSourceDownload, true, true},
      {"a live stream", kSourceStream, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldStart run(c.kind, 100);
    TestPlayer& p = run.p;
    CapturingWaveOut& device = run.device;
    AudioDecoderBinding& b = *run.b;
    ASSERT_EQ(b.LoadCodec(Entry(1, u"krevrc.dll"), 0, kPlayToEnd, 1), 0u);
    p.parts.clock->Run();
    ASSERT_EQ(b.OpenDevice(), 0u);
    const DWORD started = GetTickCount();
    ASSERT_EQ(b.Start(), 0u);
    ASSERT_TRUE(PumpUntil([&] { return device.written.size() >= 3; }, 5000));
    if (!c.leadIn) {
      EXPECT_EQ(device.leadIn.load(), nullptr) << "a lead-in";
      EXPECT_TRUE(PumpUntil([&] { return p.context()->GetPosition() > 0; }, 1000)) << "held after the first write";
    } else {
      ASSERT_NE(device.leadIn.load(), nullptr) << "no lead-in";
      EXPECT_TRUE(device.leadInFirst);
      EXPECT_TRUE(device.leadInSilent);
      Sleep(300);
      EXPECT_EQ(p.context()->GetPosition(), 0u) << "the clock ran from the first write";
      if (c.returned) {
        PostThreadMessageW(b.Device()->CallbackThreadId(), MM_WOM_DONE, 0, reinterpret_cast<LPARAM>(device.leadIn.load()));
        ASSERT_TRUE(PumpUntil([&] { return p.context()->GetPosition() > 0; }, 1000)) << "held after the lead-in";
        EXPECT_LT(GetTickCount() - started, AudioDecoderBinding::kLeadInLimitMs);
      } else {
        ASSERT_TRUE(PumpUntil([&] { return p.context()->GetPosition() > 0; }, 3 * AudioDecoderBinding::kLeadInLimitMs))
            << "held for good";
        EXPECT_GE(GetTickCount() - started, AudioDecoderBinding::kLeadInLimitMs - 50);
      }
    }
    p.engine()->SetState(kStateStopped);
    b.Stop();
  }
}

// A start whose video area grows writes its lead-in, and its sound, only
// once the area has grown (the silence played while it grew, and the first
// picture stood through it), or once the wait's limit has passed; a stop
// ends the wait.
TEST_F(AudioPathTest, TheLeadInWaitsForTheVideoArea) {
  struct Case {
    const char* what;
    DWORD settleAfterMs;  // 0: never settled
    bool stop;            // stopped instead, at 300 ms
  };
  const Case cases[] = {
      {"the area settles at 300 ms", 300, false},
      {"it never settles", 0, false},
      {"a stop while it grows", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldStart run(kSourceFile, 100);
    TestPlayer& p = run.p;
    CapturingWaveOut& device = run.device;
    AudioDecoderBinding& b = *run.b;
    ASSERT_EQ(b.LoadCodec(Entry(1, u"krevrc.dll"), 0, kPlayToEnd, 1), 0u);
    p.context()->ExpectArea(true);
    p.parts.clock->Run();
    ASSERT_EQ(b.OpenDevice(), 0u);
    const DWORD started = GetTickCount();
    ASSERT_EQ(b.Start(), 0u);
    Sleep(250);
    EXPECT_EQ(device.leadIn.load(), nullptr) << "the lead-in went out while the area grew";
    EXPECT_TRUE(device.written.empty()) << "sound went out while the area grew";
    if (c.stop) {
      Sleep(50);
      p.engine()->SetState(kStateStopped);
      EXPECT_EQ(b.Stop(), 0u);
      EXPECT_LT(GetTickCount() - started, AudioDecoderBinding::kAreaLimitMs) << "the stop waited for the area";
      EXPECT_EQ(device.leadIn.load(), nullptr);
      continue;
    }
    if (c.settleAfterMs) {
      Sleep(c.settleAfterMs - 250);
      p.context()->AreaSettled();
    }
    ASSERT_TRUE(PumpUntil([&] { return device.leadIn.load() != nullptr; }, 3 * AudioDecoderBinding::kAreaLimitMs))
        << "no lead-in";
    const DWORD at = GetTickCount() - started;
    EXPECT_TRUE(device.leadInFirst);
    if (c.settleAfterMs) {
      EXPECT_LT(at, c.settleAfterMs + 200) << "the lead-in waited on after the area settled";
    } else {
      EXPECT_GE(at, AudioDecoderBinding::kAreaLimitMs - 50) << "the lead-in did not wait its limit";
    }
    p.engine()->SetState(kStateStopped);
    b.Stop();
  }
}

TEST_F(AudioPathTest, AmrClipPlaysToItsEndThroughTheDevice) {
  TestPlayer p;
  p.Init();
  DecoderLog log(dir);
  const uint32_t frames = 75;  // 1.5 s
  WriteClip(dir / "amr.mp4", FileSpec{{{TrackSpec::kAmr, frames, 20, 7}}});
  Clip clip(dir / "amr.mp4", p.context());
  clip.host.state = kStatePlaying;
  AudioDecoderBinding b(p.context(), clip.source.get(), &p.shell);
  ASSERT_EQ(b.LoadCodec(Entry(0, u"krgsmamr.dll"), 0, kPlayToEnd, clip.audioTrack), 0u);
  ASSERT_EQ(clip.source->SetPlayRange(0, kPlayToEnd), 0u);
  p.engine()->SetState(kStatePlaying);
  ASSERT_EQ(b.OpenDevice(), 0u) << "waveOut device (is PulseAudio running?)";
  b.SetPlayRange(0, kPlayToEnd);
  const DWORD start = GetTickCount();
  ASSERT_EQ(b.Start(), 0u);
  ASSERT_EQ(WaitForSingleObject(b.Thread(), 10000), WAIT_OBJECT_0);
  const DWORD elapsed = GetTickCount() - start;
  // Every frame went to the library once, in groups of ten.
  const auto lines = Lines(log.Text(), "frame ");
  ASSERT_EQ(lines.size(), 8u);
  uint32_t sample = 0;
  for (const std::string& line : lines) {
    const uint32_t n = sample + 10 <= frames ? 10 : frames - sample;
    std::vector<uint8_t> payload;
    for (uint32_t i = 0; i < n; ++i) {
      auto f = Payload(0, sample + i, AmrBytes(7));
      f.back() &= 0xF0;  // the writer clears the unused bits of a 12.2 frame
      payload.insert(payload.end(), f.begin(), f.end());
    }
    char want[64];
    std::snprintf(want, sizeof(want), " t=%u len=%u n=%u ", sample * 20, 1 + n + n * AmrBytes(7), n);
    EXPECT_NE(line.find(want), std::string::npos) << line;
    char hash[32];
    std::snprintf(hash, sizeof(hash), "hash=%08X", static_cast<unsigned>(Adler32(payload.data(), payload.size())));
    EXPECT_NE(line.find(hash), std::string::npos) << line;
    sample += n;
  }
  // 1.5 s of audio in 200 ms buffers: eight buffers, played in real time.
  EXPECT_EQ(b.BuffersQueued(), 8u);
  EXPECT_EQ(p.parts.clock->now, 1600u);
  EXPECT_GE(elapsed, 1400u);
  EXPECT_FALSE(b.Device()->IsOpen());
}

namespace {
// A source with a few AMR frames, then the end of its data; asked again
// after `slowAfter` calls, it keeps the asking thread for `slowMs` first.
class EndingSource : public FakeSource {
 public:
  EndingSource(PlayerContext* c, uint32_t frames, uint32_t slowAfter = 0, DWORD slowMs = 0)
      : FakeSource(c, 1), frames(frames), slowAfter(slowAfter), slowMs(slowMs) {
    inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~EndingSource() override { CloseHandle(inside); }
  uint32_t GetAudioFrame(uint8_t* b, uint32_t, uint32_t, uint32_t* ts, uint32_t* length) override {
    const uint32_t n = ++calls;
    if (slowAfter && n == slowAfter) {
      SetEvent(inside);
      Sleep(slowMs);
      returned = true;
    }
    if (n > frames) {
      *length = 0;
      return kFrameEndOfMedia;
    }
    b[0] = 1;
    b[1] = 7 << 3 | 4;
    std::memset(b + 2, n, AmrBytes(7));
    *length = 2 + AmrBytes(7);
    *ts = (n - 1) * 160;  // 20 ms at 8000 units per second
    return kFrameDelivered;
  }
  uint32_t SetAudioTrack(uint32_t) override { return 8000; }
  const uint32_t frames, slowAfter;
  const DWORD slowMs;
  HANDLE inside = nullptr;
  std::atomic<uint32_t> calls{0};
  std::atomic<bool> returned{false};
};
}  // namespace

// Data that ends within the first buffers after a start (a stream its
// server's BYE ends soon after playing began) ends the run. The end was once
// told to the library as one more frame at the start's resynchronisation
// point, and the library asked for frames for ever.
TEST_F(AudioPathTest, DataEndingSoonAfterTheStartEndsTheRun) {
  TestPlayer p;
  p.Init();
  EndingSource source(p.context(), 3);
  AudioDecoderBinding b(p.context(), &source, &p.shell);
  ASSERT_EQ(b.LoadCodec(Entry(0, u"krgsmamr.dll"), 0, kPlayToEnd, 1), 0u);
  p.engine()->SetState(kStatePlaying);
  ASSERT_EQ(b.OpenDevice(), 0u) << "waveOut device (is PulseAudio running?)";
  ASSERT_EQ(b.Start(), 0u);
  EXPECT_EQ(WaitForSingleObject(b.Thread(), 5000), WAIT_OBJECT_0) << "the audio thread never ended";
  EXPECT_LT(source.calls.load(), 50u) << "the library went on asking after the end";
  EXPECT_EQ(b.BuffersQueued(), 1u);  // three frames: one buffer
  p.engine()->SetState(kStateStopped);
}

// The decoder library is freed only once the audio thread has left it, even
// when a source's call keeps the thread past the old three-second wait (the
// library's code then ran after it was unloaded, and the player crashed).
TEST_F(AudioPathTest, TheLibraryIsFreedOnlyAfterTheThreadHasLeftIt) {
  TestPlayer p;
  p.Init();
  EndingSource source(p.context(), 1000, 5, 4000);
  const bool heldElsewhere = GetModuleHandleW(L"krgsmamr.dll") != nullptr;
  auto b = std::make_unique<AudioDecoderBinding>(p.context(), &source, &p.shell);
  ASSERT_EQ(b->LoadCodec(Entry(0, u"krgsmamr.dll"), 0, kPlayToEnd, 1), 0u);
  p.engine()->SetState(kStatePlaying);
  ASSERT_EQ(b->OpenDevice(), 0u) << "waveOut device (is PulseAudio running?)";
  ASSERT_EQ(b->Start(), 0u);
  ASSERT_EQ(WaitForSingleObject(source.inside, 5000), WAIT_OBJECT_0);
  p.engine()->SetState(kStateStopped);
  const HMODULE library = b->Library();
  b.reset();  // the thread is inside the library, held by the source
  EXPECT_TRUE(source.returned) << "the binding was gone before its thread had left the library";
  EXPECT_NE(library, nullptr);
  if (!heldElsewhere) {
    EXPECT_EQ(GetModuleHandleW(L"krgsmamr.dll"), nullptr) << "the library stays loaded";
  }
}

// A seek past the sound's end in a play that repeats (-N2): the next pass's
// sound is what the source has, and it plays at its place, after silence
// for the rest of this pass, the clock running from the place sought
// through it. (Started at once, the next pass's sound played over this
// pass's pictures, and the clock, a pass on, found them all late.)
TEST_F(AudioPathTest, ASeekPastTheSoundsEndInARepeatIsSilentUntilTheNextPass) {
  TestPlayer p;
  p.Init();
  WriteClip(dir / "av.mp4", FileSpec{{{TrackSpec::kAmr, 10, 20, 7}, {TrackSpec::kVideo, 30, 66}}});
  Clip clip(dir / "av.mp4", p.context());
  clip.host.state = kStatePlaying;
  clip.host.repeats = 1;
  CapturingWaveOut device;
  AudioDecoderBinding b(p.context(), clip.source.get(), &p.shell, &device);
  ASSERT_EQ(b.LoadCodec(Entry(0, u"krgsmamr.dll"), 0, kPlayToEnd, clip.audioTrack), 0u);
  // 300 ms before the pass's end: a buffer of 200 ms, then 100 ms more.
  const uint32_t placeMs = clip.source->GetDuration() - 300;
  ASSERT_EQ(clip.source->SetPlayRange(placeMs, kPlayToEnd), 0u);
  b.SetPlayRange(placeMs, kPlayToEnd);
  p.engine()->SetState(kStatePlaying);
  ASSERT_EQ(b.OpenDevice(), 0u);
  ASSERT_EQ(b.Start(), 0u);
  ASSERT_TRUE(PumpUntil([&] { return device.written.size() >= 2; }, 5000));
  p.engine()->SetState(kStateStopped);
  b.Stop();
  EXPECT_EQ(b.BaseTimeMs(), placeMs) << "the clock went from the next pass";
  EXPECT_EQ(Silence(device.written[0]), std::make_pair(0, 1599));
  // The tone starts at a zero.
  const auto quiet = Silence(device.written[1]);
  EXPECT_EQ(quiet.first, 0);
  EXPECT_NEAR(quiet.second, 799, 1) << "the next pass's sound not at its place";
}

// What a run or a range reports (its lead-in back, a buffer of it played,
// its end) after a seek has held the clock for its place, and before the
// seek's range is taken up, is of the start before: it leaves the seek's
// hold as it was. (Taken as the seek's, the clock went on from where the
// range before had got to, or without the place's sound.)
TEST_F(AudioPathTest, ARunsReportsAfterASeeksHoldLeaveItAlone) {
  enum Report { kLeadIn, kPlayed, kEnd };
  const std::pair<const char*, Report> reports[] = {
      {"the lead-in back", kLeadIn}, {"a buffer played", kPlayed}, {"the run's end", kEnd}};
  for (const auto& [what, report] : reports) {
    SCOPED_TRACE(what);
    HeldStart run(kSourceFile, report == kEnd ? 3 : 100);
    TestPlayer& p = run.p;
    CapturingWaveOut& device = run.device;
    AudioDecoderBinding& b = *run.b;
    ASSERT_EQ(b.LoadCodec(Entry(1, u"krevrc.dll"), 0, kPlayToEnd, 1), 0u);
    ASSERT_EQ(b.OpenDevice(), 0u);
    ASSERT_EQ(b.Start(), 0u);
    ASSERT_TRUE(PumpUntil([&] { return device.firstBuffer.load() != nullptr; }, 5000));
    p.context()->SetPosition(5000);
    p.context()->HoldClockUntilStarted(true, false);
    if (report == kEnd) {
      ASSERT_EQ(WaitForSingleObject(b.Thread(), 5000), WAIT_OBJECT_0) << "the run never ended";
    } else {
      WAVEHDR* done = report == kLeadIn ? device.leadIn.load() : device.firstBuffer.load();
      ASSERT_NE(done, nullptr);
      PostThreadMessageW(b.Device()->CallbackThreadId(), MM_WOM_DONE, 0, reinterpret_cast<LPARAM>(done));
    }
    EXPECT_FALSE(PumpUntil([&] { return p.context()->AwaitSound(0) || p.context()->GetPosition() != 5000; }, 500))
        << "the seek's start let go, or moved to " << p.context()->GetPosition();
    p.engine()->SetState(kStateStopped);
    b.Stop();
  }
}

// A pause waits for a read in flight, and no read follows until the play
// goes on or the seek's range is taken up: a seek moves the source's tracks
// meanwhile, and a read across it took the place's first sound, or its
// end, for the range before.
TEST_F(AudioPathTest, APauseWaitsForTheReadInFlightAndHoldsTheNext) {
  TestPlayer p;
  p.Init();
  EndingSource source(p.context(), 1000, 5, 300);
  CapturingWaveOut device;
  AudioDecoderBinding b(p.context(), &source, &p.shell, &device);
  ASSERT_EQ(b.LoadCodec(Entry(0, u"krgsmamr.dll"), 0, kPlayToEnd, 1), 0u);
  p.engine()->SetState(kStatePlaying);
  ASSERT_EQ(b.OpenDevice(), 0u);
  ASSERT_EQ(b.Start(), 0u);
  ASSERT_EQ(WaitForSingleObject(source.inside, 5000), WAIT_OBJECT_0);
  b.Pause();
  EXPECT_TRUE(source.returned) << "the pause came back with a read in flight";
  const uint32_t calls = source.calls;
  Sleep(300);
  EXPECT_EQ(source.calls.load(), calls) << "read while paused";
  b.SetPlayRange(1000, kPlayToEnd);
  b.Resume(1000);
  EXPECT_TRUE(PumpUntil([&] { return source.calls.load() > calls; }, 3000)) << "no read after the seek";
  p.engine()->SetState(kStateStopped);
  b.Stop();
}
