/*
 * Drives the player's main window: it receives playback callbacks from the player controller,
 * updates the skin's buttons, seek bar, status and menus, and turns mouse input and menu commands
 * into controller calls. Callbacks may arrive on any thread. Each observer method first calls
 * Forward, which, off the UI thread, copies the arguments into a heap ForwardedCall posted as
 * kMsgObserverCall; RunForwarded later replays the same method on the UI thread. Clips handed over
 * by another start through WM_COPYDATA wait in handOvers_, and kMsgHandOver opens them only when
 * no nested handler (depth_) or message box (boxDepth_) is running. properties_ holds the current
 * clip's timing and source numbers, which the position, seek and stop code reads.
 */
#include "shell/main_window.h"

#include <shellapi.h>

#include <deque>
#include <string>

#include "engine/command_line.h"
#include "engine/player_ids.h"
#include "player_controller.h"
#include "shell/messages.h"
#include "shell/portable/settings_values.h"
#include "shell/settings_store.h"
#include "shell/skin_window.h"
#include "shell/ui_controller.h"
#include "shell/win_api_table.h"

namespace {

using ids::kStatusBuffering;
using ids::kStatusClear;
using ids::kStatusConnecting;
using ids::kStatusDownloading;
using ids::kStatusPaused;
using ids::kStatusPlaying;
using ids::kStatusPositioning;
using ids::kStatusReady;
// String ids for the text and caption of the box shown when reopening the last download fails; the
// text's first %s receives the saved title.
constexpr uint32_t kResumeFailedId = 51303;
constexpr uint32_t kResumeCaptionId = 51306;
// Repeat count given to the controller while looping is on; 0 turns it off.
constexpr uint32_t kRepeatForever = 10100;
// Size of the buffer that receives WM_COPYDATA text, terminator included.
constexpr UINT kCopyDataUnits = 256;

// Button images the window asks the skin for.
constexpr int kPlayIdle = 0, kPlayDisabled = 1, kPlayPressed = 2, kPlayShowsPause = 3, kPlayWaiting = 4,
              kPlayPausePressed = 5;
// Images for the stop button, drawn as element 2; the play images above are drawn as element 1.
constexpr int kStopEnabled = 0, kStopDisabled = 1, kStopPressed = 2;

// One value per forwardable observer method; it travels through Post as a uint32_t and is cast
// back in RunForwarded.
enum class Call : uint32_t {
  kSetRepeat,
  kSetText,
  kShowStatusText,
  kSetVideoGeometry,
  kSetPosition,
  kSetProgress,
  kSetBufferLevel,
  kSetIndicator,
  kSetPlayerState,
  kShowMessageText,
  kOnClipEnd,
  kSetProgressRecord,
  kShowNotice,
};

// Heap record carried in the lParam of kMsgObserverCall; RunForwarded takes ownership. hasText
// separates a null text from an empty one, and properties is filled only for kSetProgressRecord.
struct ForwardedCall {
  Call kind;
  uint32_t a, b, c;
  std::u16string text;
  bool hasText;
  ClipProperties properties;
};

// Reinterprets UTF-16 text as wchar_t, which is 16 bits on Windows.
const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }

// Returns an empty string when the resource cannot be loaded.
std::wstring LoadText(HINSTANCE instance, UINT id) {
  wchar_t text[256] = {};
  return WinApi().LoadStringW(instance, id, text, 256) > 0 ? std::wstring(text) : std::wstring();
}

}  // namespace

// The creating thread becomes the UI thread that every OnUiThread check compares against. If the
// skin window cannot be created, *failed is set, and the drag-drop, resource and UI initialisation
// are skipped.
MainWindow::MainWindow(HINSTANCE instance, bool* failed) : instance_(instance) {
  uiThread_ = GetCurrentThreadId();
  skin_ = std::make_unique<PlayerSkinWindow>();
  ui_ = std::make_unique<DesktopController>(instance);
  window_ = skin_->Create(0);
  if (!window_) {
    *failed = true;
    return;
  }
  *failed = false;
  ui_->EnableDragDrop();
  skin_->InitResources();
  ui_->Init();
  hasVideo_ = 0;
  lastShownSecond_ = -1;
}

// The skin is destroyed before the desktop controller.
MainWindow::~MainWindow() {
  skin_.reset();
  ui_.reset();
}

void MainWindow::SetUi(std::unique_ptr<DesktopController> ui) { ui_ = std::move(ui); }

HMENU MainWindow::Menu() const { return window_ ? GetMenu(window_) : nullptr; }

bool MainWindow::OnUiThread() const { return GetCurrentThreadId() == uiThread_; }

// Returns false on the UI thread, so the caller runs its own body; otherwise it posts the call and
// returns true, even when the post fails and the call never runs, so the caller returns at once.
bool MainWindow::Forward(uint32_t kind, uint32_t a, uint32_t b, uint32_t c, const char16_t* text) {
  if (OnUiThread()) return false;
  Post(kind, a, b, c, text);
  return true;
}

// The text is copied, so the caller's buffer may go away. If the window is missing or the post
// fails, the record is freed here and false is returned. Posting works from any thread, including
// the UI thread.
bool MainWindow::Post(uint32_t kind, uint32_t a, uint32_t b, uint32_t c, const char16_t* text) {
  auto* call = new ForwardedCall{static_cast<Call>(kind), a, b, c, text ? std::u16string(text) : std::u16string(),
                                 text != nullptr, ClipProperties{}};
  if (window_ && WinApi().PostMessageW(window_, kMsgObserverCall, 0, reinterpret_cast<LPARAM>(call))) return true;
  delete call;
  return false;
}

// The record is deleted when this returns. Each method called here is on the UI thread, so its
// Forward returns false and its body runs; kShowNotice goes straight to ShowBox.
void MainWindow::RunForwarded(LPARAM lParam) {
  std::unique_ptr<ForwardedCall> call(reinterpret_cast<ForwardedCall*>(lParam));
  const char16_t* text = call->hasText ? call->text.c_str() : nullptr;
  switch (call->kind) {
    case Call::kSetRepeat: SetRepeat(call->a); break;
    case Call::kSetText: SetText(text); break;
    case Call::kShowStatusText: ShowStatusText(call->a); break;
    case Call::kSetVideoGeometry: SetVideoGeometry(call->a, call->b, call->c); break;
    case Call::kSetPosition: SetPosition(call->a); break;
    case Call::kSetProgress: SetProgress(call->a); break;
    case Call::kSetBufferLevel: SetBufferLevel(call->a); break;
    case Call::kSetIndicator: SetIndicator(call->a); break;
    case Call::kSetPlayerState: SetPlayerState(call->a); break;
    case Call::kShowMessageText: ShowMessageText(call->a, text); break;
    case Call::kOnClipEnd: OnClipEnd(); break;
    case Call::kSetProgressRecord: SetProgressRecord(&call->properties); break;
    case Call::kShowNotice: ShowBox(call->a, text, call->b); break;
  }
}

// Does nothing unless the instrument log is on.
void MainWindow::InstrumentStatus(const wchar_t* what, uint32_t value) {
  if (!IsInstrumentLogOn(instance_)) return;
  InstrumentLog(instance_, L"%ls %ls\n", what, std::to_wstring(value).c_str());
}

// ---- PlayerObserver ----

void MainWindow::Attach(PlayerController* controller) {
  controller_ = controller;
  // 40 is the volume passed on unless the settings read stores another value.
  DWORD volume = 40;
  ReadSettingDwordById(instance_, shell::kCurrentVolume, &volume);
  if (controller_) controller_->SetVolume(volume);
}

void MainWindow::SetRepeat(uint32_t on) {
  if (Forward(static_cast<uint32_t>(Call::kSetRepeat), on)) return;
  // Any non-zero value counts as on and is stored as 1; the menu check mark and the controller's
  // repeat count follow.
  loop_ = on ? 1 : 0;
  UiController::CheckMenuCommand(Menu(), cmd::kLoop, loop_ != 0);
  if (controller_) controller_->SetRepeatCount(loop_ ? kRepeatForever : 0);
}

void MainWindow::SetText(const char16_t* title) {
  // The posted copy turns a null title into empty text.
  if (Forward(static_cast<uint32_t>(Call::kSetText), 0, 0, 0, title ? title : u"")) return;
  skin_->SetTitle(W(title));
  ui_->SetTitle(W(title));
}

void MainWindow::ShowStatusText(uint32_t id) {
  if (Forward(static_cast<uint32_t>(Call::kShowStatusText), id)) return;
  // The id is recorded even while seeking, so SetVideoGeometry can test it later.
  lastStatusId_ = id;
  // The seek bar's own time display runs while the user drags it.
  if (skin_->IsSeeking()) return;
  // Playing with video and Positioning are both shown, and recorded, as kStatusClear. Playing
  // without video also stops the busy animation and sets playerState_ to 2.
  switch (id) {
    case kStatusBuffering: skin_->StartBusy(); break;
    case kStatusConnecting:
      skin_->SetSeekable(false);
      skin_->SetTitle(L"");
      skin_->playState = kPlayWaiting;
      skin_->DrawButton(1, kPlayWaiting);
      break;
    case kStatusReady:
    case kStatusPaused: skin_->StopBusy(); break;
    case kStatusPlaying:
      if (noVideo_) {
        skin_->StopBusy();
        playerState_ = 2;
      } else {
        id = kStatusClear;
        lastStatusId_ = id;
      }
      break;
    case kStatusPositioning:
      id = kStatusClear;
      lastStatusId_ = id;
      skin_->StartBusy();
      break;
    case kStatusDownloading:
      if (skin_->Progress()) skin_->Progress()->SetBarGrey(false);
      break;
    default: break;
  }
  skin_->SetStatus(id);
  InstrumentLog(instance_, L"Status %ls\n", LoadText(instance_, id).c_str());
}

// Off the UI thread, the box is shown on the calling thread and is not counted in boxDepth_; if
// posting a video-only notice fails, the normal path is taken.
int MainWindow::ShowError(uint32_t messageId, const char16_t* text, uint32_t style) {
  // A notice that the clip plays as video only holds nothing up: it is told
  // while the stream is set up, and its box, shown there, kept PLAY from
  // being sent until someone answered (an unattended play stood at
  // "Connecting..."). It is shown from the window's queue instead.
  if ((messageId == ids::kMsgVideoOnly || messageId == ids::kMsgAudioFormatVideoOnly) &&
      Post(static_cast<uint32_t>(Call::kShowNotice), messageId, style, 0, text))
    return IDOK;
  if (!OnUiThread()) return ShowMessage(instance_, messageId, W(text), style);
  return ShowBox(messageId, text, style);
}

// boxDepth_ blocks kMsgHandOver while the box runs its own loop; when the box closes with no
// message handler on the stack, any waiting hand-over is posted.
int MainWindow::ShowBox(uint32_t messageId, const char16_t* text, uint32_t style) {
  // A clip handed over meanwhile waits for the box (start-up shows boxes
  // before the loop runs).
  ++boxDepth_;
  const int answer = ShowMessage(instance_, messageId, W(text), style);
  --boxDepth_;
  if (depth_ == 0) PostHandOver();
  return answer;
}

// Width and height are applied only when both are non-zero. With a third argument of 0, noVideo_
// is set before ShowStatusText(kStatusPlaying), so that call takes its branch that stops the busy
// animation and sets playerState_ to 2. Otherwise the seek bar is disabled and the time cleared,
// and the status is cleared unless buffering was the last status shown.
void MainWindow::SetVideoGeometry(uint32_t width, uint32_t height, uint32_t hasVideo) {
  if (Forward(static_cast<uint32_t>(Call::kSetVideoGeometry), width, height, hasVideo)) return;
  hasVideo_ = hasVideo;
  if (width && height) skin_->Resize(static_cast<int>(width), static_cast<int>(height), false);
  if (hasVideo == 0) {
    noVideo_ = 1;
    skin_->stopState = kStopEnabled;
    skin_->DrawButton(2, kStopEnabled);
    skin_->playState = kPlayShowsPause;
    skin_->DrawButton(1, kPlayShowsPause);
    skin_->SetSeekable(properties_.isLive == 0);
    ShowStatusText(kStatusPlaying);
    if (properties_.isLive) {
      skin_->playState = kPlayWaiting;
      skin_->DrawButton(1, kPlayWaiting);
    }
    if (properties_.contentFlags == kContentAudio) {
      videoAreaValid_ = 1;
      if (!videoAreaDrawn_) {
        videoAreaDrawn_ = 1;
        InvalidateRect(skin_->VideoWindow(), nullptr, TRUE);
      }
    }
    if (properties_.contentFlags < kContentStill) ui_->SetDownloadMenu(Menu(), 1);
  } else {
    skin_->SetSeekable(false);
    skin_->RelayoutProgress();
    skin_->ClearTime(true);
    if (lastStatusId_ != kStatusBuffering) skin_->SetStatus(kStatusClear);
  }
}

void MainWindow::SetPosition(uint32_t ms) {
  if (Forward(static_cast<uint32_t>(Call::kSetPosition), ms)) return;
  // Live clips have no position display.
  if (live_ || properties_.isLive) return;
  if (skin_->Progress() && !skin_->IsSeeking()) skin_->SetSeekable(true);
  // Offsets are relative to startMs; the unsigned difference is cast back to signed, so with
  // startMs 5000 and ms 4000 the offset is -1000, which SetTime ignores.
  const int32_t offset = static_cast<int32_t>(ms - properties_.startMs);
  const int32_t duration = static_cast<int32_t>(properties_.endMs - properties_.startMs);
  skin_->SetProgress(offset, duration);
  SetTime(offset, duration);
}

void MainWindow::SetTime(int32_t offsetMs, int32_t durationMs) {
  // Offsets outside 0..duration are ignored.
  if (offsetMs > durationMs || offsetMs < 0) return;
  // For example, 2500 ms gives second 2; it is shown only if lastShownSecond_ is below 2, and the
  // duration is shown as whole seconds, truncated.
  const int32_t second = offsetMs / 1000;
  // Forward only, once a second; a reset to -1 lets the next one through.
  if (second > lastShownSecond_) {
    skin_->SetTime(static_cast<uint32_t>(second), static_cast<uint32_t>(durationMs / 1000));
    lastShownSecond_ = second;
  }
}

void MainWindow::SetProgress(uint32_t value) {
  if (Forward(static_cast<uint32_t>(Call::kSetProgress), value)) return;
  // Any non-zero value marks a download as running; Stop, close and Clear Clip read this flag to
  // re-enable the download commands.
  downloadRunning_ = value != 0;
  skin_->SetDownloadProgress(static_cast<int32_t>(value), static_cast<int32_t>(properties_.downloadSize));
}

void MainWindow::SetBufferLevel(uint32_t percent) {
  if (Forward(static_cast<uint32_t>(Call::kSetBufferLevel), percent)) return;
  // The value is read as signed, so 0 and values of 2^31 or more show nothing.
  if (static_cast<int32_t>(percent) > 0) skin_->ShowBuffering(static_cast<int>(percent));
}

void MainWindow::SetIndicator(uint32_t value) {
  if (Forward(static_cast<uint32_t>(Call::kSetIndicator), value)) return;
  skin_->SetVolume(static_cast<int>(value));
}

void MainWindow::SetPlayerState(uint32_t state) {
  if (Forward(static_cast<uint32_t>(Call::kSetPlayerState), state)) return;
  playerState_ = state;
  HMENU menu = Menu();
  // Only states 1, 2, 4, 6 and 7 change the display; any other state is only stored and logged.
  switch (state) {
    case 1:
      skin_->playState = kPlayWaiting;
      skin_->stopState = kStopEnabled;
      skin_->DrawButton(1, kPlayWaiting);
      skin_->DrawButton(2, kStopEnabled);
      break;
    case 2: {
      // State 2 begins a clip: per-clip flags are reset, and lastShownSecond_ -1 lets the first
      // second through.
      skin_->Restore();
      live_ = controller_ ? controller_->IsLive() : 0;
      ui_->savedFlag = 0;
      lastShownSecond_ = -1;
      clipEnded_ = 0;
      stoppedByUser_ = 0;
      videoShown_ = 1;
      ProgressControl* bar = skin_->Progress();
      if (bar) {
        if (!live_) bar->SetBarFull(false);
        bar->SetBarGrey(properties_.sourceType != kSourceDownload);
      }
      if (properties_.sourceType != kSourceDownload) skin_->SetDownloadProgress(0, 0);
      if (live_) {
        skin_->playState = kPlayWaiting;
        skin_->ShowLive();
        if (bar) bar->SetBarFull(true);
      } else if (skin_->playState != kPlayPressed && skin_->playState != kPlayShowsPause) {
        skin_->playState = hasVideo_ ? kPlayWaiting : kPlayShowsPause;
      }
      skin_->stopState = kStopEnabled;
      skin_->DrawButton(1, skin_->playState);
      skin_->DrawButton(2, kStopEnabled);
      skin_->volumeState = properties_.contentFlags == kContentVideo ? 1 : 0;
      skin_->DrawVolumeButton(skin_->volumeState);
      UiController::EnableMenuCommand(menu, cmd::kClipInfo, true);
      UiController::EnableMenuCommand(menu, cmd::kLoop, properties_.sourceType == kSourceFile);
      AddToHistory(0);
      break;
    }
    case 4:
      if (!skin_->IsSeeking()) {
        skin_->playState = kPlayIdle;
        skin_->stopState = kStopEnabled;
        skin_->DrawButton(1, kPlayIdle);
        skin_->DrawButton(2, kStopEnabled);
      }
      break;
    case 6:
      // While this 100 ms timer runs, WM_LBUTTONDOWN ignores presses; WM_TIMER clears
      // timer9Running_.
      SetTimer(window_, kPressGuardTimer, 100, nullptr);
      timer9Running_ = 1;
      skin_->playState = kPlayIdle;
      skin_->DrawButton(1, kPlayIdle);
      // After the clip has ended, the stop button keeps the image OnClipEnd gave it.
      if (!clipEnded_) {
        skin_->stopState = kStopDisabled;
        skin_->DrawButton(2, kStopDisabled);
      }
      videoAreaValid_ = 0;
      noVideo_ = 0;
      // Stopped: no busy animation is left running from a seek or from
      // buffering, and, unless the clip played to its end (the bar then
      // shows it whole), the seek bar goes back to the start with the time.
      skin_->StopBusy();
      if (!clipEnded_ && !live_ && !properties_.isLive && properties_.endMs > properties_.startMs)
        skin_->SetProgress(0, static_cast<int32_t>(properties_.endMs - properties_.startMs));
      break;
    case 7:
      // State 7 clears the window for no clip; SetRepeat(0) also sets the controller's repeat
      // count to 0 and unchecks the loop item.
      skin_->playState = kPlayDisabled;
      skin_->stopState = kStopDisabled;
      skin_->DrawButton(1, kPlayDisabled);
      skin_->DrawButton(2, kStopDisabled);
      skin_->volumeState = 1;
      skin_->DrawVolumeButton(1);
      skin_->ResetProgress(0);
      skin_->SetDownloadProgress(0, 0);
      skin_->SetSeekable(false);
      skin_->StopBusy();
      skin_->SetStatus(kStatusClear);
      skin_->SetTitle(L"");
      videoShown_ = 0;
      skin_->ClearTime(true);
      InvalidateRect(skin_->VideoWindow(), nullptr, TRUE);
      UiController::EnableMenuCommand(menu, cmd::kClipInfo, false);
      UiController::EnableMenuCommand(menu, cmd::kAddToFavorites, false);
      loop_ = 0;
      SetRepeat(0);
      UiController::EnableMenuCommand(menu, cmd::kLoop, false);
      noVideo_ = 0;
      break;
    default: break;
  }
  InstrumentStatus(L"State", state);
}

void MainWindow::ShowMessageText(uint32_t sourceType, const char16_t* address) {
  // A null address is forwarded as empty text.
  if (Forward(static_cast<uint32_t>(Call::kShowMessageText), sourceType, 0, 0, address ? address : u"")) return;
  ui_->SetClipSource(sourceType, W(address));
}

void MainWindow::OnClipEnd() {
  if (Forward(static_cast<uint32_t>(Call::kOnClipEnd))) return;
  // A stop button shown pressed keeps that image until the release.
  if (skin_->stopState != kStopPressed) {
    skin_->stopState = kStopEnabled;
    skin_->DrawButton(2, kStopEnabled);
  }
  clipEnded_ = 1;
  if (!live_) {
    const int32_t duration = static_cast<int32_t>(properties_.endMs - properties_.startMs);
    // The bar is shown full at clip end, or at 0 when the user stopped it, and the time then shows
    // the full duration.
    skin_->SetProgress(stoppedByUser_ ? 0 : duration, duration);
    if (!stoppedByUser_) SetTime(duration, duration);
  }
  InstrumentStatus(L"Clip end", 1);
}

void MainWindow::EnableCommand(uint32_t commandId, uint32_t enable) {
  UiController::EnableMenuCommand(Menu(), commandId, enable != 0);
}

void MainWindow::SetProgressRecord(const ClipProperties* properties) {
  if (!properties) return;
  // Not routed through Forward because it carries a whole record; the properties are copied into
  // the posted record, so the caller's struct may go away.
  if (!OnUiThread()) {
    auto* call = new ForwardedCall{Call::kSetProgressRecord, 0, 0, 0, {}, false, *properties};
    if (!window_ || !WinApi().PostMessageW(window_, kMsgObserverCall, 0, reinterpret_cast<LPARAM>(call))) delete call;
    return;
  }
  properties_ = *properties;
  // The texts belong to the source; the window keeps the numbers only.
  properties_.title = properties_.author = properties_.copyright = properties_.rating = properties_.description =
      nullptr;
}

// ---- operations ----

void MainWindow::ResetForOpen() {
  // Stops the current clip and clears the bar, the time and the video area; lastShownSecond_ -1
  // lets the new clip's first second show.
  if (controller_) controller_->Stop();
  skin_->ResetProgress(0);
  skin_->ClearTime(true);
  lastShownSecond_ = -1;
  videoAreaDrawn_ = 0;
  InvalidateRect(skin_->VideoWindow(), nullptr, TRUE);
}

void MainWindow::OpenClip(const wchar_t* text) {
  // A null text replays the current clip from the start through Play rather than opening a new
  // address.
  if (!controller_) return;
  if (text) {
    // The text may be the controller's own field: keep a copy first.
    const std::u16string address(reinterpret_cast<const char16_t*>(text));
    ResetForOpen();
    openedByLocation_ = 1;
    controller_->OpenUrl(address.c_str(), nullptr, 0, 0, kPlayToEnd);
  } else {
    openedByLocation_ = 0;
    controller_->Play(0, kPlayToEnd);
  }
}

void MainWindow::OpenCommandLine(const wchar_t* text) {
  // Null or empty text is ignored. The controller always receives the line, but the window is
  // reset only when the line parses here.
  if (!controller_ || !text || !*text) return;
  const std::u16string line(reinterpret_cast<const char16_t*>(text));
  // Options the controller refuses open nothing: the clip playing goes on.
  PlayerCommandLine parsed;
  if (ParseCommandLine(line, &parsed)) ResetForOpen();
  openedByLocation_ = 1;
  controller_->OpenCommandLine(line.c_str());
}

void MainWindow::OpenChosenClip() {
  // Pending paints are flushed before the open begins.
  UpdateWindow(window_);
  UpdateWindow(skin_->VideoWindow());
  if (ui_->clipKind == kClipFromFile) {
    OpenClip(ui_->FilePath());
  } else if (ui_->clipKind == kClipFromLocation) {
    LoopOff();
    UiController::EnableMenuCommand(Menu(), cmd::kLoop, false);
    OpenClip(ui_->Location());
  }
}

void MainWindow::StopPlayback() {
  if (controller_) controller_->Stop();
}

void MainWindow::PausePlayback() {
  // Pauses only while the state is 2; kMsgSeekStart relies on this.
  if (controller_ && playerState_ == 2) controller_->Pause();
}

void MainWindow::SuspendDownload() {
  if (!controller_) return;
  // The download is suspended before the stop.
  controller_->SuspendDownload();
  controller_->Stop();
}

void MainWindow::ResumeDownload() {
  if (!controller_) return;
  // The window is reset only while the state is 5 or lower.
  if (playerState_ <= 5) ResetForOpen();
  wchar_t address[kSettingStringCapacity] = {};
  ReadSettingStringById(instance_, shell::kLastDownload, address);
  // A non-zero result from Open counts as failure. Only the first %s in the pattern is replaced:
  // with the pattern "Cannot resume %s." and the title "News", the box says "Cannot resume News.".
  // The Resume item is then disabled.
  if (controller_->Open(reinterpret_cast<const char16_t*>(address)) != 0) {
    wchar_t title[kSettingStringCapacity] = {};
    ReadSettingStringById(instance_, shell::kLastTitle, title);
    wchar_t pattern[256] = {};
    WinApi().LoadStringW(instance_, kResumeFailedId, pattern, 256);
    std::wstring text(pattern);
    const size_t at = text.find(L"%s");
    if (at != std::wstring::npos) text.replace(at, 2, title);
    const std::wstring caption = LoadText(instance_, kResumeCaptionId);
    ui_->messageBox(window_, text.c_str(), caption.c_str(), MB_OK);
    UiController::EnableMenuCommand(Menu(), cmd::kResume, false);
  }
}

void MainWindow::SeekTo(uint32_t offsetMs) {
  // Bar offsets are relative to the clip, so startMs is added back for the controller.
  if (controller_) controller_->Seek(properties_.startMs + offsetMs);
}

void MainWindow::RepaintVideo() {
  if (controller_) controller_->RepaintVideo();
}

void MainWindow::LoopOff() {
  // Does nothing when looping is already off, so the controller is not told again.
  if (!loop_) return;
  loop_ = 0;
  SetRepeat(0);
}

void MainWindow::AddToHistory(uint32_t kind) { ui_->AddToHistory(kind); }

// element is the hit from the matching WM_LBUTTONDOWN. Play and stop act only when their button
// shows a pressed image; element 8 pauses only when released inside its own rectangle while
// playing a clip that is not live.
void MainWindow::ReleaseAction(int element) {
  switch (element) {
    case 1:
      if (skin_->playState == kPlayPressed) {
        videoShown_ = 1;
        // With savedFlag set, play reopens the file path rather than replaying the current clip.
        if (ui_->savedFlag) {
          const std::wstring path = ui_->FilePath();
          OpenClip(path.c_str());
        } else {
          OpenClip(nullptr);
        }
      } else if (skin_->playState == kPlayPausePressed) {
        if (controller_) controller_->Pause();
      }
      break;
    case 2:
      if (skin_->stopState != kStopPressed) break;
      if (!live_) {
        // Resetting lastShownSecond_ first lets SetTime show second 0, which the forward-only rule
        // would otherwise block.
        lastShownSecond_ = -1;
        SetTime(0, static_cast<int32_t>(properties_.endMs - properties_.startMs));
      }
      stoppedByUser_ = 1;
      if (controller_) controller_->Stop();
      if (downloadRunning_) {
        ui_->EnableDownloadCommands(Menu());
        downloadRunning_ = 0;
      }
      videoShown_ = 0;
      skin_->ResetProgress(0);
      if (!live_) skin_->SetProgress(0, static_cast<int32_t>(properties_.endMs - properties_.startMs));
      InvalidateRect(skin_->VideoWindow(), nullptr, TRUE);
      break;
    case 8: {
      POINT p = {};
      GetCursorPos(&p);
      ScreenToClient(window_, &p);
      const RECT r = skin_->HitRect(8);
      if (PtInRect(&r, p) && playerState_ == 2 && !live_) {
        UpdateWindow(window_);
        if (controller_) controller_->Pause();
      }
      break;
    }
    default: break;
  }
}

// depth_ counts nested handler frames on this window; when the outermost frame returns, a waiting
// hand-over is posted.
LRESULT MainWindow::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ++depth_;
  const LRESULT result = Handle(window, message, wParam, lParam);
  --depth_;
  if (depth_ == 0) PostHandOver();
  return result;
}

void MainWindow::PostHandOver() {
  // At most one kMsgHandOver is queued at a time. depth_ > 1 or an open box means a nested loop is
  // running, so the post waits until HandleMessage or ShowBox unwinds.
  if (handOvers_.empty() || handOverPosted_ || depth_ > 1 || boxDepth_ > 0 || !window_) return;
  handOverPosted_ = WinApi().PostMessageW(window_, kMsgHandOver, 0, 0) != FALSE;
}

LRESULT MainWindow::Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const WinApiTable& api = WinApi();
  switch (message) {
    case WM_DESTROY:
      // Once ending_ is set, WM_COPYDATA refuses hand-overs.
      ending_ = true;
      PostQuitMessage(0);
      return 0;
    case WM_MOVE: skin_->HideVolume(); return 0;
    case WM_KEYDOWN:
      // Escape closes the volume slider, as a click elsewhere does.
      if (wParam == VK_ESCAPE) {
        skin_->HideVolume();
        return 0;
      }
      return api.DefWindowProcW(window, message, wParam, lParam);
    case WM_SIZE:
    case WM_ACTIVATE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_HELP:
    case WM_RBUTTONDOWN:
    case WM_QUERYNEWPALETTE:
    case WM_PALETTECHANGED:
    case kMsgIgnored: return 0;
    case WM_PAINT: {
      // An empty update region skips BeginPaint and drawing.
      if (!GetUpdateRect(window, nullptr, FALSE)) return 0;
      PAINTSTRUCT ps = {};
      HDC dc = BeginPaint(window, &ps);
      if (window == window_) skin_->DrawFace(dc);
      if (videoShown_ && controller_) controller_->RepaintVideo();
      if (videoAreaValid_) skin_->DrawLogo();
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return EraseBackground(window, reinterpret_cast<HDC>(wParam));
    case WM_CLOSE:
      // A clip handed over before the close came is played, not lost
      // (a -X play closes at its end while another start hands one over).
      if (!handOvers_.empty()) {
        // While hand-overs are waiting, the close returns here without destroying the window.
        PostHandOver();
        return 0;
      }
      ending_ = true;
      if (downloadRunning_) {
        StopPlayback();
        ui_->EnableDownloadCommands(Menu());
        downloadRunning_ = 0;
      }
      DestroyWindow(window);
      return 0;
    case WM_COPYDATA: {
      // An ending player refuses: the other start plays the clip itself.
      if (ending_) return FALSE;
      // At most 255 units of the other start's text, terminated.
      wchar_t text[kCopyDataUnits] = {};
      // A text that cannot be taken refuses the hand-over.
      if (!TakeHandedOverText(reinterpret_cast<const COPYDATASTRUCT*>(lParam), text, kCopyDataUnits)) return FALSE;
      // Opened once this message has returned: a box the open shows must
      // not hold the other start.
      handOvers_.emplace_back(text);
      PostHandOver();
      return TRUE;
    }
    case kMsgHandOver:
      // Cleared first, so a later PostHandOver can queue the next one; only one text is opened per
      // message.
      handOverPosted_ = false;
      // Run from a box's or a dialog's own loop: left until it ends.
      if (depth_ > 1 || boxDepth_ > 0 || handOvers_.empty()) return 0;
      {
        const std::wstring text = handOvers_.front();
        handOvers_.pop_front();
        LoopOff();
        OpenCommandLine(text.c_str());
      }
      return 0;
    case WM_COMMAND: return OnCommand(window, wParam, lParam);
    case WM_TIMER:
      if (wParam == kBusyTimer) {
        skin_->AnimateBusy();
      } else if (wParam == kPressGuardTimer) {
        timer9Running_ = 0;
        KillTimer(window_, kPressGuardTimer);
      }
      return 0;
    case WM_CTLCOLORSTATIC: return reinterpret_cast<LRESULT>(skin_->OnCtlColorStatic(reinterpret_cast<HDC>(wParam)));
    case WM_LBUTTONDOWN:
      if (GetCapture() == window_) ReleaseCapture();
      // A press in the 100 ms after a clip became ready is ignored.
      if (!timer9Running_) {
        // Coordinates are read as signed shorts, so positions left of or above the client area
        // stay negative. pressed_ is -1 when nothing was hit.
        const POINT p = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        pressed_ = skin_->OnLButtonDown(p);
      }
      return 0;
    case WM_LBUTTONUP:
      if (pressed_ != -1) ReleaseAction(pressed_);
      pressed_ = -1;
      skin_->OnLButtonUp();
      return 0;
    case WM_DROPFILES:
      if (ui_->OnDropFiles(reinterpret_cast<HDROP>(wParam))) {
        ui_->clipKind = kClipFromFile;
        LoopOff();
        const std::wstring path = ui_->FilePath();
        OpenClip(path.c_str());
      }
      return 0;
    case kMsgSeekRelease:
      skin_->HideVolume();
      return 0;
    case kMsgVolumeChanged:
      if (controller_) controller_->SetVolume(static_cast<uint32_t>(lParam));
      // The volume is saved so that Attach restores it on the next start.
      WriteSettingDwordById(instance_, shell::kCurrentVolume, static_cast<DWORD>(lParam));
      return 0;
    case kMsgSeekTo: SeekTo(static_cast<uint32_t>(lParam)); return 0;
    case kMsgSeekStart: PausePlayback(); return 0;
    case kMsgObserverCall: RunForwarded(lParam); return 0;
    default: return api.DefWindowProcW(window, message, wParam, lParam);
  }
}

LRESULT MainWindow::EraseBackground(HWND window, HDC dc) {
  const WPARAM context = reinterpret_cast<WPARAM>(dc);
  HWND video = skin_->VideoWindow();
  // For the video child, a picture the controller has drawn counts as the erase, and 1 is returned
  // so nothing paints over it.
  if (window == video && videoShown_ && controller_) {
    // The picture is the video area's background: erased to black first,
    // the area showed black until the paint that follows drew it again
    // (a picture drawn while the shell grew the area, 20-80 ms on a loaded
    // machine).
    bool drawn = false;
    controller_->RepaintVideo(&drawn);
    if (drawn) return 1;
  }
  // Any other window, or a main window without a video child, gets the default erase.
  if (window != window_ || !video) return WinApi().DefWindowProcW(window, WM_ERASEBKGND, context, 0);
  // The video area is the child's, which erases and paints itself when
  // invalid: erased with the face (the window has no WS_CLIPCHILDREN), a
  // picture on it showed black until painted again.
  RECT r = {};
  GetWindowRect(video, &r);
  MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
  // The face is painted on this context next: the exclusion ends here.
  const int saved = SaveDC(dc);
  ExcludeClipRect(dc, r.left, r.top, r.right, r.bottom);
  const LRESULT erased = WinApi().DefWindowProcW(window, WM_ERASEBKGND, context, 0);
  RestoreDC(dc, saved);
  return erased;
}

LRESULT MainWindow::OnCommand(HWND window, WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  HMENU menu = Menu();
  // The slider is a popup of its own: left open it would stay over the
  // dialogs and boxes a command opens.
  skin_->HideVolume();
  switch (id) {
    case cmd::kExit: WinApi().PostMessageW(window_, WM_CLOSE, 0, 0); return 0;
    case cmd::kAbout: ui_->ShowAbout(); return 0;
    case cmd::kOpenLocation:
      if (ui_->OpenLocation() == 1) {
        ui_->clipKind = kClipFromLocation;
        UpdateWindow(window_);
        UpdateWindow(skin_->VideoWindow());
        LoopOff();
        UiController::EnableMenuCommand(menu, cmd::kLoop, false);
        const std::wstring location = ui_->Location();
        OpenClip(location.c_str());
      }
      return 0;
    case cmd::kLoop: SetRepeat(loop_ ? 0 : 1); return 0;
    case cmd::kOptions: {
      const int32_t size = ui_->ShowMediaBuffer();
      // Only a non-negative result changes the controller's buffer limit.
      if (size >= 0 && controller_) controller_->SetMaxBufferedData(static_cast<uint32_t>(size));
      return 0;
    }
    case cmd::kAddToFavorites: ui_->AddToFavorites(); return 0;
    case cmd::kClipInfo: {
      const wchar_t* texts[5] = {};
      // Clip texts 0 to 4 are fetched; with no controller, all five are null.
      for (uint32_t i = 0; i < 5; ++i)
        texts[i] = controller_ ? reinterpret_cast<const wchar_t*>(controller_->GetClipText(i)) : nullptr;
      ui_->ShowClipInfo(texts);
      return 0;
    }
    case cmd::kFavorites:
    case cmd::kRecent:
      if (id == cmd::kFavorites ? ui_->ShowFavoriteClips() : ui_->ShowRecentClips()) {
        LoopOff();
        OpenChosenClip();
      }
      return 0;
    case cmd::kFindMainWindow: ui_->FindMainWindow(); return 0;
    case cmd::kOpen:
      if (ui_->OpenFile()) {
        ui_->clipKind = kClipFromFile;
        UpdateWindow(window_);
        UpdateWindow(skin_->VideoWindow());
        LoopOff();
        const std::wstring path = ui_->FilePath();
        OpenClip(path.c_str());
      }
      return 0;
    case cmd::kShowcase: ui_->OpenShowcase(); return 0;
    case cmd::kNoEffect41110:
    case cmd::kNoEffect41112:
    case cmd::kNoEffect41130: return 0;
    case cmd::kSave:
      // After a successful save, the clip counts as a file: save and clear are disabled,
      // favourites enabled, the clip added to history and the download lock released.
      if (ui_->SaveAs(&properties_)) {
        UiController::EnableMenuCommand(menu, cmd::kSave, false);
        UiController::EnableMenuCommand(menu, cmd::kClearClip, false);
        UiController::EnableMenuCommand(menu, cmd::kAddToFavorites, true);
        ui_->clipKind = kClipFromFile;
        AddToHistory(1);
        if (controller_) controller_->ReleaseDownloadLock();
      }
      return 0;
    case cmd::kSuspend:
      SuspendDownload();
      ui_->EnableDownloadCommands(menu);
      InvalidateRect(skin_->VideoWindow(), nullptr, TRUE);
      return 0;
    case cmd::kResume:
      if (ui_->AskResumeDownload(menu)) ResumeDownload();
      return 0;
    case cmd::kHelp: ui_->OpenHelp(); return 0;
    case cmd::kClearClip:
      // The download is suspended and stopped before the suspended download is cleared, and
      // downloadRunning_ is reset.
      SuspendDownload();
      ui_->ClearSuspendedDownload(menu);
      downloadRunning_ = 0;
      return 0;
    default: return WinApi().DefWindowProcW(window, WM_COMMAND, wParam, lParam);
  }
}
