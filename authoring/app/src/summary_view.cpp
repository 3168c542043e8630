/*
 * Holds the summary form: a four-tab strip over the summary panel, and Properties, Preview, Start
 * and Stop buttons. It owns the current session and a default profile that new and loaded sessions
 * start from, and it drives runs through the encoder. A request that arrives while a run is going
 * on or still ending is parked in pendingRequest_ together with its path or overwrite flag.
 * AfterStop then posts a private message back to this view, and that message's handler replays the
 * request. Each call that replaces the session keeps a copy of the old settings and restores it
 * when the new one is refused.
 */
#include "scrivel/summary_view.h"

#include <commctrl.h>

#include "dialogs/dialog.h"
#include "scrivel/frame_rules.h"
#include "scrivel/resource_ids.h"

namespace scrivel {

namespace {

std::u16string U16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }
std::wstring W(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

// Messages the view posts to the frame after a stop, by the frame's
// pending action.
UINT FrameResume(int action) {
  switch (action) {
    case 1: return WM_USER + 18;
    case 2: return WM_USER + 19;
    case 3: return WM_USER + 20;
    case 5: return WM_USER + 22;
    case 6: return WM_USER + 23;
    case 10: return WM_USER + 28;
    default: return 0;
  }
}

}  // namespace

CSummaryView::CSummaryView(HINSTANCE module, UINT templateId, SummaryFrame& frame)
    : FormView(module, templateId), module_(module), frame_(frame), panel_(module, *this) {
  OnCommand(kButtonProperties, [this] { OpenProperties(1, L""); });
  OnCommand(kButtonPreview, [this] {
    if (!current_) return;
    // Properties stays usable during a preview only for a live-capture session.
    EnableButton(kButtonProperties, current_->Settings().liveCapture != 0);
    current_->Preview();
  });
  OnCommand(kButtonStart, [this] {
    StartRun(true);
    // Parked until the last run's end is done: that end's box still tells
    // how it ended.
    if (!encoder_ || !encoder_->RunEnding()) stopRequested_ = false;
  });
  OnCommand(kButtonStop, [this] { StopRun(); });
  On(kTakeStillImage, [this](WPARAM, LPARAM) -> LRESULT {
    // The parked state is cleared before acting, so a request parked again from inside UseFile or
    // StartRun is not wiped out. The path is copied out first because pendingPath_ is emptied.
    pendingRequest_ = kNoRequest;
    const std::wstring path = pendingPath_;
    pendingPath_.clear();
    UseFile(path, true, false);
    return 0;
  });
  On(kTakeInputFile, [this](WPARAM, LPARAM) -> LRESULT {
    pendingRequest_ = kNoRequest;
    const std::wstring path = pendingPath_;
    pendingPath_.clear();
    UseFile(path, false, false);
    return 0;
  });
  On(kStartAfterStop, [this](WPARAM, LPARAM) -> LRESULT {
    pendingRequest_ = kNoRequest;
    const bool check = pendingCheck_;
    pendingCheck_ = false;
    stopRequested_ = false;
    StartRun(check);
    return 0;
  });
  On(WM_SIZE, [this](WPARAM, LPARAM size) -> LRESULT {
    // The low word of the size is the width and the high word is the height.
    Layout(LOWORD(size), HIWORD(size));
    return 0;
  });
}

CSummaryView::~CSummaryView() { OnDestroyView(); }

std::wstring CSummaryView::Text(UINT id) const { return dlg::FormatText(module_, id); }

std::wstring CSummaryView::SessionName() const { return current_ ? W(current_->Name()) : std::wstring(); }

void CSummaryView::OnInitialUpdate() {
  MakeFonts();
  FormView::OnInitialUpdate();
  ready_ = true;
  HWND tabs = Item(kTabs);
  // Tabs are added only when the strip is empty, so a repeated initial update does not duplicate
  // them. Index 2, the encoding tab, starts selected.
  if (tabs && SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0) == 0) {
    const UINT names[] = {kStrTabInput, kStrTabClip, kStrTabEncoding, kStrTabOutput};
    for (int i = 0; i < 4; ++i) {
      std::wstring name = Text(names[i]);
      TCITEMW item = {};
      item.mask = TCIF_TEXT;
      item.pszText = name.data();
      SendMessageW(tabs, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    }
    SendMessageW(tabs, TCM_SETCURSEL, 2, 0);
  }
  SetUpFace();
  RECT client;
  GetClientRect(Handle(), &client);
  Layout(client.right, client.bottom);
  if (!defaultProfile_) PrepareDefaultProfile();
  if (current_) {
    Refresh();
    EnableButtons();
    frame_.ShowControl(true);
    PrepareForRun();
  } else {
    DisableButtons();
    frame_.ShowControl(false);
  }
  // A start asked for before the view was ready runs now, with the overwrite check.
  if (startOnUpdate_) {
    startOnUpdate_ = false;
    StartRun(true);
  }
}

void CSummaryView::Layout(int w, int h) {
  if (!Handle()) return;
  // Each size is clamped at 0 so a tiny window never passes a negative size.
  MoveWindow(Item(kTabs), 12, 5, w > 24 ? w - 24 : 0, h > 40 ? h - 40 : 0, TRUE);
  MoveWindow(Item(kButtonProperties), 12, h - 30, 100, 25, TRUE);
  // The buttons are anchored to the right edge: with w = 600, Preview sits at 278, Start at 383
  // and Stop at 488, each 100 wide with 5-pixel gaps and a 12-pixel right margin.
  MoveWindow(Item(kButtonPreview), w - 322, h - 30, 100, 25, TRUE);
  MoveWindow(Item(kButtonStart), w - 217, h - 30, 100, 25, TRUE);
  MoveWindow(Item(kButtonStop), w - 112, h - 30, 100, 25, TRUE);
  // The panel inside the tab strip, the clip texts' rich edits over it.
  HWND panel = Item(kPanelId);
  // At font scale 2, the panel sits 3 pixels lower.
  MoveWindow(panel, 17, frame_.FontScale() == 2 ? 30 : 27, w > 35 ? w - 35 : 0, h > 70 ? h - 70 : 0, TRUE);
  RECT inside = {};
  GetClientRect(panel, &inside);
  const int q = inside.bottom / 6;
  const UINT order[] = {kClipEdits[kClipTitle], kClipEdits[kClipAuthor], kClipEdits[kClipCopyright],
                        kClipEdits[kClipRating], kClipEdits[kClipDescription]};
  // Clip edit i goes on panel row i + 2 plus 12 pixels, starting at x = 125 and running to the
  // panel's right edge.
  for (int i = 0; i < 5; ++i) MoveWindow(Item(order[i]), 125, (i + 2) * q + 12, inside.right - 125, 20, TRUE);
  panel_.Invalidate();
}

// ---- Default profile ----

void CSummaryView::PrepareDefaultProfile() {
  const std::wstring profilePath = dlg::FormatText(module_, kStrDefaultProfile, frame_.ProfilesPath().c_str());
  defaultProfile_.reset();
  std::wstring outputFolder = frame_.OutputFilePath();
  // With no output folder configured, the output file is named in the current directory.
  if (outputFolder.empty()) {
    wchar_t here[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, here);
    outputFolder = here;
  }
  const std::wstring output =
      dlg::FormatText(module_, kStrOutputName, outputFolder.c_str(), Text(kStrMp4).c_str());
  auto profile = std::make_unique<CSessionSettings>();
  profile->SetOutputFileName(U16(output));
  // The default names an output file, so it writes one: a type of 0 is
  // none the control takes ("Invalid value" on every new session).
  profile->mediaOut = kFileOutput;
  HANDLE file = CreateFileW(profilePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // When there is no profile file, the built-in default is used: a 5 fps base frame rate and the
  // original default profile name.
  if (file == INVALID_HANDLE_VALUE) {
    profile->baseFrameRate = 5.0f;
    profile->SetProfileName(U16(Text(kStrOriginalDefault)));
  } else {
    CloseHandle(file);
    CSessionSettings loaded;
    loaded.SetProfilePath(U16(profilePath));
    // Without an encoder the profile path is recorded but nothing is loaded into the copy.
    if (encoder_) encoder_->LoadProfile(loaded);
    profile->Copy(loaded);
  }
  profile->SetSessionName(U16(Text(kStrUntitled)));
  defaultProfile_ = std::move(profile);
}

// ---- Replacing the session ----

void CSummaryView::MakeSessionFrom(const CSessionSettings& record) {
  // Dereferences encoder_, so every caller checks it first.
  current_ = std::make_unique<CSession>(record, *encoder_);
  // The last run's time and size belong to the session that ran it.
  encoder_->ForgetRun();
}

void CSummaryView::PrepareForRun() {
  if (!current_) return;
  current_->StartFirstKind();
  current_->ClearApplying();
}

void CSummaryView::AfterSessionChange() {
  if (current_) {
    Refresh();
    EnableButtons();
    frame_.ShowControl(true);
    PrepareForRun();
  } else {
    DisableButtons();
    frame_.ShowControl(false);
  }
}

void CSummaryView::NewSession() {
  if (!encoder_) return;
  current_.reset();
  if (!defaultProfile_) PrepareDefaultProfile();
  MakeSessionFrom(*defaultProfile_);
  // Only an Apply result of 1 keeps the new session, marked modified; any other result leaves the
  // view with no session.
  if (current_->Apply(1, u"") == 1)
    current_->SetModified(true);
  else
    current_.reset();
  AfterSessionChange();
  // With no session, the status line asks the user to pick a new session or open one, and the
  // encoder repaints the panel.
  if (!current_) {
    Refresh();
    frame_.SetStatusText(Text(kStrSelectNewOrOpen));
    encoder_->RepaintPanel();
  }
}

void CSummaryView::ShowInvalid(const std::wstring& text) {
  if (frame_.QuitAfterRun()) {
    // In unattended mode the run is ended with the message instead of showing a box that nobody
    // would answer.
    frame_.EndUnattended(Text(kStrInvalidFile) + L": " + text, static_cast<UINT>(-1));
    return;
  }
  dlg::MessageBoxText(Handle(), text, Text(kStrInvalidFile), MB_OK | MB_ICONEXCLAMATION);
}

int CSummaryView::LoadSessionFile(const std::wstring& path) {
  if (!encoder_) return 0;
  std::unique_ptr<CSessionSettings> backup;
  // The old settings are copied before the session is dropped, so a failed load can rebuild the
  // previous session.
  if (current_) backup = std::make_unique<CSessionSettings>(current_->Settings());
  current_.reset();
  const bool prepared = !defaultProfile_;
  if (prepared) PrepareDefaultProfile();
  MakeSessionFrom(*defaultProfile_);
  auto restore = [&] {
    current_.reset();
    if (backup) MakeSessionFrom(*backup);
  };
  int result = current_->LoadFromFile(U16(path));
  // Any result other than 1 means failure: the backup comes back and the call returns 0.
  if (result != 1) {
    restore();
    result = 0;
  }
  if (current_) {
    std::wstring text;
    if (encoder_->ValidateOutput(&text) != 0) {
      ShowInvalid(text);
      // After an output problem, the load is kept only if the default profile already existed and
      // page 6 of the properties is accepted; otherwise the backup returns.
      if (prepared || current_->Apply(6, u"") != 1) {
        restore();
        result = 0;
      }
    }
  }
  // When this call had to prepare the default profile, AfterSessionChange is not called.
  if (!prepared) AfterSessionChange();
  return result;
}

int CSummaryView::LoadProfileAsSession(const std::wstring& path) {
  if (!encoder_) return 0;
  std::unique_ptr<CSessionSettings> backup;
  if (current_) backup = std::make_unique<CSessionSettings>(current_->Settings());
  current_.reset();
  const bool prepared = !defaultProfile_;
  if (prepared) PrepareDefaultProfile();
  // The profile is loaded into a copy of the default, so fields the profile leaves untouched keep
  // the default's values. The session takes the file's title as its profile name.
  CSessionSettings record(*defaultProfile_);
  record.SetProfilePath(U16(path));
  encoder_->LoadProfile(record);
  record.SetProfileName(FileTitle(U16(path)));
  MakeSessionFrom(record);
  // The Apply result is returned as it is; only 1 keeps the new session.
  const int result = current_->Apply(1, U16(path));
  if (result == 1) {
    current_->SetModified(true);
  } else {
    current_.reset();
    if (backup) MakeSessionFrom(*backup);
  }
  if (!prepared) AfterSessionChange();
  return result;
}

int CSummaryView::UseFile(const std::wstring& path, bool still, bool busyTest) {
  if (!encoder_) return 0;
  // While something runs, the file is parked and the run is stopped. Returning 1 means the request
  // was taken; AfterStop later replays it with busyTest false.
  if (busyTest && encoder_->Running()) {
    pendingRequest_ = still ? kRequestStillImage : kRequestInputFile;
    pendingPath_ = path;
    StopRun();
    return 1;
  }
  bool madeHere = false;
  if (!current_) {
    if (!defaultProfile_) PrepareDefaultProfile();
    MakeSessionFrom(*defaultProfile_);
    madeHere = true;
  }
  // The file is opened into a copy, so a refused file leaves the session's settings untouched. A
  // session created only for this call is dropped on failure.
  CSessionSettings fresh(current_->Settings());
  const int result = still ? encoder_->OpenStillImage(path, fresh) : encoder_->OpenInputFile(path, fresh);
  if (result == 1)
    current_->Settings().Copy(fresh);
  else if (madeHere)
    current_.reset();
  // A still image dropped onto a stream-2 session makes the frame open the properties for it.
  if (current_ && still && current_->Settings().streamOut == 2) frame_.OpenPropertiesAfterDrop(path);
  AfterSessionChange();
  return result;
}

void CSummaryView::OpenProperties(int page, const std::wstring& path) {
  if (!current_) return;
  // When the page is not accepted, the view and buttons are left as they were.
  if (current_->Apply(page, U16(path)) == 1) {
    Refresh();
    EnableButtons();
    frame_.ShowControl(true);
    PrepareForRun();
  }
}

int CSummaryView::SaveSessionFile(const std::wstring& path) {
  if (!current_) return 0;
  return current_->SaveToFile(U16(path));
}

// ---- Runs ----

bool CSummaryView::ConfirmOverwrite(const std::wstring& file) {
  // The file is opened only to see if it exists. If it cannot be opened, missing or otherwise, the
  // run goes ahead without asking.
  HANDLE handle =
      CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return true;
  CloseHandle(handle);
  const std::wstring text = dlg::FormatText(module_, kStrOverwrite, file.c_str());
  return dlg::MessageBoxText(Handle(), text, Text(kStrFileExists), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void CSummaryView::StartRun(bool overwriteCheck) {
  if (!current_ || !encoder_ || frame_.EndingUnattended()) return;
  // The last run's end is still being handled (its file written, its box
  // standing): started now, the run would start within that end, whose
  // buttons would then stand beside it. It starts once the end is done.
  if (encoder_->RunEnding()) {
    pendingRequest_ = kRequestStart;
    pendingCheck_ = overwriteCheck;
    return;
  }
  // Pressed again while its run goes on: not a second run over its file.
  if (encoder_->Encoding()) return;
  CSessionSettings& record = current_->Settings();
  const bool fileOutput = record.mediaOut == kFileOutput;
  if (overwriteCheck && frame_.OverwriteProtection()) {
    // A recording beside a stream replaces what stands at its name as a
    // file run does, once the first player has come and gone: asked now,
    // before anything is lost (a player that left at once put one picture
    // in place of an older recording).
    const std::wstring output =
        fileOutput ? W(CSessionSettings::Text(record.outputFileName)) : encoder_->StreamRecording();
    if (!output.empty() && !ConfirmOverwrite(output)) {
      // A refused overwrite opens properties page 6 instead of starting.
      OpenProperties(6, L"");
      return;
    }
  }
  if (fileOutput) {
    std::wstring text;
    if (encoder_->ValidateOutput(&text) != 0) {
      ShowInvalid(text);
      return;
    }
  }
  EnableButton(kButtonProperties, false);
  if (encoder_->Running()) {
    // A preview runs: the encoding starts once it has stopped.
    pendingRequest_ = kRequestStart;
    // The overwrite question has already been answered here, so the replayed start does not ask
    // again.
    pendingCheck_ = false;
    encoder_->StopRun(record);
    return;
  }
  current_->ToggleRun();
  // Marks that a run was started, so CheckRunEnded will act on its stop.
  runSeen_ = true;
}

void CSummaryView::StopRun() {
  if (!current_ || !encoder_) return;
  // Before the stop: a stream's Stop comes within it, and its box then
  // called a user's stop a success.
  stopRequested_ = true;
  encoder_->StopRun(current_->Settings());
}

void CSummaryView::AfterStop() {
  // Reset first, so a later stopped state does not call AfterStop a second time for the same run.
  runSeen_ = false;
  const int action = frame_.PendingAction();
  // A pending frame action takes precedence over the view's own parked request. Either way the
  // follow-up is posted, not called, so it runs after the stop has been fully handled.
  if (action >= 1) {
    if (const UINT message = FrameResume(action)) PostMessageW(frame_.FrameHandle(), message, 0, 0);
  } else {
    UINT message = 0;
    if (pendingRequest_ == kRequestStillImage) message = kTakeStillImage;
    if (pendingRequest_ == kRequestInputFile) message = kTakeInputFile;
    if (pendingRequest_ == kRequestStart) message = kStartAfterStop;
    if (message && Handle()) PostMessageW(Handle(), message, 0, 0);
  }
  if (Item(kButtonStop)) EnableButtons();
}

void CSummaryView::ShowStoppedButtons() {
  if (Item(kButtonStop)) EnableButtons();
}

void CSummaryView::SetRunButtons() {
  runSeen_ = true;
  EnableButton(kButtonPreview, false);
  EnableButton(kButtonStart, false);
  EnableButton(kButtonStop, true);
  // During a running live capture, Properties and Start stay enabled beside Stop.
  const bool live = current_ && current_->Settings().liveCapture && encoder_ && encoder_->Running();
  EnableButton(kButtonProperties, live);
  if (live) EnableButton(kButtonStart, true);
}

void CSummaryView::Refresh() {
  if (Handle()) RefreshSummary();
}

void CSummaryView::CheckRunEnded(int viewState) {
  // A run whose file is still being written has not ended yet.
  if (runSeen_ && viewState == kStopped && !(encoder_ && encoder_->RunEnding())) AfterStop();
}

// ---- Buttons ----

void CSummaryView::EnableButton(UINT id, bool on) {
  // Whatever path gives the buttons back, a refused source is not offered.
  if (on && (id == kButtonStart || id == kButtonPreview) && encoder_ && encoder_->SourceRefused()) on = false;
  // A control that is not on the form is skipped.
  if (HWND button = Item(id)) EnableWindow(button, on ? TRUE : FALSE);
}

void CSummaryView::SourceRefusedNow() {
  EnableButton(kButtonStart, false);
  EnableButton(kButtonPreview, false);
}

void CSummaryView::EnableButtons() {
  EnableButton(kButtonProperties, true);
  EnableButton(kButtonPreview, true);
  EnableButton(kButtonStart, true);
  EnableButton(kButtonStop, false);
}

void CSummaryView::DisableButtons() {
  // Stop is disabled too, so with no session none of the four buttons can be pressed.
  for (UINT id : {kButtonProperties, kButtonPreview, kButtonStart, kButtonStop}) EnableButton(id, false);
}

}  // namespace scrivel
