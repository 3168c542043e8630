// The clip's texts, the capture devices and their format, and the
// collections that hand these values, the file and settings groups, the
// statistics and the client table to script hosts: each collection method
// calls the plain method through the control's own dispatch, as a host
// would, and packs its outputs.
#include <cstring>
#include <string>

#include "control.h"
#include "text.h"
#include "variantcol.h"
#include "out_values.h"

namespace {

using namespace ctlvane;

// Error codes this file returns to the host and also passes to ReportError; ConfigVideoCapture
// keeps kNoVideoCaptureDevice as the engine gives it and maps every other engine failure to
// kInvalidCaptureFormat.
constexpr HRESULT kNoVideoCaptureDevice = static_cast<HRESULT>(0x800A03EA);
constexpr HRESULT kInvalidDeviceId = static_cast<HRESULT>(0x800A03EF);
constexpr HRESULT kInvalidCaptureFormat = static_cast<HRESULT>(0x800A03F8);
constexpr HRESULT kMustBeStopped = static_cast<HRESULT>(0x800A0407);
// Bounds both the name buffer handed to the engine in GetDeviceNames and the indices SelectDevice
// accepts, so valid indices are 0 to 4.
constexpr LONG kMaxDevices = 5;

// Dispatch ids of the methods bound here and of the plain methods that the collection methods
// reach through CallOwnMethod, so each id must match the one a host uses.
enum Method : DISPID {
  kGetVideoEncStats = 47,
  kGetVideoCapStats = 48,
  kGetVideoDeviceNames = 49,
  kGetAudioDeviceNames = 50,
  kSelectVideoDevice = 51,
  kSelectAudioDevice = 52,
  kGetFileInfo = 56,
  kGetConfigVideoCapture = 59,
  kConfigVideoCapture = 61,
  kSetMetaData = 62,
  kGetMetaData = 63,
  kGetCurrentDeviceID = 64,
  kGetPortNumber = 73,
  kGetAudioEncStats = 69,
  kGetConfigAudioCodec = 81,
  kGetCaptureDeviceNamesCol = 86,
  kGetMetaDataCol = 87,
  kGetEncStatsCol = 88,
  kGetCapStatsCol = 89,
  kGetAudioCapStats = 90,
  kGetFileInfoCol = 91,
  kGetConfigInfoCol = 92,
  kGetClientList = 93,
  kGetClientInfo = 94,
  kGetClientListCol = 96,
  kGetClientInfoCol = 97,
};

// Copies one wide unit per char16_t and fills the rest of the record with zeros, so a shorter text
// also clears what an earlier, longer one left behind.
void PutRecordText(mediaengine::RecordText& to, const wchar_t* text, size_t length) {
  for (size_t i = 0; i < mediaengine::kRecordTextChars; ++i)
    to[i] = i < length ? static_cast<char16_t>(text[i]) : u'\0';
}

// The clip texts of the output record in the order of the methods.
mediaengine::RecordText* ClipTexts(mediaengine::KROutputConfig& output, size_t i) {
  mediaengine::RecordText* texts[] = {&output.title, &output.author, &output.copyright, &output.description,
                                      &output.rating};
  // Callers pass only 0 to 4.
  return texts[i];
}

// Puts a copy of `text` (any wide string, or null for an empty one) into a
// string array.
HRESULT PutString(atl::SafeArray& list, LONG i, const wchar_t* text) {
  // A null text becomes an empty string, so an empty engine slot still yields a valid BSTR item.
  atl::Bstr copy(text ? text : L"");
  return list.Put(i, copy.Get());  // copied again into the array
}

// Outputs of a plain method as a collection's array: strings as strings,
// anything else as a 32-bit integer (a float keeps its bits, so a frame
// rate survives the trip). False when an item cannot be stored.
bool Pack(const std::vector<atl::Variant>& values, bool strings, atl::Variant* items) {
  // The array is sized to values.size() before any item is stored, so the collection keeps one
  // slot per output even where a string item is empty.
  atl::SafeArray list;
  if (FAILED(list.Create(strings ? VT_BSTR : VT_I4, 0, static_cast<ULONG>(values.size())))) return false;
  for (size_t i = 0; i < values.size(); ++i) {
    const VARIANT& v = values[i].Get();
    HRESULT hr;
    if (strings) {
      // A string output that is not a BSTR is stored as an empty string rather than failing the
      // pack.
      hr = PutString(list, static_cast<LONG>(i), V_VT(&v) == VT_BSTR ? V_BSTR(&v) : nullptr);
    } else {
      LONG bits = 0;
      switch (V_VT(&v)) {
        case VT_I2: bits = V_I2(&v); break;
        case VT_I4: bits = V_I4(&v); break;
        // VARIANT_TRUE is -1, so a true flag arrives in the collection as -1.
        case VT_BOOL: bits = V_BOOL(&v); break;
        // The raw IEEE bits are copied, so 25.0f is stored as the integer 0x41C80000 and a host
        // has to reinterpret it to get the rate back.
        case VT_R4: std::memcpy(&bits, &V_R4(&v), sizeof bits); break;
        // One output of an unlisted type fails the whole pack, and the caller then returns null.
        default: return false;
      }
      hr = list.Put(static_cast<LONG>(i), &bits);
    }
    if (FAILED(hr)) return false;
  }
  VARIANT* out = items->Out();
  // The element type written here must match the one used in Create.
  V_VT(out) = static_cast<VARTYPE>(VT_ARRAY | (strings ? VT_BSTR : VT_I4));
  V_ARRAY(out) = list.Detach();
  return true;
}

// Gives the host a null object rather than an empty variant; each collection method does this
// first so that every early return leaves null.
void ReturnNull(VARIANT* result) {
  VariantClear(result);
  V_VT(result) = VT_UNKNOWN;
  V_UNKNOWN(result) = nullptr;
}

}  // namespace

// Calls a bound method through Invoke as a host would, with outputs passed by reference so the
// method writes straight into *outs, and returns that method's status.
LONG CKRActiveCtrl::CallOwnMethod(DISPID id, std::vector<VARIANT> in, std::vector<atl::Variant>* outs) {
  // DISPPARAMS holds the arguments last first.
  std::vector<VARIANT> args;
  // Outputs go in first, last to first, then the inputs, also last to first. With one input and
  // seven outputs this gives rgvarg of out6 to out0 followed by in0, which is eight arguments.
  for (size_t i = outs ? outs->size() : 0; i-- > 0;) {
    VARIANT ref;
    V_VT(&ref) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&ref) = (*outs)[i].Out();
    args.push_back(ref);
  }
  // Inputs are placed by value, and ownership of any string in them stays with the caller.
  for (size_t i = in.size(); i-- > 0;) args.push_back(in[i]);
  DISPPARAMS params = {args.data(), nullptr, static_cast<UINT>(args.size()), 0};
  atl::Variant result;
  const HRESULT hr = Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result.Out(), nullptr, nullptr);
  if (FAILED(hr)) return hr;
  // A method that returns an error variant has its scode taken as the status.
  if (result.Type() == VT_ERROR) return V_ERROR(&result.Get());
  // The bound methods return their HRESULT as a long, so converting to VT_I4 recovers it; a result
  // that cannot be converted counts as E_UNEXPECTED.
  return SUCCEEDED(result.ChangeType(VT_I4)) ? V_I4(&result.Get()) : E_UNEXPECTED;
}

void CKRActiveCtrl::ReturnCollection(const atl::Variant& items, VARIANT* result) {
  // Nulls the result first, so a failed create or Init leaves null.
  ReturnNull(result);
  // The collection's class is this module's own: made here, in process.
  atl::ComPtr<IVariantCol> collection;
  if (FAILED(atl::Creator<VariantCol>::Create(nullptr, IID_IVariantCol, collection.OutVoid())) || !collection)
    return;
  // Init only reads items, so the const_cast does not change it.
  if (FAILED(collection->Init(const_cast<VARIANT*>(&items.Get())))) return;
  // Detach hands the collection's reference to the result variant.
  V_UNKNOWN(result) = collection.Detach();
}

void CKRActiveCtrl::BindClipInfo() {
  // Every plain method returns S_OK to dispatch and puts its real HRESULT in the return value as a
  // long; this is the value CallOwnMethod reads back.
  const auto result = [](HRESULT hr, VARIANT* r) {
    SetLong(r, hr);
    return S_OK;
  };
  BindMethod(kSetMetaData, [this, result](olectl::DispArgs& a, VARIANT* r) { return result(SetMetaData(a), r); });
  BindMethod(kGetMetaData, [this, result](olectl::DispArgs& a, VARIANT* r) {
    // The existing output is cleared before each new BSTR is written, so a string the host passed
    // in is freed rather than leaked.
    for (size_t i = 0; i < 5; ++i) {
      VARIANT* out = a.Out(i);
      VariantClear(out);
      V_VT(out) = VT_BSTR;
      const std::u16string text = RecordText(*ClipTexts(records_.output, i));
      // The length is given explicitly, so the copy is exactly text.size() units long.
      V_BSTR(out) = SysAllocStringLen(Wide(text).c_str(), static_cast<UINT>(text.size()));
    }
    return result(S_OK, r);
  });
  BindMethod(kGetCurrentDeviceID, [this, result](olectl::DispArgs& a, VARIANT* r) {
    // Type 0 reads the video device index and type 1 the audio one; any other value is reported
    // and returned as kInvalidValue.
    const SHORT type = a.Short(0);
    if (type != 0 && type != 1) {
      ReportError(kInvalidValue);
      return result(kInvalidValue, r);
    }
    // The index returned is the one recorded by SelectDevice.
    SetShort(a.Out(1), type == 0 ? records_.application.videoDeviceIndex : records_.application.audioDeviceIndex);
    return result(S_OK, r);
  });
  BindMethod(kGetVideoDeviceNames,
             [this, result](olectl::DispArgs& a, VARIANT* r) { return result(GetDeviceNames(0, a), r); });
  BindMethod(kGetAudioDeviceNames,
             [this, result](olectl::DispArgs& a, VARIANT* r) { return result(GetDeviceNames(1, a), r); });
  BindMethod(kSelectVideoDevice,
             [this, result](olectl::DispArgs& a, VARIANT* r) { return result(SelectDevice(0, a.Short(0)), r); });
  BindMethod(kSelectAudioDevice,
             [this, result](olectl::DispArgs& a, VARIANT* r) { return result(SelectDevice(1, a.Short(0)), r); });
  BindMethod(kConfigVideoCapture,
             [this, result](olectl::DispArgs& a, VARIANT* r) { return result(ConfigVideoCapture(a), r); });
  BindMethod(kGetConfigVideoCapture,
             [this, result](olectl::DispArgs& a, VARIANT* r) { return result(GetConfigVideoCapture(a), r); });

  // Hands on only the name array, and only when it is a BSTR array. GetDeviceNames leaves its
  // first output untouched when it fails, so that case returns null.
  BindMethod(kGetCaptureDeviceNamesCol, [this](olectl::DispArgs& a, VARIANT* r) {
    ReturnNull(r);
    const SHORT kind = a.Short(0);
    if (kind != 0 && kind != 1) {
      ReportError(kInvalidDeviceId);
      return S_OK;
    }
    // Two slots, the name array and the count, matching GetDeviceNames' outputs.
    std::vector<atl::Variant> outs(2);
    if (FAILED(CallOwnMethod(kind == 0 ? kGetVideoDeviceNames : kGetAudioDeviceNames, {}, &outs))) return S_OK;
    if (outs[0].Type() == (VT_ARRAY | VT_BSTR)) ReturnCollection(outs[0], r);
    return S_OK;
  });
  BindMethod(kGetMetaDataCol, [this](olectl::DispArgs&, VARIANT* r) {
    ReturnNull(r);
    // Five slots in ClipTexts order, packed as strings.
    std::vector<atl::Variant> outs(5);
    atl::Variant items;
    if (SUCCEEDED(CallOwnMethod(kGetMetaData, {}, &outs)) && Pack(outs, true, &items)) ReturnCollection(items, r);
    return S_OK;
  });
  BindMethod(kGetFileInfoCol, [this](olectl::DispArgs& a, VARIANT* r) {
    ReturnNull(r);
    // The file argument is forwarded unchanged, and the seven outputs are packed as integers.
    std::vector<atl::Variant> outs(7);
    atl::Variant items;
    if (SUCCEEDED(CallOwnMethod(kGetFileInfo, {a.In(0)}, &outs)) && Pack(outs, false, &items))
      ReturnCollection(items, r);
    return S_OK;
  });
  BindMethod(kGetConfigInfoCol, [this](olectl::DispArgs& a, VARIANT* r) {
    // The result is returned as a value, and dispatch always gets S_OK.
    ConfigInfoCollection(a, r);
    return S_OK;
  });

  // The statistics and the client table as collections: the plain
  // method's outputs, null when it fails or the kind is neither 0 nor 1.
  const auto figures = [this](DISPID method, std::vector<VARIANT> in, size_t outs, VARIANT* r) {
    // Cleared before the call, so a failed call or pack returns null.
    ReturnNull(r);
    std::vector<atl::Variant> values(outs);
    atl::Variant items;
    if (SUCCEEDED(CallOwnMethod(method, std::move(in), &values)) && Pack(values, false, &items))
      ReturnCollection(items, r);
    return S_OK;
  };
  BindMethod(kGetEncStatsCol, [this, figures](olectl::DispArgs& a, VARIANT* r) {
    const SHORT kind = a.Short(0);
    // Video encoder statistics take no input and give three figures.
    if (kind == 0) return figures(kGetVideoEncStats, {}, 3, r);
    VARIANT entry;
    V_VT(&entry) = VT_I2;
    V_I2(&entry) = a.Short(1);
    // Audio statistics take an entry index from the second argument and give four figures.
    if (kind == 1) return figures(kGetAudioEncStats, {entry}, 4, r);
    ReturnNull(r);
    return S_OK;
  });
  BindMethod(kGetCapStatsCol, [this, figures](olectl::DispArgs& a, VARIANT* r) {
    const SHORT kind = a.Short(0);
    // Video and audio capture statistics both give four figures.
    if (kind == 0 || kind == 1) return figures(kind == 0 ? kGetVideoCapStats : kGetAudioCapStats, {}, 4, r);
    ReturnNull(r);
    return S_OK;
  });
  BindMethod(kGetClientListCol, [this](olectl::DispArgs&, VARIANT* r) {
    // GetClientList reports a run in progress and an empty table itself.
    ReturnNull(r);
    // Only the first output, the name array, becomes the collection.
    std::vector<atl::Variant> outs(2);
    if (SUCCEEDED(CallOwnMethod(kGetClientList, {}, &outs)) && outs[0].Type() == (VT_ARRAY | VT_BSTR))
      ReturnCollection(outs[0], r);
    return S_OK;
  });
  // A client's type, status and info; null for a client outside the table
  // and while encoding, when GetClientInfo has nothing to give.
  BindMethod(kGetClientInfoCol, [this, figures](olectl::DispArgs& a, VARIANT* r) {
    // In state 3 the call is refused with kMustBeStopped before GetClientInfo is ever reached.
    if (runState_ == 3) {
      ReturnNull(r);
      ReportError(kMustBeStopped);
      return S_OK;
    }
    VARIANT client;
    V_VT(&client) = VT_I2;
    V_I2(&client) = a.Short(0);
    // The client index goes in as a short, and three figures come out.
    return figures(kGetClientInfo, {client}, 3, r);
  });
}

HRESULT CKRActiveCtrl::SetMetaData(olectl::DispArgs& a) {
  // Every argument is checked before anything is written, so a non-string argument leaves all five
  // texts unchanged.
  for (size_t i = 0; i < 5; ++i) {
    if (V_VT(&a.In(i)) != VT_BSTR) {
      ReportError(kBadParameter);
      return kBadParameter;
    }
  }
  HRESULT result = S_OK;
  for (size_t i = 0; i < 5; ++i) {
    const BSTR text = V_BSTR(&a.In(i));
    // A null BSTR counts as an empty text.
    size_t length = text ? SysStringLen(text) : 0;
    if (length > static_cast<size_t>(mediaengine::kRecordTextMax)) {
      // Too long: reported, stored empty, and the others still go in.
      ReportError(kStringTooLong);
      result = kStringTooLong;
      length = 0;
    }
    // With length forced to 0, the padding in PutRecordText clears the whole record.
    PutRecordText(*ClipTexts(records_.output, i), text ? text : L"", length);
  }
  return result;
}

HRESULT CKRActiveCtrl::GetDeviceNames(LONG kind, olectl::DispArgs& a) {
  // Zeroed first, so every early return reports a count of 0.
  SetShort(a.Out(1), 0);
  if (runState_ == 3) {
    ReportError(kMustBeStopped);
    return kMustBeStopped;
  }
  atl::ComPtr<IGenFromLive> live;
  HRESULT hr = EngineInterface(IID_IGenFromLive, live.OutVoid());
  if (FAILED(hr)) return hr;
  // The names are the engine's own, valid while it is held.
  WCHAR* names[kMaxDevices] = {};
  LONG count = 0;
  // The engine fills at most kMaxDevices pointers into names.
  hr = live->GetDeviceNames(kind, names, &count);
  if (FAILED(hr)) {
    SetShort(a.Out(1), static_cast<SHORT>(count));
    ReportError(hr);
    return hr;
  }
  // Clamped to 0 to kMaxDevices, so an engine count of 7 yields 5 names and a negative count
  // yields an empty array.
  count = count < 0 ? 0 : count > kMaxDevices ? kMaxDevices : count;
  atl::SafeArray list;
  if (FAILED(list.Create(VT_BSTR, 0, static_cast<ULONG>(count)))) return E_OUTOFMEMORY;
  for (LONG i = 0; i < count; ++i)
    if (FAILED(PutString(list, i, names[i]))) return E_OUTOFMEMORY;
  // The output is written only after the whole array is built, so a failed copy leaves it as it
  // was.
  VARIANT* out = a.Out(0);
  VariantClear(out);
  V_VT(out) = VT_ARRAY | VT_BSTR;
  V_ARRAY(out) = list.Detach();
  SetShort(a.Out(1), static_cast<SHORT>(count));
  return hr;
}

HRESULT CKRActiveCtrl::SelectDevice(LONG kind, SHORT index) {
  // The run state is checked before the index, so in state 3 even a bad index reports
  // kMustBeStopped. An index of -1 or 5 gives kInvalidDeviceId.
  HRESULT hr = runState_ == 3 ? kMustBeStopped : index < 0 || index >= kMaxDevices ? kInvalidDeviceId : S_OK;
  if (FAILED(hr)) {
    ReportError(hr);
    return hr;
  }
  atl::ComPtr<IGenFromLive> live;
  if (FAILED(hr = EngineInterface(IID_IGenFromLive, live.OutVoid()))) return hr;
  hr = live->SelectDevice(index, kind);
  if (FAILED(hr)) {
    ReportError(hr);
    return hr;
  }
  (kind == 0 ? records_.application.videoDeviceIndex : records_.application.audioDeviceIndex) = index;
  return hr;
}

HRESULT CKRActiveCtrl::ConfigVideoCapture(olectl::DispArgs& a) {
  if (runState_ == 3) {
    ReportError(kMustBeStopped);
    return kMustBeStopped;
  }
  atl::ComPtr<IGenFromLive> live;
  HRESULT hr = EngineInterface(IID_IGenFromLive, live.OutVoid());
  if (FAILED(hr)) return hr;
  // The third argument is reinterpreted as unsigned, so -1 arrives at the engine as 65535.
  KRVideoCaptureConfig capture = {a.Short(0), a.Short(1), static_cast<uint16_t>(a.Short(2)), a.Float(3)};
  hr = live->ConfigVideoCapture(&capture);
  if (FAILED(hr)) {
    if (hr != kNoVideoCaptureDevice) hr = kInvalidCaptureFormat;
    ReportError(hr);
  }
  return hr;
}

HRESULT CKRActiveCtrl::GetConfigVideoCapture(olectl::DispArgs& a) {
  // All four outputs are zeroed first, so a failure returns zeros. This getter has no run-state
  // check.
  for (size_t i = 0; i < 3; ++i) SetShort(a.Out(i), 0);
  SetFloat(a.Out(3), 0);
  atl::ComPtr<IGenFromLive> live;
  HRESULT hr = EngineInterface(IID_IGenFromLive, live.OutVoid());
  if (FAILED(hr)) return hr;
  KRVideoCaptureConfig capture = {};
  hr = live->GetConfigVideoCapture(&capture);
  if (FAILED(hr)) {
    ReportError(hr);
    return hr;
  }
  // The engine's values are narrowed to SHORT for the host.
  SetShort(a.Out(0), static_cast<SHORT>(capture.width));
  SetShort(a.Out(1), static_cast<SHORT>(capture.height));
  SetShort(a.Out(2), static_cast<SHORT>(capture.bitsPerPixel));
  SetFloat(a.Out(3), capture.frameRate);
  return hr;
}

void CKRActiveCtrl::ConfigInfoCollection(olectl::DispArgs& a, VARIANT* r) {
  ReturnNull(r);
  std::vector<atl::Variant> values;
  // Kinds 0, 3, 4 and 5 are handled; any other kind is reported as kBadParameter and returns null.
  switch (a.Short(0)) {
    case 0:  // the capture format
      values.resize(4);
      if (FAILED(CallOwnMethod(kGetConfigVideoCapture, {}, &values))) return;
      break;
    case 3: {  // one audio entry: codec, enabled, sampling rate, bit rate, channels
      std::vector<atl::Variant> outs(5);
      VARIANT entry;
      V_VT(&entry) = VT_I4;
      V_I4(&entry) = a.Long(1);
      // The entry index is taken from the second argument as a long.
      if (FAILED(CallOwnMethod(kGetConfigAudioCodec, {entry}, &outs))) return;
      values = std::move(outs);
      break;
    }
    case 4:  // the video and audio devices
      for (LONG kind = 0; kind < 2; ++kind) {
        std::vector<atl::Variant> out(1);
        VARIANT type;
        V_VT(&type) = VT_I4;
        V_I4(&type) = kind;
        // Each call has one output slot, the index; video comes first, then audio.
        if (FAILED(CallOwnMethod(kGetCurrentDeviceID, {type}, &out))) return;
        values.push_back(out[0]);
      }
      break;
    case 5:  // RTSP, RTP and RTCP ports
      values.resize(3);
      // Three outputs, in the order of the ports named above.
      if (FAILED(CallOwnMethod(kGetPortNumber, {}, &values))) return;
      break;
    default:
      ReportError(kBadParameter);
      return;
  }
  atl::Variant items;
  // Every kind is packed as integers, so the capture frame rate arrives as its float bits.
  if (Pack(values, false, &items)) ReturnCollection(items, r);
}
