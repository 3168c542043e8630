// The file source road under Wine: ffmpeg-made files opened through Wine's
// file source and its GStreamer parsers, encoded through the engine (created
// by ProgID, driven as the control drives it) into MP4 files that our reader,
// mp4info and ffmpeg judge. Runs in a Wine prefix of its own (see the
// CMakeLists): it registers the engine and the filters there.
#include "encode_host.h"  // first: it brings windows.h

#include <gtest/gtest.h>

#include <evcode.h>
#include <uuids.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "aac_judge.h"
#include "audioencfilter/amr_codec.h"
#include "mediaengine/errors.h"
#include "mediaengine/media.h"
#include "mediaengine/server.h"
#include "peers.h"
#include "test_util.h"

using namespace mediaengine;

namespace {

std::string Dir() { return TestDir() + "filesource\\"; }
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The names in `folder` (ending in a backslash), sorted.
std::vector<std::string> FolderHolds(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  const HANDLE find = FindFirstFileA((folder + "*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0)
      names.push_back(found.cFileName);
  } while (FindNextFileA(find, &found));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

// Seeds the draw of a test's rows: the variable `name`'s seed where it is
// set, else a new one, printed so that the run can be drawn again.
unsigned DrawSeed(const char* name, const char* what) {
  const char* given = std::getenv(name);
  const unsigned seed =
      given ? unsigned(std::strtoul(given, nullptr, 10)) : unsigned(GetTickCount() ^ GetCurrentProcessId());
  std::printf("%s draw seed %u (%s draws it again)\n", what, seed, name);
  std::srand(seed);
  return seed;
}

// What Wine's parsers could not open here, if anything (printed by each test
// that needs them).
std::string bridgeProblem;

std::string Ffmpeg(const std::string& args, const std::string& out, const char* tag) {
  const Ran r = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y " + args + " " + UnixPath(out), tag, 120000);
  return r.exitCode == 0 ? "" : "ffmpeg failed: " + r.output;
}

class FileSourceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // COM stays initialised for the whole run: Wine's GStreamer parsers end
    // their threads after the graph is gone, and an uninitialise would unload
    // their code under them.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::vector<std::string> failed =
        RegisterCompanions({"Medlark.dll", "KRVideoEncoder.dll", "KRStreamMux.dll", "KRStreamer.dll",
                            "KRFrameGrabber.dll", "Tonquill.dll", "KRPropertiesFile.dll"});
    ASSERT_TRUE(failed.empty()) << failed[0] << " did not register";
    CreateDirectoryA(Dir().c_str(), nullptr);
    if (!UnderWine()) {
      bridgeProblem = "the inputs are made by the host's ffmpeg, through Wine";
      return;
    }
    // The input the audio encoder filter takes: 16-bit PCM, 8 kHz, two channels.
    const std::string sound = "-f lavfi -i sine=frequency=440:sample_rate=8000 -ac 2 -c:a pcm_s16le";
    for (const std::string& problem :
         {Ffmpeg("-f lavfi -i testsrc2=size=176x144:rate=15 " + sound + " -t 10 -c:v rawvideo -pix_fmt bgr24",
                 Dir() + "clip.avi", "ffmpeg-avi"),
          Ffmpeg("-f lavfi -i testsrc2=size=176x144:rate=15 -t 2 -c:v rawvideo -pix_fmt bgr24", Dir() + "mute.avi",
                 "ffmpeg-mute"),
          Ffmpeg(sound + " -t 3", Dir() + "speech.wav", "ffmpeg-wav")}) {
      if (!problem.empty()) {
        bridgeProblem = problem;
        return;
      }
    }
    FILE* text = std::fopen((Dir() + "notes.txt").c_str(), "wb");
    std::fputs("not a media file\n", text);
    std::fclose(text);
    // Wine opens AVI and WAV through its GStreamer bridge: find out first
    // whether this prefix can.
    IGraphBuilder* graph = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph)))) {
      bridgeProblem = "no filter graph manager";
      return;
    }
    for (const char* name : {"clip.avi", "speech.wav"}) {
      const HRESULT hr = graph->RenderFile(Wide(Dir() + name).c_str(), nullptr);
      if (FAILED(hr)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Wine's file source could not render %s (0x%08lx): its GStreamer bridge (winegstreamer with "
                      "gstreamer1.0-plugins-base and -good of this prefix's kind) is missing here",
                      name, static_cast<unsigned long>(hr));
        bridgeProblem = text;
        break;
      }
    }
    graph->Release();
  }
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(com_.Result()));
    if (!bridgeProblem.empty()) GTEST_SKIP() << bridgeProblem;
  }
  // Our reader's view of a file, through mp4info.
  static Ran Info(const std::string& file, const char* tag) {
    return RunWindows(TestDir() + "mp4info.exe", "\"" + file + "\"", tag);
  }
  // The AMR frames our reader reads, judged by ffmpeg's own decoder; answers
  // the decoded frame count, or -1.
  static int AmrFramesFfmpegDecodes(const std::string& file, const char* tag) {
    const std::string amr = file + ".amr";
    const Ran dump = RunWindows(TestDir() + "mp4_amr_dump.exe", "\"" + file + "\" \"" + amr + "\"",
                                (std::string(tag) + "-dump").c_str());
    EXPECT_EQ(dump.exitCode, 0) << dump.output;
    const Ran ff = RunUnix("/usr/bin/ffmpeg -nostdin -v error -xerror -f amr -i " + UnixPath(amr) +
                               " -f framecrc -",
                           tag);
    EXPECT_EQ(ff.exitCode, 0) << ff.output;
    if (ff.exitCode != 0) return -1;
    int frames = 0;
    for (size_t p = ff.output.find("\n0,"); p != std::string::npos; p = ff.output.find("\n0,", p + 1)) ++frames;
    return frames;
  }
  static int VideoFramesFfmpegDecodes(const std::string& file, const char* tag) {
    const Ran ff = RunUnix("/usr/bin/ffmpeg -nostdin -v error -xerror -i " + UnixPath(file) +
                               " -map 0:v -f framecrc -",
                           tag);
    EXPECT_EQ(ff.exitCode, 0) << ff.output;
    int frames = 0;
    for (size_t p = ff.output.find("\n0,"); p != std::string::npos; p = ff.output.find("\n0,", p + 1)) ++frames;
    return frames;
  }
  ComScope com_;
};

// `job` encoded into `file` (an earlier one removed first) to the source's
// end: true when the start was taken, EC_COMPLETE came and the archive
// event after the stop.
bool EncodeWhole(EncodeJob job, const std::string& file, EncodeResult* r) {
  job.output = Wide(file);
  std::remove(file.c_str());
  RunFileEncode(job, r);
  EXPECT_EQ(r->started, S_OK) << EngineErrorText(r->started);
  EXPECT_TRUE(r->complete) << "EC_COMPLETE by 0x5F4 and GetDSEvent";
  EXPECT_TRUE(r->archived) << "32778 after the stop";
  EXPECT_FALSE(r->nothingRecorded) << "32778 said no file was written";
  return r->started == S_OK && r->complete && r->archived;
}

TEST_F(FileSourceTest, WhatAFileHolds) {
  IUnknown* engine = nullptr;
  ASSERT_EQ(CreateKRMediaObject(nullptr, IID_IUnknown, reinterpret_cast<void**>(&engine)), S_OK);
  IGenFromFile* source = nullptr;
  ASSERT_EQ(engine->QueryInterface(IID_IGenFromFile, reinterpret_cast<void**>(&source)), S_OK);
  struct {
    const char* name;
    HRESULT result;
    int width, height, bits;
    float rate;
    int duration, audio, video;
  } cases[] = {
      {"clip.avi", S_OK, 176, 144, 24, 15.0f, 10, 1, 1},
      {"mute.avi", S_OK, 176, 144, 24, 15.0f, 2, 0, 1},
      {"speech.wav", S_OK, 0, 0, 0, 0.0f, 3, 1, 0},
      {"notes.txt", KRM_E_SOURCE_FORMAT, 0, 0, 0, 0.0f, 0, 0, 0},
  };
  for (const auto& c : cases) {
    KRSourceFileInfo info;
    std::memset(&info, 0xAB, sizeof info);
    const std::wstring name = Wide(Dir() + c.name);
    EXPECT_EQ(source->GetSourceFileInfo(name.c_str(), &info), c.result) << c.name;
    EXPECT_EQ(info.width, c.width) << c.name;
    EXPECT_EQ(info.height, c.height) << c.name;
    EXPECT_EQ(info.bitsPerPixel, c.bits) << c.name;
    EXPECT_NEAR(info.frameRate, c.rate, 0.01) << c.name;
    EXPECT_EQ(info.duration, c.duration) << c.name;
    EXPECT_EQ(info.audioStreams, c.audio) << c.name;
    EXPECT_EQ(info.videoStreams, c.video) << c.name;
    EXPECT_EQ(std::wstring(info.fileName), c.result == S_OK ? name : L"") << c.name;
  }
  KRSourceFileInfo info;
  EXPECT_EQ(source->GetSourceFileInfo(nullptr, &info), E_INVALIDARG);
  EXPECT_EQ(source->GetSourceFileInfo(L"x.avi", nullptr), E_INVALIDARG);

  // Names, preview types, images, and a source that was never started.
  EXPECT_EQ(source->SetSourceFileName(std::wstring(255, L'a').c_str()), S_OK);
  EXPECT_EQ(source->SetSourceFileName(std::wstring(256, L'a').c_str()), KRM_E_STRING_TOO_LONG);
  EXPECT_EQ(source->SetPreviewType(1), S_OK);
  EXPECT_EQ(static_cast<COKRMedia*>(engine)->PreviewType(), 2);
  BYTE image[64] = {};
  EXPECT_EQ(source->SaveImgFile(L"x.bmp", 3, image), KRM_E_WRONG_IMAGE_FORMAT);
  EXPECT_EQ(source->SaveImgFile(nullptr, 1, image), KRM_E_BAD_PARAMETER);
  EXPECT_EQ(source->Stop(), KRM_E_BAD_STATE);
  double t = -1;
  EXPECT_EQ(source->GetStreamTime(&t), E_FAIL);
  EXPECT_EQ(t, 0.0);
  source->Release();
  engine->Release();
}

TEST_F(FileSourceTest, AviToMp4) {
  EncodeJob job;
  job.input = Wide(Dir() + "clip.avi");
  // As medlark_encode waits: while the stream time moves, with no limit.
  job.timeoutMs = 0;
  job.stallMs = 20000;
  const std::string file = Dir() + "clip.mp4";
  EncodeResult r;
  const bool whole = EncodeWhole(job, file, &r);
  ASSERT_EQ(r.created, S_OK) << "KRMedia.KRMedia.1 by ProgID";
  ASSERT_TRUE(whole);
  EXPECT_FALSE(r.stalled);
  EXPECT_GT(r.notices, 0);
  EXPECT_EQ(r.stopped, S_OK);
  // The stream time grows during the run and never goes back.
  ASSERT_FALSE(r.streamTimes.empty());
  for (size_t i = 1; i < r.streamTimes.size(); ++i) EXPECT_GE(r.streamTimes[i], r.streamTimes[i - 1]);
  EXPECT_GT(r.streamTimes.back(), r.streamTimes.front());
  std::printf("AVI road: 10 s of input in %.2f s (%.1f s of input per second), stream time samples %zu\n",
              r.wallSeconds, 10.0 / r.wallSeconds, r.streamTimes.size());

  const Ran info = Info(file, "mp4info-avi");
  EXPECT_EQ(info.exitCode, 0) << info.output;
  EXPECT_NE(info.output.find("content version 3.0"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("title \"Kestrune file road\""), std::string::npos) << info.output;
  // 15 pictures a second for 10 s.
  EXPECT_NE(info.output.find("MP4V-ES, time scale 1000, media duration 10000, 150 samples"), std::string::npos)
      << info.output;
  EXPECT_NE(info.output.find("AMR, time scale"), std::string::npos) << info.output;
  EXPECT_EQ(VideoFramesFfmpegDecodes(file, "ffmpeg-avi-video"), 150);
  const int amr = AmrFramesFfmpegDecodes(file, "ffmpeg-avi-amr");
  EXPECT_GE(amr, 495) << "10 s of 20 ms frames";
  EXPECT_LE(amr, 501);
}

// An output the engine cannot create fails the start before anything is
// built: no graph runs, no event comes, and nothing is written or changed.
TEST_F(FileSourceTest, AnOutputThatCannotBeCreatedFailsTheStart) {
  CreateDirectoryW(Wide(Dir() + "a-folder.mp4").c_str(), nullptr);
  const struct {
    const char* what;
    std::wstring output;
  } kCases[] = {
      {"a folder that does not exist", L"Z:\\no\\such\\folder\\out.mp4"},
      {"a name that is a folder", Wide(Dir() + "a-folder.mp4")},
  };
  for (const auto& c : kCases) {
    EncodeJob job;
    job.input = Wide(Dir() + "clip.avi");
    job.output = c.output;
    EncodeResult r;
    RunFileEncode(job, &r);
    EXPECT_EQ(r.started, KRM_E_CANNOT_CREATE_FILE) << c.what;
    EXPECT_EQ(r.notices, 0) << c.what;
    EXPECT_TRUE(r.events.empty()) << c.what;
    EXPECT_FALSE(r.archived) << c.what;
  }
  EXPECT_EQ(GetFileAttributesW(L"Z:\\no\\such\\folder"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(Wide(Dir() + "a-folder.mp4").c_str()), DWORD(FILE_ATTRIBUTE_DIRECTORY));
}

TEST_F(FileSourceTest, WavToAnAmrOnlyFile) {
  EncodeJob job;
  job.input = Wide(Dir() + "speech.wav");
  const std::string file = Dir() + "speech.mp4";
  job.streamType = 1;
  EncodeResult r;
  ASSERT_TRUE(EncodeWhole(job, file, &r));
  const Ran info = Info(file, "mp4info-wav");
  EXPECT_EQ(info.exitCode, 0) << info.output;
  EXPECT_EQ(info.output.find("MP4V-ES"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("AMR, time scale"), std::string::npos) << info.output;
  const int amr = AmrFramesFfmpegDecodes(file, "ffmpeg-wav-amr");
  EXPECT_GE(amr, 145);
  EXPECT_LE(amr, 151);
}

// What reaches the file is the source's sound: a sine and speech (8 kHz, two
// equal channels, in AVIs ffmpeg made) through the engine and the audio
// encoder filter at both of its rates; the AMR track as the player's reader hands it
// to its decoder, packed back into storage form (mp4_amr_dump), decoded by
// ffmpeg and judged by numpy against the source. The sine must correlate with
// its source, and speech keep the segmental SNR of the encoder library alone
// on the same PCM within 1 dB.
namespace {

aacjudge::Verdict DecodeAndJudge(const std::string& amr, const std::string& source, const std::string& tag) {
  const std::string decoded = amr + ".s16";
  const Ran ff = RunUnix("/usr/bin/ffmpeg -nostdin -v error -xerror -y -threads 1 -f amr -i " + UnixPath(amr) +
                             " -f s16le -ac 1 -ar 8000 " + UnixPath(decoded),
                         (tag + "-dec").c_str());
  EXPECT_EQ(ff.exitCode, 0) << tag << ": " << ff.output;
  const aacjudge::Verdict j = aacjudge::Judge(source, decoded, tag);
  EXPECT_TRUE(j.read) << tag << ": " << j.text;
  return j;
}

// `avi` through the engine with AMR at `bitRate`: the track's frames in
// storage form at Dir() + tag + ".amr", whose path is returned ("" when a
// step failed).
std::string AmrThroughTheEngine(const std::string& avi, LONG bitRate, const std::string& tag) {
  const std::string file = Dir() + tag + ".mp4", amr = Dir() + tag + ".amr";
  EncodeJob job;
  job.input = Wide(avi);
  job.amrBitRate = bitRate;
  EncodeResult r;
  if (!EncodeWhole(job, file, &r)) return "";
  const Ran dump = RunWindows(TestDir() + "mp4_amr_dump.exe", "\"" + file + "\" \"" + amr + "\"", tag + "-dump");
  EXPECT_EQ(dump.exitCode, 0) << dump.output;
  return dump.exitCode == 0 ? amr : "";
}

// The 8 kHz `source` through the encoder library alone in `mode`, judged
// against itself.
aacjudge::Verdict EncoderAlone(const std::string& source, int mode, const std::string& tag) {
  const std::string amr = Dir() + tag + "-alone.amr";
  const Ran clip = RunWindows(WindowsPath(AMR_CLIP_EXE), "\"" + source + "\" \"" + amr + "\" " + std::to_string(mode),
                              tag + "-clip");
  EXPECT_EQ(clip.exitCode, 0) << clip.output;
  return DecodeAndJudge(amr, source, tag + "-alone");
}

}  // namespace

TEST_F(FileSourceTest, AmrThroughTheGraphIsTheSource) {
  if (RunUnix("/usr/bin/python3 -c 'import numpy' && espeak-ng --version", "road-peers").exitCode != 0)
    GTEST_SKIP() << "needs numpy and espeak-ng";
  const std::string video = "-f lavfi -i testsrc2=size=176x144:rate=5";
  const std::string coding = "-c:v rawvideo -pix_fmt bgr24 -ar 8000 -ac 2 -c:a pcm_s16le -t 4";
  ASSERT_EQ(RunUnix("espeak-ng -s 150 -w " + UnixPath(Dir() + "road-speech.wav") +
                        " 'The quick brown fox jumps over the lazy dog. Speech coding keeps the voice clear.'",
                    "road-espeak")
                .exitCode,
            0);
  ASSERT_EQ(Ffmpeg(video + " -i " + UnixPath(Dir() + "road-speech.wav") + " " + coding, Dir() + "road-speech.avi",
                   "road-speech-avi"),
            "");
  ASSERT_EQ(Ffmpeg(video + " -f lavfi -i sine=frequency=440:sample_rate=8000 -af volume=4 " + coding,
                   Dir() + "road-sine.avi", "road-sine-avi"),
            "");
  struct Mode {
    LONG bitRate;
    int mode;
  };
  for (const char* name : {"sine", "speech"}) {
    const std::string avi = Dir() + "road-" + name + ".avi", source = Dir() + "road-" + name + ".s16";
    // The source's sound, mono (its two channels are equal).
    ASSERT_EQ(Ffmpeg("-i " + UnixPath(avi) + " -map 0:a -ac 1 -f s16le", source, "road-source"), "");
    // The filter offers these two rates; the codec object's other modes are
    // judged natively, through the codec object alone.
    for (const Mode m : {Mode{4750, 0}, Mode{12200, 7}}) {
      SCOPED_TRACE(testing::Message() << name << " at " << m.bitRate << " bit/s");
      const std::string tag = std::string("road-") + name + "-" + std::to_string(m.mode);
      const std::string amr = AmrThroughTheEngine(avi, m.bitRate, tag);
      ASSERT_FALSE(amr.empty());
      // Every frame is of the mode asked for: its storage header says so.
      const std::string frames = ReadWholeFile(amr);
      ASSERT_GT(frames.size(), 6u);
      EXPECT_EQ(uint8_t(frames[6]), uint8_t(m.mode << 3 | 4));
      const aacjudge::Verdict graph = DecodeAndJudge(amr, source, tag);
      const aacjudge::Verdict alone = EncoderAlone(source, m.mode, tag);
      std::printf("%s, %ld bit/s: %s   through the graph; %s   the encoder alone\n", name, long(m.bitRate),
                  graph.text.substr(0, graph.text.find('\n')).c_str(), alone.text.substr(0, alone.text.find('\n')).c_str());
      if (std::string(name) == "sine") {
        EXPECT_GT(graph.correlation, 0.9);
      } else {
        EXPECT_GE(graph.segsnr, alone.segsnr - 1.0);
        EXPECT_GT(graph.correlation, 0.5);
      }
    }
  }
}

// A stereo source at another rate reaches the 8 kHz speech coder: the
// filter takes the source's rate and the codec object converts it (the graph
// here has no PCM converter to put in front). At 96 kHz each block was
// followed by twice its length of silence, three times the frames.
TEST_F(FileSourceTest, ASourceAtAnotherRateIsCoded) {
  if (RunUnix("/usr/bin/python3 -c 'import numpy'", "rate-peers").exitCode != 0) GTEST_SKIP() << "needs numpy";
  const std::string video = "-f lavfi -i testsrc2=size=176x144:rate=5";
  for (const int sourceRate : {44100, 96000}) {
    SCOPED_TRACE(sourceRate);
    const std::string tag = "rate-sine" + std::to_string(sourceRate), rate = std::to_string(sourceRate);
    const std::string avi = Dir() + tag + ".avi", source = Dir() + tag + ".s16";
    ASSERT_EQ(Ffmpeg(video + " -f lavfi -i sine=frequency=440:sample_rate=" + rate +
                         " -af volume=4 -c:v rawvideo -pix_fmt bgr24 -ar " + rate + " -ac 2 -c:a pcm_s16le -t 4",
                     avi, (tag + "-avi").c_str()),
              "");
    // The source's sound as the coder should hear it: mono, 8 kHz.
    ASSERT_EQ(Ffmpeg("-i " + UnixPath(avi) + " -map 0:a -ac 1 -ar 8000 -f s16le", source, (tag + "-source").c_str()),
              "");
    EncodeJob job;
    job.input = Wide(avi);
    const std::string file = Dir() + tag + ".mp4", amr = Dir() + tag + ".amr";
    job.amrBitRate = 12200;
    EncodeResult r;
    ASSERT_TRUE(EncodeWhole(job, file, &r));
    const Ran dump = RunWindows(TestDir() + "mp4_amr_dump.exe", "\"" + file + "\" \"" + amr + "\"", tag + "-dump");
    ASSERT_EQ(dump.exitCode, 0) << dump.output;
    const aacjudge::Verdict graph = DecodeAndJudge(amr, source, tag);
    std::printf("%d Hz sine at 12200 bit/s: %s", sourceRate, graph.text.c_str());
    EXPECT_GT(graph.correlation, 0.9);
    // 4 s of sound in 20 ms frames, beside the converter's short tail.
    const int frames = AmrFramesFfmpegDecodes(file, (tag + "-frames").c_str());
    EXPECT_GE(frames, 199);
    EXPECT_LE(frames, 202);
  }
}

// Sound the audio encoder does not take (it takes two channels of 16-bit
// PCM): the start is refused for the source's format, and the engine tells
// beside its code what the sound is and what is taken, for pictures with
// sound and for sound alone (a mono source said only "Cannot process the
// source format"). The encode tool prints it; sound that is taken tells
// nothing.
TEST_F(FileSourceTest, SoundTheEncoderDoesNotTakeIsNamedBesideTheRefusal) {
  const std::string video = "-f lavfi -i testsrc2=size=176x144:rate=5 ";
  const std::string takes = "; the audio encoder takes 2-channel (stereo) 16-bit PCM at 8.00 to 96.00 kHz.";
  const struct {
    const char* name;
    std::string made;  // ffmpeg's input and output options
    LONG streamType;
    std::string reason;  // empty: taken
  } kCases[] = {
      {"mono22.avi", video + "-f lavfi -i sine=sample_rate=22050 -c:v rawvideo -pix_fmt bgr24 -ac 1 -c:a pcm_s16le -t 2", 3,
       "The source's sound is 1-channel (mono) 16-bit PCM at 22.05 kHz" + takes},
      {"mono8.wav", "-f lavfi -i sine=sample_rate=8000 -ac 1 -c:a pcm_s16le -t 2", 1,
       "The source's sound is 1-channel (mono) 16-bit PCM at 8.00 kHz" + takes},
      // The graph gives the encoder 8-bit stereo as 16-bit: taken.
      {"u8.avi", video + "-f lavfi -i sine=sample_rate=11025 -c:v rawvideo -pix_fmt bgr24 -ac 2 -c:a pcm_u8 -t 2", 3,
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string source = Dir() + "sound-" + c.name, file = source + ".mp4";
    ASSERT_EQ(Ffmpeg(c.made, source, "sound-source"), "");
    std::remove(file.c_str());
    EncodeJob job;
    job.input = Wide(source);
    job.output = Wide(file);
    job.streamType = c.streamType;
    EncodeResult r;
    RunFileEncode(job, &r);
    const std::string reason(r.startReason.begin(), r.startReason.end());
    EXPECT_EQ(reason, c.reason);
    if (c.reason.empty()) {
      EXPECT_EQ(r.started, S_OK);
      EXPECT_TRUE(r.archived);
      continue;
    }
    EXPECT_EQ(r.started, KRM_E_SOURCE_FORMAT);
    EXPECT_FALSE(r.archived);
    const Ran tool = RunWindows(TestDir() + "medlark_encode.exe",
                                "\"" + source + "\" \"" + file + "\" " + std::to_string(c.streamType), "sound-tool", 120000);
    std::printf("%s", tool.output.c_str());
    EXPECT_EQ(tool.exitCode, 3);
    EXPECT_NE(tool.output.find("engine error: start refused, code 0x800A0404, KRM_E_SOURCE_FORMAT: the engine cannot "
                               "process the source's format: " + c.reason),
              std::string::npos)
        << tool.output;
    EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES) << "a file was written";
  }
}

// medlark_encode's run as a case expects it: its exit code and, where it
// refuses, what it says and that it wrote no file; true when it ran to one.
bool RanToAFile(const Ran& tool, int exitCode, const std::string& says, const std::string& file) {
  std::printf("%s", tool.output.c_str());
  EXPECT_EQ(tool.exitCode, exitCode);
  if (exitCode == 0) return true;
  EXPECT_NE(tool.output.find(says), std::string::npos) << tool.output;
  EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES) << "a file was written";
  return false;
}

// Sources whose pictures or sound the system's parser leaves out (it
// shows no stream it cannot decode, and an MJPEG AVI with ADPCM sound was
// coded to a file of pictures alone, exit code 0; a Cinepak one crashed
// the tool in Wine's connection, exit code 139), and a whole AVI no parser
// reads for an odd chunk left unpadded (refused with no reason): each is
// refused with its format or its chunk named, nothing written; the others
// asked for AAC are coded whole, their AAC the source's sound by ffmpeg
// and faad.
TEST_F(FileSourceTest, ASourceTheSystemCannotDecodeIsRefusedWithItsFormatNamed) {
  const std::string video = "-filter_threads 1 -threads 1 -f lavfi -i testsrc2=size=176x144:rate=10 ";
  const std::string sine = "-f lavfi -i sine=frequency=440:sample_rate=";
  const std::string sound = "The source's sound is ", pictures = "The source's pictures are ";
  const struct {
    const char* name;
    std::string made;  // ffmpeg's inputs and options
    const char* streamType;
    std::string says;  // empty: coded whole
  } kCases[] = {
      {"adpcm-ms-stereo.avi", video + sine + "22050 -c:v mjpeg -c:a adpcm_ms -ac 2", "3",
       sound + "Microsoft ADPCM (format tag 0x0002), 2 channels at 22.05 kHz, which this system does not decode"},
      {"adpcm-ms-mono.avi", video + sine + "22050 -c:v mjpeg -c:a adpcm_ms -ac 1", "3",
       sound + "Microsoft ADPCM (format tag 0x0002), 1 channel at 22.05 kHz"},
      {"adpcm-ms-sound-alone.avi", video + sine + "22050 -c:v mjpeg -c:a adpcm_ms -ac 2", "1",
       sound + "Microsoft ADPCM (format tag 0x0002)"},
      {"adpcm-ima.avi", video + sine + "22050 -c:v mjpeg -c:a adpcm_ima_wav -ac 2", "3",
       sound + "IMA ADPCM (format tag 0x0011), 2 channels at 22.05 kHz"},
      {"adpcm-ms.wav", sine + "22050 -c:a adpcm_ms -ac 2", "1", sound + "Microsoft ADPCM (format tag 0x0002)"},
      // Its pictures alone are asked: coded.
      {"adpcm-ms-pictures-alone.avi", video + sine + "22050 -c:v mjpeg -c:a adpcm_ms -ac 2", "2", ""},
      // Decoded by the parser: refused as the mono PCM it gives, or coded.
      {"alaw-mono.avi", video + sine + "8000 -c:v mjpeg -c:a pcm_alaw -ac 1", "3",
       sound + "1-channel (mono) 16-bit PCM at 8.00 kHz; the audio encoder takes 2-channel"},
      {"mulaw-stereo.avi", video + sine + "8000 -c:v mjpeg -c:a pcm_mulaw -ac 2", "3", ""},
      {"mp3.avi", video + sine + "44100 -c:v mjpeg -c:a libmp3lame -b:a 128k -ac 2", "3", ""},
      {"mpeg4.avi", video + sine + "22050 -c:v mpeg4 -c:a pcm_s16le -ac 2", "3",
       pictures + "MPEG-4 (FMP4), which this system does not decode"},
      {"msvideo1.avi", video + sine + "22050 -c:v msvideo1 -c:a pcm_s16le -ac 2", "2",
       pictures + "Microsoft Video 1 (MSVC), which"},
      {"cinepak.avi", video + sine + "22050 -c:v cinepak -c:a pcm_s16le -ac 2", "3", pictures + "Cinepak (cvid), which"},
  };
  IUnknown* engine = nullptr;
  ASSERT_EQ(CreateKRMediaObject(nullptr, IID_IUnknown, reinterpret_cast<void**>(&engine)), S_OK);
  IGenFromFile* reader = nullptr;
  ASSERT_EQ(engine->QueryInterface(IID_IGenFromFile, reinterpret_cast<void**>(&reader)), S_OK);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string source = Dir() + "undecoded-" + c.name, file = source + ".mp4";
    ASSERT_EQ(Ffmpeg(c.made + " -t 2", source, "undecoded-source"), "");
    std::remove(file.c_str());
    // The file's streams as ffprobe finds them, the ones the parser leaves
    // out among them: a host that takes them as its session's (Scrivel)
    // asks for the sound, and is refused, not given the pictures alone.
    // A WAV the parser cannot render at all is refused as a source.
    KRSourceFileInfo info = {};
    const HRESULT read = reader->GetSourceFileInfo(Wide(source).c_str(), &info);
    if (std::string(c.name).find(".wav") == std::string::npos) {
      const Ran kinds = RunUnix("/usr/bin/ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " +
                                    UnixPath(source),
                                "undecoded-kinds");
      auto count = [&](const char* kind) {
        int n = 0;
        for (size_t p = kinds.output.find(kind); p != std::string::npos; p = kinds.output.find(kind, p + 1)) ++n;
        return n;
      };
      EXPECT_EQ(read, S_OK);
      EXPECT_EQ(info.videoStreams, count("video"));
      EXPECT_EQ(info.audioStreams, count("audio"));
    }
    // AAC alone, at 44.1 kHz stereo; pictures alone take no sound.
    const Ran tool = RunWindows(TestDir() + "medlark_encode.exe",
                                "\"" + source + "\" \"" + file + "\" " + c.streamType +
                                    (std::string(c.streamType) == "2" ? "" : " 0 64000"),
                                "undecoded-tool", 120000);
    if (!RanToAFile(tool, c.says.empty() ? 0 : 3,
                    "engine error: start refused, code 0x800A0404, KRM_E_SOURCE_FORMAT: the engine cannot process the "
                    "source's format: " + c.says,
                    file))
      continue;
    const Ran probe = RunUnix("/usr/bin/ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " +
                                  UnixPath(file),
                              "undecoded-probe");
    EXPECT_NE(probe.output.find("video"), std::string::npos) << probe.output;
    EXPECT_GT(VideoFramesFfmpegDecodes(file, "undecoded-frames"), 15);
    if (std::string(c.streamType) != "2") aacjudge::ExpectAacIsTheSource(file, source, 44100, "undecoded-aac");
  }
  // A whole MJPEG AVI whose odd chunk before its data was written without
  // its pad byte: ffmpeg reads it, Wine's parser does not.
  const std::string whole = Dir() + "unpadded-whole.avi", unpadded = Dir() + "unpadded.avi", file = unpadded + ".mp4";
  ASSERT_EQ(Ffmpeg(video + sine + "22050 -c:v mjpeg -c:a pcm_s16le -ac 2 -t 2", whole, "unpadded-source"), "");
  std::string bytes = ReadWholeFile(whole);
  const size_t before = bytes.find("LIST", bytes.find("movi") - 8);
  ASSERT_EQ(bytes.compare(before + 8, 4, "movi"), 0);
  bytes.insert(before, std::string("JUNK\x0d\0\0\0", 8) + std::string(13, '\0'));
  const uint32_t riff = uint32_t(bytes.size() - 8);
  bytes.replace(4, 4, std::string{char(riff & 0xFF), char(riff >> 8 & 0xFF), char(riff >> 16 & 0xFF), char(riff >> 24)});
  {
    std::ofstream out(unpadded, std::ios::binary);
    out << bytes;
  }
  std::remove(file.c_str());
  RanToAFile(RunWindows(TestDir() + "medlark_encode.exe", "\"" + unpadded + "\" \"" + file + "\"", "unpadded-tool",
                        120000),
             3,
             "KRM_E_SOURCE_FORMAT: the engine cannot process the source's format: The source file's 'JUNK' chunk at "
             "byte " + std::to_string(before) + " is 13 bytes long, an odd length, and its pad byte was left out",
             file);
  reader->Release();
  engine->Release();
}

// A WAV or an AVI cut short before its first whole sound or picture is
// refused with that said, and no parser is handed it: Wine's, given a
// stereo WAV cut to its 44-byte header or a raw AVI cut a few bytes into its
// data, now and then waited for ever, and medlark_encode with it (and a
// thread left there made the program's end fault). Each run ends within the
// bound with its own exit code, and writes nothing.
TEST_F(FileSourceTest, ASourceCutBeforeItsFirstSampleIsRefusedAtOnce) {
  const std::string wav = Dir() + "cut-whole.wav", avi = Dir() + "cut-whole.avi";
  ASSERT_EQ(Ffmpeg("-f lavfi -i sine=sample_rate=22050 -ac 2 -c:a pcm_s16le -fflags +bitexact -flags:a +bitexact -t 2",
                   wav, "cut-wav"),
            "");
  ASSERT_EQ(Ffmpeg("-filter_threads 1 -threads 1 -f lavfi -i testsrc=size=176x144:rate=10 -f lavfi -i "
                   "sine=sample_rate=22050 -c:v rawvideo -pix_fmt bgr24 -ac 2 -c:a pcm_s16le -t 2",
                   avi, "cut-avi"),
            "");
  const std::string wavBytes = ReadWholeFile(wav), aviBytes = ReadWholeFile(avi);
  ASSERT_EQ(wavBytes.substr(36, 4), "data");
  ASSERT_NE(aviBytes.find("movi"), std::string::npos);
  const size_t data = aviBytes.find("movi") + 4;
  const struct {
    std::string name, bytes;
    int streamType;
  } kCases[] = {
      {"stereo-header.wav", wavBytes.substr(0, 44), 1},
      {"raw-12.avi", aviBytes.substr(0, data + 12), 3},
      {"raw-40.avi", aviBytes.substr(0, data + 40), 3},
      {"raw-100.avi", aviBytes.substr(0, data + 100), 3},
      {"raw-100.avi as pictures alone", aviBytes.substr(0, data + 100), 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string source = Dir() + "cut-" + c.name.substr(0, c.name.find(' ')), file = source + ".mp4";
    {
      std::ofstream out(source, std::ios::binary);
      out << c.bytes;
    }
    std::remove(file.c_str());
    const DWORD began = GetTickCount();
    const Ran tool = RunWindows(TestDir() + "medlark_encode.exe",
                                "\"" + source + "\" \"" + file + "\" " + std::to_string(c.streamType), "cut-tool", 60000);
    std::printf("%s: %lu ms\n%s", c.name.c_str(), static_cast<unsigned long>(GetTickCount() - began), tool.output.c_str());
    EXPECT_EQ(tool.exitCode, 3) << "the tool did not end with its refusal";
    EXPECT_NE(tool.output.find("engine error: start refused, code 0x800A0404, KRM_E_SOURCE_FORMAT: the engine cannot "
                               "process the source's format: The source file is cut short: it ends at byte " +
                               std::to_string(c.bytes.size()) + ", before its first "),
              std::string::npos)
        << tool.output;
    EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES) << "a file was written";
  }
}

// A source whose pictures have an odd side is refused with the size and
// the sides the video encoder takes named beside the code (medlark_encode
// said "KRM_E_SOURCE_FORMAT: the engine cannot process the source's
// format" and nothing more); an even size is coded at the session's size.
TEST_F(FileSourceTest, AnOddPictureSizeIsNamedBesideTheRefusal) {
  const std::string takes =
      " odd; the video encoder takes pictures whose width and height are both even.  Please choose a source of an "
      "even size.";
  const struct {
    const char* name;
    int width, height;
    const char* pixels;  // ffmpeg's raw format
    LONG streamType;
    std::string reason;  // empty: taken
  } kCases[] = {
      {"odd175x143.avi", 175, 143, "bgr24", 3, "The source's pictures are 175 x 143: their width and height are" + takes},
      {"odd176x143.avi", 176, 143, "bgr24", 2, "The source's pictures are 176 x 143: their height is" + takes},
      {"odd175x144.avi", 175, 144, "bgr24", 3, "The source's pictures are 175 x 144: their width is" + takes},
      {"odd175x143-i420.avi", 175, 143, "yuv420p", 2,
       "The source's pictures are 175 x 143: their width and height are" + takes},
      {"even174x142.avi", 174, 142, "bgr24", 3, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string source = Dir() + c.name, file = source + ".mp4";
    const std::string size = std::to_string(c.width) + ":" + std::to_string(c.height);
    ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc2=size=176x144:rate=10 -f lavfi -i sine=sample_rate=22050 -vf format=gbrp,crop=" +
                         size + ":0:0 -c:v rawvideo -pix_fmt " + c.pixels + " -ac 2 -c:a pcm_s16le -t 2",
                     source, "odd-source"),
              "");
    const Ran made = RunUnix("/usr/bin/ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of "
                             "csv=p=0 " + UnixPath(source),
                             "odd-source-probe");
    ASSERT_EQ(made.output.substr(0, made.output.find_first_of("\r\n")),
              std::to_string(c.width) + "," + std::to_string(c.height));
    std::remove(file.c_str());
    EncodeJob job;
    job.input = Wide(source);
    job.output = Wide(file);
    job.streamType = c.streamType;
    job.width = 176;
    job.height = 144;
    EncodeResult r;
    RunFileEncode(job, &r);
    const std::string reason(r.startReason.begin(), r.startReason.end());
    EXPECT_EQ(reason, c.reason);
    if (c.reason.empty()) {
      EXPECT_EQ(r.started, S_OK);
      EXPECT_TRUE(r.archived);
      const Ran coded = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -i " + UnixPath(file) + " -map 0:v -c copy " +
                                    UnixPath(file + ".video.mp4") + " && /usr/bin/ffprobe -v error -show_entries "
                                    "stream=width,height -of csv=p=0 " + UnixPath(file + ".video.mp4"),
                                "odd-coded");
      EXPECT_NE(coded.output.find("176,144"), std::string::npos) << coded.output;
      continue;
    }
    EXPECT_EQ(r.started, KRM_E_SOURCE_FORMAT);
    EXPECT_FALSE(r.archived);
    const Ran tool = RunWindows(TestDir() + "medlark_encode.exe",
                                "\"" + source + "\" \"" + file + "\" " + std::to_string(c.streamType), "odd-tool", 120000);
    std::printf("%s", tool.output.c_str());
    EXPECT_EQ(tool.exitCode, 3);
    EXPECT_NE(tool.output.find("engine error: start refused, code 0x800A0404, KRM_E_SOURCE_FORMAT: the engine cannot "
                               "process the source's format: " + c.reason),
              std::string::npos)
        << tool.output;
    EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES) << "a file was written";
  }
}

// A refused start leaves the output folder as it was, while the engine
// lives on (Scrivel keeps its engine), after it goes and after the tool:
// no spool of the writer's (they stayed for good), no file at the output's
// name, and a recording already there whole. Refused for the source's
// sound, for a source that is no media file or is missing, for a codec
// setting the audio encoder refuses, and for a stream beside the file whose
// RTSP port another program holds (told by its event, then stopped: an
// empty file stood at the output's name, over the recording there).
TEST_F(FileSourceTest, ARefusedStartLeavesTheOutputFolderAsItWas) {
  const auto read = [](const std::string& name) {
    std::string bytes;
    if (FILE* f = std::fopen(name.c_str(), "rb")) {
      char block[4096];
      for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, n);
      std::fclose(f);
    }
    return bytes;
  };
  // Another program's server on the RTSP port a stream beside the file asks for.
  const LONG busyPort = LONG(FreeTcpPort(7100, 7999));
  ASSERT_NE(busyPort, 0);
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  const SOCKET holder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  at.sin_port = htons(static_cast<u_short>(busyPort));
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  const struct {
    const char* name;
    std::string made;  // ffmpeg's options for the source; empty: the file as it is (or is not)
    LONG streamType;
    LONG aacBitRate, aacRate;
    bool streamOnBusyPort;  // a stream beside the file, on the port held above
    HRESULT refused;        // the start's code; S_OK: any failure
    std::string toolArgs;   // medlark_encode's settings after IN OUT; empty: it cannot ask for these
  } kCases[] = {
      {"mono8.wav", "-f lavfi -i sine=sample_rate=8000 -ac 1 -c:a pcm_s16le -t 2", 1, 0, 0, false,
       KRM_E_SOURCE_FORMAT, "1"},
      {"mono22.avi",
       "-f lavfi -i testsrc2=size=176x144:rate=5 -f lavfi -i sine=sample_rate=22050 -c:v rawvideo -pix_fmt bgr24 "
       "-ac 1 -c:a pcm_s16le -t 2",
       3, 0, 0, false, KRM_E_SOURCE_FORMAT, "3"},
      {"notes.txt", "", 3, 0, 0, false, S_OK, "3"},    // no media file
      {"missing.avi", "", 3, 0, 0, false, S_OK, "3"},  // no file at all
      // The audio encoder refuses AAC at 8 kHz for 16 kbit/s.
      {"clip.avi", "", 3, 16000, 8000, false, KRM_E_INVALID_AUDIO_CONFIG, "3 12200 16000 8000"},
      {"clip.avi", "", 3, 0, 0, true, S_OK, ""},
  };
  int row = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.name << (c.streamOnBusyPort ? ", a stream on a busy port" : "")
                                    << (c.aacBitRate ? ", AAC refused" : ""));
    const std::string source = c.made.empty() ? Dir() + c.name : Dir() + "refused-" + c.name;
    if (!c.made.empty()) {
      ASSERT_EQ(Ffmpeg(c.made, source, "refused-source"), "");
    }
    const std::string folder = Dir() + "refused-" + std::to_string(row++) + "-out\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    for (const std::string& name : FolderHolds(folder)) DeleteFileA((folder + name).c_str());
    const std::string file = folder + "clip.mp4";
    // Without and then with an earlier recording at the output's name.
    for (const std::string& earlier : {std::string(), std::string("an earlier recording")}) {
      SCOPED_TRACE(earlier.empty() ? "no file before" : "a file before");
      const std::vector<std::string> before = earlier.empty() ? std::vector<std::string>{}
                                                              : std::vector<std::string>{"clip.mp4"};
      if (!earlier.empty()) {
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(earlier.data(), 1, earlier.size(), f);
        std::fclose(f);
      }
      IUnknown* engine = nullptr;
      ASSERT_EQ(CreateKRMediaObject(nullptr, IID_IUnknown, reinterpret_cast<void**>(&engine)), S_OK);
      IGenFromFile* from = nullptr;
      IKRMediaConfig* config = nullptr;
      ASSERT_EQ(engine->QueryInterface(IID_IGenFromFile, reinterpret_cast<void**>(&from)), S_OK);
      ASSERT_EQ(engine->QueryInterface(IID_IKRMediaConfig, reinterpret_cast<void**>(&config)), S_OK);
      const HWND window = MakeEventWindow();
      EncodeJob job;
      job.input = Wide(source);
      job.output = Wide(file);
      job.streamType = c.streamType;
      job.aacBitRate = c.aacBitRate;
      job.aacRate = c.aacRate;
      if (c.streamOnBusyPort) {
        job.outputType = 4;
        job.rtspPort = busyPort;
      }
      ASSERT_EQ(ApplyJob(config, job), S_OK);
      if (c.streamOnBusyPort) {
        KROutputConfig output;
        config->GetConfigOutput(&output);
        output.fileOutput = 1;
        config->ConfigOutput(&output);
      }
      ASSERT_EQ(config->SetEventWindow(window, 0x5F4), S_OK);
      from->SetSourceFileName(job.input.c_str());
      const HRESULT started = from->StartEncode(1);
      std::printf("refused start: %s\n", EngineErrorText(started).c_str());
      if (c.streamOnBusyPort) {
        // The stream waits for its first player; the port is told by its
        // event, and the run is stopped as the host stops it.
        EXPECT_EQ(started, S_OK) << EngineErrorText(started);
        EncodeResult told;
        PumpEvents(from, window, 32776, 15000, &told, nullptr);
        EXPECT_NE(std::find(told.events.begin(), told.events.end(), 32776), told.events.end())
            << "no port error event";
      } else if (c.refused != S_OK) {
        EXPECT_EQ(started, c.refused) << EngineErrorText(started);
      } else {
        EXPECT_TRUE(FAILED(started)) << "the start was taken";
      }
      if (SUCCEEDED(started)) {
        EXPECT_EQ(from->Stop(), S_OK);
      }
      EXPECT_EQ(FolderHolds(folder), before) << "the engine kept";
      from->Release();
      config->Release();
      engine->Release();
      DestroyWindow(window);
      EXPECT_EQ(FolderHolds(folder), before) << "the engine released";
      EXPECT_EQ(read(file), earlier) << "the engine released";
      if (c.toolArgs.empty()) continue;

      const Ran tool = RunWindows(TestDir() + "medlark_encode.exe",
                                  "\"" + source + "\" \"" + file + "\" " + c.toolArgs, "refused-tool", 120000);
      EXPECT_EQ(tool.exitCode, 3) << tool.output;
      EXPECT_EQ(FolderHolds(folder), before) << "after the tool";
      EXPECT_EQ(read(file), earlier) << "after the tool";
    }
  }
  closesocket(holder);
  WSACleanup();
}


// The encode tool codes what a session of Scrivel's codes from the same
// settings: AAC alone (AMR_BIT_RATE 0 asked for GSM-AMR at 0 kbit/s and
// was refused with 0x800A0BBB, where Scrivel wrote the session's AAC), and
// a command line whose values are out of place is told as such (a rate
// read as the stream type, 22.05 kHz as an AMR bit rate), a number past
// what a setting holds is named as written, and the options are read
// wherever they stand, a word that is no option's value never taken for one.
TEST_F(FileSourceTest, TheEncodeToolReadsItsCommandLineAsTheSessionItNames) {
  const std::string source = Dir() + "stereo32.avi";
  ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc2=size=176x144:rate=10 -f lavfi -i sine=sample_rate=32000 -ac 2 "
                   "-c:a pcm_s16le -c:v rawvideo -pix_fmt bgr24 -t 3",
                   source, "tool-stereo32"),
            "");
  const struct {
    const char* args;
    int exitCode;
    const char* says;  // in the tool's output, or ffprobe's streams of the file
    const char* options = "";  // before IN OUT
  } kCases[] = {
      {"3 0 32000 22050", 0, "codec_name=mpeg4\ncodec_name=aac\nsample_rate=22050\nchannels=2\n"},
      {"1 0 64000", 0, "codec_name=aac\nsample_rate=44100\nchannels=2\n"},
      {"32000 22050", 2, "STREAM_TYPE is 32000, not 1, 2, 3 or 5"},
      {"3 0 0", 2, "stream type 3 has sound, but AMR_BIT_RATE and AAC_BIT_RATE are both 0"},
      {"3 12.2k", 2, "AMR_BIT_RATE is 12.2k, not a number"},
      // An image only stream type 5 shows: it was dropped unsaid.
      {"", 2, "--still shows its image with stream type 5 only; stream type 3 codes the source's own pictures",
       "--still picture.bmp "},
      {"1", 2, "--still shows its image with stream type 5 only; stream type 1 has no pictures",
       "--max-size 100 --still picture.bmp "},
      // The reason in the command line's words (it told this user to choose
      // in "the session's properties"), then what the tool read.
      {"3 22050 32000", 3,
       "AMR_BIT_RATE 22050 asks for GSM-AMR at 22.05 kbps, which the audio encoder does not code: GSM-AMR is coded "
       "at 4.75 or 12.20 kbps.  Please give AMR_BIT_RATE 4750 or 12200 (bit/s), or 0 to leave GSM-AMR out.\r\n"
       "medlark_encode: read as STREAM_TYPE 3, AMR_BIT_RATE 22050, AAC_BIT_RATE 32000, AAC_RATE 0"},
      // A refused rate is named as given: 4749 read "4.75", which is coded.
      {"3 4749", 3,
       "engine error: start refused, code 0x800A0BBB, KRM_E_INVALID_AUDIO_BITRATE: the audio encoder does not code "
       "the bit rate asked: AMR_BIT_RATE 4749 asks for GSM-AMR at 4.749 kbps, which the audio encoder does not code"},
      {"1 0 15999", 3, "AAC_BIT_RATE 15999 asks for AAC at 15.999 kbps, which the audio encoder does not code"},
      {"1 0 128001", 3, "AAC_BIT_RATE 128001 asks for AAC at 128.001 kbps, which the audio encoder does not code"},
      // Past what a setting holds, named as written (it read "2147483.647
      // kbps"); the largest a setting holds goes to the engine as it is.
      {"3 2147483647", 3,
       "AMR_BIT_RATE 2147483647 asks for GSM-AMR at 2147483.647 kbps, which the audio encoder does not code"},
      {"3 2147483648", 2,
       "medlark_encode: AMR_BIT_RATE is 2147483648 bit/s, which the audio encoder does not code: GSM-AMR is coded "
       "at 4.75 or 12.20 kbps\r\n"},
      {"3 99999999999", 2, "medlark_encode: AMR_BIT_RATE is 99999999999 bit/s, which the audio encoder does not code"},
      {"1 0 99999999999999999999999", 2,
       "medlark_encode: AAC_BIT_RATE is 99999999999999999999999 bit/s, which the audio encoder does not code: AAC is "
       "coded at 16.00, 24.00, 32.00, 48.00, 56.00, 64.00, 96.00, 112.00 or 128.00 kbps\r\n"},
      {"1 0 32000 4294967296", 2, "medlark_encode: AAC_RATE is 4294967296 Hz, more than any rate AAC is coded at"},
      {"4294967299", 2, "medlark_encode: STREAM_TYPE is 4294967299, not 1, 2, 3 or 5"},
      // Options after IN OUT and between the numbers are read as options
      // (one said "STREAM_TYPE is --max-size").
      {"--max-size 65535 1 0 64000", 0, "codec_name=aac\nsample_rate=44100\nchannels=2\n"},
      {"1 --max-size=65535 0 64000", 0, "codec_name=aac\nsample_rate=44100\nchannels=2\n"},
      {"3 --still picture.bmp", 2, "--still shows its image with stream type 5 only; stream type 3"},
      // A word that is no option's value is told, not taken as one.
      {"3 --max-size", 2, "medlark_encode: --max-size takes kilobytes from 1 to 65535\r\n"},
      {"--max-size 3", 2, "medlark_encode: --max-size is given twice\r\n", "--max-size 100 "},
      {"1 --max-size clip.avi", 2, "medlark_encode: --max-size takes kilobytes from 1 to 65535, not clip.avi\r\n"},
      {"5", 2, "medlark_encode: --still takes a BMP or JPEG picture (.bmp, .jpg or .jpeg), not clip.avi\r\n",
       "--still clip.avi "},
      {"5 --still", 2, "medlark_encode: --still takes an image file\r\n"},
      {"5 --still --max-size 100", 2, "medlark_encode: --still takes an image file\r\n"},
      {"3 --stil picture.bmp", 2, "medlark_encode: unknown option --stil\r\n"},
      {"3 12200 0 0 out2.mp4", 2, "medlark_encode: one word too many: out2.mp4\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.options) + c.args);
    const std::string file = Dir() + "tool-args.mp4";
    std::remove(file.c_str());
    const Ran tool = RunWindows(TestDir() + "medlark_encode.exe",
                                c.options + ("\"" + source + "\" \"" + file + "\" ") + c.args, "tool-args", 120000);
    if (!RanToAFile(tool, c.exitCode, c.says, file)) continue;
    // No AMR track: ffprobe reads the file whole.
    const Ran probe = RunUnix("/usr/bin/ffprobe -v error -show_entries stream=codec_name,sample_rate,channels "
                              "-of default=nw=1 " + UnixPath(file),
                              "tool-args-probe");
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_NE(probe.output.find(c.says), std::string::npos) << probe.output;
  }
}

// `bytes` written as the source `Dir() + name`, no output of an earlier
// run left beside it; the output's name.
std::string SourceWithNoOutput(const std::string& name, const std::string& bytes) {
  const std::string source = Dir() + name, file = source + ".mp4";
  {
    std::ofstream out(source, std::ios::binary);
    out << bytes;
  }
  std::remove(file.c_str());
  return file;
}

// Each of `codecs`' tracks in `file` lasts the source's 2 s, as ffprobe
// reads them.
void ExpectTracksOfTwoSeconds(const std::string& file, const std::vector<std::string>& codecs, const char* tag) {
  const Ran probe =
      RunUnix("/usr/bin/ffprobe -v error -show_entries stream=codec_name,duration -of csv=p=0 " + UnixPath(file), tag);
  ASSERT_EQ(probe.exitCode, 0) << probe.output;
  for (const std::string& codec : codecs) {
    const size_t at = probe.output.find(codec + ",");
    ASSERT_NE(at, std::string::npos) << codec << " track missing: " << probe.output;
    EXPECT_NEAR(std::atof(probe.output.c_str() + at + codec.size() + 1), 2.0, 0.1) << codec << ": " << probe.output;
  }
}

// A whole file whose lengths a streaming or unfinished writer left 0 (a
// stereo WAV's data and RIFF lengths, a raw AVI's movi list) is read to its
// end: the cut-file check refused them as holding nothing (exit 3).
TEST_F(FileSourceTest, AWholeFileWithItsLengthsLeftZeroIsCodedToItsEnd) {
  const std::string wav = Dir() + "unsized.wav", avi = Dir() + "unsized.avi";
  ASSERT_EQ(Ffmpeg("-f lavfi -i sine=sample_rate=22050 -ac 2 -c:a pcm_s16le -fflags +bitexact -flags:a +bitexact -t 2",
                   wav, "unsized-wav"),
            "");
  ASSERT_EQ(Ffmpeg("-filter_threads 1 -threads 1 -f lavfi -i testsrc=size=176x144:rate=10 -f lavfi -i "
                   "sine=sample_rate=22050 -c:v rawvideo -pix_fmt bgr24 -ac 2 -c:a pcm_s16le -t 2",
                   avi, "unsized-avi"),
            "");
  std::string wavBytes = ReadWholeFile(wav), aviBytes = ReadWholeFile(avi);
  ASSERT_EQ(wavBytes.substr(36, 4), "data");
  wavBytes.replace(4, 4, std::string(4, '\0'));
  wavBytes.replace(40, 4, std::string(4, '\0'));
  ASSERT_NE(aviBytes.find("movi"), std::string::npos);
  aviBytes.replace(aviBytes.find("movi") - 4, 4, std::string(4, '\0'));
  const struct {
    std::string name, bytes, args;
    std::vector<std::string> tracks;  // each lasts the source's 2 s
  } kCases[] = {
      {"unsized-data.wav", wavBytes, "1 0 32000", {"aac"}},
      {"unsized-movi.avi", aviBytes, "3 0 32000", {"mpeg4", "aac"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string source = Dir() + c.name, file = SourceWithNoOutput(c.name, c.bytes);
    const Ran tool =
        RunWindows(TestDir() + "medlark_encode.exe", "\"" + source + "\" \"" + file + "\" " + c.args, "unsized-tool", 120000);
    if (!RanToAFile(tool, 0, "", file)) continue;
    ExpectTracksOfTwoSeconds(file, c.tracks, "unsized-probe");
  }
}

// A whole MJPEG AVI whose data starts with a JUNK chunk or an empty
// picture, its index not moved with the data, is one whose streams Wine's
// parser never finds: it waited for ever as it opened the file, and
// medlark_encode with it (ended at 45 and 120 s). The reader is given up
// once it has read nothing more for its bound and the file refused with
// the reason, nothing written; the same file with its index moved is read
// and coded whole.
TEST_F(FileSourceTest, AFileItsReaderFindsNoStreamInIsRefusedWithinTheBound) {
  const std::string avi = Dir() + "reader-whole.avi";
  ASSERT_EQ(Ffmpeg("-filter_threads 1 -threads 1 -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i "
                   "sine=sample_rate=22050 -c:v mjpeg -q:v 5 -ac 2 -c:a pcm_s16le -fflags +bitexact -t 2",
                   avi, "reader-avi"),
            "");
  const std::string bytes = ReadWholeFile(avi);
  const size_t movi = bytes.find("movi"), index = bytes.rfind("idx1");
  ASSERT_NE(movi, std::string::npos);
  ASSERT_NE(index, std::string::npos);
  const auto le32 = [](const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
  };
  const auto put32 = [](std::string* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + size_t(i)] = char(v >> (8 * i) & 0xFF);
  };
  // `chunk` put first in the data, the RIFF and movi lengths grown with it;
  // the index's offsets moved too where `moveIndex`.
  const auto firstInData = [&](const std::string& chunk, bool moveIndex) {
    std::string b = bytes;
    b.insert(movi + 4, chunk);
    put32(&b, 4, le32(b, 4) + uint32_t(chunk.size()));
    put32(&b, movi - 4, le32(b, movi - 4) + uint32_t(chunk.size()));
    const size_t entries = index + chunk.size() + 8;
    for (size_t e = entries; moveIndex && e + 16 <= entries + le32(b, entries - 4); e += 16)
      put32(&b, e + 8, le32(b, e + 8) + uint32_t(chunk.size()));
    return b;
  };
  const std::string junk = std::string("JUNK\x10\0\0\0", 8) + std::string(16, '\0'),
                    emptyPicture = std::string("00dc\0\0\0\0", 8);
  const struct {
    std::string name, bytes;
    bool refused;
  } kCases[] = {
      {"junk-first.avi", firstInData(junk, false), true},
      {"empty-picture-first.avi", firstInData(emptyPicture, false), true},
      {"junk-first-indexed.avi", firstInData(junk, true), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string source = Dir() + c.name, file = SourceWithNoOutput(c.name, c.bytes);
    const DWORD began = GetTickCount();
    const Ran tool = RunWindows(TestDir() + "medlark_encode.exe", "\"" + source + "\" \"" + file + "\" 3 0 32000",
                                "reader-tool", 90000);
    const DWORD ms = GetTickCount() - began;
    std::printf("%s: %lu ms\n", c.name.c_str(), static_cast<unsigned long>(ms));
    // The reader's bound, the tool's start and a loaded machine's slack.
    EXPECT_LT(ms, 60000u) << "the refusal did not come within the bound";
    if (!RanToAFile(tool, c.refused ? 3 : 0,
                    "engine error: start refused, code 0x800A0404, KRM_E_SOURCE_FORMAT: the engine cannot process the "
                    "source's format: The system's reader of the source file found no picture or sound in it and read "
                    "nothing more of it for 20 s",
                    file))
      continue;
    ExpectTracksOfTwoSeconds(file, {"mpeg4", "aac"}, "reader-probe");
  }
}

// Help asked for in the ways a Windows user asks prints the usage and
// codes nothing ("-h" was taken for the input and read "STREAM_TYPE is
// o.mp4, not a number"); an option that takes no value given one, and an
// empty word, are told (an empty word read "STREAM_TYPE is , not a number").
TEST_F(FileSourceTest, TheEncodeToolAnswersHelpAndTellsAnEmptyWord) {
  const std::string source = Dir() + "help-in.avi", file = Dir() + "help-out.mp4";
  const struct {
    const char* args;  // with IN and OUT where %s stand
    int exitCode;
    const char* says;
  } kCases[] = {
      {"--help", 0, "usage: medlark_encode"},
      {"-h", 0, "usage: medlark_encode"},
      {"/? %s %s", 0, "usage: medlark_encode"},
      {"%s %s -? 3", 0, "usage: medlark_encode"},
      {"%s %s --help=1", 2, "medlark_encode: --help takes no value\r\n"},
      {"--register=yes %s %s", 2, "medlark_encode: --register takes no value\r\n"},
      {"%s %s \"\" 12200", 2, "medlark_encode: word 3 is empty\r\n"},
      {"\"\" %s %s", 2, "medlark_encode: word 1 is empty\r\n"},
      // After -- a word like -h is a name: here the missing input's.
      {"-- -h %s", 3, "-h does not exist"},
      // A single-dash word is an option mistyped, never IN or OUT.
      {"-help %s %s", 2, "medlark_encode: unknown option -help"},
      {"-v %s", 2, "medlark_encode: unknown option -v"},
      {"%s -x %s", 2, "medlark_encode: unknown option -x"},
      {"%s %s 3 -1", 2, "medlark_encode: AMR_BIT_RATE is -1, below 0\r\n"},
      {"%s %s -2147483649", 2, "medlark_encode: STREAM_TYPE is -2147483649, below 0\r\n"},
      {"%s %s 3 12200 0 44100", 2, "medlark_encode: AAC_RATE is 44100 Hz, but AAC_BIT_RATE 0 leaves the AAC stream out"},
      {"%s %s 2 12200 24000 44100", 2, "medlark_encode: AAC_RATE is 44100 Hz, but stream type 2 has no sound"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args);
    std::remove(file.c_str());
    std::string args = c.args;
    for (const std::string& name : {source, file}) {
      const size_t at = args.find("%s");
      if (at != std::string::npos) args.replace(at, 2, "\"" + name + "\"");
    }
    // A tag of its own each run: the output file of the run before can
    // still be held open a moment by what it started, and the next one
    // could not be made.
    const Ran tool =
        RunWindows(TestDir() + "medlark_encode.exe", args, "tool-help-" + std::to_string(&c - kCases), 60000);
    EXPECT_EQ(tool.exitCode, c.exitCode) << tool.output;
    EXPECT_NE(tool.output.find(c.says), std::string::npos) << tool.output;
    EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES) << "a file was written";
  }
}

// A source's sound that ends by itself, off a frame's edge, before its
// pictures, beside them or alone: each track holds the source's sound to
// its end in whole frames, none lost, as ffmpeg decodes them (a stop at
// the source's end taken for a limit's cut the converter's tail: 6 s at
// 44.1 kHz lost its last AMR frame).
TEST_F(FileSourceTest, SoundEndingByItselfKeepsEveryFrameOfIt) {
  struct Case {
    const char* name;
    int rate;          // the source's sound
    double pictures;   // seconds of pictures beside it
    LONG streamType;   // 1 sound alone, 3 both
    LONG aacRate;
  };
  const double seconds = 3.217;  // 160.85 AMR frames, 69.27 AAC frames at 22.05 kHz
  const Case cases[] = {{"converted", 44100, 3.5, 3, 22050},
                        {"at8k", 8000, 3.5, 3, 22050},
                        {"alone22", 22050, 3.5, 1, 22050},
                        {"alone32", 32000, 3.5, 1, 22050}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string avi = Dir() + "end-" + c.name + ".avi", file = Dir() + "end-" + c.name + ".mp4";
    char args[320];
    std::snprintf(args, sizeof args,
                  "-f lavfi -i testsrc2=size=176x144:rate=10:duration=%.3f -f lavfi -i "
                  "sine=frequency=440:sample_rate=%d:duration=%.3f -ac 2 -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le",
                  c.pictures, c.rate, seconds);
    ASSERT_EQ(Ffmpeg(args, avi, "end-avi"), "");
    EncodeJob job;
    job.input = Wide(avi);
    job.streamType = c.streamType;
    job.aacBitRate = 32000;
    job.aacRate = c.aacRate;
    EncodeResult r;
    ASSERT_TRUE(EncodeWhole(job, file, &r));
    // The AMR track's frames, and the samples ffmpeg decodes from the AAC one.
    const long amr = AmrFramesFfmpegDecodes(file, "end-amr") * 160L;
    const std::string f = UnixPath(file);
    // The AAC as heard, the track's edit skipping the encoder's delay (its
    // last 2,112 samples of the source were never written).
    const Ran decoded = RunUnix("i=$(/usr/bin/ffprobe -hide_banner " + f +
                                    " 2>&1 | sed -n 's/.*Stream #0:\\([0-9]*\\).*Audio: aac.*/\\1/p'); "
                                    "/usr/bin/ffmpeg -nostdin -v error -i " + f +
                                    " -map 0:$i -ac 1 -f s16le - | wc -c",
                                "end-aac");
    ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
    const long aac = std::atol(decoded.output.c_str()) / 2;
    std::printf("%s: AMR %ld samples, AAC %ld samples\n", c.name, amr, aac);
    // Where the rate is converted, the converter's tail (its delay, a few
    // milliseconds of the source's last sound) may take a frame more.
    // AAC's last frame is completed with silence; ffmpeg drops the whole
    // frames before the edit's start in ms and keeps 64 samples of the delay.
    const long amrFrames = long(std::ceil(seconds * 50)), aacSamples = long(std::ceil(seconds * c.aacRate));
    EXPECT_GE(amr, 160 * amrFrames) << "AMR: " << amr / 160.0 << " frames for " << seconds << " s";
    EXPECT_LE(amr, 160 * (amrFrames + (c.rate != 8000))) << "AMR: " << amr / 160.0 << " frames";
    EXPECT_GE(aac, aacSamples) << "AAC: " << aac << " samples heard for " << aacSamples;
    EXPECT_LT(aac, aacSamples + 64 + 1024 * (1 + (c.rate != c.aacRate))) << "AAC: " << aac << " samples heard";
  }
}

// Two tones (440 and 1250 Hz) at 44.1 kHz in a stereo AVI with a picture
// track: what the graph adds to the codec object's own conversion is
// nothing. The AMR track is, frame for frame, the codec object fed the
// source's PCM directly in blocks of another size (Wine's splitter hands
// over 1024 frames a sample): a gap, a repeat, a lost channel or a
// converter restarted between blocks would show in the first frame it
// touched. Judged as sound, the track then keeps within 0.03 of correlation
// and 3 dB of segmental SNR of the encoder alone fed ffmpeg's own 8 kHz
// conversion. Measured over 20 s: 4.75 kbit/s 0.854 against 0.868, 12.2
// kbit/s 0.994 against 0.996; at 4.75 the ffmpeg-converted tones alone,
// merely delayed by 1 to 120 samples, range over 0.851 to 0.869, so the gap
// is where the tones fall on the coder's frames.
namespace {

// The frames of `pcm` (44.1 kHz stereo) through the codec object in blocks
// of 1237 frames and its drain, as an AMR storage file.
std::string ThroughTheCodecObject(std::vector<int16_t> pcm, uint32_t mode) {
  CAudEncAMR amr;
  AudioCodecConfig config = {16, 44100, 44100, 2, 0, mode, 0, 0, 0, 0, 0};
  EXPECT_EQ(amr.Init(5120, &config), 0);
  std::vector<uint8_t> area(5120);
  std::vector<uint32_t> lengths(kSpeechFrameListLength);
  std::string file = "#!AMR\n";
  auto take = [&](int answer, const EncodedFrames& frames) {
    EXPECT_GE(answer, 0);
    uint32_t offset = 0;
    for (uint32_t f = 0; f < frames.frameCount; ++f) {
      const uint8_t* frame = &area[offset];
      file += char((frame[0] << 3) | 4);
      file.append(reinterpret_cast<const char*>(frame + 1), lengths[f] - 1);
      offset += lengths[f];
    }
  };
  const size_t block = 2 * 1237;
  for (size_t at = 0; at < pcm.size(); at += block) {
    const size_t n = std::min(block, pcm.size() - at);
    PcmBlock in = {reinterpret_cast<uint8_t*>(&pcm[at]), uint32_t(n * 2), mode, uint32_t(at / 2),
                   uint32_t((at + n) / 2)};
    EncodedFrames frames = {area.data(), 0, lengths.data(), 0, 0};
    take(amr.Encode(&in, &frames), frames);
  }
  for (;;) {
    EncodedFrames frames = {area.data(), 0, lengths.data(), 0, 0};
    const int answer = amr.Drain(&frames);
    take(answer, frames);
    if (answer != CODEC_OUTPUT_FULL) break;
  }
  amr.Close();
  return file;
}

}  // namespace

TEST_F(FileSourceTest, TwoTonesAt44kHzLoseNothingInTheGraphBeyondTheConversion) {
  if (RunUnix("/usr/bin/python3 -c 'import numpy'", "tones-peers").exitCode != 0) GTEST_SKIP() << "needs numpy";
  const std::string avi = Dir() + "tones44.avi", wide = Dir() + "tones44.s16", narrow = Dir() + "tones8.s16";
  ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc2=size=176x144:rate=5 -f lavfi -i sine=frequency=440:sample_rate=44100 -f "
                   "lavfi -i sine=frequency=1250:sample_rate=44100 -filter_complex "
                   "[1:a][2:a]amix=inputs=2:normalize=0,volume=2[a] -map 0:v -map [a] -c:v rawvideo -pix_fmt bgr24 "
                   "-ar 44100 -ac 2 -c:a pcm_s16le -t 6",
                   avi, "tones-avi"),
            "");
  ASSERT_EQ(Ffmpeg("-i " + UnixPath(avi) + " -map 0:a -f s16le", wide, "tones-wide"), "");
  ASSERT_EQ(Ffmpeg("-i " + UnixPath(avi) + " -map 0:a -ac 1 -ar 8000 -f s16le", narrow, "tones-narrow"), "");
  const std::string bytes = ReadWholeFile(wide);
  ASSERT_EQ(bytes.size(), 6u * 44100 * 4);
  std::vector<int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), bytes.size());
  struct Mode {
    LONG bitRate;
    uint32_t mode;
  };
  for (const Mode m : {Mode{4750, 0}, Mode{12200, 7}}) {
    SCOPED_TRACE(testing::Message() << m.bitRate << " bit/s");
    const std::string tag = "tones-" + std::to_string(m.mode);
    const std::string amr = AmrThroughTheEngine(avi, m.bitRate, tag);
    ASSERT_FALSE(amr.empty());
    const std::string graphFrames = ReadWholeFile(amr), objectFrames = ThroughTheCodecObject(pcm, m.mode);
    ASSERT_GT(objectFrames.size(), 6u);
    EXPECT_EQ(graphFrames.size(), objectFrames.size());
    size_t same = 0;
    while (same < graphFrames.size() && same < objectFrames.size() && graphFrames[same] == objectFrames[same]) ++same;
    EXPECT_EQ(same, objectFrames.size()) << "the graph's AMR track leaves the codec object's at byte " << same;

    const aacjudge::Verdict graph = DecodeAndJudge(amr, narrow, tag);
    const aacjudge::Verdict alone = EncoderAlone(narrow, int(m.mode), tag);
    std::printf("two tones at 44.1 kHz, %ld bit/s: %s   through the graph; %s   ffmpeg's conversion, encoder alone\n",
                long(m.bitRate), graph.text.substr(0, graph.text.find('\n')).c_str(),
                alone.text.substr(0, alone.text.find('\n')).c_str());
    EXPECT_GE(graph.correlation, alone.correlation - 0.03);
    EXPECT_GE(graph.segsnr, alone.segsnr - 3.0);
  }
}

// AAC beside AMR from a stereo sine: from 44.1 kHz at 64 kbit/s the codec
// runs at the source's rate, at 48 kbit/s at 32 kHz; from a 96 kHz WAV (a
// WAVE_FORMAT_EXTENSIBLE header, as ffmpeg writes above 48 kHz) at 44.1 kHz
// (the codec object converts). The AAC track is decoded twice, by ffmpeg
// from the MP4 and by faad from its frames in ADTS, and each is measured
// against the source at the codec's rate, and its length against the
// source's. At 96 kHz each block was followed by twice its length of
// silence.
TEST_F(FileSourceTest, AacThroughTheGraphIsTheSourceForFfmpegAndFaad) {
  if (RunUnix("/usr/bin/python3 -c 'import numpy' && command -v faad", "aac-peers").exitCode != 0)
    GTEST_SKIP() << "needs numpy and faad";
  const std::string avi = Dir() + "aac-sine.avi", wav96 = Dir() + "aac-sine96.wav";
  ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc2=size=176x144:rate=5 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                   "-af volume=4 -c:v rawvideo -pix_fmt bgr24 -ar 44100 -ac 2 -c:a pcm_s16le -t 4",
                   avi, "aac-sine-avi"),
            "");
  ASSERT_EQ(Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=96000 -af volume=4 -ac 2 -c:a pcm_s16le -t 4", wav96,
                   "aac-sine-wav96"),
            "");
  ASSERT_EQ(ReadWholeFile(wav96).substr(20, 2), std::string("\xfe\xff", 2)) << "the WAV's header is not extensible";
  const struct {
    const std::string& input;
    LONG streamType, bitRate;
    int codecRate;
    const char* name;
  } cases[] = {{avi, 3, 64000, 44100, "aac-64000"}, {avi, 3, 48000, 32000, "aac-48000"},
               {wav96, 1, 64000, 44100, "aac-wav96-64000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name);
    const std::string tag = c.name, rate = std::to_string(c.codecRate);
    const std::string file = Dir() + tag + ".mp4", source = Dir() + tag + ".s16";
    ASSERT_EQ(Ffmpeg("-i " + UnixPath(c.input) + " -map 0:a -ac 1 -ar " + rate + " -f s16le", source,
                     (tag + "-source").c_str()),
              "");
    EncodeJob job;
    job.input = Wide(c.input);
    job.streamType = c.streamType;
    job.aacBitRate = c.bitRate;
    EncodeResult r;
    ASSERT_TRUE(EncodeWhole(job, file, &r));
    // The track ffmpeg finds: AAC LC, stereo, at the codec's rate (ffprobe
    // gives up on the file over the AMR track, which it does not know).
    const Ran probe = RunUnix("/usr/bin/ffmpeg -nostdin -hide_banner -i " + UnixPath(file) + " 2>&1 | grep 'Audio: aac'",
                              tag + "-probe");
    EXPECT_NE(probe.output.find("aac (LC)"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find(rate + " Hz, stereo"), std::string::npos) << probe.output;
    const std::string byFfmpeg = Dir() + tag + ".ffmpeg.s16", adts = Dir() + tag + ".aac",
                      wav = Dir() + tag + ".faad.wav", byFaad = Dir() + tag + ".faad.s16";
    ASSERT_EQ(RunUnix("/usr/bin/ffmpeg -nostdin -v error -xerror -y -i " + UnixPath(file) +
                          " -map 0:a:1 -ac 1 -ar " + rate + " -f s16le " + UnixPath(byFfmpeg),
                      tag + "-ffmpeg")
                  .exitCode,
              0);
    ASSERT_EQ(RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -i " + UnixPath(file) + " -map 0:a:1 -c copy -f adts " +
                          UnixPath(adts) + " && faad -q -o " + UnixPath(wav) + " " + UnixPath(adts) +
                          " && /usr/bin/ffmpeg -nostdin -v error -y -i " + UnixPath(wav) + " -ac 1 -f s16le " +
                          UnixPath(byFaad),
                      tag + "-faad")
                  .exitCode,
              0);
    for (const std::string& decoded : {byFfmpeg, byFaad}) {
      const aacjudge::Verdict judged = aacjudge::Judge(source, decoded, tag, 6000);
      ASSERT_TRUE(judged.read) << judged.text;
      std::printf("%s, %s: %s", tag.c_str(), decoded.c_str(), judged.text.c_str());
      EXPECT_GT(judged.correlation, 0.99);
      EXPECT_GT(judged.segsnr, 20.0);
    }
    // ffmpeg presents the track as the file tells it: the source's length,
    // within a frame.
    const double sourceSamples = double(ReadWholeFile(source).size() / 2),
                 heard = double(ReadWholeFile(byFfmpeg).size() / 2);
    std::printf("%s: %.0f samples heard for %.0f\n", tag.c_str(), heard, sourceSamples);
    EXPECT_NEAR(heard, sourceSamples, 1024);
  }
}

TEST_F(FileSourceTest, AFileWithoutSoundGoesOnWithVideoAlone) {
  EncodeJob job;
  job.input = Wide(Dir() + "mute.avi");
  const std::string file = Dir() + "mute.mp4";
  EncodeResult r;
  ASSERT_TRUE(EncodeWhole(job, file, &r)) << "the -2 path is no failure";
  const Ran info = Info(file, "mp4info-mute");
  EXPECT_EQ(info.exitCode, 0) << info.output;
  EXPECT_NE(info.output.find("MP4V-ES, time scale 1000, media duration 2000, 30 samples"), std::string::npos)
      << info.output;
  EXPECT_EQ(info.output.find("AMR"), std::string::npos) << info.output;
  EXPECT_EQ(VideoFramesFfmpegDecodes(file, "ffmpeg-mute"), 30);
}

// A size limit is held where the samples enter the file, not by the host's
// timer: each file is within its limit (a Scrivel run under load wrote a
// picture more, 33,437 bytes for 30 KB), not far short of it, every track
// decoded whole by ffmpeg and the tracks ending together. Where the first
// picture alone passes the limit, the file holds that picture and the sound
// that came with it, nothing more (a 5 KB limit wrote 15,726 bytes; at 3 KB
// beside AAC the gate closed at the picture, which the multiplexer hands on
// before the sound of its time, and the file kept no sound). The rows
// through medlark_encode read the file's size in its words.
// Where each track of a file ends: its media duration as our reader reads
// it (ms; -1 where the file has no such track), the movie's, and the
// video's pictures as ffprobe reads them (each packet's time and length).
// Beside an AAC track, where its sound is heard to end (s): ffprobe's last
// packet end, the track's edit honoured (read from a copy too).
struct TrackEnds {
  long movie = -1, video = -1, amr = -1, aac = -1, still = -1;
  std::vector<double> times, lengths;
  double aacHeard = -1;
  long aacRate = 0;
};
// Where a file's AAC track is heard to end (s), as ffprobe presents its
// packets with the track's edit followed (the encoder's delay skipped at
// the start, and at the end the last frame cut where its sound ends), read
// from a copy of the track; its rate in `rate`. -1 where there is none.
double AacHeardSeconds(const std::string& file, const std::string& tag, long* rate) {
  const std::string aac = UnixPath(file + ".aac.mp4");
  const Ran heard = RunUnix("i=$(/usr/bin/ffprobe -hide_banner " + UnixPath(file) +
                                " 2>&1 | sed -n 's/.*Stream #0:\\([0-9]*\\).*Audio: aac.*/\\1/p'); "
                                "/usr/bin/ffmpeg -nostdin -v error -y -i " + UnixPath(file) + " -map 0:$i -c copy " +
                                aac + " && /usr/bin/ffprobe -v error -show_entries packet=pts_time,duration_time "
                                "-of csv=p=0 " + aac,
                            tag + "-heard");
  EXPECT_EQ(heard.exitCode, 0) << heard.output;
  double end = -1, t = 0, d = 0;
  for (const char* p = heard.output.c_str(); std::sscanf(p, "%lf,%lf", &t, &d) == 2;) {
    end = std::max(end, t + d);
    const char* next = std::strchr(p, '\n');
    if (!next) break;
    p = next + 1;
  }
  const Ran r = RunUnix("/usr/bin/ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 " + aac, tag + "-rate");
  if (rate) *rate = std::atol(r.output.c_str());
  return end;
}

TrackEnds ReadTrackEnds(const std::string& file, const std::string& tag) {
  TrackEnds e;
  const Ran info = RunWindows(TestDir() + "mp4info.exe", "\"" + file + "\"", tag + "-info");
  EXPECT_EQ(info.exitCode, 0) << info.output;
  const size_t movie = info.output.find(", duration ");
  if (movie != std::string::npos) e.movie = std::atol(info.output.c_str() + movie + 11);
  for (size_t at = info.output.find("track "); at != std::string::npos; at = info.output.find("track ", at + 1)) {
    char kind[16] = {};
    long ms = 0;
    if (std::sscanf(info.output.c_str() + at, "track %*d: %15[^,], time scale %*d, media duration %ld", kind, &ms) !=
        2)
      continue;
    (std::strcmp(kind, "MP4V-ES") == 0        ? e.video
     : std::strcmp(kind, "X-MP4V-IMAGE") == 0 ? e.still
     : std::strcmp(kind, "AMR") == 0          ? e.amr
                                              : e.aac) = ms;
  }
  // ffprobe gives up on a file with an AMR track: the pictures are read
  // from a copy of the video track, as ffmpeg takes it out.
  const std::string copy = UnixPath(file + ".video.mp4");
  const Ran probe = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -i " + UnixPath(file) + " -map 0:v -c copy " + copy +
                                " && /usr/bin/ffprobe -v error -select_streams v:0 -show_entries "
                                "packet=pts_time,duration_time -of csv=p=0 " + copy,
                            tag + "-probe");
  EXPECT_EQ(probe.exitCode, 0) << probe.output;
  double t = 0, d = 0;
  for (const char* p = probe.output.c_str(); std::sscanf(p, "%lf,%lf", &t, &d) == 2;) {
    e.times.push_back(t);
    e.lengths.push_back(d);
    const char* next = std::strchr(p, '\n');
    if (!next) break;
    p = next + 1;
  }
  if (e.aac > 0) e.aacHeard = AacHeardSeconds(file, tag, &e.aacRate);
  std::printf("  %s: movie %ld ms, video %ld ms, still image %ld ms (%zu pictures, the last at %.3f s for %.3f s), "
              "AMR %ld ms, AAC %ld ms (heard to %.3f s)\n",
              tag.c_str(), e.movie, e.video, e.still, e.times.size(), e.times.empty() ? -1.0 : e.times.back(),
              e.lengths.empty() ? -1.0 : e.lengths.back(), e.amr, e.aac, e.aacHeard);
  return e;
}

// No track of a written file claims time past what the file holds: the
// last picture shows until the source's end, the limit, or the stop, and
// never for no time. (One picture under a small size limit had a video
// track of 0 ms beside 0.04-0.92 s of sound; at 0.54 pictures/s the last
// picture of a 7.47 s source ran to 9.27 s beside sound ending at 7.46 and
// 7.48 s, so the file claimed 9.27 s.) A sound shorter than the pictures
// is no stop: the last picture of 15/s showed to the sound's end, 7,460 ms
// (7,441 beside AAC) of the source's 7,467. A Stop without a clock leaves
// the last picture its period, to where the stream time the host stopped
// at was; a size limit ends it where the first sample held back begins.
TEST_F(FileSourceTest, EveryTrackEndsWhereTheFileDoes) {
  const std::string avi = Dir() + "ends.avi";
  // Pictures to 7.467 s (112 at 15/s), sound to 7.44 s.
  ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc2=size=178x146:rate=15 -f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 "
                   "-t 7.44 -c:a pcm_s16le -c:v rawvideo -pix_fmt bgr24",
                   avi, "ends-avi"),
            "");
  constexpr long kPicturesEnd = 7467, kSoundEnd = 7440;
  const struct Row {
    const char* what;
    float session;
    LONG streamType, amr, aac;
    float maxDuration = 0;  // seconds
    double stopAt = 0;      // a user's Stop at this stream time
    LONG kb = 0;            // a size limit
  } kRows[] = {
      {"0.54/s to the source's end", 0.54f, 3, 4750, 16000},
      {"15/s to the source's end", 15, 3, 4750, 16000},
      {"0.54/s, pictures alone", 0.54f, 2, 0, 0},
      {"0.54/s, AAC beside", 0.54f, 3, 0, 32000},
      {"0.54/s, a duration limit of 5 s", 0.54f, 3, 4750, 16000, 5},
      {"15/s, a duration limit of 5.5 s", 15, 3, 0, 32000, 5.5f},
      {"0.54/s, the user's Stop", 0.54f, 3, 4750, 0, 0, 3},
      {"15/s, the user's Stop", 15, 3, 0, 32000, 0, 3},
      {"0.54/s, one picture under a size limit", 0.54f, 3, 0, 32000, 0, 0, 3},
      {"15/s, one picture under a size limit", 15, 3, 4750, 0, 0, 0, 3},
      {"0.54/s, one picture alone under a size limit", 0.54f, 2, 0, 0, 0, 0, 2},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    std::printf("%s\n", row.what);
    EncodeJob job;
    job.input = Wide(avi);
    job.streamType = row.streamType;
    job.amrBitRate = row.amr;
    job.aacBitRate = row.aac;
    job.sourceRate = 0;
    job.layerRate = row.session;
    job.maxDurationSeconds = row.maxDuration;
    job.stopAtStreamSeconds = row.stopAt;
    job.maxSizeKB = row.kb;
    const std::string mp4 = Dir() + "ends.mp4";
    EncodeResult r;
    job.output = Wide(mp4);
    std::remove(mp4.c_str());
    RunFileEncode(job, &r);
    ASSERT_EQ(r.started, S_OK) << EngineErrorText(r.started);
    ASSERT_TRUE(r.archived);
    if (row.stopAt) {
      EXPECT_TRUE(r.stoppedByUser) << "the source ended before the Stop";
    }
    const TrackEnds e = ReadTrackEnds(mp4, "ends");
    const long period = long(std::lround(1000 / row.session));
    ASSERT_FALSE(e.times.empty()) << "no picture";
    if (row.kb) {
      EXPECT_EQ(e.times.size(), 1u) << "one picture under the limit";
    }
    // The table's last length is the track's: the picture shows for a
    // time, at most its period.
    const long last = std::lround(e.times.back() * 1000);
    EXPECT_EQ(std::lround((e.times.back() + e.lengths.back()) * 1000), e.video) << "the table against mdhd";
    EXPECT_GT(e.video, last) << "the last picture has no length";
    EXPECT_LE(e.video, last + period + 1) << "the last picture longer than its period";
    // The end of what the file holds: the source's, the limit, or the
    // sound where that goes on past the last picture (a stop).
    // (AAC as heard, its edit skipping the encoder's delay.)
    long sound = -1;
    for (long s : {e.amr, e.aacHeard > 0 ? std::lround(e.aacHeard * 1000) : e.aac}) sound = std::max(sound, s);
    long end = kPicturesEnd;
    if (row.maxDuration) end = std::lround(row.maxDuration * 1000);
    EXPECT_LE(e.video, end + 1) << "pictures past the source's end or the limit";
    if (row.amr) {
      EXPECT_LE(e.amr, std::min(end, kSoundEnd) + 20 + 1) << "AMR past the source's end or the limit";
    }
    if (e.aacHeard > 0 && !row.stopAt && !row.kb) {
      // AAC as heard: to the source's end, its last frame completed with
      // silence, or within a frame short of the limit (it ended 2,112
      // samples before either).
      const double frame = 1024.0 / e.aacRate, limit = row.maxDuration;
      if (limit > 0) {
        EXPECT_LE(e.aacHeard, limit + 0.001) << "AAC heard past the limit";
        EXPECT_GE(e.aacHeard, limit - frame - 0.001) << "AAC heard short of the limit";
      } else {
        EXPECT_GE(e.aacHeard, kSoundEnd / 1000.0 - 0.001) << "AAC heard short of the source's end";
        EXPECT_LE(e.aacHeard, kSoundEnd / 1000.0 + frame + 0.001) << "AAC heard past the source's end";
      }
    }
    if (row.stopAt) {
      // The host stopped once it read a stream time past stopAt: the
      // pictures it read of are in the file, the last to its own end.
      EXPECT_GE(e.video, std::lround(row.stopAt * 1000)) << "pictures before the Stop lost";
      EXPECT_NEAR(e.video, std::min(last + period, kPicturesEnd), 1) << "the last picture cut short at a Stop";
    }
    if (row.kb && sound > 0) {
      // The gate closed at a sample that did not fit: a picture before it
      // ends there, as the sound stored does (AAC's stored end is its delay
      // past the end heard), within the sound frame that began before it.
      const long stored = std::max(e.amr, e.aac);
      EXPECT_LE(e.video, stored + (e.aac > 0 ? long(std::ceil(1024000.0 / e.aacRate)) : 20) + 1)
          << "the picture past where the size limit cut the file";
    }
    if (!row.stopAt && !row.kb && !row.maxDuration) {
      EXPECT_GE(e.video, kPicturesEnd - 1) << "the last picture ends before the source does";
    }
    // The movie lasts as its longest track as presented (it held the AAC
    // encoder's delay past them all).
    EXPECT_NEAR(e.movie, std::max({e.video, e.amr, e.aacHeard > 0 ? std::lround(e.aacHeard * 1000) : e.aac}), 1);
  }
}

// A duration limit keeps every sound frame that ends within it, beside
// pictures that stop sooner or alone: the parser's pins share one stop, and
// where the pictures stopped the encoder's slack before one due at the
// limit, the sound stopped there too and lost its frame that ends at the
// limit (1.5 s beside 10 pictures/s: AMR to 1.480 s, AAC heard to 1.460 s
// against 1.486). The pictures keep their own rule: those due before the
// limit, none after. Limits, picture and sound rates and the AAC rate are
// drawn anew each run (seed printed; MEDLARK_LIMIT_SOUND_SEED draws a run
// again), half of the limits on a picture's due time; AMR's frames are
// counted by ffmpeg's decoder, AAC's end as ffprobe presents the track.
TEST_F(FileSourceTest, ADurationLimitKeepsEverySoundFrameThatEndsWithinIt) {
  DrawSeed("MEDLARK_LIMIT_SOUND_SEED", "duration limit and sound");
  static const int kSourceRates[] = {10, 15, 25, 30};
  static const int kSoundRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
  // AAC's bit rates, each coded at a rate of its own (8 to 48 kHz).
  static const LONG kAacBitRates[] = {16000, 24000, 32000, 48000, 64000, 128000};
  const struct Row {
    const char* what;
    LONG streamType;
    bool amr, aac;
    bool sessionBelow;  // a session rate below the source's
    bool onADueTime;    // the limit on a picture's due time
  } kRows[] = {
      {"AMR beside pictures, the limit on a due time", 3, true, false, false, true},
      {"AAC beside pictures, the limit on a due time", 3, false, true, false, true},
      {"AMR and AAC beside pictures, the limit on a due time", 3, true, true, false, true},
      {"AMR and AAC beside pictures at a session rate below the source's, on a due time", 3, true, true, true, true},
      {"AMR and AAC beside pictures, the limit anywhere", 3, true, true, false, false},
      {"AAC beside pictures at a session rate below the source's", 3, false, true, true, false},
      {"AMR alone", 1, true, false, false, false},
      {"AAC alone", 1, false, true, false, false},
  };
  for (const Row& row : kRows) {
    const int source = kSourceRates[std::rand() % 4], soundRate = kSoundRates[std::rand() % 7];
    const LONG aacBitRate = kAacBitRates[std::rand() % 6];
    const float session = row.sessionBelow ? (source > 10 ? 10.0f : 7.5f) : float(source);
    const double coded = std::min<double>(session, source);
    double limit = (1000 + std::rand() % 1501) / 1000.0;
    if (row.onADueTime) limit = std::round(std::floor(limit * coded) / coded * 1000) / 1000;
    char what[240];
    std::snprintf(what, sizeof what, "%s: %.3f s, pictures %d/s coded at %.2f/s, sound at %d Hz, AAC at %ld bit/s",
                  row.what, limit, source, double(session), soundRate, long(aacBitRate));
    SCOPED_TRACE(what);
    std::printf("%s\n", what);
    const std::string avi = Dir() + "limit-sound.avi", mp4 = Dir() + "limit-sound.mp4";
    char args[400];
    std::snprintf(args, sizeof args,
                  "-f lavfi -i testsrc2=size=176x144:rate=%d -f lavfi -i "
                  "aevalsrc='0.5*sin(2*PI*(300+400*t)*t)':s=%d:d=4 -t 4 -ac 2 -c:a pcm_s16le -c:v rawvideo "
                  "-pix_fmt bgr24",
                  source, soundRate);
    ASSERT_EQ(Ffmpeg(args, avi, "limit-sound-avi"), "");
    EncodeJob job;
    job.input = Wide(avi);
    job.streamType = row.streamType;
    job.amrBitRate = row.amr ? 12200 : 0;
    job.aacBitRate = row.aac ? aacBitRate : 0;
    job.sourceRate = 0;
    job.layerRate = session;
    job.maxDurationSeconds = float(limit);
    EncodeResult r;
    ASSERT_TRUE(EncodeWhole(job, mp4, &r));
    if (row.amr) {
      const long frames = AmrFramesFfmpegDecodes(mp4, "limit-sound-amr");
      std::printf("  AMR: %ld frames, %.3f s\n", frames, frames * 0.02);
      EXPECT_EQ(frames, long(std::floor(limit / 0.02 + 1e-6))) << "AMR's frames that end within the limit";
    }
    if (row.aac) {
      long rate = 0;
      const double heard = AacHeardSeconds(mp4, "limit-sound-aac", &rate);
      ASSERT_GT(rate, 0);
      const double due = std::floor(limit * rate / 1024 + 1e-9) * 1024 / rate;
      std::printf("  AAC at %ld Hz heard to %.4f s for %.4f s\n", rate, heard, due);
      // Within the ms of the track's times and its edit's start.
      EXPECT_NEAR(heard, due, 0.002) << "AAC's frames that end within the limit";
    }
    if (row.streamType == 3) {
      const TrackEnds e = ReadTrackEnds(mp4, "limit-sound");
      EXPECT_EQ(long(e.times.size()), long(std::ceil(limit * coded - 1e-4))) << "the pictures due within the limit";
      ASSERT_FALSE(e.times.empty());
      EXPECT_LE(e.times.back() + e.lengths.back(), limit + 0.001) << "the pictures past the limit";
    }
  }
}

// A picture that stands alone shows for its time: a still image beside the
// sound for the whole file (its track lasted 0 ms), a clip of one picture
// for that picture's time in the source, at the source's rate or below it.
TEST_F(FileSourceTest, AStillImageOrAOnePictureClipShowsForItsTime) {
  const std::string one = Dir() + "one-picture.avi", one15 = Dir() + "one-picture15.avi", still = Dir() + "still.bmp";
  // (Each input its own length: a count of pictures would end the file
  // before its sound.)
  ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc2=size=176x144:rate=1:duration=1 -f lavfi -i "
                   "sine=frequency=440:sample_rate=48000:duration=1 -ac 2 -c:a pcm_s16le -c:v rawvideo -pix_fmt bgr24",
                   one, "one-avi"),
            "");
  ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc2=size=176x144:rate=15:duration=0.06 -f lavfi -i "
                   "sine=frequency=440:sample_rate=48000:duration=0.2 -ac 2 -c:a pcm_s16le -c:v rawvideo -pix_fmt bgr24",
                   one15, "one15-avi"),
            "");
  ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc2=size=176x144 -frames:v 1", still, "still-bmp"), "");
  const std::string sounded = Dir() + "still-sound.avi";
  ASSERT_EQ(Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 2.3 -c:a pcm_s16le", sounded,
                   "still-sound"),
            "");
  const struct Row {
    const char* what;
    const std::string& source;
    LONG streamType, amr, aac;
    float session;
    long pictureEnd;  // ms; 0: the sound's end
    long soundEnd;    // ms, of the source's sound as the source gives it
  } kRows[] = {
      {"a still image beside AMR", sounded, 5, 12200, 0, 15, 0, 2300},
      {"a still image beside AAC", sounded, 5, 0, 32000, 15, 0, 2300},
      {"one picture of 1 s alone at its rate", one, 2, 0, 0, 1, 1000, 1000},
      {"one picture of 1 s alone at 0.54/s", one, 2, 0, 0, 0.54f, 1000, 1000},
      {"one picture of 1 s with its sound", one, 3, 12200, 0, 1, 1000, 1000},
      // The sound runs on past the picture to its own end (Wine's parser
      // stopped it with the picture, at 67 ms).
      {"one picture of 15/s with its sound", one15, 3, 0, 32000, 15, 67, 200},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    std::printf("%s\n", row.what);
    EncodeJob job;
    job.input = Wide(row.source);
    job.streamType = row.streamType;
    job.amrBitRate = row.amr;
    job.aacBitRate = row.aac;
    job.sourceRate = 0;
    job.layerRate = row.session;
    if (row.streamType == 5) job.stillImage = Wide(still);
    const std::string mp4 = Dir() + "alone.mp4";
    job.output = Wide(mp4);
    std::remove(mp4.c_str());
    EncodeResult r;
    RunFileEncode(job, &r);
    ASSERT_EQ(r.started, S_OK) << EngineErrorText(r.started);
    ASSERT_TRUE(r.archived);
    const TrackEnds e = ReadTrackEnds(mp4, "alone");
    ASSERT_EQ(e.times.size(), 1u) << "one picture";
    const long sound = std::max(e.amr, e.aac);
    EXPECT_EQ(e.amr > 0, row.amr > 0) << "the AMR track";
    EXPECT_EQ(e.aac > 0, row.aac > 0) << "the AAC track";
    if (row.aac) {
      // All the sound given heard, the encoder's delay skipped: the last
      // 2,112 samples were never written (one picture of 15/s: 92 ms
      // stored, the 67 ms given unheard).
      ASSERT_GT(e.aacRate, 0);
      EXPECT_GE(e.aacHeard, row.soundEnd / 1000.0 - 0.001) << "sound lost at the end";
      EXPECT_LE(e.aacHeard, row.soundEnd / 1000.0 + 1024.0 / e.aacRate + 0.001) << "more than a frame past the source";
    }
    // The sound's end as heard: an AAC track's edit skips its delay.
    const long heard = row.aac ? std::lround(e.aacHeard * 1000) : sound;
    const long end = row.pictureEnd ? row.pictureEnd : heard;
    if (!row.pictureEnd) {
      EXPECT_GT(sound, 2000) << "the sound's end";
    }
    EXPECT_EQ(std::lround(e.times[0] * 1000), 0);
    EXPECT_NEAR(std::lround(e.lengths[0] * 1000), end, 1) << "ffprobe's length of the picture";
    const long track = row.streamType == 5 ? e.still : e.video;
    EXPECT_NEAR(track, end, 1) << "the picture's track";
    EXPECT_NEAR(e.movie, std::max(track, heard), 1) << "the movie against its tracks as presented";
    if (row.streamType == 5) {
      // The image itself, decoded whole: the archive took the picture's
      // last byte for a flags byte, and ffmpeg concealed the last rows.
      const std::string shown = mp4 + ".y", image = still + ".y";
      ASSERT_EQ(Ffmpeg("-xerror -i " + UnixPath(mp4) + " -map 0:v -frames:v 1 -f rawvideo -pix_fmt gray",
                       shown, "still-decode"),
                "");
      ASSERT_EQ(Ffmpeg("-i " + UnixPath(still) + " -f rawvideo -pix_fmt gray", image, "still-image"), "");
      const std::string a = ReadWholeFile(shown), b = ReadWholeFile(image);
      ASSERT_EQ(a.size(), size_t(176 * 144));
      ASSERT_EQ(b.size(), a.size());
      double sum = 0;
      for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(static_cast<unsigned char>(a[i])) - double(static_cast<unsigned char>(b[i]));
        sum += d * d;
      }
      const double psnr = sum > 0 ? 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum) : 99.0;
      EXPECT_GT(psnr, 30.0) << "the still image's luma against the image";
    }
  }
}

// Every stream of an AVI is read to its own end, whichever is the longer
// and whichever the file holds first: Wine's parser stopped every stream
// where its first one (the pictures) ended, so one picture of 15/s kept
// 67 ms of its 0.2 s of sound, 1 s of pictures 1 s of 3 s. The lengths are
// drawn anew each run (seed printed; MEDLARK_AVI_ENDS_SEED draws a run
// again): sound of 0.2-3 s at a drawn rate (8 to 48 kHz), mono, stereo, or
// stereo whose channels differ, the pictures (15/s) shorter or longer by a
// drawn amount, coded at 15/s, 0.54/s or a drawn rate below the source's
// (a mono source's sound is refused by name, its pictures coded alone).
// The pictures' end is judged by ffprobe's packets (at a rate below the
// source's the last pictures, dropped before a due time, were lost: 1,852 ms
// for 1,867 at 0.54/s), and the engine's stream time never runs past it;
// the sound, a sweep, by ffmpeg's decoding of the file: AMR's frames and
// AAC's samples as heard (the edit past the encoder's delay followed)
// against the source's, and AAC's content against the source's by
// correlation.
TEST_F(FileSourceTest, EveryStreamOfAnAviIsReadToItsOwnEnd) {
  if (RunUnix("/usr/bin/python3 -c 'import numpy'", "avi-ends-peers").exitCode != 0) GTEST_SKIP() << "needs numpy";
  const unsigned seed = DrawSeed("MEDLARK_AVI_ENDS_SEED", "AVI stream lengths");
  auto draw = [](double low, double high) { return low + (high - low) * (std::rand() % 1001) / 1000.0; };
  // Session rates and channels from a second sequence, so that a seed
  // draws the lengths it drew before they were drawn.
  unsigned more = seed ^ 0x5bd1e995u;
  auto next = [&more] {
    more = more * 1103515245u + 12345u;
    return (more >> 8) % 1000003u;
  };
  enum Channels { kMono, kStereo, kStereoApart };
  const struct Row {
    const char* what;
    bool picturesShorter;
    bool soundFirst;  // the sound's stream stored before the pictures'
    float session;    // 0: drawn below the source's 15/s
    LONG amr, aac;
  } kRows[] = {
      {"pictures shorter, AMR", true, false, 15, 12200, 0},
      {"pictures shorter, AAC", true, false, 15, 0, 32000},
      {"pictures shorter, the sound stored first", true, true, 15, 12200, 0},
      {"pictures shorter, a session of 0.54/s", true, false, 0.54f, 0, 32000},
      {"sound shorter, AMR", false, false, 15, 12200, 0},
      {"sound shorter, the sound stored first, AAC", false, true, 15, 0, 32000},
      {"pictures shorter, a drawn session rate, AAC", true, false, 0, 0, 32000},
      {"pictures shorter, a drawn session rate, AMR", true, false, 0, 12200, 0},
      {"sound shorter, a drawn session rate, AAC", false, false, 0, 0, 32000},
      {"sound shorter, a drawn session rate, the sound stored first, AMR", false, true, 0, 12200, 0},
  };
  static const int kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
  static const int kFixedRates[] = {15000, 10000, 7500, 5000, 1000, 540};  // thousandths
  constexpr int kAacRate = 22050;
  for (const Row& row : kRows) {
    const int rate = kRates[std::rand() % 7];
    const double sound = std::round(draw(0.2, 3.0) * 1000) / 1000;
    const Channels channels = Channels(next() % 3);
    // Whole rates a session offers, or any below the source's.
    const float session = row.session > 0 ? row.session
                          : next() % 2    ? float(kFixedRates[next() % 6]) / 1000
                                          : float(50 + next() % 1400) / 100;
    // At least one picture, and the shorter stream short by a drawn amount.
    const long count = row.picturesShorter ? std::max(1L, std::lround(draw(0.05, 0.8) * sound * 15))
                                           : std::lround((sound + draw(0.07, 1.5)) * 15);
    const double pictures = count / 15.0;
    char what[240];
    std::snprintf(what, sizeof what, "%s: %.3f s of pictures at %.2f/s, %.3f s of sound at %d Hz, %s", row.what,
                  pictures, double(session), sound, rate,
                  channels == kMono ? "mono" : channels == kStereo ? "stereo" : "stereo, the channels apart");
    SCOPED_TRACE(what);
    std::printf("%s\n", what);
    const std::string avi = Dir() + "avi-ends.avi", mp4 = Dir() + "avi-ends.mp4";
    // The right channel of the channels apart: a falling sweep.
    const char* sweep = "0.5*sin(2*PI*(300+400*t)*t)";
    const std::string expr = channels == kStereoApart ? std::string(sweep) + "|0.4*sin(2*PI*(1500-250*t)*t)" : sweep;
    char args[500];
    std::snprintf(args, sizeof args,
                  "-f lavfi -i testsrc2=size=176x144:rate=15:duration=%.4f -f lavfi -i "
                  "aevalsrc='%s':s=%d:d=%.3f %s -ac %d -c:a pcm_s16le -c:v rawvideo -pix_fmt bgr24",
                  (count - 0.5) / 15, expr.c_str(), rate, sound, row.soundFirst ? "-map 1:a -map 0:v" : "-map 0:v -map 1:a",
                  channels == kMono ? 1 : 2);
    ASSERT_EQ(Ffmpeg(args, avi, "avi-ends-avi"), "");
    EncodeJob job;
    job.input = Wide(avi);
    job.amrBitRate = row.amr;
    job.aacBitRate = row.aac;
    job.aacRate = row.aac ? kAacRate : 0;
    job.sourceRate = 0;
    job.layerRate = session;
    EncodeResult r;
    if (channels == kMono) {
      // The audio encoder takes two channels: a mono source's start is
      // refused, the sound named; its pictures are then coded alone.
      job.output = Wide(mp4);
      RunFileEncode(job, &r);
      EXPECT_EQ(r.started, mediaengine::KRM_E_SOURCE_FORMAT) << EngineErrorText(r.started);
      EXPECT_NE(r.startReason.find(L"1-channel (mono)"), std::wstring::npos);
      job.streamType = 2;
      r = EncodeResult();
    }
    ASSERT_TRUE(EncodeWhole(job, mp4, &r));
    // The pictures end at their own end, however long the sound.
    const TrackEnds e = ReadTrackEnds(mp4, "avi-ends");
    const long picturesEnd = std::lround(pictures * 1000);
    ASSERT_FALSE(e.times.empty()) << "no picture";
    const long probed = std::lround((e.times.back() + e.lengths.back()) * 1000);
    EXPECT_NEAR(probed, picturesEnd, 1) << "ffprobe's last picture's end";
    EXPECT_NEAR(e.video, picturesEnd, 1) << "the pictures' track";
    if (session == 15) {
      EXPECT_EQ(long(e.times.size()), count) << "pictures";
    }
    // The stream time a host reads is where the coded pictures stop: never
    // past the file's pictures (a count of periods ran a period past them).
    for (double t : r.streamTimes) EXPECT_LE(std::lround(t * 1000), probed + 1) << "stream time past the pictures";
    if (channels == kMono) continue;
    if (row.amr) {
      // Where the rate is converted, the converter's tail may take a frame more.
      const long frames = AmrFramesFfmpegDecodes(mp4, "avi-ends-amr"), due = long(std::ceil(sound * 50 - 1e-6));
      EXPECT_GE(frames, due) << "AMR frames for " << sound << " s";
      EXPECT_LE(frames, due + (rate != 8000)) << "AMR frames for " << sound << " s";
    }
    if (row.aac) {
      const std::string r16 = std::to_string(kAacRate), source = mp4 + ".source.s16", heard = mp4 + ".heard.s16";
      ASSERT_EQ(RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -i " + UnixPath(avi) + " -map 0:a -ac 1 -ar " + r16 +
                            " -f s16le " + UnixPath(source) + " && /usr/bin/ffmpeg -nostdin -v error -y -xerror -i " +
                            UnixPath(mp4) + " -map 0:a -ac 1 -f s16le " + UnixPath(heard),
                        "avi-ends-aac")
                    .exitCode,
                0);
      const long samples = long(ReadWholeFile(heard).size() / 2), due = std::lround(sound * kAacRate);
      std::printf("  AAC heard: %ld samples for %ld, presented to %.4f s\n", samples, due, e.aacHeard);
      // Presented to the sound's end, within the ms of the track's times
      // and its edit's start: the last frame's silence after it is not (the
      // track ran to the frame's end, up to 1,024 samples past the sound).
      // Where the rate is converted the whole sound comes the converter's
      // group delay late, its end too (8 kHz to 22.05: 2.756 s for 2.754;
      // the delay is at most 5.7 ms, 44.1 to 8 kHz).
      EXPECT_GE(e.aacHeard, sound - 0.002) << "AAC presented short of its sound";
      EXPECT_LE(e.aacHeard, sound + 0.002 + (rate != kAacRate ? 0.0057 : 0)) << "AAC presented past its sound";
      // ffmpeg's decoding keeps 64 samples of the delay past the edit.
      EXPECT_GE(samples, due - kAacRate / 1000) << "AAC's end lost";
      EXPECT_LE(samples, due + 1024 + 64 + 1024 * (rate != kAacRate)) << "AAC past its source's end";
      const aacjudge::Verdict judged = aacjudge::Judge(source, heard, "avi-ends", 3000);
      ASSERT_TRUE(judged.read) << judged.text;
      EXPECT_GT(judged.correlation, 0.9) << judged.text;
    }
  }
}

namespace {

// A picture as a BMP file of one kind, written here, not by the engine's
// writer: top-down rows of 0x00RRGGBB.
struct BmpKind {
  int bits;            // 4, 8 (a palette of the picture's colours), 16 (5-6-5 fields), 24, 32
  uint32_t compression;  // 0 plain, 3 bit fields
  bool topDown;
};

std::string BmpOf(const std::vector<uint32_t>& picture, int width, int height, const BmpKind& kind) {
  std::vector<uint32_t> palette;
  if (kind.bits <= 8)
    for (uint32_t c : picture)
      if (std::find(palette.begin(), palette.end(), c) == palette.end()) palette.push_back(c);
  const std::vector<uint32_t> masks = kind.compression != 3 ? std::vector<uint32_t>{}
                                      : kind.bits == 16     ? std::vector<uint32_t>{0xF800, 0x07E0, 0x001F}
                                                            : std::vector<uint32_t>{0xFF0000, 0x00FF00, 0x0000FF};
  const size_t rowBytes = (size_t(width) * size_t(kind.bits) + 7) / 8, fileRow = (rowBytes + 3) / 4 * 4;
  const uint32_t offset = uint32_t(54 + 4 * (masks.size() + palette.size()));
  std::string out = "BM";
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char(v >> (8 * i));
  };
  put(uint32_t(offset + fileRow * size_t(height)), 4), put(0, 4), put(offset, 4);
  put(40, 4), put(uint32_t(width), 4), put(uint32_t(kind.topDown ? -height : height), 4), put(1, 2);
  put(uint32_t(kind.bits), 2), put(kind.compression, 4), out.append(12, '\0'), put(uint32_t(palette.size()), 4);
  put(0, 4);
  for (uint32_t m : masks) put(m, 4);
  for (uint32_t c : palette) put(c, 4);
  for (int r = 0; r < height; ++r) {
    const int y = kind.topDown ? r : height - 1 - r;
    std::string row(fileRow, '\0');
    for (int x = 0; x < width; ++x) {
      const uint32_t c = picture[size_t(y) * size_t(width) + size_t(x)];
      const uint32_t red = c >> 16 & 255, green = c >> 8 & 255, blue = c & 255;
      if (kind.bits <= 8) {
        const uint32_t index = uint32_t(std::find(palette.begin(), palette.end(), c) - palette.begin());
        const int perByte = 8 / kind.bits;
        row[size_t(x / perByte)] |= char(index << (8 - kind.bits * (x % perByte + 1)));
      } else if (kind.bits == 16) {
        const uint32_t v = (red >> 3) << 11 | (green >> 2) << 5 | blue >> 3;
        row[size_t(x) * 2] = char(v), row[size_t(x) * 2 + 1] = char(v >> 8);
      } else {
        const size_t at = size_t(x) * size_t(kind.bits / 8);
        row[at] = char(blue), row[at + 1] = char(green), row[at + 2] = char(red);
        if (kind.bits == 32) row[at + 3] = char(0xFF);
      }
    }
    out += row;
  }
  return out;
}

// PSNR over a window of a plane (stride its width) against another.
double PlanePsnr(const unsigned char* a, int aStride, const unsigned char* b, int bStride, int x0, int y0, int w,
                 int h) {
  double sum = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      const double d = double(a[size_t(y) * size_t(aStride) + size_t(x)]) - double(b[size_t(y) * size_t(bStride) + size_t(x)]);
      sum += d * d;
    }
  return sum > 0 ? 10 * std::log10(255.0 * 255.0 * w * h / sum) : 99.0;
}

}  // namespace

// A still image of each kind a user brings shows as the image, every line
// of it in its place: a 32-bit BMP was refused ('cannot be opened'), a 16-bit
// one shown black, a top-down one refused, an odd height lost its top row
// (the image cut from the bottom-up end) and a width the row padding widened
// showed a black column, and a side under the encoder's least (16) was
// filled with black. Sizes drawn anew each run where any is taken (seed
// printed; MEDLARK_STILL_SEED draws a run again), odd ones among them; the
// picture: blocks of drawn colours inside a white frame, so a lost or moved
// line shows at the edge.
TEST_F(FileSourceTest, AStillImageOfEachKindShowsAsTheImage) {
  if (!bridgeProblem.empty()) GTEST_SKIP() << bridgeProblem;
  DrawSeed("MEDLARK_STILL_SEED", "still image");
  auto draw = [](int low, int high) { return low + std::rand() % (high - low + 1); };
  std::vector<uint32_t> colours;
  for (int i = 0; i < 15; ++i)
    colours.push_back(uint32_t(draw(2, 14) * 16) << 16 | uint32_t(draw(2, 14) * 16) << 8 | uint32_t(draw(2, 14) * 16));
  const std::string sound = Dir() + "still-kinds.wav";
  ASSERT_EQ(Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=16000 -ac 2 -t 1.5", sound, "still-kinds-wav"), "");
  const struct Row {
    const char* what;
    BmpKind kind;
    int width, height;  // 0: drawn
    bool jpeg = false;  // the BMP made a JPEG by ffmpeg
  } kRows[] = {
      {"24 bits, 175 x 143", {24, 0, false}, 175, 143},
      {"24 bits, 176 x 144", {24, 0, false}, 176, 144},
      {"24 bits", {24, 0, false}, 0, 0},
      {"24 bits top-down, 175 x 143", {24, 0, true}, 175, 143},
      {"24 bits top-down", {24, 0, true}, 0, 0},
      {"32 bits", {32, 0, false}, 0, 0},
      {"32 bits, 177 x 145", {32, 0, false}, 177, 145},
      {"24 bits, 17 x 9", {24, 0, false}, 17, 9},
      {"16 bits in fields, 9 x 17", {16, 3, false}, 9, 17},
      {"32 bits in fields, top-down", {32, 3, true}, 0, 0},
      {"16 bits in fields (5-6-5)", {16, 3, false}, 0, 0},
      {"8-bit palette", {8, 0, false}, 0, 0},
      {"4-bit palette, top-down", {4, 0, true}, 0, 0},
      {"JPEG", {24, 0, false}, 0, 0, true},
  };
  for (const Row& row : kRows) {
    const int width = row.width ? row.width : draw(128, 200), height = row.height ? row.height : draw(96, 160);
    const std::string label =
        row.width ? row.what : std::string(row.what) + ", " + std::to_string(width) + " x " + std::to_string(height);
    SCOPED_TRACE(label);
    std::vector<uint32_t> picture(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        picture[size_t(y) * size_t(width) + size_t(x)] =
            x == 0 || y == 0 || x == width - 1 || y == height - 1 ? 0xFFFFFF : colours[size_t(x / 8 + 3 * (y / 8)) % 15];
    const std::string bmp = Dir() + "still-kind.bmp";
    FILE* f = std::fopen(bmp.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string bytes = BmpOf(picture, width, height, row.kind);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    std::string image = bmp;
    if (row.jpeg) {
      image = Dir() + "still-kind.jpg";
      ASSERT_EQ(Ffmpeg("-i " + UnixPath(bmp) + " -q:v 2", image, "still-kind-jpg"), "");
    }
    EncodeJob job;
    job.input = Wide(sound);
    job.streamType = 5;
    job.amrBitRate = 12200;
    job.videoBitRate = 256000;
    job.stillImage = Wide(image);
    const std::string mp4 = Dir() + "still-kind.mp4";
    job.output = Wide(mp4);
    std::remove(mp4.c_str());
    EncodeResult r;
    RunFileEncode(job, &r);
    ASSERT_EQ(r.started, S_OK) << EngineErrorText(r.started) << ": "
                               << std::string(r.startReason.begin(), r.startReason.end());
    ASSERT_TRUE(r.archived);
    // ffmpeg's decode of the file against ffmpeg's reading of the image, both
    // 4:2:0; the track is the image made even and at least 16 a side, its
    // last line and column repeated to fill it. The image is padded as 24-bit
    // rows, then planar RGB for the edge fill: ffmpeg pads some depths after
    // halving the chroma, which drops an odd last row, and reads 5-6-5 to
    // planar RGB a few levels apart from its own 24-bit reading.
    const int tw = std::max(16, (width + 1) & ~1), th = std::max(16, (height + 1) & ~1);
    const std::string shown = mp4 + ".yuv", source = image + ".yuv";
    ASSERT_EQ(Ffmpeg("-xerror -i " + UnixPath(mp4) + " -map 0:v -frames:v 1 -f rawvideo -pix_fmt yuv420p", shown,
                     "still-kind-decode"),
              "");
    ASSERT_EQ(Ffmpeg("-i " + UnixPath(image) + " -vf format=bgr24,format=gbrp,pad=" + std::to_string(tw) + ":" + std::to_string(th) +
                         ",fillborders=mode=smear:right=" + std::to_string(tw - width) +
                         ":bottom=" + std::to_string(th - height) + " -sws_flags area+accurate_rnd -f rawvideo -pix_fmt yuv420p",
                     source, "still-kind-source"),
              "");
    const std::string a = ReadWholeFile(shown), b = ReadWholeFile(source);
    ASSERT_EQ(a.size(), size_t(tw) * size_t(th) * 3 / 2) << "the track is " << tw << " x " << th;
    ASSERT_EQ(b.size(), a.size());
    const auto* da = reinterpret_cast<const unsigned char*>(a.data());
    const auto* db = reinterpret_cast<const unsigned char*>(b.data());
    const size_t ySize = size_t(tw) * size_t(th);
    // Each plane whole, the fill beyond the image with it.
    const double y = PlanePsnr(da, tw, db, tw, 0, 0, tw, th);
    const double u = PlanePsnr(da + ySize, tw / 2, db + ySize, tw / 2, 0, 0, tw / 2, th / 2);
    const double v = PlanePsnr(da + ySize * 5 / 4, tw / 2, db + ySize * 5 / 4, tw / 2, 0, 0, tw / 2, th / 2);
    // The fill on its own (the lines below the image, the columns right of
    // it): the image's edge repeated, not a black band.
    const double below = th > height ? PlanePsnr(da, tw, db, tw, 0, height, tw, th - height) : 99.0;
    const double beside = tw > width ? PlanePsnr(da, tw, db, tw, width, 0, tw - width, height) : 99.0;
    // Each edge line of the image on its own: a line lost moves the frame.
    const double top = PlanePsnr(da, tw, db, tw, 0, 0, width, 1);
    const double bottom = PlanePsnr(da, tw, db, tw, 0, height - 1, width, 1);
    const double left = PlanePsnr(da, tw, db, tw, 0, 0, 1, height);
    const double right = PlanePsnr(da, tw, db, tw, width - 1, 0, 1, height);
    std::printf("%s: Y %.1f U %.1f V %.1f dB; edges top %.1f bottom %.1f left %.1f right %.1f dB; fill below %.1f "
                "beside %.1f dB\n",
                label.c_str(), y, u, v, top, bottom, left, right, below, beside);
    EXPECT_GT(y, 36.0) << "luma";
    EXPECT_GT(u, 36.0) << "blue difference";
    EXPECT_GT(v, 36.0) << "red difference";
    EXPECT_GT(std::min({top, bottom, left, right}), 30.0) << "an edge line of the image";
    EXPECT_GT(std::min(below, beside), 30.0) << "the fill beyond the image";
  }
}

// A still image session whose image cannot be had is refused at the start,
// and says why: it ran with the streamer never primed, refused every sample
// and ended with no file and no word.
TEST_F(FileSourceTest, AStillImageSessionWithoutItsImageIsRefused) {
  const std::string source = Dir() + "still-refused.avi", older = Dir() + "still-refused.mp4";
  ASSERT_EQ(
      Ffmpeg("-f lavfi -i testsrc2=size=176x144:rate=15:duration=1 -f lavfi -i "
             "sine=frequency=440:sample_rate=11025:duration=1 -ac 2 -c:a pcm_u8 -c:v rawvideo -pix_fmt bgr24",
             source, "still-refused-avi"),
      "");
  const std::string notImage = Dir() + "not-an-image.bmp";
  FILE* f = std::fopen(notImage.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("BM but no picture", f);
  std::fclose(f);
  // Headers of 16 x 16 pictures the reader refuses before their rows.
  auto header = [](const std::string& path, int bits, uint32_t compression, std::vector<uint32_t> masks = {}) {
    std::string out = "BM";
    auto put = [&](uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) out += char(v >> (8 * i));
    };
    const uint32_t offset = uint32_t(54 + 4 * masks.size());
    put(offset + 64, 4), put(0, 4), put(offset, 4), put(40, 4), put(16, 4), put(16, 4), put(1, 2);
    put(uint32_t(bits), 2), put(compression, 4), out.append(20, '\0');
    for (uint32_t m : masks) put(m, 4);
    out += std::string(64, '\0');
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file) std::fwrite(out.data(), 1, out.size(), file), std::fclose(file);
    return path;
  };
  const std::string twoBits = header(Dir() + "two-bits.bmp", 2, 0), runLength = header(Dir() + "run-length.bmp", 8, 1);
  const std::string overlapping = header(Dir() + "overlapping.bmp", 16, 3, {0xFC00, 0x07E0, 0x001F});
  const struct Row {
    const char* what;
    std::string image;
    const char* told;
  } kRows[] = {
      {"none named", "", "none is named"},
      {"a missing file", Dir() + "no-such-still.bmp", "no-such-still.bmp cannot be opened"},
      {"not a picture", notImage, "not-an-image.bmp cannot be opened"},
      // What the reader does not take is named.
      {"a 2-bit picture", twoBits, "two-bits.bmp cannot be opened: BMP files of 2 bits per pixel are not read."},
      {"a run-length picture", runLength,
       "run-length.bmp cannot be opened: This is a compressed file: run-length coded BMP files (8 bits per pixel) "
       "are not read."},
      {"overlapping masks", overlapping,
       "overlapping.bmp cannot be opened: The BMP file's colour masks overlap: red 0x0000FC00, green 0x000007E0, "
       "blue 0x0000001F."},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    f = std::fopen(older.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("an older recording", f);
    std::fclose(f);
    EncodeJob job;
    job.input = Wide(source);
    job.output = Wide(older);
    job.streamType = 5;
    job.amrBitRate = 4750;
    job.aacBitRate = 24000;
    job.sourceRate = 0;
    job.layerRate = 15;
    job.stillImage = Wide(row.image);
    EncodeResult r;
    RunFileEncode(job, &r);
    EXPECT_EQ(r.started, mediaengine::KRM_E_OPEN_STILL_IMAGE) << EngineErrorText(r.started);
    const std::string reason(r.startReason.begin(), r.startReason.end());
    EXPECT_NE(reason.find(row.told), std::string::npos) << reason;
    char kept[64] = {};
    f = std::fopen(older.c_str(), "rb");
    ASSERT_NE(f, nullptr) << "the older recording is gone";
    std::fread(kept, 1, sizeof kept - 1, f);
    std::fclose(f);
    EXPECT_STREQ(kept, "an older recording");
  }
}

TEST_F(FileSourceTest, ASizeLimitEndsTheFileAtTheLastSampleThatFits) {
  const struct Row {
    const char* what;
    LONG streamType, amr, aac, kb;
    bool tool;
    bool firstOver = false;  // the first picture (about 4 KB) alone passes the limit
  } kRows[] = {
      {"video alone", 2, 0, 0, 12, false},       {"AMR alone", 1, 12200, 0, 4, false},
      {"AAC alone", 1, 0, 32000, 8, false},      {"video and AMR", 3, 12200, 0, 20, false},
      {"video and AAC", 3, 0, 32000, 30, false}, {"video and AMR, the tool", 3, 12200, 0, 16, true},
      {"the first picture over", 3, 12200, 0, 3, false, true},
      {"the first picture over beside AAC, the tool", 3, 0, 32000, 3, true, true},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    const std::string file = Dir() + "size" + std::to_string(row.kb) + (row.tool ? "tool" : "") + ".mp4";
    std::remove(file.c_str());
    Ran tool;
    if (row.tool) {
      tool = RunWindows(TestDir() + "medlark_encode.exe",
                        "--max-size " + std::to_string(row.kb) + " \"" + Dir() + "clip.avi\" \"" + file + "\" " +
                            std::to_string(row.streamType) + " " + std::to_string(row.amr) + " " +
                            std::to_string(row.aac),
                        "size-tool", 120000);
      EXPECT_EQ(tool.exitCode, 0) << tool.output;
      EXPECT_NE(tool.output.find("the maximum size " + std::to_string(row.kb) + " KB was reached"), std::string::npos)
          << tool.output;
    } else {
      EncodeJob job;
      job.input = Wide(Dir() + "clip.avi");
      job.output = Wide(file);
      job.streamType = row.streamType;
      job.amrBitRate = row.amr;
      job.aacBitRate = row.aac;
      job.maxSizeKB = row.kb;
      EncodeResult r;
      RunFileEncode(job, &r);
      ASSERT_EQ(r.started, S_OK);
      EXPECT_TRUE(r.sizeReached) << "the engine's size limit event";
      EXPECT_TRUE(r.archived);
    }
    WIN32_FILE_ATTRIBUTE_DATA attributes = {};
    ASSERT_TRUE(GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &attributes)) << "no file";
    const long long bytes = attributes.nFileSizeLow, limit = row.kb * 1024LL;
    // Each track's duration (ms) and samples, as our reader reads them.
    const Ran info = Info(file, "size-info");
    ASSERT_EQ(info.exitCode, 0) << info.output;
    struct Track {
      long ms = -1, samples = 0;
    } video, amr, aac;
    for (size_t at = info.output.find("track "); at != std::string::npos; at = info.output.find("track ", at + 1)) {
      char kind[16] = {};
      long ms = 0, samples = 0;
      if (std::sscanf(info.output.c_str() + at, "track %*d: %15[^,], time scale %*d, media duration %ld, %ld samples",
                      kind, &ms, &samples) != 3)
        continue;
      Track* t = std::strcmp(kind, "MP4V-ES") == 0 ? &video : std::strcmp(kind, "AMR") == 0 ? &amr
                                                   : std::strcmp(kind, "AAC") == 0   ? &aac
                                                                                     : nullptr;
      if (t) *t = {ms, samples};
    }
    std::printf("%s, %ld KB: %lld bytes; video %ld ms %ld pictures, AMR %ld ms %ld frames, AAC %ld ms %ld frames\n",
                row.what, long(row.kb), bytes, video.ms, video.samples, amr.ms, amr.samples, aac.ms, aac.samples);
    const bool pictures = row.streamType != 1;
    EXPECT_EQ(video.ms >= 0, pictures) << info.output;
    EXPECT_EQ(amr.ms >= 0, row.amr != 0) << info.output;
    EXPECT_EQ(aac.ms >= 0, row.aac != 0) << info.output;
    // Every sample decoded: the pictures and the sound frames.
    long largest = 0;
    if (pictures) {
      EXPECT_EQ(VideoFramesFfmpegDecodes(file, "size-video"), video.samples);
      const Ran packets = RunUnix("/usr/bin/ffmpeg -nostdin -v error -i " + UnixPath(file) +
                                      " -map 0:v -c copy -f framecrc -", "size-packets");
      for (size_t p = packets.output.find("\n0,"); p != std::string::npos; p = packets.output.find("\n0,", p + 1)) {
        long size = 0;
        if (std::sscanf(packets.output.c_str() + p + 1, "0, %*d, %*d, %*d, %ld", &size) == 1)
          largest = std::max(largest, size);
      }
    }
    if (row.amr) {
      EXPECT_EQ(AmrFramesFfmpegDecodes(file, "size-amr"), amr.samples);
    }
    if (row.aac) {
      // The frames presented: ffmpeg and our reader both pass over the
      // packets the track's edit skips (the encoder's delay).
      const Ran ff = RunUnix("/usr/bin/ffmpeg -nostdin -v error -xerror -i " + UnixPath(file) +
                                 " -map 0:a -f framecrc -", "size-aac");
      EXPECT_EQ(ff.exitCode, 0) << ff.output;
      long frames = 0;
      for (size_t p = ff.output.find("\n0,"); p != std::string::npos; p = ff.output.find("\n0,", p + 1)) ++frames;
      EXPECT_EQ(frames, aac.samples);
    }
    const Track& sound = row.amr ? amr : aac;
    if (row.tool) {
      const std::string said = ", " + std::to_string(bytes) + " bytes";
      EXPECT_NE(tool.output.find(said), std::string::npos) << "the file's size: " << said << tool.output;
    }
    if (row.firstOver) {
      EXPECT_GT(bytes, limit) << "the first picture alone passes the limit";
      EXPECT_EQ(video.samples, 1) << "the first picture, nothing after it";
      // The sound of its time: at most a packet of frames past it.
      EXPECT_GT(sound.samples, 0) << "the sound that came with the first picture";
      EXPECT_LE(sound.ms, video.ms + 200);
      continue;
    }
    EXPECT_LE(bytes, limit) << "the file within the limit";
    EXPECT_GE(bytes, limit - 2 * largest - 1024) << "stopped far short of the limit";
    if (pictures && sound.ms >= 0) {
      EXPECT_NEAR(sound.ms, video.ms, 250) << "the tracks end together";
    }
  }
}

// medlark_encode on an output it cannot create before the start: the code,
// its text and what is wrong with the name (a folder that does not exist
// said only "Error: 0x800a044e"; a file in the folder's place was told as a
// folder that does not exist, a drive that does not exist not at all);
// nothing is made, and the file in the way is left as it was.
TEST_F(FileSourceTest, TheEncodeToolNamesAnOutputItCannotCreate) {
  const std::string folder = Dir() + "tool-a-folder.mp4", missing = Dir() + "tool-no-such-folder";
  const std::string aFile = Dir() + "tool-a-file.txt", held = "a file, not a folder";
  CreateDirectoryA(folder.c_str(), nullptr);
  RemoveDirectoryA(missing.c_str());
  FILE* f = std::fopen(aFile.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(held.data(), 1, held.size(), f);
  std::fclose(f);
  // A drive letter this prefix does not have.
  std::string drive;
  for (char letter = 'Q'; letter <= 'Y' && drive.empty(); ++letter)
    if (!(GetLogicalDrives() & (1u << (letter - 'A')))) drive = std::string(1, letter) + ":";
  ASSERT_FALSE(drive.empty());
  const std::string refused =
      "engine error: start refused, code 0x800A044E, KRM_E_CANNOT_CREATE_FILE: the output file cannot be created: ";
  const struct {
    const char* what;
    std::string output, says;
  } kCases[] = {
      {"a folder that does not exist", missing + "\\out.mp4", "its folder " + missing + " does not exist"},
      {"a name that is a folder", folder, folder + " is a folder"},
      {"a folder that is a file", aFile + "\\out.mp4", "its folder " + aFile + " is a file, not a folder"},
      {"a folder under a file", aFile + "\\sub\\out.mp4",
       "its folder " + aFile + "\\sub does not exist: " + aFile + " is a file, not a folder"},
      {"a drive that does not exist", drive + "\\out.mp4", "the drive " + drive + " does not exist"},
      {"a folder on a drive that does not exist", drive + "\\films\\out.mp4", "the drive " + drive + " does not exist"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const Ran tool = RunWindows(TestDir() + "medlark_encode.exe",
                                "\"" + Dir() + "clip.avi\" \"" + c.output + "\"", "tool-cannot-create", 120000);
    std::printf("%s", tool.output.c_str());
    EXPECT_EQ(tool.exitCode, 3);
    // The whole line: nothing more after the reason.
    const size_t said = tool.output.find(refused + c.says);
    ASSERT_NE(said, std::string::npos) << tool.output;
    const char after = tool.output[said + refused.size() + c.says.size()];
    EXPECT_TRUE(after == '\r' || after == '\n') << tool.output;
  }
  EXPECT_EQ(GetFileAttributesA(missing.c_str()), INVALID_FILE_ATTRIBUTES) << "something made the folder";
  EXPECT_EQ(GetFileAttributesA(folder.c_str()), DWORD(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(ReadWholeFile(aFile), held) << "the file in the folder's place";
}

// medlark_encode with an output that is its input, however the name is
// written (case, slashes, a relative name, a way round through ".."), or
// its still image: refused before anything starts, both named, the file
// left as it was and nothing beside it (the run was told as a full disk and
// left "clip.avi.1.part"). Another name in the folder is written.
TEST_F(FileSourceTest, TheEncodeToolRefusesAnOutputThatIsItsInput) {
  const std::string folder = Dir() + "same\\", source = folder + "clip.avi", image = folder + "still.bmp";
  const auto folderHolds = [&folder] { return FolderHolds(folder); };
  // From an empty folder: what an earlier run left is not this one's.
  CreateDirectoryA(folder.c_str(), nullptr);
  for (const std::string& name : folderHolds()) DeleteFileA((folder + name).c_str());
  ASSERT_TRUE(folderHolds().empty());
  ASSERT_TRUE(CopyFileA((Dir() + "clip.avi").c_str(), source.c_str(), FALSE));
  ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc=size=176x144 -frames:v 1 -pix_fmt bgr24", image, "same-still"), "");
  const std::string clipBytes = ReadWholeFile(source), imageBytes = ReadWholeFile(image);
  ASSERT_FALSE(clipBytes.empty());
  std::string upper = source;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  std::string slashes = source;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  const struct {
    const char* what;
    std::string args;  // relative names from Dir(), where the tool runs
    int exitCode;
    std::string says;
    std::vector<std::string> holds;  // the folder afterwards
  } kCases[] = {
      {"the same name", "\"" + source + "\" \"" + source + "\"", 2,
       "medlark_encode: the output " + source + " is the input file itself", {"clip.avi", "still.bmp"}},
      {"in capitals", "\"" + source + "\" \"" + upper + "\"", 2, "medlark_encode: the output " + upper +
       " is the input file itself", {"clip.avi", "still.bmp"}},
      {"with forward slashes", "\"" + source + "\" \"" + slashes + "\"", 2,
       "medlark_encode: the output " + source + " is the input file itself", {"clip.avi", "still.bmp"}},
      {"relative", "\"" + source + "\" same\\clip.avi", 2,
       "medlark_encode: the output " + source + " is the input file itself", {"clip.avi", "still.bmp"}},
      {"relative both, through ..", "same\\clip.avi same/../same/./CLIP.avi", 2,
       "medlark_encode: the output " + folder + "CLIP.avi is the input file itself", {"clip.avi", "still.bmp"}},
      {"the still image", "--still same\\still.bmp \"" + source + "\" \"" + image + "\" 5", 2,
       "medlark_encode: the output " + image + " is the still image file itself", {"clip.avi", "still.bmp"}},
      {"another name", "same\\clip.avi same\\clip.mp4", 0, "archive written",
       {"clip.avi", "clip.mp4", "still.bmp"}},
  };
  char here[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, here);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    DeleteFileA((folder + "clip.mp4").c_str());
    // The tool takes its relative names from the folder it runs in; the
    // runner's output file goes there too, outside the one looked at.
    ASSERT_TRUE(SetCurrentDirectoryA(Dir().c_str()));
    const Ran tool = RunWindows(TestDir() + "medlark_encode.exe", c.args, "same-tool", 120000);
    SetCurrentDirectoryA(here);
    std::printf("%s", tool.output.c_str());
    EXPECT_EQ(tool.exitCode, c.exitCode);
    EXPECT_NE(tool.output.find(c.says), std::string::npos) << tool.output;
    if (c.exitCode == 2) {
      EXPECT_EQ(tool.output.find("engine "), std::string::npos) << "the engine was started";
    }
    EXPECT_EQ(folderHolds(), c.holds);
    EXPECT_TRUE(ReadWholeFile(source) == clipBytes) << "the input was changed";
    EXPECT_TRUE(ReadWholeFile(image) == imageBytes) << "the image was changed";
  }
}

// medlark_encode with an input that is not there, or is a folder: the
// engine's refusal names it (it said only "File not found."), and no output
// is made.
TEST_F(FileSourceTest, TheEncodeToolNamesAMissingInput) {
  const std::string missing = Dir() + "no-such-clip.avi", folder = Dir() + "a-folder.avi";
  const std::string file = Dir() + "missing-in.mp4";
  DeleteFileA(missing.c_str());
  CreateDirectoryA(folder.c_str(), nullptr);
  const struct {
    const char* what;
    std::string input, says;
  } kCases[] = {
      {"a missing file", missing, "the input file " + missing + " does not exist"},
      {"a file in a missing folder", Dir() + "no-such-folder\\clip.avi",
       "the input file " + Dir() + "no-such-folder\\clip.avi does not exist"},
      {"a folder", folder, "the input " + folder + " is a folder"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    DeleteFileA(file.c_str());
    const Ran tool =
        RunWindows(TestDir() + "medlark_encode.exe", "\"" + c.input + "\" \"" + file + "\"", "missing-in", 120000);
    std::printf("%s", tool.output.c_str());
    EXPECT_EQ(tool.exitCode, 3);
    // The whole line: the reason ends it.
    const size_t said = tool.output.find("engine error: start refused, code 0x");
    ASSERT_NE(said, std::string::npos) << tool.output;
    const size_t end = tool.output.find_first_of("\r\n", said);
    ASSERT_NE(end, std::string::npos) << tool.output;
    ASSERT_GE(end - said, c.says.size()) << tool.output;
    EXPECT_EQ(tool.output.substr(end - c.says.size(), c.says.size()), c.says) << tool.output;
    EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES) << "an output was made";
  }
}

// medlark_encode --still takes the sizes the control takes, 128 x 96 to
// 800 x 600 and no taller than wide, and refuses others with the control's
// code and the file's own size named (801 x 601 was written as 802 x 602,
// 127 x 95 as 128 x 96; 127 x 96 was taken, and 1600 x 1200 was named as
// the 1280 x 1024 the engine scales it to); an image at either end of the
// range, BMP or JPEG, is shown at its own size, as ffprobe reads the file's
// picture track.
TEST_F(FileSourceTest, TheEncodeToolTakesTheStillImageSizesTheControlTakes) {
  const std::string sound = Dir() + "still-tool-sound.avi";
  ASSERT_EQ(Ffmpeg("-f lavfi -i sine=sample_rate=8000 -ac 2 -c:a pcm_s16le -t 2", sound, "still-tool-sound"), "");
  const struct {
    int width, height;
    int exitCode;
    const char* says;
    const char* kind = "bmp";
  } kCases[] = {
      {801, 601, 3,
       "engine error: start refused, code 0x800A042F, KRM_E_INVALID_IMAGE_DIMENSIONS: the still image's size is not "
       "taken: The still image is 801 x 601; still images are taken from 128 x 96 to 800 x 600."},
      {126, 94, 3, "code 0x800A042F, KRM_E_INVALID_IMAGE_DIMENSIONS: the still image's size is not taken: The still "
                   "image is 126 x 94; still images are taken from 128 x 96 to 800 x 600."},
      // The engine's reader takes a 127-pixel row as 128 (its padding holds
      // a whole pixel, repeated): each side is judged as the file has it.
      {127, 95, 3, "code 0x800A042F, KRM_E_INVALID_IMAGE_DIMENSIONS: the still image's size is not taken: The still "
                   "image is 127 x 95; still images are taken from 128 x 96 to 800 x 600."},
      {127, 96, 3, "The still image is 127 x 96; still images are taken from 128 x 96 to 800 x 600."},
      {128, 95, 3, "The still image is 128 x 95; still images are taken from 128 x 96 to 800 x 600."},
      {801, 600, 3, "The still image is 801 x 600; still images are taken from 128 x 96 to 800 x 600."},
      {800, 601, 3, "The still image is 800 x 601; still images are taken from 128 x 96 to 800 x 600."},
      // Larger than the engine keeps: its own size, not the one it is
      // scaled to.
      {1600, 1200, 3, "code 0x800A042F, KRM_E_INVALID_IMAGE_DIMENSIONS: the still image's size is not taken: The "
                      "still image is 1600 x 1200; still images are taken from 128 x 96 to 800 x 600.\r\n"},
      {1600, 1200, 3, "The still image is 1600 x 1200; still images are taken from 128 x 96 to 800 x 600.\r\n",
       "jpg"},
      {800, 600, 0, "width=800\nheight=600\n", "jpg"},
      {144, 176, 3, "code 0x800A041D, KRM_E_SOURCE_ASPECT: the still image is taller than wide: The still image is "
                    "144 x 176: it is taller than wide"},
      {800, 600, 0, "width=800\nheight=600\n"},
      {128, 96, 0, "width=128\nheight=96\n"},
  };
  for (const auto& c : kCases) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(size + " " + c.kind);
    const std::string image = Dir() + "still-tool-" + size + "." + c.kind, file = Dir() + "still-tool.mp4";
    // testsrc's RGB keeps an odd side (testsrc2's 4:2:0 cut 801 x 601 to 800 x 600).
    const std::string pixels = std::string(c.kind) == "bmp" ? " -pix_fmt bgr24" : " -pix_fmt yuvj444p";
    ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc=size=" + size + " -frames:v 1" + pixels, image, "still-tool-image"), "");
    std::remove(file.c_str());
    const Ran tool = RunWindows(TestDir() + "medlark_encode.exe",
                                "--still \"" + image + "\" \"" + sound + "\" \"" + file + "\" 5", "still-tool", 120000);
    if (!RanToAFile(tool, c.exitCode, c.says, file)) continue;
    // The picture track alone: ffprobe refuses the suite's AMR object type.
    const Ran probe = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -i " + UnixPath(file) + " -map 0:v -c copy " +
                                  UnixPath(file + ".v.mp4") + " && /usr/bin/ffprobe -v error -select_streams v:0 "
                                  "-show_entries stream=width,height -of default=nw=1 " + UnixPath(file + ".v.mp4"),
                              "still-tool-probe");
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_NE(probe.output.find(c.says), std::string::npos) << probe.output;
  }
}

// medlark_encode on an output the writer cannot finish: a folder removed
// while the tool runs. The clip is encoded whole, the streamer's error
// event (32788, the disk kind) ends the tool at once with its code and text
// and exit code 3, where it waited 30 s for the archive and said only
// "archive missing"; the removed folder is named as gone (it was told "the
// disk is full"); a writable output beside it is written and ends with 0.
// (A full drive is a real one in flumera_full_disk: a name that led to the
// host's /dev/full no longer stands for one, as the file is written beside
// its name and moved over it once whole.)
TEST_F(FileSourceTest, TheEncodeToolEndsAtTheEnginesErrorWithItsCodeAndText) {
  const std::string gone = Dir() + "gone-while-it-runs";
  const std::string error = "engine error: event 32788, code 0x800A138A, KRM_E_DISK_FULL: the output file could not "
                            "be written, ";
  const struct {
    const char* what;
    std::string output;
    int exitCode;
    const char* says;
    std::string reason;  // after the error's common words; empty: no error
    bool removeFolder;
  } kCases[] = {
      {"a folder removed while it runs", gone + "\\tool.mp4", 3, "end of stream yes, archive not written",
       "its folder " + gone + " no longer exists", true},
      {"a writable output", Dir() + "tool.mp4", 0, "end of stream yes, archive written", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.removeFolder) {
      ASSERT_TRUE(CreateDirectoryA(gone.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    }
    // As RunWindows runs it, with the folder's removal beside it.
    const std::string outPath = "tool-encode.out";
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = out;
    PROCESS_INFORMATION pi = {};
    // A user's removal on this machine, once the writer's media data is
    // there (the file itself is made at the end): from the host, within
    // 20 ms, since the clip encodes in about a second.
    std::string removal;
    if (c.removeFolder) {
      const std::string folder = UnixPath(gone);
      removal = StartUnix("{ r=1; for i in $(seq 1500); do if ls " + folder + "/*.mdat >/dev/null 2>&1; then rm -r " +
                              folder + " && r=0; break; fi; sleep 0.02; done; test $r = 0; }",
                          "tool-remove-folder");
      ASSERT_FALSE(removal.empty());
    }
    std::string cmd = "\"" + TestDir() + "medlark_encode.exe\" \"" + Dir() + "clip.avi\" \"" + c.output + "\"";
    ASSERT_TRUE(CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(out);
    if (c.removeFolder) {
      ASSERT_TRUE(WaitForFile(removal, 30000)) << "the removal did not end";
      EXPECT_EQ(std::atoi(ReadWholeFile(removal).c_str()), 0) << "the folder was not removed";
    }
    const std::string output = ReadWholeFile(outPath);
    std::printf("%s", output.c_str());
    EXPECT_EQ(int(code), c.exitCode);
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    if (c.reason.empty()) {
      EXPECT_EQ(output.find("engine error"), std::string::npos) << output;
    } else {
      // The whole line: nothing more after the reason.
      const size_t said = output.find(error + c.reason);
      ASSERT_NE(said, std::string::npos) << output;
      const char after = output[said + error.size() + c.reason.size()];
      EXPECT_TRUE(after == '\r' || after == '\n') << output;
    }
    // From the clip's end to the tool's own: not the 30 s wait for an
    // archive that would never come.
    double run = -1, all = -1;
    const size_t at = output.find("; run ");
    ASSERT_NE(at, std::string::npos) << output;
    ASSERT_EQ(std::sscanf(output.c_str() + at, "; run %lf s wall, %lf s in all", &run, &all), 2);
    EXPECT_LT(all - run, 10.0);
  }
  EXPECT_EQ(GetFileAttributesA(gone.c_str()), INVALID_FILE_ATTRIBUTES) << "nothing made the folder again";
}

// An AAC stream asking a rate its bit rate cannot give, or a bit rate the
// encoder does not code, is refused by the engine's start with the rates
// named, whoever hosts it (medlark_encode wrote 8 kHz at 16 kbit/s as a 22.05
// kHz file without a word); the rate the bit rate gives, and 0
// and the unset 11025, are coded at the bit rate's own rate, as ffmpeg reads
// the file.
TEST_F(FileSourceTest, TheEncodeToolRefusesAnAacRateItsBitRateCannotGive) {
  const struct {
    const char* rate;
    const char* bitRate;
    int exitCode;
    const char* says;  // the error line's reason, or the track ffmpeg finds
    const char* told;  // what the tool says the file holds (null: refused)
  } kCases[] = {
      {"8000", "16000", 3,
       "engine error: start refused, code 0x800A0BDA, KRM_E_INVALID_AUDIO_CONFIG: the audio encoder cannot give the "
       "audio stream as asked: AAC_RATE 8000 asks for AAC at 8.00 kHz; AAC at 16.00 kbps is coded at 22.05 kHz mono "
       "only.  Please give AAC_RATE 22050 (or 0, which asks none) with AAC_BIT_RATE 16000, or another AAC_BIT_RATE.",
       nullptr},
      // A rate below the one coded is named as what is coded.
      {"16000", "16000", 3, "AAC_RATE 16000 asks for AAC at 16.00 kHz; AAC at 16.00 kbps is coded at 22.05 kHz mono "
                            "only.", nullptr},
      {"48000", "96000", 3, "AAC_RATE 48000 asks for AAC at 48.00 kHz; AAC at 96.00 kbps is coded at 44.10 kHz "
                            "stereo only.", nullptr},
      // A bit rate the encoder does not code said "Error: 0x800a0bbb" alone.
      {"44100", "20000", 3,
       "engine error: start refused, code 0x800A0BBB, KRM_E_INVALID_AUDIO_BITRATE: the audio encoder does not code "
       "the bit rate asked: AAC_BIT_RATE 20000 asks for AAC at 20.00 kbps, which the audio encoder does not code: AAC "
       "is coded at 16.00, 24.00, 32.00, 48.00, 56.00, 64.00, 96.00, 112.00 or 128.00 kbps.  Please give AAC_BIT_RATE "
       "16000, 24000, 32000, 48000, 56000, 64000, 96000, 112000 or 128000 (bit/s), or 0 to leave AAC out.", nullptr},
      {"22050", "16000", 0, "22050 Hz, mono", "AAC at 16.00 kbps is coded at 22.05 kHz mono"},
      {"11025", "16000", 0, "22050 Hz, mono", "AAC at 16.00 kbps is coded at 22.05 kHz mono"},
      {"0", "64000", 0, "44100 Hz, stereo", "AAC at 64.00 kbps is coded at 44.10 kHz stereo"},
      {"0", "24000", 0, "24000 Hz, mono", "AAC at 24.00 kbps is coded at 24.00 kHz mono"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz at " << c.bitRate << " bit/s");
    const std::string file = Dir() + "tool-aac-" + c.rate + "-" + c.bitRate + ".mp4";
    std::remove(file.c_str());
    const Ran tool = RunWindows(TestDir() + "medlark_encode.exe",
                                "\"" + Dir() + "clip.avi\" \"" + file + "\" 3 12200 " + c.bitRate + " " + c.rate,
                                "tool-aac", 120000);
    const std::string& output = tool.output;
    std::printf("%s", output.c_str());
    EXPECT_EQ(tool.exitCode, c.exitCode);
    if (c.exitCode) {
      EXPECT_NE(output.find(c.says), std::string::npos) << output;
      EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES) << "a file was written";
      continue;
    }
    const Ran probe = RunUnix("/usr/bin/ffmpeg -nostdin -hide_banner -i " + UnixPath(file) + " 2>&1 | grep 'Audio: aac'",
                              "tool-aac-probe");
    EXPECT_NE(probe.output.find(c.says), std::string::npos) << probe.output;
    EXPECT_NE(output.find(c.told), std::string::npos) << "the tool's word on what the file holds";
  }
}

// The length the encode tool prints is the written file's, as ffprobe
// presents it: it printed the engine's stream time at its last look, 2.9 to
// 3.6 s for files of 4.0 s. (ffprobe refuses the suite's AMR tracks: the
// rows code none.)
TEST_F(FileSourceTest, TheEncodeToolPrintsTheLengthTheFilePresents) {
  const std::string source = Dir() + "four.avi";
  ASSERT_EQ(Ffmpeg("-filter_threads 1 -threads 1 -f lavfi -i testsrc2=size=176x144:rate=15 -f lavfi -i "
                   "sine=sample_rate=32000 -ac 2 -c:a pcm_s16le -c:v rawvideo -pix_fmt bgr24 -t 4",
                   source, "tool-four"),
            "");
  const struct {
    const char* what;
    const char* args;  // STREAM_TYPE AMR_BIT_RATE AAC_BIT_RATE
  } kRows[] = {
      {"pictures alone", "2"},
      {"pictures and AAC", "3 0 32000"},
      {"AAC alone", "1 0 64000"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    const std::string file = Dir() + "tool-four.mp4";
    std::remove(file.c_str());
    const Ran tool = RunWindows(TestDir() + "medlark_encode.exe", "\"" + source + "\" \"" + file + "\" " + row.args,
                                "tool-four", 120000);
    std::printf("%s", tool.output.c_str());
    ASSERT_EQ(tool.exitCode, 0);
    const size_t at = tool.output.find("the file presents ");
    ASSERT_NE(at, std::string::npos) << "no length of the file printed";
    double printed = -1;
    ASSERT_EQ(std::sscanf(tool.output.c_str() + at, "the file presents %lf s;", &printed), 1) << tool.output;
    const Ran probe = RunUnix("/usr/bin/ffprobe -v error -show_entries format=duration -of csv=p=0 " + UnixPath(file),
                              "tool-four-probe");
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    const double presented = std::atof(probe.output.c_str());
    std::printf("  printed %.3f s, ffprobe %.6f s\n", printed, presented);
    EXPECT_NEAR(printed, presented, 0.0005 + 1e-9);
    EXPECT_GT(presented, 3.9) << "the file is not the whole source";
  }
}

// Sources whose pictures carry their number in a row of black and white
// blocks, and the judge of a file coded from one at a session's rate.
constexpr int kNumberedWidth = 176, kNumberedHeight = 144, kNumberBits = 10, kNumberRow = 112;

// `pictures` numbered pictures at `rateText` (an ffmpeg rate: "50", "30000/1001"),
// gentle motion so that neighbours differ and the coding stays close; `sound`
// adds ffmpeg inputs and codings for a sound track.
void MakeNumberedSource(const std::string& avi, const std::string& rateText, int pictures,
                        const std::string& sound = "") {
  const std::string raw = avi + ".bgr";
  FILE* out = std::fopen(raw.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::vector<unsigned char> picture(size_t(kNumberedWidth) * kNumberedHeight * 3);
  for (int k = 0; k < pictures; ++k) {
    for (int y = 0; y < kNumberedHeight; ++y) {
      for (int x = 0; x < kNumberedWidth; ++x) {
        int v;
        if (y >= kNumberRow && y < kNumberRow + 16 && x < 16 * kNumberBits)
          v = (k >> (x / 16)) & 1 ? 235 : 20;
        else
          v = int(128 + 50 * std::sin((x + 2.0 * k) * 0.157) + 40 * std::sin((y + 1.0 * k) * 0.196));
        unsigned char* p = &picture[(size_t(y) * kNumberedWidth + x) * 3];
        p[0] = p[1] = p[2] = static_cast<unsigned char>(v);
      }
    }
    std::fwrite(picture.data(), 1, picture.size(), out);
  }
  std::fclose(out);
  ASSERT_EQ(Ffmpeg("-f rawvideo -pix_fmt bgr24 -s 176x144 -framerate " + rateText + " -i " + UnixPath(raw) + " " +
                       sound + " -c:v rawvideo -pix_fmt bgr24",
                   avi, "numbered-avi"),
            "");
  std::remove(raw.c_str());
}

// Every picture ffmpeg decodes from `mp4` must be the source picture nearest
// its due time (picture k due at k over `session`), by its number and by its
// likeness (nearer to it than to the pictures beside it), written at that
// picture's time, within half a source period of the due time; the file
// holds every due picture the source covers and no other (under a duration
// `limit`, in seconds, those due before it that the source's pictures
// before it cover; the last may be one held to the limit, written at its
// due time; without one, a due time a ms or more before the source's end
// whose nearest picture would lie past it has the last source picture,
// where that stands for no due time before).
void ExpectTheNearestPictures(const std::string& avi, const std::string& mp4, double sourceRate, int pictures,
                              double session, double limit = 0) {
  const std::string decoded = mp4 + ".y", source = avi + ".y";
  ASSERT_EQ(Ffmpeg("-i " + UnixPath(mp4) + " -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt gray", decoded,
                   "rates-decode"),
            "");
  ASSERT_EQ(Ffmpeg("-i " + UnixPath(avi) + " -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt gray", source,
                   "rates-source"),
            "");
  const Ran probe = RunUnix("/usr/bin/ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of "
                            "csv=p=0 " + UnixPath(mp4),
                            "rates-probe");
  ASSERT_EQ(probe.exitCode, 0) << probe.output;
  std::vector<double> times;
  for (const char* p = probe.output.c_str(); *p;) {
    char* end = nullptr;
    const double t = std::strtod(p, &end);
    if (end == p) {
      ++p;
      continue;
    }
    times.push_back(t);
    p = end;
  }
  const std::string written = ReadWholeFile(decoded), sourceY = ReadWholeFile(source);
  const size_t plane = size_t(kNumberedWidth) * kNumberedHeight;
  ASSERT_EQ(sourceY.size(), plane * pictures);
  ASSERT_EQ(written.size() % plane, 0u);
  const size_t count = written.size() / plane;
  ASSERT_EQ(times.size(), count) << probe.output;

  auto psnr = [&](size_t j, int k) {
    if (k < 0 || k >= pictures) return 0.0;
    double sum = 0;
    for (size_t i = 0; i < plane; ++i) {
      const double d = double(static_cast<unsigned char>(written[j * plane + i])) -
                       double(static_cast<unsigned char>(sourceY[size_t(k) * plane + i]));
      sum += d * d;
    }
    return sum > 0 ? 10 * std::log10(255.0 * 255.0 * plane / sum) : 99.0;
  };
  // Due times of pictures whose nearest source picture lies within the
  // source; a due time within a millisecond of half a period past the
  // last picture may go either way.
  const double sourcePeriod = 1.0 / sourceRate, half = sourcePeriod / 2;
  const int before = limit > 0 ? std::min(pictures, int(std::ceil(limit / sourcePeriod - 1e-9))) : pictures;
  const double end = (before - 1) * sourcePeriod + half;
  // Under a limit the source runs on past it, so each due time a ms or
  // more before the limit has its picture: where the source's next picture
  // lies past the limit, the last one before it, held to the limit.
  const double covered = limit > 0 ? limit : end;
  const int lastBefore = before - 1;
  size_t due = 0, maybe = 0, k = 0;
  for (; double(k) / session < covered + 0.001; ++k) {
    if (limit > 0 && double(k) / session >= limit - 1e-6) break;
    (double(k) / session < covered - 0.001 ? due : maybe)++;
  }
  // At the source's own end a due time past the last picture's half, a ms
  // or more before the end, has the last source picture, held from that
  // due time on, unless it stands for the due time before (no picture is
  // coded twice). The encoder's rounding of the end: a tenth of a ms.
  double heldFor = -1;
  if (limit <= 0 && k > 0) {
    const double sourceEnd = pictures * sourcePeriod, lastAt = (pictures - 1) * sourcePeriod;
    const double t = double(k) / session, before = double(k - 1) / session;
    const bool lastIsFree = before < lastAt - half - 0.001;
    const bool either = std::fabs(before - (lastAt - half)) <= 0.001 || before >= end - 0.001;
    if (t < sourceEnd - 0.0011 && lastIsFree) {
      ++due;
      heldFor = t;
    } else if (t < sourceEnd - 0.0009 && (lastIsFree || either)) {
      ++maybe;
    }
  }
  EXPECT_GE(count, due);
  int misses = 0, last = -1;
  bool tail = false;
  double worst = 99;
  for (size_t j = 0; j < count; ++j) {
    int number = 0;
    for (int b = 0; b < kNumberBits; ++b) {
      int sum = 0;
      for (int y = kNumberRow + 4; y < kNumberRow + 12; ++y)
        for (int x = 16 * b + 4; x < 16 * b + 12; ++x)
          sum += static_cast<unsigned char>(written[j * plane + size_t(y) * kNumberedWidth + x]);
      if (sum / 64 > 128) number |= 1 << b;
    }
    const double dueAt = double(j) / session, at = times[j] - times[0];
    const double nearest = std::floor(dueAt / sourcePeriod + 0.5);
    const double here = psnr(j, number), before = psnr(j, number - 1), after = psnr(j, number + 1);
    worst = std::min(worst, here);
    const bool isNearest = std::fabs(number * sourcePeriod - dueAt) <= half + 1e-4;
    const bool likeIt = here >= 28.0 && here > before + 1.0 && here > after + 1.0;
    const bool heldToTheLimit = limit > 0 && j + 1 == count && std::fabs(at - dueAt) <= 0.002;
    // The last source picture before the limit, coded from the stop of the
    // picture before it: within a source period of its due time.
    const bool lastBeforeTheLimit = limit > 0 && j > 0 && j + 1 == count && number == lastBefore &&
                                    at > times[j - 1] - times[0] && std::fabs(at - dueAt) <= half + 0.002;
    const bool itsTime =
        (std::fabs(at - number * sourcePeriod) <= 0.002 || heldToTheLimit) && std::fabs(at - dueAt) <= half + 0.002;
    // At the source's end the encoder codes its last picture, dropped while
    // the one before stood, from that one's stop to the end, so the video
    // ends where the source does: past the last due time it covers.
    tail = limit == 0 && j > 0 && j + 1 == count && number == pictures - 1 && number > last &&
           at > times[j - 1] - times[0] && at >= number * sourcePeriod - 0.002 && at < pictures * sourcePeriod;
    if (!((isNearest && itsTime) || tail || lastBeforeTheLimit) || !(likeIt && number > last)) {
      if (misses++ < 5)
        ADD_FAILURE() << "picture " << j << " due at " << dueAt << " s (nearest source picture " << nearest
                      << "), written at " << at << " s: source picture " << number << ", " << here
                      << " dB against it, " << before << " and " << after << " against the ones beside it";
    }
    last = number;
  }
  EXPECT_LE(count, due + maybe + (tail && heldFor < 0 ? 1 : 0));
  if (heldFor >= 0 && count >= due) {
    EXPECT_EQ(last, pictures - 1) << "the picture for the due time " << heldFor << " s just before the source's end";
    EXPECT_LE(times.back() - times[0], heldFor + 0.002) << "the last source picture, shown from its due time";
  }
  std::printf("  %zu pictures written (%zu due%s), %d not the nearest, the worst %.1f dB against its source picture\n",
              count, due, heldFor >= 0 ? ", the last just before the source's end" : "", misses, worst);
  EXPECT_EQ(misses, 0);
  std::remove(decoded.c_str());
  std::remove(source.c_str());
}

// A session picture rate below the source's codes that rate, each picture
// the source picture nearest its due time. Drawn anew each run (seed
// printed; MEDLARK_RATE_SEED draws a run again, MEDLARK_RATE_DRAWS sets how
// many): sources at 10 to 60 pictures/s, the first draw's above 35/s, which
// the settings records cannot hold (a 50/s source kept pictures up to
// 16.7 ms before their due time, taken for 30/s, and a session above 30/s
// of it was refused), session rates from 0.2 up to the source's or 35/s.
TEST_F(FileSourceTest, ASessionRateBelowTheSourcesKeepsTheSourcePictureNearestEachDueTime) {
  DrawSeed("MEDLARK_RATE_SEED", "rate");
  auto uniform = [](double low, double high) { return low + (high - low) * (std::rand() / double(RAND_MAX)); };
  const struct {
    const char* text;
    double rate;
  } kCommon[] = {{"10", 10},       {"12", 12}, {"25/2", 12.5}, {"15", 15}, {"24000/1001", 24000.0 / 1001},
                 {"25", 25},       {"30", 30}, {"30000/1001", 30000.0 / 1001}, {"48", 48}, {"50", 50},
                 {"60000/1001", 60000.0 / 1001}, {"60", 60}};
  constexpr int kCommonFast = 8;  // the ones from here on are above 35/s
  const int draws = std::getenv("MEDLARK_RATE_DRAWS") ? std::atoi(std::getenv("MEDLARK_RATE_DRAWS")) : 3;
  for (int draw = 0; draw < draws; ++draw) {
    // The source's rate: a common one, or any to a hundredth.
    const bool fast = draw == 0;
    std::string rateText;
    double sourceRate;
    if (std::rand() % 2) {
      const int n = sizeof kCommon / sizeof kCommon[0];
      const auto& c = kCommon[fast ? kCommonFast + std::rand() % (n - kCommonFast) : std::rand() % n];
      rateText = c.text;
      sourceRate = c.rate;
    } else {
      const int hundredths = fast ? 3501 + std::rand() % 2500 : 1000 + std::rand() % 5001;
      rateText = std::to_string(hundredths) + "/100";
      sourceRate = hundredths / 100.0;
    }
    // The session's: to a hundredth, at most the source's and 35/s, as often
    // within each tenfold (0.2-2, 2-20 ...); now and then the highest.
    const double highest = std::min(sourceRate, 35.0);
    double session = std::rand() % 8 == 0 ? highest
                                          : std::floor(0.2 * std::pow(highest / 0.2, uniform(0, 1)) * 100) / 100;
    session = std::max(0.2, std::min(session, highest));
    const double seconds = std::min(12.0, std::max(3.0, 3.5 / session));
    const int pictures = int(seconds * sourceRate);
    char what[160];
    std::snprintf(what, sizeof what, "draw %d: %d pictures at %s (%.4f)/s, session %.2f/s", draw, pictures,
                  rateText.c_str(), sourceRate, session);
    std::printf("%s\n", what);
    SCOPED_TRACE(what);

    const std::string avi = Dir() + "rates.avi", mp4 = Dir() + "rates.mp4";
    MakeNumberedSource(avi, rateText, pictures);
    if (HasFatalFailure()) return;
    EncodeJob job;
    job.input = Wide(avi);
    job.streamType = 2;
    job.sourceRate = 0;  // the file's, as the control reads it
    job.layerRate = float(session);
    job.videoBitRate = 128000;
    EncodeResult r;
    ASSERT_TRUE(EncodeWhole(job, mp4, &r));
    ExpectTheNearestPictures(avi, mp4, sourceRate, pictures, session);
    if (HasFatalFailure()) return;
  }
}

// medlark_encode codes a source at its own picture rate, and one faster than
// a session codes (50/s) at 35/s, each picture the source picture nearest
// its due time, and says so: it wrote 5 pictures/s unsaid, the settings
// record's default in place of the 50 it does not hold.
TEST_F(FileSourceTest, TheEncodeToolCodesAFasterSourceAtTheHighestSessionRateAndSaysSo) {
  const struct {
    const char* rateText;
    double sourceRate, coded;
    const char* says;  // in the tool's output; null: no word of the rate
  } kCases[] = {
      {"50", 50, 35,
       "medlark_encode: the source's 50.00 pictures/s is above the 35.00 pictures/s a session codes: coded at 35.00 "
       "pictures/s"},
      {"25", 25, 25, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rateText);
    const std::string avi = Dir() + "tool-rate.avi", mp4 = Dir() + "tool-rate.mp4";
    const int pictures = int(3 * c.sourceRate);
    MakeNumberedSource(avi, c.rateText, pictures,
                       "-f lavfi -i sine=frequency=523:sample_rate=32000 -ac 2 -c:a pcm_s16le -t 3");
    if (HasFatalFailure()) return;
    std::remove(mp4.c_str());
    const Ran tool = RunWindows(TestDir() + "medlark_encode.exe", "\"" + avi + "\" \"" + mp4 + "\" 3 0 32000 22050",
                                "tool-rate", 120000);
    std::printf("%s", tool.output.c_str());
    ASSERT_EQ(tool.exitCode, 0) << tool.output;
    if (c.says)
      EXPECT_NE(tool.output.find(c.says), std::string::npos) << tool.output;
    else
      EXPECT_EQ(tool.output.find("pictures/s"), std::string::npos) << tool.output;
    ExpectTheNearestPictures(avi, mp4, c.sourceRate, pictures, c.coded);
    if (HasFatalFailure()) return;
    // The sound is there beside the pictures.
    const Ran probe = RunUnix("/usr/bin/ffprobe -v error -show_entries stream=codec_name -of "
                              "default=nw=1 " + UnixPath(mp4),
                              "tool-rate-probe");
    EXPECT_NE(probe.output.find("codec_name=aac"), std::string::npos) << probe.output;
  }
}

// A duration limit's last picture shows until the limit: the video track
// ends there (within the file's ms), every picture due before the limit is
// in the file, the source picture nearest its due time, and none due at or
// after it. The pictures stopped the encoder's slack before one due at the
// limit, and the last ended there, 6-42 ms short while the file was said
// to have reached the limit (3.04 s at 25/s: 3.030; 7.25 s at 12/s:
// 7.208, an AVI's 12/s read as a hair faster than the session's; 2 s of
// 20/s coded at 7/s: 1.975). A limit a ms after a due time keeps that
// picture, for its ms. Beside the pictures, AAC's frames that end within
// the limit, as before. After the fixed rows, drawn ones (seed printed;
// MEDLARK_LIMIT_END_SEED draws a run again, MEDLARK_LIMIT_END_DRAWS sets
// how many): rates, session rates at or below them, limits over 1-8 s on a
// due time, just before one or anywhere.
TEST_F(FileSourceTest, ADurationLimitRunsTheLastPictureToIt) {
  DrawSeed("MEDLARK_LIMIT_END_SEED", "duration limit end");
  struct Row {
    std::string what;
    double source;   // pictures/s
    double session;  // pictures/s coded
    double limit;    // s
    bool sound;      // AAC beside
    const char* rateText = nullptr;  // the source's rate for ffmpeg where not whole
  };
  std::vector<Row> rows = {
      {"25/s, on a due time", 25, 25, 3.04, true},
      {"25/s, 5 ms before a due time, pictures alone", 25, 25, 3.035, false},
      {"25/s, 1 ms after a due time", 25, 25, 3.041, true},
      {"15/s, on a due time", 15, 15, 5.0, true},
      {"15/s, 4 ms before a due time, pictures alone", 15, 15, 4.996, false},
      {"12/s, on a due time", 12, 12, 7.25, true},
      {"12/s, on a due time, pictures alone", 12, 12, 2.5, false},
      {"12/s, 10 ms before a due time", 12, 12, 2.49, true},
      {"12/s, a third of a ms after a due time", 12, 12, 3.917, true},
      {"20/s coded at 7/s, on a due time", 20, 7, 2.0, true},
      {"20/s coded at 7/s, on a due time, pictures alone", 20, 7, 2.0, false},
      {"20/s coded at 7/s, 10 ms before a due time", 20, 7, 1.99, true},
      {"25/s coded at 10/s, 1 ms after a due time", 25, 10, 2.301, true},
      {"25/s coded at 10/s, 5 ms after a due time", 25, 10, 2.305, true},
      {"15/s coded at 10/s, 10 ms after a due time, pictures alone", 15, 10, 2.31, false},
      {"10/s coded at 7.5/s, a third of a ms after a due time", 10, 7.5, 2.267, true},
      // The picture before taken a little after its due time.
      {"29.97/s coded at 5/s, 1 ms after a due time", 30000 / 1001.0, 5, 1.401, true, "30000/1001"},
      {"25/s coded at 12/s, 1.3 ms after a due time, pictures alone", 25, 12, 2.918, false},
      {"30/s coded at 12/s, 10 ms before a due time", 30, 12, 3.323, true},
  };
  static const int kRates[] = {10, 12, 15, 20, 24, 25, 30};
  const int draws = std::getenv("MEDLARK_LIMIT_END_DRAWS") ? std::atoi(std::getenv("MEDLARK_LIMIT_END_DRAWS")) : 3;
  for (int d = 0; d < draws; ++d) {
    Row row;
    row.source = kRates[std::rand() % 7];
    // The source's own rate, or a whole or half rate below it.
    row.session = std::rand() % 2 ? row.source : std::max(1.0, (1 + std::rand() % (2 * int(row.source) - 2)) / 2.0);
    const double drawn = (1000 + std::rand() % 7001) / 1000.0;
    const int where = std::rand() % 3;
    const double due = std::ceil(drawn * row.session) / row.session;
    row.limit = where == 0 ? std::round(due * 1000) / 1000
                : where == 1 ? std::round(due * 1000 - 1 - std::rand() % 5) / 1000
                             : drawn;
    row.sound = std::rand() % 2;
    row.what = "drawn, " + std::string(where == 0   ? "on a due time"
                                       : where == 1 ? "just before a due time"
                                                    : "anywhere");
    rows.push_back(row);
  }
  for (const Row& row : rows) {
    char what[240];
    std::snprintf(what, sizeof what, "%s: %.3f s, %.2f pictures/s coded at %.2f/s%s", row.what.c_str(), row.limit,
                  row.source, row.session, row.sound ? ", AAC beside" : "");
    SCOPED_TRACE(what);
    std::printf("%s\n", what);
    const std::string avi = Dir() + "limit-end.avi", mp4 = Dir() + "limit-end.mp4";
    const int pictures = int(std::ceil((row.limit + 0.5) * row.source));
    char sound[160];
    std::snprintf(sound, sizeof sound, "-f lavfi -i sine=frequency=523:sample_rate=22050 -ac 2 -c:a pcm_s16le -t %.3f",
                  pictures / double(row.source));
    MakeNumberedSource(avi, row.rateText ? row.rateText : std::to_string(int(row.source)), pictures,
                       row.sound ? sound : "");
    if (HasFatalFailure()) return;
    EncodeJob job;
    job.input = Wide(avi);
    job.streamType = row.sound ? 3 : 2;
    job.amrBitRate = 0;
    job.aacBitRate = row.sound ? 32000 : 0;
    job.aacRate = row.sound ? 22050 : 0;
    job.sourceRate = 0;  // the file's, as the control reads it
    job.layerRate = float(row.session);
    job.videoBitRate = 128000;
    job.maxDurationSeconds = float(row.limit);
    EncodeResult r;
    ASSERT_TRUE(EncodeWhole(job, mp4, &r));
    const TrackEnds e = ReadTrackEnds(mp4, "limit-end");
    ASSERT_FALSE(e.times.empty()) << "no picture";
    const long limitMs = std::lround(row.limit * 1000);
    EXPECT_NEAR(e.video, limitMs, 2) << "the video track's end against the limit";
    EXPECT_NEAR(std::lround((e.times.back() + e.lengths.back()) * 1000), limitMs, 2)
        << "ffprobe's last picture's end against the limit";
    EXPECT_LT(e.times.back(), row.limit - 1e-6) << "a picture at or past the limit";
    ExpectTheNearestPictures(avi, mp4, row.source, pictures, row.session, row.limit);
    if (HasFatalFailure()) return;
    if (row.sound) {
      const double frame = 1024.0 / 22050, heard = e.aacHeard;
      const double frames = std::floor(row.limit / frame + 1e-9) * frame;
      EXPECT_NEAR(heard, frames, 0.002) << "AAC's frames that end within the limit";
    }
  }
}

// The due time just before a source's own end has its picture, the last
// source picture, shown from that due time to the end: 29.97/s coded at
// 5/s from a 16.016 s file wrote 80 pictures for 81 due (0 ... 16.0 s),
// picture 474, taken at 15.816 s for its due time 15.8, running a period
// to 16.016, 0.2 ms short of the end, where the encoder codes no picture,
// and pictures 475-479 never shown; a limit past the end (9 s of an
// 8.008 s file) the same, 40 for 41. The video ends where the source
// does, no picture is shorter than a ms or coded twice, and rates where
// every due time has a source picture of its own (25/s, 10/s at 7.5/s)
// end as before. After the fixed rows, drawn ones (seed printed;
// MEDLARK_SOURCE_END_SEED draws a run again, MEDLARK_SOURCE_END_DRAWS sets
// how many): rates, session rates below them, lengths ending a ms to half
// a source period after a due time whose nearest picture is past the last,
// or anywhere; now and then a limit past the end, or AAC beside.
TEST_F(FileSourceTest, TheDueTimeJustBeforeASourcesEndHasItsPicture) {
  DrawSeed("MEDLARK_SOURCE_END_SEED", "source end");
  struct Row {
    std::string what;
    const char* rateText;
    double source;   // pictures/s
    double session;  // pictures/s coded
    int pictures;    // the source's
    double limit;    // s, past the source's end; 0: none
    bool sound;      // AAC beside
    int expected;    // pictures written; 0: as the judge counts them
  };
  std::vector<Row> rows = {
      {"29.97/s at 5/s, 16.016 s", "30000/1001", 30000 / 1001.0, 5, 480, 0, false, 81},
      {"29.97/s at 5/s, 8.008 s, a limit at 9 s", "30000/1001", 30000 / 1001.0, 5, 240, 9.0, true, 41},
      {"25/s at its own rate, 4 s", "25", 25, 25, 100, 0, true, 100},
      {"10/s at 7.5/s, 4 s", "10", 10, 7.5, 40, 0, false, 30},
  };
  static const struct {
    const char* text;
    double rate;
  } kRates[] = {{"10", 10}, {"12", 12}, {"15", 15}, {"24000/1001", 24000 / 1001.0}, {"25", 25},
                {"30000/1001", 30000 / 1001.0}, {"30", 30}};
  const int draws = std::getenv("MEDLARK_SOURCE_END_DRAWS") ? std::atoi(std::getenv("MEDLARK_SOURCE_END_DRAWS")) : 4;
  for (int d = 0; d < draws; ++d) {
    const auto& r = kRates[std::rand() % (sizeof kRates / sizeof kRates[0])];
    Row row{"drawn", r.text, r.rate, 0, 0, 0, std::rand() % 3 == 0, 0};
    const double sp = 1 / r.rate;
    if (d % 2 == 0) {
      // A due time past the last picture's half and a ms or more before the
      // end, the picture before it at least two source periods earlier (a
      // session on the source's grid has none: drawn again).
      for (int tries = 0; tries < 20 && !row.pictures; ++tries) {
        row.session = std::floor((0.5 + (r.rate / 2.2 - 0.5) * (std::rand() % 1001) / 1000.0) * 100) / 100;
        const int first = int(std::ceil(2.0 * row.session)) + std::rand() % int(std::ceil(6.0 * row.session));
        for (int k = first; k < first + 40 && !row.pictures; ++k) {
          const double t = k / row.session;
          const int n = int(std::ceil((t + 0.0015) / sp));
          if (n * sp < t + sp / 2 - 0.0015) row.pictures = n;
        }
      }
      row.what = "drawn, ending just after a due time";
    }
    if (!row.pictures) {
      row.session = std::floor((0.5 + (r.rate - 0.5) * (std::rand() % 1001) / 1000.0) * 100) / 100;
      row.pictures = int((2 + (std::rand() % 6001) / 1000.0) * r.rate);
      row.what = "drawn, ending anywhere";
    }
    if (std::rand() % 4 == 0) row.limit = std::ceil(row.pictures * sp + 0.5);
    rows.push_back(row);
  }
  for (const Row& row : rows) {
    const double sourceEnd = row.pictures / row.source;
    char what[240];
    std::snprintf(what, sizeof what, "%s: %d pictures of %s/s (to %.4f s) coded at %.2f/s%s%s", row.what.c_str(),
                  row.pictures, row.rateText, sourceEnd, row.session, row.limit > 0 ? ", a limit past the end" : "",
                  row.sound ? ", AAC beside" : "");
    SCOPED_TRACE(what);
    std::printf("%s\n", what);
    const std::string avi = Dir() + "source-end.avi", mp4 = Dir() + "source-end.mp4";
    char sound[160];
    std::snprintf(sound, sizeof sound, "-f lavfi -i sine=frequency=523:sample_rate=22050 -ac 2 -c:a pcm_s16le -t %.3f",
                  sourceEnd);
    MakeNumberedSource(avi, row.rateText, row.pictures, row.sound ? sound : "");
    if (HasFatalFailure()) return;
    EncodeJob job;
    job.input = Wide(avi);
    job.streamType = row.sound ? 3 : 2;
    job.amrBitRate = 0;
    job.aacBitRate = row.sound ? 32000 : 0;
    job.aacRate = row.sound ? 22050 : 0;
    job.sourceRate = 0;  // the file's, as the control reads it
    job.layerRate = float(row.session);
    job.videoBitRate = 128000;
    job.maxDurationSeconds = float(row.limit);
    EncodeResult r;
    ASSERT_TRUE(EncodeWhole(job, mp4, &r));
    const TrackEnds e = ReadTrackEnds(mp4, "source-end");
    ASSERT_FALSE(e.times.empty()) << "no picture";
    if (row.expected) {
      EXPECT_EQ(int(e.times.size()), row.expected) << "pictures written";
    }
    const long endMs = std::lround(sourceEnd * 1000);
    EXPECT_NEAR(e.video, endMs, 2) << "the video track's end against the source's";
    EXPECT_NEAR(std::lround((e.times.back() + e.lengths.back()) * 1000), endMs, 2)
        << "ffprobe's last picture's end against the source's";
    for (size_t i = 0; i < e.lengths.size(); ++i)
      EXPECT_GE(e.lengths[i], 0.001 - 1e-6) << "picture " << i << " at " << e.times[i] << " s";
    ExpectTheNearestPictures(avi, mp4, row.source, row.pictures, row.session);
    if (HasFatalFailure()) return;
  }
}

TEST_F(FileSourceTest, AStreamWaitsRunPendingUntilTheNextStart) {
  IUnknown* engine = nullptr;
  ASSERT_EQ(CreateKRMediaObject(nullptr, IID_IUnknown, reinterpret_cast<void**>(&engine)), S_OK);
  IKRMediaConfig* config = nullptr;
  IGenFromFile* source = nullptr;
  IKRMediaGraph* graph = nullptr;
  ASSERT_EQ(engine->QueryInterface(IID_IKRMediaConfig, reinterpret_cast<void**>(&config)), S_OK);
  ASSERT_EQ(engine->QueryInterface(IID_IGenFromFile, reinterpret_cast<void**>(&source)), S_OK);
  ASSERT_EQ(engine->QueryInterface(IID_IKRMediaGraph, reinterpret_cast<void**>(&graph)), S_OK);
  EncodeJob job;
  job.input = Wide(Dir() + "mute.avi");
  job.output = Wide(Dir() + "pending.mp4");
  job.outputType = 12;
  // A port nothing else holds: the record takes ports up to 7999 and keeps
  // its default, 7070, for any other.
  job.rtspPort = LONG(FreeTcpPort(7100, 7999));
  ASSERT_NE(job.rtspPort, 0);
  ASSERT_EQ(ApplyJob(config, job), S_OK);
  HWND window = MakeEventWindow();
  ASSERT_EQ(config->SetEventWindow(window, 0x5F4), S_OK);
  source->SetPreviewType(0);
  ASSERT_EQ(source->SetSourceFileName(job.input.c_str()), S_OK);
  EXPECT_EQ(source->StartEncode(1), S_OK);
  LONG state = 0;
  EXPECT_EQ(graph->GetGraphState(&state), S_OK);
  EXPECT_EQ(state, 1) << "built, not started";
  EXPECT_TRUE(static_cast<COKRMedia*>(engine)->RunPending());
  EXPECT_EQ(source->StartEncode(1), S_OK) << "the second start only runs the graph";
  EXPECT_EQ(graph->GetGraphState(&state), S_OK);
  EXPECT_EQ(state, 3);
  EXPECT_EQ(source->StartEncode(1), KRM_E_MUST_BE_STOPPED);
  EXPECT_EQ(source->Stop(), S_OK);
  EncodeResult r;
  PumpEvents(source, window, 32778, 10000, &r, nullptr);
  DestroyWindow(window);
  graph->Release();
  source->Release();
  config->Release();
  engine->Release();
}

}  // namespace
