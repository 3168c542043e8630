// IDispatch of the control: names and types from the type library's
// dispinterface, handlers by dispatch id.
#include <cstring>

#include "olecontrol/control.h"

namespace olectl {

namespace {

// A declared type with aliases (OLE_COLOR) followed to their base type.
VARTYPE Resolve(ITypeInfo* info, const TYPEDESC& desc) {
  // Built-in types come back exactly as declared; only a VT_USERDEFINED type needs the type
  // library. If the referenced type info or its attributes can't be read, the result is VT_EMPTY.
  if (desc.vt != VT_USERDEFINED) return desc.vt;
  atl::ComPtr<ITypeInfo> ref;
  if (FAILED(info->GetRefTypeInfo(desc.hreftype, ref.Out()))) return VT_EMPTY;
  TYPEATTR* attr = nullptr;
  if (FAILED(ref->GetTypeAttr(&attr))) return VT_EMPTY;
  VARTYPE vt = VT_EMPTY;
  switch (attr->typekind) {
    // An alias of an alias resolves step by step through recursion. An enum travels as VT_I4. Any
    // other user-defined kind, such as a record or an interface that is not a dispinterface, is
    // reported as VT_UNKNOWN.
    case TKIND_ALIAS: vt = Resolve(ref.Get(), attr->tdescAlias); break;
    case TKIND_ENUM: vt = VT_I4; break;
    case TKIND_DISPATCH: vt = VT_DISPATCH; break;
    default: vt = VT_UNKNOWN; break;
  }
  // The switch has no early exit, so the attributes fetched above are released on every path that
  // got them.
  ref->ReleaseTypeAttr(attr);
  return vt;
}

// A byte reference (VT_UI1 | VT_BYREF: a block its maker owns), given
// directly or inside a VARIANT reference; null for anything else.
const VARIANT* ByteReference(const VARIANT& v) {
  // At most one level of VARIANT reference is followed, and only when its pointer is non-null.
  const VARIANT* inner = V_VT(&v) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(&v) ? V_VARIANTREF(&v) : &v;
  return V_VT(inner) == (VT_BYREF | VT_UI1) ? inner : nullptr;
}

// `from` (a reference is followed) as `type`; VT_VARIANT takes any value.
// A byte reference stays one as a VARIANT: followed, it would be one byte.
HRESULT Coerce(const VARIANT& from, VARTYPE type, VARIANT* to) {
  VariantInit(to);
  // VariantCopy of a by-reference VARIANT copies the pointer, not the data, so the copy shares the
  // caller's block and is only usable while the caller's arguments are.
  if (const VARIANT* bytes = type == VT_VARIANT ? ByteReference(from) : nullptr)
    return VariantCopy(to, const_cast<VARIANT*>(bytes));
  // VariantCopyInd removes a reference. For example, VT_BYREF|VT_VARIANT holding the BSTR "12",
  // asked for as VT_I4, becomes VT_I4 12 after the change below.
  HRESULT hr = VariantCopyInd(to, const_cast<VARIANT*>(&from));
  // A copy failure returns its own code, not DISP_E_TYPEMISMATCH.
  if (FAILED(hr) || type == VT_VARIANT) return hr;
  hr = VariantChangeType(to, to, 0, type);
  if (FAILED(hr)) {
    // On a failed conversion `to` is left VT_EMPTY, so the caller has nothing to clear.
    VariantClear(to);
    return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

// Writes `value` through the caller's reference `ref` (VT_BYREF), in the
// referenced type: a script passes a VARIANT, a typed client its own type.
HRESULT WriteThrough(VARIANT& ref, const VARIANT& value) {
  // The caller must pass a by-reference VARIANT with a non-null pointer.
  if (!(V_VT(&ref) & VT_BYREF) || !V_BYREF(&ref)) return DISP_E_TYPEMISMATCH;
  const VARTYPE target = V_VT(&ref) & ~VT_BYREF;
  // A VARIANT target is emptied and then given a deep copy, so it can take any type.
  if (target == VT_VARIANT) {
    VARIANT* to = V_VARIANTREF(&ref);
    VariantClear(to);
    return VariantCopy(to, const_cast<VARIANT*>(&value));
  }
  VARIANT converted;
  // Other targets are converted before anything is written, so a failed conversion leaves the
  // caller's storage untouched.
  HRESULT hr = Coerce(value, target, &converted);
  if (FAILED(hr)) return hr;
  // For example, a VT_BYREF|VT_I2 target given VT_I4 70000 fails to convert, and nothing is
  // written.
  switch (target) {
    case VT_I2: *V_I2REF(&ref) = V_I2(&converted); break;
    case VT_I4: *V_I4REF(&ref) = V_I4(&converted); break;
    case VT_UI4: *V_UI4REF(&ref) = V_UI4(&converted); break;
    case VT_R4: *V_R4REF(&ref) = V_R4(&converted); break;
    case VT_R8: *V_R8REF(&ref) = V_R8(&converted); break;
    case VT_BOOL: *V_BOOLREF(&ref) = V_BOOL(&converted); break;
    case VT_BSTR:
      // The caller's old string is freed and the converted BSTR passes to the caller, so
      // `converted` must not be cleared here.
      SysFreeString(*V_BSTRREF(&ref));
      *V_BSTRREF(&ref) = V_BSTR(&converted);  // moves the string
      return S_OK;
    default:
      // Referenced types outside this list report a mismatch after releasing the converted value.
      VariantClear(&converted);
      return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

}  // namespace

DispArgs::~DispArgs() {
  // Clears every argument, freeing strings and references that InvokeMethod copied in.
  for (VARIANT& v : values_) VariantClear(&v);
}

void COleControl::Bind(DISPID id, VARTYPE type, void* member, std::function<void()> changed) {
  // Binding an id again replaces the earlier entry. The VARTYPE tells ReadProperty and
  // WriteProperty which type `member` points to, so the storage must outlive dispatch calls.
  properties_[id] = Property{type, member, std::move(changed)};
}
// Each overload fixes the VARTYPE for its storage type: SHORT is VT_I2, LONG is VT_I4, float is
// VT_R4.
void COleControl::BindProperty(DISPID id, SHORT* m, std::function<void()> c) { Bind(id, VT_I2, m, std::move(c)); }
void COleControl::BindProperty(DISPID id, LONG* m, std::function<void()> c) { Bind(id, VT_I4, m, std::move(c)); }
void COleControl::BindProperty(DISPID id, float* m, std::function<void()> c) { Bind(id, VT_R4, m, std::move(c)); }
void COleControl::BindProperty(DISPID id, atl::Bstr* m, std::function<void()> c) {
  Bind(id, VT_BSTR, m, std::move(c));
}
// This has its own name because VARIANT_BOOL is a short and would clash with the SHORT overload.
void COleControl::BindBoolProperty(DISPID id, VARIANT_BOOL* m, std::function<void()> c) {
  Bind(id, VT_BOOL, m, std::move(c));
}
void COleControl::BindProperty(DISPID id, OLE_COLOR* m, std::function<void()> c) {
  // OLE_COLOR is an unsigned 32-bit value, so it is stored and returned as VT_UI4.
  Bind(id, VT_UI4, m, std::move(c));
}
void COleControl::BindProperty(DISPID id, atl::Variant* m, std::function<void()> c) {
  Bind(id, VT_VARIANT, m, std::move(c));
}
// Binding a handler to an id again replaces the earlier one.
void COleControl::BindMethod(DISPID id, MethodHandler handler) { methods_[id] = std::move(handler); }

// Fills members_ from the described type info once. Later calls return at once. A failure leaves
// membersLoaded_ false, so the next Invoke tries again.
HRESULT COleControl::LoadMembers() {
  if (membersLoaded_) return S_OK;
  atl::ComPtr<ITypeInfo> info;
  HRESULT hr = typeInfo_.Described(info.Out());
  if (FAILED(hr)) return hr;
  TYPEATTR* attr = nullptr;
  hr = info->GetTypeAttr(&attr);
  if (FAILED(hr)) return hr;
  for (UINT i = 0; i < attr->cVars; ++i) {
    VARDESC* var = nullptr;
    // An unreadable description is skipped. Unless another entry names that id, Invoke later
    // reports it as not found.
    if (FAILED(info->GetVarDesc(i, &var))) continue;
    // Variables of the dispinterface are properties. operator[] creates the entry on first sight
    // of the id.
    Member& m = members_[var->memid];
    m.property = true;
    m.readOnly = (var->wVarFlags & VARFLAG_FREADONLY) != 0;
    m.type = Resolve(info.Get(), var->elemdescVar.tdesc);
    info->ReleaseVarDesc(var);
  }
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    FUNCDESC* func = nullptr;
    if (FAILED(info->GetFuncDesc(i, &func))) continue;
    // The IDispatch methods a dispinterface inherits are not the control's.
    if (func->memid < 0x60000000 || func->memid > 0x6002FFFF) {
      Member& m = members_[func->memid];
      if (func->invkind == INVOKE_FUNC) {
        m.type = Resolve(info.Get(), func->elemdescFunc.tdesc);
        for (SHORT p = 0; p < func->cParams; ++p) {
          const ELEMDESC& e = func->lprgelemdescParam[p];
          // A VT_PTR parameter counts as an out parameter and records the type it points to; for
          // example, long* gives VT_I4 with out set. Parameters keep their declaration order.
          bool out = e.tdesc.vt == VT_PTR;
          m.params.push_back({out ? Resolve(info.Get(), *e.tdesc.lptdesc) : Resolve(info.Get(), e.tdesc), out});
        }
      } else {  // a property declared as accessor methods
        // The get and put accessors share one entry. The get's return type, or the put's single
        // parameter, sets the type, and whichever comes later wins. readOnly is never set here.
        m.property = true;
        if (func->invkind == INVOKE_PROPERTYGET) m.type = Resolve(info.Get(), func->elemdescFunc.tdesc);
        else if (func->cParams == 1) m.type = Resolve(info.Get(), func->lprgelemdescParam[0].tdesc);
      }
    }
    info->ReleaseFuncDesc(func);
  }
  info->ReleaseTypeAttr(attr);
  // Set only after a full pass.
  membersLoaded_ = true;
  return S_OK;
}

STDMETHODIMP COleControl::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

STDMETHODIMP COleControl::GetTypeInfo(UINT index, LCID, ITypeInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  return typeInfo_.Described(out);
}

STDMETHODIMP COleControl::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  // IDispatch requires IID_NULL. Unknown names fail inside DispGetIDsOfNames against the same type
  // info.
  if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  atl::ComPtr<ITypeInfo> info;
  HRESULT hr = typeInfo_.Described(info.Out());
  if (FAILED(hr)) return hr;
  return DispGetIDsOfNames(info.Get(), names, count, ids);
}

STDMETHODIMP COleControl::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                 EXCEPINFO* exception, UINT* argError) {
  if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (!params) return E_INVALIDARG;
  HRESULT hr = LoadMembers();
  if (FAILED(hr)) return hr;
  auto it = members_.find(id);
  if (it == members_.end()) return DISP_E_MEMBERNOTFOUND;
  // A property is dispatched whatever the flags. A method needs DISPATCH_METHOD or
  // DISPATCH_PROPERTYGET; callers that can't tell them apart pass both.
  if (it->second.property) return InvokeProperty(id, it->second, flags, params, result, argError);
  if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
  return InvokeMethod(id, it->second, params, result, exception, argError);
}

HRESULT COleControl::InvokeProperty(DISPID id, const Member& m, WORD flags, DISPPARAMS* params, VARIANT* result,
                                    UINT* argError) {
  auto it = properties_.find(id);
  if (it == properties_.end()) return DISP_E_MEMBERNOTFOUND;
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    // The put flags are tested before the get, so a combined put and get is handled as a put.
    if (m.readOnly) return DISP_E_MEMBERNOTFOUND;
    if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    // A put must carry exactly one argument, named DISPID_PROPERTYPUT.
    if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) return DISP_E_PARAMNOTFOUND;
    // The declared type first (what the host was promised), then the
    // member's own.
    VARIANT declared, value;
    // Two steps: a BSTR "255" sent to a property declared as OLE_COLOR becomes VT_UI4 255 against
    // the type info, then against the storage's VT_UI4. Either failure is reported against
    // argument 0.
    HRESULT hr = Coerce(params->rgvarg[0], m.type, &declared);
    if (SUCCEEDED(hr)) {
      hr = Coerce(declared, it->second.type, &value);
      VariantClear(&declared);
    }
    if (FAILED(hr)) {
      if (argError) *argError = 0;
      return DISP_E_TYPEMISMATCH;
    }
    // WriteProperty keeps its own copy, so the coerced value is always cleared afterwards.
    hr = WriteProperty(id, it->second, value);
    VariantClear(&value);
    return hr;
  }
  if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
  // A get with any argument, such as an index, is refused.
  if (params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
  // A null result still succeeds. The caller's old result is cleared before it is refilled.
  if (result) {
    VariantClear(result);
    ReadProperty(it->second, result);
  }
  return S_OK;
}

HRESULT COleControl::InvokeMethod(DISPID id, const Member& m, DISPPARAMS* params, VARIANT* result,
                                  EXCEPINFO* exception, UINT* argError) {
  auto handler = methods_.find(id);
  if (handler == methods_.end()) return DISP_E_MEMBERNOTFOUND;
  // No named arguments, and the count must match exactly, so no parameter is optional.
  if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  const size_t n = m.params.size();
  if (params->cArgs != n) return DISP_E_BADPARAMCOUNT;
  DispArgs args;
  args.values_.resize(n);
  for (VARIANT& v : args.values_) VariantInit(&v);
  for (size_t i = 0; i < n; ++i) {
    // For example, with n=3, parameter 0 sits at rgvarg[2] and parameter 2 at rgvarg[0]. argError
    // reports this rgvarg position.
    const UINT position = static_cast<UINT>(n - 1 - i);  // DISPPARAMS holds them last first
    VARIANT& given = params->rgvarg[position];
    // An out parameter is only checked for being a non-null reference; its slot stays VT_EMPTY for
    // the handler to fill. An in parameter is coerced into its slot.
    bool bad = m.params[i].out ? !(V_VT(&given) & VT_BYREF) || !V_BYREF(&given)
                               : FAILED(Coerce(given, m.params[i].type, &args.values_[i]));
    if (bad) {
      if (argError) *argError = position;
      return DISP_E_TYPEMISMATCH;
    }
  }
  atl::Variant returned;
  // Every exit after this point releases args through its destructor.
  HRESULT hr = handler->second(args, returned.Out());
  if (FAILED(hr)) {
    // The handler's HRESULT becomes scode. The source and description come from the thread's error
    // info when one is set, and GetErrorInfo clears that info.
    if (exception) {
      *exception = EXCEPINFO{};
      exception->scode = hr;
      atl::ComPtr<IErrorInfo> error;
      if (GetErrorInfo(0, error.Out()) == S_OK) {
        error->GetSource(&exception->bstrSource);
        error->GetDescription(&exception->bstrDescription);
      }
    }
    return DISP_E_EXCEPTION;
  }
  for (size_t i = 0; i < n; ++i) {
    // An out slot the handler left empty leaves the caller's variable unchanged. Others go to the
    // declared type, then to the reference's own type.
    if (!m.params[i].out || V_VT(&args.values_[i]) == VT_EMPTY) continue;
    const UINT position = static_cast<UINT>(n - 1 - i);
    VARIANT declared;
    hr = Coerce(args.values_[i], m.params[i].type, &declared);
    if (SUCCEEDED(hr)) hr = WriteThrough(params->rgvarg[position], declared);
    VariantClear(&declared);
    // The write-back stops at the first failure; out parameters already written stay written.
    if (FAILED(hr)) {
      if (argError) *argError = position;
      return DISP_E_TYPEMISMATCH;
    }
  }
  // Methods declared void or HRESULT, and handlers returning nothing, leave result untouched.
  if (result && m.type != VT_VOID && m.type != VT_HRESULT && returned.Type() != VT_EMPTY) {
    VariantClear(result);
    hr = Coerce(returned.Get(), m.type, result);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

void COleControl::ReadProperty(const Property& p, VARIANT* out) const {
  // A storage type not listed below leaves out as VT_EMPTY. The string copy passes an explicit
  // length, so embedded nulls survive. The caller owns the copy.
  VariantInit(out);
  switch (p.type) {
    case VT_I2: V_VT(out) = VT_I2; V_I2(out) = *static_cast<SHORT*>(p.member); break;
    case VT_I4: V_VT(out) = VT_I4; V_I4(out) = *static_cast<LONG*>(p.member); break;
    case VT_R4: V_VT(out) = VT_R4; V_R4(out) = *static_cast<float*>(p.member); break;
    case VT_BOOL: V_VT(out) = VT_BOOL; V_BOOL(out) = *static_cast<VARIANT_BOOL*>(p.member); break;
    case VT_UI4: V_VT(out) = VT_UI4; V_UI4(out) = *static_cast<OLE_COLOR*>(p.member); break;
    case VT_BSTR: {
      const atl::Bstr& text = *static_cast<atl::Bstr*>(p.member);
      V_VT(out) = VT_BSTR;
      V_BSTR(out) = SysAllocStringLen(text.Text(), text.Length());
      break;
    }
    case VT_VARIANT: static_cast<atl::Variant*>(p.member)->CopyTo(out); break;
    default: break;
  }
}

HRESULT COleControl::WriteProperty(DISPID id, Property& p, const VARIANT& value) {
  // InvokeProperty has already coerced value to p.type, so the union member read matches the
  // storage.
  switch (p.type) {
    case VT_I2: *static_cast<SHORT*>(p.member) = V_I2(&value); break;
    case VT_I4: *static_cast<LONG*>(p.member) = V_I4(&value); break;
    case VT_R4: *static_cast<float*>(p.member) = V_R4(&value); break;
    case VT_BOOL: *static_cast<VARIANT_BOOL*>(p.member) = V_BOOL(&value); break;
    case VT_UI4: *static_cast<OLE_COLOR*>(p.member) = V_UI4(&value); break;
    case VT_BSTR: *static_cast<atl::Bstr*>(p.member) = atl::Bstr(V_BSTR(&value), SysStringLen(V_BSTR(&value))); break;
    case VT_VARIANT: {
      HRESULT hr = static_cast<atl::Variant*>(p.member)->CopyFrom(value);
      if (FAILED(hr)) return hr;
      break;
    }
    default: return DISP_E_TYPEMISMATCH;
  }
  // A failed VARIANT copy returns before this point. Otherwise, in order: the change callback, the
  // modified flag, then OnChanged(id) to each connected property sink.
  if (p.changed) p.changed();
  SetModifiedFlag();
  for (const auto& sink : propertySinks_.Sinks())
    static_cast<IPropertyNotifySink*>(sink.Get())->OnChanged(id);
  return S_OK;
}

}  // namespace olectl
