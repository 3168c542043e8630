// The stop positions of a media file source's streams.
#include "source_streams.h"

#include <uuids.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "pass_through_filter.h"
#include "release.h"

namespace mediaengine {

namespace {

// Calls `visit` with the seeking interface of each output pin of `filter`
// that has one; true when one of the calls answered true.
template <class Visit>
bool VisitSeekablePins(IBaseFilter* filter, Visit visit) {
  // Calls visit for every seekable output pin, even after one has answered true, and releases each
  // pin and interface after its call. Returns false when the filter is null or cannot list its
  // pins.
  bool any = false;
  IEnumPins* pins = nullptr;
  if (!filter || FAILED(filter->EnumPins(&pins)) || !pins) return false;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    IMediaSeeking* seeking = nullptr;
    // Input pins and output pins without IMediaSeeking are passed over.
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT &&
        SUCCEEDED(pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking))) && seeking) {
      if (visit(seeking)) any = true;
      seeking->Release();
    }
    pin->Release();
  }
  pins->Release();
  return any;
}

// The source itself where it splits, else the parser behind each of its pins.
template <class Visit>
bool VisitStreams(IBaseFilter* source, Visit visit) {
  // If the source's own pins all answer false, or it has none that seek, the parsers behind its
  // pins are visited instead.
  if (VisitSeekablePins(source, visit)) return true;
  bool any = false;
  IEnumPins* pins = nullptr;
  if (!source || FAILED(source->EnumPins(&pins)) || !pins) return false;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    IPin* peer = nullptr;
    // Unconnected pins have no parser to visit.
    if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
      PIN_INFO info = {};
      if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
        if (VisitSeekablePins(info.pFilter, visit)) any = true;
        info.pFilter->Release();
      }
      peer->Release();
    }
    pin->Release();
  }
  pins->Release();
  return any;
}

// The gate: pictures pass as they came, from the same buffers, until the
// first from `pass` on; the encoder asks its output pin for the source's
// stop, answered as `stop`, and times the last picture's end by it.
class CPictureGate : public CPassThroughFilter {
 public:
  // Holds a reference to the encoder's input pin, used to judge input types, until the gate's
  // output connects.
  CPictureGate(REFERENCE_TIME pass, REFERENCE_TIME stop, IPin* downstream)
      : CPassThroughFilter("Picture gate"), pass_(pass), stop_(stop), downstream_(downstream) {
    if (downstream_) downstream_->AddRef();
  }
  ~CPictureGate() override { SafeRelease(downstream_); }

  // Both pins are made on the first call, with the output as the gate's own seeking pin. If either
  // fails, both are deleted and null is returned, so a later call tries again.
  CBasePin* GetPin(int n) override {
    if (!m_pInput) {
      HRESULT hr = S_OK;
      m_pInput = new (std::nothrow) CTransformInputPin("Picture gate input", this, &hr, L"In");
      m_pOutput = new (std::nothrow) OutputPin(this, &hr);
      if (!m_pInput || !m_pOutput || FAILED(hr)) {
        delete m_pInput;
        delete m_pOutput;
        m_pInput = nullptr;
        m_pOutput = nullptr;
        return nullptr;
      }
    }
    if (n == 0) return m_pInput;
    return n == 1 ? m_pOutput : nullptr;
  }
  // What the encoder takes, so that the graph puts the decoder it needs in
  // front of the gate.
  HRESULT CheckInputType(const CMediaType* in) override {
    // Non-video is refused outright. After that, the held encoder pin judges the type through
    // QueryAccept; once that pin is released, any video type passes.
    if (!IsEqualGUID(*in->Type(), MEDIATYPE_Video)) return VFW_E_TYPE_NOT_ACCEPTED;
    return !downstream_ || downstream_->QueryAccept(in) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CompleteConnect(PIN_DIRECTION direction, IPin*) override {
    // Connecting the output ends the need to judge input types by the encoder, so the held pin is
    // released.
    if (direction == PINDIR_OUTPUT) SafeRelease(downstream_);
    return S_OK;
  }
  HRESULT Receive(IMediaSample* sample) override {
    REFERENCE_TIME start = 0, stop = 0;
    // Samples whose start is at or past pass_ are dropped with S_OK, so the upstream goes on
    // delivering. With pass_ at 10 s, a picture at 9.96 s passes and one at 10 s does not. Samples
    // without times always pass.
    if (SUCCEEDED(sample->GetTime(&start, &stop)) && start >= pass_) return S_OK;
    return m_pOutput->Deliver(sample);
  }
  REFERENCE_TIME GateStop() const { return stop_; }
  IPin* Upstream() const { return m_pInput ? m_pInput->GetConnected() : nullptr; }

 private:
  // The upstream's seeking, its stop held to the gate's.
  class OutputPin : public CTransformOutputPin, public IMediaSeeking {
   public:
    OutputPin(CPictureGate* gate, HRESULT* hr)
        : CTransformOutputPin("Picture gate output", gate, hr, L"Out"), gate_(gate) {}
    // IUnknown on the seeking interface goes through the pin's own lookup and count, so that
    // interface lives exactly as long as the pin.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return CBasePin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CBasePin::Release(); }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      if (IsEqualGUID(riid, IID_IMediaSeeking)) {
        *ppv = static_cast<IMediaSeeking*>(this);
        AddRef();
        return S_OK;
      }
      return CTransformOutputPin::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP GetCapabilities(DWORD* c) override { return Pass([&](IMediaSeeking* s) { return s->GetCapabilities(c); }); }
    STDMETHODIMP CheckCapabilities(DWORD* c) override {
      return Pass([&](IMediaSeeking* s) { return s->CheckCapabilities(c); });
    }
    STDMETHODIMP IsFormatSupported(const GUID* f) override {
      return Pass([&](IMediaSeeking* s) { return s->IsFormatSupported(f); });
    }
    STDMETHODIMP QueryPreferredFormat(GUID* f) override {
      return Pass([&](IMediaSeeking* s) { return s->QueryPreferredFormat(f); });
    }
    STDMETHODIMP GetTimeFormat(GUID* f) override { return Pass([&](IMediaSeeking* s) { return s->GetTimeFormat(f); }); }
    STDMETHODIMP IsUsingTimeFormat(const GUID* f) override {
      return Pass([&](IMediaSeeking* s) { return s->IsUsingTimeFormat(f); });
    }
    STDMETHODIMP SetTimeFormat(const GUID* f) override { return Pass([&](IMediaSeeking* s) { return s->SetTimeFormat(f); }); }
    STDMETHODIMP GetDuration(LONGLONG* d) override { return Pass([&](IMediaSeeking* s) { return s->GetDuration(d); }); }
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override {
      return Pass([&](IMediaSeeking* s) {
        const HRESULT hr = s->GetStopPosition(stop);
        // With an upstream stop of 60 s and a gate stop of 30 s, the answer is 30 s; a stop
        // shorter than the gate's is returned as it is.
        if (SUCCEEDED(hr) && stop && *stop > gate_->GateStop()) *stop = gate_->GateStop();
        return hr;
      });
    }
    STDMETHODIMP GetCurrentPosition(LONGLONG* c) override {
      return Pass([&](IMediaSeeking* s) { return s->GetCurrentPosition(c); });
    }
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                   const GUID* sourceFormat) override {
      return Pass([&](IMediaSeeking* s) { return s->ConvertTimeFormat(target, targetFormat, source, sourceFormat); });
    }
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override {
      // Positions set from downstream reach the upstream unchanged; only what is read back is held
      // to the gate's stop.
      return Pass([&](IMediaSeeking* s) { return s->SetPositions(current, currentFlags, stop, stopFlags); });
    }
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override {
      return Pass([&](IMediaSeeking* s) {
        const HRESULT hr = s->GetPositions(current, stop);
        // Only the stop is held to the gate's stop; the current position is returned as it is.
        if (SUCCEEDED(hr) && stop && *stop > gate_->GateStop()) *stop = gate_->GateStop();
        return hr;
      });
    }
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override {
      return Pass([&](IMediaSeeking* s) { return s->GetAvailable(earliest, latest); });
    }
    STDMETHODIMP SetRate(double rate) override { return Pass([&](IMediaSeeking* s) { return s->SetRate(rate); }); }
    STDMETHODIMP GetRate(double* rate) override { return Pass([&](IMediaSeeking* s) { return s->GetRate(rate); }); }
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override {
      return Pass([&](IMediaSeeking* s) { return s->GetPreroll(preroll); });
    }

   private:
    template <class Call>
    HRESULT Pass(Call call) {
      // Each call goes to the seeking interface of the pin feeding the gate's input, which is
      // released after the call. When that pin is not connected or lacks IMediaSeeking, the result
      // is E_NOTIMPL.
      IPin* up = gate_->Upstream();
      IMediaSeeking* seeking = nullptr;
      if (!up || FAILED(up->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking))) || !seeking)
        return E_NOTIMPL;
      const HRESULT hr = call(seeking);
      seeking->Release();
      return hr;
    }
    CPictureGate* gate_;
  };

  REFERENCE_TIME pass_, stop_;
  IPin* downstream_;
};

// Returns the first pin in the wanted direction with a reference the caller must release, or null.
IPin* PinOf(IBaseFilter* filter, PIN_DIRECTION wanted) {
  IEnumPins* pins = nullptr;
  if (!filter || FAILED(filter->EnumPins(&pins)) || !pins) return nullptr;
  IPin* pin = nullptr;
  IPin* found = nullptr;
  while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted)
      found = pin;
    else
      pin->Release();
  }
  pins->Release();
  return found;
}

}  // namespace

// Moves only the stop, leaving the current position alone. Returns true when at least one stream
// took it.
bool StopSourceStreamsAt(IBaseFilter* source, REFERENCE_TIME stop) {
  return VisitStreams(source, [stop](IMediaSeeking* seeking) {
    REFERENCE_TIME at = stop;
    return SUCCEEDED(seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &at, AM_SEEKING_AbsolutePositioning));
  });
}

// Streams that fail GetDuration are left out of the longest duration. When none answers, the stop
// becomes one day.
void ReadSourceStreamsToTheirEnds(IBaseFilter* source) {
  REFERENCE_TIME longest = 0;
  VisitStreams(source, [&longest](IMediaSeeking* seeking) {
    REFERENCE_TIME duration = 0;
    if (FAILED(seeking->GetDuration(&duration))) return false;
    longest = std::max(longest, duration);
    return true;
  });
  // A day past the longest: a stream whose data runs past the length its
  // header gives is read to its last sample too.
  constexpr REFERENCE_TIME kDay = 864000000000;
  // 864000000000 × 100 ns = 86400 s, one day.
  StopSourceStreamsAt(source, longest + kDay);
}

// Puts the picture gate between the encoder's input and the pin feeding it, reusing the encoder's
// connection type on both sides. If the new connections fail, the gate is removed and the direct
// connection is restored. The HRESULT reports the failure either way.
HRESULT GatePicturesAt(IGraphBuilder* graph, IBaseFilter* encoder, REFERENCE_TIME pass, REFERENCE_TIME stop) {
  IPin* in = PinOf(encoder, PINDIR_INPUT);
  IPin* up = nullptr;
  if (!graph || !in || FAILED(in->ConnectedTo(&up)) || !up) {
    SafeRelease(in);
    return E_FAIL;
  }
  CMediaType type;
  HRESULT hr = in->ConnectionMediaType(&type);
  // The gate takes the encoder's input pin and adds its own reference to it.
  auto* gate = SUCCEEDED(hr) ? new (std::nothrow) CPictureGate(pass, stop, in) : nullptr;
  IBaseFilter* filter = nullptr;
  // This is the only reference made here. AddFilter takes the graph's own reference, and this one
  // is dropped at the end.
  if (gate) gate->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
  if (!filter) {
    // The gate is deleted only when no reference to it was taken.
    delete gate;
    hr = FAILED(hr) ? hr : E_OUTOFMEMORY;
  }
  if (filter) hr = graph->AddFilter(filter, L"Picture gate");
  if (SUCCEEDED(hr)) {
    IPin* gateIn = PinOf(filter, PINDIR_INPUT);
    IPin* gateOut = PinOf(filter, PINDIR_OUTPUT);
    // Both ends are freed before reconnecting. ConnectDirect with the old type brings in no
    // conversion filter.
    graph->Disconnect(up);
    graph->Disconnect(in);
    hr = gateIn && gateOut ? graph->ConnectDirect(up, gateIn, &type) : E_FAIL;
    if (SUCCEEDED(hr)) hr = graph->ConnectDirect(gateOut, in, &type);
    if (FAILED(hr)) {
      // As it was: the encoder straight behind the source.
      graph->Disconnect(up);
      graph->Disconnect(in);
      graph->RemoveFilter(filter);
      // The result of the reconnection is not checked, and hr keeps the failure that led here.
      graph->ConnectDirect(up, in, &type);
    }
    SafeRelease(gateIn);
    SafeRelease(gateOut);
  }
  SafeRelease(filter);
  up->Release();
  in->Release();
  return hr;
}

// Applies only when a separate parser sits behind the source; a source that splits by itself
// returns S_FALSE. Each connected parser output after the first moves to a new source and parser
// pair of the same class, reading the same file, and that source is read to its end. The loop
// stops at the first failure, whose HRESULT is returned.
HRESULT GiveStreamsParsersOfTheirOwn(IGraphBuilder* graph, IBaseFilter* source, const wchar_t* fileName) {
  IPin* sourceOut = PinOf(source, PINDIR_OUTPUT);
  IPin* parserIn = nullptr;
  PIN_INFO parserInfo = {};
  const bool parsed = sourceOut && SUCCEEDED(sourceOut->ConnectedTo(&parserIn)) && parserIn &&
                      SUCCEEDED(parserIn->QueryPinInfo(&parserInfo)) && parserInfo.pFilter;
  SafeRelease(parserIn);
  SafeRelease(sourceOut);
  if (!parsed) return S_FALSE;  // the source splits by itself
  IBaseFilter* parser = parserInfo.pFilter;
  CLSID parserClass = {};
  FILTER_INFO named = {};
  parser->GetClassID(&parserClass);
  parser->QueryFilterInfo(&named);
  // QueryFilterInfo adds a reference to the graph, which is released at once; only the name is
  // kept.
  SafeRelease(named.pGraph);
  // The connected streams after the first: each gets a source and a
  // parser of its own, whose other streams stay unconnected.
  std::vector<IPin*> streams;
  IEnumPins* pins = nullptr;
  if (SUCCEEDED(parser->EnumPins(&pins)) && pins) {
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
      PIN_DIRECTION direction;
      IPin* peer = nullptr;
      if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT &&
          SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
        // Only the parser's pin is kept, with its reference; the peer's reference is dropped at
        // once.
        peer->Release();
        streams.push_back(pin);
      } else {
        pin->Release();
      }
    }
    pins->Release();
  }
  // From here on, only the parser's class and name are used. streams still holds references to its
  // pins.
  parser->Release();
  HRESULT hr = S_OK;
  // Starts at 1, so the first stream stays on the shared parser. Names are numbered from k+1: the
  // second stream's filters get " 2".
  for (size_t k = 1; k < streams.size() && SUCCEEDED(hr); ++k) {
    IPin* down = nullptr;
    LPWSTR id = nullptr;
    // A stream whose peer or id cannot be read is skipped, and hr stays as it was.
    if (FAILED(streams[k]->ConnectedTo(&down)) || FAILED(streams[k]->QueryId(&id))) {
      SafeRelease(down);
      continue;
    }
    const std::wstring number = L" " + std::to_wstring(k + 1);
    IBaseFilter* ownSource = nullptr;
    IBaseFilter* ownParser = nullptr;
    IPin* ownIn = nullptr;
    IPin* ownOut = nullptr;
    IPin* ownStream = nullptr;
    hr = graph->AddSourceFilter(fileName, (L"Media file filter" + number).c_str(), &ownSource);
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(parserClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            reinterpret_cast<void**>(&ownParser));
    if (SUCCEEDED(hr)) hr = graph->AddFilter(ownParser, (std::wstring(named.achName) + number).c_str());
    if (SUCCEEDED(hr)) {
      ownOut = PinOf(ownSource, PINDIR_OUTPUT);
      ownIn = PinOf(ownParser, PINDIR_INPUT);
      hr = ownOut && ownIn ? graph->ConnectDirect(ownOut, ownIn, nullptr) : E_FAIL;
    }
    // The new parser's pin is found by the shared parser's pin id, once its input is connected.
    if (SUCCEEDED(hr)) hr = ownParser->FindPin(id, &ownStream);
    if (SUCCEEDED(hr)) {
      graph->Disconnect(streams[k]);
      graph->Disconnect(down);
      // Connect rather than ConnectDirect, so the graph may place filters between.
      hr = graph->Connect(ownStream, down);
      // The stream goes back to the shared parser where it cannot move.
      if (FAILED(hr)) graph->Connect(streams[k], down);
    }
    if (SUCCEEDED(hr)) {
      // Each new source is read to the end of its own streams.
      ReadSourceStreamsToTheirEnds(ownSource);
    } else {
      // On failure, the new filters are removed from the graph. Their references are released
      // below either way.
      if (ownParser) graph->RemoveFilter(ownParser);
      if (ownSource) graph->RemoveFilter(ownSource);
    }
    SafeRelease(ownStream);
    SafeRelease(ownIn);
    SafeRelease(ownOut);
    SafeRelease(ownParser);
    SafeRelease(ownSource);
    CoTaskMemFree(id);
    down->Release();
  }
  for (IPin* pin : streams) pin->Release();
  return hr;
}

}  // namespace mediaengine
