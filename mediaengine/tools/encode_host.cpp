#include "encode_host.h"

#include <evcode.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mediaengine/commit.h"
#include "mediaengine/errors.h"
#include "mediaengine/imgfile.h"
#include "mediaengine/size_gate.h"
#include "mediaengine/start_reason.h"
#include "mediaengine/trace.h"

namespace {

constexpr UINT kGraphNotify = 0x5F4;
constexpr LONG kArchiveWritten = 32778;
constexpr LONG_PTR kNothingRecorded = 1;  // its first parameter when no file was written
// The streamer's and the audio encoder filter's error: parameter 1 the
// kind (2 the audio encoder, 4 the disk), parameter 2 the code.
constexpr LONG kEngineError = 32788;

// The code an error event carries; false for any other event.
bool ErrorOf(LONG code, LONG_PTR p1, LONG_PTR p2, HRESULT* error) {
  switch (code) {
    case EC_ERRORABORT:
    case EC_STREAM_ERROR_STOPPED: *error = static_cast<HRESULT>(p1); return true;
    case kEngineError: *error = static_cast<HRESULT>(p2); return true;
    default: return false;
  }
}

void SetText(char16_t* field, const std::wstring& text) {
  const size_t n = text.size() < 255 ? text.size() : 255;
  std::memcpy(field, text.c_str(), n * 2);
  field[n] = 0;
}

std::string Here() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path);
  return p.substr(0, p.find_last_of("\\/") + 1);
}

}  // namespace

std::vector<std::string> RegisterCompanions(const std::vector<std::string>& dlls) {
  std::vector<std::string> failed;
  for (const std::string& dll : dlls) {
    HMODULE module = LoadLibraryA((Here() + dll).c_str());
    auto regist = module ? reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
                               reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")))
                         : nullptr;
    if (!regist || FAILED(regist())) failed.push_back(dll);
    // Kept loaded: the process creates its objects anyway.
  }
  return failed;
}

void JobAudioStreams(const EncodeJob& job, mediaengine::KRAudioEncoderConfig* audio) {
  audio->stream[0] = {0, job.amrBitRate ? 1 : 0, 8000, job.amrBitRate, 1};
  for (int i = 1; i < mediaengine::kAudioStreamEntries; ++i) audio->stream[i].enabled = 0;
  if (job.aacBitRate) audio->stream[1] = {2, 1, job.aacRate, job.aacBitRate, 2};
}

HRESULT ApplyJob(IKRMediaConfig* config, const EncodeJob& job) {
  mediaengine::KRVideoEncoderConfig video;
  mediaengine::KRAudioEncoderConfig audio;
  mediaengine::KROutputConfig output;
  config->GetConfigVideoEncoder(&video);
  config->GetConfigAudioEncoder(&audio);
  config->GetConfigOutput(&output);
  video.width = job.width;
  video.height = job.height;
  // A faster source is held at the highest rate the record takes, as a
  // capture's is: the engine tells the encoder its pictures' own rate, and a
  // rate the record leaves out keeps another source's, against which the
  // session's was refused.
  video.sourceFrameRate = std::min(job.sourceRate, mediaengine::kHighestRecordFrameRate);
  video.frameRate[0] = job.layerRate;
  video.bitRate[0] = job.videoBitRate;
  video.layers = 1;
  JobAudioStreams(job, &audio);
  output.mediaOutputType = job.outputType;
  // A file-only output is its own kind; a stream records a file besides.
  output.fileOutput = job.outputType == 1 ? 0 : 1;
  output.streamType = job.streamType;
  output.width = job.width;
  output.height = job.height;
  output.layerFrameRate[0] = job.layerRate;
  output.layerBitRate[0] = uint32_t(job.videoBitRate);
  if (job.rtspPort) output.rtspPort = job.rtspPort;
  SetText(output.outputFileName, job.output);
  if (!job.stillImage.empty()) SetText(output.stillImageFileName, job.stillImage);
  SetText(output.title, L"Kestrune file road");
  HRESULT hr = config->ConfigVideoEncoder(&video);
  // The record keeps its last rate in place of one outside its range: such a
  // rate is refused here, not coded as another.
  if (SUCCEEDED(hr) && job.streamType != 1) {
    config->GetConfigVideoEncoder(&video);
    if (video.frameRate[0] != job.layerRate) hr = mediaengine::KRM_E_INVALID_BASE_FRAMERATE;
  }
  if (SUCCEEDED(hr)) hr = config->ConfigAudioEncoder(&audio);
  if (SUCCEEDED(hr)) hr = config->ConfigOutput(&output);
  if (SUCCEEDED(hr) && (job.maxSizeKB > 0 || job.maxDurationSeconds > 0)) {
    mediaengine::KRApplicationConfig application;
    config->GetConfigApplication(&application);
    if (job.maxSizeKB > 0) application.maxSize = uint32_t(job.maxSizeKB);
    if (job.maxDurationSeconds > 0) {
      application.maxDuration = job.maxDurationSeconds;
      application.durationUnit = 1;
    }
    hr = config->ConfigApplication(&application);
  }
  return hr;
}

HWND MakeEventWindow() {
  return CreateWindowExW(0, L"STATIC", L"engine events", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

EventCalls FileEvents(IGenFromFile* source) {
  return {[source](LONG* code, LONG_PTR* p1, LONG_PTR* p2) { return source->GetDSEvent(code, p1, p2); },
          [source](LONG code, LONG_PTR p1, LONG_PTR p2) { return source->FreeDSEvent(code, p1, p2); }};
}

bool PumpEvents(const EventCalls& events, HWND window, LONG wanted, DWORD ms, EncodeResult* result,
                const std::function<void()>& tick) {
  const DWORD until = GetTickCount() + ms;
  DWORD nextTick = GetTickCount();
  while (int(until - GetTickCount()) > 0) {
    if (tick && int(GetTickCount() - nextTick) >= 0) {
      tick();
      nextTick = GetTickCount() + 50;
    }
    MSG msg;
    if (!PeekMessageW(&msg, window, kGraphNotify, kGraphNotify, PM_REMOVE)) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLPOSTMESSAGE);
      continue;
    }
    ++result->notices;
    LONG code;
    LONG_PTR p1, p2;
    bool found = false;
    bool failed = false;
    // Every pending event on each notice, as the control does.
    while (events.get(&code, &p1, &p2) == S_OK) {
      result->events.push_back(code);
      HRESULT error = S_OK;
      if (!failed && ErrorOf(code, p1, p2, &error)) {
        failed = true;
        result->errorEvent = code;
        result->errorCode = error;
      }
      events.free(code, p1, p2);
      if (code == mediaengine::kEventSizeLimitReached) result->sizeReached = true;
      if (code == kArchiveWritten) result->nothingRecorded = p1 == kNothingRecorded;
      if (code == wanted || (wanted == EC_COMPLETE && code == mediaengine::kEventSizeLimitReached)) found = true;
    }
    // An error ends the wait: what was waited for will not come (a writer
    // that cannot finish the file never says it is written).
    if (failed) return false;
    if (found) return true;
  }
  return false;
}

void RunFileEncode(const EncodeJob& asked, EncodeResult* result) {
  CLSID clsid;
  IUnknown* engine = nullptr;
  result->created = CLSIDFromProgID(L"KRMedia.KRMedia.1", &clsid);
  if (SUCCEEDED(result->created))
    result->created = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                       reinterpret_cast<void**>(&engine));
  if (FAILED(result->created)) return;
  IKRMediaConfig* config = nullptr;
  IGenFromFile* source = nullptr;
  HWND window = MakeEventWindow();
  EncodeJob job = asked;
  if (SUCCEEDED(engine->QueryInterface(IID_IGenFromFile, reinterpret_cast<void**>(&source))) &&
      (job.sourceRate <= 0 || job.layerRate <= 0)) {
    // The source's rate, as the control takes it from the file: a rate
    // assumed for another source's ran the stream time off its clock.
    KRSourceFileInfo info = {};
    // A file the engine cannot open is refused here, as the control refuses
    // it: started again, a reader that was given up would be waited on twice.
    mediaengine::ClearStartReason();
    const HRESULT opened = source->GetSourceFileInfo(job.input.c_str(), &info);
    if (FAILED(opened)) {
      result->started = opened;
      result->startReason = mediaengine::TakeStartReason();
      source->Release();
      engine->Release();
      DestroyWindow(window);
      return;
    }
    const float rate = info.frameRate > 0 ? info.frameRate : 15.0f;
    if (job.sourceRate <= 0) job.sourceRate = rate;
    if (job.layerRate <= 0) {
      // The source's own rate, where a session can code it; a faster one at
      // the highest a session codes, and told (it was coded at 5/s unsaid).
      job.layerRate = std::min(rate, mediaengine::kHighestRecordFrameRate);
      if (job.layerRate != rate) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the source's %.2f pictures/s is above the %.2f pictures/s a session codes: coded at %.2f "
                      "pictures/s",
                      double(rate), double(mediaengine::kHighestRecordFrameRate), double(job.layerRate));
        result->rateNotice = text;
      }
    }
  }
  if (source && SUCCEEDED(engine->QueryInterface(IID_IKRMediaConfig, reinterpret_cast<void**>(&config)))) {
    const HRESULT applied = ApplyJob(config, job);
    if (applied == mediaengine::KRM_E_INVALID_BASE_FRAMERATE) {
      result->started = applied;
      char text[200];
      std::snprintf(text, sizeof text,
                    "%.2f pictures/s is not coded: the engine codes above 0 and at most %.2f pictures/s, below "
                    "the source's rate plus one",
                    double(job.layerRate), double(mediaengine::kHighestRecordFrameRate));
      result->startReason.assign(text, text + std::strlen(text));
    }
    if (FAILED(applied)) {
      config->Release();
      config = nullptr;
    }
  }
  if (config && job.streamType == 5 && job.stillSizesAsTheControl && !job.stillImage.empty()) {
    // The sizes the control takes, judged on the file's own size: the
    // engine's header has a 127-pixel BMP row as 128 and 1600 x 1200 scaled
    // to 1280 x 1024, and the encoder would code 801 x 601 as 802 x 602. An
    // image that cannot be read is left for the engine to refuse.
    mediaengine::CImgFile image;
    BITMAPINFOHEADER header = {};
    const BYTE* pixels = nullptr;
    if (SUCCEEDED(image.Load(job.stillImage.c_str(), &header, &pixels))) {
      const mediaengine::StillImageRefusal refusal =
          mediaengine::StillImageSizeRefusal(image.FileWidth(), image.FileHeight());
      if (refusal.code) {
        result->started = refusal.code;
        result->startReason.assign(refusal.reason.begin(), refusal.reason.end());
        config->Release();
        config = nullptr;
      }
    }
  }
  if (config && SUCCEEDED(config->SetEventWindow(window, LONG(kGraphNotify)))) {
    source->SetPreviewType(job.previewType);
    source->SetSourceFileName(job.input.c_str());
    const DWORD begun = GetTickCount();
    mediaengine::ClearStartReason();
    result->started = source->StartEncode(1);
    if (FAILED(result->started)) result->startReason = mediaengine::TakeStartReason();
    mediaengine::KRAudioEncoderConfig granted{};
    if (SUCCEEDED(result->started) && job.aacBitRate && SUCCEEDED(config->GetConfigAudioEncoder(&granted)) &&
        granted.stream[1].enabled && granted.stream[1].codec == 2) {
      result->aacCodedRate = granted.stream[1].samplingRate;
      result->aacCodedChannels = granted.stream[1].channels;
    }
    if (SUCCEEDED(result->started)) {
      auto sample = [&] {
        double t = -1;
        if (source->GetStreamTime(&t) == S_OK) result->streamTimes.push_back(t);
      };
      if (job.stopAtStreamSeconds > 0) {
        // The user's Stop, at the first look at the stream time past it.
        while (!result->complete && !result->errorEvent &&
               (!job.timeoutMs || GetTickCount() - begun < job.timeoutMs)) {
          double t = -1;
          if (source->GetStreamTime(&t) == S_OK && t >= job.stopAtStreamSeconds) {
            result->stoppedByUser = true;
            break;
          }
          result->complete = PumpEvents(source, window, EC_COMPLETE, 20, result, sample);
        }
      } else if (job.stallMs) {
        double last = -1;
        DWORD moved = GetTickCount();
        while (!result->complete && !result->errorEvent &&
               (!job.timeoutMs || GetTickCount() - begun < job.timeoutMs)) {
          result->complete = PumpEvents(source, window, EC_COMPLETE, 1000, result, sample);
          const double now = result->streamTimes.empty() ? -1 : result->streamTimes.back();
          if (now > last) {
            last = now;
            moved = GetTickCount();
          } else if (!result->complete && GetTickCount() - moved >= job.stallMs) {
            result->stalled = true;
            break;
          }
        }
      } else {
        result->complete = PumpEvents(source, window, EC_COMPLETE, job.timeoutMs, result, sample);
      }
      result->wallSeconds = double(GetTickCount() - begun) / 1000.0;
      mediaengine::ClearStartReason();
      result->stopped = source->Stop();
      if (FAILED(result->stopped)) result->stopReason = mediaengine::TakeStartReason();
      if (!result->errorEvent) result->archived = PumpEvents(source, window, kArchiveWritten, 30000, result, nullptr);
    }
    result->totalSeconds = double(GetTickCount() - begun) / 1000.0;
  }
  if (source) source->Release();
  if (config) config->Release();
  engine->Release();
  DestroyWindow(window);
}

std::string EngineErrorText(HRESULT code) {
  const char* name = mediaengine::MediaEngineErrorName(code);
  std::string text;
  // The writer's two codes reach the host only in events: no trace of the
  // engine describes them.
  if (code == mediaengine::KRM_E_INVALID_AUDIO_CONFIG) {
    return "KRM_E_INVALID_AUDIO_CONFIG: the audio encoder cannot give the audio stream as asked";
  } else if (code == mediaengine::KRM_E_REFUSED_AUDIO_BITRATE) {
    return "KRM_E_INVALID_AUDIO_BITRATE: the audio encoder does not code the bit rate asked";
  } else if (code == mediaengine::KRM_E_SOURCE_FORMAT) {
    text = "the engine cannot process the source's format";
  } else if (code == mediaengine::KRM_E_DISK_FULL) {
    text = "the output file could not be written, the disk is full";
  } else if (code == mediaengine::KRM_E_CANNOT_CREATE_FILE) {
    text = "the output file cannot be created";
  } else if (code == mediaengine::KRM_E_INVALID_IMAGE_DIMENSIONS) {
    text = "the still image's size is not taken";
  } else if (code == mediaengine::KRM_E_SOURCE_ASPECT) {
    text = "the still image is taller than wide";
  } else if (code == mediaengine::KRM_E_OPEN_STILL_IMAGE) {
    text = "the still image cannot be opened";
  } else if (code == mediaengine::KRM_E_TEMP_DISK_FULL) {
    text = "the writer's temporary file could not be written, the disk is full";
  } else if (const char* own = mediaengine::MediaEngineTraceText(code)) {
    text = own;
  } else {
    char system[256] = {};
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(code), 0, system,
                       sizeof system, nullptr)) {
      text = system;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    } else {
      text = mediaengine::DirectShowErrorText(code);
    }
  }
  return name ? std::string(name) + ": " + text : text;
}
