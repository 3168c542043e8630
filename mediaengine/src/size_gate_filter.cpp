#include "size_gate_filter.h"

#include <new>

#include "dshow/base.h"
#include "dshow/helpers.h"
#include "streammux/mux_format.h"

namespace mediaengine {

namespace {

bool IsMuxStream(const CMediaType* mt) {
  return IsEqualGUID(*mt->Type(), MEDIATYPE_Stream) && IsEqualGUID(*mt->Subtype(), MEDIASUBTYPE_KRMuxStream);
}

// Passes the multiplexer's samples on as they are while the gate admits
// them; the writer never sees one past the limit, however late the host
// stops the run.
class CSizeGateFilter : public CTransformFilter {
 public:
  CSizeGateFilter(uint64_t limitBytes, const FileLayout& layout)
      : CTransformFilter("Size gate", nullptr, GUID_NULL), gate_(limitBytes, layout) {}

  HRESULT CheckInputType(const CMediaType* in) override { return IsMuxStream(in) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    return IsMuxStream(in) && IsMuxStream(out) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    mt->SetType(&MEDIATYPE_Stream);
    mt->SetSubtype(&MEDIASUBTYPE_KRMuxStream);
    mt->SetFormatType(&GUID_NULL);
    mt->SetVariableSize();
    return S_OK;
  }
  // The upstream samples themselves go on: the allocator's buffers are
  // never filled.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    return RequestBuffers(allocator, request, 1, 16);
  }
  HRESULT Receive(IMediaSample* sample) override {
    BYTE* data = nullptr;
    const long length = sample->GetActualDataLength();
    const bool admitted =
        SUCCEEDED(sample->GetPointer(&data)) && length > 0 && gate_.Admit(data, static_cast<size_t>(length));
    HRESULT hr = admitted ? m_pOutput->Deliver(sample) : S_OK;
    // Said once: the host ends the run as at the size limit.
    if (gate_.TakeClosing())
      NotifyEvent(kEventSizeLimitReached, static_cast<LONG_PTR>(gate_.Estimate()),
                  static_cast<LONG_PTR>(gate_.Limit()));
    return hr;
  }

 private:
  SizeGate gate_;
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
