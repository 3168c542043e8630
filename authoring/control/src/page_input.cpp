/*
 * Runs the Input page of the settings sheet. The user picks either a media file or the capture
 * devices as the source, and may add a still image for audio-only content. OnSetActive copies the
 * model's input fields into the members source_, path_, image_, videoIndex_, audioIndex_ and
 * still_. The handlers registered in OnInitDialog change those members as the user chooses, and
 * OnKillActive checks them and writes them back with SetInputPage. Each device choice is tried
 * against the engine before it is kept. Files and images go through TakeFile and TakeImage, which
 * put their facts into the settings model and call CaptureSizeCheck so the encoding size follows
 * the source.
 */
#include "page_input.h"

#include <commdlg.h>

#include "control.h"
#include "dialogs/file_dialog.h"
#include "mediaengine/interfaces.h"
#include "page_codec.h"
#include "resource.h"
#include "text.h"

namespace {

using namespace ctlvane;

// ShowSource enables or disables each of these groups as a whole: file controls only for a file
// source, video controls only for capture.
constexpr int kFileControls[] = {IDC_INPUT_PATH, IDC_INPUT_BROWSE};
constexpr int kVideoControls[] = {IDC_INPUT_VIDEO, IDC_INPUT_VIDEO_LABEL, IDC_INPUT_CONFIGURE};
// Audio controls also need an audio device (audioIndex_ >= 0), so capture with no audio device
// leaves them disabled.
constexpr int kAudioControls[] = {IDC_INPUT_AUDIO, IDC_INPUT_AUDIO_LABEL};
// Image controls follow the still-image check box through ShowStill.
constexpr int kImageControls[] = {IDC_INPUT_IMAGE, IDC_INPUT_IMAGE_BROWSE, IDC_INPUT_IMAGE_LABEL};
// Size of the array the engine fills with names. Names beyond the sixteenth are not read.
constexpr size_t kMostDevices = 16;

// Empty pointer when there is no engine or it does not expose IGenFromLive. The QueryInterface
// result is not checked; callers test the pointer instead.
atl::ComPtr<IGenFromLive> LiveSource(IUnknown* engine) {
  atl::ComPtr<IGenFromLive> live;
  if (engine) engine->QueryInterface(IID_IGenFromLive, live.OutVoid());
  return live;
}

std::u16string FolderOf(const std::u16string& path) {
  const size_t slash = path.rfind(u'\\');
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

}  // namespace

CInputPropPage::CInputPropPage() : TopSheetPage(kInputTemplate, kInputCaptionText) { PageEdit::Load(); }

// ---- the engine's devices ------------------------------------------------------------

std::vector<std::u16string> CInputPropPage::DeviceNames(int kind) const {
  // Gives an empty list when the engine has no live source or GetDeviceNames fails. A null entry
  // becomes an empty name, so positions stay the engine's device indexes.
  std::vector<std::u16string> names;
  atl::ComPtr<IGenFromLive> live = LiveSource(Control().Engine());
  WCHAR* list[kMostDevices] = {};
  LONG count = 0;
  if (!live || FAILED(live->GetDeviceNames(kind, list, &count))) return names;
  // The count the engine reports is also capped at the array's size.
  for (LONG i = 0; i < count && static_cast<size_t>(i) < kMostDevices; ++i)
    names.push_back(list[i] ? U16(list[i]) : std::u16string());
  return names;
}

// A device is available when the engine can take it.
bool CInputPropPage::DeviceAvailable(int kind, int index) const {
  atl::ComPtr<IGenFromLive> live = LiveSource(Control().Engine());
  // A negative index (no selection) is refused without asking the engine. Otherwise availability
  // is tested by asking the engine to select the device, so a probe also selects it.
  return live && index >= 0 && SUCCEEDED(live->SelectDevice(index, kind));
}

// The probe passed to ChooseAvailableDevice asks the engine about each index up to the number of
// names listed for the kind. Callers read a negative result as "none available".
int CInputPropPage::FirstAvailable(int kind, int selected) const {
  return ChooseAvailableDevice(selected, static_cast<int>(names_[kind].size()),
                               [this, kind](int i) { return DeviceAvailable(kind, i); });
}

std::u16string CInputPropPage::DeviceName(int kind, int index) const {
  const auto& names = names_[kind];
  // A negative or out-of-range index gives an empty name, so a notice can still be built for a
  // selection that matches no device.
  return index >= 0 && static_cast<size_t>(index) < names.size() ? names[static_cast<size_t>(index)] : u"";
}

// ---- showing -----------------------------------------------------------------------

void CInputPropPage::EnableItem(int id, bool enabled) const {
  // The two path edits switch between editable and read-only; every other control is enabled or
  // disabled.
  if (id == IDC_INPUT_PATH || id == IDC_INPUT_IMAGE)
    PageEdit(Item(id)).ShowEditable(enabled);
  else
    PageStatic(Item(id)).SetEnabled(enabled);
}

void CInputPropPage::ShowSource() const {
  // Both radio buttons are set from source_ here, so the shown choice always matches the member.
  const bool file = source_ == kMediaFileSource;
  PageButton(Item(IDC_INPUT_FILE)).SetCheckState(file ? BST_CHECKED : BST_UNCHECKED);
  PageButton(Item(IDC_INPUT_DEVICES)).SetCheckState(file ? BST_UNCHECKED : BST_CHECKED);
  for (int id : kFileControls) EnableItem(id, file);
  for (int id : kVideoControls) EnableItem(id, !file);
  for (int id : kAudioControls) EnableItem(id, !file && audioIndex_ >= 0);
}

void CInputPropPage::ShowStill() const {
  PageButton(Item(IDC_INPUT_STILL)).SetCheckState(still_ ? BST_CHECKED : BST_UNCHECKED);
  for (int id : kImageControls) EnableItem(id, still_);
}

// Used when the source cannot take a still image. It drops the choice and the image, then disables
// the check box; only OnSetActive or ReadFileFacts enables it again.
void CInputPropPage::ClearStill() {
  still_ = false;
  image_.clear();
  PageEdit(Item(IDC_INPUT_IMAGE)).SetText(u"");
  ShowStill();
  PageButton(Item(IDC_INPUT_STILL)).Disable();
}

// A single notice is wrapped in a list for ShowPageNotices.
void CInputPropPage::Notice(const PageNotice& notice) const { ShowPageNotices(Handle(), {notice}); }

// ---- activation and choices ---------------------------------------------------------------

bool CInputPropPage::OnInitDialog() {
  PageStatic(Item(IDC_INPUT_HEADING)).SetText(Wide(LoadText(469)));
  for (int kind = 0; kind < 2; ++kind) {
    // Kind 0 is video and kind 1 is audio. Names are asked of the engine only while a list is
    // empty, so a later init reuses what was read.
    if (names_[kind].empty()) names_[kind] = DeviceNames(kind);
    const PageCombo list(Item(kind == 0 ? IDC_INPUT_VIDEO : IDC_INPUT_AUDIO));
    list.Clear();
    for (const std::u16string& name : names_[kind]) list.Add(Wide(name));
    // The first entry is a placeholder selection; OnSetActive selects the stored device index.
    list.Select(0);
  }
  // Both path edits take at most 255 characters, which is what Text256 reads back.
  for (int id : {IDC_INPUT_PATH, IDC_INPUT_IMAGE}) PageEdit(Item(id)).SetLimit(255);
  OnClicked(IDC_INPUT_FILE, [this] {
    source_ = kMediaFileSource;
    ShowSource();
  });
  OnClicked(IDC_INPUT_DEVICES, [this] { ChooseDevices(); });
  OnSelChange(IDC_INPUT_VIDEO, [this] { ChooseVideo(); });
  OnSelChange(IDC_INPUT_AUDIO, [this] { ChooseAudio(); });
  OnClicked(IDC_INPUT_STILL, [this] {
    // Only still_ changes here; the image itself is checked when its edit loses focus or when the
    // page is left.
    still_ = PageButton(Item(IDC_INPUT_STILL)).Checked();
    ShowStill();
  });
  OnClicked(IDC_INPUT_BROWSE, [this] { Browse(false); });
  OnClicked(IDC_INPUT_IMAGE_BROWSE, [this] { Browse(true); });
  OnClicked(IDC_INPUT_CONFIGURE, [this] {
    // Does nothing when the engine has no live source.
    if (atl::ComPtr<IGenFromLive> live = LiveSource(Control().Engine())) live->DisplayVideoCaptureDlg(0, Handle());
  });
  // A path typed and left is taken at once.
  ValidateOnKillFocus(IDC_INPUT_PATH, {IDC_INPUT_FILE, IDC_INPUT_DEVICES, IDCANCEL}, [this] {
    const std::u16string path = PageEdit(Item(IDC_INPUT_PATH)).Text256();
    // Returns true for an unchanged path, for an empty one (OnKillActive refuses that), or when
    // the source is capture. Otherwise the result comes from TakeFile, which clears a refused
    // path.
    return path == path_ || path.empty() || source_ != kMediaFileSource || TakeFile(path);
  });
  ValidateOnKillFocus(IDC_INPUT_IMAGE, {IDC_INPUT_STILL, IDC_INPUT_IMAGE_BROWSE, IDCANCEL}, [this] {
    const std::u16string image = PageEdit(Item(IDC_INPUT_IMAGE)).Text256();
    // Same pattern for the image: an unchanged or empty text passes, and anything else goes
    // through TakeImage.
    return image == image_ || image.empty() || TakeImage(image);
  });
  return TopSheetPage::OnInitDialog();
}

bool CInputPropPage::OnSetActive() {
  // The model is read on every activation, so changes made on other pages show here.
  const InputPageFields f = Settings().GetInputPage();
  // stored_ keeps the fields this page does not edit, so OnKillActive writes them back unchanged.
  stored_ = f;
  still_ = f.streamType == kStillWithAudio;
  image_ = f.stillImageFileName;
  PageEdit(Item(IDC_INPUT_IMAGE)).SetText(image_);
  // Re-enabled on each activation; ReadFileFacts below disables it again for a file that has
  // video.
  PageButton(Item(IDC_INPUT_STILL)).Enable();
  ShowStill();
  videoIndex_ = f.videoDevice;
  audioIndex_ = f.audioDevice;
  // Any source kind other than capture is treated as a file.
  source_ = f.sourceKind == kCaptureSource ? kCaptureSource : kMediaFileSource;
  path_ = source_ == kMediaFileSource ? f.sourceFileName : std::u16string();
  // A name given when the sheet was opened (SetFileNameText) wins once. It is cleared so later
  // activations use the model's name.
  if (!fileNameText_.empty()) path_ = fileNameText_;
  fileNameText_.clear();
  PageEdit(Item(IDC_INPUT_PATH)).SetText(path_);
  if (source_ == kMediaFileSource && !path_.empty()) ReadFileFacts(path_);
  // Devices is offered while a video device is available: the selected
  // one, or the first that is.
  const int video = FirstAvailable(0, videoIndex_);
  // When no video device is available, the stored index is kept for display.
  if (video >= 0) videoIndex_ = video;
  audioIndex_ = FirstAvailable(1, audioIndex_);
  // Without an available video device the page falls back to the file source.
  if (video < 0) source_ = kMediaFileSource;
  // deviceUnavailable_ is set only by CaptureSizeCheck and never cleared, so after a camera
  // reports no size the Devices button stays disabled for the page's life.
  PageButton(Item(IDC_INPUT_DEVICES)).SetEnabled(video >= 0 && !deviceUnavailable_);
  PageCombo(Item(IDC_INPUT_VIDEO)).Select(videoIndex_);
  PageCombo(Item(IDC_INPUT_AUDIO)).Select(audioIndex_);
  ShowSource();
  return true;
}

void CInputPropPage::ChooseDevices() {
  // If no video device can be taken, the page goes back to the file source and a notice names the
  // video and audio devices that were selected.
  const int video = FirstAvailable(0, videoIndex_);
  if (video < 0) {
    source_ = kMediaFileSource;
    ShowSource();
    Notice(DeviceUnavailableNotice(false, false, DeviceName(0, videoIndex_), DeviceName(1, audioIndex_)));
    return;
  }
  videoIndex_ = video;
  // A negative audio result means no audio device; ShowSource then disables the audio controls.
  audioIndex_ = FirstAvailable(1, audioIndex_);
  PageCombo(Item(IDC_INPUT_VIDEO)).Select(videoIndex_);
  PageCombo(Item(IDC_INPUT_AUDIO)).Select(audioIndex_);
  source_ = kCaptureSource;
  ShowSource();
  // Skipped while a still image is chosen.
  if (!still_) CaptureSizeCheck();
}

void CInputPropPage::ChooseVideo() {
  const int chosen = PageCombo(Item(IDC_INPUT_VIDEO)).Selection();
  if (!DeviceAvailable(0, chosen)) {
    // An unavailable choice puts the combo back on the previous device; videoIndex_ is unchanged.
    PageCombo(Item(IDC_INPUT_VIDEO)).Select(videoIndex_);
    Notice(DeviceUnavailableNotice(false, true, DeviceName(0, chosen), {}));
    return;
  }
  videoIndex_ = chosen;
  // A new camera can offer different sizes, so the encoding size is checked again.
  if (!still_) CaptureSizeCheck();
}

void CInputPropPage::ChooseAudio() {
  const int chosen = PageCombo(Item(IDC_INPUT_AUDIO)).Selection();
  if (!DeviceAvailable(1, chosen)) {
    // Audio devices never affect the encoding size, so no size check follows.
    PageCombo(Item(IDC_INPUT_AUDIO)).Select(audioIndex_);
    Notice(DeviceUnavailableNotice(true, false, {}, DeviceName(1, chosen)));
    return;
  }
  audioIndex_ = chosen;
}

// The encoding size against what the camera (or the still image) offers.
void CInputPropPage::CaptureSizeCheck() {
  SettingsModel& m = Settings();
  Message message;
  if (source_ == kCaptureSource) {
    // The chosen camera is written into the working settings before RecheckCaptureSize, so the
    // model checks that device.
    m.working.application.liveSource = kCaptureSource;
    m.working.application.videoDeviceIndex = static_cast<int16_t>(videoIndex_);
    m.RecheckCaptureSize(Control().SettingsHostFor(), &message);
  } else if (still_ && m.stillImage.width > 0) {
    m.FitEncodingSize(kMediaFileSource, true, kFallbackSize, &message);
  }
  if (message.id == kMsgCameraNotPluggedIn) {
    // A camera that reports no size is taken for one not plugged in.
    deviceUnavailable_ = true;
    source_ = kMediaFileSource;
    ShowSource();
    PageButton(Item(IDC_INPUT_DEVICES)).Disable();
    Notice(DeviceUnavailableNotice(false, true, DeviceName(0, videoIndex_), {}));
  } else if (!message.Empty()) {
    // Any other message means the model changed settings; it is shown as a note, not a warning.
    Notice(PageNotice{message, kMsgChangedProperties, false});
  }
}

// ---- files and images --------------------------------------------------------------

bool CInputPropPage::ReadFileFacts(const std::u16string& path) {
  Message refusal;
  // The refusal text is not shown here; TakeFile runs IsMediaFileName first so it can show it.
  // OpenInputFile fills workingSource, which is read next.
  if (!IsMediaFileName(path, &refusal) || !Settings().OpenInputFile(Control().SettingsHostFor(), path)) return false;
  const SourceInfo& s = Settings().workingSource;
  // Only audio-only content takes a still image as its picture.
  if (s.audioStreams > 0 && s.videoStreams == 0)
    PageButton(Item(IDC_INPUT_STILL)).Enable();
  else
    ClearStill();
  return true;
}

bool CInputPropPage::TakeFile(const std::u16string& path) {
  SettingsModel& m = Settings();
  // Each check below returns this lambda's result. It shows the notice, clears the path in both
  // the member and the edit, refocuses the edit and returns false.
  const auto refuse = [this](const Message& text, bool warning) {
    Notice(PageNotice{text, kTextInvalidProperties, warning});
    path_.clear();
    PageEdit(Item(IDC_INPUT_PATH)).SetText(u"");
    FocusItem(IDC_INPUT_PATH);
    return false;
  };
  Message refusal;
  // Checks run in order: the name, then opening it in the engine, then its dimensions. A dimension
  // refusal is shown as a note rather than a warning.
  if (!IsMediaFileName(path, &refusal)) return refuse(refusal, true);
  if (!ReadFileFacts(path)) return refuse(Message{kMsgOpenInputFile, {path}}, true);
  if (!CheckSourceDimensions(m.workingSource, &refusal)) return refuse(refusal, false);
  // path_ changes only after every check passes.
  path_ = path;
  m.working.application.liveSource = kMediaFileSource;
  Message notice;
  // The model may change the stream type to fit the file. A video-only file or a missing audio
  // device rules out a still image.
  m.AdjustStreamTypeToSource(&notice);
  if (notice.id == kMsgVideoOnlyFile || notice.id == kMsgNoAudioDevice) ClearStill();
  if (!notice.Empty()) Notice(PageNotice{notice, kMsgChangedProperties, false});
  if (still_) CaptureSizeCheck();
  return true;
}

bool CInputPropPage::TakeImage(const std::u16string& path) {
  Message refusal;
  Size size;
  // When any step fails, a refusal left empty (an image whose size could not be read) is replaced
  // by a generic open message naming the path.
  if (!IsStillImageName(path, &refusal) || !Control().SettingsHostFor().StillImageSize(path, &size) ||
      JudgeStillImageSize(size, &refusal) != kOk) {
    if (refusal.Empty()) refusal = Message{kMsgOpenStillImage, {path}};
    Notice(PageNotice{refusal, kTextInvalidProperties, true});
    image_.clear();
    PageEdit(Item(IDC_INPUT_IMAGE)).SetText(u"");
    return false;
  }
  image_ = path;
  PageEdit(Item(IDC_INPUT_IMAGE)).SetText(image_);
  // The size is stored before CaptureSizeCheck, which reads stillImage.width.
  Settings().stillImage = size;
  CaptureSizeCheck();
  return true;
}

void CInputPropPage::Browse(bool image) {
  const DialogFolder folder = image ? kImageFolder : kInputFolder;
  dlg::FileDialog files(true, L"", L"", OFN_HIDEREADONLY, Wide(LoadText(image ? 480 : 479)));
  files.SetInitialFolder(Wide(Settings().folders[folder]));
  if (files.DoModal(Handle()) != IDOK) return;
  const std::wstring chosen = files.Path();
  const std::u16string path = U16(chosen.c_str(), chosen.size());
  // The remembered folder is updated even if the chosen file is then refused.
  Settings().folders[folder] = FolderOf(path);
  if (image) {
    if (!TakeImage(path)) FocusItem(IDC_INPUT_IMAGE);
  } else {
    // The path goes into the edit first so a refusal in TakeFile clears it; TakeFile also sets the
    // focus.
    PageEdit(Item(IDC_INPUT_PATH)).SetText(path);
    TakeFile(path);
  }
}

// ---- leaving -------------------------------------------------------------------------

bool CInputPropPage::OnKillActive() {
  // Shows the warning, focuses the control to fix, and returns false so the page is not left.
  const auto refuse = [this](unsigned text, int focus) {
    Notice(PageNotice{Message{text, {}}, kTextInvalidProperties, true});
    FocusItem(focus);
    return false;
  };
  if (still_) {
    const std::u16string image = PageEdit(Item(IDC_INPUT_IMAGE)).Text256();
    // With the still box checked, an image is required.
    if (image.empty()) return refuse(kTextSelectStillImage, IDC_INPUT_IMAGE);
    // Only a changed image is checked again. TakeImage has already shown its notice.
    if (image != image_ && !TakeImage(image)) {
      FocusItem(IDC_INPUT_IMAGE);
      return false;
    }
  }
  if (source_ == kCaptureSource) {
    // For capture the size is checked once more on leaving, unless a still image sets it.
    if (!still_) CaptureSizeCheck();
  } else {
    const std::u16string path = PageEdit(Item(IDC_INPUT_PATH)).Text256();
    if (path.empty()) return refuse(kTextSelectInputFile, IDC_INPUT_PATH);
    // TakeFile shows its own notice and sets the focus.
    if (path != path_ && !TakeFile(path)) return false;
  }
  InputPageFields f = stored_;
  f.sourceKind = source_;
  // Device indexes are written only for capture, and the file name only for a file, so the other
  // source's stored value is kept.
  if (source_ == kCaptureSource) {
    f.videoDevice = static_cast<int16_t>(videoIndex_);
    f.audioDevice = static_cast<int16_t>(audioIndex_);
  } else {
    f.sourceFileName = path_;
  }
  f.stillImageFileName = still_ ? image_ : std::u16string();
  // The stream type comes from the working settings, which TakeFile's AdjustStreamTypeToSource may
  // have changed.
  f.streamType = Settings().working.output.streamType;
  Settings().SetInputPage(f);
  // The model forgets a file's facts when its name changes: read again.
  if (source_ == kMediaFileSource) Settings().OpenInputFile(Control().SettingsHostFor(), path_);
  // Capture with no audio devices listed lets the model adjust the stream type; any change is
  // shown as a note.
  if (names_[1].empty() && source_ == kCaptureSource) {
    Message notice;
    Settings().AdjustStreamTypeToSource(&notice);
    if (!notice.Empty()) Notice(PageNotice{notice, kMsgChangedProperties, false});
  }
  return true;
}
