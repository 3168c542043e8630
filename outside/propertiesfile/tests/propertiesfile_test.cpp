// The properties-file stand-in, created by its ProgID after the DLL has
// registered itself, and its file format on its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "propertiesfile.h"

using namespace propertiesfile;

namespace {

// Directory of the running executable with its last separator kept; a null module handle gives the
// executable's own path. Without any separator, npos+1 wraps to 0 and the result is empty.
std::wstring ExeDir() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path);
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

// A file path under pf_scratch beside the executable. CreateDirectoryW runs on every call, and its
// failure when the folder already exists is ignored, so repeated calls are harmless.
std::wstring Scratch(const wchar_t* name) {
  std::wstring path = ExeDir() + L"pf_scratch\\";
  CreateDirectoryW(path.c_str(), nullptr);
  return path + name;
}

// CREATE_ALWAYS truncates any existing file, so the file holds exactly these bytes. ASSERT_NE only
// returns from this void helper, and the calling test carries on.
void WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD written;
  WriteFile(f, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  CloseHandle(f);
}

// The wide string's storage reinterpreted as bytes, two per character; with 16-bit little-endian
// wchar_t, L"A" becomes "A\0".
std::string Utf16Bytes(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

class PropertiesFileTest : public testing::Test {
 protected:
  // Registers the DLL beside the executable once per suite so that CLSIDFromProgID in SetUp can
  // resolve the ProgID; the library can be freed because the registration stays in the registry.
  static void SetUpTestSuite() {
    HMODULE dll = LoadLibraryW((ExeDir() + PROPERTIESFILE_DLL_W).c_str());
    ASSERT_NE(dll, nullptr);
    auto registerServer = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(dll, "DllRegisterServer")));
    ASSERT_NE(registerServer, nullptr) << "the export is undecorated";
    ASSERT_EQ(registerServer(), S_OK);
    FreeLibrary(dll);
  }
  // Each test gets a fresh object in a single-threaded apartment of its own; the ProgID must
  // resolve to CLSID_KRPropertiesFile, and the interface is asked for directly.
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(kPropertiesFileProgId, &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_KRPropertiesFile));
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKRPropertiesFile,
                               reinterpret_cast<void**>(&file_)),
              S_OK);
  }
  // The object is released while the apartment is still initialised; file_ stays null if SetUp
  // failed before CoCreateInstance.
  void TearDown() override {
    if (file_) file_->Release();
    CoUninitialize();
  }
  // The '#' fill makes the check on the last element fail unless Get writes through the whole
  // buffer, not just the value and its terminator; the returned string stops at the first null.
  std::wstring Get(const wchar_t* key, HRESULT* hr) {
    wchar_t value[kPropertyValueChars];
    std::fill(std::begin(value), std::end(value), L'#');
    *hr = file_->Get(key, value);
    EXPECT_EQ(value[kPropertyValueChars - 1], L'\0') << "the buffer is filled to its end";
    return value;
  }
  IKRPropertiesFile* file_ = nullptr;
};

// The second put of EncVideo_Width replaces 176 with 128 yet keeps the key's first position, which
// the exact byte comparison below depends on.
TEST_F(PropertiesFileTest, RoundTripThroughAFile) {
  std::wstring path = Scratch(L"round.krs");
  ASSERT_EQ(file_->Put(L"EncVideo_Width", L"176"), S_OK);
  ASSERT_EQ(file_->Put(L"Output_Title", L"A title = with\r\nbreaks \\ and slashes"), S_OK);
  ASSERT_EQ(file_->Put(L"EncVideo_Width", L"128"), S_OK) << "a second put replaces the value";
  ASSERT_EQ(file_->Put(L"Empty", L""), S_OK);
  ASSERT_EQ(file_->Save(path.c_str(), 1), S_OK);
  ASSERT_EQ(file_->Close(), S_OK);
  HRESULT hr;
  // After Close the set is empty, so the key saved a moment ago is missing until the file is
  // loaded again.
  Get(L"EncVideo_Width", &hr);
  EXPECT_EQ(hr, KRM_E_MISSING_IDENTIFIER) << "close ends the set";

  ASSERT_EQ(file_->Load(path.c_str()), S_OK);
  EXPECT_EQ(Get(L"EncVideo_Width", &hr), L"128");
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(Get(L"Output_Title", &hr), L"A title = with\r\nbreaks \\ and slashes");
  EXPECT_EQ(Get(L"Empty", &hr), L"");
  EXPECT_EQ(hr, S_OK);

  // The file is UTF-16 text, keys in the order they were first put.
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // The mark 0xFEFF, then one CRLF-ended line per key; CR, LF and backslash in a value are written
  // as \r, \n and \\, while "=" inside a value stays literal because only the first "=" splits the
  // key from the value.
  EXPECT_EQ(bytes.str(), Utf16Bytes(std::wstring(1, wchar_t(0xFEFF)) +
                                    L"EncVideo_Width=128\r\n"
                                    L"Output_Title=A title = with\\r\\nbreaks \\\\ and slashes\r\n"
                                    L"Empty=\r\n"));

  // The same bytes without the mark, as iconv's UTF-16LE leaves them, load
  // the same keys (the file was refused as no properties file).
  const std::wstring bare = Scratch(L"round-nomark.krs");
  // Dropping the first two bytes removes just the byte-order mark and leaves the same UTF-16LE
  // text.
  WriteBytes(bare, bytes.str().substr(2));
  // Emptying the set first means the values read back can only have come from the file without a
  // mark.
  ASSERT_EQ(file_->Close(), S_OK);
  ASSERT_EQ(file_->Load(bare.c_str()), S_OK);
  EXPECT_EQ(Get(L"EncVideo_Width", &hr), L"128");
  EXPECT_EQ(Get(L"Output_Title", &hr), L"A title = with\r\nbreaks \\ and slashes");
  EXPECT_EQ(hr, S_OK);
}

TEST_F(PropertiesFileTest, MissingKeyGivesItsOwnCodeAndAnEmptyValue) {
  HRESULT hr;
  // A key never put yields an empty value along with a failure code of its own.
  EXPECT_EQ(Get(L"UserStatus_MaxSize", &hr), L"");
  EXPECT_EQ(hr, static_cast<HRESULT>(0x800A044Cu));
}

// 255 characters is the largest value accepted; 256 gives E_INVALIDARG and leaves the stored value
// as it was.
TEST_F(PropertiesFileTest, ValuesHoldAtMost255Characters) {
  std::wstring longest(255, L'v');
  ASSERT_EQ(file_->Put(L"Long", longest.c_str()), S_OK);
  HRESULT hr;
  EXPECT_EQ(Get(L"Long", &hr), longest);
  std::wstring tooLong(256, L'w');
  EXPECT_EQ(file_->Put(L"Long", tooLong.c_str()), E_INVALIDARG);
  EXPECT_EQ(Get(L"Long", &hr), longest) << "a refused put changes nothing";
}

// Each bad key, whether empty, containing "=", containing LF or 256 characters long, gets the same
// code, while a null key gives E_POINTER; the streamed length names the failing case.
TEST_F(PropertiesFileTest, ForbiddenKeys) {
  std::wstring longKey(256, L'k');
  for (const wchar_t* key : {L"", L"a=b", L"line\nbreak", longKey.c_str()})
    EXPECT_EQ(file_->Put(key, L"x"), static_cast<HRESULT>(0x800A044Du)) << "key of " << wcslen(key) << " chars";
  EXPECT_EQ(file_->Put(nullptr, L"x"), E_POINTER);
}

// Kept=1 is put first so every failed load can be shown to leave the set untouched. Every
// malformed file gets one shared code: an absent file, narrow text without a mark, an odd byte
// after the mark, a line without "=", a trailing line without "=", a Ctrl-Z, an unknown escape. A
// duplicate key gets a different code.
TEST_F(PropertiesFileTest, FilesThatCannotBeReadOrWritten) {
  ASSERT_EQ(file_->Put(L"Kept", L"1"), S_OK);
  struct {
    const wchar_t* name;
    std::string bytes;  // empty: the file is not made
    HRESULT result;
  } cases[] = {
      {L"absent.krs", "", static_cast<HRESULT>(0x800A044Fu)},
      {L"narrow.krs", "Kept=2\r\n", static_cast<HRESULT>(0x800A044Fu)},
      {L"odd.krs", "\xFF\xFE" "K", static_cast<HRESULT>(0x800A044Fu)},
      {L"noequals.krs", Utf16Bytes(L"\xFEFFKept\r\n"), static_cast<HRESULT>(0x800A044Fu)},
      {L"unended.krs", Utf16Bytes(L"\xFEFFKept=2\r\nnot a key"), static_cast<HRESULT>(0x800A044Fu)},
      {L"ctrlz.krs", Utf16Bytes(L"\xFEFFKept=2\x1A"), static_cast<HRESULT>(0x800A044Fu)},
      {L"badescape.krs", Utf16Bytes(L"\xFEFFKept=\\q\r\n"), static_cast<HRESULT>(0x800A044Fu)},
      {L"twice.krs", Utf16Bytes(L"\xFEFFKept=2\r\nKept=3\r\n"), static_cast<HRESULT>(0x800A0450u)},
  };
  for (const auto& c : cases) {
    std::wstring path = Scratch(c.name);
    // The old file is deleted first so an earlier run cannot leave absent.krs in place; cases with
    // no bytes stay absent.
    DeleteFileW(path.c_str());
    if (!c.bytes.empty()) WriteBytes(path, c.bytes);
    EXPECT_EQ(file_->Load(path.c_str()), c.result);
    HRESULT hr;
    EXPECT_EQ(Get(L"Kept", &hr), L"1") << "a failed load leaves the set as it was";
  }
  // Saving: a folder that does not exist, and flag 0 over an existing file.
  std::wstring noFolder = Scratch(L"no such folder\\x.krs");
  EXPECT_EQ(file_->Save(noFolder.c_str(), 1), static_cast<HRESULT>(0x800A044Eu));
  std::wstring existing = Scratch(L"existing.krs");
  WriteBytes(existing, "x");
  // Flag 0 refuses to overwrite an existing file, and flag 1 replaces it.
  EXPECT_EQ(file_->Save(existing.c_str(), 0), static_cast<HRESULT>(0x800A044Eu));
  EXPECT_EQ(file_->Save(existing.c_str(), 1), S_OK);
  // A reader holding the file open, as a viewer does, does not stop a save.
  HANDLE reader = CreateFileW(existing.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_EQ(file_->Put(L"Kept", L"3"), S_OK);
  // The reader's FILE_SHARE_WRITE lets a writer open the file as well; loading afterwards shows
  // the new value 3 really reached the disk.
  EXPECT_EQ(file_->Save(existing.c_str(), 1), S_OK);
  CloseHandle(reader);
  ASSERT_EQ(file_->Load(existing.c_str()), S_OK);
  HRESULT hr;
  EXPECT_EQ(Get(L"Kept", &hr), L"3");
}

// The log variable is set after the object was created, so the object looks it up at call time.
// Each call adds one line with its arguments and the HRESULT in eight hex digits. Clearing the
// variable again keeps later tests from logging.
TEST_F(PropertiesFileTest, LogsWhatItReceived) {
  std::wstring log = Scratch(L"calls.log");
  DeleteFileW(log.c_str());
  SetEnvironmentVariableW(L"KRPROPERTIESFILE_LOG", log.c_str());
  file_->Put(L"EncVideo_Height", L"96");
  HRESULT hr;
  Get(L"Nothing", &hr);
  SetEnvironmentVariableW(L"KRPROPERTIESFILE_LOG", nullptr);
  std::ifstream in(std::filesystem::path(log), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "KRPropertiesFile: Put \"EncVideo_Height\" = \"96\" -> 0x00000000\r\n"
            "KRPropertiesFile: Get \"Nothing\" -> 0x800A044C\r\n");
}

// Covers a value made only of escaped characters, an empty value and a value of 255 characters; a
// 256-character value in the text is refused, so the length limit holds when reading too.
TEST(PropertiesFormat, ParsesWhatItFormats) {
  PropertySet set = {{L"a", L"\\\r\n"}, {L"b", L""}, {L"c", std::wstring(255, L'z')}};
  PropertySet back;
  ASSERT_EQ(ParseProperties(FormatProperties(set), &back), S_OK);
  EXPECT_EQ(back, set);
  EXPECT_EQ(ParseProperties(L"\xFEFF" L"c=" + std::wstring(256, L'z') + L"\r\n", &back),
            static_cast<HRESULT>(0x800A044Fu));
}

// A file whose lines end in LF alone (or mix both ends) holds the same keys;
// escapes still give CR and LF inside values.
TEST(PropertiesFormat, LinesEndingInLineFeedAlone) {
  // Lines ended by LF alone, or by a mix of LF and CRLF, read the same, while the escaped \r\n
  // still yields a real CR LF inside the value.
  const PropertySet want = {{L"EncVideo_Height", L"96"}, {L"Output_Title", L"two\r\nlines"}, {L"Empty", L""}};
  for (const wchar_t* text : {L"\xFEFF" L"EncVideo_Height=96\nOutput_Title=two\\r\\nlines\nEmpty=\n",
                              L"\xFEFF" L"EncVideo_Height=96\r\nOutput_Title=two\\r\\nlines\nEmpty=\r\n"}) {
    PropertySet back;
    EXPECT_EQ(ParseProperties(text, &back), S_OK);
    EXPECT_EQ(back, want);
  }
  PropertySet back;
  // A last line with no end reads (an editor saving without a final line
  // end); still refused: a line with no "=", a key twice.
  EXPECT_EQ(ParseProperties(L"\xFEFF" L"a=1\nb=2", &back), S_OK);
  EXPECT_EQ(back, (PropertySet{{L"a", L"1"}, {L"b", L"2"}}));
  // The text after the key must contain "=" even when its line end is present, unlike the unended
  // but complete "b=2" above.
  EXPECT_EQ(ParseProperties(L"\xFEFF" L"a=1\nb\n", &back), static_cast<HRESULT>(0x800A044Fu));
  // A repeated key gets the separate duplicate code rather than the code for a file that cannot be
  // read.
  EXPECT_EQ(ParseProperties(L"\xFEFF" L"a=1\na=2\n", &back), static_cast<HRESULT>(0x800A0450u));
}

}  // namespace
