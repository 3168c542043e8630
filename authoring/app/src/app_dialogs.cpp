/*
 * The app's Windows dialogs: About, Options, the end-of-run Encoding summary and the snapshot file
 * chooser, plus the command that drives a snapshot. Each dialog makes a normal and a bold font
 * from the system message font in OnInitDialog and deletes them in its destructor. The Options
 * dialog edits two check boxes and lets the user reset to the original default profile or pick a
 * .krp file, checked by ending and by TestOpen. The caller reads chosenProfile and resetRequested.
 * The snapshot command brackets the file chooser with the encoder host's prepare and cancel or
 * take calls.
 */
#include "scrivel/app_dialogs.h"

#include <shlwapi.h>

#include "scrivel/app_text.h"
#include "scrivel/encoder_host.h"
#include "scrivel/frame_rules.h"
#include "scrivel/resource_ids.h"
#include "scrivel/session_settings.h"

namespace scrivel {

namespace {

// Copies code units one by one; on Windows both string types hold 16-bit units.
std::u16string U16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }
std::wstring W(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

void SetFont(HWND dialog, int id, HFONT font) {
  // An id with no control in the template is skipped.
  if (HWND item = GetDlgItem(dialog, id)) SendMessageW(item, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

}  // namespace

// The caller owns the returned font and must delete it with DeleteObject. 500 is medium weight and
// 700 is bold.
HFONT DialogFont(LONG weight) {
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof(metrics);
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
  LOGFONTW font = metrics.lfMessageFont;
  font.lfWeight = weight;
  return CreateFontIndirectW(&font);
}

// ---- About ----

CAboutDlg::CAboutDlg(HINSTANCE module, bool largeFonts) : Dialog(module, largeFonts ? kAboutLarge : kAboutSmall) {}

// The fonts are made only in OnInitDialog, so they stay null if the dialog was never shown.
CAboutDlg::~CAboutDlg() {
  if (normal_) DeleteObject(normal_);
  if (bold_) DeleteObject(bold_);
}

bool CAboutDlg::OnInitDialog() {
  normal_ = DialogFont(500);
  bold_ = DialogFont(700);
  // The first control gets the bold font, the other two the normal one.
  SetFont(Handle(), 1101, bold_);
  SetFont(Handle(), 1102, normal_);
  SetFont(Handle(), 1103, normal_);
  return Dialog::OnInitDialog();
}

// ---- Options ----

COptionsDlg::COptionsDlg(HINSTANCE module) : Dialog(module, kOptionsDialog) {
  OnClicked(kOptionsReset, [this] { OnReset(); });
  OnClicked(kOptionsSelect, [this] { OnSelect(); });
  // Each click is taken at once.
  OnClicked(kOptionsOverwrite, [this] { UpdateData(true); });
  OnClicked(kOptionsSummary, [this] { UpdateData(true); });
}

COptionsDlg::~COptionsDlg() {
  if (normal_) DeleteObject(normal_);
  if (bold_) DeleteObject(bold_);
}

void COptionsDlg::DoDataExchange(dlg::DataExchange& dx) {
  // On load the booleans become 0 or 1 for the check boxes; on save the boxes' states are written
  // back.
  int overwrite = overwriteProtection ? 1 : 0, status = encodingStatus ? 1 : 0;
  dx.Check(kOptionsOverwrite, overwrite);
  dx.Check(kOptionsSummary, status);
  if (dx.Saving()) {
    overwriteProtection = overwrite != 0;
    encodingStatus = status != 0;
  }
}

void COptionsDlg::SetLabel(const std::wstring& name) {
  SetDlgItemTextW(Handle(), kOptionsProfileLabel, dlg::FormatText(Module(), kStrUseProfile, name.c_str()).c_str());
}

bool COptionsDlg::OnInitDialog() {
  // The dialog object is kept between showings; its fonts too.
  if (!normal_) normal_ = DialogFont(500);
  if (!bold_) bold_ = DialogFont(700);
  for (int id : {1143, int(kOptionsProfileLabel), int(kOptionsReset), int(kOptionsSelect), int(kOptionsOverwrite),
                 int(kOptionsSummary)})
    SetFont(Handle(), id, normal_);
  SetFont(Handle(), 1161, bold_);
  SetFont(Handle(), 1181, bold_);
  // Each showing starts with no pending choice and no pending reset.
  chosenProfile.clear();
  resetRequested = false;
  SetLabel(profileName);
  // Reset is enabled only when the current profile's name differs from the original default's
  // text.
  EnableWindow(Item(kOptionsReset), profileName != dlg::FormatText(Module(), kStrOriginalDefault));
  return Dialog::OnInitDialog();
}

// A reset cancels any profile chosen earlier, so resetRequested and chosenProfile are never both
// set.
void COptionsDlg::OnReset() {
  resetRequested = true;
  chosenProfile.clear();
  EnableWindow(Item(kOptionsReset), FALSE);
  SetLabel(dlg::FormatText(Module(), kStrOriginalDefault));
}

void COptionsDlg::OnSelect() {
  std::wstring path;
  // When a choose function is set, it supplies the path in place of the file dialog.
  if (choose) {
    path = choose(Handle(), profilesFolder);
  } else {
    dlg::FileDialog files(true, L"krp", L"", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                          dlg::FormatText(Module(), kStrProfileFilter));
    files.SetInitialFolder(profilesFolder);
    if (files.DoModal(Handle()) == IDOK) path = files.Path();
  }
  // An empty path means nothing was chosen, and the dialog's state is left as it was.
  if (path.empty()) return;
  const std::wstring extension = W(ExtensionOf(U16(path)));
  const std::wstring caption = dlg::FormatText(Module(), kStrInvalidProfile);
  // As with the other endings, only all-lower or all-upper "krp" is accepted.
  if (extension != L"krp" && extension != L"KRP") {
    dlg::MessageBoxText(Handle(), dlg::FormatText(Module(), kStrNotProfile, path.c_str()), caption,
                        MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  // A nonzero cause from TestOpen is turned into a message, and the earlier choice stays.
  if (const int cause = TestOpen(path, false)) {
    const std::wstring reason = FileFailureText(Module(), cause, path);
    dlg::MessageBoxText(Handle(), dlg::FormatText(Module(), kStrSelectProfile, reason.c_str()), caption,
                        MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  chosenProfile = path;
  SetLabel(W(FileTitle(U16(path))));
  resetRequested = false;
  EnableWindow(Item(kOptionsReset), TRUE);
}

// ---- Encoding summary ----

CEncodingSummaryDlg::CEncodingSummaryDlg(HINSTANCE module, std::vector<std::wstring> texts)
    : Dialog(module, kEncodingSummaryDialog), texts_(std::move(texts)) {
  // Padding to 12 lets indexes 0 to 11 be read even when fewer texts are given; the missing ones
  // are empty.
  texts_.resize(12);
}

CEncodingSummaryDlg::~CEncodingSummaryDlg() {
  if (normal_) DeleteObject(normal_);
  if (bold_) DeleteObject(bold_);
}

bool CEncodingSummaryDlg::OnInitDialog() {
  normal_ = DialogFont(500);
  bold_ = DialogFont(700);
  // Label and value pairs: video, audio, destination, size, time.
  const int fields[] = {1172, 1179, 1180, 1175, 1181, 1173, 1182, 1176, 1183, 1174, int(kSummaryReach)};
  for (size_t i = 0; i < std::size(fields); ++i) {
    SetDlgItemTextW(Handle(), fields[i], texts_[i].c_str());
    SetFont(Handle(), fields[i], (i % 2 == 0 && i < 10) ? bold_ : normal_);
  }
  std::wstring status = texts_[11];
  // An empty status text is shown as the success message.
  if (status.empty()) status = dlg::FormatText(Module(), kStrSuccess);
  SetDlgItemTextW(Handle(), kSummaryStatus, status.c_str());
  SetFont(Handle(), kSummaryStatus, bold_);
  // The three paths shortened with an ellipsis to their control's width.
  for (int id : {1179, 1175, 1173}) {
    HWND item = Item(id);
    if (!item) continue;
    RECT r;
    GetClientRect(item, &r);
    // At most MAX_PATH - 1 characters are read; the extra room lets the compaction write its
    // ellipsis in place.
    wchar_t text[MAX_PATH + 8] = {};
    GetWindowTextW(item, text, MAX_PATH);
    HDC dc = GetDC(item);
    // The normal font is selected so the measuring matches the font the control draws with. The
    // old object is restored before the DC is released.
    HGDIOBJ old = SelectObject(dc, normal_);
    // The width in pixels is r.right, since a client rectangle starts at 0.
    PathCompactPathW(dc, text, static_cast<UINT>(r.right));
    SelectObject(dc, old);
    ReleaseDC(item, dc);
    SetWindowTextW(item, text);
  }
  return Dialog::OnInitDialog();
}

// ---- Snapshot ----

SnapshotFileDialog::SnapshotFileDialog(HINSTANCE module, const std::wstring& folder)
    : FileDialog(false, L"bmp", L"", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                 dlg::FormatText(module, kStrImageFilter)),
      module_(module) {
  SetInitialFolder(folder);
}

bool SnapshotFileDialog::Accept(const std::wstring& path) {
  const SnapshotName name = CheckSnapshotName(U16(path));
  // Returning false refuses the name. On acceptance, the checked path, with ".bmp" added when it
  // had no extension, is kept for Chosen().
  if (!name.accepted) {
    dlg::MessageBoxText(Window(), L"Wrong image format", dlg::FormatText(module_, kStrInvalidImage),
                        MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  chosen_ = W(name.path);
  return true;
}

void TakeSnapshotCommand(HINSTANCE module, HWND owner, EncoderHost& host, std::wstring& imageFolder) {
  // The host is prepared before the chooser opens. Any result but IDOK cancels it, so each prepare
  // is matched by a cancel or a take.
  host.PrepareSnapshot();
  SnapshotFileDialog files(module, imageFolder);
  if (files.DoModal(owner) != IDOK) {
    host.CancelSnapshot();
    return;
  }
  host.TakeSnapshot(files.Chosen());
  // imageFolder receives the whole chosen path, and the next chooser starts from it through
  // SetInitialFolder.
  imageFolder = files.Chosen();
}

}  // namespace scrivel
