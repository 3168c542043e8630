// Importane, the version-3 writer object and Convorn as their users see
// them under Wine: regsvr32 and reg, a C++ client of the import server, and
// Convorn's texts, names, exit codes and converted files, checked with
// ffmpeg and our mp4info.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "amr_fixture.h"
#include "atl/owners.h"
#include "com_client.h"
#include "command.h"
#include "importane.h"
#include "peers.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kClsid = "{DC18CA31-8C04-11D5-8034-00B0D082A349}";
const std::string kIid = "{DC18CA30-8C04-11D5-8034-00B0D082A349}";
const std::string kLibId = "{DC18CA23-8C04-11D5-8034-00B0D082A349}";
const std::string kWriterClsid = "{DC18CA41-8C04-11D5-8034-00B0D082A349}";

std::string Win(const std::string& unix) { return WindowsPath(unix); }

// A Windows program with its output through a file of its own. A helper
// that Wine starts for a tool (a service) inherits the file's handle and
// can hold it seconds after the tool, and even this test program, have
// ended: a name used again then could not be made afresh (sharing
// violation), and the tool wrote nowhere while the stale file was read, so
// a registry query that found its key (exit code 0) came back empty.
Ran RunOwnOutput(const std::string& exe, const std::string& args, DWORD ms = 60000) {
  static const std::string run = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
  static int calls = 0;
  if (calls == 0) {
    // Earlier runs' files that were still held when those runs ended.
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("out-*.out", &found);
    if (search != INVALID_HANDLE_VALUE) {
      do DeleteFileA(found.cFileName);
      while (FindNextFileA(search, &found));
      FindClose(search);
    }
  }
  const std::string tag = "out-" + run + "-" + std::to_string(++calls);
  Ran r = RunWindows(exe, args, tag, ms);
  DeleteFileA((tag + ".out").c_str());  // fails while a helper holds it; the name is not used again
  return r;
}

// A Wine tool with its output through a file: a service it starts may keep
// a pipe open long after the tool itself has ended.
CommandResult Tool(const std::string& exe, const std::string& args) {
  Ran r = RunOwnOutput(exe, args);
  CommandResult c;
  c.exitCode = DWORD(r.exitCode);
  c.output = r.output;
  return c;
}
atl::Bstr Wide(const std::string& s) { return atl::Bstr(std::wstring(s.begin(), s.end()).c_str()); }

// "addTrack <handler> <kind> -> <id>" in the writer's log.
std::string TrackId(const std::string& log, const std::string& handler) {
  size_t at = log.find("addTrack " + handler + " 1 -> ");
  if (at == std::string::npos) return "?";
  at += handler.size() + 15;
  return log.substr(at, log.find('\n', at) - at);
}

DWORD Regsvr32(const char* dll, bool unregister) {
  return Tool("regsvr32.exe", std::string("/s ") + (unregister ? "/u " : "") + "\"" + Win(dll) + "\"").exitCode;
}
void RegisterBoth(bool unregister) {
  ASSERT_EQ(Regsvr32(IMPORTANE_DLL, unregister), 0u);
  ASSERT_EQ(Regsvr32(WRITER_DLL, unregister), 0u);
}

// Through a file, as Tool does: reg.exe may start a service that holds a pipe.
RegKeys ClassTree(const std::string& key) { return ParseRegQuery(Tool("reg.exe", "query \"" + key + "\" /s").output); }

std::string ExportClasses(const std::string& file) {
  std::string path = TestDir() + file;
  CommandResult r = Tool("reg.exe", "export HKCR \"" + path + "\" /y");
  EXPECT_EQ(r.exitCode, 0u) << r.output;
  std::string text = ReadWholeFile(path);
  DeleteFileA(path.c_str());
  return text;
}

TEST(Registration, BothServersRegisterTheirKeysAndUnregisterToTheSameExport) {
  RegisterBoth(true);
  std::string before = ExportClasses("hkcr-before.reg");
  ASSERT_GT(before.size(), 1000u);
  RegisterBoth(false);
  const std::string k = "CLSID\\" + kClsid;
  const std::string tlb = "TypeLib\\" + kLibId + "\\1.0";
  const std::string server = sizeof(void*) == 8 ? "win64" : "win32";
  const std::map<std::string, std::map<std::string, std::string>> expected = {
      {k, {{"(Default)", "IMpeg4FileV2 Class"}}},
      {k + "\\InprocServer32", {{"(Default)", Win(IMPORTANE_DLL)}, {"ThreadingModel", "Apartment"}}},
      {k + "\\ProgID", {{"(Default)", "Importane.IMpeg4FileV2.1"}}},
      {k + "\\VersionIndependentProgID", {{"(Default)", "Importane.IMpeg4FileV2"}}},
      {k + "\\Programmable", {}},
      {k + "\\TypeLib", {{"(Default)", kLibId}}},
      {"Importane.IMpeg4FileV2.1\\CLSID", {{"(Default)", kClsid}}},
      {"Importane.IMpeg4FileV2\\CLSID", {{"(Default)", kClsid}}},
      {"Importane.IMpeg4FileV2\\CurVer", {{"(Default)", "Importane.IMpeg4FileV2.1"}}},
      {tlb, {{"(Default)", "Importane 1.0 Type Library"}}},
      {tlb + "\\0\\" + server, {{"(Default)", Win(IMPORTANE_DLL)}}},
      {"Interface\\" + kIid + "\\TypeLib", {{"(Default)", kLibId}, {"Version", "1.0"}}},
  };
  std::map<std::string, std::map<std::string, std::string>> found;
  for (std::string key : {"CLSID\\" + kClsid, std::string("Importane.IMpeg4FileV2.1"),
                          std::string("Importane.IMpeg4FileV2"), "TypeLib\\" + kLibId, "Interface\\" + kIid})
    found.merge(ClassTree("HKCR\\" + key));
  for (const auto& [key, values] : expected) {
    auto it = found.find(key);
    ASSERT_NE(it, found.end()) << key;
    EXPECT_EQ(it->second, values) << key;
  }
  auto writer = ClassTree("HKCR\\CLSID\\" + kWriterClsid);
  EXPECT_EQ(writer["CLSID\\" + kWriterClsid + "\\InprocServer32"]["(Default)"], Win(WRITER_DLL));

  RegisterBoth(true);
  EXPECT_TRUE(before == ExportClasses("hkcr-after.reg")) << "HKCR differs after unregistering both servers";
}

// Inputs made once: ffmpeg's MPEG-4 video, our encoder's AMR, and version-2
// files from the generator, in a work folder beside the test program.
class Convert : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterBoth(false);
    dir_ = UnixPath(TestDir()) + "work";
    CreateDirectoryA(Win(dir_).c_str(), nullptr);
    Sh("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -frames:v 30 -c:v mpeg4 -threads 1 "
       "-bf 0 -g 10 -f m4v " +
       dir_ + "/clip.m4v");
    Sh("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -frames:v 5 -c:v mpeg4 -threads 1 "
       "-bf 0 -flags +ildct -f m4v " + dir_ + "/interlaced.m4v");
    ASSERT_TRUE(convert_testing::WriteFile(Win(dir_ + "/clip.amr"), convert_testing::MakeAmr(40, 7)));
    Generate("a.mp4", "--video " + dir_ + "/clip.m4v --amr " + dir_ + "/clip.amr");
  }
  static void TearDownTestSuite() { RegisterBoth(true); }
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(com_)); }
  void TearDown() override {
    if (SUCCEEDED(com_)) CoUninitialize();
  }

  static std::string Sh(const std::string& cmd) {
    Ran r = RunUnix(cmd, "sh", 120000);
    EXPECT_EQ(r.exitCode, 0) << cmd << "\n" << r.output;
    return r.output;
  }
  static void Generate(const std::string& name, const std::string& options) {
    Sh("python3 '" SUITE_SOURCE_DIR "/convert/testing/make_v2.py' " + dir_ + "/" + name + " " + options);
  }
  static std::string In(const std::string& name) { return Win(dir_ + "/" + name); }
  // ffprobe's entries for one stream of a converted file ("v", "a", "v:0"),
  // copied out first: the file's scene and object-descriptor streams beside
  // AMR stop ffprobe.
  static std::string Probe(const std::string& file, const std::string& stream, const std::string& entries) {
    const std::string copy = file + ".probe.mp4";
    return Sh("ffmpeg -v error -y -i " + file + " -map 0:" + stream + " -c copy " + copy +
              " && ffprobe -v error -show_entries " + entries + " -of csv=p=0 " + copy);
  }
  static Ran Convorn(const std::string& args) {
    Ran r = RunOwnOutput(Win(CONVORN_EXE), args);
    std::string out;
    for (char c : r.output)
      if (c != '\r') out += c;
    r.output = out;
    return r;
  }

  static inline std::string dir_;
  HRESULT com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
};

atl::ComPtr<IIMpeg4FileV2> NewReader() {
  atl::ComPtr<IIMpeg4FileV2> r;
  EXPECT_EQ(CoCreateInstance(CLSID_IMpeg4FileV2, nullptr, CLSCTX_INPROC_SERVER, IID_IIMpeg4FileV2,
                             reinterpret_cast<void**>(r.Out())),
            S_OK);
  return r;
}

TEST_F(Convert, ImportServerAnswersThroughItsVtable) {
  atl::ComPtr<IIMpeg4FileV2> r = NewReader();
  ASSERT_TRUE(r.Get());
  // Closed: every answer is zero.
  ULONG scale = 7;
  EXPECT_EQ(r->getVideoStreamTimescale(0, &scale), S_OK);
  EXPECT_EQ(scale, 0u);
  EXPECT_EQ(r->readMP4File(atl::Bstr(L"Z:\\no\\such.mp4").Get()), HRESULT(0x800A03E9));

  ASSERT_EQ(r->readMP4File(Wide(In("a.mp4")).Get()), S_OK);
  atl::Bstr text(nullptr, 300);
  BSTR b = text.Get();
  EXPECT_EQ(r->getVersion(&b), S_OK);
  EXPECT_STREQ(b, L"Content V2.0");
  // A caller's string of four characters takes three and the terminator.
  atl::Bstr small(L"____");
  BSTR s = small.Get();
  EXPECT_EQ(r->getTitle(&s), S_OK);
  EXPECT_EQ(std::wstring(s, 4), std::wstring(L"A v\0", 4));
  EXPECT_EQ(SysStringLen(s), 4u);

  int type = 0, scalability = 9, volSize = 0;
  r->getFileType(&type);
  r->getScalability(&scalability);
  r->getMpegVOLHeaderSize(0, &volSize);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(scalability, 0);
  ASSERT_GT(volSize, 10);
  // The header copy stops at the caller's size.
  Bytes vol(size_t(volSize) + 4, 0xEE);
  r->getMpegVOLHeader(0, vol.data(), 4);
  EXPECT_EQ(Bytes(vol.begin(), vol.begin() + 5), (Bytes{0, 0, 1, 0xB0, 0xEE}));
  r->getMpegVOLHeader(0, vol.data(), volSize + 4);
  EXPECT_EQ(vol[size_t(volSize)], 0xEE) << "no more than the header is copied";

  // Beside the dual interface: the tables' sample counts and the sound's codec.
  atl::ComPtr<IIMpeg4FileV2Tracks> tracks;
  ASSERT_EQ(r->QueryInterface(IID_IIMpeg4FileV2Tracks, reinterpret_cast<void**>(tracks.Out())), S_OK);
  // Honest time-to-sample tables give every sample its time; past the
  // tracks there is nothing.
  using Count = HRESULT (STDMETHODCALLTYPE IIMpeg4FileV2Tracks::*)(int, ULONG*);
  const struct {
    const char* name;
    Count get;
    int track;
    ULONG want;
  } counts[] = {
      {"video samples", &IIMpeg4FileV2Tracks::getVideoStreamSampleCount, 0, 30},
      {"sound samples", &IIMpeg4FileV2Tracks::getAudioStreamSampleCount, 0, 40},
      {"second video track's samples", &IIMpeg4FileV2Tracks::getVideoStreamSampleCount, 1, 0},
      {"video samples timed", &IIMpeg4FileV2Tracks::getVideoStreamTimedSampleCount, 0, 30},
      {"sound samples timed", &IIMpeg4FileV2Tracks::getAudioStreamTimedSampleCount, 0, 40},
      {"second sound track's samples timed", &IIMpeg4FileV2Tracks::getAudioStreamTimedSampleCount, 1, 0},
  };
  for (const auto& c : counts) {
    ULONG count = 7;
    EXPECT_EQ((tracks.Get()->*c.get)(c.track, &count), S_OK) << c.name;
    EXPECT_EQ(count, c.want) << c.name;
  }
  ULONG objectType = 0;
  tracks->getAudioStreamObjectType(0, &objectType);
  EXPECT_EQ(objectType, 0xD0u);
  int configSize = 7;
  tracks->getAudioDecoderConfigSize(0, &configSize);
  EXPECT_EQ(configSize, 0);

  ULONG number = 9;
  r->getSampleNumberForCurrentVideoSample(&number);
  EXPECT_EQ(number, 0u);
  LONG contains = 0;
  r->containsVideoHintTrack(12345, 0, &contains);
  EXPECT_EQ(contains, 1);
  Bytes buf(64);
  int ret = 0;
  r->getNextVideoSample(buf.data(), 8, &ret);
  EXPECT_LT(ret, -8) << "a buffer too small gives minus the sample's size";
  buf.resize(size_t(-ret));
  r->getNextVideoSample(buf.data(), int(buf.size()), &ret);
  EXPECT_EQ(ret, int(buf.size()));
  EXPECT_EQ(r->Destroy(), S_OK);

  Generate("plain.mp4", "--amr " + dir_ + "/clip.amr --no-krmm");
  ASSERT_EQ(r->readMP4File(Wide(In("plain.mp4")).Get()), S_OK);
  b = text.Get();
  r->getVersion(&b);
  EXPECT_STREQ(b, L"Unknown");
  r->getTitle(&b);
  EXPECT_STREQ(b, L"");
  r->getTimestampForCurrentVideoSample(&number);
  EXPECT_EQ(number, 0xFFFFFFFFu);
}

TEST_F(Convert, HelpUsageAndErrorTableTexts) {
  const std::string usage =
      "\nConvorn -i InputFile [-o OutputFile] [-n] [-f] [-e] [-h] [-?]\n  (Build 122)\n\n";
  const std::string help =
      "\nConvorn will convert a version 2.0 MP4 file to a version 3.0 MP4 file\n\n" +
      usage.substr(1) +
      "  -i\t<InputFile> is the v2.0 MP4 file to convert.  Wildcards NOT supported.\n"
      "  -o\t<OutputFile> is the exported v3.0 MP4 file.  Wildcards NOT supported.\n\tIf <OutputFile> is not "
      "specified, the exported file will be\n\tnamed Input-3.mp4 and placed in the same directory as <InputFile>.\n"
      "  -n\tVideo Only playback is not allowed (not specifying \n\twill allow video only playback.)\n"
      "  -f\tForce overwrite of OutputFile if it already exists.\n"
      "  -e\tDisplay list of errorcodes that can be returned.\n"
      "  -h\tDisplay command line options and explanation of each\n"
      "  -?\tDisplay command line options only\n"
      "\nExamples:\n"
      "   Convorn -i d:\\old\\output.mpr -o d:\\new\\output.mp4\n"
      "   Convorn -i d:\\mp4s\\newsclip_07_26.mp4 -f\n"
      "   Convorn -i d:\\old\\blip.mp4 -o d:\\new\\blip.mp4 -f -n\n";
  const std::string table =
      "\nError Code Table\n\n\t1\tInvalid Syntax\n\t2\tUnable to open InputFile\n\t3\tUnable to create OutputFile\n"
      "\t4\tError while reading InputFile\n\t5\tError while writeing to OutputFile\n\t6\tOutputFile already exists\n"
      "\t7\tUnexpected input error\n\t8\tUnexpected Output Error\n\t9\tInvalid name for Inputfile\n"
      "\t10\tInvalid name for Outputfile\n\t11\tInvalid TEMP environment setting.\n\t90\tError with the Input DLL\n"
      "\t91\tError with the Output DLL\n\t92\tError while reading from the resource file\n\t93\tCOM Error\n";
  struct Case {
    const char* args;
    const std::string& text;
  } cases[] = {{"", usage}, {"-?", usage}, {"-h", help}, {"-e", table}, {"-h -e", help}, {"/? -e", usage},
               {"stray", usage}};
  for (const Case& c : cases) {
    Ran r = Convorn(c.args);
    EXPECT_EQ(r.exitCode, 0) << c.args;
    EXPECT_EQ(r.output, c.text) << c.args;
  }
}

// The AMR payloads of a storage-format file, in order.
Bytes AmrPayloads(const Bytes& file) {
  static const int kSize[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1};
  Bytes out;
  for (size_t pos = 6; pos < file.size();) {
    size_t n = size_t(kSize[(file[pos] >> 3) & 0x0F]);
    out.insert(out.end(), file.begin() + long(pos) + 1, file.begin() + long(std::min(pos + n, file.size())));
    pos += n;
  }
  return out;
}

TEST_F(Convert, ConvertsAVersionTwoFileThatPeersAccept) {
  std::string log = Win(dir_ + "/writer.log");
  DeleteFileA(log.c_str());
  DeleteFileA(In("a-3.mp4").c_str());
  SetEnvironmentVariableA("KR_V3WRITER_LOG", log.c_str());
  Ran r = Convorn("-i " + In("a.mp4"));
  SetEnvironmentVariableA("KR_V3WRITER_LOG", nullptr);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, "Convorn Build 122\n-- Video...\n-- Audio...\n\nConversion is complete.\n");
  const std::string out = dir_ + "/a-3.mp4";

  Ran info = RunOwnOutput(Win(MP4INFO_EXE), In("a-3.mp4"));
  EXPECT_EQ(info.exitCode, 0) << info.output;
  EXPECT_NE(info.output.find("content version 3.0"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Content V2.0 converted to 3.0 by Convorn Version 3.0 Build 122"), std::string::npos)
      << info.output;
  EXPECT_NE(info.output.find("MP4V-ES, time scale 1000, media duration"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find(", 30 samples"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("AMR, time scale 8000"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find(", 40 samples"), std::string::npos) << info.output;

  // The video decodes without a complaint, to the pictures of the original stream.
  // (Sh fails the test on a non-zero exit: the scene and object-descriptor
  // tracks only draw notes from the probe.)
  Sh("ffmpeg -v error -xerror -i " + out + " -map 0:v -f null -");
  std::string converted = Sh("ffmpeg -v error -xerror -i " + out + " -map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f5-");
  std::string original = Sh("ffmpeg -v error -f m4v -i " + dir_ + "/clip.m4v -f framemd5 - | grep -v '^#' | cut -d, -f5-");
  EXPECT_EQ(converted, original);
  // The decoder configuration is the rewritten header, not the old one.
  std::string file = ReadWholeFile(In("a-3.mp4"));
  EXPECT_NE(file.find(std::string("\0\0\x01\xB0\x02\0\0\x01\xB5\x09", 10)), std::string::npos);

  // The AMR payloads lie in the new file whole and in order.
  Bytes payloads = AmrPayloads(convert_testing::ReadFile(In("clip.amr")));
  ASSERT_EQ(payloads.size(), 40u * 31);
  EXPECT_NE(file.find(std::string(payloads.begin(), payloads.end())), std::string::npos);

  // What the writer was given: audio stamps in 8000 Hz ticks, video unchanged.
  std::string calls;
  for (char c : ReadWholeFile(log))
    if (c != '\r') calls += c;
  EXPECT_NE(calls.find("createMP4File 3 0 \""), std::string::npos) << calls;
  EXPECT_NE(calls.find("setFileMode 3 0"), std::string::npos);
  // The creation time is ISO 8601 with three digits of milliseconds (76 ms
  // once read ".76Z", which a reader takes for 760).
  const size_t stampAt = calls.find("setCreationTime \"");
  ASSERT_NE(stampAt, std::string::npos) << calls;
  const std::string stamp = calls.substr(stampAt + 17, calls.find('"', stampAt + 17) - stampAt - 17);
  const std::string form = "ddddddddTdddddd.dddZ";  // d: a digit
  ASSERT_EQ(stamp.size(), form.size()) << stamp;
  for (size_t i = 0; i < form.size(); ++i)
    EXPECT_TRUE(form[i] == 'd' ? std::isdigit(static_cast<unsigned char>(stamp[i])) != 0 : stamp[i] == form[i])
        << stamp;
  const std::string audio = TrackId(calls, "soun"), video = TrackId(calls, "vide");
  EXPECT_NE(calls.find("addSample " + audio + " 32 160 0\n"), std::string::npos) << "the second AMR frame at 20 ms";
  EXPECT_EQ(calls.find("addSample " + audio + " 32 20 0\n"), std::string::npos);
  size_t second = calls.find("addSample " + video + " ", calls.find("addSample " + video + " ") + 1);
  ASSERT_NE(second, std::string::npos) << calls;
  EXPECT_NE(calls.substr(second, calls.find('\n', second) - second).find(" 67 "), std::string::npos)
      << "the second picture keeps its 67 ms";
}

// Each converted track lasts as long as the version-2 file's track says
// (its header's duration, read by the import server), as our reader reads
// the new file's media headers and ffprobe its pictures; a still image
// shows for as long as the file lasts and a lone speech frame its 20 ms
// (each had no length: ffmpeg copied no picture out of the file).
TEST_F(Convert, EachConvertedTrackLastsAsItsSourceSays) {
  Sh("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -frames:v 1 -c:v mpeg4 -threads 1 -f m4v " + dir_ +
     "/one.m4v");
  Generate("still.mp4", "--video " + dir_ + "/one.m4v --amr " + dir_ + "/clip.amr --still");
  Generate("speech.mp4", "--amr " + dir_ + "/clip.amr");
  ASSERT_TRUE(convert_testing::WriteFile(Win(dir_ + "/frame.amr"), convert_testing::MakeAmr(1, 7)));
  Generate("frame.mp4", "--amr " + dir_ + "/frame.amr");
  const struct {
    const char* what;
    const char* source;
    bool still;
  } cases[] = {{"pictures and speech", "a.mp4", false},
               {"a still image beside speech", "still.mp4", true},
               {"speech alone", "speech.mp4", false},
               {"one speech frame", "frame.mp4", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    atl::ComPtr<IIMpeg4FileV2> r = NewReader();
    ASSERT_TRUE(r.Get());
    ASSERT_EQ(r->readMP4File(Wide(In(c.source)).Get()), S_OK);
    int type = 0;
    r->getFileType(&type);
    ULONG video = 0, audio = 0;
    if (type & 6) r->getVideoStreamDuration(0, &video);
    if (type & 1) r->getAudioStreamDuration(0, &audio);
    r->Destroy();
    const std::string out = std::string("ends-") + c.source;
    DeleteFileA(In(out).c_str());
    Ran run = Convorn("-i " + In(c.source) + " -o " + In(out));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    Ran info = RunOwnOutput(Win(MP4INFO_EXE), In(out));
    ASSERT_EQ(info.exitCode, 0) << info.output;
    long pictures = -1, amr = -1, movie = -1;
    const size_t at = info.output.find(", duration ");
    if (at != std::string::npos) movie = std::atol(info.output.c_str() + at + 11);
    for (size_t t = info.output.find("track "); t != std::string::npos; t = info.output.find("track ", t + 1)) {
      char codec[16] = {};
      long scale = 0, duration = 0;
      if (std::sscanf(info.output.c_str() + t, "track %*d: %15[^,], time scale %ld, media duration %ld", codec, &scale,
                      &duration) != 3 || scale <= 0)
        continue;
      if (std::strcmp(codec, "AMR") == 0) amr = std::lround(duration * 1000.0 / scale);
      if (std::strcmp(codec, c.still ? "X-MP4V-IMAGE" : "MP4V-ES") == 0)
        pictures = std::lround(duration * 1000.0 / scale);
    }
    std::printf("%s: source video %lu ms, audio %lu ms; converted pictures %ld ms, AMR %ld ms, movie %ld ms\n", c.what,
                static_cast<unsigned long>(video), static_cast<unsigned long>(audio), pictures, amr, movie);
    EXPECT_EQ(amr, type & 1 ? long(audio) : -1);
    if (type & 6) {
      const long shown = c.still ? long(audio) : long(video);
      EXPECT_EQ(pictures, shown);
      // ffprobe: the pictures copied out, the last one's end.
      const std::string probed =
          Sh("ffmpeg -v error -y -i " + dir_ + "/" + out + " -map 0:v -c copy " + dir_ + "/ends-copy.mp4 && ffprobe -v "
             "error -select_streams v:0 -show_entries packet=pts_time,duration_time -of csv=p=0 " + dir_ +
             "/ends-copy.mp4");
      double time = -1, length = -1;
      int count = 0;
      for (const char* p = probed.c_str(); std::sscanf(p, "%lf,%lf", &time, &length) == 2; ++count) {
        p = std::strchr(p, '\n');
        if (!p) break;
        ++p;
      }
      EXPECT_EQ(count, c.still ? 1 : 30);
      EXPECT_EQ(std::lround((time + length) * 1000), shown) << probed;
    } else {
      EXPECT_EQ(pictures, -1);
    }
    EXPECT_EQ(movie, std::max({pictures, amr}));
  }
}

// The writer's addSample calls of a run, one per line ("track count stamp
// flags"), read from its log.
std::string AddedSamples(const std::string& log, bool withFlags = true) {
  std::string out;
  std::istringstream lines(ReadWholeFile(log));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("addSample ", 0) != 0) continue;
    if (!withFlags) line = line.substr(0, line.rfind(' '));
    out += line + "\n";
  }
  return out;
}

// Convorn with the writer's log; the log's path is returned.
std::string ConvertLogged(const std::string& log, const std::string& args, Ran* run) {
  DeleteFileA(log.c_str());
  SetEnvironmentVariableA("KR_V3WRITER_LOG", log.c_str());
  *run = RunOwnOutput(Win(CONVORN_EXE), args);
  SetEnvironmentVariableA("KR_V3WRITER_LOG", nullptr);
  std::string out;
  for (char c : run->output)
    if (c != '\r') out += c;
  run->output = out;
  return log;
}

// Tables that lie end a track early or leave its samples without times:
// the conversion fails with the code for an input that cannot be read,
// says how many samples of how many it read or could place, and leaves no
// file. (A size of 0x7FFFFFF0 is weighed against the file's length before
// any buffer grows for it.) A time-to-sample table that covers 3 samples
// stamped every later one at the third one's end, hinted or not, at any
// time scale.
TEST_F(Convert, ATrackCutShortByItsTablesFailsNamingHowManySamples) {
  Sh("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -frames:v 100 -c:v mpeg4 -threads 1 -bf 0 -g 10 "
     "-f m4v " + dir_ + "/hundred.m4v");
  const std::string cut = "The video track ends after ", untimed = "The video track's times cover 3 of its 100 samples";
  const struct {
    const char* fault;
    const char* options;
    std::string says;
  } cases[] = {
      {"hint-layer7", "", cut + "10 of its 100 samples: the rest cannot be read."},
      {"chunk-past-end", "", cut + "9 of its 100 samples: the rest cannot be read."},
      {"stsc-zero", "", cut + "0 of its 100 samples: the rest cannot be read."},
      {"huge-size", "", cut + "5 of its 100 samples: the rest cannot be read."},
      {"stts-short", "", untimed + ": the rest cannot be placed."},
      {"stts-short", "--no-video-hint --video-scale 90000", untimed + ": the rest cannot be placed."},
      {"sound-stts-short", "--audio-scale 8000",
       "The sound track's times cover 3 of its 40 samples: the rest cannot be placed."},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + c.options);
    const std::string name = "damaged-" + std::to_string(++row) + "-" + c.fault;
    const std::string in = name + ".mp4", out = name + "-3.mp4";
    Generate(in, "--video " + dir_ + "/hundred.m4v --amr " + dir_ + "/clip.amr --fault " + c.fault + " " + c.options);
    DeleteFileA(In(out).c_str());
    Ran r = Convorn("-i " + In(in) + " -o " + In(out));
    EXPECT_EQ(r.exitCode, 4) << r.output;
    EXPECT_NE(r.output.find("Error 4: Error while reading InputFile\n" + c.says + "\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\nConversion Failed\n"), std::string::npos) << r.output;
    EXPECT_EQ(GetFileAttributesA(In(out).c_str()), INVALID_FILE_ATTRIBUTES) << "no file is left";
  }
  // The same pictures with honest tables convert whole.
  Generate("undamaged.mp4", "--video " + dir_ + "/hundred.m4v --amr " + dir_ + "/clip.amr");
  DeleteFileA(In("undamaged-3.mp4").c_str());
  Ran r = Convorn("-i " + In("undamaged.mp4"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Sh("ffmpeg -v error -xerror -i " + dir_ + "/undamaged-3.mp4 -map 0:v -f framemd5 - | grep -v '^#' | cut "
               "-d, -f5-"),
            Sh("ffmpeg -v error -f m4v -i " + dir_ + "/hundred.m4v -f framemd5 - | grep -v '^#' | cut -d, -f5-"));
}

// The reader gives time stamps in each track's own ticks: whatever the
// time scales, the new file's pictures and speech frames fall at the same
// times, and a file at 1000 is converted as before (the writer is given
// the same calls, stamps and all).
TEST_F(Convert, TimeStampsAreRescaledFromEachTracksOwnTimeScale) {
  Sh("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=10 -frames:v 20 -c:v mpeg4 -threads 1 -bf 0 -g 10 "
     "-f m4v " + dir_ + "/ten.m4v");
  const struct {
    int video, audio;
  } cases[] = {{1000, 1000}, {90000, 8000}, {30, 16000}, {600, 44100}};
  std::string first;
  for (const auto& c : cases) {
    const std::string tag = std::to_string(c.video) + "-" + std::to_string(c.audio);
    SCOPED_TRACE(tag);
    const std::string in = "scales-" + tag + ".mp4", out = "scales-" + tag + "-3.mp4";
    Generate(in, "--video " + dir_ + "/ten.m4v --fps 10 --amr " + dir_ + "/clip.amr --video-scale " +
                     std::to_string(c.video) + " --audio-scale " + std::to_string(c.audio));
    DeleteFileA(In(out).c_str());
    Ran r;
    const std::string calls = AddedSamples(ConvertLogged(Win(dir_ + "/scales.log"), "-i " + In(in), &r));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    if (first.empty()) {
      first = calls;
      // 20 pictures 100 ms apart and 40 speech frames 20 ms (160 ticks) apart.
      EXPECT_NE(first.find(" 1900 0\n"), std::string::npos) << first;
      EXPECT_NE(first.find(" 6240 0\n"), std::string::npos) << first;
    } else {
      EXPECT_EQ(calls, first);
    }
    // ffprobe: each picture's time and the speech's end.
    const std::string times = Probe(dir_ + "/" + out, "v", "packet=pts_time");
    std::string expected;
    for (int k = 0; k < 20; ++k) {
      char t[32];
      std::snprintf(t, sizeof t, "%.6f\n", k / 10.0);
      expected += t;
    }
    EXPECT_EQ(times, expected);
    EXPECT_EQ(Probe(dir_ + "/" + out, "a", "stream=duration"), "0.800000\n");
  }
}

// Video without a video hint track is read track by track, in time order
// across its layers: the same pictures at the same times as the file with
// its hint track (only the sync flags come from the pictures themselves).
TEST_F(Convert, VideoWithoutAHintTrackIsReadLayerByLayer) {
  const struct {
    const char* what;
    std::string options;
  } cases[] = {
      {"pictures and speech", "--video " + dir_ + "/clip.m4v --amr " + dir_ + "/clip.amr"},
      {"two layers", "--video " + dir_ + "/clip.m4v --layer2 " + dir_ + "/clip.m4v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Generate("hinted.mp4", c.options);
    Generate("unhinted.mp4", c.options + " --no-video-hint");
    Ran hinted, unhinted;
    DeleteFileA(In("hinted-3.mp4").c_str());
    DeleteFileA(In("unhinted-3.mp4").c_str());
    const std::string withHints =
        AddedSamples(ConvertLogged(Win(dir_ + "/hinted.log"), "-i " + In("hinted.mp4"), &hinted), false);
    const std::string withoutHints =
        AddedSamples(ConvertLogged(Win(dir_ + "/unhinted.log"), "-i " + In("unhinted.mp4"), &unhinted), false);
    ASSERT_EQ(hinted.exitCode, 0) << hinted.output;
    ASSERT_EQ(unhinted.exitCode, 0) << unhinted.output;
    EXPECT_EQ(withoutHints, withHints);
    EXPECT_GE(std::count(withHints.begin(), withHints.end(), '\n'), 30);
    // ffmpeg decodes the base layer's pictures as the original stream's, at 15/s.
    const std::string out = dir_ + "/unhinted-3.mp4";
    EXPECT_EQ(Sh("ffmpeg -v error -xerror -i " + out + " -map 0:v:0 -f framemd5 - | grep -v '^#' | cut -d, -f5-"),
              Sh("ffmpeg -v error -f m4v -i " + dir_ + "/clip.m4v -f framemd5 - | grep -v '^#' | cut -d, -f5-"));
    const std::string times = Probe(out, "v:0", "packet=pts_time");
    EXPECT_EQ(times.substr(0, 36), "0.000000\n0.067000\n0.134000\n0.201000\n") << times;
    // The new file's sync table: the intra pictures, every tenth.
    const std::string flags = Probe(out, "v:0", "packet=flags");
    EXPECT_EQ(std::count(flags.begin(), flags.end(), 'K'), 3) << flags;
  }
}

// AAC sound is carried as AAC with its configuration: its frames and
// times as the version-2 file holds them (ffmpeg reads both), decoded by
// ffmpeg at the source's rate and channels. Sound the new file cannot
// carry is refused before any file is made.
TEST_F(Convert, AacSoundIsCarriedWithItsConfiguration) {
  Sh("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -ac 2 -t 3 -c:a aac -threads 1 -f adts " +
     dir_ + "/stereo.aac");
  Sh("ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 2 -c:a aac -threads 1 -f adts " + dir_ +
     "/mono.aac");
  const struct {
    const char* what;
    std::string options;
    const char* stream;  // ffprobe's sample rate and channels
  } cases[] = {
      {"44.1 kHz stereo beside video", "--video " + dir_ + "/clip.m4v --aac " + dir_ + "/stereo.aac", "aac,44100,2\n"},
      {"48 kHz mono alone", "--aac " + dir_ + "/mono.aac", "aac,48000,1\n"},
      {"48 kHz mono at a time scale of 1000", "--aac " + dir_ + "/mono.aac --audio-scale 1000", "aac,48000,1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Generate("aac.mp4", c.options);
    DeleteFileA(In("aac-3.mp4").c_str());
    Ran r = Convorn("-i " + In("aac.mp4"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string in = dir_ + "/aac.mp4", out = dir_ + "/aac-3.mp4";
    const std::string packets = " -map 0:a -c copy -f framemd5 - | grep -v '^#' | awk -F, '{print $3\",\"$5\",\"$6}'";
    const std::string source = Sh("ffmpeg -v error -i " + in + packets);
    EXPECT_GT(std::count(source.begin(), source.end(), '\n'), 80);
    // Frames byte for byte, at the same times (seconds: the scales may differ).
    const std::string times = " -select_streams a:0 -show_entries packet=pts_time,size -of csv=p=0";
    EXPECT_EQ(Sh("ffprobe -v error" + times + " " + out), Sh("ffprobe -v error" + times + " " + in));
    EXPECT_EQ(Sh("ffmpeg -v error -i " + out + " -map 0:a -c copy -f framemd5 - | grep -v '^#' | cut -d, -f6"),
              Sh("ffmpeg -v error -i " + in + " -map 0:a -c copy -f framemd5 - | grep -v '^#' | cut -d, -f6"));
    EXPECT_EQ(Sh("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels -of "
                 "csv=p=0 " + out),
              c.stream);
    EXPECT_EQ(Sh("ffmpeg -v error -xerror -i " + out + " -map 0:a -f md5 -"),
              Sh("ffmpeg -v error -xerror -i " + in + " -map 0:a -f md5 -"));
  }
  // EVRC (0xD1) or a type nobody names: refused with the type, no file made.
  for (const char* type : {"0xD1", "0x00"}) {
    SCOPED_TRACE(type);
    Generate("evrc.mp4", "--video " + dir_ + "/clip.m4v --amr " + dir_ + "/clip.amr --audio-object-type " + type);
    DeleteFileA(In("evrc-3.mp4").c_str());
    Ran r = Convorn("-i " + In("evrc.mp4"));
    EXPECT_EQ(r.exitCode, 4) << r.output;
    EXPECT_NE(r.output.find(std::string("Error 4: Error while reading InputFile\nThe sound track's codec (object type ") +
                            type + ") cannot be carried: only AMR and AAC can.\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(GetFileAttributesA(In("evrc-3.mp4").c_str()), INVALID_FILE_ATTRIBUTES);
  }
}

TEST_F(Convert, OutputNamesAndTheTemporaryFolder) {
  Generate("clip.mp4", "--amr " + dir_ + "/clip.amr");
  CopyFileA(In("a.mp4").c_str(), In("b.MP4").c_str(), FALSE);
  struct Case {
    std::string args, written;
  } cases[] = {
      {"-i " + In("clip"), "clip-3.mp4"},
      {"-i " + In("b.MP4"), "b-3.mp4"},
      {"-i " + In("clip.mp4") + " -o " + In("out"), "out.mp4"},
      {"-i " + In("clip.mp4") + " -o " + In("out.dat"), "out.dat"},
  };
  for (const Case& c : cases) {
    DeleteFileA(In(c.written).c_str());
    Ran r = Convorn(c.args);
    EXPECT_EQ(r.exitCode, 0) << c.args << r.output;
    EXPECT_NE(GetFileAttributesA(In(c.written).c_str()), INVALID_FILE_ATTRIBUTES) << c.args;
  }
  // Without TEMP the spool goes beside the output, named by its stem.
  std::string log = Win(dir_ + "/temp.log");
  DeleteFileA(log.c_str());
  char temp[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("TEMP", temp, MAX_PATH);
  SetEnvironmentVariableA("TEMP", nullptr);
  SetEnvironmentVariableA("KR_V3WRITER_LOG", log.c_str());
  Ran r = Convorn("-i " + In("clip.mp4") + " -o " + In("blip.mp4") + " -f");
  SetEnvironmentVariableA("KR_V3WRITER_LOG", nullptr);
  SetEnvironmentVariableA("TEMP", n ? temp : nullptr);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(ReadWholeFile(log).find("createMP4File 1 -1 \"" + In("blip") + "\" \""), std::string::npos)
      << ReadWholeFile(log);
}

TEST_F(Convert, ExitCodes) {
  Generate("empty.mp4", "");
  Generate("interlaced.mp4", "--video " + dir_ + "/interlaced.m4v");
  CopyFileA(In("a.mp4").c_str(), In("exists.mp4").c_str(), FALSE);
  CopyFileA(In("a.mp4").c_str(), In("exists-3.mp4").c_str(), FALSE);
  // The input under other names: a symbolic link, a hard link and a drive
  // letter Q: on its folder.
  Sh("cd " + dir_ + " && rm -f link.mp4 hard.mp4 && ln -s exists.mp4 link.mp4 && ln exists.mp4 hard.mp4 && ln -sfn " +
     dir_ + " \"$WINEPREFIX/dosdevices/q:\"");
  const std::string longName = In(std::string(250, 'x') + ".mp4");
  char temp[MAX_PATH];
  DWORD tempLength = GetEnvironmentVariableA("TEMP", temp, MAX_PATH);
  struct Case {
    const char* name;
    std::string args;
    int code;
    std::string env = "";  // TEMP for the run, when set
    const char* unregister = nullptr;
  } cases[] = {
      {"success", "-i " + In("a.mp4") + " -o " + In("ok.mp4") + " -f", 0},
      {"-I", "-I " + In("a.mp4"), 1},
      {"missing input", "-i " + In("missing.mp4"), 2},
      {"-i without a value", "-f -i", 2},
      {"not version 2", "-i " + In("a-3.mp4") + " -o " + In("again.mp4") + " -f", 2},
      {"writer refuses", "-i " + In("empty.mp4") + " -f", 3},
      {"interlaced", "-i " + In("interlaced.mp4") + " -f", 4},
      {"spool cannot be written", "-i " + In("a.mp4") + " -o " + In("nospool.mp4") + " -f", 5,
       Win(dir_ + "/no/such/folder")},
      {"output exists", "-i " + In("exists.mp4"), 6},
      {"output is the input", "-i " + In("exists.mp4") + " -o " + In("EXISTS.mp4") + " -f", 6},
      {"output is the input through a symbolic link", "-i " + In("exists.mp4") + " -o " + In("link.mp4") + " -f", 6},
      {"output is the input through a hard link", "-i " + In("exists.mp4") + " -o " + In("hard.mp4") + " -f", 6},
      {"output is the input on another drive letter", "-i " + In("exists.mp4") + " -o Q:\\exists.mp4 -f", 6},
      {"output is the input through '..'", "-i " + In("exists.mp4") + " -o " + In("no/../exists.mp4") + " -f", 6},
      {"reader not registered", "-i " + In("a.mp4") + " -f", 7, "", IMPORTANE_DLL},
      {"writer not registered", "-i " + In("a.mp4") + " -f", 8, "", WRITER_DLL},
      {"input too long", "-i " + longName, 9},
      {"output too long", "-i " + In("a.mp4") + " -o " + longName, 10},
      {"TEMP too long", "-i " + In("a.mp4") + " -o " + In("t.mp4") + " -f", 11, std::string(270, 't')},
  };
  // The 'not version 2' case needs a version-3 file.
  ASSERT_EQ(Convorn("-i " + In("a.mp4") + " -f").exitCode, 0);
  for (const Case& c : cases) {
    if (!c.env.empty()) SetEnvironmentVariableA("TEMP", c.env.c_str());
    if (c.unregister) Regsvr32(c.unregister, true);
    Ran r = Convorn(c.args);
    if (c.unregister) Regsvr32(c.unregister, false);
    SetEnvironmentVariableA("TEMP", tempLength ? temp : nullptr);
    EXPECT_EQ(r.exitCode, c.code) << c.name << "\n" << r.output;
    if (c.code) {
      EXPECT_NE(r.output.find("Error " + std::to_string(c.code) + ": "), std::string::npos) << c.name << r.output;
      EXPECT_NE(r.output.find("\nConversion Failed\n"), std::string::npos) << c.name;
    }
  }
  EXPECT_EQ(ReadWholeFile(In("exists.mp4")), ReadWholeFile(In("a.mp4"))) << "the input is kept";
  Sh("rm -f \"$WINEPREFIX/dosdevices/q:\"");
  EXPECT_EQ(GetFileAttributesA(In("nospool.mp4").c_str()), INVALID_FILE_ATTRIBUTES) << "a failed run leaves no file";
}

}  // namespace
