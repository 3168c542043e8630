// The authoring chain every source ends in: encoders, multiplexer, streamer,
// and the frame grabber; created by class id and connected by pin ids.
#include "streamer/streamer.h"  // first: it wants winsock2 before windows.h

#include "size_gate_filter.h"

#include <mmreg.h>
#include <oleauto.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <string>
#include <vector>

#include "audioencfilter/guids.h"
#include "framegrabber/grabber.h"
#include "mediaengine/commit.h"
#include "mediaengine/errors.h"
#include "mediaengine/media.h"
#include "release.h"
#include "streammux/mux_format.h"
#include "videoencoder/interfaces.h"

namespace mediaengine {

namespace {

// Clears the out pointer before creating the filter, so the caller never sees a stale value when
// creation fails.
HRESULT CreateFilter(REFCLSID clsid, IBaseFilter** filter) {
  *filter = nullptr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

// The first pin of the given direction, with a reference.
HRESULT FirstPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** found) {
  *found = nullptr;
  IEnumPins* pins = nullptr;
  HRESULT hr = filter->EnumPins(&pins);
  if (FAILED(hr)) return hr;
  IPin* pin = nullptr;
  // Each pin that does not match is released; the matching pin keeps its reference and passes to
  // the caller.
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) {
      *found = pin;
      break;
    }
    pin->Release();
  }
  pins->Release();
  // A filter with no pins of that direction, or no pins at all, gives VFW_E_NOT_FOUND.
  return *found ? S_OK : VFW_E_NOT_FOUND;
}

}  // namespace

// Takes the pointer by reference, so SafeRelease acts on the member itself; a null member is
// ignored.
void COKRMedia::DropFilter(IBaseFilter*& filter) {
  if (!filter) return;
  if (graph_) graph_->RemoveFilter(filter);
  SafeRelease(filter);
}

// The caller's specific code replaces the COM code. If AddFilter fails, the new filter is
// released, so no filter stays in the slot unless it is also in the graph.
HRESULT COKRMedia::AddNewFilter(REFCLSID clsid, LPCWSTR name, const char* createFailure, HRESULT failure,
                                IBaseFilter** slot) {
  HRESULT hr = CreateFilter(clsid, slot);
  if (FAILED(hr)) {
    TraceText("CreateKRFilters", createFailure);
    return failure;
  }
  hr = graph_->AddFilter(*slot, name);
  if (FAILED(hr)) {
    TraceError("CreateKRFilters", hr);
    SafeRelease(*slot);
    return failure;
  }
  return S_OK;
}

// Each of media 2, 3 and 5 adds the video encoder, and each of 1, 3 and 5 adds the audio encoder;
// the streamer and multiplexer are added in every case. For example, media 3 builds all four
// filters, while media 4 builds only the streamer and multiplexer. The second argument is not
// read.
HRESULT COKRMedia::CreateKRFilters(LONG media, LONG /*ignored*/) {
  if (!graph_ || !graph_->HasGraph()) {
    TraceText("CreateKRFilters", "No graph created !");
    return KRM_E_FUNCTION_FAILED;
  }
  HRESULT hr = S_OK;
  if (media == 2 || media == 3 || media == 5) {
    hr = AddNewFilter(CLSID_KRVideoEncoder, L"Video encoder", "Cannot create video encoder",
                      KRM_E_CREATE_VIDEO_ENCODER, &videoEncoder_);
    if (SUCCEEDED(hr)) {
      IPin* input = nullptr;
      // The encoder counts as usable only if it has an input pin; that pin is released at once,
      // since only its presence matters.
      if (FAILED(FirstPin(videoEncoder_, PINDIR_INPUT, &input))) {
        TraceText("CreateKRFilters", "Cannot create video encoder");
        hr = KRM_E_CREATE_VIDEO_ENCODER;
      }
      SafeRelease(input);
    }
  }
  if (SUCCEEDED(hr) && (media == 1 || media == 3 || media == 5)) {
    hr = AddNewFilter(CLSID_KRAudEncFlt, L"Audio encoder", "Cannot create audio encoder",
                      KRM_E_CREATE_AUDIO_ENCODER, &audioEncoder_);
    // The audio settings are committed as soon as the encoder is in the graph; a failure here
    // removes everything built so far.
    if (SUCCEEDED(hr)) hr = CommitAudioEncoderSettings();
  }
  if (SUCCEEDED(hr))
    hr = AddNewFilter(CLSID_KRStreamer, L"KRStreamer filter", "Cannot create streamer filter",
                      KRM_E_CREATE_STREAMER, &streamer_);
  if (SUCCEEDED(hr))
    hr = AddNewFilter(CLSID_KRStreamMux, L"KRStreamMux filter", "Cannot create Mux filter", KRM_E_CREATE_MUX,
                      &multiplexer_);
  // Output settings are committed only once both the streamer and the multiplexer exist.
  if (SUCCEEDED(hr)) hr = CommitOutputSettings();
  if (FAILED(hr)) {
    // No half-built chain stays behind.
    DropFilter(videoEncoder_);
    DropFilter(audioEncoder_);
    DropFilter(streamer_);
    DropFilter(multiplexer_);
  }
  return hr;
}

// Any earlier grabber reference is released first. The caller's pointer shares the member's
// reference: no AddRef is taken for it.
HRESULT COKRMedia::CreateGrabFilter(IBaseFilter** grabber) {
  if (!grabber) {
    TraceText("CreateGrabFilter", "Bad parameter");
    return KRM_E_BAD_PARAMETER;
  }
  if (!graph_ || !graph_->HasGraph()) return KRM_E_FUNCTION_FAILED;
  SafeRelease(grabber_);
  HRESULT hr = CreateFilter(CLSID_KRFrameGrabber, &grabber_);
  if (FAILED(hr)) {
    TraceText("CreateGrabFilter", "Cannot create frame grabber");
    return hr;
  }
  hr = graph_->AddFilter(grabber_, L"Grabber filter");
  if (FAILED(hr)) {
    TraceError("CreateGrabFilter", hr);
    SafeRelease(grabber_);
    return hr;
  }
  *grabber = grabber_;
  return S_OK;
}

// Starts from the source's first pin, whatever its direction, and follows its connection to the
// filter downstream. That filter's first pin whose first media type is audio is connected to the
// encoder's "Audio in".
HRESULT COKRMedia::ConnectSourceToAudioEnc(IBaseFilter* source) {
  if (!source || !audioEncoder_ || !graph_) return KRM_E_BAD_PARAMETER;
  IPin* first = nullptr;
  IEnumPins* pins = nullptr;
  HRESULT hr = source->EnumPins(&pins);
  if (FAILED(hr)) return hr;
  hr = pins->Next(1, &first, nullptr);
  pins->Release();
  // S_FALSE from Next means the source has no pins.
  if (hr != S_OK) return hr == S_FALSE ? VFW_E_NOT_FOUND : hr;
  IPin* downstreamPin = nullptr;
  hr = first->ConnectedTo(&downstreamPin);
  first->Release();
  if (FAILED(hr)) return hr;
  PIN_INFO info = {};
  hr = downstreamPin->QueryPinInfo(&info);
  downstreamPin->Release();
  // The filter reference from QueryPinInfo is kept as downstream and released on every later exit.
  if (FAILED(hr) || !info.pFilter) return E_FAIL;
  IBaseFilter* downstream = info.pFilter;

  // The first audio pin of the filter behind the source goes to the encoder.
  hr = downstream->EnumPins(&pins);
  if (FAILED(hr)) {
    downstream->Release();
    return E_FAIL;
  }
  // Stays -2 when no pin of the downstream filter reports audio as its first type.
  HRESULT result = -2;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    LPWSTR id = nullptr;
    LONG kind = 0;
    // GetPinMajorType reports 2 for audio and 1 for video.
    if (SUCCEEDED(pin->QueryId(&id)) && SUCCEEDED(graph_->GetPinMajorType(downstream, id, &kind)) && kind == 2) {
      result = graph_->ConnectByPinIds(downstream, audioEncoder_, id, L"Audio in");
      // The loop stops at the first audio pin even if the connection fails, and that result is
      // returned.
      CoTaskMemFree(id);
      pin->Release();
      break;
    }
    CoTaskMemFree(id);
    pin->Release();
  }
  pins->Release();
  downstream->Release();
  return result;
}

namespace {

// Accepts a format block that lacks the cbSize field: 18 - 2 = 16 bytes is enough.
bool IsWaveAudio(const AM_MEDIA_TYPE& mt) {
  return IsEqualGUID(mt.majortype, MEDIATYPE_Audio) && IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) &&
         mt.pbFormat && mt.cbFormat >= sizeof(WAVEFORMATEX) - sizeof(WORD);
}

// Reads pbFormat without checking it, so it relies on IsWaveAudio having passed first.
bool IsPcm(const AM_MEDIA_TYPE& mt) {
  return IsEqualGUID(mt.subtype, MEDIASUBTYPE_PCM) &&
         reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->wFormatTag == WAVE_FORMAT_PCM;
}

// Zeroing the struct leaves nothing to free twice.
void FreeTypeContents(AM_MEDIA_TYPE* mt) {
  if (mt->pbFormat) CoTaskMemFree(mt->pbFormat);
  if (mt->pUnk) mt->pUnk->Release();
  *mt = {};
}

// A copy of an audio type that owns its format block.
struct Sound {
  AM_MEDIA_TYPE type = {};
  std::vector<BYTE> format;
  bool found = false;
  // pUnk is dropped, so no reference is held. pbFormat then points into this object's own vector,
  // which means a copied Sound would still point at the original's bytes.
  void Take(const AM_MEDIA_TYPE& mt) {
    type = mt;
    type.pUnk = nullptr;
    format.assign(mt.pbFormat, mt.pbFormat + mt.cbFormat);
    type.pbFormat = format.data();
    found = true;
  }
  const WAVEFORMATEX& Wave() const { return *reinterpret_cast<const WAVEFORMATEX*>(format.data()); }
};

// The sound down the chain from `pin`: the PCM of the last connection that
// carries PCM (a decoder's output), else what the chain's first unconnected
// pin offers.
void FollowSound(IPin* start, Sound* sound) {
  // Walks at most 8 connections. From each connected pin it moves on to the first output pin of
  // the peer filter. For example, in source→splitter (compressed)→decoder (PCM)→renderer, the
  // compressed type is taken first and then replaced by the PCM. The walk ends at the renderer,
  // which has no output pin.
  IPin* pin = start;
  // The extra reference lets the loop release every pin the same way, including the caller's.
  pin->AddRef();
  for (int step = 0; pin && step < 8; ++step) {
    IPin* peer = nullptr;
    IPin* next = nullptr;
    if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
      AM_MEDIA_TYPE mt = {};
      if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
        if (IsWaveAudio(mt) && (IsPcm(mt) || !sound->found)) sound->Take(mt);
        FreeTypeContents(&mt);
      }
      PIN_INFO info = {};
      if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
        FirstPin(info.pFilter, PINDIR_OUTPUT, &next);
        info.pFilter->Release();
      }
      peer->Release();
    } else if (!sound->found) {
      IEnumMediaTypes* types = nullptr;
      if (SUCCEEDED(pin->EnumMediaTypes(&types)) && types) {
        AM_MEDIA_TYPE* mt = nullptr;
        while (!sound->found && types->Next(1, &mt, nullptr) == S_OK) {
          if (IsWaveAudio(*mt)) sound->Take(*mt);
          FreeTypeContents(mt);
          CoTaskMemFree(mt);
        }
        types->Release();
      }
    }
    pin->Release();
    pin = next;
  }
  // Releases the pin still held when the walk stops after 8 steps.
  if (pin) pin->Release();
}

}  // namespace

// Returns an empty string whenever there is nothing to report: no pin, no encoder, no PCM found,
// no "Audio in" pin, or the type is accepted. Any QueryAccept result other than S_OK, S_FALSE
// included, counts as a refusal.
std::u16string COKRMedia::RefusedSoundReason(IPin* pin) {
  if (!pin || !audioEncoder_) return {};
  Sound sound;
  FollowSound(pin, &sound);
  if (!sound.found || !IsPcm(sound.type)) return {};
  IPin* in = nullptr;
  if (FAILED(audioEncoder_->FindPin(L"Audio in", &in)) || !in) return {};
  const bool taken = in->QueryAccept(&sound.type) == S_OK;
  in->Release();
  if (taken) return {};
  const WAVEFORMATEX& wave = sound.Wave();
  return SourceAudioRefusalText(wave.nChannels, wave.wBitsPerSample, LONG(wave.nSamplesPerSec));
}

void COKRMedia::TellStartReason(const char* operation, const std::u16string& reason) {
  if (reason.empty()) return;
  // Each UTF-16 unit is narrowed to one char for the trace, so non-ASCII text is mangled there.
  TraceText(operation, std::string(reason.begin(), reason.end()).c_str());
  // The start's code is all a host gets back; the reason goes beside it.
  ICreateErrorInfo* create = nullptr;
  // Without an error object the reason reaches only the trace.
  if (FAILED(CreateErrorInfo(&create)) || !create) return;
  const std::wstring text(reason.begin(), reason.end());
  create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
  create->SetSource(const_cast<LPOLESTR>(L"KRMedia.KRMedia.1"));
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
    SetErrorInfo(0, info);
    info->Release();
  }
  create->Release();
}

// A failed pin lookup returns its code untraced; only a failed Connect is traced under traceName.
HRESULT COKRMedia::ConnectOutputPin(IBaseFilter* from, IBaseFilter* to, LPCWSTR inputId, const char* traceName) {
  IPin* out = nullptr;
  IPin* in = nullptr;
  HRESULT hr = FirstPin(from, PINDIR_OUTPUT, &out);
  if (SUCCEEDED(hr)) hr = to->FindPin(inputId, &in);
  if (SUCCEEDED(hr)) {
    hr = graph_->Connect(out, in);
    if (FAILED(hr)) TraceError(traceName, hr);
  }
  SafeRelease(out);
  SafeRelease(in);
  return hr;
}

// A null encoder argument skips that stream.
HRESULT COKRMedia::ConnectToOutput(IBaseFilter* videoEncoder, IBaseFilter* audioEncoder) {
  if (!graph_ || !multiplexer_ || !streamer_) {
    TraceText("ConnectToOutput", "KRStreamer filter not instantiated");
    return KRM_E_FUNCTION_FAILED;
  }
  HRESULT hr = S_OK;
  if (videoEncoder) {
    hr = ConnectOutputPin(videoEncoder, multiplexer_, L"Video in", "VideoEnc-Output(stream or file)");
    if (FAILED(hr)) return hr;
  }
  if (audioEncoder) {
    hr = ConnectOutputPin(audioEncoder, multiplexer_, L"Audio in", "AudioEnc-Output(stream or file)");
    if (FAILED(hr)) return hr;
  }
  const uint64_t limit = sizeGateLimit_;
  // The limit applies to one call only: it is cleared before any step that can fail, so a failed
  // connection does not reuse it.
  sizeGateLimit_ = 0;
  // With a limit of 0, the multiplexer feeds the streamer directly. Otherwise a size gate sits
  // between them.
  if (!limit) return ConnectOutputPin(multiplexer_, streamer_, L"KRStreamer Input", "ConnectToOutput");
  // A gate from an earlier call is released before the new one is made.
  SafeRelease(sizeGate_);
  sizeGate_ = CreateSizeGateFilter(limit, sizeGateLayout_);
  if (!sizeGate_) return KRM_E_OUT_OF_MEMORY;
  hr = graph_->AddFilter(sizeGate_, L"Size gate");
  if (FAILED(hr)) {
    TraceError("ConnectToOutput", hr);
    SafeRelease(sizeGate_);
    return hr;
  }
  hr = ConnectOutputPin(multiplexer_, sizeGate_, L"In", "Multiplexer-Size gate");
  if (SUCCEEDED(hr)) hr = ConnectOutputPin(sizeGate_, streamer_, L"KRStreamer Input", "ConnectToOutput");
  return hr;
}

HRESULT COKRMedia::RemoveVideoEncoder() {
  if (!videoEncoder_) return S_OK;
  // Without a graph the encoder is only released. The removal's result is returned even though the
  // release always happens.
  HRESULT hr = graph_ ? graph_->RemoveFilter(videoEncoder_) : S_OK;
  SafeRelease(videoEncoder_);
  return hr;
}

}  // namespace mediaengine
