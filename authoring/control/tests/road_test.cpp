// The control on the real media engine: Medlark, Tonquill, the streamer
// with Flumera and the stand-in filters registered in this test's own
// prefix (copies beside the program), the control being the program's own
// copy in Wine's AtlAxWin host. A file of ffmpeg's is encoded to an MP4
// file that ffmpeg and our reader judge, and a streamed run waits for the
// server's python client. A capture run takes the engine's fake camera and
// microphone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <strmif.h>
#include <uuids.h>

#include "command.h"
#include "control.h"
#include "control_testing.h"
#include "dialog_driver.h"
#include "encode_host.h"  // first: it brings windows.h
#include "fakecapture.h"
#include "host_testing.h"
#include "../../../mediaengine/tests/aac_judge.h"
#include "peers.h"
#include "screen_shot.h"

namespace {

using E = EventSink::Event;

std::string Dir() {
  return TestDir() + "ctlroad\\";
}

// The engine's fake cameras (seven, of which the engine lists five) and
// microphone as the prefix's capture devices, registered afresh before any
// engine lists them.
void RegisterFakeDevices() {
  IFilterMapper2* mapper = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                             reinterpret_cast<void**>(&mapper)),
            S_OK);
  REGFILTER2 data = {};
  data.dwVersion = 1;
  data.dwMerit = MERIT_DO_NOT_USE;
  struct Device {
    const GUID* category;
    const GUID& clsid;
    std::wstring name;
  };
  std::vector<Device> devices = {{&CLSID_AudioInputDeviceCategory, CLSID_FakeAudioCapture, L"Kestrune fake microphone 1"}};
  for (int n = 1; n <= 7; ++n)
    devices.push_back({&CLSID_VideoInputDeviceCategory, CLSID_FakeVideoCapture, L"Kestrune fake camera " + std::to_wstring(n)});
  for (const auto& d : devices) {
    mapper->UnregisterFilter(d.category, d.name.c_str(), d.clsid);
    EXPECT_EQ(mapper->RegisterFilter(d.clsid, d.name.c_str(), nullptr, d.category, d.name.c_str(), &data), S_OK);
  }
  mapper->Release();
}

// What keeps the road from running here (printed by each test), if anything.
std::string problem;

// An AVI of ffmpeg's in the road's folder: 176 x 144 raw video of the
// lavfi `pattern` at 15 frames/s and a 440 Hz sine in 16-bit stereo PCM at
// `rate`, `seconds` long.
Ran MakeClip(const std::string& name, const std::string& pattern, int seconds, int rate = 8000) {
  return RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i " + pattern +
                     "=size=176x144:rate=15 -f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) +
                     " -ac 2 -c:a pcm_s16le -t " +
                     std::to_string(seconds) + " -c:v rawvideo -pix_fmt bgr24 " + UnixPath(Dir() + name),
                 "ffmpeg-" + name, 120000);
}

class Road : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // COM stays initialised for the run: Wine's parsers and the graphs'
    // threads end after the graphs are gone.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::vector<std::string> failed =
        RegisterCompanions({"Medlark.dll", "KRVideoEncoder.dll", "KRStreamMux.dll", "KRStreamer.dll",
                            "KRFrameGrabber.dll", "Tonquill.dll", "KRPropertiesFile.dll", "KRFakeCapture.dll"});
    ASSERT_TRUE(failed.empty()) << failed[0] << " did not register";
    RegisterFakeDevices();
    CreateDirectoryA(Dir().c_str(), nullptr);
    for (const Ran& made : {MakeClip("clip.avi", "testsrc2", 4), MakeClip("aac.avi", "testsrc2", 4, 44100),
                            MakeClip("granted.avi", "testsrc2", 2, 44100)})
      if (made.exitCode != 0) problem = "ffmpeg could not make the input: " + made.output;
  }
  void SetUp() override {
    if (!problem.empty()) GTEST_SKIP() << problem;
    ASSERT_TRUE(program_.Registered());
    container_ = std::make_unique<Container>(kProgramControlClass, RECT{700, 560, 1060, 820},
                                             RECT{20, 20, 340, 240}, RGB(0x30, 0x60, 0x30));
    ASSERT_NE(container_->ControlWindow(), nullptr) << "no engine";
    ASSERT_TRUE(sink_.events.empty());
  }
  void TearDown() override {
    program_.connection.reset();
    container_.reset();
  }
  IDispatch* D() { return container_->Dispatch(); }
  CKRActiveCtrl* Control() { return program_.made; }
  HRESULT Method(DISPID id, std::vector<VARIANT> args = {}) {
    Call c;
    Invoke(D(), id, DISPATCH_METHOD, std::move(args), &c);
    EXPECT_EQ(c.hr, S_OK);
    return static_cast<HRESULT>(Result(c));
  }
  // An encoding of clip.avi (or `clip`) as both streams, AMR 12200 alone
  // for audio.
  void Encode(LONG mediaOut, const std::string& output, const std::string& clip = "clip.avi") {
    const atl::Bstr source(std::wstring(WideOf(Dir() + clip)).c_str());
    const atl::Bstr out(std::wstring(WideOf(output)).c_str());
    ASSERT_EQ(Put(D(), 12, V(0)), S_OK);
    ASSERT_EQ(Put(D(), 17, VText(source)), S_OK);
    ASSERT_EQ(Put(D(), 14, VBool(true)), S_OK);
    ASSERT_EQ(Put(D(), 9, V(mediaOut)), S_OK);
    ASSERT_EQ(Put(D(), 10, V(3)), S_OK);
    ASSERT_EQ(Put(D(), 1, V(176)), S_OK);
    ASSERT_EQ(Put(D(), 3, V(144)), S_OK);
    ASSERT_EQ(Put(D(), 6, VDouble(15)), S_OK);
    ASSERT_EQ(Put(D(), 11, VText(out)), S_OK);
    // AMR 12200 in the first audio entry, the only one enabled.
    ASSERT_EQ(Method(80, {V(0), V(0), VBool(true), V(8000), V(12200), V(1)}), S_OK);
    std::remove(output.c_str());
  }
  // Runs the thread's messages until the event `id` has been fired or the
  // time is up.
  bool PumpUntil(DISPID id, DWORD ms) {
    for (DWORD waited = 0; waited < ms; waited += 50) {
      for (const E& e : sink_.events)
        if (e.id == id) return true;
      Pump(50);
    }
    return false;
  }
  static std::wstring WideOf(const std::string& s) { return std::wstring(s.begin(), s.end()); }
  static std::vector<DISPID> Ids(const std::vector<E>& events) {
    std::vector<DISPID> ids;
    for (const E& e : events) ids.push_back(e.id);
    return ids;
  }

  EventSink sink_{DIID__DScrivelControlEvents};
  ProgramControl program_{&sink_};
  std::unique_ptr<Container> container_;
};

// Frames of stream 0 in ffmpeg's frame checksums; -1 when ffmpeg failed.
int Frames(const Ran& ff) {
  EXPECT_EQ(ff.exitCode, 0) << ff.output;
  if (ff.exitCode != 0) return -1;
  return FramecrcFrames(ff.output);
}

// The MPEG-4 video of a file as ffmpeg's own decoder takes it, strictly (it
// does not open the suite's AMR object type, hence the map).
int VideoFrames(const std::string& file, const char* tag) {
  return Frames(RunUnix(
      "/usr/bin/ffmpeg -nostdin -v error -xerror -i " + UnixPath(file) + " -map 0:v -f framecrc -", tag));
}

// The AMR frames our reader finds, written as an AMR file and decoded by
// ffmpeg's own decoder.
int AmrFrames(const std::string& file, const char* tag) {
  const std::string amr = file + ".amr";
  const Ran dump = RunWindows(TestDir() + "mp4_amr_dump.exe", "\"" + file + "\" \"" + amr + "\"",
                              std::string(tag) + "-dump");
  EXPECT_EQ(dump.exitCode, 0) << dump.output;
  return Frames(RunUnix(
      "/usr/bin/ffmpeg -nostdin -v error -xerror -f amr -i " + UnixPath(amr) + " -f framecrc -", tag));
}

// A duration as ffprobe reads it from the file (format's duration); -1 when
// it gives none.
double ProbedSeconds(const std::string& file, const std::string& tag, const std::string& format = "") {
  const Ran probe = RunUnix("/usr/bin/ffprobe -v error " + format + " -show_entries format=duration -of csv=p=0 " +
                                UnixPath(file),
                            tag);
  EXPECT_EQ(probe.exitCode, 0) << probe.output;
  return probe.exitCode == 0 ? std::atof(probe.output.c_str()) : -1;
}

TEST_F(Road, AFileEncodedToAnMp4FileFiresStartThenStopWhenWritten) {
  const std::string out = Dir() + "clip.mp4";
  Encode(1, out);
  ASSERT_GE(Method(44), 0) << "StartPlaying (S_FALSE while the graph gets going)";
  EXPECT_EQ(Control()->RunState(), 3);
  EXPECT_TRUE(PumpUntil(2, 120000)) << "Stop after the file is written";
  EXPECT_EQ(Ids(sink_.events), (std::vector<DISPID>{1, 2})) << "Start, then Stop, nothing else";
  EXPECT_EQ(Control()->RunState(), 1);

  const Ran info = RunWindows(TestDir() + "mp4info.exe", "\"" + out + "\"", "ctlroad-mp4info");
  std::printf("%s\n", info.output.c_str());
  EXPECT_EQ(info.exitCode, 0);
  EXPECT_GT(Mp4InfoSamples(info.output, "AMR"), 0) << "an AMR track with frames";
  const int video = VideoFrames(out, "ctlroad-video");
  EXPECT_GE(video, 57) << "4 s at 15 frames/s";
  EXPECT_LE(video, 60);
  EXPECT_EQ(Mp4InfoSamples(info.output, "MP4V-ES"), video) << "every video sample decodes";
  const int amr = AmrFrames(out, "ctlroad-amr");
  EXPECT_GE(amr, 195) << "4 s of 20 ms frames";
  EXPECT_LE(amr, 201);
}

// The output's folder goes after the name was accepted: the engine refuses
// the start with its code before anything runs, the host hears that code
// with its text and nothing else, and no file is written.
TEST_F(Road, AnOutputThatCannotBeCreatedFailsTheStartWithItsText) {
  const std::string folder = Dir() + "gone\\", out = folder + "clip.mp4";
  CreateDirectoryA(folder.c_str(), nullptr);
  Encode(1, out);
  ASSERT_TRUE(RemoveDirectoryA(folder.c_str()));
  sink_.events.clear();
  EXPECT_EQ(static_cast<uint32_t>(Method(44)), 0x800A044Eu);
  Pump(500);
  EXPECT_EQ(sink_.events,
            (std::vector<E>{KRError(0x800A044E, L"The file cannot be created because of memory or an invalid path")}));
  EXPECT_EQ(Control()->RunState(), 1);
  EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES);
}

// AAC alone in the first audio entry, 64 kbit/s stereo at the source's
// 44.1 kHz: the file's AAC track, decoded by ffmpeg and by faad, is the
// source's sine.
TEST_F(Road, AnAacSessionWritesTheSourcesSound) {
  const std::string out = Dir() + "aac.mp4";
  Encode(1, out, "aac.avi");
  ASSERT_EQ(Method(80, {V(0), V(2), VBool(true), V(44100), V(64000), V(2)}), S_OK);
  ASSERT_GE(Method(44), 0) << "StartPlaying";
  ASSERT_TRUE(PumpUntil(2, 120000)) << "Stop after the file is written";
  EXPECT_EQ(Ids(sink_.events), (std::vector<DISPID>{1, 2})) << "Start, then Stop, nothing else";
  aacjudge::ExpectAacIsTheSource(out, Dir() + "aac.avi", 44100, "ctlroad-aac");
}

// What ffprobe reads of a file's first video and audio streams.
struct Probed {
  int width = 0, height = 0, sampleRate = 0, channels = 0;
};
Probed ProbeStreams(const std::string& file, const std::string& tag) {
  const Ran probe = RunUnix("/usr/bin/ffprobe -v error -show_entries stream=codec_type,width,height,sample_rate,"
                            "channels -of default=noprint_wrappers=1 " + UnixPath(file),
                            tag);
  EXPECT_EQ(probe.exitCode, 0) << probe.output;
  Probed p;
  // "key=value" lines, stream by stream: the first video's and audio's.
  std::string type;
  bool videoSeen = false, audioSeen = false;
  size_t from = 0;
  while (from < probe.output.size()) {
    size_t end = probe.output.find('\n', from);
    if (end == std::string::npos) end = probe.output.size();
    const std::string line = probe.output.substr(from, end - from);
    from = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "codec_type") {
      type = line.substr(eq + 1);
      while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.pop_back();
      bool* seen = type == "video" ? &videoSeen : type == "audio" ? &audioSeen : nullptr;
      if (!seen || *seen) type.clear();
      if (seen) *seen = true;
    } else if (type == "video" && key == "width") {
      p.width = value;
    } else if (type == "video" && key == "height") {
      p.height = value;
    } else if (type == "audio" && key == "sample_rate") {
      p.sampleRate = value;
    } else if (type == "audio" && key == "channels") {
      p.channels = value;
    }
  }
  return p;
}

// The size and the sound the control tells after the start are the file's
// own, as ffprobe reads them: an odd size is coded a pixel smaller (the
// video encoder codes even sizes) and AAC at 16 kbit/s is coded mono,
// above it stereo, whatever is asked; the control said 175 x 143 and
// stereo beside a 174 x 142 mono file. Fixed rows and a draw over the sizes the property takes
// within the source (80..176 x 60..144) and the AAC bit rates and channels
// it takes; CTLROAD_GRANTED_SEED draws a row again.
TEST_F(Road, TheSizeAndSoundTheControlTellsAreTheFilesOwn) {
  struct Case {
    LONG width, height, bitRate, channels, rate;
  };
  std::vector<Case> cases = {{175, 143, 16000, 2, 0},    {176, 144, 16000, 2, 22050}, {161, 97, 32000, 2, 0},
                             {128, 96, 64000, 1, 0},     {81, 61, 96000, 2, 44100}};
  const char* given = std::getenv("CTLROAD_GRANTED_SEED");
  const unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device()();
  std::printf("drawn rows: seed %u\n", seed);
  std::mt19937 draw(seed);
  const LONG kBitRates[] = {16000, 32000, 64000, 96000};
  for (int n = 0; n < 2; ++n)
    cases.push_back({std::uniform_int_distribution<LONG>(80, 176)(draw),
                     std::uniform_int_distribution<LONG>(60, 144)(draw),
                     kBitRates[std::uniform_int_distribution<int>(0, 3)(draw)],
                     std::uniform_int_distribution<LONG>(1, 2)(draw), 0});
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    char what[96];
    std::snprintf(what, sizeof what, "%ldx%ld, AAC %ld bit/s x %ld asking %ld Hz", c.width, c.height, c.bitRate,
                  c.channels, c.rate);
    SCOPED_TRACE(what);
    // The filter's: mono below 32 kbit/s, stereo from it, whatever is asked.
    const LONG channels = c.bitRate <= 24000 ? 1 : 2;
    const LONG rate = c.bitRate == 16000 ? 22050 : c.bitRate == 32000 ? 22050 : 44100;
    const std::string out = Dir() + "granted" + std::to_string(i) + ".mp4";
    Encode(1, out, "granted.avi");
    ASSERT_EQ(Put(D(), 1, V(c.width)), S_OK);
    ASSERT_EQ(Put(D(), 3, V(c.height)), S_OK);
    ASSERT_EQ(Method(80, {V(0), V(2), VBool(true), V(c.rate), V(c.bitRate), V(c.channels)}), S_OK);
    sink_.events.clear();
    ASSERT_GE(Method(44), 0) << "StartPlaying";
    // Told as the run starts, before the file exists.
    const std::wstring width = Get(D(), 1), height = Get(D(), 3);
    Outs entry(5);
    EXPECT_EQ(CallMethod(D(), 81, {V(0)}, &entry), S_OK);
    const std::wstring audio = entry.Text();
    ASSERT_TRUE(PumpUntil(2, 120000)) << "Stop after the file is written";
    EXPECT_EQ(Ids(sink_.events), (std::vector<DISPID>{1, 2})) << "Start, then Stop, nothing else";
    const Probed file = ProbeStreams(out, "ctlroad-granted");
    EXPECT_EQ(file.width, c.width & ~1L);
    EXPECT_EQ(file.height, c.height & ~1L);
    EXPECT_EQ(file.channels, channels);
    EXPECT_EQ(file.sampleRate, rate);
    EXPECT_EQ(width, std::to_wstring(file.width)) << "encWidth beside the file's";
    EXPECT_EQ(height, std::to_wstring(file.height)) << "encHeight beside the file's";
    EXPECT_EQ(audio, L"2,true," + std::to_wstring(file.sampleRate) + L"," + std::to_wstring(c.bitRate) + L"," +
                         std::to_wstring(file.channels))
        << "the AAC entry beside the file's";
  }
}

// A streamed run (media output 4: RTP to players):
// Start leaves the run waiting in state 2 until the server's python client
// plays; then Connected and state 3; the file's end stops the run.
TEST_F(Road, AStreamWaitsForItsPlayerThenRuns) {
  Encode(4, Dir() + "stream.mp4");
  // The record takes ports up to 7999; one nothing else holds.
  const LONG port = LONG(FreeTcpPort(7100, 7999));
  ASSERT_NE(port, 0);
  ASSERT_EQ(Method(72, {V(port), V(0), V(0)}), S_OK);
  ASSERT_GE(Method(44), 0) << "StartPlaying";
  EXPECT_EQ(Ids(sink_.events), std::vector<DISPID>{1});
  EXPECT_EQ(Control()->RunState(), 2) << "waiting for a player";

  const std::string out = Dir() + "stream";
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live";
  // The listener opens on the server's thread: a moment first.
  const std::string done = StartUnix("sleep 1; /usr/bin/python3 " + std::string(SUITE_SOURCE_DIR) +
                                         "/Flumera/tests/rtsp_client.py receive " + url + " --out " +
                                         UnixPath(out) + " --timeout 30 --ffmpeg",
                                     "ctlroad-client");
  ASSERT_FALSE(done.empty());
  ASSERT_TRUE(PumpUntil(4, 20000)) << "Connected";
  EXPECT_EQ(Control()->RunState(), 3);
  EXPECT_TRUE(PumpUntil(2, 60000)) << "Stop at the file's end";
  EXPECT_EQ(Control()->RunState(), 1);
  EXPECT_TRUE(WaitForFile(done, 40000)) << "the client ends";
  const std::string result = ReadWholeFile(out + "\\result.json");
  std::printf("client: %s\n%s\n", result.c_str(), ReadWholeFile("ctlroad-client.out").c_str());
  EXPECT_NE(result.find("\"play\": 200"), std::string::npos);
  EXPECT_NE(result.find("\"video_decodes\": true"), std::string::npos);
  EXPECT_NE(result.find("\"amr_decodes\": true"), std::string::npos);
}

// A capture run from the fake devices (the engine takes the first of each
// class), encoded to a file without preview: Start, then Stop once
// StopPlaying's file is written, its video whole for ffmpeg.
TEST_F(Road, ACaptureFromTheFakeDevicesFiresStartAndWritesAFile) {
  const std::string out = Dir() + "capture.mp4";
  std::remove(out.c_str());
  const atl::Bstr name(std::wstring(WideOf(out)).c_str());
  ASSERT_EQ(Put(D(), 12, V(1)), S_OK);
  ASSERT_EQ(Put(D(), 13, V(0)), S_OK);
  ASSERT_EQ(Put(D(), 14, VBool(true)), S_OK);
  ASSERT_EQ(Put(D(), 9, V(1)), S_OK);
  ASSERT_EQ(Put(D(), 10, V(3)), S_OK);
  ASSERT_EQ(Put(D(), 15, V(176)), S_OK);
  ASSERT_EQ(Put(D(), 16, V(144)), S_OK);
  ASSERT_EQ(Put(D(), 1, V(176)), S_OK);
  ASSERT_EQ(Put(D(), 3, V(144)), S_OK);
  ASSERT_EQ(Put(D(), 11, VText(name)), S_OK);
  ASSERT_EQ(Method(80, {V(0), V(0), VBool(true), V(8000), V(12200), V(1)}), S_OK);

  // The time captured: at least from StartPlaying's return to the stop asked
  // for, at most from the call (the devices may start inside it) to the
  // file written (they go on until the graph has stopped, which a busy
  // machine takes longer to do).
  const DWORD asked = GetTickCount();
  ASSERT_GE(Method(44), 0) << "StartPlaying";
  const DWORD started = GetTickCount();
  EXPECT_EQ(Ids(sink_.events), std::vector<DISPID>{1}) << "Start";
  EXPECT_EQ(Control()->RunState(), 3);
  Pump(3000);
  const double captured = (GetTickCount() - started) / 1000.0;
  EXPECT_EQ(Method(45), S_OK) << "StopPlaying";
  EXPECT_TRUE(PumpUntil(2, 20000)) << "Stop once the file is written";
  const double longest = (GetTickCount() - asked) / 1000.0;
  EXPECT_EQ(Ids(sink_.events), (std::vector<DISPID>{1, 2}));
  EXPECT_EQ(Control()->RunState(), 1);

  const Ran info = RunWindows(TestDir() + "mp4info.exe", "\"" + out + "\"", "ctlroad-capture-mp4info");
  std::printf("%s\n", info.output.c_str());
  EXPECT_EQ(info.exitCode, 0);
  EXPECT_GT(Mp4InfoSamples(info.output, "AMR"), 0) << "an AMR track with frames";
  const int video = VideoFrames(out, "ctlroad-capture-video");
  EXPECT_GE(video, 3);
  EXPECT_EQ(Mp4InfoSamples(info.output, "MP4V-ES"), video) << "every video sample decodes";
  // Both tracks hold about the time captured, by ffprobe: the video copied
  // out of the file (ffprobe takes the suite's AMR object type for another
  // codec and refuses the whole file), the AMR frames as our reader hands
  // them out.
  const std::string videoOnly = out + ".video.mp4", amr = out + ".amr";
  ASSERT_EQ(RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -i " + UnixPath(out) + " -map 0:v -c copy " +
                        UnixPath(videoOnly),
                    "ctlroad-capture-copy")
                .exitCode,
            0);
  const Ran dump = RunWindows(TestDir() + "mp4_amr_dump.exe", "\"" + out + "\" \"" + amr + "\"",
                              "ctlroad-capture-dump");
  ASSERT_EQ(dump.exitCode, 0) << dump.output;
  const double pictures = ProbedSeconds(videoOnly, "ctlroad-capture-probe-video");
  const double sound = ProbedSeconds(amr, "ctlroad-capture-probe-amr", "-f amr");
  std::printf("captured for %.2f s to %.2f s: %.2f s of video, %.2f s of AMR\n", captured, longest, pictures,
              sound);
  for (const double seconds : {pictures, sound}) {
    EXPECT_GT(seconds, captured - 0.6);
    EXPECT_LT(seconds, longest + 0.4);
  }
}

// A file run watched as a host does: the stream time at each poll, the
// size limit's event, upon which the host stops the run; the file written
// up to there is whole.
TEST_F(Road, AFileRunReachesItsSizeLimitAndTheHostStopsIt) {
  const Ran made = MakeClip("long.avi", "smptebars", 12);
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const std::string out = Dir() + "limited.mp4";
  Encode(1, out, "long.avi");
  // A still picture intra-coded every 3 s, and speech at 12.2 kbit/s:
  // about 3 KB a second, the limit some 6 s in.
  ASSERT_EQ(Put(D(), 8, V(45)), S_OK);
  ASSERT_EQ(Put(D(), 23, V(20)), S_OK) << "maxSize 20 KB";
  ASSERT_GE(Method(44), 0) << "StartPlaying";

  struct Poll {
    LONG elapsed, remaining;
  };
  std::vector<Poll> polls;
  bool limit = false;
  for (DWORD waited = 0; waited < 60000 && !limit; waited += 250) {
    Pump(250);
    Outs remaining(1);
    Call c;
    Invoke(D(), 46, DISPATCH_METHOD, {remaining.refs[0]}, &c);
    ASSERT_EQ(c.hr, S_OK);
    polls.push_back({Result(c), V_I4(&remaining.held[0].Get())});
    for (const E& e : sink_.events) limit = limit || e.id == 10;
  }
  ASSERT_TRUE(limit) << "MaxSize";
  Outs audio(1), video(1);
  Call a, v;
  Invoke(D(), 84, DISPATCH_METHOD, {audio.refs[0]}, &a);
  Invoke(D(), 85, DISPATCH_METHOD, {video.refs[0]}, &v);
  std::printf("at the limit: audio %ls KB, video %ls KB\n", audio.Text().c_str(), video.Text().c_str());
  // The limit holds the file, whose own atoms take 3 KB or so: the encoded
  // kilobytes are short of it.
  EXPECT_GE(std::stol(audio.Text()) + std::stol(video.Text()), 14);
  EXPECT_LE(std::stol(audio.Text()) + std::stol(video.Text()), 20);
  // The video figures from the engine's record: every source picture is
  // coded, so frames over whole seconds of source plus one is a rate near
  // 15 frames/s.
  Outs figures(3);
  Call f;
  Invoke(D(), 47, DISPATCH_METHOD, {figures.refs[0], figures.refs[1], figures.refs[2]}, &f);
  EXPECT_EQ(Result(f), S_OK);
  std::printf("video figures: %ls\n", figures.Text().c_str());
  const float rate = V_R4(&figures.held[0].Get());
  EXPECT_GE(rate, 7.5f);
  EXPECT_LE(rate, 15.0f);
  EXPECT_GT(V_I4(&figures.held[1].Get()), 0) << "bit rate";
  EXPECT_EQ(VariantText(figures.held[2].Get()), video.Text());
  EXPECT_EQ(Method(45), S_OK) << "the host stops the run";
  EXPECT_TRUE(PumpUntil(2, 20000)) << "Stop once the file is written";
  EXPECT_EQ(Control()->RunState(), 1);
  // The file within the limit and a picture (an intra picture of the still
  // bars, about 3 KB).
  WIN32_FILE_ATTRIBUTE_DATA written = {};
  ASSERT_TRUE(GetFileAttributesExA(out.c_str(), GetFileExInfoStandard, &written));
  std::printf("file: %lu bytes\n", static_cast<unsigned long>(written.nFileSizeLow));
  EXPECT_LE(written.nFileSizeLow, 20u * 1024 + 3500);

  // The stream time grows; once the estimate runs (from 4 s), the time
  // left falls from one second of source to the next. (Within a second
  // the media time runs on under the same whole stream time, so each
  // second's estimate starts lowest.)
  std::string seen;
  for (const Poll& p : polls) seen += std::to_string(p.elapsed) + "/" + std::to_string(p.remaining) + " ";
  std::printf("stream time / remaining: %s\n", seen.c_str());
  ASSERT_FALSE(polls.empty());
  for (size_t i = 1; i < polls.size(); ++i) EXPECT_GE(polls[i].elapsed, polls[i - 1].elapsed) << seen;
  EXPECT_GT(polls.back().elapsed, polls.front().elapsed) << seen;
  std::map<LONG, LONG> lowest;  // by whole second of stream time
  for (const Poll& p : polls) {
    if (p.elapsed < 4) {
      EXPECT_EQ(p.remaining, 12) << "the clip's duration before the estimate";
    } else if (!lowest.count(p.elapsed) || p.remaining < lowest[p.elapsed]) {
      lowest[p.elapsed] = p.remaining;
    }
  }
  ASSERT_GE(lowest.size(), 2u) << seen;
  EXPECT_LT(lowest.rbegin()->second, lowest.begin()->second) << seen;
  EXPECT_GT(lowest.begin()->second, 3) << "some 8 s left at 4 s: " << seen;

  const Ran info = RunWindows(TestDir() + "mp4info.exe", "\"" + out + "\"", "ctlroad-limited-mp4info");
  std::printf("%s\n", info.output.c_str());
  EXPECT_EQ(info.exitCode, 0);
  EXPECT_GT(Mp4InfoSamples(info.output, "AMR"), 0) << "an AMR track with frames";
  const int frames = VideoFrames(out, "ctlroad-limited-video");
  EXPECT_GT(frames, 0);
  EXPECT_LT(frames, 180) << "stopped before the clip's end";
  EXPECT_EQ(Mp4InfoSamples(info.output, "MP4V-ES"), frames) << "every video sample decodes";
  std::remove((Dir() + "long.avi").c_str());
}

// ---- still images and capture sizes on the real engine ----

// A picture of ffmpeg's as a BMP (24-bit, bottom-up) or a JPEG ("jpg") in
// the road's folder (`testsrc` keeps an odd width, `testsrc2` would round
// it down, as 4:2:0 JPEG would).
std::string MakeStill(int width, int height, const std::string& kind = "bmp") {
  const std::string name =
      Dir() + "still_" + std::to_string(width) + "x" + std::to_string(height) + "." + kind;
  const std::string pixels = kind == "bmp" ? "bgr24" : "yuvj444p";
  const Ran made =
      RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + std::to_string(width) + "x" +
                  std::to_string(height) + " -frames:v 1 -pix_fmt " + pixels + " " + UnixPath(name),
              "ffmpeg-still", 60000);
  EXPECT_EQ(made.exitCode, 0) << made.output;
  return name;
}

// The image block a method handed out (a byte reference), null if none.
BYTE* BlockOf(const atl::Variant& v) {
  return v.Type() == (VT_UI1 | VT_BYREF) ? V_UI1REF(&v.Get()) : nullptr;
}

// The 40-byte header at the start of a block.
BITMAPINFOHEADER HeaderOf(const BYTE* block) {
  BITMAPINFOHEADER h;
  std::memcpy(&h, block, sizeof h);
  return h;
}

// The colour of pixel (x, y) of a block (40-byte header, bottom-up B G R rows).
COLORREF BlockPixel(const BYTE* block, int x, int y) {
  const BITMAPINFOHEADER h = HeaderOf(block);
  const size_t stride = (static_cast<size_t>(h.biWidth) * 3 + 3) / 4 * 4;
  const BYTE* p = block + 40 + (static_cast<size_t>(h.biHeight - 1 - y)) * stride + static_cast<size_t>(x) * 3;
  return RGB(p[2], p[1], p[0]);
}

// What a module takes from which DLL for the C heap: "free" -> "msvcrt.dll".
std::map<std::string, std::string> HeapImports(HMODULE module) {
  std::map<std::string, std::string> from;
  const auto* base = reinterpret_cast<const BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!dir.VirtualAddress) return from;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
    std::string dll = reinterpret_cast<const char*>(base + d->Name);
    for (char& c : dll) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const DWORD first = d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk;
    for (auto* t = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + first); t->u1.AddressOfData; ++t) {
      if (IMAGE_SNAP_BY_ORDINAL(t->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + t->u1.AddressOfData);
      const std::string name = reinterpret_cast<const char*>(byName->Name);
      if (name == "free" || name == "realloc" || name == "malloc") from[name] = dll;
    }
  }
  return from;
}

class Stills : public Road {
 protected:
  LONG Call(DISPID id, std::vector<VARIANT> in, Outs* outs, std::vector<VARIANT> after = {}) {
    return CallMethod(D(), id, std::move(in), outs, std::move(after));
  }
  std::vector<uint32_t> Errors() { return TakeErrors(&sink_); }
};

// The dimensions the control takes from the engine's reading of ffmpeg's
// BMPs; an accepted image comes back as a header and the file's own rows.
TEST_F(Stills, StillImagesByTheirSize) {
  const struct {
    int width, height;
    uint32_t result;
  } rows[] = {{176, 144, 0}, {120, 90, 0x800A042F}, {144, 176, 0x800A041D}, {800, 600, 0}, {801, 600, 0x800A042F}};
  std::wstring lastTaken;
  for (const auto& r : rows) {
    const std::string path = MakeStill(r.width, r.height);
    const Ran probe = RunUnix("/usr/bin/ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
                                  UnixPath(path), "ffprobe-size");
    EXPECT_EQ(probe.output.substr(0, probe.output.find_last_not_of("\r\n") + 1),
              std::to_string(r.width) + "," + std::to_string(r.height)) << "ffmpeg made the size asked";
    const atl::Bstr name(WideOf(path).c_str());
    Outs outs(2);
    EXPECT_EQ(static_cast<uint32_t>(Call(67, {VText(name)}, &outs, {VBool(false)})), r.result) << path;
    BYTE* block = BlockOf(outs.held[1]);
    if (r.result) {
      EXPECT_EQ(Errors(), std::vector<uint32_t>{r.result}) << path;
      EXPECT_EQ(outs.held[1].Type(), VT_UI1 | VT_BYREF) << path;
      EXPECT_EQ(block, nullptr) << path;
      continue;
    }
    EXPECT_TRUE(Errors().empty()) << path;
    EXPECT_EQ(VariantText(outs.held[0].Get()), L"1") << "the image flag";
    ASSERT_NE(block, nullptr) << path;
    const BITMAPINFOHEADER h = HeaderOf(block);
    EXPECT_EQ(h.biWidth, r.width);
    EXPECT_EQ(h.biHeight, r.height);
    EXPECT_EQ(h.biBitCount, 24);
    const std::string file = ReadWholeFile(path);
    ASSERT_GT(file.size(), 54u);
    uint32_t offset = 0;
    std::memcpy(&offset, file.data() + 10, 4);
    ASSERT_EQ(file.size() - offset, h.biSizeImage) << path;
    EXPECT_EQ(std::memcmp(block + 40, file.data() + offset, h.biSizeImage), 0) << "the file's rows, " << path;
    CoTaskMemFree(block);  // the host frees what SetStillImage hands out
    lastTaken = WideOf(path);
    // Not displayed: the display area keeps the capture size.
    EXPECT_FALSE(Control()->CustomDisplay());
    EXPECT_EQ(Control()->DisplaySize().cx, 160);
  }
  Outs name(1);
  EXPECT_EQ(Call(68, {}, &name), S_OK);
  EXPECT_EQ(name.Text(), lastTaken);
}

// A still image is judged and named by the file's own size on each road
// into the control: SetStillImage, a session that names it (the check
// after the load, and ValidateInputSource), and the file's facts. The
// engine's picture has a 127-pixel BMP row as 128 and 1600 x 1200 scaled to
// 1280 x 1024, which were the sizes judged and named before.
TEST_F(Stills, AStillImageIsJudgedByTheFilesOwnSizeOnEachRoad) {
  const std::string tone = Dir() + "still_tone.wav";
  const Ran made = RunUnix(
      "/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000 "
      "-ac 2 -c:a pcm_s16le -t 1 " +
          UnixPath(tone),
      "ffmpeg-still-tone", 60000);
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const atl::Bstr sound(WideOf(tone).c_str()), session(WideOf(Dir() + "still.krs").c_str());
  const struct {
    int width, height;
    uint32_t result;  // 0: taken
  } sizes[] = {{127, 96, 0x800A042F},   {128, 95, 0x800A042F},  {128, 96, 0},
               {800, 600, 0},           {801, 600, 0x800A042F}, {800, 601, 0x800A042F},
               {1600, 1200, 0x800A042F}};
  // The KRError events since the last look, as "code: text".
  const auto reports = [this] {
    std::vector<std::wstring> told;
    for (const E& e : sink_.events)
      if (e.id == 3 && e.args.size() >= 2) told.push_back(e.args[0] + L": " + e.args[1]);
    sink_.events.clear();
    return told;
  };
  const auto names = [](const std::vector<std::wstring>& told, const std::wstring& code,
                        const std::wstring& size) {
    return told.size() == 1 && told[0].find(code + L": ") == 0 &&
           told[0].find(L"The still image is " + size +
                        L"; still images are taken from 128 x 96 to 800 x 600.") != std::wstring::npos;
  };
  // Sessions of an audio-only source with a still image.
  ASSERT_NO_FATAL_FAILURE(Encode(1, Dir() + "still_session.mp4"));
  ASSERT_EQ(Put(D(), 17, VText(sound)), S_OK);
  ASSERT_EQ(Put(D(), 10, V(5)), S_OK);
  for (const char* kind : {"bmp", "jpg"})
    for (const auto& r : sizes) {
      const std::wstring size = std::to_wstring(r.width) + L" x " + std::to_wstring(r.height);
      SCOPED_TRACE(kind);
      SCOPED_TRACE(std::string(size.begin(), size.end()));
      const std::string path = MakeStill(r.width, r.height, kind);
      const atl::Bstr name(WideOf(path).c_str());
      const std::wstring code = std::to_wstring(static_cast<LONG>(r.result));

      // SetStillImage.
      Outs outs(2);
      EXPECT_EQ(static_cast<uint32_t>(Call(67, {VText(name)}, &outs, {VBool(false)})), r.result);
      std::vector<std::wstring> told = reports();
      BYTE* block = BlockOf(outs.held[1]);
      if (r.result) {
        EXPECT_TRUE(names(told, code, size))
            << (told.empty() ? "(no report)" : std::string(told[0].begin(), told[0].end()));
        EXPECT_EQ(block, nullptr);
      } else {
        EXPECT_TRUE(told.empty());
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(HeaderOf(block).biWidth, r.width);
        EXPECT_EQ(HeaderOf(block).biHeight, r.height);
        CoTaskMemFree(block);
      }

      // A session naming the image.
      const std::wstring wide = WideOf(path);
      std::fill(std::begin(Control()->Records().output.stillImageFileName),
                std::end(Control()->Records().output.stillImageFileName), u'\0');
      std::copy(wide.begin(), wide.end(), Control()->Records().output.stillImageFileName);
      Outs none(0);
      ASSERT_EQ(Call(57, {VText(session)}, &none), S_OK);
      EXPECT_EQ(Call(58, {VText(session)}, &none), S_OK) << "the session itself loads";
      told = reports();
      if (r.result)
        EXPECT_TRUE(names(told, std::to_wstring(static_cast<LONG>(0x800A0426)), size))
            << (told.empty() ? "(no report)" : std::string(told[0].begin(), told[0].end()));
      else
        EXPECT_TRUE(told.empty());
      Outs why(1);
      EXPECT_EQ(static_cast<uint32_t>(Call(77, {}, &why)), r.result ? 0x800A0426u : 0u);
      told = reports();
      if (r.result) {
        const std::wstring text = why.Text();
        EXPECT_NE(text.find(L"The still image is " + size + L"; "), std::wstring::npos)
            << std::string(text.begin(), text.end());
        EXPECT_EQ(told.size(), 1u);
      }

      // The file's facts: its own size, one picture and no sound.
      Outs facts(7);
      EXPECT_EQ(Call(56, {VText(name)}, &facts), S_OK);
      EXPECT_EQ(facts.Text(), std::to_wstring(r.width) + L"," + std::to_wstring(r.height) + L",24,0,0,0,1");
      EXPECT_TRUE(reports().empty());
    }
}

// BMPs of other depths as the engine reads them, judged against ffmpeg's
// reading of the same file: a 32-bit one was refused as a wrong format, a
// 16-bit one came back black; a depth it does not read is refused with the
// depth named beside the code.
TEST_F(Stills, DeepBmpsAreTakenAndAnUnreadDepthIsNamed) {
  const struct {
    const char* pixelFormat;  // ffmpeg's, for its BMP encoder
    int tolerance;            // per byte: ffmpeg widens 5 and 6 bits its own way
  } rows[] = {{"bgra", 0}, {"rgb565le", 1}, {"rgb555le", 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.pixelFormat);
    const std::string path = Dir() + "deep_" + r.pixelFormat + ".bmp", rgb = path + ".bgr";
    const Ran made = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144 -frames:v 1 "
                             "-pix_fmt " + std::string(r.pixelFormat) + " " + UnixPath(path),
                             "ffmpeg-deep", 60000);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const Ran read = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -i " + UnixPath(path) +
                             " -f rawvideo -pix_fmt bgr24 " + UnixPath(rgb), "ffmpeg-deep-read", 60000);
    ASSERT_EQ(read.exitCode, 0) << read.output;
    const std::string expected = ReadWholeFile(rgb);
    ASSERT_EQ(expected.size(), size_t(176 * 144 * 3));
    const atl::Bstr name(WideOf(path).c_str());
    Outs outs(2);
    ASSERT_EQ(Call(67, {VText(name)}, &outs, {VBool(false)}), S_OK);
    EXPECT_TRUE(Errors().empty());
    BYTE* block = BlockOf(outs.held[1]);
    ASSERT_NE(block, nullptr);
    const BITMAPINFOHEADER h = HeaderOf(block);
    EXPECT_EQ(h.biWidth, 176);
    EXPECT_EQ(h.biHeight, 144);
    EXPECT_EQ(h.biBitCount, 24);
    int worst = 0;
    for (int y = 0; y < 144; ++y)
      for (int x = 0; x < 176; ++x) {
        const COLORREF c = BlockPixel(block, x, y);
        const auto* e = reinterpret_cast<const unsigned char*>(expected.data()) + (size_t(y) * 176 + size_t(x)) * 3;
        worst = std::max({worst, std::abs(GetBValue(c) - e[0]), std::abs(GetGValue(c) - e[1]),
                          std::abs(GetRValue(c) - e[2])});
      }
    EXPECT_LE(worst, r.tolerance) << "the largest difference from ffmpeg's reading";
    CoTaskMemFree(block);
  }
  // 2 bits per pixel: a header and rows of 176 x 144 no reader here takes.
  std::string file = "BM";
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) file += char(v >> (8 * i));
  };
  const uint32_t rows2 = 44 * 144;
  put(54 + 16 + rows2, 4), put(0, 4), put(54 + 16, 4), put(40, 4), put(176, 4), put(144, 4), put(1, 2), put(2, 2);
  file.append(24, '\0');
  file += std::string(16 + rows2, '\x55');
  const std::string twoBits = Dir() + "two_bits.bmp";
  FILE* f = std::fopen(twoBits.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  const atl::Bstr name(WideOf(twoBits).c_str());
  Outs outs(2);
  EXPECT_EQ(static_cast<uint32_t>(Call(67, {VText(name)}, &outs, {VBool(false)})), 0x800A0405u);
  std::wstring told;
  for (const EventSink::Event& e : sink_.events)
    if (e.id == 3 && e.args.size() >= 2) told += e.args[1];
  EXPECT_NE(told.find(L"BMP files of 2 bits per pixel are not read"), std::wstring::npos)
      << std::string(told.begin(), told.end());
  EXPECT_EQ(Errors(), std::vector<uint32_t>{0x800A0405u});
}

// Shown: the display area takes the image's size and the overlay its
// picture; saved as ".JPEG" it is a JPEG ffprobe reads at that size, as
// ".bmp" a BMP, and ".png" is no format of the engine's.
TEST_F(Stills, AStillShownAndSaved) {
  const atl::Bstr name(WideOf(MakeStill(176, 144)).c_str());
  Outs outs(2);
  ASSERT_EQ(Call(67, {VText(name)}, &outs, {VBool(true)}), S_OK);
  BYTE* block = BlockOf(outs.held[1]);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(Control()->CustomDisplay());
  EXPECT_TRUE(Control()->StillShown());
  EXPECT_EQ(Control()->DisplaySize().cx, 176);
  EXPECT_EQ(Control()->DisplaySize().cy, 144);
  EXPECT_NE(Control()->ShownStill(), nullptr);

  const struct {
    const char* file;
    uint32_t result;
    const char* codec;  // ffprobe's name; null: no file
  } saves[] = {{"saved.JPEG", 0, "mjpeg"}, {"saved.bmp", 0, "bmp"}, {"saved.png", 0x800A0405, nullptr}};
  for (const auto& s : saves) {
    const std::string path = Dir() + s.file;
    std::remove(path.c_str());
    const atl::Bstr file(WideOf(path).c_str());
    Outs none(0);
    EXPECT_EQ(static_cast<uint32_t>(Call(66, {VText(file), outs.held[1].Get()}, &none)), s.result) << s.file;
    if (!s.codec) {
      EXPECT_EQ(Errors(), std::vector<uint32_t>{s.result});
      EXPECT_TRUE(ReadWholeFile(path).empty()) << "nothing written";
      continue;
    }
    EXPECT_TRUE(Errors().empty());
    const std::string bytes = ReadWholeFile(path);
    ASSERT_GT(bytes.size(), 3u) << s.file;
    if (std::string(s.codec) == "mjpeg")
      EXPECT_EQ(bytes.substr(0, 3), std::string("\xFF\xD8\xFF")) << "JPEG's start of image";
    else
      EXPECT_EQ(bytes.substr(0, 2), "BM");
    const Ran probe = RunUnix("/usr/bin/ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " +
                                  UnixPath(path),
                              "ffprobe-still");
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_EQ(probe.output.substr(0, probe.output.find_last_not_of("\r\n") + 1), std::string(s.codec) + ",176,144");
  }
  CoTaskMemFree(block);
}

// A frame of the fake camera's preview: the run stops (Stop), the camera
// goes back to the manager (another engine may take it), and the frame is
// what the overlay shows, pixel for pixel; saved by the host as a BMP it is
// the same picture for ffmpeg.
TEST_F(Stills, CaptureStillImageStopsReleasesAndShowsTheFrame) {
  ASSERT_EQ(Put(D(), 12, V(1)), S_OK);
  ASSERT_EQ(Put(D(), 14, VBool(false)), S_OK);
  ASSERT_EQ(Put(D(), 15, V(176)), S_OK);
  ASSERT_EQ(Put(D(), 16, V(144)), S_OK);
  ASSERT_GE(Method(44), 0) << "the preview";
  ASSERT_EQ(Control()->RunState(), 3);
  auto cameraFree = [] {
    atl::ComPtr<IUnknown> other;
    EXPECT_EQ(CoCreateInstance(CLSID_KRMedia, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, other.OutVoid()), S_OK);
    atl::ComPtr<IGenFromLive> live;
    if (!other || FAILED(other->QueryInterface(IID_IGenFromLive, live.OutVoid()))) return E_NOINTERFACE;
    const HRESULT hr = live->SelectDevice(0, 0);
    if (SUCCEEDED(hr)) live->InitLive();
    return hr;
  };
  EXPECT_TRUE(FAILED(cameraFree())) << "the preview holds the camera";

  Outs outs(2);
  LONG result = E_FAIL;
  for (int i = 0; i < 100 && result != S_OK; ++i) {
    Pump(100);
    sink_.events.clear();  // a frame not there yet is reported
    result = Call(65, {}, &outs);
  }
  ASSERT_EQ(result, S_OK);
  EXPECT_EQ(Ids(sink_.events), std::vector<DISPID>{2}) << "Stop, nothing else";
  EXPECT_EQ(Control()->RunState(), 1);
  EXPECT_EQ(cameraFree(), S_OK) << "the camera released";
  BYTE* block = BlockOf(outs.held[1]);
  ASSERT_NE(block, nullptr);
  const BITMAPINFOHEADER h = HeaderOf(block);
  ASSERT_EQ(h.biWidth, 176);
  ASSERT_EQ(h.biHeight, 144);
  EXPECT_EQ(VariantText(outs.held[0].Get()), std::to_wstring(40 + 176 * 3 * 144));
  EXPECT_TRUE(Control()->StillShown());

  // As the screen shows it (kept as the test's artefact).
  HWND overlay = Control()->OverlayWindow();
  ASSERT_NE(overlay, nullptr);
  ASSERT_TRUE(IsWindowVisible(overlay));
  RedrawWindow(container_->Frame(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Pump(300);
  RECT area;
  GetWindowRect(overlay, &area);
  ASSERT_EQ(area.right - area.left, 176);
  ASSERT_EQ(area.bottom - area.top, 144);
  RECT frame;
  GetWindowRect(container_->Frame(), &frame);
  const dlgtest::Grab shot = dlgtest::ScreenShot(frame, dlgtest::TestFolder() + "ctlvane-captured-still.png");
  ASSERT_TRUE(shot.Complete());
  const int left = area.left - frame.left, top = area.top - frame.top;
  int differing = 0, compared = 0;
  for (int y = 0; y < 144; y += 2)
    for (int x = 0; x < 176; x += 2, ++compared)
      if (shot.At(left + x, top + y) != BlockPixel(block, x, y)) ++differing;
  EXPECT_EQ(differing, 0) << "of " << compared << " pixels";

  const std::string saved = Dir() + "grabbed.bmp";
  std::remove(saved.c_str());
  const atl::Bstr file(WideOf(saved).c_str());
  Outs none(0);
  EXPECT_EQ(Call(66, {VText(file), outs.held[1].Get()}, &none), S_OK);
  const Ran raw = RunUnix("/usr/bin/ffmpeg -nostdin -v error -i " + UnixPath(saved) +
                              " -f rawvideo -pix_fmt rgb24 " + UnixPath(saved + ".rgb") + " -y",
                          "ffmpeg-grabbed");
  ASSERT_EQ(raw.exitCode, 0) << raw.output;
  const std::string rgb = ReadWholeFile(saved + ".rgb");
  ASSERT_EQ(rgb.size(), 176u * 144u * 3u);
  int unlike = 0;
  for (int y = 0; y < 144; ++y)
    for (int x = 0; x < 176; ++x) {
      const size_t i = (static_cast<size_t>(y) * 176 + x) * 3;
      unlike += RGB(BYTE(rgb[i]), BYTE(rgb[i + 1]), BYTE(rgb[i + 2])) != BlockPixel(block, x, y);
    }
  EXPECT_EQ(unlike, 0);
  CoTaskMemFree(block);  // the host's to free
}

// The engine grows the size array with realloc and the control frees it
// with free: both take the C heap from the one msvcrt.dll, and an array the
// engine made is freed here as the control frees it.
TEST_F(Stills, CaptureSizesFromTheCameraWithTheEnginesArrayFreedHere) {
  HMODULE engine = LoadLibraryA((TestDir() + "Medlark.dll").c_str());
  HMODULE control = LoadLibraryA(WindowsPath(CTLVANE_DLL).c_str());
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(HeapImports(engine)["realloc"], "msvcrt.dll");
  EXPECT_EQ(HeapImports(control)["free"], "msvcrt.dll");
  EXPECT_EQ(HeapImports(GetModuleHandleW(nullptr))["free"], "msvcrt.dll");
  FreeLibrary(control);
  FreeLibrary(engine);
  {
    atl::ComPtr<IUnknown> other;
    ASSERT_EQ(CoCreateInstance(CLSID_KRMedia, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, other.OutVoid()), S_OK);
    atl::ComPtr<IGenFromLive> live;
    ASSERT_EQ(other->QueryInterface(IID_IGenFromLive, live.OutVoid()), S_OK);
    KRVideoCaptureCapabilities caps = {};
    ASSERT_EQ(live->GetVideoCaptureCapabilities(&caps), S_OK);
    ASSERT_NE(caps.sizes, nullptr);
    EXPECT_EQ(caps.count, 4);
    free(caps.sizes);
    live->InitLive();
  }
  Outs outs(3);
  EXPECT_EQ(Call(60, {}, &outs), S_OK);
  EXPECT_EQ(ArrayText(outs.held[1].Get()), L"160x120,176x144,320x240,640x480");
  EXPECT_EQ(VariantText(outs.held[0].Get()), L"4");
  EXPECT_TRUE(Errors().empty());
}

// ---- clip texts, devices and sessions on the real engine ----

// Every property of the control, by dispatch id, as text.
std::map<DISPID, std::wstring> Properties(IDispatch* d) {
  std::map<DISPID, std::wstring> all;
  for (size_t i = 0; i < ctlvane::kDispatchContractSize; ++i) {
    const auto& m = ctlvane::kDispatchContract[i];
    if (m.kind == ctlvane::MemberKind::kProperty) all[m.dispid] = Get(d, m.dispid);
  }
  return all;
}

class Sessions : public Road {
 protected:
  LONG Call(DISPID id, std::vector<VARIANT> in, Outs* outs = nullptr) {
    if (outs)
      for (VARIANT& ref : outs->refs) in.push_back(ref);
    ::Call c;
    Invoke(D(), id, DISPATCH_METHOD, std::move(in), &c);
    EXPECT_EQ(c.hr, S_OK) << id;
    return Result(c);
  }
  std::wstring Outputs(DISPID id, size_t n) {
    Outs outs(n);
    EXPECT_EQ(Call(id, {}, &outs), S_OK) << id;
    return outs.Text();
  }
  void SetTexts(const wchar_t* title, const wchar_t* author) {
    const atl::Bstr t(title), a(author), c(L"(c) Kestrune"), d(L"Clip for the road"), r(L"G");
    ASSERT_EQ(Call(62, {VText(t), VText(a), VText(c), VText(d), VText(r)}), S_OK);
  }
  // The properties a session holds, set to values of their own.
  void Configure() {
    Encode(1, Dir() + "session.mp4");
    // No still image: a session naming one that is not there does not load.
    Control()->Records().output.stillImageFileName[0] = u'\0';
    const atl::Bstr name(L"Road profile"), description(L"Saved for the road");
    ASSERT_EQ(Put(D(), 8, V(25)), S_OK);
    ASSERT_EQ(Put(D(), 4, V(48000)), S_OK);
    ASSERT_EQ(Put(D(), 19, V(64000)), S_OK);
    ASSERT_EQ(Put(D(), 24, VText(name)), S_OK);
    ASSERT_EQ(Put(D(), 26, VText(description)), S_OK);
    ASSERT_EQ(Put(D(), 22, V(2)), S_OK);
    ASSERT_EQ(Put(D(), 21, VDouble(3)), S_OK);
    ASSERT_EQ(Put(D(), 23, V(700)), S_OK);
    ASSERT_EQ(Put(D(), 25, V(1)), S_OK);
    ASSERT_EQ(Call(72, {V(7010), V(5010), V(5011)}), S_OK);
    SetTexts(L"Road clip", L"Scrivel");
  }
  // Other values for the same properties.
  void Change() {
    const atl::Bstr name(L"Another profile"), out(std::wstring(WideOf(Dir() + "other.mp4")).c_str());
    ASSERT_EQ(Put(D(), 8, V(12)), S_OK);
    ASSERT_EQ(Put(D(), 4, V(30000)), S_OK);
    ASSERT_EQ(Put(D(), 19, V(96000)), S_OK);
    ASSERT_EQ(Put(D(), 24, VText(name)), S_OK);
    ASSERT_EQ(Put(D(), 11, VText(out)), S_OK);
    ASSERT_EQ(Put(D(), 23, V(900)), S_OK);
    ASSERT_EQ(Put(D(), 25, V(0)), S_OK);
    ASSERT_EQ(Call(72, {V(7020), V(0), V(0)}), S_OK);
    SetTexts(L"Changed", L"Someone else");
  }
  void HostSettings(const wchar_t* scratch, LONG interval, LONG reports, LONG idle) {
    const atl::Bstr folder(scratch);
    ASSERT_EQ(Put(D(), 42, VText(folder)), S_OK);
    ASSERT_EQ(Call(74, {V(interval), V(reports), V(idle)}), S_OK);
  }
};

// The engine's device list cut to five, the selection kept, and the
// capture format read back with its frame rate's float bits in the
// collection.
TEST_F(Sessions, SevenCamerasGiveFiveNamesAndTheChoiceSticks) {
  Outs names(2);
  EXPECT_EQ(Call(49, {}, &names), S_OK);
  const std::wstring five = L"Kestrune fake camera 1,Kestrune fake camera 2,Kestrune fake camera 3,"
                           L"Kestrune fake camera 4,Kestrune fake camera 5";
  EXPECT_EQ(ArrayText(names.held[0].Get()), five);
  EXPECT_EQ(VariantText(names.held[1].Get()), L"5");
  EXPECT_EQ(CollectionText(D(), 86, {V(0)}), five);
  EXPECT_EQ(Call(51, {V(2)}), S_OK);
  Outs id(1);
  EXPECT_EQ(Call(64, {V(0)}, &id), S_OK);
  EXPECT_EQ(id.Text(), L"2");
  EXPECT_EQ(Call(61, {V(176), V(144), V(24), VDouble(15)}), S_OK);
  EXPECT_EQ(Outputs(59, 4), L"176,144,24,15");
  float rate = 15;
  LONG bits = 0;
  std::memcpy(&bits, &rate, sizeof bits);
  EXPECT_EQ(CollectionText(D(), 92, {V(0), V(0), V(0)}), L"176,144,24," + std::to_wstring(bits));
  EXPECT_TRUE(sink_.events.empty());
}

TEST_F(Sessions, ASessionComesBackWithoutTouchingTheHostsSettings) {
  ASSERT_NO_FATAL_FAILURE(Configure());
  HostSettings(L"C:\\scratch\\saved", 5, 3, 60);
  const std::map<DISPID, std::wstring> saved = Properties(D());
  const std::wstring texts = Outputs(63, 5), ports = Outputs(73, 3);
  const atl::Bstr file(std::wstring(WideOf(Dir() + "job.krs")).c_str());
  ASSERT_EQ(Call(57, {VText(file)}), S_OK);

  ASSERT_NO_FATAL_FAILURE(Change());
  HostSettings(L"C:\\scratch\\later", 9, 8, 7);
  ASSERT_EQ(Call(58, {VText(file)}), S_OK);
  std::map<DISPID, std::wstring> loaded = Properties(D());
  EXPECT_EQ(loaded[42], L"C:\\scratch\\later");
  loaded[42] = saved.at(42);
  EXPECT_EQ(loaded, saved);
  EXPECT_EQ(Outputs(63, 5), texts);
  EXPECT_EQ(Outputs(73, 3), ports);
  EXPECT_EQ(Outputs(75, 3), L"9,8,7");
  EXPECT_TRUE(sink_.events.empty());
}

// A session whose file lost a key (edited by python): the question; No
// leaves everything, Yes takes the file with that key's default.
TEST_F(Sessions, ASessionLackingAKeyAsksFirst) {
  ASSERT_NO_FATAL_FAILURE(Configure());
  const std::string path = Dir() + "lacking.krs";
  const atl::Bstr file(std::wstring(WideOf(path)).c_str());
  ASSERT_EQ(Call(57, {VText(file)}), S_OK);
  const std::map<DISPID, std::wstring> saved = Properties(D());
  const std::string script = Dir() + "drop_title.py";
  FILE* f = std::fopen(script.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("import sys\np = sys.argv[1]\nt = open(p, encoding='utf-16', newline='').read()\n"
             "kept = [l for l in t.splitlines(True) if not l.startswith('Output_Title=')]\n"
             "open(p, 'w', encoding='utf-16', newline='').write(''.join(kept))\n",
             f);
  std::fclose(f);
  const Ran edited = RunUnix("/usr/bin/python3 " + UnixPath(script) + " " + UnixPath(path), "ctlroad-edit");
  ASSERT_EQ(edited.exitCode, 0) << edited.output;
  ASSERT_EQ(ReadWholeFile(path).find(std::string("O\0u\0t\0p\0u\0t\0_\0T\0i\0t\0l\0e", 24)), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(Change());
  const std::map<DISPID, std::wstring> before = Properties(D());
  const std::wstring texts = Outputs(63, 5);
  for (const int answer : {IDNO, IDYES}) {
    std::wstring question;
    dlgtest::Script user([&] {
      HWND box = dlgtest::WaitForWindow(L"Load Session", 10000);
      if (!box) return;
      question = dlgtest::MessageText(box);
      dlgtest::Press(box, answer);
    });
    const LONG result = Call(58, {VText(file)});
    user.Join();
    EXPECT_EQ(question, L"Some expected parameters are missing from this session. Do you want to load this "
                        L"session?  The missing parameters will be set to default values.");
    if (answer == IDNO) {
      EXPECT_EQ(static_cast<uint32_t>(result), 0x800A044Cu);
      EXPECT_EQ(Properties(D()), before);
      EXPECT_EQ(Outputs(63, 5), texts);
    } else {
      EXPECT_EQ(result, S_OK);
      EXPECT_EQ(Properties(D()), saved);
      EXPECT_EQ(Control()->Records().output.title[0], u'\0') << "the title's default";
      EXPECT_EQ(Outputs(63, 5), L"Scrivel,(c) Kestrune,Clip for the road,G") << "after the empty title";
    }
  }
  EXPECT_TRUE(sink_.events.empty());
}

}  // namespace
