// Sessions and profiles through the engine's configuration interface and the
// properties-file stand-in, into real files (UTF-16 key=value lines).
#include <windows.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "encode_host.h"
#include "mediaengine/errors.h"
#include "mediaengine/interfaces.h"
#include "mediaengine/server.h"
#include "test_util.h"

using namespace mediaengine;

namespace {

std::wstring Path(const char* name) {
  const std::string p = TestDir() + name;
  return std::wstring(p.begin(), p.end());
}

// The file's text without its byte-order mark.
std::u16string FileText(const std::wstring& path) {
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return u"";
  std::u16string text;
  char16_t c;
  while (std::fread(&c, 2, 1, f) == 1) text += c;
  std::fclose(f);
  return text.empty() ? text : text.substr(1);
}

// Copies n + 1 UTF-16 units, terminator included, so the text must be shorter than the field; this
// relies on wchar_t being two bytes, as on Windows.
void SetText(RecordText& field, const wchar_t* text) {
  size_t n = wcslen(text);
  std::memcpy(field, text, (n + 1) * 2);
}

class SessionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // COM is started only for this call and is closed when the scope ends; the registration must
    // return an empty result, or every test is skipped.
    ComScope com;
    ASSERT_TRUE(RegisterCompanions({"Medlark.dll", "KRPropertiesFile.dll"}).empty());
  }
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(com_.Result()));
    CLSID clsid;
    // The engine is found through its ProgID and used only through IKRMediaConfig, so each test
    // starts from a fresh instance with its own state.
    ASSERT_EQ(CLSIDFromProgID(L"KRMedia.KRMedia.1", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKRMediaConfig,
                               reinterpret_cast<void**>(&config_)),
              S_OK);
  }
  void TearDown() override {
    // Stays null when SetUp fails before CoCreateInstance succeeds.
    if (config_) config_->Release();
  }
  // Declared before config_, so COM is closed only after the interface pointer is gone.
  ComScope com_;
  IKRMediaConfig* config_ = nullptr;
};

TEST_F(SessionTest, ASessionGoesThroughAFileAndBack) {
  KRVideoEncoderConfig video;
  KRAudioEncoderConfig audio;
  KROutputConfig output;
  KRApplicationConfig app;
  // Reading the current settings first means only the fields set below differ from the engine's
  // defaults.
  config_->GetConfigVideoEncoder(&video);
  config_->GetConfigAudioEncoder(&audio);
  config_->GetConfigOutput(&output);
  config_->GetConfigApplication(&app);
  video.width = 176;
  video.height = 144;
  video.sourceFrameRate = 25.0f;
  video.frameRate[0] = 12.5f;
  video.bitRate[0] = 48000;
  audio.stream[0] = {0, 1, 8000, 12200, 1};
  output.mediaOutputType = 4;
  output.fileOutput = 1;
  output.rtspPort = 5544;
  SetText(output.title, L"Zwölf Komma fünf");
  SetText(output.outputFileName, L"archive.mp4");
  app.maxSize = 40000;
  app.maxDuration = 2.5f;
  // Only the video result is checked; the other Config calls are assumed to succeed.
  ASSERT_EQ(config_->ConfigVideoEncoder(&video), S_OK);
  config_->ConfigAudioEncoder(&audio);
  config_->ConfigOutput(&output);
  config_->ConfigApplication(&app);

  // A host whose numbers are German: "12,5" in its own printing.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "German_Germany.1252"), nullptr) << "the CRT knows no German locale";
  char shown[16];
  std::snprintf(shown, sizeof shown, "%.1f", 12.5);
  ASSERT_STREQ(shown, "12,5");
  const std::string german = std::setlocale(LC_NUMERIC, nullptr);
  const std::wstring file = Path("session.krs");
  DeleteFileW(file.c_str());
  ASSERT_EQ(config_->SaveSession(file.c_str()), S_OK);
  EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), german) << "the host's locale is left alone";
  const std::u16string text = FileText(file);
  // Each key sits on its own CRLF-ended line, so the search includes the line ends on both sides
  // to match whole lines.
  EXPECT_NE(text.find(u"\r\nEncVideo_FramerateLayer0=12.500000\r\n"), std::u16string::npos);
  EXPECT_NE(text.find(u"\r\nUserStatus_MaxSize=-25536\r\n"), std::u16string::npos);
  EXPECT_NE(text.find(u"\r\nOutput_Title=Zwölf Komma fünf\r\n"), std::u16string::npos);
  // Only layer 0 was given a frame rate and bit rate, so no layer 1 key is expected.
  EXPECT_EQ(text.find(u"EncVideo_BitrateLayer1"), std::u16string::npos) << "one layer";
  // rfind with position 0 matches only at the start, so the version line must be the first line
  // after the byte-order mark.
  EXPECT_EQ(text.rfind(u"FileInfo_Version=300.0\r\n", 0), 0u);

  // Resetting first means every value checked below must come from the file.
  ASSERT_EQ(config_->ResetToDefaults(), S_OK);
  EXPECT_EQ(config_->LoadSession(file.c_str()), S_OK);
  // The host locale is restored only after loading, so LoadSession also ran under the German
  // locale.
  std::setlocale(LC_NUMERIC, before.c_str());
  KRVideoEncoderConfig v2;
  KROutputConfig o2;
  KRApplicationConfig a2;
  KRAudioEncoderConfig au2;
  config_->GetConfigVideoEncoder(&v2);
  config_->GetConfigOutput(&o2);
  config_->GetConfigApplication(&a2);
  config_->GetConfigAudioEncoder(&au2);
  EXPECT_EQ(v2.width, 176);
  EXPECT_EQ(v2.frameRate[0], 12.5f);
  EXPECT_EQ(v2.bitRate[0], 48000);
  EXPECT_EQ(o2.mediaOutputType, 4);
  EXPECT_EQ(o2.rtspPort, 5544);
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(o2.title)), L"Zwölf Komma fünf");
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(o2.outputFileName)), L"archive.mp4");
  EXPECT_EQ(a2.maxSize, 40000u);
  EXPECT_EQ(a2.maxDuration, 2.5f);
  EXPECT_EQ(au2.stream[0].codec, 0);
  EXPECT_EQ(au2.stream[0].bitRate, 12200);
}

TEST_F(SessionTest, FilesThatDoNotLoad) {
  KROutputConfig output;
  config_->GetConfigOutput(&output);
  SetText(output.stillImageFileName, L"Z:\\no\\such\\still.bmp");
  config_->ConfigOutput(&output);
  const std::wstring session = Path("gone.krs"), profile = Path("gone.krp");
  ASSERT_EQ(config_->SaveSession(session.c_str()), S_OK);
  EXPECT_EQ(config_->LoadSession(session.c_str()), KRM_E_OPEN_STILL_IMAGE);
  ASSERT_EQ(config_->SaveProfile(profile.c_str()), S_OK);
  EXPECT_EQ(config_->LoadProfile(profile.c_str()), S_OK);
  // A missing file gives the engine's own code for a session, while the profile load passes on the
  // properties file's code unchanged.
  EXPECT_EQ(config_->LoadSession(Path("none.krs").c_str()), KRM_E_INVALID_FILE_NAME);
  EXPECT_EQ(config_->LoadProfile(Path("none.krp").c_str()), static_cast<HRESULT>(0x800A044F))
      << "the properties file's own code";
  // A file without its version line.
  FILE* f = _wfopen(Path("bare.krp").c_str(), L"wb");
  // 21 units: the byte-order mark, the 18 characters of the key and value, and CR LF; the
  // literal's terminating NUL is not written.
  std::fwrite(u"\xFEFF" u"EncVideo_Width=176\r\n", 2, 21, f);
  std::fclose(f);
  EXPECT_EQ(config_->LoadProfile(Path("bare.krp").c_str()), KRM_E_INVALID_PROFILE_FILE);
  EXPECT_EQ(config_->LoadSession(Path("bare.krp").c_str()), KRM_E_INVALID_SESSION_FILE);
  // As with loading, a profile save passes on the properties file's code, while a session save
  // reports the engine's generic failure.
  EXPECT_EQ(config_->SaveProfile(Path("no\\such\\folder\\p.krp").c_str()), static_cast<HRESULT>(0x800A044E));
  EXPECT_EQ(config_->SaveSession(Path("no\\such\\folder\\s.krs").c_str()), KRM_E_FUNCTION_FAILED);
}

// Damaged session files are told as damaged (both were "Invalid file name.",
// which sent the user to a name that was fine); one that an editor left with
// an empty line, a line of blanks or no line end at its end reads, its last
// key (the content version) taken; other text, a NUL or Ctrl-Z after the
// last key is damage.
TEST_F(SessionTest, DamagedSessionFilesAreToldAsSuch) {
  KROutputConfig output;
  config_->GetConfigOutput(&output);
  output.contentVersion = 21;
  config_->ConfigOutput(&output);
  const std::wstring whole = Path("whole.krs");
  ASSERT_EQ(config_->SaveSession(whole.c_str()), S_OK);
  std::string bytes;
  {
    FILE* f = _wfopen(whole.c_str(), L"rb");
    ASSERT_NE(f, nullptr);
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
  }
  // Guards against an empty or truncated save before the file is used as a base for damage.
  ASSERT_GT(bytes.size(), 1000u);
  // The characters "21" CR LF in UTF-16LE make up these 8 bytes, so the saved session must end
  // with the content version line.
  const std::string lastLine = std::string("2\0" "1\0\r\0\n\0", 8);
  ASSERT_EQ(bytes.compare(bytes.size() - lastLine.size(), lastLine.size(), lastLine), 0)
      << "the content version is the last key";
  // Dropping the last 4 bytes removes the UTF-16 CR LF, leaving the file ending in "21" with no
  // line end.
  const std::string unended = bytes.substr(0, bytes.size() - 4);
  const std::string hello = "hello world";
  // Only the UTF-16LE byte-order mark, with no keys after it.
  const std::string empty = std::string("\xFF\xFE", 2);
  // UTF-16 of a few characters.
  auto wide = [](const char* text, size_t n) {
    std::string out;
    // Each ASCII character is followed by a zero byte, which gives its UTF-16LE form; wide("\0",
    // 1) therefore yields a single NUL character.
    for (size_t i = 0; i < n; ++i) out += std::string{text[i], '\0'};
    return out;
  };
  const struct {
    const char* name;
    std::string content;
    HRESULT result;
  } cases[] = {
      {"cut.krs", bytes.substr(0, 700), KRM_E_INVALID_SESSION_FILE},  // within a key, as a copy cut short
      {"text.krs", hello, KRM_E_INVALID_SESSION_FILE},
      {"nothing.krs", "", KRM_E_INVALID_SESSION_FILE},
      {"bom.krs", empty, KRM_E_INVALID_SESSION_FILE},
      {"trailing.krs", bytes + std::string("\r\0\n\0", 4), S_OK},
      {"noeol.krs", unended, S_OK},
      {"blanks.krs", bytes + wide("   \r\n\t\r\n", 8), S_OK},
      {"blanks-noeol.krs", bytes + wide(" \t", 2), S_OK},
      {"lf-noeol.krs", bytes + wide("\n", 1), S_OK},
      {"garbage.krs", bytes + wide("this is not a key\r\n", 19), KRM_E_INVALID_SESSION_FILE},
      {"garbage-noeol.krs", bytes + wide("this is not a key", 17), KRM_E_INVALID_SESSION_FILE},
      {"nul.krs", bytes + wide("\0", 1), KRM_E_INVALID_SESSION_FILE},
      {"ctrlz.krs", bytes + wide("\x1A", 1), KRM_E_INVALID_SESSION_FILE},
      {"ctrlz-noeol.krs", unended + wide("\x1A", 1), KRM_E_INVALID_SESSION_FILE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring file = Path(c.name);
    FILE* f = _wfopen(file.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    // The empty case writes nothing, which leaves a zero-length file.
    if (!c.content.empty()) std::fwrite(c.content.data(), 1, c.content.size(), f);
    std::fclose(f);
    // Resetting before each load means a contentVersion of 21 can only have come from the file.
    ASSERT_EQ(config_->ResetToDefaults(), S_OK);
    EXPECT_EQ(config_->LoadSession(file.c_str()), c.result);
    // Failed loads are not checked further.
    if (c.result != S_OK) continue;
    config_->GetConfigOutput(&output);
    // Only files that loaded reach this check, and 21 proves the last key was read even when blank
    // lines follow it or its line end is missing.
    EXPECT_EQ(output.contentVersion, 21) << "the last key";
  }
}

}  // namespace
