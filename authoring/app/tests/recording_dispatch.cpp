/*
 * Invoke logs each call's form, id, argument type letters and by-value copies. It then runs any
 * hook set for that id and writes configured out values into by-reference arguments. Last it
 * answers with a configured failure, property value, method result or zero. Sequence flattens the
 * log for comparison, and VariantString turns a recorded argument into text.
 */
#include "recording_dispatch.h"

namespace {

// Masking with VT_TYPEMASK drops the by-reference bit, so a by-reference argument gets the same
// letter after its '*'; any unlisted type gives '?'.
char Letter(VARTYPE type) {
  switch (type & VT_TYPEMASK) {
    case VT_I2: return 's';
    case VT_I4: return 'l';
    case VT_R4: return 'f';
    case VT_BOOL: return 'b';
    case VT_BSTR: return 't';
    case VT_UI4: return 'c';  // OLE_COLOR
    case VT_EMPTY:
    case VT_VARIANT: return 'v';
    default: return '?';
  }
}

}  // namespace

// An empty log gives an empty string; each entry is the form letter followed by the decimal id.
std::string RecordingDispatch::Sequence() const {
  std::string text;
  for (const RecordedCall& call : calls) {
    if (!text.empty()) text += ' ';
    text += call.form + std::to_string(call.id);
  }
  return text;
}

STDMETHODIMP RecordingDispatch::QueryInterface(REFIID iid, void** out) {
  if (iid == IID_IUnknown || iid == IID_IDispatch) {
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP RecordingDispatch::GetTypeInfoCount(UINT* count) {
  *count = 0;
  return S_OK;
}

STDMETHODIMP RecordingDispatch::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                       EXCEPINFO* exception, UINT*) {
  RecordedCall call;
  // A put flag wins; a get counts as 'G' only without the method bit, so
  // DISPATCH_METHOD|DISPATCH_PROPERTYGET records 'M'.
  call.form = (flags & DISPATCH_PROPERTYPUT) ? 'P' : (flags & DISPATCH_PROPERTYGET) && !(flags & DISPATCH_METHOD) ? 'G' : 'M';
  call.id = id;
  // DISPPARAMS holds arguments last-first, so counting down from cArgs yields declared order; with
  // zero arguments the loop never runs.
  for (UINT i = params->cArgs; i-- > 0;) {
    const VARIANT& arg = params->rgvarg[i];
    if (V_VT(&arg) & VT_BYREF) call.types += '*';
    call.types += Letter(V_VT(&arg));
    atl::Variant copy;
    // A by-reference argument stores an empty variant so later positions keep their index.
    if (!(V_VT(&arg) & VT_BYREF)) copy.CopyFrom(arg);
    call.args.push_back(copy);
  }
  calls.push_back(call);
  auto inside = during.find(id);
  // The hook runs after this call is logged, so calls it makes are recorded after it.
  if (inside != during.end() && inside->second) inside->second();
  auto out = outs.find(id);
  if (out != outs.end()) {
    size_t next = 0;
    // Out values fill by-reference arguments in declared order; surplus values are ignored and a
    // failed conversion writes 0.
    for (UINT i = params->cArgs; i-- > 0 && next < out->second.size();) {
      VARIANT& arg = params->rgvarg[i];
      if (!(V_VT(&arg) & VT_BYREF)) continue;
      atl::Variant value(out->second[next++]);
      switch (V_VT(&arg) & VT_TYPEMASK) {
        case VT_I4: *V_I4REF(&arg) = SUCCEEDED(value.ChangeType(VT_I4)) ? V_I4(&value.Get()) : 0; break;
        case VT_I2: *V_I2REF(&arg) = SUCCEEDED(value.ChangeType(VT_I2)) ? V_I2(&value.Get()) : 0; break;
        case VT_R4: *V_R4REF(&arg) = SUCCEEDED(value.ChangeType(VT_R4)) ? V_R4(&value.Get()) : 0; break;
        case VT_VARIANT: VariantCopy(V_VARIANTREF(&arg), const_cast<VARIANT*>(&value.Get())); break;
        default: break;
      }
    }
  }
  auto failure = failures.find(id);
  // A failure returns before result is filled.
  if (failure != failures.end()) {
    if (exception) {
      *exception = {};
      exception->scode = failure->second;
      exception->bstrDescription = SysAllocString(L"refused by the double");
    }
    return DISP_E_EXCEPTION;
  }
  if (result) {
    VariantInit(result);
    auto value = values.find(id);
    auto answer = results.find(id);
    if (call.form == 'G' && value != values.end()) {
      value->second.CopyTo(result);
    } else if (call.form == 'M' && answer != results.end()) {
      V_VT(result) = VT_I4;
      V_I4(result) = answer->second;
    } else {
      V_VT(result) = VT_I4;
      V_I4(result) = 0;
    }
  }
  return S_OK;
}

std::wstring VariantString(const atl::Variant& value) {
  atl::Variant text(value);
  // A failed conversion or null BSTR yields an empty string.
  if (FAILED(text.ChangeType(VT_BSTR)) || !V_BSTR(&text.Get())) return L"";
  return std::wstring(V_BSTR(&text.Get()), SysStringLen(V_BSTR(&text.Get())));
}
