/*
 * Converts an MP4 file, read through a COM reader of the version-2 interface, into a new file made
 * by the version-3 writer, driven from the command line. Init loads the program's numbered string
 * resources. ParseArgs matches options against those strings. CreateObjects starts COM and makes
 * the reader, its track interface and the writer, and PrepareNames settles the input, output and
 * temporary names; Convert needs all of these. Convert checks the tracks, sets the output's texts,
 * flags and tracks, then hands off to the video, audio and still-picture copiers, which share
 * buffer_, inputLength_ and detail_; Release undoes CreateObjects.
 */
#include "conv_context.h"

#include <process.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "volheader/vol_header.h"

namespace {

// Option letters in the order they are looked up: e, h, ?, f, n, i, o.
constexpr int kLetterIds[] = {9, 10, 11, 12, 13, 14, 15};
// Each value is a position in kLetterIds: ParseArgs keeps that position as the pending option and
// Apply switches on it, so the enum, the table and the switch must stay in the same order.
enum Option { kE, kH, kQ, kF, kN, kI, kO };

// Packs four characters big-endian, the first in the top byte: for "soun", 's' fills bits 24 to 31
// and 'n' bits 0 to 7. The array type takes only a four-letter literal plus its terminator.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

// Case-insensitive, so "clip.MP4" counts as well as "clip.mp4".
bool EndsWithMp4(const std::string& s) { return s.size() >= 4 && lstrcmpiA(s.c_str() + s.size() - 4, ".mp4") == 0; }

// The '.' of the file name itself, not one in a folder's name.
size_t ExtensionDot(const std::string& s) {
  // Example: in "a.b\\clip" the dot sits at 1 and the last separator at 3, so the name has no
  // extension and npos comes back. A drive colon counts as a separator too.
  size_t dot = s.rfind('.');
  size_t slash = s.find_last_of("\\/:");
  return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : std::string::npos;
}

// Asks once for the wide length, then converts into a string of that size. Bytes invalid in the
// ANSI code page make either call fail. An empty string is handled first because a zero-length
// call returns 0, which would read as failure.
bool ToWide(const std::string& s, std::wstring* out) {
  if (s.empty()) {
    out->clear();
    return true;
  }
  int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0) return false;
  out->assign(size_t(n), L'\0');
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), out->data(), n) == n;
}

// If the call fails, or the full name needs more room than the buffer (n then counts the room
// needed), the path comes back as given.
std::string FullPath(const std::string& path) {
  char full[MAX_PATH * 2];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return n > 0 && n < sizeof full ? std::string(full, n) : path;
}

// Opens with no access rights and every share mode, only to ask for the volume and file index, so
// a file that another handle holds open can still be identified. A missing file gives false.
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return ok;
}

// The same file under any two names (another drive letter, a link, other
// case or ".."): the system's volume and file index of each. Where the
// system tells nothing, the full names decide.
bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  if (FileIdentity(a, &x) && FileIdentity(b, &y)) {
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
  }
  // Reached when either file cannot be opened, as with an output that does not exist yet.
  return lstrcmpiA(FullPath(a).c_str(), FullPath(b).c_str()) == 0;
}

// A time stamp of one time scale in another, to the nearest tick.
ULONG Rescale(ULONG stamp, ULONG from, ULONG to) {
  // A zero source scale leaves the stamp unchanged instead of dividing by zero. The 64-bit product
  // cannot overflow, and adding half of from rounds to nearest: stamp 45 at 90000 to 1000 gives
  // (45000 + 45000) / 90000 = 1.
  if (from == to || from == 0) return stamp;
  return ULONG((uint64_t(stamp) * to + from / 2) / from);
}

// A picture that needs none before it, for the sync flag that a hint
// record would give: an I-VOP, or one without a VOP start code (short
// header). The import server does not give the track's sync table.
bool IntraPicture(const unsigned char* data, int count) {
  // Looks for the 00 00 01 B6 start code. The top two bits of the byte after it are the coding
  // type, and 0 means intra. The bound keeps that fifth byte inside count, and data with no start
  // code counts as intra.
  for (int i = 0; i + 4 < count; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6) return (data[i + 4] >> 6) == 0;
  }
  return true;
}

// Compared with what getAudioStreamObjectType reports; CheckSound refuses any other type.
constexpr ULONG kAmr = 0xD0, kAac = 0x40;  // object type indications
// kEndsAfter is for a track that ran out while being read, kTimesCover for times that stop short,
// both checked in CheckCount.
constexpr int kEndsAfter = 47, kTimesCover = 55;  // texts of a table that lies

// A BSTR for one call, freed when the call is done.
class CallText {
 public:
  // Copy and assignment are deleted so the string is freed once. A temporary CallText passed to a
  // call lives until the end of that full expression, which covers the call.
  explicit CallText(const wchar_t* s) : b_(SysAllocString(s)) {}
  ~CallText() { SysFreeString(b_); }
  CallText(const CallText&) = delete;
  CallText& operator=(const CallText&) = delete;
  operator BSTR() const { return b_; }

 private:
  BSTR b_;
};

}  // namespace

// Loads ids 1 to kTexts - 1 from the program's own string table into texts_; id 0 is never loaded.
// A single missing string fails the whole step, so option matching and every message can rely on
// the texts being there.
int ConvContext::Init() {
  HINSTANCE self = GetModuleHandleA(nullptr);
  for (int id = 1; id < kTexts; ++id) {
    if (LoadStringA(self, UINT(id), texts_[id], sizeof texts_[id]) <= 0) return kResourceError;
  }
  return kSuccess;
}

// Flags are set to 1 and never cleared. A -i or -o that has no value after it leaves the name as
// it was.
void ConvContext::Apply(int option, const char* value) {
  switch (option) {
    case kE: errorTable_ = 1; break;
    case kH: help_ = 1; break;
    case kQ: usage_ = 1; break;
    case kF: force_ = 1; break;
    case kN: noVideoOnly_ = 1; break;
    case kI: if (value) input_ = value; break;
    case kO: if (value) output_ = value; break;
  }
}

// An option waits in pending: a plain word after it becomes its value, and a following option or
// the end of the list applies it with none. For "-i a.mp4 -f", -i takes "a.mp4" and -f, being
// last, is applied at once. Words with no option waiting are ignored. Letters are matched
// case-sensitively after '-' or '/', and an unknown one fails before anything is printed. Help
// wins over usage, and usage over the error table.
int ConvContext::ParseArgs(int argc, char** argv) {
  if (argc <= 1) usage_ = 1;
  int pending = -1;
  bool sawOption = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] == '-' || a[0] == '/') {
      sawOption = true;
      if (pending >= 0) Apply(pending, nullptr);
      pending = -1;
      for (int k = 0; k < 7; ++k) {
        if (std::strcmp(a + 1, Text(kLetterIds[k])) == 0) pending = k;
      }
      if (pending < 0) return kInvalidSyntax;
      if (i == argc - 1) {
        Apply(pending, nullptr);
        pending = -1;
      }
    } else if (pending >= 0) {
      Apply(pending, a);
      pending = -1;
    }
  }
  if (!sawOption) usage_ = 1;
  if (help_) {
    PrintHelp();
    return kPrinted;
  }
  if (usage_) {
    PrintUsage();
    return kPrinted;
  }
  if (errorTable_) {
    PrintErrorTable();
    return kPrinted;
  }
  return kSuccess;
}

// comStarted_ is set as soon as CoInitialize succeeds, so Release balances it even when a later
// creation fails. tracks_ is a second interface on the reader.
int ConvContext::CreateObjects() {
  if (FAILED(CoInitialize(nullptr))) return kComError;
  comStarted_ = true;
  if (FAILED(CoCreateInstance(CLSID_IMpeg4FileV2, nullptr, CLSCTX_INPROC_SERVER, IID_IIMpeg4FileV2,
                              reinterpret_cast<void**>(&reader_))))
    return kInputDll;
  if (FAILED(CoCreateInstance(CLSID_IMpeg4FileV3, nullptr, CLSCTX_INPROC_SERVER, IID_IIMpeg4FileV3,
                              reinterpret_cast<void**>(&writer_))))
    return kOutputDll;
  if (FAILED(reader_->QueryInterface(IID_IIMpeg4FileV2Tracks, reinterpret_cast<void**>(&tracks_)))) return kInputDll;
  return kSuccess;
}

// Example: "clip.mp4" gives base "clip" and output "clip-3.mp4"; "clip.avi" keeps its name with
// base "clip"; "clip" becomes "clip.mp4" with base "clip". The length is checked again once ".mp4"
// has been added.
int ConvContext::PrepareNames() {
  if (input_.size() > kMaxPath) return kBadInputName;
  std::string base;
  if (EndsWithMp4(input_) && input_.size() > 4) {
    base = input_.substr(0, input_.size() - 4);
  } else if (size_t dot = ExtensionDot(input_); dot != std::string::npos) {
    base = input_.substr(0, dot);
  } else {
    base = input_;
    input_ += ".mp4";
    if (input_.size() > kMaxPath) return kBadInputName;
  }
  // Only shows that the input exists and can be opened for reading.
  if (FILE* f = std::fopen(input_.c_str(), "r")) {
    std::fclose(f);
  } else {
    return kCannotOpenInput;
  }

  if (output_.empty()) {
    output_ = base + "-3.mp4";
  } else if (!EndsWithMp4(output_) && ExtensionDot(output_) == std::string::npos) {
    output_ += ".mp4";
  }
  if (output_.size() > kMaxPath) return kBadOutputName;
  // Overwriting the input would destroy what is being converted, -f or not.
  if (SameFile(output_, input_)) return kOutputExists;
  if (FILE* f = std::fopen(output_.c_str(), "r")) {
    std::fclose(f);
    if (!force_) return kOutputExists;
  }
  // Reached only when the output is not the input and is either absent or allowed by -f. The trial
  // file shows the folder can be written, and it is removed again so the writer starts from
  // nothing.
  std::remove(output_.c_str());
  FILE* trial = std::fopen(output_.c_str(), "w");
  if (!trial) return kWriteError;
  std::fclose(trial);
  std::remove(output_.c_str());

  if (!ToWide(input_, &wideInput_)) return kBadInputName;
  if (!ToWide(output_, &wideOutput_)) return kBadOutputName;

  char temp[kMaxPath + 2];
  // The buffer has room for kMaxPath + 1 characters, so n above kMaxPath covers both a folder that
  // is too long and a buffer too small, where n is the size needed.
  DWORD n = GetEnvironmentVariableA("TEMP", temp, sizeof temp);
  if (n > 0) {
    if (n > kMaxPath) return kBadTemp;
    std::string folder(temp, n);
    if (folder.back() != '\\') folder += '\\';
    if (folder.size() > kMaxPath || !ToWide(folder, &wideTemp_)) return kBadTemp;
  } else {
    // Without TEMP, the writer's folder argument is the output name up to ".mp4", so
    // L"out\\clip-3.mp4" gives L"out\\clip-3". It is empty when ".mp4" is missing or at the start.
    size_t at = wideOutput_.find(L".mp4");
    wideTemp_ = at == std::wstring::npos || at == 0 ? L"" : wideOutput_.substr(0, at);
  }
  wchar_t name[64];
  // The process id and the seconds clock keep two runs from sharing a temporary name.
  swprintf(name, 64, L"%d_%ld", _getpid(), long(std::time(nullptr)));
  wideTempName_ = name;
  return kSuccess;
}

// The read callback reports a sample too big for the buffer as a negative size and does not move
// past it. Example: a 1-byte buffer and a 3000-byte sample give -3000, the buffer grows to 3000
// and the sample is read again. The buffer never shrinks. A result of 0 stops the callers' loops
// like the end of the track does, and so does a second negative result, since every loop runs only
// while the count is above 0.
template <class Read>
int ConvContext::ReadGrowing(std::vector<unsigned char>& buffer, Read read) {
  int got = 0;
  if (buffer.empty()) buffer.resize(1);
  read(buffer.data(), int(buffer.size()), &got);
  if (got < 0) {
    // The sample did not fit and was left where it is: read it again. A
    // size the whole file could not hold is a table that lies, and no
    // buffer is grown for it.
    const uint64_t need = uint64_t(-int64_t(got));
    if (need > inputLength_) return 0;
    buffer.resize(size_t(need));
    read(buffer.data(), int(buffer.size()), &got);
  }
  return got;
}

// Fewer samples than the track has were read (text 47) or have times
// (text 55): a table that lies. The line names the track and both counts.
int ConvContext::CheckCount(int textId, int nameId, ULONG got, ULONG expected) {
  if (got >= expected) return kSuccess;
  char line[1200];
  std::snprintf(line, sizeof line, Text(textId), Text(nameId), static_cast<unsigned long>(got),
                static_cast<unsigned long>(expected));
  detail_ = line;
  return kReadError;
}

// The sound must be one the version-3 file can carry, with what it needs
// to be decoded; anything else is refused before a file is begun.
int ConvContext::CheckSound(Sound* sound) {
  ULONG type = 0, scale = 0;
  tracks_->getAudioStreamObjectType(0, &type);
  reader_->getAudioStreamTimescale(0, &scale);
  char line[1200];
  if (type != kAmr && type != kAac) {
    std::snprintf(line, sizeof line, Text(52), static_cast<unsigned long>(type));
    detail_ = line;
    return kReadError;
  }
  if (scale == 0) {
    std::snprintf(line, sizeof line, Text(54), Text(50));
    detail_ = line;
    return kReadError;
  }
  ULONG timed = 0, count = 0;
  tracks_->getAudioStreamTimedSampleCount(0, &timed);
  tracks_->getAudioStreamSampleCount(0, &count);
  // A time-to-sample table that stops short would stamp every later
  // sample at its end: refused before a file is begun.
  if (int code = CheckCount(kTimesCover, 50, timed, count)) return code;
  int configSize = 0;
  tracks_->getAudioDecoderConfigSize(0, &configSize);
  if (type == kAac && configSize <= 0) {
    detail_ = Text(53);
    return kReadError;
  }
  *sound = type == kAac ? Sound::kAac : Sound::kAmr;
  return kSuccess;
}

// For failures once the output may have been begun: the reader is destroyed, the writer closed and
// any output file deleted.
int ConvContext::Fail(int code) {
  reader_->Destroy();
  writer_->close();
  DeleteFileW(wideOutput_.c_str());
  return code;
}

int ConvContext::Convert() {
  std::printf("Convorn %s\n", Text(45));
  bool opened = false;
  // An exception from the reader counts as an input that cannot be opened.
  try {
    CallText name(wideInput_.c_str());
    opened = SUCCEEDED(reader_->readMP4File(name));
  } catch (...) {
    opened = false;
  }
  if (!opened) {
    reader_->Destroy();
    return kCannotOpenInput;
  }
  // From the tests below: bit 1 marks sound, bit 2 video and bit 4 a still picture; scalability
  // bit 1 marks an enhancement layer.
  int fileType = 0, scalability = 0;
  reader_->getFileType(&fileType);
  reader_->getScalability(&scalability);
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  // inputLength_ caps how far ReadGrowing and the copiers' first buffers may grow. If the call
  // fails, it keeps its earlier value.
  if (GetFileAttributesExW(wideInput_.c_str(), GetFileExInfoStandard, &attributes))
    inputLength_ = uint64_t(attributes.nFileSizeHigh) << 32 | attributes.nFileSizeLow;
  Sound sound = Sound::kAmr;
  if (fileType & 1) {
    if (int code = CheckSound(&sound)) {
      reader_->Destroy();
      return code;
    }
  }
  // Scalability 0 checks layer 0 only; any higher value checks layers 0 and 1, named by texts 48
  // and 49.
  for (int layer = 0; (fileType & 2) && layer <= std::min(scalability, 1); ++layer) {
    ULONG scale = 0;
    reader_->getVideoStreamTimescale(layer, &scale);
    if (scale == 0) {
      char line[1200];
      std::snprintf(line, sizeof line, Text(54), Text(48 + layer));
      detail_ = line;
      reader_->Destroy();
      return kReadError;
    }
  }
  // Pictures past their time-to-sample table would all be stamped at its
  // end: each layer's table, or the still image's, must reach them all.
  for (int layer = 0; (fileType & 6) && layer <= ((fileType & 2) ? std::min(scalability, 1) : 0); ++layer) {
    ULONG timed = 0, count = 0;
    tracks_->getVideoStreamTimedSampleCount(layer, &timed);
    tracks_->getVideoStreamSampleCount(layer, &count);
    if (int code = CheckCount(kTimesCover, (fileType & 2) ? 48 + layer : 51, timed, count)) {
      reader_->Destroy();
      return code;
    }
  }
  {
    // The scope frees both BSTRs as soon as the file is created.
    CallText folder(wideTemp_.c_str()), name(wideTempName_.c_str());
    if (FAILED(writer_->createMP4File(fileType, scalability, folder, name))) return Fail(kCannotCreateOutput);
  }

  // Clip texts through one caller buffer of 512 characters.
  BSTR text = SysAllocStringLen(nullptr, 512);
  if (!text) return Fail(kUnexpectedInput);
  // The same 512-character block is handed to every getter. It is emptied before each one, so a
  // getter that writes nothing gives an empty text and not the one before it.
  text[0] = L'\0';
  reader_->getVersion(&text);
  std::wstring version = text;
  // Each part is cut to 499 characters before widening, and the whole is cut to 511 so that it
  // fits the 512-character room.
  for (const char* part : {" converted to 3.0 by Convorn ", Text(46), " ", Text(45)}) {
    std::wstring w;
    ToWide(std::string(part).substr(0, 499), &w);
    version += w;
  }
  version.resize(std::min<size_t>(version.size(), 511));  // the buffer's room
  writer_->setVersion(CallText(version.c_str()));
  using Get = HRESULT (STDMETHODCALLTYPE IIMpeg4FileV2::*)(BSTR*);
  using Set = HRESULT (STDMETHODCALLTYPE IIMpeg4FileV3::*)(BSTR);
  const std::pair<Get, Set> texts[] = {
      {&IIMpeg4FileV2::getTitle, &IIMpeg4FileV3::setTitle},
      {&IIMpeg4FileV2::getCopyright, &IIMpeg4FileV3::setCopyright},
      {&IIMpeg4FileV2::getAuthor, &IIMpeg4FileV3::setAuthor},
      {&IIMpeg4FileV2::getDescription, &IIMpeg4FileV3::setDescription},
      {&IIMpeg4FileV2::getRating, &IIMpeg4FileV3::setRating},
  };
  for (const auto& [get, set] : texts) {
    text[0] = L'\0';
    (reader_->*get)(&text);
    (writer_->*set)(CallText(text));
  }
  SysFreeString(text);

  writer_->setFileFlagA(0);
  writer_->setFileReserved(reserved_);
  // -n makes the writer refuse a file with video only.
  writer_->setVideoOnlyAllowed(noVideoOnly_ ? 0 : 1);
  writer_->setFileFlagB(1);
  writer_->setFileMode(3, 0);
  SYSTEMTIME now;
  GetSystemTime(&now);
  wchar_t stamp[64];
  // UTC in the compact form YYYYMMDDThhmmss.sssZ, with milliseconds.
  swprintf(stamp, 64, L"%04u%02u%02uT%02u%02u%02u.%03uZ", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
           now.wSecond, now.wMilliseconds);
  writer_->setCreationTime(CallText(stamp));

  // full = false skips the reserved field and the time scale; only the still-picture track is
  // added that way.
  auto addTrack = [&](const char (&handler)[5], int kind, ULONG scale, bool full) {
    LONG t = 0;
    writer_->addTrack(FourCC(handler), kind, &t);
    if (full) writer_->setTrackReserved(t, reserved_);
    writer_->setTrackMode(t, 3, 0);
    if (full) writer_->setTrackTimescale(t, scale);
    return t;
  };
  LONG audio = 0, base = 0, enhancement = 0, still = 0;
  ULONG audioScale = 8000;
  if (fileType & 1) {
    // AMR keeps its 8000 Hz ticks; AAC keeps its own rate's, with its
    // configuration, as an AAC track of the version-3 writer (kind 3).
    if (sound == Sound::kAac) reader_->getAudioStreamTimescale(0, &audioScale);
    // Kind 3 for AAC and 1 for AMR. audioScale stays 8000 for AMR and is later passed to
    // ConvertAudio as the new track's scale.
    audio = addTrack("soun", sound == Sound::kAac ? 3 : 1, audioScale, true);
    ULONG rate = 0;
    reader_->getAudioStreamBitrate(0, &rate);
    writer_->setTrackBitrate(audio, rate);
    if (sound == Sound::kAac) {
      int size = 0;
      tracks_->getAudioDecoderConfigSize(0, &size);
      // At least one byte, so data() points into storage even if the size read is 0.
      std::vector<unsigned char> config(size_t(std::max(size, 1)));
      tracks_->getAudioDecoderConfig(0, config.data(), size);
      writer_->setDecoderConfig(config.data(), size, audio);
    }
  }
  if (fileType & 2) {
    base = addTrack("vide", 1, 1000, true);
    ULONG rate = 0;
    reader_->getVideoStreamBitrate(0, &rate);
    writer_->setTrackBitrate(base, rate);
    if (scalability & 1) {
      // Added by hand so its dependency on the base track is set before its reserved field, mode
      // and 1000-tick scale, the same scale as the base.
      LONG t = 0;
      writer_->addTrack(FourCC("vide"), 1, &t);
      enhancement = t;
      writer_->setTrackDependency(enhancement, base);
      writer_->setTrackReserved(enhancement, reserved_);
      writer_->setTrackMode(enhancement, 3, 0);
      writer_->setTrackTimescale(enhancement, 1000);
      rate = 0;
      reader_->getVideoStreamBitrate(1, &rate);
      writer_->setTrackBitrate(enhancement, rate);
    }
  }
  // Kind 3 and no time scale. ConvertStill rescales its stamps to 1000.
  if (fileType & 4) still = addTrack("vide", 3, 0, false);

  // Video goes first, then sound, then the still picture, stopping at the first failure. A read
  // error goes through Fail; other failures reach the shared end, which also deletes the output.
  int code = kSuccess;
  if (fileType & 2) code = ConvertVideo(base, enhancement, scalability);
  if (code == kSuccess && (fileType & 1)) code = ConvertAudio(audio, audioScale);
  if (code == kSuccess && (fileType & 4)) code = ConvertStill(still);
  if (code == kReadError) return Fail(kReadError);
  if (code == kSuccess) {
    if (FAILED(writer_->writeMP4File(CallText(wideOutput_.c_str())))) code = kWriteError;
  }
  reader_->Destroy();
  writer_->close();
  if (code != kSuccess) DeleteFileW(wideOutput_.c_str());
  return code;
}

// The buffer starts at the larger of the layers' largest samples, kept between 1 byte and the
// input's length, and ReadGrowing enlarges it if needed. Clearing configured_ makes the first
// sample of each layer carry its rewritten header.
int ConvContext::ConvertVideo(LONG base, LONG enhancement, int scalability) {
  std::printf("%s\n", Text(37));
  ULONG size = 0;
  reader_->getMaxVideoBufferSizeDB(0, &size);
  if (scalability & 1) {
    ULONG second = 0;
    reader_->getMaxVideoBufferSizeDB(1, &second);
    size = std::max(size, second);
    std::printf("%s\n", Text(40));
  }
  buffer_.assign(size_t(std::clamp<uint64_t>(size, 1, std::max<uint64_t>(inputLength_, 1))), 0);
  configured_[0] = configured_[1] = false;
  LONG hinted = 0;
  reader_->containsVideoHintTrack(0, 0, &hinted);
  if (!hinted) return ConvertLayers(base, enhancement, scalability);

  const ULONG protocols[] = {FourCC("krbl"), FourCC("krts"), FourCC("krss"), FourCC("krst")};
  // Chosen by scalability clamped to 0 to 3, so every value picks one of the four.
  const ULONG protocol = protocols[std::clamp(scalability, 0, 3)];
  // One layer, or two when scalability is 1 or more.
  const int layers = std::clamp(scalability + 1, 1, 2);
  ULONG scales[2] = {1000, 1000}, read[2] = {0, 0};
  for (int l = 0; l < layers; ++l) reader_->getVideoStreamTimescale(l, &scales[l]);
  auto next = [&](unsigned char* b, int n, int* got) { reader_->getNextVideoSample(b, n, got); };
  for (int count = ReadGrowing(buffer_, next); count > 0; count = ReadGrowing(buffer_, next)) {
    ULONG stamp = 0;
    reader_->getTimestampForCurrentVideoSample(&stamp);
    unsigned char flags = 0, layer = 0;
    reader_->getNextVideoHintSampleFlagsAndLayer(protocol, &flags, &layer);
    // A layer-1 sample goes to the enhancement track only if that track exists, and to the base
    // otherwise. A layer number beyond the known ones is not counted and is rescaled with layer
    // 0's scale.
    const int index = layer == 1 && enhancement ? 1 : 0;
    if (layer < layers) ++read[layer];
    // Example: stamp 9000 at 90000 ticks becomes 100 on the 1000-tick output tracks.
    stamp = Rescale(stamp, scales[layer < layers ? layer : 0], 1000);
    if (int code = PutVideo(index, index ? enhancement : base, buffer_.data(), count, stamp, flags)) return code;
  }
  for (int l = 0; l < layers; ++l) {
    ULONG expected = 0;
    tracks_->getVideoStreamSampleCount(l, &expected);
    if (int code = CheckCount(kEndsAfter, 48 + l, read[l], expected)) return code;
  }
  return kSuccess;
}

// Video without a hint track has no records to say the order across its
// layers: each layer is read on its own and the samples go out in time
// order, the base layer first at equal times.
int ConvContext::ConvertLayers(LONG base, LONG enhancement, int scalability) {
  // Two layers only when the enhancement track was added and the file is scalable.
  const int layers = enhancement && (scalability & 1) ? 2 : 1;
  struct Layer {
    std::vector<unsigned char> buffer;
    int count = 0;
    ULONG stamp = 0, scale = 1000, read = 0;
  } layer[2];
  // Reads the layer's next sample into its own buffer, counts it, and turns its stamp into
  // milliseconds. A count of 0 or less marks the layer as finished.
  auto fetch = [&](int l) {
    Layer& y = layer[l];
    y.count = ReadGrowing(y.buffer, [&](unsigned char* b, int n, int* got) {
      reader_->getNextLayeredVideoSample(l, b, n, got);
    });
    if (y.count > 0) {
      ++y.read;
      reader_->getTimestampForCurrentLayeredVideoSample(l, &y.stamp);
      y.stamp = Rescale(y.stamp, y.scale, 1000);
    }
  };
  for (int l = 0; l < layers; ++l) {
    // Each layer starts from a copy of buffer_, which ConvertVideo has already sized.
    layer[l].buffer = buffer_;
    reader_->getVideoStreamTimescale(l, &layer[l].scale);
    fetch(l);
  }
  for (;;) {
    int l = -1;
    // Picks the earliest waiting sample. The comparison is strict and layer 0 is looked at first,
    // so at base 40 and enhancement 40 the base goes out first.
    for (int k = 0; k < layers; ++k) {
      if (layer[k].count > 0 && (l < 0 || layer[k].stamp < layer[l].stamp)) l = k;
    }
    if (l < 0) break;
    Layer& y = layer[l];
    // The layer sits in the high nibble and 0x04 marks a picture that is not intra: an enhancement
    // P-VOP gives 0x10 | 0x04 = 0x14.
    const unsigned char flags = static_cast<unsigned char>(l << 4 | (IntraPicture(y.buffer.data(), y.count) ? 0 : 0x04));
    if (int code = PutVideo(l, l ? enhancement : base, y.buffer.data(), y.count, y.stamp, flags)) return code;
    fetch(l);
  }
  for (int l = 0; l < layers; ++l) {
    ULONG expected = 0;
    tracks_->getVideoStreamSampleCount(l, &expected);
    if (int code = CheckCount(kEndsAfter, 48 + l, layer[l].read, expected)) return code;
  }
  return kSuccess;
}

// The first sample of each layer is split by RewriteVolHeader: the rewritten header becomes the
// track's decoder configuration, and only the bytes after r.length are added as the sample. An
// unreadable header fails as a read error.
int ConvContext::PutVideo(int index, LONG target, const unsigned char* data, int count, ULONG stamp,
                          unsigned char flags) {
  if (!configured_[index]) {
    volheader::VolRewrite r;
    r.data = data;
    r.length = size_t(count);
    if (!volheader::RewriteVolHeader(&r, index)) return kReadError;
    writer_->setDecoderConfig(r.out, int(r.outLength), target);
    data += r.length;
    count -= int(r.length);
    configured_[index] = true;
  }
  if (FAILED(writer_->addSample(target, const_cast<unsigned char*>(data), count, stamp, flags))) return kWriteError;
  return kSuccess;
}

// scale is the input's ticks and trackScale the new track's. Example for AMR: stamp 20 at 1000
// becomes (20 * 8000 + 500) / 1000 = 160.
int ConvContext::ConvertAudio(LONG track, ULONG trackScale) {
  std::printf("%s\n", Text(38));
  ULONG size = 0, scale = 0;
  reader_->getMaxAudioBufferSizeDB(0, &size);
  reader_->getAudioStreamTimescale(0, &scale);
  buffer_.assign(size_t(std::clamp<uint64_t>(size, 1, std::max<uint64_t>(inputLength_, 1))), 0);
  ULONG read = 0;
  auto next = [&](unsigned char* b, int n, int* got) { reader_->getNextAudioSample(b, n, 0, got); };
  for (int count = ReadGrowing(buffer_, next); count > 0; count = ReadGrowing(buffer_, next)) {
    ++read;
    ULONG stamp = 0;
    reader_->getTimestampForCurrentAudioSample(0, &stamp);
    // The reader's stamps are in the track's own ticks (milliseconds in
    // most files): the new track's ticks are 8000 Hz for AMR.
    if (FAILED(writer_->addSample(track, buffer_.data(), count, Rescale(stamp, scale, trackScale), 0)))
      return kWriteError;
  }
  // Fewer samples read than the track holds is reported with the sound's name, text 50.
  ULONG expected = 0;
  tracks_->getAudioStreamSampleCount(0, &expected);
  return CheckCount(kEndsAfter, 50, read, expected);
}

int ConvContext::ConvertStill(LONG track) {
  std::printf("%s\n", Text(39));
  ULONG size = 0, scale = 0;
  reader_->getMaxVideoBufferSizeDB(0, &size);
  reader_->getVideoStreamTimescale(0, &scale);
  buffer_.assign(size_t(std::clamp<uint64_t>(size, 1, std::max<uint64_t>(inputLength_, 1))), 0);
  // Without a video hint track the picture is read from its track alone.
  LONG hinted = 0;
  reader_->containsVideoHintTrack(0, 0, &hinted);
  auto next = [&](unsigned char* b, int n, int* got) {
    if (hinted)
      reader_->getNextVideoSample(b, n, got);
    else
      reader_->getNextLayeredVideoSample(0, b, n, got);
  };
  auto stampOf = [&] {
    ULONG stamp = 0;
    if (hinted)
      reader_->getTimestampForCurrentVideoSample(&stamp);
    else
      reader_->getTimestampForCurrentLayeredVideoSample(0, &stamp);
    return Rescale(stamp, scale, 1000);
  };
  // Only the first sample has its header split off; later ones go out whole, each stamped after it
  // has been read.
  ULONG read = 0;
  int count = ReadGrowing(buffer_, next);
  const unsigned char* data = buffer_.data();
  if (count > 0) {
    ++read;
    volheader::VolRewrite r;
    r.data = data;
    r.length = size_t(count);
    if (!volheader::RewriteVolHeader(&r, 0)) return kReadError;
    writer_->setDecoderConfig(r.out, int(r.outLength), track);
    data += r.length;
    count -= int(r.length);
  }
  while (count > 0) {
    if (FAILED(writer_->addSample(track, const_cast<unsigned char*>(data), count, stampOf(), 0))) return kWriteError;
    count = ReadGrowing(buffer_, next);
    if (count > 0) ++read;
    // ReadGrowing may have moved buffer_, so the pointer is taken again after each read.
    data = buffer_.data();
  }
  ULONG expected = 0;
  tracks_->getVideoStreamSampleCount(0, &expected);
  return CheckCount(kEndsAfter, 51, read, expected);
}

// Maps a result code to the text that explains it, with 41 for any code not listed, then adds the
// detail line left by the last refused check.
void ConvContext::PrintError(int code) const {
  int id;
  switch (code) {
    case 1: case 2: case 3: case 4: case 5: case 6: id = code; break;
    case 7: id = 30; break;
    case 8: id = 31; break;
    case 9: id = 34; break;
    case 10: id = 35; break;
    case 11: id = 36; break;
    case 90: id = 7; break;
    case 91: id = 8; break;
    case 92: id = 29; break;
    case 93: id = 33; break;
    default: id = 41; break;
  }
  std::printf("%s %d: %s\n", Text(44), code, Text(id));
  if (!detail_.empty()) std::printf("%s\n", detail_.c_str());
}

void ConvContext::PrintHelp() const {
  std::printf("\n%s\n\n%s\n  (%s)\n\n", Text(19), Text(20), Text(45));
  // The options appear as i, o, n, f, e, h and ?, each with its text 21 to 27 in the same order.
  const int letters[] = {14, 15, 13, 12, 9, 10, 11};
  for (int i = 0; i < 7; ++i) std::printf("  -%s\t%s\n", Text(letters[i]), Text(21 + i));
  std::printf("\n%s\n", Text(28));
  for (int id : {16, 17, 18}) std::printf("   %s\n", Text(id));
}

void ConvContext::PrintUsage() const { std::printf("\n%s\n  (%s)\n\n", Text(20), Text(45)); }

void ConvContext::PrintErrorTable() const {
  std::printf("\n%s\n\n", Text(32));
  // Lists codes 1 to 11 and then 90 to 93, each with the text id at its position in these two
  // lists.
  const int ids[] = {1, 2, 3, 4, 5, 6, 7, 8, 34, 35, 36};
  for (int code = 1; code <= 11; ++code) std::printf("\t%d\t%s\n", code, Text(ids[code - 1]));
  const int late[] = {30, 31, 29, 33};
  for (int code = 90; code <= 93; ++code) std::printf("\t%d\t%s\n", code, Text(late[code - 90]));
}

// tracks_ is released before the reader it came from, and COM is ended only if it was started.
// Pointers and the flag are cleared, so a second call, or a call after CreateObjects stopped
// partway, releases nothing twice.
void ConvContext::Release() {
  if (tracks_) tracks_->Release();
  tracks_ = nullptr;
  if (reader_) reader_->Release();
  reader_ = nullptr;
  if (writer_) writer_->Release();
  writer_ = nullptr;
  if (comStarted_) CoUninitialize();
  comStarted_ = false;
}
