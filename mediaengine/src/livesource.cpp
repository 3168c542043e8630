// The live source: capture devices through the process's capture manager,
// the capture format on the camera's capture pin, and the live encoding and
// preview graphs.
#include "streamer/streamer.h"  // first: it wants winsock2 before windows.h

#include <strmif.h>
#include <control.h>
#include <amvideo.h>
#include <olectl.h>
#include <vfwmsgs.h>
#include <uuids.h>

#include <cstdlib>
#include <cstring>

#include "framegrabber/grabber.h"
#include "mediaengine/errors.h"
#include "mediaengine/media.h"
#include "release.h"

namespace mediaengine {

namespace {

// Frees a type in the way GetFormat, GetStreamCaps and CopyType allocate one: the format block,
// the pUnk reference and the structure itself. A null type is ignored.
void FreeMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  if (mt->cbFormat) CoTaskMemFree(mt->pbFormat);
  if (mt->pUnk) mt->pUnk->Release();
  CoTaskMemFree(mt);
}

// Returns null unless the format is FORMAT_VideoInfo with a block large enough for the header.
// Callers then skip any other format rather than read past its block.
VIDEOINFOHEADER* Vih(AM_MEDIA_TYPE* mt) {
  if (!mt || !IsEqualGUID(mt->formattype, FORMAT_VideoInfo) || mt->cbFormat < sizeof(VIDEOINFOHEADER) ||
      !mt->pbFormat)
    return nullptr;
  return reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
}

// Makes a deep copy: the format block is duplicated and pUnk gets its own reference, so freeing
// the copy with FreeMediaType leaves the source whole.
AM_MEDIA_TYPE* CopyType(const AM_MEDIA_TYPE* from) {
  auto* to = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!to) return nullptr;
  *to = *from;
  if (from->cbFormat) {
    to->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(from->cbFormat));
    if (!to->pbFormat) {
      CoTaskMemFree(to);
      return nullptr;
    }
    std::memcpy(to->pbFormat, from->pbFormat, from->cbFormat);
  }
  if (to->pUnk) to->pUnk->AddRef();
  return to;
}

// Both bounds are inclusive: 80×60 and 1280×1024 pass, while 1920×1080 fails.
bool SizeAllowed(LONG width, LONG height) { return width >= 80 && width <= 1280 && height >= 60 && height <= 1024; }

// Sizes tried on a device that lists none.
constexpr LONG kProbeSizes[9][2] = {{128, 96},  {160, 112}, {160, 120}, {176, 144}, {192, 144},
                                    {240, 180}, {320, 224}, {320, 240}, {352, 288}};
// Sizes a refused capture size falls back to, smallest first.
constexpr LONG kFallbackSizes[10][2] = {{80, 60},   {128, 96},  {160, 112}, {160, 120}, {176, 144},
                                        {192, 144}, {320, 224}, {320, 240}, {352, 288}, {640, 480}};

// The names under which the capture filters enter the graph, indexed by kind (0 video, 1 audio).
// FindFilterByName looks them up by these same names.
constexpr const wchar_t* kCaptureNames[2] = {L"Video capture", L"Audio capture"};

// Appends (width, height) to the caller's array unless it is there;
// false when the runtime has no room.
bool AppendSize(KRVideoCaptureCapabilities* caps, LONG width, LONG height) {
  // A size already listed is a success that adds nothing. The array grows by one entry on each
  // call through realloc, so the caller's sizes must be null or come from malloc/realloc. When
  // realloc fails, the old array and count stay as they were.
  for (int32_t i = 0; i < caps->count; ++i)
    if (caps->sizes[i][0] == width && caps->sizes[i][1] == height) return true;
  void* grown = std::realloc(caps->sizes, size_t(caps->count + 1) * sizeof caps->sizes[0]);
  if (!grown) return false;
  caps->sizes = static_cast<int32_t(*)[2]>(grown);
  caps->sizes[caps->count][0] = width;
  caps->sizes[caps->count][1] = height;
  ++caps->count;
  return true;
}

// Keeps the smallest positive interval, with 0 meaning none yet. For example, 666666 followed by
// 333333 leaves 333333.
void TakeInterval(REFERENCE_TIME interval, REFERENCE_TIME* best) {
  if (interval > 0 && (*best == 0 || interval < *best)) *best = interval;
}

}  // namespace

// Drops the references only. The devices are not handed back to the capture manager here.
CImpIGenFromLive::~CImpIGenFromLive() {
  SafeRelease(videoCapture_);
  SafeRelease(audioCapture_);
}

// The capture manager is reached through the engine's QueryInterface. The caller must release what
// this returns.
ICapManager* CImpIGenFromLive::CapManager() {
  ICapManager* manager = nullptr;
  if (!engine_ || FAILED(engine_->QueryInterface(IID_ICapManager, reinterpret_cast<void**>(&manager)))) return nullptr;
  return manager;
}

// ---- devices -----------------------------------------------------------------------

HRESULT CImpIGenFromLive::GetCaptureFilter(LONG kind) {
  // held is a reference to the member itself, so assigning to it stores the device in the right
  // field. A device already held returns S_OK without asking the manager.
  IBaseFilter*& held = kind == 0 ? videoCapture_ : audioCapture_;
  if (held) return S_OK;
  ICapManager* manager = CapManager();
  if (!manager) {
    COKRMedia::TraceText("GetCaptureFilter", "Interface not found");
    return KRM_E_INTERFACE_NOT_FOUND;
  }
  LONG& index = kind == 0 ? videoIndex_ : audioIndex_;
  IBaseFilter* filter = nullptr;
  HRESULT hr = manager->SelectDevice(engine_->InstanceNumber(), index, kind == 0 ? 0 : 1, &filter);
  manager->Release();
  if (SUCCEEDED(hr)) {
    held = filter;
    // An index still at -1 is stored as 0 once the device is obtained, so the later ReleaseDevice
    // calls pass a concrete index.
    if (index == -1) index = 0;
  }
  return hr;
}

// Each held device goes back to the manager under its recorded index. The reference is dropped
// even when no manager is found. Clearing captureChecked_ makes the next CheckCaptureGraph add the
// camera again.
void CImpIGenFromLive::ReleaseDevices() {
  ICapManager* manager = CapManager();
  for (LONG kind : {0, 1}) {
    IBaseFilter*& held = kind == 0 ? videoCapture_ : audioCapture_;
    if (!held) continue;
    if (manager) manager->ReleaseDevice(engine_->InstanceNumber(), kind, kind == 0 ? videoIndex_ : audioIndex_);
    SafeRelease(held);
  }
  if (manager) manager->Release();
  captureChecked_ = 0;
}

// The graph must exist. The named filter is taken out of the graph whether or not a device is
// held. Only a video removal clears captureChecked_, because that check concerns the camera alone.
HRESULT CImpIGenFromLive::RemoveCaptureDevice(LONG kind) {
  if (kind != 0 && kind != 1) return KRM_E_BAD_PARAMETER;
  CCustomGraph* graph = engine_->Graph();
  if (!graph || !graph->HasGraph()) return KRM_E_FUNCTION_FAILED;
  IBaseFilter* inGraph = nullptr;
  if (SUCCEEDED(graph->FindFilterByName(kCaptureNames[kind], &inGraph)) && inGraph) {
    graph->RemoveFilter(inGraph);
    inGraph->Release();
  }
  IBaseFilter*& held = kind == 0 ? videoCapture_ : audioCapture_;
  if (!held) return S_OK;
  ICapManager* manager = CapManager();
  if (!manager) return KRM_E_INTERFACE_NOT_FOUND;
  HRESULT hr = manager->ReleaseDevice(engine_->InstanceNumber(), kind, kind == 0 ? videoIndex_ : audioIndex_);
  manager->Release();
  SafeRelease(held);
  if (kind == 0) captureChecked_ = 0;
  return hr;
}

STDMETHODIMP CImpIGenFromLive::SelectDevice(LONG index, LONG kind) {
  if (!engine_) return KRM_E_FUNCTION_FAILED;
  // Indexes 0 to 4 are accepted. Asking for the index already in use returns S_OK and changes
  // nothing.
  if (index < 0 || index > 4) {
    COKRMedia::TraceText("SelectDevice", "Invalid device ID");
    return KRM_E_INVALID_DEVICE_ID;
  }
  if (kind != 0 && kind != 1) return KRM_E_BAD_PARAMETER;
  if (index == (kind == 0 ? videoIndex_ : audioIndex_)) return S_OK;
  ICapManager* manager = CapManager();
  if (!manager) {
    COKRMedia::TraceText("SelectDevice", "Cannot find interface to capture manager");
    return KRM_E_INTERFACE_NOT_FOUND;
  }
  IBaseFilter* filter = nullptr;
  // The new device is obtained before anything is torn down, so a refused device leaves the graph
  // and the old device as they were.
  HRESULT hr = manager->SelectDevice(engine_->InstanceNumber(), index, kind, &filter);
  manager->Release();
  if (FAILED(hr)) {
    COKRMedia::TraceText("SelectDevice", kind == 0 ? "Video device not available" : "Audio device not available");
    return hr;
  }
  CCustomGraph* graph = engine_->Graph();
  if (graph && graph->HasGraph()) {
    engine_->DestroyGraph();
    RemoveCaptureDevice(kind);
  }
  // The old device goes back to the manager even when no graph held it.
  IBaseFilter*& held = kind == 0 ? videoCapture_ : audioCapture_;
  if (held) {
    if ((manager = CapManager()) != nullptr) {
      manager->ReleaseDevice(engine_->InstanceNumber(), kind, kind == 0 ? videoIndex_ : audioIndex_);
      manager->Release();
    }
    SafeRelease(held);
  }
  held = filter;
  (kind == 0 ? videoIndex_ : audioIndex_) = index;
  // A new camera voids the capture format committed before, so both flags are reset and the next
  // use checks and commits again.
  if (kind == 0) {
    capturePrepared_ = 0;
    captureChecked_ = 0;
  }
  return hr;
}

STDMETHODIMP CImpIGenFromLive::GetDeviceNames(LONG kind, void* names, void* third) {
  if (!names || (kind != 0 && kind != 1)) return KRM_E_BAD_PARAMETER;
  ICapManager* manager = CapManager();
  if (!manager) return KRM_E_INTERFACE_NOT_FOUND;
  // The names and the third argument are passed through as the manager's own types. Their layout
  // and ownership are the manager's.
  HRESULT hr = manager->GetDeviceList(kind, static_cast<WCHAR**>(names), static_cast<LONG*>(third));
  manager->Release();
  return hr;
}

// ---- the capture graph and format ------------------------------------------------------

HRESULT CImpIGenFromLive::AddCaptureFilter(LONG kind) {
  // Precondition: the graph exists and the device of this kind is held. A filter already in the
  // graph under the kind's name counts as added.
  CCustomGraph* graph = engine_->Graph();
  IBaseFilter* found = nullptr;
  if (SUCCEEDED(graph->FindFilterByName(kCaptureNames[kind], &found)) && found) {
    found->Release();
    return S_OK;
  }
  return graph->AddFilter(kind == 0 ? videoCapture_ : audioCapture_, kCaptureNames[kind]);
}

// Caches its success in captureChecked_. The result of CreateGraph(1) is ignored, but the HasGraph
// check after it catches a graph that is missing.
HRESULT CImpIGenFromLive::CheckCaptureGraph() {
  if (captureChecked_) return S_OK;
  engine_->CreateGraph(1);
  HRESULT hr = S_OK;
  if (!videoCapture_) {
    hr = GetCaptureFilter(0);
    if (FAILED(hr) || !videoCapture_) {
      COKRMedia::TraceText("CheckCaptureGraph", "Video capture device not detected");
      return FAILED(hr) ? hr : KRM_E_VIDEO_DEVICE_NOT_AVAILABLE;
    }
  }
  if (!engine_->Graph() || !engine_->Graph()->HasGraph()) return KRM_E_FUNCTION_FAILED;
  hr = AddCaptureFilter(0);
  if (FAILED(hr)) {
    COKRMedia::TraceText("CheckCaptureGraph", "Video device not available");
    return KRM_E_VIDEO_DEVICE_NOT_AVAILABLE;
  }
  engine_->SetLive(true);
  captureChecked_ = 1;
  capturePrepared_ = 1;
  return hr;
}

// Edits the given type in place and asks the device to take it. For example, 30 fps gives an
// AvgTimePerFrame of 333333 (100-ns units), and 24 bits at 320×240 gives 230400 bytes. Other bit
// depths keep the device's own compression.
HRESULT CImpIGenFromLive::ApplyCaptureFormat(IAMStreamConfig* config, AM_MEDIA_TYPE* format,
                                             const KRVideoCaptureConfig& capture) {
  VIDEOINFOHEADER* vih = Vih(format);
  if (!vih) return VFW_E_INVALIDMEDIATYPE;
  vih->AvgTimePerFrame = REFERENCE_TIME(10000000.0 / double(capture.frameRate));
  vih->bmiHeader.biWidth = capture.width;
  vih->bmiHeader.biHeight = capture.height;
  vih->bmiHeader.biBitCount = capture.bitsPerPixel;
  if (capture.bitsPerPixel == 8 || capture.bitsPerPixel == 16 || capture.bitsPerPixel == 24 ||
      capture.bitsPerPixel == 32)
    vih->bmiHeader.biCompression = BI_RGB;
  const DWORD image = DWORD(double(capture.bitsPerPixel) * 0.125 * capture.width * capture.height);
  vih->bmiHeader.biSizeImage = image;
  format->lSampleSize = image;
  return config->SetFormat(format);
}

HRESULT CImpIGenFromLive::CommitVideoCaptureSettings(KRVideoCaptureConfig* capture) {
  HRESULT hr = CheckCaptureGraph();
  if (FAILED(hr)) return hr;
  CCustomGraph* graph = engine_->Graph();
  IPin* pin = nullptr;
  if (FAILED(graph->FindPinByCategory(videoCapture_, PIN_CATEGORY_CAPTURE, &pin)))
    COKRMedia::TraceText("CommitVideoCaptureSettings", "No capture pin");
  IAMStreamConfig* config = nullptr;
  hr = graph->GetStreamConfig(videoCapture_, &config);
  if (FAILED(hr) || !config) {
    COKRMedia::TraceError("CommitVideoCaptureSettings", hr);
    SafeRelease(pin);
    return FAILED(hr) ? hr : KRM_E_INTERFACE_NOT_FOUND;
  }
  // Two copies of the current format are taken: working is edited, and before is kept so the pin
  // can be reconnected as it was.
  AM_MEDIA_TYPE* before = nullptr;
  AM_MEDIA_TYPE* working = nullptr;
  hr = config->GetFormat(&before);
  if (SUCCEEDED(hr)) hr = config->GetFormat(&working);
  if (FAILED(hr) || !before || !working) {
    FreeMediaType(before);
    FreeMediaType(working);
    config->Release();
    SafeRelease(pin);
    return FAILED(hr) ? hr : E_FAIL;
  }
  // A connected pin cannot change its format: the connection is taken apart
  // and made again at the end.
  IPin* peer = nullptr;
  if (pin && SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
    IGraphBuilder* builder = nullptr;
    if (SUCCEEDED(graph->QueryGraph(IID_IGraphBuilder, reinterpret_cast<void**>(&builder)))) {
      builder->Disconnect(peer);
      builder->Disconnect(pin);
      builder->Release();
    }
  }
  hr = ApplyCaptureFormat(config, working, *capture);
  if (FAILED(hr)) {
    KROutputConfig output = {};
    // sizeSearch_ picks the walk. When it is set, the walk goes upward and skips sizes smaller
    // than the encoding size: an output of 300×200 first tries 320×224. When it is clear, the walk
    // goes downward from 640×480. A size the device takes is written back to *capture and reported
    // as KRM_E_CAPTURE_SIZE_CHANGED. Callers such as StartEncode return that code without tracing
    // it.
    const bool search = sizeSearch_ != 0;
    if (search) engine_->ReadOutputConfig(&output);
    HRESULT result = search ? KRM_E_NO_VALID_CAPTURE_SIZE : KRM_E_SET_CAPTURE_SIZE;
    for (int step = 0; step < 10; ++step) {
      // Upward from the smallest size that holds the encoding size, or
      // downward from the largest.
      const LONG* size = kFallbackSizes[search ? step : 9 - step];
      if (search && (size[0] < output.width || size[1] < output.height)) continue;
      KRVideoCaptureConfig tried = *capture;
      tried.width = size[0];
      tried.height = size[1];
      if (SUCCEEDED(ApplyCaptureFormat(config, working, tried))) {
        *capture = tried;
        result = KRM_E_CAPTURE_SIZE_CHANGED;
        break;
      }
    }
    // An encoding size above every fallback size tries nothing: the device
    // keeps its format, which is no success.
    hr = result;
  }
  if (peer) {
    IGraphBuilder* builder = nullptr;
    if (SUCCEEDED(graph->QueryGraph(IID_IGraphBuilder, reinterpret_cast<void**>(&builder)))) {
      // Reconnects with the edited format when hr succeeded and with the earlier format otherwise.
      // If that fails, the graph builder's ConnectDirect is given no media type and so does not
      // hold the link to a given format.
      if (FAILED(builder->ConnectDirect(pin, peer, SUCCEEDED(hr) ? working : before)))
        builder->ConnectDirect(pin, peer, nullptr);
      builder->Release();
    }
    peer->Release();
  }
  FreeMediaType(before);
  FreeMediaType(working);
  config->Release();
  SafeRelease(pin);
  return hr;
}

HRESULT CImpIGenFromLive::GetActualVideoCaptureSettings(KRVideoCaptureConfig* capture) {
  *capture = {};
  if (!engine_->Graph()) return KRM_E_FUNCTION_FAILED;
  HRESULT hr = CheckCaptureGraph();
  if (FAILED(hr)) return hr;
  IAMStreamConfig* config = nullptr;
  hr = engine_->Graph()->GetStreamConfig(videoCapture_, &config);
  if (FAILED(hr) || !config) return FAILED(hr) ? hr : KRM_E_INTERFACE_NOT_FOUND;
  AM_MEDIA_TYPE* format = nullptr;
  hr = config->GetFormat(&format);
  config->Release();
  if (FAILED(hr)) return hr;
  if (const VIDEOINFOHEADER* vih = Vih(format)) {
    capture->width = vih->bmiHeader.biWidth;
    capture->height = vih->bmiHeader.biHeight;
    capture->bitsPerPixel = vih->bmiHeader.biBitCount;
    // The rate is taken from the frame interval: 333333 gives 30.0. An interval of zero or less
    // gives 0.
    capture->frameRate = vih->AvgTimePerFrame > 0 ? float(10000000.0 / double(vih->AvgTimePerFrame)) : 0.0f;
  }
  FreeMediaType(format);
  return S_OK;
}

// Only validates and stores the values in capture_. CommitVideoCaptureSettings is what applies
// them to the device. It is refused while the graph runs (state 3).
STDMETHODIMP CImpIGenFromLive::ConfigVideoCapture(void* record) {
  if (!engine_) return KRM_E_FUNCTION_FAILED;
  if (engine_->GraphState() == 3) {
    COKRMedia::TraceText("ConfigVideoCapture", "Cannot execute while playing !");
    return E_FAIL;
  }
  if (!record) return E_INVALIDARG;
  const auto& in = *static_cast<const KRVideoCaptureConfig*>(record);
  // Each value is taken when it is valid, else the stored one stays (or
  // the default, when the stored one is itself invalid).
  if (in.frameRate > 0.0f && in.frameRate <= 35.0f)
    capture_.frameRate = in.frameRate;
  else if (!(capture_.frameRate > 0.0f && capture_.frameRate <= 35.0f))
    capture_.frameRate = 30.0f;
  // Width and height are taken or refused together, so a valid width never pairs with an old
  // height.
  if (SizeAllowed(in.width, in.height)) {
    capture_.width = in.width;
    capture_.height = in.height;
  } else if (!SizeAllowed(capture_.width, capture_.height)) {
    capture_.width = 160;
    capture_.height = 120;
  }
  if (in.bitsPerPixel >= 8 && in.bitsPerPixel <= 32)
    capture_.bitsPerPixel = in.bitsPerPixel;
  else if (!(capture_.bitsPerPixel >= 8 && capture_.bitsPerPixel <= 32))
    capture_.bitsPerPixel = 24;
  return S_OK;
}

// Hands back the stored request, not what the device uses; GetActualVideoCaptureSettings reads the
// latter.
STDMETHODIMP CImpIGenFromLive::GetConfigVideoCapture(void* record) {
  if (!record) return E_INVALIDARG;
  *static_cast<KRVideoCaptureConfig*>(record) = capture_;
  return S_OK;
}

STDMETHODIMP CImpIGenFromLive::GetVideoCaptureCapabilities(void* record) {
  if (!engine_) return KRM_E_FUNCTION_FAILED;
  if (engine_->GraphState() == 3) {
    COKRMedia::TraceText("GetVideoCaptureCapabilities", "Cannot execute while playing !");
    return KRM_E_BAD_STATE;
  }
  if (!record) return KRM_E_BAD_PARAMETER;
  auto* caps = static_cast<KRVideoCaptureCapabilities*>(record);
  HRESULT hr = CheckCaptureGraph();
  if (FAILED(hr)) return hr;
  IAMStreamConfig* config = nullptr;
  if (FAILED(engine_->Graph()->GetStreamConfig(videoCapture_, &config)) || !config)
    return KRM_E_INTERFACE_NOT_FOUND;
  // On entry, count sets how many probe sizes may be tried: 1 to 8 tries that many, and any other
  // value tries all nine. For example, 4 tries 128×96 through 176×144.
  const int32_t probes = caps->count > 0 && caps->count < 9 ? caps->count : 9;
  caps->count = 0;
  caps->highestFrameRate = 0.0f;
  REFERENCE_TIME best = 0;
  bool roomy = true;
  int capabilities = 0, capsSize = 0;
  if (SUCCEEDED(config->GetNumberOfCapabilities(&capabilities, &capsSize)) &&
      capsSize >= int(sizeof(VIDEO_STREAM_CONFIG_CAPS))) {
    BYTE* scc = static_cast<BYTE*>(CoTaskMemAlloc(size_t(capsSize)));
    // Stops at the first append that fails for lack of memory, and stops when the caps buffer
    // could not be allocated.
    for (int i = 0; scc && i < capabilities && roomy; ++i) {
      AM_MEDIA_TYPE* mt = nullptr;
      // Only entries that return S_OK are used, and the media type of each entry is freed before
      // the next.
      if (config->GetStreamCaps(i, &mt, scc) != S_OK) continue;
      const auto* c = reinterpret_cast<const VIDEO_STREAM_CONFIG_CAPS*>(scc);
      if (SizeAllowed(c->InputSize.cx, c->InputSize.cy)) roomy = AppendSize(caps, c->InputSize.cx, c->InputSize.cy);
      // The highest rate is the one of the shortest interval.
      TakeInterval(c->MinFrameInterval, &best);
      FreeMediaType(mt);
    }
    CoTaskMemFree(scc);
  }
  // A device that lists no allowed size is probed by setting each probe size in turn. A size it
  // takes is listed along with that format's frame interval.
  if (caps->count == 0 && roomy) {
    AM_MEDIA_TYPE* before = nullptr;
    if (SUCCEEDED(config->GetFormat(&before)) && Vih(before)) {
      for (int32_t i = 0; i < probes && roomy; ++i) {
        AM_MEDIA_TYPE* tried = CopyType(before);
        VIDEOINFOHEADER* vih = Vih(tried);
        if (!vih) {
          FreeMediaType(tried);
          break;
        }
        vih->bmiHeader.biWidth = kProbeSizes[i][0];
        vih->bmiHeader.biHeight = kProbeSizes[i][1];
        vih->bmiHeader.biSizeImage =
            DWORD(double(vih->bmiHeader.biBitCount) * 0.125 * kProbeSizes[i][0] * kProbeSizes[i][1]);
        tried->lSampleSize = vih->bmiHeader.biSizeImage;
        if (SUCCEEDED(config->SetFormat(tried))) {
          roomy = AppendSize(caps, kProbeSizes[i][0], kProbeSizes[i][1]);
          TakeInterval(vih->AvgTimePerFrame, &best);
        }
        FreeMediaType(tried);
      }
      // Puts back the format the device had before the probing.
      config->SetFormat(before);
    }
    FreeMediaType(before);
  }
  config->Release();
  // The sizes found so far stay in caps, but highestFrameRate is left at 0.
  if (!roomy) return KRM_E_OUT_OF_MEMORY;
  // For example, a shortest interval of 333333 gives 30.0.
  caps->highestFrameRate = best > 0 ? float(10000000.0 / double(best)) : 0.0f;
  return caps->count ? S_OK : KRM_E_FUNCTION_FAILED;
}

// Each call first stores the rate in force in savedFrameRate_, which ResetSrcFrameRate and the
// failure path of StartEncode use to go back. The rate is capped at 35: a request of 50 gives 35.
// The result is written both as the encoder's source rate and as the output rate. The results of
// the getters are not checked.
HRESULT CImpIGenFromLive::UpdateCaptureSrcFrameRate(float rate) {
  IKRMediaConfig* config = engine_->MediaConfig();
  if (!config) {
    COKRMedia::TraceText("UpdateCaptureSrcFrameRate", "Interface not found");
    return KRM_E_INTERFACE_NOT_FOUND;
  }
  KROutputConfig output;
  KRVideoEncoderConfig video;
  config->GetConfigOutput(&output);
  config->GetConfigVideoEncoder(&video);
  savedFrameRate_ = capture_.frameRate;
  // A rate that is no rate keeps the one in force.
  if (rate > 0.0f) capture_.frameRate = rate <= 35.0f ? rate : 35.0f;
  video.sourceFrameRate = capture_.frameRate;
  output.frameRate = capture_.frameRate;
  config->ConfigVideoEncoder(&video);
  config->ConfigOutput(&output);
  config->Release();
  return S_OK;
}

// Applies only to stream types 2 and 3, the ones with video. A preview-only graph walks the
// fallback sizes downward, while an encoding graph searches upward from the encoding size.
HRESULT CImpIGenFromLive::ResetSrcFrameRate(const KROutputConfig& output) {
  if (output.streamType != 2 && output.streamType != 3) return S_OK;
  UpdateCaptureSrcFrameRate(savedFrameRate_);
  sizeSearch_ = previewOnly_ ? 0 : 1;
  HRESULT hr = CommitVideoCaptureSettings(&capture_);
  if (FAILED(hr) && hr != KRM_E_CAPTURE_SIZE_CHANGED)
    COKRMedia::TraceText("ResetSrcFrameRate", "Wrong video capture config");
  return hr;
}

// ---- dialogs ---------------------------------------------------------------------------

HRESULT CImpIGenFromLive::ShowPropertyPages(IUnknown* object, HWND parent) {
  ISpecifyPropertyPages* specify = nullptr;
  if (!object || FAILED(object->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify))))
    return KRM_E_INTERFACE_NOT_FOUND;
  // pElems is freed on every path. GetPages leaves it null on failure, which CoTaskMemFree
  // ignores.
  CAUUID pages = {};
  HRESULT hr = specify->GetPages(&pages);
  specify->Release();
  if (FAILED(hr) || pages.cElems == 0) {
    CoTaskMemFree(pages.pElems);
    return KRM_E_INTERFACE_NOT_FOUND;
  }
  hr = OleCreatePropertyFrame(parent, 30, 30, nullptr, 1, &object, pages.cElems, pages.pElems, 0, 0, nullptr);
  CoTaskMemFree(pages.pElems);
  return FAILED(hr) ? KRM_E_FUNCTION_FAILED : S_OK;
}

STDMETHODIMP CImpIGenFromLive::DisplayVidCaptureDlg(LONG id, HWND parent) {
  if (!engine_) return KRM_E_FUNCTION_FAILED;
  if (engine_->GraphState() == 3) {
    COKRMedia::TraceText("DisplayVidCaptureDlg", "Cannot execute while playing !");
    return KRM_E_BAD_STATE;
  }
  // Ids 1 to 9 are accepted except 3. Ids 1, 2 and 4 open the driver's dialogs, 5 the device's
  // pages, 6 and 8 the stream format of the capture or preview pin, 7 the tuner, and 9 the
  // crossbar upstream.
  if (id < 1 || id > 9 || id == 3) return KRM_E_BAD_PARAMETER;
  HRESULT hr = CheckCaptureGraph();
  if (FAILED(hr)) return hr;
  CCustomGraph* graph = engine_->Graph();
  IUnknown* object = nullptr;
  switch (id) {
    case 1:
    case 2:
    case 4: {
      // The driver's own dialogs (a VfW capture driver's); none: not found.
      IAMVfwCaptureDialogs* dialogs = nullptr;
      if (FAILED(videoCapture_->QueryInterface(IID_IAMVfwCaptureDialogs, reinterpret_cast<void**>(&dialogs))))
        return KRM_E_INTERFACE_NOT_FOUND;
      const VfwCaptureDialogs which = id == 1 ? VfwCaptureDialog_Source
                                      : id == 2 ? VfwCaptureDialog_Format
                                                : VfwCaptureDialog_Display;
      hr = dialogs->HasDialog(which) == S_OK ? dialogs->ShowDialog(which, parent) : KRM_E_INTERFACE_NOT_FOUND;
      dialogs->Release();
      // Any failure other than a missing dialog becomes KRM_E_FUNCTION_FAILED.
      return FAILED(hr) && hr != KRM_E_INTERFACE_NOT_FOUND ? KRM_E_FUNCTION_FAILED : hr;
    }
    case 5:
      return ShowPropertyPages(videoCapture_, parent);
    case 6:
    case 8:
      graph->FindInterface(id == 6 ? &PIN_CATEGORY_CAPTURE : &PIN_CATEGORY_PREVIEW, nullptr, videoCapture_,
                           IID_IAMStreamConfig, reinterpret_cast<void**>(&object));
      break;
    case 7:
      graph->FindInterface(&PIN_CATEGORY_CAPTURE, nullptr, videoCapture_, IID_IAMTVTuner,
                           reinterpret_cast<void**>(&object));
      break;
    case 9:
      graph->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, videoCapture_, IID_IAMCrossbar,
                           reinterpret_cast<void**>(&object));
      break;
  }
  if (!object) return KRM_E_INTERFACE_NOT_FOUND;
  hr = ShowPropertyPages(object, parent);
  object->Release();
  return hr;
}

STDMETHODIMP CImpIGenFromLive::DisplayVideoCaptureDlg(LONG id, HWND parent) {
  if (id != 1 && id != 2 && id != 4) return KRM_E_BAD_PARAMETER;
  HRESULT hr = DisplayVidCaptureDlg(id, parent);
  // Without driver dialogs the capture pin's format pages stand in.
  if (hr == KRM_E_INTERFACE_NOT_FOUND) hr = DisplayVidCaptureDlg(6, parent);
  if (FAILED(hr)) return hr;
  // The dialog may have changed the device's format. Removing the camera clears captureChecked_,
  // so GetActualVideoCaptureSettings adds the camera again and reads its format, and
  // ConfigVideoCapture stores that format, validated, as the request.
  RemoveCaptureDevice(0);
  KRVideoCaptureConfig actual;
  hr = GetActualVideoCaptureSettings(&actual);
  if (SUCCEEDED(hr)) hr = ConfigVideoCapture(&actual);
  return hr;
}

// ---- the graphs ----------------------------------------------------------------------------

HRESULT CImpIGenFromLive::SetCaptureClock() {
  // The audio device's clock comes first, then the video device's. Failing both, a system clock
  // instance is created. The chosen clock is set on each held device. S_FALSE means no clock could
  // be found or made.
  IReferenceClock* clock = nullptr;
  for (IBaseFilter* filter : {audioCapture_, videoCapture_})
    if (!clock && filter && FAILED(filter->GetSyncSource(&clock))) clock = nullptr;
  if (!clock && FAILED(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                                        reinterpret_cast<void**>(&clock))))
    clock = nullptr;
  if (!clock) return S_FALSE;
  for (IBaseFilter* filter : {audioCapture_, videoCapture_})
    if (filter) filter->SetSyncSource(clock);
  clock->Release();
  return S_OK;
}

// Always returns S_OK. A camera without a preview pin, or a preview that cannot be rendered, only
// turns preview mode off (0).
HRESULT CImpIGenFromLive::PreviewCapture(const KRDestinationWindow& destination) {
  CCustomGraph* graph = engine_->Graph();
  IPin* preview = nullptr;
  if (!videoCapture_ || FAILED(graph->FindPinByCategory(videoCapture_, PIN_CATEGORY_PREVIEW, &preview))) {
    engine_->SetPreviewMode(0);
    return S_OK;
  }
  HRESULT hr = graph->Render(preview);
  preview->Release();
  if (FAILED(hr)) {
    COKRMedia::TraceText("StartEncode", "The capture format is not supported");
    engine_->SetPreviewMode(0);
    return S_OK;
  }
  engine_->SetPreviewMode(1);
  graph->SetVideoWindow(destination.window, &destination.rect, WS_CHILD | WS_CLIPSIBLINGS, nullptr, 0);
  return S_OK;
}

STDMETHODIMP CImpIGenFromLive::StartEncode(LONG run) {
  COKRMedia* e = engine_;
  if (!e) return KRM_E_FUNCTION_FAILED;
  // Set to 1 so that a refused capture size searches upward from the encoding size.
  sizeSearch_ = 1;
  if (e->GraphState() == 3) {
    COKRMedia::TraceText("StartEncode", "The control must be stopped");
    return KRM_E_MUST_BE_STOPPED;
  }
  // The graph was already built by a start that left the run pending for a stream, so only the run
  // is left to do.
  if (e->RunPending()) {
    e->SetLive(true);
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
  if (const HRESULT cannot = e->CheckOutputFile(output, "StartEncode"); FAILED(cannot)) return cannot;
  const LONG type = output.streamType;
  // Types 2 and 3 carry video, and types 1, 3 and 5 carry audio. Types 1 and 5 get a graph without
  // the camera; the video types go through CheckCaptureGraph.
  const bool withVideo = type == 2 || type == 3;
  const bool withAudio = type == 1 || type == 3 || type == 5;
  HRESULT hr = type == 1 || type == 5 ? e->CreateGraph(1) : CheckCaptureGraph();
  if (FAILED(hr)) {
    COKRMedia::TraceError("StartEncode", hr);
    return hr;
  }
  CCustomGraph* graph = e->Graph();
  if (!graph || !graph->HasGraph()) return KRM_E_FUNCTION_FAILED;
  if (type == 2) {
    IBaseFilter* audio = nullptr;
    if (SUCCEEDED(graph->FindFilterByName(kCaptureNames[1], &audio)) && audio) {
      audio->Release();
      // A video-only encoding (type 2) takes out any microphone left in the graph by an earlier
      // run.
      RemoveCaptureDevice(1);
    }
  }
  if (withVideo) {
    // With two layers the second layer's rate drives the capture, otherwise the first layer's. On
    // failure the rate in force before is put back.
    UpdateCaptureSrcFrameRate(video.frameRate[video.layers == 2 ? 1 : 0]);
    hr = CommitVideoCaptureSettings(&capture_);
    if (FAILED(hr)) {
      if (hr != KRM_E_CAPTURE_SIZE_CHANGED) COKRMedia::TraceText("StartEncode", "Wrong video capture config");
      UpdateCaptureSrcFrameRate(savedFrameRate_);
      return hr;
    }
  }
  if (type == 1 || type == 5) {
    IBaseFilter* camera = nullptr;
    if (SUCCEEDED(graph->FindFilterByName(kCaptureNames[0], &camera)) && camera) {
      camera->Release();
      RemoveCaptureDevice(0);
    }
  }
  if (withAudio) {
    if (!audioCapture_) {
      hr = GetCaptureFilter(1);
      if (FAILED(hr) || !audioCapture_) {
        COKRMedia::TraceText("StartEncode", "Audio capture device not detected");
        return FAILED(hr) ? hr : KRM_E_AUDIO_DEVICE_NOT_AVAILABLE;
      }
    }
    hr = AddCaptureFilter(1);
    if (FAILED(hr)) {
      COKRMedia::TraceError("StartEncode", hr);
      return hr;
    }
  }
  // The clock is set before the encoders are created. Its result is not checked.
  SetCaptureClock();
  hr = e->CreateKRFilters(type, 0);
  if (FAILED(hr)) return hr;
  if (type == 5) {
    hr = e->StartStillImage("StartEncode");
    if (FAILED(hr)) return hr;
  }
  if (withVideo) {
    if (!videoCapture_ || !e->VideoEncoder()) {
      COKRMedia::TraceText("StartEncode", "No video capture filter created");
      return E_FAIL;
    }
    // The first pin of the device is joined to the first pin of the encoder.
    if (FAILED(graph->ConnectPinsByIndex(videoCapture_, e->VideoEncoder(), 1, 1))) {
      COKRMedia::TraceError("StartEncode: Video Capture-Video Encoder", KRM_E_VIDEO_DEVICE_NOT_AVAILABLE);
      return KRM_E_VIDEO_DEVICE_NOT_AVAILABLE;
    }
    hr = e->CommitVideoEncoderSettings();
    if (FAILED(hr)) {
      COKRMedia::TraceError("StartEncode: ERROR configuring Video Encoder", hr);
      return hr;
    }
  }
  if (withAudio) {
    if (!audioCapture_ || !e->AudioEncoder()) {
      COKRMedia::TraceText("StartEncode", "No audio capture filter created");
      return E_FAIL;
    }
    if (FAILED(graph->ConnectPinsByIndex(audioCapture_, e->AudioEncoder(), 1, 1))) {
      COKRMedia::TraceError("StartEncode: AudioCapture-AudioEncoder", KRM_E_AUDIO_DEVICE_NOT_AVAILABLE);
      return KRM_E_AUDIO_DEVICE_NOT_AVAILABLE;
    }
  }
  hr = e->ConnectEncodersToOutput(type, true);
  if (FAILED(hr)) return hr;
  if (withVideo) {
    hr = e->CommitEncodingParamToOutput();
    if (FAILED(hr)) {
      COKRMedia::TraceError("StartEncode", hr);
      return hr;
    }
    const LONG preview = e->PreviewType();
    // Preview type 1 shows the camera's own preview pin, types 0 and 2 show the encoded video, and
    // any other type is only traced.
    if (preview == 1)
      PreviewCapture(destination);
    else if (preview == 0 || preview == 2)
      e->PreviewEncodedVideo(destination, "StartEncode", false);
    else
      COKRMedia::TraceError("StartEncode", E_FAIL);
  }
  // The result of setting the notify window becomes the return value unless a later start replaces
  // it.
  hr = graph->SetNotifyWindow(events.window, UINT(events.message));
  e->SetGraphState(1);
  e->SetLive(true);
  previewOnly_ = 0;
  capturePrepared_ = withVideo ? 1 : 0;
  // Cleared so that the next CheckCaptureGraph adds the camera to the rebuilt graph again.
  captureChecked_ = 0;
  // A stream waits for its first player; the next start runs the graph.
  if (output.mediaOutputType == 4 || output.mediaOutputType == 5 || output.mediaOutputType == 12) {
    e->SetRunPending(true);
    return hr;
  }
  return run ? e->StartGraph() : hr;
}

STDMETHODIMP CImpIGenFromLive::StartPreview(LONG build, LONG run) {
  COKRMedia* e = engine_;
  if (!e) return KRM_E_FUNCTION_FAILED;
  // Set to 0 so that a refused capture size walks downward from 640×480.
  sizeSearch_ = 0;
  HRESULT hr = S_OK;
  // With build 0, only the mode flags are set and, when run is set, the graph that already exists
  // is started.
  if (build) {
    KROutputConfig output;
    KRDestinationWindow destination;
    KREventWindow events;
    if (!e->ReadSourceRecords(&output, &destination, &events, nullptr)) {
      COKRMedia::TraceError("StartPreview", KRM_E_INTERFACE_NOT_FOUND);
      return KRM_E_INTERFACE_NOT_FOUND;
    }
    hr = CommitVideoCaptureSettings(&capture_);
    if (FAILED(hr)) {
      if (hr != KRM_E_CAPTURE_SIZE_CHANGED) COKRMedia::TraceText("StartPreview", "Wrong video capture config");
      return hr;
    }
    IBaseFilter* grabber = nullptr;
    hr = e->CreateGrabFilter(&grabber);
    if (FAILED(hr)) return hr;
    // The capture pin's video goes through the grabber to a renderer the graph chooses, since no
    // sink is given.
    if (FAILED(e->Graph()->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, videoCapture_, grabber, nullptr)))
      return KRM_E_VIDEO_DEVICE_NOT_AVAILABLE;
    hr = e->Graph()->SetVideoWindow(destination.window, &destination.rect, WS_CHILD | WS_CLIPSIBLINGS, nullptr, 0);
  }
  e->SetLive(true);
  // A graph that is already running stays marked as running (3).
  e->SetGraphState(e->GraphState() == 3 ? 3 : 1);
  previewOnly_ = 1;
  capturePrepared_ = 1;
  captureChecked_ = 0;
  if (run) {
    // A start that failed is reported, not hidden behind the build's result.
    const HRESULT started = e->StartGraph();
    if (FAILED(started)) return started;
  }
  return hr;
}

STDMETHODIMP CImpIGenFromLive::Stop(SHORT mode) {
  COKRMedia* e = engine_;
  if (!e || !e->Graph()) return KRM_E_BAD_STATE;
  // A preview passes -1, so StopGraph skips the streamer's pause handling. Mode 1 returns at once
  // and keeps the encoding set up for the next start.
  HRESULT hr = e->StopGraph(previewOnly_ ? -1 : LONG(mode));
  if (previewOnly_ || mode == 1) return hr;
  KROutputConfig output;
  if (!e->ReadOutputConfig(&output)) return FAILED(hr) ? hr : KRM_E_INTERFACE_NOT_FOUND;
  // The capture rate goes back to the one before the encoding. Restoring it
  // commits the capture format on an emptied graph, so an output that writes
  // a file waits for the file's event (32778): emptying the graph now would
  // take the streamer away before its file is written.
  if (output.fileOutput == 0 && output.mediaOutputType != 1) ResetSrcFrameRate(output);
  return hr;
}

// ---- events, time and the picture ------------------------------------------------------

STDMETHODIMP CImpIGenFromLive::GetDSEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2) {
  if (!engine_) return KRM_E_FUNCTION_FAILED;
  return engine_->Live() ? engine_->GetDSEvent(code, param1, param2) : KRM_E_WRONG_MODE;
}

STDMETHODIMP CImpIGenFromLive::GetDSEventHandle(HANDLE* event) {
  if (!engine_) return KRM_E_FUNCTION_FAILED;
  return engine_->Live() ? engine_->GetDSEventHandle(event) : KRM_E_WRONG_MODE;
}

STDMETHODIMP CImpIGenFromLive::FreeDSEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  if (!engine_) return KRM_E_FUNCTION_FAILED;
  return engine_->Live() ? engine_->FreeDSEvent(code, param1, param2) : KRM_E_WRONG_MODE;
}

STDMETHODIMP CImpIGenFromLive::SetPreviewType(LONG type) {
  if (engine_) engine_->SetPreviewType(type);
  return S_OK;
}

STDMETHODIMP CImpIGenFromLive::GetCurrentMediaTime(double* seconds) {
  return engine_ ? engine_->GetCurrentMediaTime(seconds) : KRM_E_FUNCTION_FAILED;
}

// Works only while a preview-only live graph runs. The block returned holds a BITMAPINFOHEADER
// followed by the pixels; it comes from CoTaskMemAlloc and the caller frees it with CoTaskMemFree.
// For example, 230400 pixel bytes give a size of 40 + 230400 = 230440.
STDMETHODIMP CImpIGenFromLive::GetCurrentImage(LONG* size, BYTE** block) {
  if (!engine_) return KRM_E_FUNCTION_FAILED;
  if (!size || !block) return KRM_E_BAD_PARAMETER;
  *size = 0;
  *block = nullptr;
  if (!engine_->Live() || !capturePrepared_ || !previewOnly_) {
    COKRMedia::TraceText("GetCurrentImage", "Live capture not configured");
    return KRM_E_LIVE_NOT_CONFIGURED;
  }
  if (engine_->GraphState() != 3) {
    COKRMedia::TraceText("GetCurrentImage", "Bad state to execute this method");
    return KRM_E_BAD_STATE;
  }
  if (!engine_->Grabber()) return KRM_E_FUNCTION_FAILED;
  IKRFrameGrabber* grabber = nullptr;
  HRESULT hr = engine_->Grabber()->QueryInterface(IID_IKRFrameGrabber, reinterpret_cast<void**>(&grabber));
  if (FAILED(hr)) return KRM_E_INTERFACE_NOT_FOUND;
  BITMAPINFOHEADER header = {};
  long bytes = 0;
  BYTE* picture = nullptr;
  hr = grabber->GetCurrentImage(&header, &bytes, &picture);
  grabber->Release();
  if (FAILED(hr)) return hr;
  // A picture that comes back unusable is still freed here.
  if (bytes < 0 || !picture) {
    CoTaskMemFree(picture);
    return KRM_E_FUNCTION_FAILED;
  }
  BYTE* copy = static_cast<BYTE*>(CoTaskMemAlloc(sizeof header + size_t(bytes)));
  if (!copy) {
    CoTaskMemFree(picture);
    return KRM_E_OUT_OF_MEMORY;
  }
  std::memcpy(copy, &header, sizeof header);
  std::memcpy(copy + sizeof header, picture, size_t(bytes));
  CoTaskMemFree(picture);
  *size = LONG(sizeof header + size_t(bytes));
  *block = copy;
  return S_OK;
}

// Leaves live mode: the graph is emptied and both devices go back to the manager. The result
// returned is the one from removing the camera.
STDMETHODIMP CImpIGenFromLive::InitLive() {
  if (!engine_) return KRM_E_FUNCTION_FAILED;
  if (!engine_->Live()) {
    COKRMedia::TraceText("InitLive", "Live capture not configured");
    return KRM_E_LIVE_NOT_CONFIGURED;
  }
  engine_->DestroyGraph();
  RemoveCaptureDevice(1);
  const HRESULT hr = RemoveCaptureDevice(0);
  engine_->SetLive(false);
  capturePrepared_ = 0;
  captureChecked_ = 0;
  return hr;
}

// ---- the engine's live parts ------------------------------------------------------------

HRESULT COKRMedia::AdjustCaptureClock(LONG_PTR driftMs) {
  // The clock is picked as in SetCaptureClock: the audio device's first, then the video device's,
  // then a newly created system clock.
  IReferenceClock* clock = nullptr;
  for (IBaseFilter* filter : {genFromLive_.AudioCapture(), genFromLive_.VideoCapture()})
    if (!clock && filter && FAILED(filter->GetSyncSource(&clock))) clock = nullptr;
  HRESULT hr = S_OK;
  if (!clock)
    hr = CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                          reinterpret_cast<void**>(&clock));
  if (FAILED(hr) || !clock) return FAILED(hr) ? hr : E_FAIL;
  IAMClockAdjust* adjust = nullptr;
  hr = clock->QueryInterface(IID_IAMClockAdjust, reinterpret_cast<void**>(&adjust));
  clock->Release();
  if (FAILED(hr)) {
    TraceError("GetDSEvent", hr);
    return hr;
  }
  // Milliseconds to 100-ns units.
  hr = adjust->SetClockDelta(REFERENCE_TIME(driftMs) * 10000);
  adjust->Release();
  return hr;
}

}  // namespace mediaengine
