// medlark_encode [--register] [--max-size KB] [--still IMAGE] IN OUT [STREAM_TYPE [AMR_BIT_RATE
// [AAC_BIT_RATE [AAC_RATE]]]]: encodes a media file to an MP4 file through the media engine, the way the
// authoring control drives it (the records, the event window, StartEncode, the events until the end); stream
// type 3 (audio and video), AMR at 12200 bit/s unless a rate is given, 0 leaving it out, and AAC beside it
// when a bit rate is given. The pictures at the source's own rate, or at 35/s, the highest a session codes,
// where the source's is higher (a line tells it).
// --register first registers the engine and the filters beside the program.
// The options may stand before or after IN OUT.
// Prints the run's figures, the written file's length as its movie header
// tells it among them; exit code 0 when the file was written, 3 when the
// engine refused the start or reported an error (its event, code and text
// printed; the tool ends at once), 1 for any other failure (a run that
// recorded no sample, and so wrote no file, among them), 2 for a wrong
// command line (a number past what a setting holds, an output that is the
// input itself among them), nothing started.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "encode_host.h"
#include "mediaengine/commit.h"
#include "mediaengine/errors.h"
#include "mediaengine/stillimage.h"
#include "reader/mp4_file.h"

namespace {

const char* const kUsage =
    "usage: medlark_encode [--register] [--max-size KB] [--still IMAGE] IN OUT [STREAM_TYPE [AMR_BIT_RATE "
    "[AAC_BIT_RATE [AAC_RATE]]]]\n"
    "  --max-size KB: the file holds what fits in KB kilobytes (1 to 65535), its first picture at least\n"
    "  --still IMAGE: the BMP or JPEG picture that stream type 5 shows beside the sound\n"
    "  STREAM_TYPE 1 audio, 2 video, 3 audio and video (the default), 5 still video (--still) and audio;\n"
    "  AMR_BIT_RATE in bit/s (12200 by default, 0 leaves the AMR stream out); AAC_BIT_RATE in bit/s\n"
    "  (0, the default, leaves the AAC stream out); AAC_RATE in Hz (0, the default, asks none)\n"
    "  The options may stand anywhere, before or after IN OUT; after -- every word is IN, OUT or a number.\n";

// Exit code 2 with the reason and the usage.
int CommandLineError(const std::string& reason) {
  std::fprintf(stderr, "medlark_encode: %s\n%s", reason.c_str(), kUsage);
  return 2;
}

std::string Narrow(const std::wstring& text) {
  char narrow[2048] = {};
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, narrow, sizeof narrow - 1, nullptr, nullptr);
  return narrow;
}

std::wstring FullPath(const char* s) {
  wchar_t buf[MAX_PATH] = {};
  MultiByteToWideChar(CP_ACP, 0, s, -1, buf, MAX_PATH);
  wchar_t full[MAX_PATH] = {};
  GetFullPathNameW(buf, MAX_PATH, full, nullptr);
  return full;
}

// Digits alone, read without overflow (a value past what 64 bits hold
// stays at their most); false for anything else (a sign, a unit, an empty
// word).
bool ReadWhole(const char* text, unsigned long long* value) {
  if (!*text) return false;
  unsigned long long v = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    const unsigned digit = unsigned(*c - '0');
    v = v > (~0ull - digit) / 10 ? ~0ull : v * 10 + digit;
  }
  *value = v;
  return true;
}

std::string CodedRatesText(int32_t codec) {
  const std::u16string text = mediaengine::CodedBitRatesText(codec);
  return std::string(text.begin(), text.end());
}

// The options wherever they stand, the other words in order. A word that
// follows an option as its value must be one (kilobytes, a picture's
// name): a file name or a rate meant for a place of its own is told, not
// taken.
struct CommandLine {
  bool registerFirst = false;
  long maxSize = 0;
  const char* still = nullptr;
  std::vector<const char*> words;
};

// 0 when read; else the exit code, the reason printed.
int ReadCommandLine(int argc, char** argv, CommandLine* line) {
  bool optionsEnded = false;
  for (int arg = 1; arg < argc; ++arg) {
    std::string word = argv[arg];
    // An empty word would be read as a file without a name or as "not a
    // number", far from its cause.
    if (word.empty()) return CommandLineError("word " + std::to_string(arg) + " is empty");
    // The short asks for help a Windows user types first; after -- they are
    // names like any other.
    if (!optionsEnded && (word == "-h" || word == "-?" || word == "/?")) {
      std::printf("%s", kUsage);
      return -1;
    }
    // A single dash before a letter is an option mistyped (-help, -v): taken
    // for IN or OUT it named the wrong file, or read the output as the input.
    // "-5" stays a word: it is told as a number below 0.
    const bool dashed = word.size() >= 2 && word[0] == '-' && word[1] != '-' && (word[1] < '0' || word[1] > '9');
    if (!optionsEnded && dashed)
      return CommandLineError("unknown option " + word + " (options start with --; after -- every word is a name)");
    if (optionsEnded || word.size() < 2 || word.compare(0, 2, "--") != 0) {
      line->words.push_back(argv[arg]);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    // "--max-size=100" as well as "--max-size 100".
    std::string name = word, value;
    const size_t equals = word.find('=');
    const bool joined = equals != std::string::npos;
    if (joined) {
      name = word.substr(0, equals);
      value = word.substr(equals + 1);
    }
    if ((name == "--help" || name == "--register") && joined) return CommandLineError(name + " takes no value");
    if (name == "--help") {
      std::printf("%s", kUsage);
      return -1;
    }
    if (name == "--register") {
      line->registerFirst = true;
      continue;
    }
    if (name != "--max-size" && name != "--still") return CommandLineError("unknown option " + word);
    if ((name == "--max-size" && line->maxSize) || (name == "--still" && line->still))
      return CommandLineError(name + " is given twice");
    if (!joined) {
      if (arg + 1 >= argc || std::strncmp(argv[arg + 1], "--", 2) == 0)
        return CommandLineError(name +
                                (name == "--still" ? " takes an image file" : " takes kilobytes from 1 to 65535"));
      value = argv[++arg];
    }
    if (name == "--max-size") {
      unsigned long long kilobytes = 0;
      if (!ReadWhole(value.c_str(), &kilobytes) || kilobytes < 1 || kilobytes > 65535)
        return CommandLineError("--max-size takes kilobytes from 1 to 65535, not " + value);
      line->maxSize = long(kilobytes);
    } else {
      // Only a picture's name: "--still IN OUT 5" took the source for the
      // image and the output for the source.
      if (mediaengine::ImageKindFromName(value) == mediaengine::ImageKind::Invalid)
        return CommandLineError("--still takes a BMP or JPEG picture (.bmp, .jpg or .jpeg), not " + value);
      line->still = argv[arg] + (joined ? equals + 1 : 0);
    }
  }
  if (line->words.size() < 2)
    return CommandLineError(line->words.empty() ? "IN and OUT are missing" : "OUT is missing");
  if (line->words.size() > 6) return CommandLineError(std::string("one word too many: ") + line->words[6]);
  return 0;
}

// The same file under two names: the same full name whatever its case (the
// full names have one kind of slash and no relative parts), or, where both
// are there, the same file of the same volume (a short name, a link).
bool SameFile(const std::wstring& a, const std::wstring& b) {
  if (CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL) return true;
  auto identity = [](const std::wstring& name, BY_HANDLE_FILE_INFORMATION* info) {
    const HANDLE file = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool got = GetFileInformationByHandle(file, info);
    CloseHandle(file);
    return got;
  };
  BY_HANDLE_FILE_INFORMATION x = {}, y = {};
  return identity(a, &x) && identity(b, &y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

// What is wrong with the output's place: "X is a folder"; "the drive X:
// does not exist"; "its folder X does not exist" (or `gone`), with the file
// that stands in the folders' way where one does; "its folder X is a file,
// not a folder"; empty where the folder is there. The engine and the
// writer tell only that the file could not be made.
std::string OutputFolderProblem(const std::wstring& output, const char* gone = "does not exist") {
  const DWORD self = GetFileAttributesW(output.c_str());
  if (self != INVALID_FILE_ATTRIBUTES && (self & FILE_ATTRIBUTE_DIRECTORY)) return Narrow(output) + " is a folder";
  if (output.size() >= 3 && output[1] == L':' && output[2] == L'\\' &&
      GetDriveTypeW(output.substr(0, 3).c_str()) == DRIVE_NO_ROOT_DIR)
    return "the drive " + Narrow(output.substr(0, 2)) + " does not exist";
  const size_t slash = output.rfind(L'\\');
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : output.substr(0, slash);
  // A drive's root is there once its drive is.
  if (folder.size() <= 2) return {};
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES)
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? std::string()
                                                 : "its folder " + Narrow(folder) + " is a file, not a folder";
  std::string problem = "its folder " + Narrow(folder) + " " + gone;
  // The nearest part of the way that is there: a file there is the cause.
  for (size_t up = folder.rfind(L'\\'); up != std::wstring::npos && up > 2; up = folder.rfind(L'\\', up - 1)) {
    const std::wstring above = folder.substr(0, up);
    const DWORD there = GetFileAttributesW(above.c_str());
    if (there == INVALID_FILE_ATTRIBUTES) continue;
    if (!(there & FILE_ATTRIBUTE_DIRECTORY)) problem += ": " + Narrow(above) + " is a file, not a folder";
    break;
  }
  return problem;
}

// "the input file X does not exist", "the input X is a folder"; empty where
// it is a file.
std::string InputProblem(const std::wstring& input) {
  const DWORD attributes = GetFileAttributesW(input.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_DRIVE)
      return "the input file " + Narrow(input) + " does not exist";
    return {};
  }
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? "the input " + Narrow(input) + " is a folder" : std::string();
}

// A code's text with a reason after it, without the system text's own
// full stop before the colon.
std::string WithReason(std::string text, const std::string& reason) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text + ": " + reason;
}

// The movie header's duration of an MP4 file in seconds; -1 where it does
// not read.
double PresentedSeconds(const std::wstring& file) {
  reader::SharedWideString* path =
      reader::SharedWideString::Create(std::u16string_view(reinterpret_cast<const char16_t*>(file.c_str()), file.size()));
  if (!path) return -1;
  std::unique_ptr<reader::Mp4File> mp4(reader::Mp4File::OpenFile(path));
  path->Release();
  if (!mp4 || !mp4->ok() || mp4->GetMovieTimescale() <= 0) return -1;
  return double(mp4->GetDuration()) / double(mp4->GetMovieTimescale());
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  if (const int refused = ReadCommandLine(argc, argv, &line)) return refused < 0 ? 0 : refused;
  const std::vector<const char*>& words = line.words;
  // A number where one is read: a value out of place (a rate where the
  // stream type goes) is told, not taken for another setting; one past what
  // a setting holds is named as written (99999999999 wrapped to 2147483647).
  static const char* const kNames[] = {"STREAM_TYPE", "AMR_BIT_RATE", "AAC_BIT_RATE", "AAC_RATE"};
  long numbers[4] = {3, 12200, 0, 0};
  for (size_t i = 0; i < 4 && 2 + i < words.size(); ++i) {
    const char* text = words[2 + i];
    unsigned long long value = 0;
    if (text[0] == '-' && ReadWhole(text + 1, &value))
      return CommandLineError(std::string(kNames[i]) + " is " + text + ", below 0");
    if (!ReadWhole(text, &value)) return CommandLineError(std::string(kNames[i]) + " is " + text + ", not a number");
    if (value > 0x7FFFFFFF) {
      const std::string named = std::string(kNames[i]) + " is " + text;
      if (i == 0) return CommandLineError(named + ", not 1, 2, 3 or 5");
      if (i == 3) return CommandLineError(named + " Hz, more than any rate AAC is coded at");
      return CommandLineError(named + " bit/s, which the audio encoder does not code: " +
                              (i == 1 ? "GSM-AMR is coded at " + CodedRatesText(0)
                                      : "AAC is coded at " + CodedRatesText(2)));
    }
    numbers[i] = long(value);
  }
  const long streamType = numbers[0];
  if (streamType != 1 && streamType != 2 && streamType != 3 && streamType != 5)
    return CommandLineError("STREAM_TYPE is " + std::to_string(streamType) + ", not 1, 2, 3 or 5");
  // Only stream type 5 shows an image: taken with another, it was dropped
  // unsaid.
  if (line.still && streamType != 5)
    return CommandLineError("--still shows its image with stream type 5 only; stream type " +
                            std::to_string(streamType) +
                            (streamType == 1 ? " has no pictures" : " codes the source's own pictures") +
                            ", and would leave the image out");
  // A sound rate for a stream the file will not hold was dropped unsaid.
  if (numbers[3] != 0 && (numbers[2] == 0 || streamType == 2))
    return CommandLineError("AAC_RATE is " + std::to_string(numbers[3]) + " Hz, but " +
                            (streamType == 2 ? std::string("stream type 2 has no sound")
                                             : std::string("AAC_BIT_RATE 0 leaves the AAC stream out")));
  if (streamType != 2 && numbers[1] == 0 && numbers[2] == 0)
    return CommandLineError("stream type " + std::to_string(streamType) +
                            " has sound, but AMR_BIT_RATE and AAC_BIT_RATE are both 0");
  EncodeJob job;
  job.input = FullPath(words[0]);
  job.output = FullPath(words[1]);
  if (line.still) job.stillImage = FullPath(line.still);
  // The writer would take the name from a file the run reads: it could not,
  // and left its recording beside it as a ".part" file, told as a full disk.
  for (const std::wstring* read : {&job.input, &job.stillImage}) {
    if (read->empty() || !SameFile(job.output, *read)) continue;
    return CommandLineError("the output " + Narrow(job.output) + " is the " +
                            (read == &job.input ? "input" : "still image") +
                            " file itself; name another output: the file is read while the output is written");
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (line.registerFirst) {
    for (const std::string& dll : RegisterCompanions({"Medlark.dll", "KRVideoEncoder.dll", "KRStreamMux.dll",
                                                      "KRStreamer.dll", "KRFrameGrabber.dll", "Tonquill.dll"}))
      std::fprintf(stderr, "medlark_encode: could not register %s\n", dll.c_str());
  }
  // Coded at the source's own picture rate.
  job.sourceRate = job.layerRate = 0;
  job.streamType = streamType;
  job.amrBitRate = numbers[1];
  job.aacBitRate = numbers[2];
  job.aacRate = numbers[3];
  job.maxSizeKB = line.maxSize;
  job.stillSizesAsTheControl = true;
  // No limit on the run as such: a 30-minute source was cut at 120 s of
  // wall time under load; only a run that no longer moves is given up.
  job.timeoutMs = 0;
  job.stallMs = 60000;
  EncodeResult r;
  RunFileEncode(job, &r);
  if (!r.rateNotice.empty()) std::printf("medlark_encode: %s\n", r.rateNotice.c_str());
  // AAC is asked stereo at the rate given, and coded at its bit rate's own
  // rate and channels (16 and 24 kbit/s mono): say what the file holds.
  if (r.aacCodedRate > 0 && (r.aacCodedChannels == 1 || r.aacCodedChannels == 2))
    std::printf("medlark_encode: AAC at %.2f kbps is coded at %.2f kHz %s\n", job.aacBitRate / 1000.0,
                r.aacCodedRate / 1000.0, r.aacCodedChannels == 1 ? "mono" : "stereo");
  // The writer's word comes for a recording that held no sample too, and
  // says so: such a one writes no file and leaves an older one as it was.
  const bool fileWritten = r.archived && !r.nothingRecorded;
  std::printf(
      "engine 0x%08lx, start 0x%08lx, stop 0x%08lx; %d notices, %zu events; end of stream %s, archive %s\n",
      static_cast<unsigned long>(r.created), static_cast<unsigned long>(r.started),
      static_cast<unsigned long>(r.stopped), r.notices, r.events.size(), r.complete ? "yes" : "no",
      r.archived     ? (fileWritten ? "written" : "empty, no file written: no sample was recorded")
      : r.errorEvent ? "not written"
                     : "missing");
  if (r.sizeReached) {
    // The file's own size: a first picture or sound that alone passes the
    // limit is written, and the file is then larger than the limit.
    WIN32_FILE_ATTRIBUTE_DATA file = {};
    const unsigned long long bytes =
        GetFileAttributesExW(job.output.c_str(), GetFileExInfoStandard, &file)
            ? (unsigned long long)file.nFileSizeHigh << 32 | file.nFileSizeLow
            : 0;
    const bool over = bytes > (unsigned long long)line.maxSize * 1024;
    std::printf("the maximum size %ld KB was reached: the file holds %s, %llu bytes\n", line.maxSize,
                !over ? "what fits"
                : streamType == 1 ? "its first sound alone, which passes the limit"
                                  : "its first picture and the sound with it alone, which pass the limit",
                bytes);
  }
  // The file's own length, as a player presents it: the engine's stream
  // time at the host's last look was up to a second short of it.
  if (SUCCEEDED(r.started)) {
    const double seconds = fileWritten ? PresentedSeconds(job.output) : -1;
    char length[64] = "no file written";
    if (seconds >= 0) std::snprintf(length, sizeof length, "the file presents %.3f s", seconds);
    std::printf("%s; run %.2f s wall, %.2f s in all\n", length, r.wallSeconds, r.totalSeconds);
  }
  CoUninitialize();
  if (SUCCEEDED(r.created) && FAILED(r.started)) {
    std::string text = EngineErrorText(r.started);
    // The engine's code alone does not say which stream or rate it refused,
    // nor what of the source it could not take: the engine tells the
    // latter beside the code, the records the former.
    mediaengine::KRAudioEncoderConfig audio{};
    JobAudioStreams(job, &audio);
    // In this command line's words: it has no session's properties to choose in.
    const mediaengine::AudioRefusal refusal =
        mediaengine::AudioStreamRefusal(audio, job.streamType, mediaengine::RefusalTerms::CommandLine);
    if (r.started == mediaengine::KRM_E_CANNOT_CREATE_FILE && !OutputFolderProblem(job.output).empty()) {
      text += ": " + OutputFolderProblem(job.output);
    } else if (!InputProblem(job.input).empty()) {
      // The system's "File not found." named no file.
      text = WithReason(text, InputProblem(job.input));
    } else if (!r.startReason.empty()) {
      text += ": " + Narrow(r.startReason);
    } else if (refusal.code == r.started) {
      text += ": " + std::string(refusal.reason.begin(), refusal.reason.end());
    }
    std::printf("engine error: start refused, code 0x%08lX, %s\n", static_cast<unsigned long>(r.started),
                text.c_str());
    // The settings as this command line gave them, beside a refused one.
    if (refusal.code == r.started) {
      std::printf("medlark_encode: read as STREAM_TYPE %ld, AMR_BIT_RATE %ld, AAC_BIT_RATE %ld, AAC_RATE %ld\n",
                  static_cast<long>(job.streamType), static_cast<long>(job.amrBitRate),
                  static_cast<long>(job.aacBitRate), static_cast<long>(job.aacRate));
    }
    return 3;
  }
  if (r.errorEvent) {
    std::string text = EngineErrorText(r.errorCode);
    // The writer reports any file it could not make as a full disk: a
    // folder removed during the run is told as such.
    if (r.errorCode == mediaengine::KRM_E_DISK_FULL && !OutputFolderProblem(job.output).empty())
      text = std::string(mediaengine::MediaEngineErrorName(r.errorCode)) + ": the output file could not be written, " +
             OutputFolderProblem(job.output, "no longer exists");
    std::printf("engine error: event %ld, code 0x%08lX, %s\n", static_cast<long>(r.errorEvent),
                static_cast<unsigned long>(r.errorCode), text.c_str());
    return 3;
  }
  if (SUCCEEDED(r.started) && FAILED(r.stopped)) {
    std::string text = EngineErrorText(r.stopped);
    if (!r.stopReason.empty()) text += ": " + Narrow(r.stopReason);
    std::printf("engine error: stop failed, code 0x%08lX, %s\n", static_cast<unsigned long>(r.stopped), text.c_str());
    return 3;
  }
  if (r.stalled) {
    std::printf("medlark_encode: the run was given up: its stream time stood at %.3f s for %lu s\n",
                r.streamTimes.empty() ? 0.0 : r.streamTimes.back(), static_cast<unsigned long>(job.stallMs / 1000));
  }
  return SUCCEEDED(r.started) && r.complete && r.archived && fileWritten ? 0 : 1;
}
