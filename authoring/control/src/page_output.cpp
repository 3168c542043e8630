/*
 * Runs the Output page: whether to write a file or a stream, the output path and port, and
 * optional limits on size and duration. The decisions belong to state_. OnSetActive refreshes it
 * from the settings, and the click and arrow handlers change its fields and redraw through the
 * Show methods. OnKillActive passes what is typed to state_.Leave, which either accepts it or
 * names the field to refuse. Each edit is also checked as the focus leaves it, but that check
 * steps aside when the focus went to OK or the tabs, so the whole page is then checked only once.
 */
#include "page_output.h"

#include <commctrl.h>
#include <commdlg.h>

#include "control.h"
#include "resource.h"
#include "scrivel/locale_rules.h"
#include "text.h"
#include "widgets.h"

namespace {

using namespace ctlvane;

// The arrows never move: their clicks are steps of the page's own values.
constexpr int kArrowLow = 0, kArrowHigh = 100, kArrowMiddle = 50;

// The folder part of a path without its last backslash. For example, D:\out\a.mp4 gives D:\out,
// and a name with no backslash gives an empty string.
std::u16string FolderOf(const std::u16string& path) {
  const size_t slash = path.rfind(u'\\');
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

std::u16string LocaleDecimalSeparator() {
  wchar_t text[8] = L"";
  // The returned count includes the terminating null, so n > 1 means at least one character was
  // read. A failure (0) or an empty answer falls back to ".".
  const int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, text, 8);
  return n > 1 ? U16(text) : u".";
}

}  // namespace

COutputPropPage::COutputPropPage() : TopSheetPage(kOutputTemplate, kOutputCaptionText) {
  PageEdit::Load();
  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_UPDOWN_CLASS};
  // The up-down control class is registered before the page's dialog, which holds two spin
  // controls, is created.
  InitCommonControlsEx(&icc);
}

// ---- showing -----------------------------------------------------------------------

void COutputPropPage::ShowChoice() const {
  const bool file = !state_.stream;
  PageButton(Item(IDC_OUTPUT_FILE)).SetCheckState(file ? BST_CHECKED : BST_UNCHECKED);
  PageButton(Item(IDC_OUTPUT_STREAM)).SetCheckState(file ? BST_UNCHECKED : BST_CHECKED);
  // The stream button is enabled only when the state offers streaming; the file button stays
  // enabled.
  PageButton(Item(IDC_OUTPUT_STREAM)).SetEnabled(state_.streamOffered);
  PageEdit(Item(IDC_OUTPUT_PATH)).ShowEditable(file);
  PageButton(Item(IDC_OUTPUT_BROWSE)).SetEnabled(file);
  PageEdit(Item(IDC_OUTPUT_PORT)).ShowEditable(!file);
  PageStatic(Item(IDC_OUTPUT_PORT_LABEL)).SetEnabled(!file);
  // Limits apply only to files. While streaming the check boxes keep their checks, but ShowSize
  // and ShowDuration make the edits read-only.
  PageButton(Item(IDC_OUTPUT_SIZE_ON)).SetEnabled(file);
  PageButton(Item(IDC_OUTPUT_DURATION_ON)).SetEnabled(file);
  ShowSize();
  ShowDuration();
}

void COutputPropPage::ShowSize() const {
  // The edit is active only for file output with the limit checked. The check box itself shows
  // sizeOn even while streaming.
  const bool on = !state_.stream && state_.sizeOn;
  PageButton(Item(IDC_OUTPUT_SIZE_ON)).SetCheckState(state_.sizeOn ? BST_CHECKED : BST_UNCHECKED);
  PageEdit(Item(IDC_OUTPUT_MAX_SIZE)).ShowEditable(on);
  PageSpin(Item(IDC_OUTPUT_SIZE_SPIN)).SetEnabled(on);
  // The text is rewritten from state_.size, so anything typed is lost unless a handler copied it
  // into the state first, as the check-box handler does.
  PageEdit(Item(IDC_OUTPUT_MAX_SIZE)).SetText(WholeText(state_.size));
}

void COutputPropPage::ShowDuration() const {
  const bool on = !state_.stream && state_.durationOn;
  PageButton(Item(IDC_OUTPUT_DURATION_ON)).SetCheckState(state_.durationOn ? BST_CHECKED : BST_UNCHECKED);
  PageEdit(Item(IDC_OUTPUT_MAX_DURATION)).ShowEditable(on);
  PageSpin(Item(IDC_OUTPUT_DURATION_SPIN)).SetEnabled(on);
  PageCombo(Item(IDC_OUTPUT_UNIT)).SetEnabled(on);
  // state_.unit counts from 1 and the combo from 0. Unit 1 selects the first entry, the text
  // loaded from kTextUnitSeconds.
  PageCombo(Item(IDC_OUTPUT_UNIT)).Select(state_.unit - 1);
  // The duration is written with the user's decimal separator, the same one Typed reads back with.
  PageEdit(Item(IDC_OUTPUT_MAX_DURATION)).SetText(DurationText(state_.duration, decimalSeparator_));
}

OutputTyped COutputPropPage::Typed() const {
  OutputTyped typed;
  typed.path = PageEdit(Item(IDC_OUTPUT_PATH)).Text256();
  typed.port = PageEdit(Item(IDC_OUTPUT_PORT)).Number();
  typed.size = PageEdit(Item(IDC_OUTPUT_MAX_SIZE)).Number();
  scrivel::NumberFormat format;
  format.decimalSeparator = decimalSeparator_;
  double duration = 0;
  // Read with the locale's separator. Any result other than kValue, such as text that is not a
  // number, leaves duration without a value.
  if (scrivel::ReadDecimalNumber(PageEdit(Item(IDC_OUTPUT_MAX_DURATION)).Text256(), format, false, &duration) ==
      scrivel::FieldRead::kValue)
    typed.duration = duration;
  return typed;
}

// Returns false so the validators can end with "|| Refuse(...)".
bool COutputPropPage::Refuse(const PageNotice& refusal, int id) {
  Warn(refusal.text, refusal.caption);
  FocusItem(id);
  return false;
}

bool COutputPropPage::FocusLeftForTheSheet() const {
  HWND to = GetFocus();
  HWND root = GetAncestor(Handle(), GA_ROOT);
  // True only when focus moved to the OK button of the top-level window or to the sheet's tab
  // control; false when nothing has focus.
  return to && (to == GetDlgItem(root, IDOK) || (Sheet() && to == Sheet()->Tabs()));
}

// ---- activation and choices ---------------------------------------------------------------

bool COutputPropPage::OnInitDialog() {
  // Read before any duration is shown or parsed.
  decimalSeparator_ = LocaleDecimalSeparator();
  PageStatic(Item(IDC_OUTPUT_HEADING)).SetText(Wide(LoadText(kTextOutputHeading)));
  const PageCombo units(Item(IDC_OUTPUT_UNIT));
  units.Clear();
  // kDurationUnits strings are loaded from consecutive ids starting at seconds, so combo index i
  // stands for unit i + 1.
  for (int i = 0; i < kDurationUnits; ++i) units.Add(Wide(LoadText(kTextUnitSeconds + static_cast<unsigned>(i))));
  PageEdit(Item(IDC_OUTPUT_PATH)).SetLimit(255);
  for (int id : {IDC_OUTPUT_MAX_SIZE, IDC_OUTPUT_MAX_DURATION, IDC_OUTPUT_PORT}) {
    const PageEdit edit(Item(id));
    edit.SetEventMask(edit.EventMask() | ENM_CHANGE);
    edit.SetInputMethodEnabled(false);
  }
  for (int id : {IDC_OUTPUT_SIZE_SPIN, IDC_OUTPUT_DURATION_SPIN}) {
    const PageSpin spin(Item(id));
    spin.SetRange(kArrowLow, kArrowHigh);
    spin.SetPosition(kArrowMiddle);
  }
  OnClicked(IDC_OUTPUT_FILE, [this] { Choose(false); });
  OnClicked(IDC_OUTPUT_STREAM, [this] { Choose(true); });
  OnClicked(IDC_OUTPUT_BROWSE, [this] { Browse(); });
  OnClicked(IDC_OUTPUT_SIZE_ON, [this] {
    // The typed size is copied into the state before switching, so ShowSize rewrites the user's
    // value rather than the old one.
    if (auto typed = Typed().size) state_.size = *typed;
    state_.SwitchSize(PageButton(Item(IDC_OUTPUT_SIZE_ON)).Checked());
    ShowSize();
  });
  OnClicked(IDC_OUTPUT_DURATION_ON, [this] {
    if (auto typed = Typed().duration) state_.duration = *typed;
    state_.SwitchDuration(PageButton(Item(IDC_OUTPUT_DURATION_ON)).Checked());
    ShowDuration();
  });
  OnSelChange(IDC_OUTPUT_UNIT, [this] {
    const int index = PageCombo(Item(IDC_OUTPUT_UNIT)).Selection();
    // A selection out of range, such as -1 with nothing selected, leaves the unit unchanged.
    if (index >= 0 && index < kDurationUnits) state_.unit = index + 1;
  });
  // An up-down's step comes with the sign of its range: up is +1 here.
  OnDeltaPos(IDC_OUTPUT_SIZE_SPIN, [this](const NMUPDOWN& step) {
    SizeArrow(step.iDelta);
    return false;
  });
  OnDeltaPos(IDC_OUTPUT_DURATION_SPIN, [this](const NMUPDOWN& step) {
    DurationArrow(step.iDelta);
    return false;
  });

  // Each edit is checked as the focus leaves it, unless for the controls
  // that govern it (or Cancel); OK and the tabs check the whole page.
  ValidateOnKillFocus(IDC_OUTPUT_PATH, {IDC_OUTPUT_FILE, IDC_OUTPUT_STREAM, IDC_OUTPUT_BROWSE, IDCANCEL},
                      [this] { return FocusLeftForTheSheet() || CheckTypedPath(); });
  // The port is checked only while streaming; with file output any port text passes.
  ValidateOnKillFocus(IDC_OUTPUT_PORT, {IDC_OUTPUT_FILE, IDC_OUTPUT_STREAM, IDCANCEL}, [this] {
    PageNotice refusal;
    return FocusLeftForTheSheet() || !state_.stream || CheckPortValue(Typed().port, &refusal) ||
           Refuse(refusal, IDC_OUTPUT_PORT);
  });
  ValidateOnKillFocus(IDC_OUTPUT_MAX_SIZE, {IDC_OUTPUT_SIZE_ON, IDC_OUTPUT_SIZE_SPIN, IDCANCEL}, [this] {
    PageNotice refusal;
    // The size is checked only while its limit is on. An unreadable text reaches CheckMaxSizeValue
    // as no value.
    return FocusLeftForTheSheet() || !state_.sizeOn || CheckMaxSizeValue(Typed().size, &refusal) ||
           Refuse(refusal, IDC_OUTPUT_MAX_SIZE);
  });
  ValidateOnKillFocus(
      IDC_OUTPUT_MAX_DURATION, {IDC_OUTPUT_DURATION_ON, IDC_OUTPUT_DURATION_SPIN, IDC_OUTPUT_UNIT, IDCANCEL}, [this] {
        PageNotice refusal;
        // The duration is checked against the current unit, so the same number can pass for one
        // unit and fail for another.
        return FocusLeftForTheSheet() || !state_.durationOn ||
               CheckMaxDurationValue(Typed().duration, state_.unit, &refusal) ||
               Refuse(refusal, IDC_OUTPUT_MAX_DURATION);
      });
  return TopSheetPage::OnInitDialog();
}

bool COutputPropPage::OnSetActive() {
  // The state is refreshed from the settings on each activation. checkedPath_ starts as the stored
  // path, so an untouched path is not checked again.
  state_.Refresh(Settings());
  checkedPath_ = state_.path;
  PageEdit(Item(IDC_OUTPUT_PATH)).SetText(state_.path);
  PageEdit(Item(IDC_OUTPUT_PORT)).SetText(WholeText(state_.port));
  ShowChoice();
  return true;
}

void COutputPropPage::Choose(bool stream) {
  // Clicking the radio that is already chosen does nothing, so state_.Choose runs only on a real
  // change.
  if (stream == state_.stream) return;
  state_.Choose(Settings(), stream);
  ShowChoice();
}

void COutputPropPage::SizeArrow(int stepsUp) {
  const HWND edit = Item(IDC_OUTPUT_MAX_SIZE);
  const std::optional<int64_t> typed = Typed().size;
  PageNotice refusal;
  // An invalid value is refused only while the edit has the focus. Otherwise a typed number is the
  // base, and a non-number falls back to the last state value: with "abc" typed and the focus
  // elsewhere, the step starts from state_.size.
  if (GetFocus() == edit && !CheckMaxSizeValue(typed, &refusal)) {
    Refuse(refusal, IDC_OUTPUT_MAX_SIZE);
    return;
  }
  if (typed) state_.size = *typed;
  // MaxSizeAfterArrow makes the step, and the edit shows the result.
  state_.size = MaxSizeAfterArrow(state_.size, stepsUp);
  PageEdit(edit).SetText(WholeText(state_.size));
}

void COutputPropPage::DurationArrow(int stepsUp) {
  const HWND edit = Item(IDC_OUTPUT_MAX_DURATION);
  const std::optional<double> typed = Typed().duration;
  PageNotice refusal;
  if (GetFocus() == edit && !CheckMaxDurationValue(typed, state_.unit, &refusal)) {
    Refuse(refusal, IDC_OUTPUT_MAX_DURATION);
    return;
  }
  if (typed) state_.duration = *typed;
  // The step depends on the unit, and the result is written with the locale's separator.
  state_.duration = MaxDurationAfterArrow(state_.duration, state_.unit, stepsUp);
  PageEdit(edit).SetText(DurationText(state_.duration, decimalSeparator_));
}

// ---- the output file ------------------------------------------------------------------

bool COutputPropPage::CheckTypedPath() {
  std::u16string path = Typed().path;
  // Nothing is checked while streaming, for an empty path, or for the path already checked. Leave
  // handles an empty path when the page is left.
  if (state_.stream || path.empty() || path == checkedPath_) return true;
  PageNotice refusal;
  // CheckOutputPath can rewrite the path through its pointer; the rewritten path is the one shown,
  // remembered and used for the folder.
  if (!CheckOutputPath(Control().SettingsHostFor(), &path, false, &refusal)) return Refuse(refusal, IDC_OUTPUT_PATH);
  checkedPath_ = path;
  PageEdit(Item(IDC_OUTPUT_PATH)).SetText(path);
  Settings().folders[kOutputFolder] = FolderOf(path);
  return true;
}

void COutputPropPage::Browse() {
  // The file the content is written to: a dialog for saving ("Save As",
  // "Save"), with no question about a file that exists.
  ctlface::CMyFileDialog files(false, L"", L"", OFN_HIDEREADONLY, Wide(LoadText(kTextMp4Filter)));
  // The dialog starts in the folder of the typed path, or else in the remembered output folder.
  const std::u16string current = FolderOf(Typed().path);
  files.SetInitialFolder(Wide(current.empty() ? Settings().folders[kOutputFolder] : current));
  if (files.DoModal(Handle()) != IDOK) return;
  const std::wstring chosen = files.Path();
  std::u16string path = U16(chosen.c_str(), chosen.size());
  // "clip" becomes "clip.mp4", "clip.avi" "clip.avi.mp4"; ".MP4" stays.
  FixOutputExtension(kFileOutput, &path);
  PageNotice refusal;
  // A refused choice leaves the edit and checkedPath_ as they were.
  if (!CheckOutputPath(Control().SettingsHostFor(), &path, true, &refusal)) {
    Refuse(refusal, IDC_OUTPUT_PATH);
    return;
  }
  checkedPath_ = path;
  PageEdit(Item(IDC_OUTPUT_PATH)).SetText(path);
  Settings().folders[kOutputFolder] = FolderOf(path);
}

// ---- leaving -------------------------------------------------------------------------

bool COutputPropPage::OnKillActive() {
  PageNotice refusal;
  OutputField field = OutputField::kNone;
  // Leave checks and saves everything at once. On a refusal, field names the control to focus, and
  // any other value, kNone included, focuses the path.
  if (state_.Leave(Settings(), Control().SettingsHostFor(), Typed(), &refusal, &field)) return true;
  switch (field) {
    case OutputField::kPort: return Refuse(refusal, IDC_OUTPUT_PORT);
    case OutputField::kSize: return Refuse(refusal, IDC_OUTPUT_MAX_SIZE);
    case OutputField::kDuration: return Refuse(refusal, IDC_OUTPUT_MAX_DURATION);
    default: return Refuse(refusal, IDC_OUTPUT_PATH);
  }
}
