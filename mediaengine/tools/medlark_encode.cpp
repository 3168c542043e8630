// medlark_encode [--register] [--max-size KB] [--still IMAGE] IN OUT [STREAM_TYPE [AMR_BIT_RATE
// [AAC_BIT_RATE [AAC_RATE]]]]: encodes a media file to an MP4 file through the media engine, the way the
// authoring control drives it (the records, the event window, StartEncode, the events until the end); stream
// type 3 (audio and video), AMR at 12200 bit/s unless a rate is given, 0 leaving it out, and AAC beside it
// when a bit rate is given. The pictures at the source's own rate, or at 35/s, the highest a session codes,
// where the source's is higher (a line tells it).
// --register first registers the engine and the filters beside the program.
// Prints the run's figures; exit code 0 when the file was written, 3 when the
// engine refused the start or reported an error (its event, code and text
// printed; the tool ends at once), 1 for any other failure (a run that
// recorded no sample, and so wrote no file, among them), 2 for a wrong
// command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "encode_host.h"
#include "mediaengine/commit.h"
#include "mediaengine/errors.h"

namespace {

std::string Narrow(const std::wstring& text) {
  char narrow[2048] = {};
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, narrow, sizeof narrow - 1, nullptr, nullptr);
  return narrow;
}

// "its folder X does not exist" (or `gone`) where the output's folder is not
// there, "X is a folder" where the name is one; empty otherwise. The engine
// and the writer tell only that the file could not be made.
std::string OutputFolderProblem(const std::wstring& output, const char* gone = "does not exist") {
  const DWORD self = GetFileAttributesW(output.c_str());
  if (self != INVALID_FILE_ATTRIBUTES && (self & FILE_ATTRIBUTE_DIRECTORY)) return Narrow(output) + " is a folder";
  const size_t slash = output.rfind(L'\\');
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : output.substr(0, slash);
  const DWORD attributes = folder.size() > 2 ? GetFileAttributesW(folder.c_str()) : FILE_ATTRIBUTE_DIRECTORY;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return "its folder " + Narrow(folder) + " " + gone;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  bool registerFirst = false;
  if (arg < argc && std::strcmp(argv[arg], "--register") == 0) {
    registerFirst = true;
    ++arg;
  }
  const char* const usage =
      "usage: medlark_encode [--register] [--max-size KB] [--still IMAGE] IN OUT [STREAM_TYPE [AMR_BIT_RATE "
      "[AAC_BIT_RATE [AAC_RATE]]]]\n"
      "  --max-size KB: the file holds what fits in KB kilobytes (1 to 65535), its first picture at least\n"
      "  --still IMAGE: the BMP or JPEG picture that stream type 5 shows beside the sound\n"
      "  STREAM_TYPE 1 audio, 2 video, 3 audio and video (the default), 5 still video (--still) and audio;\n"
      "  AMR_BIT_RATE in bit/s (12200 by default, 0 leaves the AMR stream out); AAC_BIT_RATE in bit/s\n"
      "  (0, the default, leaves the AAC stream out); AAC_RATE in Hz (0, the default, asks none)\n";
  long maxSize = 0;
  if (arg < argc && std::strcmp(argv[arg], "--max-size") == 0) {
    char* end = nullptr;
    maxSize = arg + 1 < argc ? std::strtol(argv[arg + 1], &end, 10) : 0;
    if (!end || *end || maxSize < 1 || maxSize > 65535) {
      std::fprintf(stderr, "medlark_encode: --max-size takes kilobytes from 1 to 65535\n%s", usage);
      return 2;
    }
    arg += 2;
  }
  const char* still = nullptr;
  if (arg < argc && std::strcmp(argv[arg], "--still") == 0) {
    if (arg + 1 >= argc) {
      std::fprintf(stderr, "medlark_encode: --still takes an image file\n%s", usage);
      return 2;
    }
    still = argv[arg + 1];
    arg += 2;
  }
  if (argc - arg < 2 || argc - arg > 6) {
    std::fprintf(stderr, "%s", usage);
    return 2;
  }
  // A number where one is read: a value out of place (a rate where the
  // stream type goes) is told, not taken for another setting.
  static const char* const kNames[] = {"STREAM_TYPE", "AMR_BIT_RATE", "AAC_BIT_RATE", "AAC_RATE"};
  long numbers[4] = {3, 12200, 0, 0};
  for (int i = 0; i < 4 && arg + 2 + i < argc; ++i) {
    const char* text = argv[arg + 2 + i];
    char* end = nullptr;
    numbers[i] = std::strtol(text, &end, 10);
    if (!*text || *end || numbers[i] < 0) {
      std::fprintf(stderr, "medlark_encode: %s is %s, not a number\n%s", kNames[i], text, usage);
      return 2;
    }
  }
  const long streamType = numbers[0];
  if (streamType != 1 && streamType != 2 && streamType != 3 && streamType != 5) {
    std::fprintf(stderr, "medlark_encode: STREAM_TYPE is %ld, not 1, 2, 3 or 5\n%s", streamType, usage);
    return 2;
  }
  // Only stream type 5 shows an image: taken with another, it was dropped
  // unsaid.
  if (still && streamType != 5) {
    std::fprintf(stderr,
                 "medlark_encode: --still shows its image with stream type 5 only; stream type %ld %s, and would "
                 "leave the image out\n%s",
                 streamType, streamType == 1 ? "has no pictures" : "codes the source's own pictures", usage);
    return 2;
  }
  if (streamType != 2 && numbers[1] == 0 && numbers[2] == 0) {
    std::fprintf(stderr, "medlark_encode: stream type %ld has sound, but AMR_BIT_RATE and AAC_BIT_RATE are both 0\n%s",
                 streamType, usage);
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (registerFirst) {
    for (const std::string& dll : RegisterCompanions({"Medlark.dll", "KRVideoEncoder.dll", "KRStreamMux.dll",
                                                      "KRStreamer.dll", "KRFrameGrabber.dll", "Tonquill.dll"}))
      std::fprintf(stderr, "medlark_encode: could not register %s\n", dll.c_str());
  }
  EncodeJob job;
  auto wide = [](const char* s) {
    wchar_t buf[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, s, -1, buf, MAX_PATH);
    wchar_t full[MAX_PATH] = {};
    GetFullPathNameW(buf, MAX_PATH, full, nullptr);
    return std::wstring(full);
  };
  // Coded at the source's own picture rate.
  job.sourceRate = job.layerRate = 0;
  job.input = wide(argv[arg]);
  job.output = wide(argv[arg + 1]);
  job.streamType = streamType;
  job.amrBitRate = numbers[1];
  job.aacBitRate = numbers[2];
  job.aacRate = numbers[3];
  job.maxSizeKB = maxSize;
  if (still) job.stillImage = wide(still);
  job.stillSizesAsTheControl = true;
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
    const bool over = bytes > (unsigned long long)maxSize * 1024;
    std::printf("the maximum size %ld KB was reached: the file holds %s, %llu bytes\n", maxSize,
                !over ? "what fits"
                : streamType == 1 ? "its first sound alone, which passes the limit"
                                  : "its first picture and the sound with it alone, which pass the limit",
                bytes);
  }
  if (!r.streamTimes.empty())
    std::printf("stream time %.1f s at the last sample; run %.2f s wall, %.2f s in all\n", r.streamTimes.back(),
                r.wallSeconds, r.totalSeconds);
  CoUninitialize();
  if (SUCCEEDED(r.created) && FAILED(r.started)) {
    std::string text = EngineErrorText(r.started);
    // The engine's code alone does not say which stream or rate it refused,
    // nor what of the source it could not take: the engine tells the
    // latter beside the code, the records the former.
    mediaengine::KRAudioEncoderConfig audio{};
    JobAudioStreams(job, &audio);
    const mediaengine::AudioRefusal refusal = mediaengine::AudioStreamRefusal(audio, job.streamType);
    if (r.started == mediaengine::KRM_E_CANNOT_CREATE_FILE && !OutputFolderProblem(job.output).empty()) {
      text += ": " + OutputFolderProblem(job.output);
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
  return SUCCEEDED(r.started) && r.complete && r.archived && fileWritten ? 0 : 1;
}
