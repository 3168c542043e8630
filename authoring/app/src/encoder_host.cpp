#include "scrivel/encoder_host.h"

#include <cstdlib>

#include "dialogs/dialog.h"
#include "view_text.h"

namespace scrivel {

namespace {

constexpr LONG kPropertyPagesRefused = static_cast<LONG>(0x800A0425);
constexpr LONG kImageSizeRefused = static_cast<LONG>(0x800A042F);
constexpr LONG kSourceRefused = static_cast<LONG>(0x800A0426);

// A control call whose refusal (the control has reported it through
// KRError already) comes back as its code; a failed call without one as
// the call's result.
template <typename F>
LONG Answer(F&& call) {
  try {
    return call();
  } catch (const appf::DispatchError& error) {
    if (error.Code()) return error.Code();
    return FAILED(error.Result()) ? error.Result() : E_FAIL;
  }
}

}  // namespace

void EncoderHost::HandFolders() {
  Answer([&] {
    return view_.Control().SetPropDlgPath(TextVariant(folders_.input).Get(), TextVariant(folders_.image).Get(),
                                          TextVariant(folders_.output).Get(), TextVariant(folders_.profiles).Get());
  });
}

void EncoderHost::ReadFolders() {
  // They come back in the order input, image, output, profile.
  Answer([&]() -> LONG {
    const atl::Variant paths = view_.Control().GetPropDlgPath();
    std::wstring* targets[] = {&folders_.input, &folders_.image, &folders_.output, &folders_.profiles};
    const std::vector<std::wstring> names = VariantNames(paths.Get(), 4);
    for (size_t i = 0; i < names.size(); ++i)
      if (!names[i].empty()) *targets[i] = names[i];  // an entry without text keeps the folder
    return 0;
  });
}

void EncoderHost::StopPreview() {
  if (view_.Started()) StopRun(view_.Record());
}

int EncoderHost::EditSettings(int mode, std::u16string_view path, CSessionSettings& record) {
  view_.SetRecord(record);
  view_.ForgetRefusedSource();  // chosen again: checked again
  view_.LoadAll(false);
  HandFolders();
  int page = mode;
  if (pendingPage_) {
    page = pendingPage_;
    pendingPage_ = 0;
  }
  const LONG result = Answer([&] {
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
  view_.ForgetRefusedSource();
  view_.ClearLastError();
  view_.SetLoadingSession(true);
  const LONG loaded = Answer([&] { return view_.Control().LoadSession(TextVariant(path).Get()); });
  view_.SetLoadingSession(false);
  if (loaded != 0) return 0;
  // The control checks the session's source as it loads it and reports a
  // refused one (its box names why): the session is not taken, so nothing
  // offers to encode it and no later step asks about it again.
  if (view_.LastError() == kSourceRefused) {
    // The session that stays (none, or the one before) is not the refused one.
    view_.ForgetRefusedSource();
    return 0;
  }
  view_.SaveAll(false);
  HandFolders();
  record.Copy(view_.Record());
  return 1;
}

int EncoderHost::SaveSession(std::u16string_view path, CSessionSettings& record) {
  view_.SetRecord(record);
  view_.LoadAll(false);
  return Answer([&] { return view_.Control().SaveSession(TextVariant(path).Get()); }) == 0 ? 1 : 0;
}

// The summary view hands its own record: once the profile is through, the
// whole record is pushed again.
int EncoderHost::LoadProfile(CSessionSettings& record) {
  view_.SetRecord(record);
  const LONG result =
      Answer([&] { return view_.Control().LoadProfile(TextVariant(CSessionSettings::Text(record.profilePath)).Get()); });
  if (result != 0) return 0;
  view_.SaveAll(true);
  record.Copy(view_.Record());
  view_.LoadAll(false);
  return 1;
}

int EncoderHost::SaveProfile(CSessionSettings& record) {
  view_.SetRecord(record);
  view_.LoadAll(true);
  const LONG result =
      Answer([&] { return view_.Control().SaveProfile(TextVariant(CSessionSettings::Text(record.profilePath)).Get()); });
  view_.LoadAll(false);
  return result == 0 ? 1 : 0;
}

void EncoderHost::StartRun(int kind, CSessionSettings& record) {
  if (kind == 3) {
    view_.StartEncoding(record);
    // The summary's target is what is coded: the control's size after the
    // encoder rounded it (175 x 143 was shown beside a 174 x 142 file).
    view_.TakeGrantedSettings(record);
  } else
    view_.StartFirstKind(record);
}

void EncoderHost::StopRun(CSessionSettings& record) { view_.StopRun(record); }

void EncoderHost::StartPreview(CSessionSettings& record) { view_.StartPreview(record); }

bool EncoderHost::StillImageInfo(std::u16string_view path, int32_t* width, int32_t* height, int32_t* bits) {
  SHORT w = 0, h = 0, b = 0, audio = 0, video = 0;
  float rate = 0;
  LONG duration = 0;
  const LONG result = Answer([&] {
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
  // The caller shows the reason handed back; the event's box is not shown.
  view_.SetQuietErrors(true);
  const LONG result = Answer([&] { return view_.Control().ValidateOutputFile(&message); });
  view_.SetQuietErrors(false);
  *text = appf::Widen(message);
  return result;
}

std::wstring EncoderHost::StreamRecording() {
  try {
    if (view_.Control().GetBFileOut() == 0) return {};
    return appf::Widen(view_.Control().GetOutputFileName());
  } catch (const appf::DispatchError&) {
    return {};
  }
}

// Both work on the view's copy of `record`: a refused source leaves the
// session's own as it was.
int EncoderHost::OpenInputFile(const std::wstring& path, CSessionSettings& record) {
  view_.SetRecord(record);
  view_.ForgetRefusedSource();  // chosen again: checked again
  CSessionSettings& copy = view_.Record();
  copy.liveCapture = 0;
  copy.SetInputFile(Wide(path));
  view_.LoadAll(false);
  std::string message;
  if (Answer([&] { return view_.Control().ValidateInputSource(&message); }) != 0) {
    view_.SetRecord(record);
    return 0;
  }
  view_.SaveAll(false);
  record.Copy(view_.Record());
  return 1;
}

int EncoderHost::OpenStillImage(const std::wstring& path, CSessionSettings& record) {
  view_.SetRecord(record);
  view_.ForgetRefusedSource();  // chosen again: checked again
  // The control answers with the image's header: its size decides.
  SHORT flag = 0;
  atl::Variant header;
  const LONG given =
      Answer([&] { return view_.Control().SetStillImage(TextVariant(path).Get(), &flag, header.Out(), false); });
  ImageBlock image;
  if (given == kImageSizeRefused || !ReadImageBlock(header.Get(), &image)) return 0;
  const LONG height = std::labs(image.header.biHeight);
  if (height > image.header.biWidth) return 0;
  CSessionSettings& copy = view_.Record();
  copy.SetStillImageFile(Wide(path));
  copy.stillImageWidth = image.header.biWidth;
  copy.stillImageHeight = height;
  copy.stillImageBits = image.header.biBitCount;
  copy.streamOut = kStillImageStream;
  view_.LoadAll(false);
  std::string message;
  if (Answer([&] { return view_.Control().ValidateInputSource(&message); }) == kSourceRefused) {
    dlg::MessageBoxText(view_.Handle(), appf::Widen(message), L"Invalid file", MB_OK | MB_ICONINFORMATION);
    view_.SetRecord(record);
    return 0;
  }
  view_.SaveAll(false);
  record.Copy(view_.Record());
  return 1;
}

void EncoderHost::RepaintPanel() {
  if (view_.Handle()) InvalidateRect(view_.Handle(), nullptr, FALSE);
}

void EncoderHost::ResetToDefaults() {
  Answer([&] { return view_.Control().ResetToDefaults(); });
  view_.ApplyScratchDisk();
  view_.ApplyNetworkTimeOuts();
}

void EncoderHost::PrepareSnapshot() {
  LONG size = 0;
  image_ = atl::Variant();
  imageHeld_ = Answer([&] { return view_.Control().CaptureStillImage(&size, image_.Out()); }) == 0;
}

void EncoderHost::CancelSnapshot() {
  image_ = atl::Variant();
  imageHeld_ = false;
}

LONG EncoderHost::TakeSnapshot(const std::wstring& path) {
  const LONG result =
      imageHeld_ ? Answer([&] { return view_.Control().SaveImgFile(TextVariant(path).Get(), image_.Get()); }) : E_FAIL;
  CancelSnapshot();
  return result;
}

std::vector<std::wstring> EncoderHost::DeviceNames(bool video) {
  atl::Variant list;
  SHORT count = 0;
  Answer([&] {
    return video ? view_.Control().GetVideoDeviceNames(list.Out(), &count)
                 : view_.Control().GetAudioDeviceNames(list.Out(), &count);
  });
  return VariantNames(list.Get(), count > 0 ? static_cast<size_t>(count) : 0);
}

LONG EncoderHost::ReadFileInfo(const std::wstring& path, CSessionSettings& record) {
  SHORT width = 0, height = 0, bits = 0, audio = 0, video = 0;
  float rate = 0;
  LONG duration = 0;
  const LONG read = Answer([&] {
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
  const LONG read = Answer([&] {
    record.capWidth = view_.Control().GetCapWidth();
    record.capHeight = view_.Control().GetCapHeight();
    return view_.Control().GetConfigVideoCapture(&width, &height, &format, &rate);
  });
  if (read == 0) record.captureFrameRate = rate;
  return read;
}

bool EncoderHost::ChooseVideoDevice(int device, CSessionSettings& record) {
  if (Answer([&] { return view_.Control().SelectVideoDevice(static_cast<SHORT>(device)); }) != 0) return false;
  record.videoDeviceIndex = device;
  return true;
}

void EncoderHost::SetModal(bool modal) {
  if (view_.Handle()) EnableWindow(view_.Handle(), modal ? FALSE : TRUE);
}

}  // namespace scrivel
