// The engine's own in-graph filters that hand their upstream's samples on
// as they came (the picture gate, the size gate): one type through, the
// upstream's buffers themselves delivered.
#pragma once

#include "dshow/base.h"
#include "dshow/helpers.h"

namespace mediaengine {

class CPassThroughFilter : public CTransformFilter {
 public:
  explicit CPassThroughFilter(const char* name) : CTransformFilter(name, nullptr, GUID_NULL) {}

  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    return IsEqualGUID(*in->Type(), *out->Type()) && IsEqualGUID(*in->Subtype(), *out->Subtype())
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The type offered is the one taken.
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0 || !m_pInput->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    *mt = m_pInput->CurrentMediaType();
    return S_OK;
  }
  // The allocator's buffers are never filled: the upstream's go on.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    return RequestBuffers(allocator, request, 1, 16);
  }
};

}  // namespace mediaengine
