/*
 * Holds the player's current clip (file path, location, title and kind) and runs the dialogs of
 * the player's commands against it. UiController copies every text into fixed buffers of
 * kUiTextUnits through CopyText, finds the main window by class name, and asks its questions
 * through the replaceable messageBox. It records clips into the Favorites and History stores and
 * handles resuming or clearing a suspended download. DesktopController adds the Open and Save As
 * dialogs, shell launches of help and the showcase page, and dropped files. The Open and Save As
 * dialogs share one process-wide start folder: it is filled from the settings when empty and moved
 * to the folder of each file opened.
 */
#include "shell/ui_controller.h"

#include <shellapi.h>

#include <cwchar>
#include <string>

#include "dialog_support.h"
#include "shell/about_dialogs.h"
#include "shell/clip_info_dialog.h"
#include "shell/clip_lists.h"
#include "shell/clips_sheet.h"
#include "shell/location_dialog.h"
#include "shell/messages.h"
#include "shell/portable/message_text.h"
#include "shell/portable/settings_values.h"
#include "shell/settings_store.h"
#include "shell/win_api_table.h"

namespace {

// The same string id and fallback name as the startup code's, so FindMainWindow finds the window
// that startup registered.
constexpr UINT kClassNameId = 3;
constexpr UINT kResumeQuestionId = 51302;
constexpr UINT kResumeCaptionId = 51306;
constexpr UINT kClearCaptionId = 51308;
constexpr UINT kClearQuestionId = 51309;
constexpr UINT kSaveFailedId = 51311;
constexpr UINT kHelpFileId = 60173;
constexpr UINT kHelpMissingId = 51312;
constexpr UINT kHelpNotOpenedId = 51313;
constexpr UINT kCmdSuspend = 41124;
constexpr UINT kCmdResume = 41125;
constexpr UINT kCmdClear = 41132;
constexpr DWORD kOpenFlags = 0x81824;  // explorer, file and path must exist, hook, no read-only box
constexpr DWORD kSaveFlags = 0x80806;  // explorer, path must exist, overwrite prompt, no read-only box
// A title longer than 50 units is cut to its first 50 and given "...": a 58-unit title becomes 53
// units in the question.
constexpr size_t kTitleProposalUnits = 100;
constexpr size_t kQuestionTitleUnits = 50;

// A missing resource gives an empty text, which Format then uses as an empty pattern.
std::wstring LoadText(HINSTANCE instance, UINT id) {
  wchar_t text[shell::kMessageCapacity] = {};
  return WinApi().LoadStringW(instance, id, text, shell::kMessageCapacity) > 0 ? std::wstring(text) : std::wstring();
}

std::wstring Format(const std::wstring& pattern, const wchar_t* argument) {
  char16_t out[shell::kMessageCapacity] = {};
  shell::FormatMessageText(reinterpret_cast<const char16_t*>(pattern.c_str()),
                           reinterpret_cast<const char16_t*>(argument), out, shell::kMessageCapacity);
  return std::wstring(reinterpret_cast<const wchar_t*>(out));
}

std::wstring ReadString(HINSTANCE instance, UINT id) {
  wchar_t value[kSettingStringCapacity] = {};
  return ReadSettingStringById(instance, id, value) ? std::wstring(value) : std::wstring();
}

// Shared by every controller in the process and empty until the first Open or Save As; both
// dialogs start in it.
wchar_t g_documentFolder[MAX_PATH] = {};

// The Open and Save As dialogs' common record, over a name buffer of
// kUiTextUnits.
OPENFILENAMEW FileDialogRecord(HWND owner, HINSTANCE instance, wchar_t* name, const wchar_t* title, DWORD flags) {
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = owner;
  ofn.hInstance = instance;
  ofn.lpstrFilter = L"MP4 (*.mp4)\0*.mp4\0\0";
  ofn.lpstrFile = name;
  // The name buffer passed in must hold kUiTextUnits units, or the dialog may write past it.
  ofn.nMaxFile = kUiTextUnits;
  ofn.lpstrInitialDir = g_documentFolder;
  ofn.lpstrTitle = title;
  ofn.Flags = flags;
  ofn.lpstrDefExt = L"mp4";
  return ofn;
}

}  // namespace

// ---- UiController ----

UiController::UiController(HINSTANCE instance) : instance_(instance) {
  messageBox = MessageBoxWithRoom;
  if (WinApi().LoadStringW(instance, kClassNameId, className_, kUiTextUnits) <= 0) CopyText(className_, L"Orlomer");
}

// Copies at most kUiTextUnits - 1 units and always terminates; a null source gives an empty text.
// The destination must hold kUiTextUnits units.
void UiController::CopyText(wchar_t* dst, const wchar_t* src) {
  size_t n = 0;
  while (src && src[n] && n + 1 < kUiTextUnits) {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = 0;
}

// location_ changes only on OK with a non-empty address, which is read from the dialog's static
// Address after it closes.
int UiController::OpenLocation() {
  LocationDialog dialog(location_);
  if (dialog.DoModal(FindMainWindow(), instance_) != IDOK) return 0;
  const wchar_t* text = LocationDialog::Address();
  if (!text || !text[0]) return 0;
  CopyText(location_, text);
  return 1;
}

void UiController::ShowAbout() {
  HWND owner = FindMainWindow();
  AboutDialog dialog(owner);
  dialog.DoModal(owner, instance_);
}

int32_t UiController::ShowMediaBuffer() {
  MediaBufferDialog dialog;
  return dialog.DoModal(FindMainWindow(), instance_);
}

int UiController::ShowClips(int favoritesFirst) {
  FavoritesStore favorites;
  HistoryStore history;
  ClipsSheet sheet(&favorites, &history);
  wchar_t text[kUiTextUnits] = {};
  uint32_t kind = 0;
  if (!sheet.Run(text, &kind, favoritesFirst)) return 0;
  // clipKind takes the sheet's kind before it is checked, so an unknown kind still replaces it
  // while the call returns 0.
  clipKind = kind;
  if (kind == kClipFromFile) CopyText(filePath_, text);
  else if (kind == kClipFromLocation) CopyText(location_, text);
  else return 0;
  return 1;
}

int UiController::ShowFavoriteClips() { return ShowClips(1); }
int UiController::ShowRecentClips() { return ShowClips(0); }

void UiController::ShowClipInfo(const wchar_t* const texts[5]) {
  ClipInfoDialog dialog(texts[0], texts[1], texts[2], texts[3], texts[4]);
  dialog.DoModal(FindMainWindow());
}

// The store's kind for a location is 0 here but 2 in AddToHistory below.
void UiController::AddToFavorites() {
  FavoritesStore favorites;
  if (clipKind == kClipFromFile) favorites.Add(1, filePath_, title_);
  else if (clipKind == kClipFromLocation) favorites.Add(0, location_, title_);
}

void UiController::AddToHistory(uint32_t kind) {
  HistoryStore history;
  // A kind of 0 falls back to the current clipKind.
  const uint32_t which = kind ? kind : clipKind;
  if (which == kClipFromFile) history.Add(1, filePath_, title_);
  else if (which == kClipFromLocation) history.Add(2, location_, title_);
}

HWND UiController::FindMainWindow() { return WinApi().FindWindowW(className_, nullptr); }

// Any other kind changes only clipKind and leaves both texts as they were.
void UiController::SetClipSource(uint32_t kind, const wchar_t* text) {
  clipKind = kind;
  if (kind == kClipFromFile) CopyText(filePath_, text);
  if (kind == kClipFromLocation) CopyText(location_, text);
}

void UiController::SetTitle(const wchar_t* text) { CopyText(title_, text); }

void UiController::CheckMenuCommand(HMENU menu, UINT id, bool on) {
  if (menu) CheckMenuItem(menu, id, on ? MF_CHECKED : MF_UNCHECKED);
}

void UiController::EnableMenuCommand(HMENU menu, UINT id, bool on) {
  if (menu) EnableMenuItem(menu, id, on ? MF_ENABLED : MF_GRAYED);
}

// Always greys Suspend, enables Resume and returns 1.
int UiController::EnableDownloadCommands(HMENU menu) {
  EnableMenuCommand(menu, kCmdSuspend, false);
  EnableMenuCommand(menu, kCmdResume, true);
  return 1;
}

int UiController::AskResumeDownload(HMENU) {
  std::wstring title = ReadString(instance_, shell::kLastTitle);
  if (title.size() > kQuestionTitleUnits) title = title.substr(0, kQuestionTitleUnits) + L"...";
  const std::wstring text = Format(LoadText(instance_, kResumeQuestionId), title.c_str());
  const std::wstring caption = LoadText(instance_, kResumeCaptionId);
  // Anything but IDNO counts as yes, including a box that could not be shown and returned 0.
  return messageBox(FindMainWindow(), text.c_str(), caption.c_str(), MB_YESNO) != IDNO;
}

void UiController::ClearSuspendedDownload(HMENU menu) {
  const std::wstring text = LoadText(instance_, kClearQuestionId);
  const std::wstring caption = LoadText(instance_, kClearCaptionId);
  // MB_DEFBUTTON2 makes No the default, so Enter keeps the download; only an explicit Yes clears
  // it.
  if (messageBox(FindMainWindow(), text.c_str(), caption.c_str(), MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) !=
      IDYES)
    return;
  // The .dat and .tmp files are deleted only when an instance base name is stored; the restart
  // flag is reset either way.
  const std::wstring base = ReadString(instance_, shell::kInstance);
  if (!base.empty()) {
    WinApi().DeleteFileW((base + L".dat").c_str());
    WinApi().DeleteFileW((base + L".tmp").c_str());
  }
  WriteSettingDwordById(instance_, shell::kRestart, 0);
  EnableMenuCommand(menu, kCmdClear, false);
  EnableMenuCommand(menu, kCmdResume, false);
}

// ---- DesktopController ----

DesktopController::DesktopController(HINSTANCE instance) : UiController(instance) {
  CopyText(desktopClassName_, className_);
  openDialog = WinApi().GetOpenFileNameW;
  saveDialog = WinApi().GetSaveFileNameW;
  shellExecute = WinApi().ShellExecuteW;
  shellExecuteEx = WinApi().ShellExecuteExW;
}

// Gives write access to the shared start folder, so a caller can point the Open dialog elsewhere
// and restore it.
wchar_t* DesktopController::DocumentFolder() { return g_documentFolder; }

void DesktopController::FillDocumentFolder() {
  // A folder left by an earlier Open wins over the setting; the setting is cut to MAX_PATH - 1
  // units.
  if (g_documentFolder[0]) return;
  const std::wstring folder = ReadString(instance_, shell::kDefaultDocuments);
  wcsncpy(g_documentFolder, folder.c_str(), MAX_PATH - 1);
  g_documentFolder[MAX_PATH - 1] = 0;
}

int DesktopController::OpenFile() {
  FillDocumentFolder();
  wchar_t name[kUiTextUnits] = {};
  OPENFILENAMEW ofn = FileDialogRecord(FindMainWindow(), instance_, name, L"Open File", kOpenFlags);
  // The player opens 3GPP's files too: list them beside the MP4s.
  ofn.lpstrFilter = L"MP4 and 3GP (*.mp4; *.3gp; *.3g2)\0*.mp4;*.3gp;*.3g2\0\0";
  ofn.lpfnHook = FileDialogHookProc;
  if (!openDialog || !openDialog(&ofn)) return 0;
  // Terminates the last unit in case the dialog filled the whole buffer.
  name[kUiTextUnits - 1] = 0;
  CopyText(filePath_, name);
  wchar_t drive[_MAX_DRIVE] = {}, dir[_MAX_DIR] = {};
  // For "C:\clips\a.mp4" the drive "C:" and directory "\clips\" join into "C:\clips\", where the
  // next dialog starts.
  _wsplitpath(name, drive, dir, nullptr, nullptr);
  swprintf(g_documentFolder, MAX_PATH, L"%ls%ls", drive, dir);
  return 1;
}

int DesktopController::SaveAs(const ClipProperties*) {
  FillDocumentFolder();
  std::wstring lastTitle = ReadString(instance_, shell::kLastTitle);
  wchar_t name[kUiTextUnits] = {};
  // The proposal is at most 100 units of the last title plus ".mp4"; an empty title proposes
  // ".mp4".
  const std::wstring proposal = lastTitle.substr(0, kTitleProposalUnits) + L".mp4";
  CopyText(name, proposal.c_str());
  OPENFILENAMEW ofn = FileDialogRecord(FindMainWindow(), instance_, name, L"Save As", kSaveFlags);
  if (!saveDialog) return 0;
  BOOL chosen = saveDialog(&ofn);
  // When the proposed name is rejected as invalid, the dialog is shown once more with "Untitled".
  if (!chosen && dialogError && dialogError() == FNERR_INVALIDFILENAME) {
    CopyText(name, L"Untitled");
    chosen = saveDialog(&ofn);
  }
  if (!chosen) return 0;
  name[kUiTextUnits - 1] = 0;

  // The download's temporary file is moved to the chosen name, or, when the move fails, copied and
  // then deleted.
  const std::wstring source = ReadString(instance_, shell::kInstance) + L".tmp";
  bool saved = false;
  if (WinApi().MoveFileW(source.c_str(), name)) {
    SetFileAttributesW(name, FILE_ATTRIBUTE_NORMAL);
    saved = true;
  } else if (WinApi().CopyFileW(source.c_str(), name, FALSE)) {
    WinApi().DeleteFileW(source.c_str());
    saved = true;
  }
  if (!saved) {
    // Neither worked: the download stays where it was, and the user is told.
    ShowMessage(instance_, kSaveFailedId, name, MB_OK);
    return 0;
  }
  CopyText(filePath_, name);
  // Marks the clip as saved and gives title_ the last title, so later favourites and history
  // entries use it.
  savedFlag = 1;
  CopyText(title_, lastTitle.c_str());
  return 1;
}

void DesktopController::OpenShowcase() {
  const std::wstring page = ReadString(instance_, shell::kShowcaseLocation);
  // Nothing happens when no showcase location is stored or no launcher is set.
  if (!page.empty() && shellExecute) shellExecute(nullptr, L"Open", page.c_str(), nullptr, nullptr, 0);
}

void DesktopController::EnableDragDrop() {
  if (HWND main = FindMainWindow()) DragAcceptFiles(main, TRUE);
}

void DesktopController::OpenHelp() {
  // The help file is looked for in the folder stored under kKRData, joined with the file name from
  // the resources.
  const std::wstring file = ReadString(instance_, shell::kKRData) + LoadText(instance_, kHelpFileId);
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.hwnd = FindMainWindow();
  info.lpVerb = L"Open";
  info.lpFile = file.c_str();
  info.nShow = SW_SHOW;
  // The shell's own box says only "File not found.": the player names the
  // file it looked for instead.
  info.fMask = SEE_MASK_FLAG_NO_UI;
  // The file's existence is checked first, so the message can name the path that was looked for.
  if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
    ShowMessage(instance_, kHelpMissingId, file.c_str(), MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  // With no launcher set, nothing is shown even though help was not opened.
  if (shellExecuteEx && !shellExecuteEx(&info))
    ShowMessage(instance_, kHelpNotOpenedId, file.c_str(), MB_OK | MB_ICONEXCLAMATION);
}

int DesktopController::OnDropFiles(HDROP drop) {
  int taken = 0;
  // The index 0xFFFFFFFF asks for the file count; only a drop of exactly one file is taken, and
  // DragFinish releases the drop in every case.
  if (WinApi().DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
    wchar_t path[kUiTextUnits] = {};
    if (WinApi().DragQueryFileW(drop, 0, path, kUiTextUnits) > 0) {
      CopyText(filePath_, path);
      taken = 1;
    }
  }
  DragFinish(drop);
  return taken;
}
