#include "scrivel/encoder_host.h"

#include <optional>

#include "dialogs/dialog.h"

namespace scrivel {

namespace {

constexpr LONG kPropertyPagesRefused = static_cast<LONG>(0x800A0425);
constexpr LONG kImageSizeRefused = static_cast<LONG>(0x800A042F);
constexpr LONG kSourceRefused = static_cast<LONG>(0x800A0426);

atl::Variant TextVariant(const std::wstring& text) { return atl::Variant(text.c_str()); }
atl::Variant TextVariant(std::u16string_view text) {
  return atl::Variant(std::wstring(text.begin(), text.end()).c_str());
}
std::wstring Wide(const std::string& text) { return appf::Widen(text); }

// Every control call may throw when the control is gone; the host answers
// a failure then.
template <typename F>
LONG Guarded(F&& call, LONG failure = E_FAIL) {
  try {
    return call();
  } catch (const appf::DispatchError&) {
    return failure;
  }
}

// The texts of a list of BSTRs or of VARIANTs holding them, at most
// `limit`; an entry that holds no text gives none.
std::vector<std::optional<std::wstring>> Texts(const VARIANT& v, size_t limit) {
  std::vector<std::optional<std::wstring>> texts;
  if (!(V_VT(&v) & VT_ARRAY) || !V_ARRAY(&v)) return texts;
  LONG low = 0, high = -1;
  SafeArrayGetLBound(V_ARRAY(&v), 1, &low);
  SafeArrayGetUBound(V_ARRAY(&v), 1, &high);
  for (LONG i = low; i <= high && static_cast<size_t>(i - low) < limit; ++i) {
    VARIANT item;
    VariantInit(&item);
    if ((V_VT(&v) & VT_TYPEMASK) == VT_VARIANT) {
      SafeArrayGetElement(V_ARRAY(&v), &i, &item);
    } else if ((V_VT(&v) & VT_TYPEMASK) == VT_BSTR) {
      BSTR text = nullptr;
      if (SUCCEEDED(SafeArrayGetElement(V_ARRAY(&v), &i, &text))) {
        V_VT(&item) = VT_BSTR;
        V_BSTR(&item) = text;
      }
    }
    if (V_VT(&item) == VT_BSTR && V_BSTR(&item))
      texts.emplace_back(std::wstring(V_BSTR(&item), SysStringLen(V_BSTR(&item))));
    else
      texts.emplace_back();
    VariantClear(&item);
  }
  return texts;
}

}  // namespace

void EncoderHost::HandFolders() {
  Guarded([&] {
    return view_.Control().SetPropDlgPath(TextVariant(folders_.input).Get(), TextVariant(folders_.image).Get(),
                                          TextVariant(folders_.output).Get(), TextVariant(folders_.profiles).Get());
  });
}

void EncoderHost::ReadFolders() {
  Guarded([&]() -> LONG {
    atl::Variant paths = view_.Control().GetPropDlgPath();
    std::wstring* targets[] = {&folders_.input, &folders_.image, &folders_.output, &folders_.profiles};
    const std::vector<std::optional<std::wstring>> texts = Texts(paths.Get(), 4);
    for (size_t i = 0; i < texts.size(); ++i)
      if (texts[i]) *targets[i] = *texts[i];
    return 0;
  });
}

void EncoderHost::StopPreview() {
  if (view_.Started()) StopRun(view_.Record());
}

int EncoderHost::EditSettings(int mode, std::u16string_view path, CSessionSettings& record) {
  view_.SetRecord(record);
  view_.LoadAll(false);
  HandFolders();
  int page = mode;
  if (pendingPage_) {
    page = pendingPage_;
    pendingPage_ = 0;
  }
  const LONG result = Guarded([&] {
    if (page == 1 && path.empty()) return view_.Control().ShowPropDlg();
    return view_.Control().ShowPropDlgEx(static_cast<SHORT>(page), TextVariant(path).Get());
  });
  if (result == kPropertyPagesRefused || result < 0) return 0;
  view_.SaveAll(false);
  ReadFolders();
  record.Copy(view_.Record());
  return 1;
}

int EncoderHost::LoadSession(std::u16string_view path, CSessionSettings& record) {
  view_.ApplyScratchDisk();
  view_.ApplyNetworkTimeOuts();
  view_.SetRecord(record);
  if (Guarded([&] { return view_.Control().LoadSession(TextVariant(path).Get()); }) != 0) return 0;
  view_.SaveAll(false);
  HandFolders();
  record.Copy(view_.Record());
  return 1;
}

int EncoderHost::SaveSession(std::u16string_view path, CSessionSettings& record) {
  view_.SetRecord(record);
  view_.LoadAll(false);
  return Guarded([&] { return view_.Control().SaveSession(TextVariant(path).Get()); }) == 0 ? 1 : 0;
}

int EncoderHost::LoadProfile(CSessionSettings& record) {
  view_.SetRecord(record);
  const LONG result = Guarded([&] {
    return view_.Control().LoadProfile(TextVariant(CSessionSettings::Text(record.profilePath)).Get());
  });
  if (result != 0) return 0;
  view_.SaveAll(true);
  record.Copy(view_.Record());
  return 1;
}

int EncoderHost::SaveProfile(CSessionSettings& record) {
  view_.SetRecord(record);
  view_.LoadAll(true);
  return Guarded([&] {
           return view_.Control().SaveProfile(TextVariant(CSessionSettings::Text(record.profilePath)).Get());
         }) == 0
             ? 1
             : 0;
}

void EncoderHost::StartRun(int kind, CSessionSettings& record) {
  if (kind == 3)
    view_.StartEncoding(record);
  else
    view_.StartFirstKind(record);
}

void EncoderHost::StopRun(CSessionSettings& record) { view_.StopRun(record); }

void EncoderHost::StartPreview(CSessionSettings& record) { view_.StartPreview(record); }

bool EncoderHost::StillImageInfo(std::u16string_view path, int32_t* width, int32_t* height, int32_t* bits) {
  SHORT w = 0, h = 0, b = 0, audio = 0, video = 0;
  float rate = 0;
  LONG duration = 0;
  const LONG result = Guarded([&] {
    return view_.Control().GetFileInfo(TextVariant(path).Get(), &w, &h, &b, &rate, &duration, &audio, &video);
  });
  if (result != 0) return false;
  *width = w;
  *height = h;
  *bits = b;
  return true;
}

LONG EncoderHost::ValidateOutput(std::wstring* text) {
  std::string message;
  const LONG result = Guarded([&] { return view_.Control().ValidateOutputFile(&message); });
  *text = Wide(message);
  return result;
}

int EncoderHost::OpenInputFile(const std::wstring& path, CSessionSettings& record) {
  record.liveCapture = 0;
  record.SetInputFile(std::u16string(path.begin(), path.end()));
  view_.SetRecord(record);
  view_.LoadAll(false);
  std::string message;
  if (Guarded([&] { return view_.Control().ValidateInputSource(&message); }) != 0) return 0;
  view_.SaveAll(false);
  record.Copy(view_.Record());
  return 1;
}

int EncoderHost::OpenStillImage(const std::wstring& path, CSessionSettings& record) {
  SHORT flag = 0;
  VARIANT header;
  VariantInit(&header);
  const LONG result =
      Guarded([&] { return view_.Control().SetStillImage(TextVariant(path).Get(), &flag, &header, false); });
  VariantClear(&header);
  int32_t width = 0, height = 0, bits = 0;
  if (result == kImageSizeRefused || result < 0) return 0;
  if (StillImageInfo(std::u16string(path.begin(), path.end()), &width, &height, &bits) && height > width) return 0;
  record.SetStillImageFile(std::u16string(path.begin(), path.end()));
  record.streamOut = kStillImageStream;
  view_.SetRecord(record);
  view_.LoadAll(false);
  std::string message;
  if (Guarded([&] { return view_.Control().ValidateInputSource(&message); }) == kSourceRefused) {
    dlg::MessageBoxText(view_.Handle(), Wide(message), L"Invalid file", MB_OK | MB_ICONINFORMATION);
    return 0;
  }
  view_.SaveAll(false);
  record.Copy(view_.Record());
  return 1;
}

void EncoderHost::RepaintPanel() {
  if (view_.Handle()) InvalidateRect(view_.Handle(), nullptr, FALSE);
}

std::vector<std::wstring> EncoderHost::DeviceNames(bool video) {
  atl::Variant list;
  SHORT count = 0;
  Guarded([&] {
    return video ? view_.Control().GetVideoDeviceNames(list.Out(), &count)
                 : view_.Control().GetAudioDeviceNames(list.Out(), &count);
  });
  std::vector<std::wstring> names;
  for (const auto& name : Texts(list.Get(), count > 0 ? static_cast<size_t>(count) : 0))
    names.push_back(name.value_or(std::wstring()));
  return names;
}

LONG EncoderHost::ReadFileInfo(const std::wstring& path, CSessionSettings& record) {
  SHORT width = 0, height = 0, bits = 0, audio = 0, video = 0;
  float rate = 0;
  LONG duration = 0;
  const LONG read = Guarded([&] {
    return view_.Control().GetFileInfo(TextVariant(path).Get(), &width, &height, &bits, &rate, &duration, &audio,
                                       &video);
  });
  if (read != 0) return read;
  record.fileWidth = width;
  record.fileHeight = height;
  record.fileFrameRate = rate;
  record.fileDuration = duration;
  record.fileHasAudio = audio;
  record.fileHasVideo = video;
  return 0;
}

LONG EncoderHost::ReadCaptureInfo(CSessionSettings& record) {
  SHORT width = 0, height = 0, format = 0;
  float rate = 0;
  const LONG read = Guarded([&] {
    record.capWidth = view_.Control().GetCapWidth();
    record.capHeight = view_.Control().GetCapHeight();
    return view_.Control().GetConfigVideoCapture(&width, &height, &format, &rate);
  });
  if (read == 0) record.captureFrameRate = rate;
  return read;
}

bool EncoderHost::ChooseVideoDevice(int device, CSessionSettings& record) {
  if (Guarded([&] { return view_.Control().SelectVideoDevice(static_cast<SHORT>(device)); }) != 0) return false;
  record.videoDeviceIndex = device;
  return true;
}

void EncoderHost::ResetToDefaults() {
  Guarded([&] { return view_.Control().ResetToDefaults(); });
  view_.ApplyScratchDisk();
  view_.ApplyNetworkTimeOuts();
}

void EncoderHost::PrepareSnapshot() {
  LONG size = 0;
  imageHeld_ = Guarded([&] { return view_.Control().CaptureStillImage(&size, image_.Out()); }) == 0;
}

void EncoderHost::CancelSnapshot() {
  image_ = atl::Variant();
  imageHeld_ = false;
}

LONG EncoderHost::TakeSnapshot(const std::wstring& path) {
  const LONG result =
      imageHeld_ ? Guarded([&] { return view_.Control().SaveImgFile(TextVariant(path).Get(), image_.Get()); })
                 : E_FAIL;
  CancelSnapshot();
  return result;
}

}  // namespace scrivel
