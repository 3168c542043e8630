#include "streamer/streamer.h"  // first: it wants winsock2 before windows.h

#include "size_gate_filter.h"

#include <new>

#include "pass_through_filter.h"
#include "streammux/mux_format.h"

namespace mediaengine {

namespace {

bool IsMuxStream(const CMediaType* mt) {
  return IsEqualGUID(*mt->Type(), MEDIATYPE_Stream) && IsEqualGUID(*mt->Subtype(), MEDIASUBTYPE_KRMuxStream);
}

// Passes the multiplexer's samples on as they are while the gate admits
// them; the writer never sees one past the limit, however late the host
// stops the run.
class CSizeGateFilter : public CPassThroughFilter {
 public:
  CSizeGateFilter(uint64_t limitBytes, const FileLayout& layout)
      : CPassThroughFilter("Size gate"), gate_(limitBytes, layout) {}

  HRESULT CheckInputType(const CMediaType* in) override { return IsMuxStream(in) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
  HRESULT Receive(IMediaSample* sample) override {
    BYTE* data = nullptr;
    const long length = sample->GetActualDataLength();
    const bool admitted =
        SUCCEEDED(sample->GetPointer(&data)) && length > 0 && gate_.Admit(data, static_cast<size_t>(length));
    HRESULT hr = admitted ? m_pOutput->Deliver(sample) : S_OK;
    if (gate_.TakeClosing()) {
      streammux::SampleHeader h;
      if (data && streammux::ReadHeader(data, static_cast<size_t>(length), &h)) TellStreamerCut(h.startMs);
      CAutoLock lock(&told_);
      closedUntold_ = true;
      if (running_) Tell();
    }
    return hr;
  }
  // Said once the graph runs: samples flow while it pauses, and Wine runs
  // a graph whose preview renderer waits for its first picture only once
  // that came. A stop the host made of an earlier word reached the
  // streamer before its Run, when it still held what it had for the
  // server's Play, and dropped it: the file had no picture (3 KB beside
  // AAC). The streamer, downstream, runs before the gate.
  STDMETHODIMP Run(REFERENCE_TIME start) override {
    const HRESULT hr = CTransformFilter::Run(start);
    CAutoLock lock(&told_);
    running_ = SUCCEEDED(hr);
    if (running_ && closedUntold_) Tell();
    return hr;
  }
  STDMETHODIMP Pause() override {
    {
      CAutoLock lock(&told_);
      running_ = false;
    }
    return CTransformFilter::Pause();
  }
  STDMETHODIMP Stop() override {
    {
      CAutoLock lock(&told_);
      running_ = false;
    }
    return CTransformFilter::Stop();
  }

 private:
  // The file ends where the sample that closed the gate begins: no picture
  // before it shows past that (one picture of 0.54/s beside the sound that
  // fit ran its 1.85 s). The stream's end, which comes later as the source
  // reads on, does not say where.
  void TellStreamerCut(uint32_t ms) {
    IPin* to = m_pOutput ? m_pOutput->GetConnected() : nullptr;
    PIN_INFO info = {};
    if (!to || FAILED(to->QueryPinInfo(&info)) || !info.pFilter) return;
    IKRStreamerControl* streamer = nullptr;
    if (SUCCEEDED(info.pFilter->QueryInterface(IID_IKRStreamerControl, reinterpret_cast<void**>(&streamer)))) {
      streamer->SetParam(KRSTREAMER_PARAM_CUT_AT, static_cast<LONG_PTR>(ms), 0);
      streamer->Release();
    }
    info.pFilter->Release();
  }

  // Under told_; the host ends the run as at the size limit.
  void Tell() {
    closedUntold_ = false;
    NotifyEvent(kEventSizeLimitReached, static_cast<LONG_PTR>(gate_.Estimate()), static_cast<LONG_PTR>(gate_.Limit()));
  }

  SizeGate gate_;
  CCritSec told_;
  bool running_ = false, closedUntold_ = false;
};

}  // namespace

IBaseFilter* CreateSizeGateFilter(uint64_t limitBytes, const FileLayout& layout) {
  auto* filter = new (std::nothrow) CSizeGateFilter(limitBytes, layout);
  if (!filter) return nullptr;
  IBaseFilter* out = nullptr;
  if (FAILED(filter->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&out)))) {
    delete filter;
    return nullptr;
  }
  return out;
}

}  // namespace mediaengine

// The base classes register a DLL's filter templates; the engine's gate is
// made by the engine alone and never registered, and the engine has no
// templates (its own DLL entry points are in exports.cpp).
STDAPI AMovieDllRegisterServer2(BOOL) { return S_FALSE; }
