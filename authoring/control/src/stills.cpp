// Still images (choosing one, saving image data, grabbing a frame of the
// running capture into the display area) and what the host's settings
// dialogs ask of the engine: the capture sizes, the driver's dialogs, the
// encoding frame rates for a source rate and the facts of a media file.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "control.h"
#include "ctlvane/framerates.h"
#include "mediaengine/imgfile.h"
#include "mediaengine/start_reason.h"
#include "out_values.h"
#include "text.h"

namespace {

using namespace ctlvane;

constexpr HRESULT kMustBeStopped = static_cast<HRESULT>(0x800A0407);
constexpr HRESULT kInvalidDialogId = static_cast<HRESULT>(0x800A03F0);
constexpr HRESULT kNoStillBitmap = static_cast<HRESULT>(0x800A03F5);
constexpr HRESULT kWrongImageFormat = static_cast<HRESULT>(0x800A0405);
constexpr HRESULT kSourceNotFound = static_cast<HRESULT>(0x80040216);  // VFW_E_NOT_FOUND
constexpr USHORT kStopAndFire = 0xFFFF;
constexpr LONG kMostCaptureSizes = 12;

enum Method : DISPID {
  kDisplayVideoCaptureDlg = 53,
  kGetFileInfo = 56,
  kGetVideoCaptureCapabilities = 60,
  kCaptureStillImage = 65,
  kSaveImgFile = 66,
  kSetStillImage = 67,
  kGetStillImageFileName = 68,
  kGetListEncFrameRate = 70,
};

bool IsText(const VARIANT& v) { return V_VT(&v) == VT_BSTR && V_BSTR(&v); }

// A one-dimensional string array of `elements` (lower bound 0) with
// `texts` in its first places, into `out`.
HRESULT PutStringList(const std::vector<std::wstring>& texts, size_t elements, VARIANT* out) {
  atl::SafeArray list;
  if (FAILED(list.Create(VT_BSTR, 0, static_cast<ULONG>(elements)))) return E_OUTOFMEMORY;
  for (size_t i = 0; i < texts.size() && i < elements; ++i) {
    atl::Bstr text(texts[i].c_str());
    if (FAILED(list.Put(static_cast<LONG>(i), text.Get()))) return E_OUTOFMEMORY;
  }
  VariantClear(out);
  V_VT(out) = VT_ARRAY | VT_BSTR;
  V_ARRAY(out) = list.Detach();
  return S_OK;
}

// A block of the host's as a byte reference: the control keeps no copy.
void PutByteReference(VARIANT* out, BYTE* block) {
  VariantClear(out);
  V_VT(out) = VT_UI1 | VT_BYREF;
  V_UI1REF(out) = block;
}

// Bytes of one picture in a device-independent section of this header.
size_t SectionBytes(const BITMAPINFOHEADER& h) {
  const size_t stride = (static_cast<size_t>(h.biWidth) * h.biBitCount + 31) / 32 * 4;
  return stride * static_cast<size_t>(std::labs(h.biHeight));
}

// The engine's 40-byte header copy, freed with the task allocator.
struct EngineHeader {
  BITMAPINFOHEADER* header = nullptr;
  ~EngineHeader() { CoTaskMemFree(header); }
};

}  // namespace

bool StillImageFileSize(const wchar_t* path, Size* size) {
  mediaengine::CImgFile image;
  BITMAPINFOHEADER header = {};
  const BYTE* pixels = nullptr;
  if (FAILED(image.Load(path, &header, &pixels))) return false;
  *size = Size{image.FileWidth(), image.FileHeight()};
  return true;
}

void CKRActiveCtrl::BindStills() {
  const auto result = [](HRESULT hr, VARIANT* r) {
    SetLong(r, hr);
    return S_OK;
  };
  BindMethod(kSetStillImage, [this, result](olectl::DispArgs& a, VARIANT* r) { return result(SetStillImage(a), r); });
  BindMethod(kSaveImgFile, [this, result](olectl::DispArgs& a, VARIANT* r) { return result(SaveImgFile(a), r); });
  BindMethod(kGetStillImageFileName, [this, result](olectl::DispArgs& a, VARIANT* r) {
    const std::u16string name = RecordText(records_.output.stillImageFileName);
    if (!name.empty()) {
      VARIANT* out = a.Out(0);
      VariantClear(out);
      V_VT(out) = VT_BSTR;
      V_BSTR(out) = SysAllocStringLen(Wide(name).c_str(), static_cast<UINT>(name.size()));
    }
    return result(S_OK, r);
  });
  BindMethod(kGetListEncFrameRate,
             [this, result](olectl::DispArgs& a, VARIANT* r) { return result(GetListEncFrameRate(a), r); });
  BindMethod(kGetVideoCaptureCapabilities,
             [this, result](olectl::DispArgs& a, VARIANT* r) { return result(GetVideoCaptureCapabilities(a), r); });
  BindMethod(kDisplayVideoCaptureDlg,
             [this, result](olectl::DispArgs& a, VARIANT* r) { return result(DisplayVideoCaptureDlg(a.Short(0)), r); });
  BindMethod(kCaptureStillImage,
             [this, result](olectl::DispArgs& a, VARIANT* r) { return result(CaptureStillImage(a), r); });
  BindMethod(kGetFileInfo, [this, result](olectl::DispArgs& a, VARIANT* r) { return result(GetFileInfo(a), r); });
}

HRESULT CKRActiveCtrl::SetStillImage(olectl::DispArgs& a) {
  if (!IsText(a.In(0))) {
    ReportError(kBadParameter);
    return kBadParameter;
  }
  if (a.TextLength(0) > static_cast<UINT>(mediaengine::kRecordTextMax)) {
    ReportError(kInvalidFileName);
    return kInvalidFileName;
  }
  const wchar_t* name = a.Text(0);
  atl::ComPtr<IGenFromFile> file;
  HRESULT hr = EngineInterface(IID_IGenFromFile, file.OutVoid());
  if (FAILED(hr)) return hr;
  LONG flag = 0, size = 0;
  EngineHeader engine;
  mediaengine::ClearStartReason();
  hr = file->GetImgInfo(name, &flag, &engine.header, &size);
  file.Reset();
  if (SUCCEEDED(hr) && !engine.header) hr = kBadParameter;
  if (FAILED(hr)) {
    // The engine names what of the picture it does not read.
    ReportError(hr, mediaengine::TakeStartReason());
    return hr;
  }
  SetShort(a.Out(1), static_cast<SHORT>(flag));
  const BITMAPINFOHEADER header = *engine.header;
  const LONG width = header.biWidth, height = std::labs(header.biHeight);
  PutByteReference(a.Out(2), nullptr);
  // The engine hands the header alone: the bytes are read with its own
  // image routines, as it read them, and the file's own size with them.
  mediaengine::CImgFile image;
  BITMAPINFOHEADER read = {};
  const BYTE* pixels = nullptr;
  const HRESULT loaded = image.Load(name, &read, &pixels);
  if (FAILED(loaded)) {
    ReportError(loaded);
    return loaded;
  }
  Message refusal;
  const HRESULT refused = JudgeStillImageSize(Size{image.FileWidth(), image.FileHeight()}, &refusal);
  if (refused) {
    ReportError(refused, Wide(SettingsText(refusal)));
    return refused;
  }
  const size_t imageBytes = static_cast<size_t>(std::max<LONG>(size, 0));
  // The host frees the block with CoTaskMemFree.
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(sizeof header + imageBytes));
  if (!block) {
    ReportError(E_OUTOFMEMORY);
    return E_OUTOFMEMORY;
  }
  std::memcpy(block, &header, sizeof header);
  const size_t copied = std::min<size_t>(imageBytes, read.biSizeImage);
  std::memcpy(block + sizeof header, pixels, copied);
  std::memset(block + sizeof header + copied, 0, imageBytes - copied);
  PutByteReference(a.Out(2), block);
  CopyRecordText(records_.output.stillImageFileName, name);

  if (a.Bool(3)) {
    SetDisplaySize(width, height);
    hr = SetStillBitmap(&header, block + sizeof header, imageBytes);
    stillShown_ = SUCCEEDED(hr);
    customDisplay_ = true;
  } else {
    SetDisplaySize(capWidth_, capHeight_);
    customDisplay_ = false;
  }
  InvalidateControl();
  return hr;
}

HRESULT CKRActiveCtrl::SaveImgFile(olectl::DispArgs& a) {
  const VARIANT& data = a.In(1);
  if (!IsText(a.In(0)) || V_VT(&data) != (VT_UI1 | VT_BYREF) || !V_UI1REF(&data)) {
    ReportError(kBadParameter);
    return kBadParameter;
  }
  const std::wstring name = a.Text(0);
  const size_t dot = name.rfind(L'.');
  std::wstring extension = dot == std::wstring::npos ? L"" : name.substr(dot + 1);
  for (wchar_t& c : extension) c = static_cast<wchar_t>(std::towlower(c));
  const LONG type = extension == L"jpg" || extension == L"jpeg" ? 2 : extension == L"bmp" ? 1 : 0;
  if (!type) {
    ReportError(kWrongImageFormat);
    return kWrongImageFormat;
  }
  atl::ComPtr<IGenFromFile> file;
  HRESULT hr = EngineInterface(IID_IGenFromFile, file.OutVoid());
  if (FAILED(hr)) return hr;
  return file->SaveImgFile(name.c_str(), type, V_UI1REF(&data));
}

HRESULT CKRActiveCtrl::GetListEncFrameRate(olectl::DispArgs& a) {
  SetShort(a.Out(1), 0);
  EncFrameRateList list;
  const HRESULT hr = MakeEncFrameRateList(a.Float(0), &list);
  if (FAILED(hr)) {
    ReportError(hr);
    return hr;
  }
  std::vector<std::wstring> texts;
  for (const std::string& t : list.texts) texts.emplace_back(t.begin(), t.end());
  if (FAILED(PutStringList(texts, static_cast<size_t>(list.elements), a.Out(2)))) return E_OUTOFMEMORY;
  SetShort(a.Out(1), static_cast<SHORT>(texts.size()));
  return S_OK;
}

HRESULT CKRActiveCtrl::GetVideoCaptureCapabilities(olectl::DispArgs& a) {
  SetShort(a.Out(0), 0);
  SetFloat(a.Out(2), 0);
  if (runState_ == 3) {
    ReportError(kMustBeStopped);
    return kMustBeStopped;
  }
  atl::ComPtr<IGenFromLive> live;
  HRESULT hr = EngineInterface(IID_IGenFromLive, live.OutVoid());
  if (FAILED(hr)) return hr;
  // Count 0 on the way in: every probe size for a device that lists none.
  KRVideoCaptureCapabilities caps = {};
  hr = live->GetVideoCaptureCapabilities(&caps);
  live.Reset();
  std::vector<std::wstring> texts;
  for (int32_t i = 0; SUCCEEDED(hr) && caps.sizes && i < caps.count && i < kMostCaptureSizes; ++i)
    texts.push_back(std::to_wstring(caps.sizes[i][0]) + L"x" + std::to_wstring(caps.sizes[i][1]));
  // The engine's realloc: one C runtime (msvcrt.dll) serves both modules.
  free(caps.sizes);
  if (FAILED(hr)) {
    ReportError(hr);
    return hr;
  }
  if (FAILED(PutStringList(texts, texts.size(), a.Out(1)))) return E_OUTOFMEMORY;
  SetShort(a.Out(0), static_cast<SHORT>(texts.size()));
  SetFloat(a.Out(2), caps.highestFrameRate);
  return S_OK;
}

HRESULT CKRActiveCtrl::DisplayVideoCaptureDlg(SHORT dialog) {
  Held held(runLock_);
  const HRESULT refusal = runState_ == 3                                    ? kMustBeStopped
                          : dialog != 1 && dialog != 2 && dialog != 4 ? kInvalidDialogId
                                                                            : S_OK;
  if (FAILED(refusal)) {
    ReportError(refusal);
    return refusal;
  }
  atl::ComPtr<IGenFromLive> live;
  HRESULT hr = EngineInterface(IID_IGenFromLive, live.OutVoid());
  if (FAILED(hr)) return hr;
  hr = live->DisplayVideoCaptureDlg(dialog, ControlWindow());
  if (SUCCEEDED(hr)) {
    // The driver's dialog may have changed the size: the properties follow.
    KRVideoCaptureConfig capture = {};
    hr = live->GetConfigVideoCapture(&capture);
    if (SUCCEEDED(hr)) {
      capWidth_ = static_cast<SHORT>(capture.width);
      capHeight_ = static_cast<SHORT>(capture.height);
      accepted_[kCapWidth] = capWidth_;
      accepted_[kCapHeight] = capHeight_;
    }
  }
  if (FAILED(hr)) ReportError(hr);
  return hr;
}

HRESULT CKRActiveCtrl::CaptureStillImage(olectl::DispArgs& a) {
  Held held(runLock_);
  SetLong(a.Out(0), 0);
  atl::ComPtr<IGenFromLive> live;
  HRESULT hr = EngineInterface(IID_IGenFromLive, live.OutVoid());
  if (FAILED(hr)) return hr;
  LONG size = 0;
  BYTE* block = nullptr;
  hr = live->GetCurrentImage(&size, &block);
  if (SUCCEEDED(hr) && (!block || size < static_cast<LONG>(sizeof(BITMAPINFOHEADER)))) {
    CoTaskMemFree(block);
    hr = E_UNEXPECTED;
  }
  if (FAILED(hr)) {
    ReportError(hr);
    return hr;
  }
  // The host owns the block (the engine's CoTaskMemAlloc) and frees it.
  PutByteReference(a.Out(1), block);
  SetLong(a.Out(0), size);
  BITMAPINFOHEADER header;
  std::memcpy(&header, block, sizeof header);
  SetStillBitmap(&header, block + sizeof header, static_cast<size_t>(size) - sizeof header);
  StopEncoding(encoding_ ? 0 : kStopAndFire);
  // The devices go back: another program may take the camera now.
  hr = live->InitLive();
  stillShown_ = true;
  if (HWND overlay = OverlayWindow()) {
    ShowWindow(overlay, SW_SHOWNA);
    InvalidateRect(overlay, nullptr, TRUE);
  }
  InvalidateControl();
  return hr;
}

HRESULT CKRActiveCtrl::SetStillBitmap(const BITMAPINFOHEADER* header, const BYTE* bytes, size_t byteCount) {
  if (!header || !bytes) {
    ReportError(kBadParameter);
    return kBadParameter;
  }
  if (stillBitmap_) DeleteObject(stillBitmap_);
  stillBitmap_ = nullptr;
  // Room for a colour table behind the header: a header that claims one
  // is not read past its 40 bytes.
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
  } info = {};
  info.header = *header;
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!section || !bits) {
    if (section) DeleteObject(section);
    return kNoStillBitmap;
  }
  // biSizeImage is the header's word: never more than the section or the
  // block holds.
  const size_t n = std::min({static_cast<size_t>(header->biSizeImage), SectionBytes(info.header), byteCount});
  std::memcpy(bits, bytes, n);
  GdiFlush();
  stillBitmap_ = section;
  if (HWND overlay = OverlayWindow()) InvalidateRect(overlay, nullptr, TRUE);
  return S_OK;
}

HRESULT CKRActiveCtrl::GetFileInfo(olectl::DispArgs& a) {
  if (V_VT(&a.In(0)) != VT_BSTR) {
    ReportError(kBadParameter);
    return kBadParameter;
  }
  const wchar_t* name = a.Text(0);
  auto put = [&](const ctlvane::SourceInfo& s) {
    SetShort(a.Out(1), static_cast<SHORT>(s.width));
    SetShort(a.Out(2), static_cast<SHORT>(s.height));
    SetShort(a.Out(3), static_cast<SHORT>(s.bitsPerPixel));
    SetFloat(a.Out(4), s.frameRate);
    SetLong(a.Out(5), s.duration);
    SetShort(a.Out(6), static_cast<SHORT>(s.audioStreams));
    SetShort(a.Out(7), static_cast<SHORT>(s.videoStreams));
  };
  // The source's own facts, as the srcFileName check keeps them.
  if (settings_.sourceValid && settings_.source.fileName == U16(name, a.TextLength(0))) {
    put(settings_.source);
    return S_OK;
  }
  atl::ComPtr<IGenFromFile> file;
  HRESULT hr = EngineInterface(IID_IGenFromFile, file.OutVoid());
  if (FAILED(hr)) return hr;
  // A still image is no media file the engine's source filters open (its
  // probe cannot render a picture, and a stream type 5 session was refused
  // as "Cannot process the source format"): the engine's image routines
  // give its facts, one picture and no sound.
  Message notImage;
  if (IsStillImageName(U16(name, a.TextLength(0)), &notImage)) {
    LONG flag = 0, size = 0;
    EngineHeader engine;
    mediaengine::ClearStartReason();
    hr = file->GetImgInfo(name, &flag, &engine.header, &size);
    if (SUCCEEDED(hr) && !engine.header) hr = kBadParameter;
    if (FAILED(hr)) {
      ReportError(hr, mediaengine::TakeStartReason());
      return hr;
    }
    ctlvane::SourceInfo image;
    // The file's own size, as a still image is judged by.
    Size own{static_cast<int32_t>(engine.header->biWidth),
             static_cast<int32_t>(std::labs(engine.header->biHeight))};
    StillImageFileSize(name, &own);
    image.width = own.width;
    image.height = own.height;
    image.bitsPerPixel = engine.header->biBitCount;
    image.videoStreams = 1;
    put(image);
    return S_OK;
  }
  KRSourceFileInfo record = {};
  hr = file->GetSourceFileInfo(name, &record);
  if (FAILED(hr)) {
    ReportError(hr == kInvalidFileName || hr == kSourceNotFound ? kInvalidFileName : hr);
    return hr;
  }
  put(SourceInfoFrom(record));
  return S_OK;
}
