// The file source: what a media file holds, its encoding and preview graphs,
// the stream time of a run, and the still-image operations.
#include "streamer/streamer.h"  // first: it wants winsock2 before windows.h

#include <strmif.h>
#include <control.h>
#include <amvideo.h>
#include <dvdmedia.h>
#include <uuids.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <vector>

#include "audioencfilter/iaudenc.h"
#include "dshow/file_reader.h"
#include "mediaengine/commit.h"
#include "mediaengine/errors.h"
#include "mediaengine/imgfile.h"
#include "mediaengine/media.h"
#include "mediaengine/riff_cut.h"
#include "mediaengine/riff_streams.h"
#include "release.h"
#include "source_streams.h"
#include "videoencoder/drop.h"
#include "videoencoder/interfaces.h"

namespace mediaengine {

namespace {

void FreeMediaType(AM_MEDIA_TYPE* mt) {
  if (mt->cbFormat) CoTaskMemFree(mt->pbFormat);
  if (mt->pUnk) mt->pUnk->Release();
  CoTaskMemFree(mt);
}

// The first media type a pin offers, or null.
AM_MEDIA_TYPE* FirstType(IPin* pin) {
  IEnumMediaTypes* types = nullptr;
  if (FAILED(pin->EnumMediaTypes(&types)) || !types) return nullptr;
  AM_MEDIA_TYPE* mt = nullptr;
  if (types->Next(1, &mt, nullptr) != S_OK) mt = nullptr;
  types->Release();
  return mt;
}

// Counts one output pin's stream into the record; E_INVALIDARG for a video
// format it does not know.
HRESULT CountStream(IPin* pin, KRSourceFileInfo* info) {
  AM_MEDIA_TYPE* mt = FirstType(pin);
  if (!mt) return S_FALSE;
  HRESULT hr = S_OK;
  if (IsEqualGUID(mt->majortype, MEDIATYPE_Video)) {
    ++info->videoStreams;
    const BITMAPINFOHEADER* bih = nullptr;
    REFERENCE_TIME perFrame = 0;
    if ((IsEqualGUID(mt->formattype, FORMAT_VideoInfo) || IsEqualGUID(mt->formattype, FORMAT_MPEGVideo)) &&
        mt->cbFormat >= sizeof(VIDEOINFOHEADER) && mt->pbFormat) {
      const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
      bih = &vih->bmiHeader;
      perFrame = vih->AvgTimePerFrame;
    } else if ((IsEqualGUID(mt->formattype, FORMAT_VideoInfo2) || IsEqualGUID(mt->formattype, FORMAT_MPEG2Video)) &&
               mt->cbFormat >= sizeof(VIDEOINFOHEADER2) && mt->pbFormat) {
      const auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat);
      bih = &vih->bmiHeader;
      perFrame = vih->AvgTimePerFrame;
    } else {
      hr = E_INVALIDARG;
    }
    if (bih) {
      info->width = bih->biWidth;
      info->height = bih->biHeight;
      info->bitsPerPixel = int16_t(bih->biBitCount);
      info->frameRate = perFrame > 0 ? float(10000000.0 / double(perFrame)) : 0.0f;
    }
  } else if (IsEqualGUID(mt->majortype, MEDIATYPE_Audio)) {
    ++info->audioStreams;
  }
  FreeMediaType(mt);
  return hr;
}

// The streams of a filter's output pins. A byte-stream pin (a file reader)
// holds no stream itself: the parser behind it is asked instead.
HRESULT CountStreams(IBaseFilter* filter, KRSourceFileInfo* info, int depth) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return KRM_E_SOURCE_FORMAT;
  HRESULT hr = S_OK;
  IPin* pin = nullptr;
  while (SUCCEEDED(hr) && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT) {
      AM_MEDIA_TYPE* mt = FirstType(pin);
      const bool byteStream = mt && IsEqualGUID(mt->majortype, MEDIATYPE_Stream);
      if (mt) FreeMediaType(mt);
      IPin* to = nullptr;
      if (byteStream && depth == 0 && SUCCEEDED(pin->ConnectedTo(&to)) && to) {
        PIN_INFO parser = {};
        if (SUCCEEDED(to->QueryPinInfo(&parser)) && parser.pFilter) {
          hr = CountStreams(parser.pFilter, info, depth + 1);
          parser.pFilter->Release();
        }
        to->Release();
      } else if (!byteStream) {
        hr = CountStream(pin, info);
        if (hr == S_FALSE) hr = S_OK;
      }
    }
    pin->Release();
  }
  pins->Release();
  return hr;
}

// The first output pin whose first type is sound; a byte-stream pin (a file
// reader) is followed to the parser behind it.
IPin* FirstSoundPin(IBaseFilter* filter, int depth) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return nullptr;
  IPin* found = nullptr;
  IPin* pin = nullptr;
  while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT) {
      AM_MEDIA_TYPE* mt = FirstType(pin);
      const bool byteStream = mt && IsEqualGUID(mt->majortype, MEDIATYPE_Stream);
      const bool sound = mt && IsEqualGUID(mt->majortype, MEDIATYPE_Audio);
      if (mt) FreeMediaType(mt);
      IPin* to = nullptr;
      if (sound) {
        found = pin;
        pin->AddRef();
      } else if (byteStream && depth == 0 && SUCCEEDED(pin->ConnectedTo(&to)) && to) {
        PIN_INFO parser = {};
        if (SUCCEEDED(to->QueryPinInfo(&parser)) && parser.pFilter) {
          found = FirstSoundPin(parser.pFilter, depth + 1);
          parser.pFilter->Release();
        }
        to->Release();
      }
    }
    pin->Release();
  }
  pins->Release();
  return found;
}

// `judge(read, bytes)` of the file's bytes, as the RIFF readers take them;
// its empty answer for a file that cannot be opened here.
template <class Answer, class Judge>
Answer JudgeFileBytes(LPCWSTR fileName, const Judge& judge) {
  HANDLE file = CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  LARGE_INTEGER size = {};
  Answer answer{};
  if (GetFileSizeEx(file, &size))
    answer = judge(
        [file](uint64_t offset, uint8_t* out, size_t bytes) -> size_t {
          LARGE_INTEGER at;
          at.QuadPart = LONGLONG(offset);
          DWORD read = 0;
          if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) ||
              !ReadFile(file, out, DWORD(std::min<size_t>(bytes, 1 << 20)), &read, nullptr))
            return 0;
          return read;
        },
        uint64_t(size.QuadPart));
  CloseHandle(file);
  return answer;
}

std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Why a RIFF source cut short before its first whole sample is refused
// before any parser sees it (see riff_cut.h), told to the host beside the
// code; empty for any other file, and for one that cannot be read here.
std::u16string CutSourceReason(LPCWSTR fileName) {
  return Utf16(JudgeFileBytes<std::string>(fileName, RiffCutShortReason));
}

// Why a file no parser connected is not read where an odd chunk left
// unpadded is the cause; empty otherwise.
std::u16string UnpaddedChunkReason(LPCWSTR fileName) {
  return Utf16(JudgeFileBytes<std::string>(fileName, RiffUnpaddedChunkReason));
}

// Why a source is refused whose reader was given up: Wine's parser, given a
// file whose index points away from its data (an MJPEG AVI whose data
// starts with a JUNK chunk or an empty picture, the index not moved with
// them), stops reading and waits for ever for streams it never finds.
std::u16string ReaderGaveUpReason() {
  const std::string seconds = std::to_string(CCustomGraph::kGraphWaitMs / 1000);
  return u"The system's reader of the source file found no picture or sound in it and read nothing more of it "
         u"for " +
         std::u16string(seconds.begin(), seconds.end()) +
         u" s: the file may be damaged (its index not pointing at its data). There is nothing to encode.";
}

// The streams a file's headers declare that the parser must decode (the
// sound alone, or every kind).
std::vector<RiffStream> CompressedStreams(LPCWSTR fileName, bool soundAlone) {
  std::vector<RiffStream> streams = JudgeFileBytes<std::vector<RiffStream>>(fileName, RiffStreams);
  streams.erase(std::remove_if(streams.begin(), streams.end(),
                               [&](const RiffStream& s) {
                                 return (soundAlone && s.video) || !RiffStreamIsCompressed(s);
                               }),
                streams.end());
  return streams;
}

// Why no parser opened a file, from its headers alone: an odd chunk left
// unpadded, else a declared stream the system does not decode (a WAV of
// ADPCM, which no probe renders); empty where they tell nothing.
std::u16string UnopenedReason(LPCWSTR fileName) {
  const std::u16string reason = UnpaddedChunkReason(fileName);
  if (!reason.empty()) return reason;
  const std::vector<RiffStream> streams = CompressedStreams(fileName, false);
  const std::string pictures = UnreadPicturesReason(streams);
  return Utf16(pictures.empty() ? UnreadSoundReason(streams) : pictures);
}

// What a file holds as the system's parser shows it; `gaveUp` says the
// parser's reader was given up.
HRESULT ReadShownStreams(LPCWSTR fileName, KRSourceFileInfo* info, bool* gaveUp = nullptr) {
  if (!fileName || !info) {
    COKRMedia::TraceText("GetSourceFileInfo", "Bad parameter");
    return E_INVALIDARG;
  }
  *info = {};
  const size_t length = wcsnlen(fileName, 256);
  if (length > 255) return KRM_E_STRING_TOO_LONG;
  const std::u16string cut = CutSourceReason(fileName);
  if (!cut.empty()) {
    COKRMedia::TellStartReason("GetSourceFileInfo", cut);
    return KRM_E_SOURCE_FORMAT;
  }
  // A probe graph of its own: the engine's graph is not touched.
  CCustomGraph probe;
  HRESULT hr = probe.Create(0);
  IBaseFilter* source = nullptr;
  CFileReaderFilter* reader = nullptr;
  IPin* out = nullptr;
  if (SUCCEEDED(hr)) hr = probe.AddReadSourceFilter(fileName, L"Source file", &source, &reader);
  if (SUCCEEDED(hr)) hr = probe.FindPinByDirection(source, PINDIR_OUTPUT, &out);
  // A file Wine's parser stops reading before it finds its streams is
  // refused as any other it cannot open (a file cut short: its connection
  // waited for ever); one it goes on reading, however slowly, is waited for.
  if (SUCCEEDED(hr)) hr = probe.RenderGivingUp(out, reader);
  SafeRelease(out);
  if (FAILED(hr)) {
    SafeRelease(source);
    probe.Destroy();
    COKRMedia::TraceError("GetSourceFileInfo", hr);
    if (hr == kGraphGaveUp) {
      COKRMedia::TellStartReason("GetSourceFileInfo", ReaderGaveUpReason());
    } else {
      // The parser's failure says nothing of why; the headers may.
      const std::u16string why = UnopenedReason(fileName);
      if (!why.empty()) COKRMedia::TellStartReason("GetSourceFileInfo", why);
    }
    if (gaveUp) *gaveUp = hr == kGraphGaveUp;
    return KRM_E_SOURCE_FORMAT;
  }
  IMediaPosition* position = nullptr;
  if (SUCCEEDED(probe.QueryGraph(IID_IMediaPosition, reinterpret_cast<void**>(&position)))) {
    REFTIME duration = 0;
    if (SUCCEEDED(position->get_Duration(&duration))) info->duration = int32_t(duration);
    position->Release();
  }
  hr = CountStreams(source, info, 0);
  SafeRelease(source);
  probe.RemoveAllFilters(nullptr, nullptr, nullptr);
  probe.Destroy();
  if (FAILED(hr)) return hr;
  std::memcpy(info->fileName, fileName, length * sizeof(wchar_t));
  info->fileName[length] = 0;
  return S_OK;
}

// Why the file's pictures or sound, declared by its headers, cannot be
// coded where the system's parser leaves that stream out: it does so
// silently for a format it has no decoder for (Microsoft or IMA ADPCM,
// Cinepak), and the start went on with the pictures alone, or, Cinepak,
// the connection crashed in Wine. The parser is asked through a probe
// graph only where the file declares a compressed stream of a kind wanted;
// empty where all is shown, or the file tells nothing.
std::u16string UnreadStreamReason(LPCWSTR fileName, bool pictures, bool sound) {
  const std::vector<RiffStream> streams = JudgeFileBytes<std::vector<RiffStream>>(fileName, RiffStreams);
  const bool ask = std::any_of(streams.begin(), streams.end(), [&](const RiffStream& s) {
    return (s.video ? pictures : sound) && RiffStreamIsCompressed(s);
  });
  if (!ask) return {};
  KRSourceFileInfo info = {};
  bool gaveUp = false;
  // A reader given up here would be given up again at the connection.
  if (FAILED(ReadShownStreams(fileName, &info, &gaveUp)))
    return gaveUp ? ReaderGaveUpReason() : UnpaddedChunkReason(fileName);
  if (pictures && info.videoStreams == 0 && !UnreadPicturesReason(streams).empty())
    return Utf16(UnreadPicturesReason(streams));
  if (sound && info.audioStreams == 0) return Utf16(UnreadSoundReason(streams));
  return {};
}


// Why the audio encoder did not take a file's sound, from a probe graph
// that plays the file (the engine's graph keeps no parser after a failed
// connection); empty when the sound is not the cause.
std::u16string FileSoundRefusal(COKRMedia* e, LPCWSTR fileName) {
  std::u16string reason;
  CCustomGraph probe;
  IBaseFilter* source = nullptr;
  CFileReaderFilter* reader = nullptr;
  IPin* out = nullptr;
  HRESULT hr = probe.Create(0);
  if (SUCCEEDED(hr)) hr = probe.AddReadSourceFilter(fileName, L"Source file", &source, &reader);
  if (SUCCEEDED(hr)) hr = probe.FindPinByDirection(source, PINDIR_OUTPUT, &out);
  if (SUCCEEDED(hr)) hr = probe.RenderGivingUp(out, reader);
  SafeRelease(out);
  // A render given up still holds the source's pins: nothing more is asked.
  if (source && hr != kGraphGaveUp) {
    if (IPin* sound = FirstSoundPin(source, 0)) {
      reason = e->RefusedSoundReason(sound);
      sound->Release();
    }
  }
  SafeRelease(source);
  probe.RemoveAllFilters(nullptr, nullptr, nullptr);
  probe.Destroy();
  return reason;
}

// Why a file's sound did not connect: the PCM the encoder does not take,
// else an odd chunk left unpadded, else a declared sound the system does
// not decode (a WAV of ADPCM, which no probe renders).
std::u16string SoundRefusal(COKRMedia* e, LPCWSTR fileName) {
  std::u16string reason = FileSoundRefusal(e, fileName);
  if (reason.empty()) reason = UnpaddedChunkReason(fileName);
  if (!reason.empty()) return reason;
  return Utf16(UnreadSoundReason(CompressedStreams(fileName, true)));
}

// A duration limit ends the source's streams at the limit as set, fraction
// kept: every picture and sound frame within it reaches the file, and
// nothing after it, and the run ends at the source's end once all is
// written. (Cut by the host's stop alone, the file held what the graph had
// coded by then: a picture fewer, or one to four more, under load; whole
// seconds cut 2.5 s to 1.9 s.)
void StopSourceAtLimit(IGraphBuilder* graph, IBaseFilter* source, IBaseFilter* videoEncoder,
                       const KRApplicationConfig& application, double layerRate, double sourceRate) {
  static const double kUnitSeconds[] = {1, 60, 3600, 86400};
  if (!(application.maxDuration > 0.0f) || application.durationUnit < 1 || application.durationUnit > 4) return;
  // To the millisecond, as the control counts it (the float's 1.15 is a hair under it).
  const double seconds =
      std::round(double(application.maxDuration) * kUnitSeconds[application.durationUnit - 1] * 1000.0) / 1000.0;
  if (!(seconds > 0)) return;
  double pictures = seconds;
  const double pictureRate = sourceRate > 0 && (layerRate <= 0 || sourceRate < layerRate) ? sourceRate : layerRate;
  if (pictureRate > 0) {
    // The pictures due before the limit are in, the first due at or after
    // it is not: the encoder takes a picture for its due time from a slack
    // before it (a quarter period, or below the source's rate half a source
    // period), so no picture passes from that much before the first one due
    // at or after the limit where that comes before it.
    const double period = 1.0 / pictureRate;
    const double next = std::ceil(seconds / period - 1e-6) * period;
    pictures = std::min(seconds, next - double(videnc::DropSlack(layerRate > 0 ? layerRate : pictureRate, sourceRate)) / 1e7);
  }
  // The source's streams stop at the limit itself: the audio encoder keeps
  // each sound stream's frames that end within it, and the encoder, told
  // the limit as its source's stop, runs the last picture to it. The
  // parser's pins share one stop, so where the pictures stop sooner a gate
  // of their own holds them there: stopped there with them, the sound lost
  // the frame that ends at the limit (1.5 s at 10 pictures/s: AMR to
  // 1.480 s), and told that stop, the encoder ended the last picture short
  // of the limit (3.04 s at 25/s: 3.030 s).
  double stop = seconds;
  if (pictures < seconds && FAILED(GatePicturesAt(graph, videoEncoder, REFERENCE_TIME(std::llround(pictures * 1e7)),
                                                  REFERENCE_TIME(std::llround(seconds * 1e7)))))
    stop = pictures;
  StopSourceStreamsAt(source, REFERENCE_TIME(std::llround(stop * 1e7)));
}

}  // namespace

// ---- engine steps the sources share ----------------------------------------------

bool COKRMedia::ReadSourceRecords(KROutputConfig* output, KRDestinationWindow* destination, KREventWindow* events,
                                  KRVideoEncoderConfig* video) {
  IKRMediaConfig* config = MediaConfig();
  if (!config) return false;
  config->GetConfigOutput(output);
  *destination = {};
  config->GetDestinationWindow(destination);
  *events = {};
  config->GetEventWindow(events);
  if (video) config->GetConfigVideoEncoder(video);
  config->Release();
  return true;
}

HRESULT COKRMedia::PreviewEncodedVideo(const KRDestinationWindow& destination, const char* operation,
                                       bool encoderRequired) {
  if (previewType_ == 0) {
    previewMode_ = 0;
    return S_OK;
  }
  if (previewType_ != 2) return S_OK;
  if (!videoEncoder_) {
    if (!encoderRequired) return S_OK;
    TraceText(operation, "Cannot create video encoder");
    return KRM_E_CREATE_VIDEO_ENCODER;
  }
  IPin* preview = nullptr;
  HRESULT hr = videoEncoder_->FindPin(L"Video preview", &preview);
  if (SUCCEEDED(hr)) hr = graph_->RenderStream(nullptr, &MEDIATYPE_Video, preview, nullptr, nullptr);
  SafeRelease(preview);
  if (FAILED(hr)) {
    TraceText(operation, "The YUV12 decompressor was not found");
    previewMode_ = 0;
    return hr;
  }
  previewMode_ = 2;
  graph_->SetVideoWindow(destination.window, &destination.rect, WS_CHILD | WS_CLIPSIBLINGS, nullptr, 0);
  return S_OK;
}

HRESULT COKRMedia::FinishBuild(const KROutputConfig& output, const KREventWindow& events, LONG run,
                               HRESULT pending) {
  graph_->SetNotifyWindow(events.window, UINT(events.message));
  graphState_ = 1;
  live_ = 0;
  // A file written from a file or the host's buffers runs as fast as the
  // graph allows: without a reference clock the preview renderer shows each
  // picture as it comes instead of holding the encoders to its time stamp.
  // Streams keep a clock, their players take the media in real time; so
  // does a run with a size or duration limit, which the host checks on its
  // timer and stops: at full speed it would be far past the limit by then.
  const bool stream = output.mediaOutputType == 4 || output.mediaOutputType == 5 || output.mediaOutputType == 12;
  KRApplicationConfig application = {};
  if (IKRMediaConfig* config = MediaConfig()) {
    config->GetConfigApplication(&application);
    config->Release();
  }
  graph_->SetClock(stream || application.maxDuration > 0 || application.maxSize != 0);
  // A stream waits for its first player; the next start runs the graph.
  if (stream) {
    runPending_ = 1;
    return pending;
  }
  return run ? StartGraph() : pending;
}

HRESULT COKRMedia::CheckOutputFile(const KROutputConfig& output, const char* operation) {
  if (!OutputIncludesFile(output) || !output.outputFileName[0]) return S_OK;
  const wchar_t* name = reinterpret_cast<const wchar_t*>(output.outputFileName);
  // An existing file is opened as it is (it is replaced only at the end);
  // a new one is made and goes again when closed.
  HANDLE file = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND)
    file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE,
                       nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    TraceError(operation, KRM_E_CANNOT_CREATE_FILE);
    return KRM_E_CANNOT_CREATE_FILE;
  }
  CloseHandle(file);
  return S_OK;
}

HRESULT COKRMedia::ConnectEncodersToOutput(LONG streamType, bool withAudio) {
  HRESULT hr;
  switch (streamType) {
    case 3:
      hr = ConnectToOutput(videoEncoder_, withAudio ? audioEncoder_ : nullptr);
      break;
    case 2:
      hr = ConnectToOutput(videoEncoder_, nullptr);
      break;
    case 1:
    case 5:
      hr = ConnectToOutput(nullptr, audioEncoder_);
      break;
    default:
      hr = E_FAIL;
  }
  if (FAILED(hr)) TraceError("ERROR! Connection Video/Audio Encoders-Output filters", hr);
  return hr;
}

HRESULT COKRMedia::GetFileStreamTime(bool previewOnly, double* seconds) {
  if (!seconds) return KRM_E_BAD_PARAMETER;
  *seconds = 0.0;
  if (live_) {
    TraceText("GetStreamTime", "The graph is live !");
    return E_FAIL;
  }
  if (graphState_ != 3) {
    TraceText("GetStreamTime", "The graph is stopped !");
    return E_FAIL;
  }
  if (previewOnly) return GetCurrentMediaTime(seconds);
  if (videoEncoder_) {
    IVidEncStats* stats = nullptr;
    HRESULT hr = videoEncoder_->QueryInterface(IID_IVidEncStats, reinterpret_cast<void**>(&stats));
    if (FAILED(hr)) {
      TraceError("GetStreamTime", hr);
      return hr;
    }
    // Where the coded pictures stop: a count of periods ran a period past
    // the source's end where the encoder coded its last picture short.
    LONGLONG end = 0;
    if (stats->GetCodedEnd(&end) == S_OK) {
      stats->Release();
      *seconds = double(end) / 1e7;
      return S_OK;
    }
    ULONG coded = 0;
    hr = stats->GetFrameCount(&coded);
    stats->Release();
    if (FAILED(hr)) return hr;
    *seconds = StreamSeconds(coded, layerFrameRate_, sourceFrameRate_);
    return S_OK;
  }
  if (audioEncoder_) {
    IAudEncStats* stats = nullptr;
    HRESULT hr = audioEncoder_->QueryInterface(IID_IAudEncStats, reinterpret_cast<void**>(&stats));
    if (FAILED(hr)) {
      TraceError("GetStreamTime", hr);
      return hr;
    }
    short index = 0, codec = 0;
    int ms = 0;
    hr = stats->GetActiveStream(&index, &codec);
    if (SUCCEEDED(hr)) hr = stats->GetStreamTime(codec, index, &ms);
    stats->Release();
    if (FAILED(hr)) {
      TraceError("GetStreamTime", hr);
      return hr;
    }
    *seconds = double(ms / 1000);
  }
  return S_OK;
}

// ---- IGenFromFile -------------------------------------------------------------------

STDMETHODIMP CImpIGenFromFile::SetSourceFileName(LPCWSTR fileName) {
  if (!fileName) return KRM_E_BAD_PARAMETER;
  const size_t length = wcsnlen(fileName, 256);
  if (length > 255) return KRM_E_STRING_TOO_LONG;
  std::memcpy(sourceFileName_, fileName, length * sizeof(wchar_t));
  sourceFileName_[length] = 0;
  return S_OK;
}

STDMETHODIMP CImpIGenFromFile::GetSourceFileInfo(LPCWSTR fileName, KRSourceFileInfo* info) {
  const HRESULT hr = ReadShownStreams(fileName, info);
  if (FAILED(hr)) return hr;
  // A stream the parser leaves out is still the file's: counted, a host
  // that takes the file's streams as its session's asks for it, and the
  // start names its format (Scrivel coded an ADPCM file's pictures alone,
  // the file said to hold no sound).
  const std::vector<RiffStream> declared = JudgeFileBytes<std::vector<RiffStream>>(fileName, RiffStreams);
  const auto video = std::count_if(declared.begin(), declared.end(), [](const RiffStream& s) { return s.video; });
  info->videoStreams = std::max<int32_t>(info->videoStreams, int32_t(video));
  info->audioStreams = std::max<int32_t>(info->audioStreams, int32_t(declared.size() - size_t(video)));
  return S_OK;
}

STDMETHODIMP CImpIGenFromFile::StartEncode(LONG run) {
  COKRMedia* e = engine_;
  if (!e) return KRM_E_FUNCTION_FAILED;
  if (e->GraphState() == 3) {
    COKRMedia::TraceText("StartEncode", "The control must be stopped");
    return KRM_E_MUST_BE_STOPPED;
  }
  if (e->RunPending()) {
    e->SetLive(false);
    previewOnly_ = 0;
    // The start's own result: a start that failed is not reported as done.
    return e->StartGraph();
  }
  KROutputConfig output;
  KRDestinationWindow destination;
  KREventWindow events;
  if (!e->ReadSourceRecords(&output, &destination, &events, nullptr)) {
    COKRMedia::TraceError("StartEncode", KRM_E_INTERFACE_NOT_FOUND);
    return KRM_E_INTERFACE_NOT_FOUND;
  }
  HRESULT hr = e->CheckOutputFile(output, "StartEncode");
  if (FAILED(hr)) return hr;
  hr = e->CreateGraph(0);
  if (FAILED(hr)) {
    COKRMedia::TraceError("StartEncode", hr);
    return hr;
  }
  const LONG streamType = output.streamType;
  // The streamer is primed (its writer's spool files made) only once the
  // source is taken: a stopped primed streamer writes its file.
  e->HoldOutputBack(true);
  hr = e->CreateKRFilters(streamType, 0);
  e->HoldOutputBack(false);
  HRESULT pending = S_OK;
  if (SUCCEEDED(hr)) hr = BuildFromFile(output, destination, &pending);
  if (FAILED(hr)) {
    // A refused start leaves no chain behind (the engine lives on in the
    // host): nothing of it stays in the output folder.
    e->DestroyGraph();
    return hr;
  }
  previewOnly_ = 0;
  return e->FinishBuild(output, events, run, pending);
}

HRESULT CImpIGenFromFile::BuildFromFile(const KROutputConfig& output, const KRDestinationWindow& destination,
                                        HRESULT* pending) {
  COKRMedia* e = engine_;
  CCustomGraph* graph = e->Graph();
  const LONG streamType = output.streamType;
  const std::u16string cut = CutSourceReason(sourceFileName_);
  if (!cut.empty()) {
    COKRMedia::TellStartReason("StartEncode", cut);
    return KRM_E_SOURCE_FORMAT;
  }
  // Before any connection: a stream the parser leaves out is refused with
  // its format named, not coded without it.
  const std::u16string unread =
      UnreadStreamReason(sourceFileName_, streamType == 2 || streamType == 3, streamType != 2);
  if (!unread.empty()) {
    COKRMedia::TellStartReason("StartEncode", unread);
    return KRM_E_SOURCE_FORMAT;
  }
  IBaseFilter* source = nullptr;
  CFileReaderFilter* reader = nullptr;
  HRESULT hr = graph->AddReadSourceFilter(sourceFileName_, L"Media file filter", &source, &reader);
  if (FAILED(hr)) {
    COKRMedia::TraceError("StartEncode", hr);
    COKRMedia::TellStartReason("StartEncode", UnpaddedChunkReason(sourceFileName_));
    return hr;
  }
  bool withAudio = true;
  if (streamType == 2 || streamType == 3) {
    if (!e->VideoEncoder()) {
      COKRMedia::TraceText("StartEncode", "No video encoder was created");
      source->Release();
      return E_FAIL;
    }
    // The parser first reads the file here: given up, the graph is left to
    // it and the start refused.
    hr = graph->ConnectPinsByIndexGivingUp(source, e->VideoEncoder(), 1, 1, reader);
    if (FAILED(hr)) {
      COKRMedia::TraceError("StartEncode: Source-Video Encoder", hr);
      source->Release();
      if (hr == kGraphGaveUp) {
        COKRMedia::TellStartReason("StartEncode", ReaderGaveUpReason());
        return KRM_E_SOURCE_FORMAT;
      }
      // An odd size is told beside the code, as the sound's reason is: the
      // code alone left a 175 x 143 clip's user guessing.
      KRSourceFileInfo info = {};
      if (SUCCEEDED(GetSourceFileInfo(sourceFileName_, &info)))
        COKRMedia::TellStartReason("StartEncode", SourcePictureSizeRefusalText(info.width, info.height));
      else
        COKRMedia::TellStartReason("StartEncode", UnpaddedChunkReason(sourceFileName_));
      return KRM_E_SOURCE_FORMAT;
    }
    hr = e->CommitVideoEncoderSettings();
    if (FAILED(hr)) {
      COKRMedia::TraceError("StartEncode", hr);
      source->Release();
      return hr;
    }
  }
  if (streamType == 3) {
    hr = e->ConnectSourceToAudioEnc(source);
    if (hr == -2) {
      // A file without sound: the video encoder alone goes to the output.
      withAudio = false;
      e->LeaveOutAudioStreams();
      hr = S_OK;
    } else if (FAILED(hr)) {
      COKRMedia::TraceError("AVI Audio decompressor-AudioEncoder", hr);
      source->Release();
      COKRMedia::TellStartReason("StartEncode", SoundRefusal(e, sourceFileName_));
      return KRM_E_SOURCE_FORMAT;
    }
  } else if (streamType == 1 || streamType == 5) {
    hr = graph->ConnectPinsByIndexGivingUp(source, e->AudioEncoder(), 1, 1, reader);
    if (FAILED(hr)) {
      COKRMedia::TraceError("Source-Audio Encoder", hr);
      source->Release();
      COKRMedia::TellStartReason("StartEncode",
                                 hr == kGraphGaveUp ? ReaderGaveUpReason() : SoundRefusal(e, sourceFileName_));
      return KRM_E_SOURCE_FORMAT;
    }
  }
  KRApplicationConfig application = {};
  if (IKRMediaConfig* config = e->MediaConfig()) {
    config->GetConfigApplication(&application);
    config->Release();
  }
  ReadSourceStreamsToTheirEnds(source);
  // A file alone: a stream's players are the host's to end.
  if (output.mediaOutputType == 1) {
    const bool video = streamType == 2 || streamType == 3;
    FileLayout layout;
    if (IKRMediaConfig* config = e->MediaConfig()) {
      KRAudioEncoderConfig audio = {};
      config->GetConfigAudioEncoder(&audio);
      KRVideoEncoderConfig videoRecord = {};
      config->GetConfigVideoEncoder(&videoRecord);
      config->Release();
      for (const KRAudioStreamEntry& s : audio.stream)
        if (s.enabled == 1 && s.codec == 2 && !layout.aacRate) layout.aacRate = s.samplingRate;
      if (video) layout.videoTracks = videoRecord.layers == 2 ? 2 : 1;
    }
    IGraphBuilder* builder = nullptr;
    graph->QueryGraph(IID_IGraphBuilder, reinterpret_cast<void**>(&builder));
    StopSourceAtLimit(builder, source, video ? e->VideoEncoder() : nullptr, application,
                      video ? e->LayerFrameRate() : 0, video ? e->SourceFrameRate() : 0);
    SafeRelease(builder);
    // The size limit is held at the writer's door, sample by sample: the
    // host's stop at its limit event comes when it comes.
    if (application.maxSize >= 1 && streamType != 5) {
      // The clip's texts, kept in UTF-16 with their terminators.
      for (const RecordText* text : {&output.title, &output.author, &output.copyright, &output.description,
                                     &output.rating}) {
        size_t n = 0;
        while (n < std::size(*text) && (*text)[n]) ++n;
        layout.textBytes += 2 * (n + 1);
      }
      e->ArmSizeGate(uint64_t(application.maxSize) * 1024, layout);
    }
  }
  source->Release();
  hr = e->ConnectEncodersToOutput(streamType, withAudio);
  if (FAILED(hr)) return hr;
  // The chain is whole: the batch held back goes to the streamer.
  if (streamType == 5) {
    hr = e->StartStillImage("StartEncode");
    if (FAILED(hr)) return hr;
  }
  if (streamType == 1) {
    hr = e->ApplyOutputBatch();
    if (FAILED(hr)) return hr;
  }
  if (streamType == 2 || streamType == 3) {
    hr = e->CommitEncodingParamToOutput();
    if (FAILED(hr)) {
      COKRMedia::TraceError("StartEncode", hr);
      return hr;
    }
    *pending = e->PreviewEncodedVideo(destination, "StartEncode", false);
  }
  return S_OK;
}

STDMETHODIMP CImpIGenFromFile::StartPreview(LONG run) {
  COKRMedia* e = engine_;
  if (!e) return KRM_E_FUNCTION_FAILED;
  KROutputConfig output;
  KRDestinationWindow destination;
  KREventWindow events;
  if (!e->ReadSourceRecords(&output, &destination, &events, nullptr)) {
    COKRMedia::TraceError("StartPreview", KRM_E_INTERFACE_NOT_FOUND);
    return KRM_E_INTERFACE_NOT_FOUND;
  }
  HRESULT hr = e->CreateGraph(0);
  if (FAILED(hr)) {
    COKRMedia::TraceError("StartPreview", hr);
    return hr;
  }
  const std::u16string cut = CutSourceReason(sourceFileName_);
  if (!cut.empty()) {
    COKRMedia::TellStartReason("StartPreview", cut);
    return KRM_E_SOURCE_FORMAT;
  }
  CCustomGraph* graph = e->Graph();
  IBaseFilter* source = nullptr;
  CFileReaderFilter* reader = nullptr;
  IPin* out = nullptr;
  hr = graph->AddReadSourceFilter(sourceFileName_, L"Media file filter", &source, &reader);
  if (SUCCEEDED(hr)) hr = graph->FindPinByDirection(source, PINDIR_OUTPUT, &out);
  if (SUCCEEDED(hr)) hr = graph->RenderGivingUp(out, reader);
  const bool gaveUp = hr == kGraphGaveUp;
  if (SUCCEEDED(hr)) {
    ReadSourceStreamsToTheirEnds(source);
    // Best effort: a stream left on the shared parser still plays.
    IGraphBuilder* builder = nullptr;
    if (SUCCEEDED(graph->QueryGraph(IID_IGraphBuilder, reinterpret_cast<void**>(&builder)))) {
      GiveStreamsParsersOfTheirOwn(builder, source, sourceFileName_);
      builder->Release();
    }
  }
  SafeRelease(out);
  SafeRelease(source);
  if (FAILED(hr)) {
    COKRMedia::TraceError("StartPreview", hr);
    if (!gaveUp) return hr;
    COKRMedia::TellStartReason("StartPreview", ReaderGaveUpReason());
    return KRM_E_SOURCE_FORMAT;
  }
  if (destination.window && destination.window == events.window) {
    hr = graph->SetVideoWindow(destination.window, &destination.rect, WS_CHILD | WS_CLIPSIBLINGS, nullptr,
                               UINT(events.message));
  } else {
    if (destination.window)
      graph->SetVideoWindow(destination.window, &destination.rect, WS_CHILD | WS_CLIPSIBLINGS, nullptr, 0);
    hr = graph->SetNotifyWindow(events.window, UINT(events.message));
  }
  // A preview plays at the pace of a clock of the engine's own.
  graph->SetClock(true);
  e->SetLive(false);
  e->SetGraphState(1);
  previewOnly_ = 1;
  if (run) e->StartGraph();
  return hr;
}

STDMETHODIMP CImpIGenFromFile::Stop() {
  COKRMedia* e = engine_;
  if (!e || !e->Graph()) return KRM_E_BAD_STATE;
  return e->StopGraph(previewOnly_ ? -1 : 0);
}

STDMETHODIMP CImpIGenFromFile::SetPreviewType(LONG type) {
  if (!engine_) return KRM_E_FUNCTION_FAILED;
  engine_->SetPreviewType(type == 1 ? 2 : type);
  return S_OK;
}

STDMETHODIMP CImpIGenFromFile::GetStreamTime(double* seconds) {
  if (!engine_) return KRM_E_FUNCTION_FAILED;
  return engine_->GetFileStreamTime(previewOnly_ != 0, seconds);
}

STDMETHODIMP CImpIGenFromFile::GetImgInfo(LPCWSTR fileName, LONG* flag, BITMAPINFOHEADER** header, LONG* size) {
  if (!flag || !header) return KRM_E_BAD_PARAMETER;
  if (!fileName) return KRM_E_INVALID_FILE_NAME;
  CImgFile image;
  BITMAPINFOHEADER read;
  const BYTE* pixels = nullptr;
  HRESULT hr = image.Load(fileName, &read, &pixels);
  if (FAILED(hr)) {
    // The code alone does not say what of the picture the reader does not
    // take (a depth, a compression): the reason goes beside it.
    const std::string& why = image.LastError();
    if (hr == KRM_E_WRONG_IMAGE_FORMAT && !why.empty())
      COKRMedia::TellStartReason("GetImgInfo", std::u16string(why.begin(), why.end()));
    return hr;
  }
  auto* copy = static_cast<BITMAPINFOHEADER*>(CoTaskMemAlloc(sizeof(BITMAPINFOHEADER)));
  if (!copy) return KRM_E_OUT_OF_MEMORY;
  *copy = read;
  *flag = 1;
  *header = copy;
  if (size) *size = LONG(read.biSizeImage);
  return S_OK;
}

STDMETHODIMP CImpIGenFromFile::GetDecodedImg(BITMAPINFOHEADER* header, BYTE** data) {
  if (!header || !data) return KRM_E_BAD_PARAMETER;
  if (!engine_ || engine_->StillPixels().empty()) return S_OK;
  *header = engine_->StillHeader();
  *data = const_cast<BYTE*>(engine_->StillPixels().data());
  return S_OK;
}

STDMETHODIMP CImpIGenFromFile::SaveImgFile(LPCWSTR fileName, LONG type, BYTE* image) {
  if (type != 1 && type != 2) return KRM_E_WRONG_IMAGE_FORMAT;
  if (!fileName || !image) return KRM_E_BAD_PARAMETER;
  // The buffer is a 40-byte header followed by its pixels.
  const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(image);
  CImgFile file;
  return file.Save(fileName, type, header, image + sizeof(BITMAPINFOHEADER));
}

}  // namespace mediaengine
