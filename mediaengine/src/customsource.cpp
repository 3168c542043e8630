// The custom source: the host's own video and audio buffers, through one
// custom source filter per stream, into the authoring chain; a stream may
// also come from the file named through the embedded file source.
#include "streamer/streamer.h"  // first: it wants winsock2 before windows.h

#include <strmif.h>
#include <uuids.h>

#include <cstring>

#include "customsource/customsource.h"
#include "mediaengine/errors.h"
#include "mediaengine/media.h"
#include "release.h"
#include "source_streams.h"

namespace mediaengine {

namespace {

// Indexes into streams_ and the values the two source options take. SetSourceOption also accepts
// 1, but StartEncode refuses a build with either option at 1.
constexpr LONG kVideo = 0, kAudio = 1;
constexpr LONG kFromFile = 0, kFromCustom = 2;

// Frees the format block, drops the object reference and zeroes the type. A cleared type can be
// cleared again, or overwritten by CopyType, without a second free.
void ClearType(AM_MEDIA_TYPE* mt) {
  if (mt->pbFormat) CoTaskMemFree(mt->pbFormat);
  if (mt->pUnk) mt->pUnk->Release();
  *mt = {};
}

// A whole copy: the format block in memory of its own, the object counted.
HRESULT CopyType(AM_MEDIA_TYPE* to, const AM_MEDIA_TYPE& from) {
  // Starts from a shallow copy and replaces only the owned parts. The target is cleared only after
  // the allocation succeeded, so on out-of-memory `to` keeps its old type.
  AM_MEDIA_TYPE copy = from;
  copy.pbFormat = nullptr;
  if (from.cbFormat && from.pbFormat) {
    copy.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(from.cbFormat));
    if (!copy.pbFormat) return KRM_E_OUT_OF_MEMORY;
    std::memcpy(copy.pbFormat, from.pbFormat, from.cbFormat);
  } else {
    // A size with no block, or a block of size zero, becomes an empty format, so the copy never
    // claims bytes it does not hold.
    copy.cbFormat = 0;
  }
  // The new reference is counted before the old type is released, so copying a type onto itself
  // leaves its object count unchanged.
  if (copy.pUnk) copy.pUnk->AddRef();
  ClearType(to);
  *to = copy;
  return S_OK;
}

}  // namespace

// file_ shares the engine and controlling object. It answers the file-source calls forwarded
// below.
CImpIGenFromCustom::CImpIGenFromCustom(COKRMedia* engine, IUnknown* controlling)
    : CNestedInterface(engine, controlling), file_(engine, controlling) {}

// Each stream owns its filter reference and its copied media type; both are freed here.
CImpIGenFromCustom::~CImpIGenFromCustom() {
  for (Stream& s : streams_) {
    SafeRelease(s.filter);
    ClearType(&s.type);
  }
}

// Option 1 sets audio, 2 sets video and 3 sets both; 5 is accepted and ignored. The value is
// checked first, so an out-of-range value on an unknown option reports the value error.
STDMETHODIMP CImpIGenFromCustom::SetSourceOption(LONG option, LONG value) {
  if (value < 0 || value > 2) return KRM_E_UNKNOWN_MEDIA_SOURCE;
  switch (option) {
    case 1:
      audioOption_ = value;
      return S_OK;
    case 2:
      videoOption_ = value;
      return S_OK;
    case 3:
      audioOption_ = videoOption_ = value;
      return S_OK;
    case 5:
      return S_OK;
    default:
      return KRM_E_UNKNOWN_SOURCE_OPTION;
  }
}

// Only stores a copy of the type and of the description; nothing reaches a filter until
// CommitCustomSourceSettings. The major type must match the stream: video for 0, audio for 1. The
// description must point to at least as many bytes as the stream's description field holds.
STDMETHODIMP CImpIGenFromCustom::ConfigMediaSource(LONG stream, void* description, AM_MEDIA_TYPE* type) {
  if ((stream != kVideo && stream != kAudio) || !description || !type) return KRM_E_BAD_PARAMETER;
  if (!IsEqualGUID(type->majortype, stream == kVideo ? MEDIATYPE_Video : MEDIATYPE_Audio)) {
    COKRMedia::TraceText("ConfigMediaSource", "Wrong custom source configuration");
    return KRM_E_WRONG_CUSTOM_CONFIG;
  }
  Stream& s = streams_[stream];
  // The type is copied first, so a failed copy leaves both the type and the description as they
  // were.
  HRESULT hr = CopyType(&s.type, *type);
  if (FAILED(hr)) return hr;
  std::memcpy(s.description, description, sizeof s.description);
  return S_OK;
}

// Asks the stream's filter for IKRCustomSource on every call and releases it again, so no
// interface pointer is held between buffers.
STDMETHODIMP CImpIGenFromCustom::SetBuffer(LONG stream, LONG_PTR data, LONG length, LONG startMs, LONG stopMs) {
  if (stream != kVideo && stream != kAudio) return KRM_E_BAD_PARAMETER;
  // No filter until a build made one: nothing to hand the buffer to.
  IBaseFilter* filter = streams_[stream].filter;
  if (!filter) return KRM_E_WRONG_INITIALIZATION;
  IKRCustomSource* buffers = nullptr;
  HRESULT hr = filter->QueryInterface(IID_IKRCustomSource, reinterpret_cast<void**>(&buffers));
  if (FAILED(hr)) return hr;
  hr = buffers->SetBuffer(data, length, startMs, stopMs);
  buffers->Release();
  // Only a full queue is mapped, to KRCS_E_TRY_AGAIN. Every other result, success or failure,
  // passes through unchanged.
  return hr == KRCS_E_QUEUE_FULL ? KRCS_E_TRY_AGAIN : hr;
}

// Only records the pool sizes. SetPool receives them in CommitCustomSourceSettings, so a change
// reaches the filter at the next build.
STDMETHODIMP CImpIGenFromCustom::InitCustom(LONG stream, LONG bufferCount, LONG bufferSize) {
  if (engine_ && engine_->GraphState() == 3) {
    COKRMedia::TraceText("InitCustom", "The control must be stopped");
    return KRM_E_MUST_BE_STOPPED;
  }
  if (stream != kVideo && stream != kAudio) return KRM_E_BAD_PARAMETER;
  if (bufferCount < 1) return KRM_E_CUSTOM_BUFFER_COUNT;
  if (bufferSize <= 0) return KRM_E_CUSTOM_BUFFER_SIZE;
  streams_[stream].bufferCount = bufferCount;
  streams_[stream].bufferSize = bufferSize;
  return S_OK;
}

// Type 1 is passed to the engine as 2 and the call still reports an error, so the engine's setting
// changes even when the caller is told it failed.
STDMETHODIMP CImpIGenFromCustom::SetPreviewType(LONG type) {
  if (!engine_) return KRM_E_FUNCTION_FAILED;
  engine_->SetPreviewType(type == 1 ? 2 : type);
  // The capture picture is the live source's alone.
  return type == 1 ? KRM_E_WRONG_MODE : S_OK;
}

// Event calls are forwarded to the engine; with no engine they fail at once.
STDMETHODIMP CImpIGenFromCustom::GetDSEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2) {
  return engine_ ? engine_->GetDSEvent(code, param1, param2) : KRM_E_FUNCTION_FAILED;
}

STDMETHODIMP CImpIGenFromCustom::GetDSEventHandle(HANDLE* event) {
  return engine_ ? engine_->GetDSEventHandle(event) : KRM_E_FUNCTION_FAILED;
}

// The name kept here is what ConnectSourceToEncoder later opens for a stream taken from file.
STDMETHODIMP CImpIGenFromCustom::SetSourceFileName(LPCWSTR fileName) { return file_.SetSourceFileName(fileName); }

STDMETHODIMP CImpIGenFromCustom::GetSourceFileInfo(LPCWSTR fileName, KRSourceFileInfo* info) {
  return file_.GetSourceFileInfo(fileName, info);
}

// After StartPreview has set previewOnly_, the caller's mode is ignored and -1 goes to StopGraph.
// After StartEncode, the mode passes through.
STDMETHODIMP CImpIGenFromCustom::Stop(SHORT mode) {
  COKRMedia* e = engine_;
  if (!e || !e->Graph()) return KRM_E_BAD_STATE;
  return e->StopGraph(previewOnly_ ? -1 : LONG(mode));
}

// Creates the stream's filter on first use and keeps it across builds. It then adds the filter to
// the current graph and pushes the pool sizes and output type. It needs a graph already made,
// since Graph() is used unchecked.
HRESULT CImpIGenFromCustom::CommitCustomSourceSettings(LONG stream) {
  if (stream != kVideo && stream != kAudio) return KRM_E_BAD_PARAMETER;
  Stream& s = streams_[stream];
  if (!s.filter) {
    HRESULT hr = CoCreateInstance(CLSID_KRCustomSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&s.filter));
    if (FAILED(hr)) {
      // The out pointer is reset so the destructor and later checks see no filter.
      s.filter = nullptr;
      COKRMedia::TraceText("CommitCustomSourceSettings", "Cannot create custom source filter");
      return KRM_E_CREATE_CUSTOM_SOURCE;
    }
  }
  // A filter made in an earlier build is added again to each new graph.
  HRESULT hr = engine_->Graph()->AddFilter(s.filter, L"Custom source filter");
  if (FAILED(hr)) {
    COKRMedia::TraceError("CommitCustomSourceSettings", hr);
    return KRM_E_CREATE_CUSTOM_SOURCE;
  }
  IKRCustomSource* buffers = nullptr;
  hr = s.filter->QueryInterface(IID_IKRCustomSource, reinterpret_cast<void**>(&buffers));
  if (FAILED(hr)) return hr;
  // A pool the filter refuses is no success: its buffers would all fail.
  hr = buffers->SetPool(s.bufferCount, s.bufferSize);
  if (SUCCEEDED(hr)) hr = buffers->SetOutputType(s.description, &s.type);
  buffers->Release();
  return hr;
}

// Any commit failure becomes KRM_E_WRONG_CUSTOM_CONFIG, traced under the caller's operation name.
HRESULT CImpIGenFromCustom::AddCustomStream(LONG stream, const char* operation) {
  if (FAILED(CommitCustomSourceSettings(stream))) {
    COKRMedia::TraceText(operation, "Wrong custom source configuration");
    return KRM_E_WRONG_CUSTOM_CONFIG;
  }
  if (!engine_->Graph() || !streams_[stream].filter) {
    COKRMedia::TraceText(operation, "Wrong initialization");
    return KRM_E_WRONG_INITIALIZATION;
  }
  return S_OK;
}

// Wires sources to encoders by streamType: the file only for 3, custom video for 2 or 3, custom
// audio for 1, 3 or 5. For example, streamType 3 with video from file and audio custom connects
// the file to the video encoder, then the custom audio filter.
HRESULT CImpIGenFromCustom::ConnectSourceToEncoder(LONG streamType) {
  COKRMedia* e = engine_;
  CCustomGraph* graph = e->Graph();
  HRESULT hr = S_OK;
  if (streamType == 3 && (audioOption_ == kFromFile || videoOption_ == kFromFile)) {
    IBaseFilter* source = nullptr;
    hr = graph->AddSourceFilter(file_.SourceFileName(), L"Media file filter", &source);
    if (FAILED(hr)) return hr;
    // If only audio is from file, the file feeds the audio encoder. Otherwise video takes it,
    // since StartEncode refuses both from file.
    const bool video = videoOption_ == kFromFile;
    hr = graph->ConnectPinsByIndex(source, video ? e->VideoEncoder() : e->AudioEncoder(), 1, 1);
    if (SUCCEEDED(hr)) ReadSourceStreamsToTheirEnds(source);
    source->Release();
    if (FAILED(hr)) {
      COKRMedia::TraceError(video ? "ConnectSourceToEncoder: Source-Video Encoder"
                                  : "ConnectSourceToEncoder: Source-Audio Encoder",
                            hr);
      return KRM_E_SOURCE_FORMAT;
    }
    // The file's pictures take the user's video settings as a custom
    // stream's do; uncommitted, the encoder would code at its own defaults.
    if (video) {
      hr = e->CommitVideoEncoderSettings();
      if (FAILED(hr)) return hr;
    }
  }
  if ((streamType == 2 || streamType == 3) && videoOption_ == kFromCustom) {
    // Both the encoder from CreateKRFilters and the filter from AddCustomStream must exist.
    if (!e->VideoEncoder() || !streams_[kVideo].filter) {
      COKRMedia::TraceText("ConnectSourceToEncoder", "Cannot create video encoder");
      return KRM_E_CREATE_VIDEO_ENCODER;
    }
    hr = graph->ConnectPinsByIndex(streams_[kVideo].filter, e->VideoEncoder(), 1, 1);
    if (FAILED(hr)) {
      COKRMedia::TraceError("ConnectSourceToEncoder: Custom source-Video Encoder", hr);
      return KRM_E_SOURCE_FORMAT;
    }
    hr = e->CommitVideoEncoderSettings();
    if (FAILED(hr)) return hr;
  }
  if ((streamType == 1 || streamType == 3 || streamType == 5) && audioOption_ == kFromCustom) {
    if (!e->AudioEncoder() || !streams_[kAudio].filter) {
      COKRMedia::TraceText("ConnectSourceToEncoder", "Cannot create audio encoder");
      return KRM_E_CREATE_AUDIO_ENCODER;
    }
    hr = graph->ConnectPinsByIndex(streams_[kAudio].filter, e->AudioEncoder(), 1, 1);
    if (FAILED(hr)) {
      COKRMedia::TraceError("ConnectSourceToEncoder: Custom source-Audio Encoder", hr);
      return KRM_E_SOURCE_FORMAT;
    }
  }
  // The last step's success code, which need not be S_OK, goes back to StartEncode.
  return hr;
}

STDMETHODIMP CImpIGenFromCustom::StartEncode(LONG run) {
  COKRMedia* e = engine_;
  if (!e) return KRM_E_FUNCTION_FAILED;
  if (e->GraphState() == 3) {
    COKRMedia::TraceText("StartEncode", "The control must be stopped");
    return KRM_E_MUST_BE_STOPPED;
  }
  if (e->RunPending()) {
    previewOnly_ = 0;
    // The start's own result: a start that failed is not reported as done.
    return e->StartGraph();
  }
  KROutputConfig output;
  KRDestinationWindow destination;
  KREventWindow events;
  KRVideoEncoderConfig video;
  if (!e->ReadSourceRecords(&output, &destination, &events, &video)) {
    COKRMedia::TraceError("StartEncode", KRM_E_INTERFACE_NOT_FOUND);
    return KRM_E_INTERFACE_NOT_FOUND;
  }
  // Both streams from file, or either option at 1, cannot be built here.
  if ((audioOption_ == kFromFile && videoOption_ == kFromFile) || audioOption_ == 1 || videoOption_ == 1)
    return KRM_E_WRONG_INITIALIZATION;
  HRESULT hr = e->CheckOutputFile(output, "StartEncode");
  if (FAILED(hr)) return hr;
  hr = e->CreateGraph(1);
  if (FAILED(hr)) {
    COKRMedia::TraceError("StartEncode", hr);
    return hr;
  }
  // Custom filters join the graph before CreateKRFilters, so ConnectSourceToEncoder finds them
  // ready.
  if (videoOption_ == kFromCustom && FAILED(hr = AddCustomStream(kVideo, "StartEncode"))) return hr;
  if (audioOption_ == kFromCustom && FAILED(hr = AddCustomStream(kAudio, "StartEncode"))) return hr;
  const LONG streamType = output.streamType;
  hr = e->CreateKRFilters(streamType, 0);
  if (FAILED(hr)) return hr;
  hr = ConnectSourceToEncoder(streamType);
  if (FAILED(hr)) {
    COKRMedia::TraceError("StartEncode", hr);
    return hr;
  }
  // pending carries the latest non-failing code into FinishBuild. For streamType 2 or 3 it becomes
  // the preview's result: any failure but KRM_E_CREATE_VIDEO_ENCODER is passed on instead of
  // ending the build.
  HRESULT pending = hr;
  hr = e->ConnectEncodersToOutput(streamType, true);
  if (FAILED(hr)) return hr;
  pending = hr;
  // The still image applies the streamer's batch: without it the streamer
  // refused every sample.
  if (streamType == 5) {
    hr = e->StartStillImage("StartEncode");
    if (FAILED(hr)) return hr;
  }
  if (streamType == 2 || streamType == 3) {
    hr = e->CommitEncodingParamToOutput();
    if (FAILED(hr)) {
      COKRMedia::TraceError("StartEncode", hr);
      return hr;
    }
    pending = e->PreviewEncodedVideo(destination, "StartEncode", true);
    if (pending == KRM_E_CREATE_VIDEO_ENCODER) return pending;
  }
  // Cleared so that Stop passes the caller's mode through.
  previewOnly_ = 0;
  return e->FinishBuild(output, events, run, pending);
}

// Lets the graph render the custom filter's "Out" pin with filters of its own choosing. Any
// failure after the add, including a missing pin, becomes KRM_E_SOURCE_FORMAT.
HRESULT CImpIGenFromCustom::RenderCustomStream(LONG stream) {
  HRESULT hr = AddCustomStream(stream, "StartPreview");
  if (FAILED(hr)) return hr;
  IPin* out = nullptr;
  hr = streams_[stream].filter->FindPin(L"Out", &out);
  if (SUCCEEDED(hr)) hr = engine_->Graph()->Render(out);
  SafeRelease(out);
  if (FAILED(hr)) {
    COKRMedia::TraceError("StartPreview", hr);
    return KRM_E_SOURCE_FORMAT;
  }
  return S_OK;
}

// With build 0 the existing graph is reused and only the state is reset.
STDMETHODIMP CImpIGenFromCustom::StartPreview(LONG build, LONG run) {
  COKRMedia* e = engine_;
  if (e && e->GraphState() == 3) {
    COKRMedia::TraceText("StartPreview", "The control must be stopped");
    return KRM_E_MUST_BE_STOPPED;
  }
  if (!e) {
    COKRMedia::TraceText("StartPreview", "The function failed");
    return KRM_E_FUNCTION_FAILED;
  }
  HRESULT result = S_OK;
  if (build) {
    KROutputConfig output;
    KRDestinationWindow destination;
    KREventWindow events;
    if (!e->ReadSourceRecords(&output, &destination, &events, nullptr)) {
      COKRMedia::TraceError("StartPreview", KRM_E_INTERFACE_NOT_FOUND);
      return KRM_E_INTERFACE_NOT_FOUND;
    }
    // Success is judged only by whether a graph exists afterwards.
    e->CreateGraph(0);
    if (!e->Graph()) return KRM_E_WRONG_INITIALIZATION;
    HRESULT hr;
    if (videoOption_ == kFromCustom) {
      if (FAILED(hr = RenderCustomStream(kVideo))) return hr;
      // The window is attached only after the video stream has rendered.
      e->Graph()->SetVideoWindow(destination.window, &destination.rect, WS_CHILD | WS_CLIPSIBLINGS, nullptr, 0);
    }
    if (audioOption_ == kFromCustom && FAILED(hr = RenderCustomStream(kAudio))) return hr;
    // Neither stream custom: an empty preview that still reports its events.
    result = e->Graph()->SetNotifyWindow(events.window, UINT(events.message));
    // A preview plays at the pace of a clock of the engine's own.
    e->Graph()->SetClock(true);
  }
  e->SetLive(false);
  e->SetGraphState(1);
  previewOnly_ = 1;
  // The reported result stays the build's, whatever the start returns.
  if (run) e->StartGraph();
  return result;
}

}  // namespace mediaengine
