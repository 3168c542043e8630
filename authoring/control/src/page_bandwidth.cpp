/*
 * Runs the target-bandwidth page: six preset rows plus a custom row whose edit and up-down arrows
 * set a rate. Each decision (which row is chosen, whether typed text is taken, what a step gives,
 * whether the page may be left) is made by state_. The page only shows state_ and passes accepted
 * values to the owner through BandwidthChanged. OnSetActive reloads state_ from the settings
 * before anything is shown, and clicks, arrow steps and leaving the custom edit each go through
 * state_ and then redraw. It also holds the locale-grouped number formatter and the focus test
 * that the header declares outside the class.
 */
#include "page_bandwidth.h"

#include <commctrl.h>

#include <string>

#include "control.h"
#include "page_codec.h"
#include "page_profile.h"
#include "resource.h"
#include "scrivel/locale_rules.h"
#include "text.h"

namespace {

using namespace ctlvane;

constexpr int kRows[] = {IDC_BANDWIDTH_ROW0, IDC_BANDWIDTH_ROW1, IDC_BANDWIDTH_ROW2, IDC_BANDWIDTH_ROW3,
                         IDC_BANDWIDTH_ROW4, IDC_BANDWIDTH_ROW5, IDC_BANDWIDTH_CUSTOM};
// The table is the preset rows followed by one custom row, so every preset index has a button and
// the last index is the custom row.
static_assert(std::size(kRows) == kBandwidthPresets.size() + 1);

// GetLocaleInfoW's count includes the terminating null, so n - 1 characters are kept; a failed
// read (0) or an empty value (1) gives an empty string.
std::u16string LocaleText(LCTYPE what) {
  wchar_t text[16] = {};
  const int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, what, text, 16);
  return n > 1 ? U16(text, static_cast<size_t>(n - 1)) : std::u16string();
}

// Plain digits with no grouping, as the custom edit shows them; a negative value keeps its '-'.
std::u16string Decimal(int64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

std::u16string GroupedNumber(int64_t value) {
  scrivel::NumberFormat format;
  format.thousandsSeparator = LocaleText(LOCALE_STHOUSAND);
  // The grouping text's leading number ("3;0" groups by threes).
  const std::u16string grouping = LocaleText(LOCALE_SGROUPING);
  // Only the first character is read, so only a single-digit group size is taken; a non-digit
  // leaves the format's own grouping.
  if (!grouping.empty() && grouping[0] >= u'0' && grouping[0] <= u'9') format.grouping = grouping[0] - u'0';
  return scrivel::FormatNumber(value, format);
}

bool FocusWentTo(const SheetPage& page, std::initializer_list<int> ids) {
  HWND to = GetFocus();
  if (!to) return false;
  // Cancel belongs to the sheet rather than the page, so it is looked up in the top-level window,
  // while the other ids are the page's items.
  HWND root = GetAncestor(page.Handle(), GA_ROOT);
  for (int id : ids) {
    HWND allowed = id == IDCANCEL ? GetDlgItem(root, IDCANCEL) : page.Item(id);
    // A child of an allowed control also counts, so focus landing inside a composite control still
    // matches.
    if (allowed && (to == allowed || IsChild(allowed, to))) return true;
  }
  return false;
}

CBandwidthPropPage::CBandwidthPropPage(CProfilePropPage* owner)
    : EmbeddedSheetPage(owner, kBandwidthTemplate, kBandwidthCaptionText) {
  // The up-down window class is registered before the dialog that uses it is created.
  INITCOMMONCONTROLSEX classes = {sizeof(classes), ICC_UPDOWN_CLASS};
  InitCommonControlsEx(&classes);
  PageEdit::Load();
}

bool CBandwidthPropPage::OnInitDialog() {
  PageStatic(Item(IDC_BANDWIDTH_HEADING)).SetText(Wide(LoadText(kTextBandwidthHeading)));
  // The shown value never comes from the arrows' position: they only step.
  const PageSpin arrows(Item(IDC_BANDWIDTH_SPIN));
  arrows.SetRange(0, 16960);
  // The position starts at 8480, the middle of 0..16960.
  arrows.SetPosition(8480);
  arrows.SetAccelerations({{0, 1}, {3, 10}, {5, 20}, {7, 30}});
  const PageEdit description(Item(IDC_BANDWIDTH_DESCRIPTION));
  description.SetReadOnly(true);
  const PageEdit custom(Item(IDC_BANDWIDTH_EDIT));
  custom.SetEventMask(ENM_CHANGE);
  custom.SetInputMethodEnabled(false);
  for (size_t row = 0; row < std::size(kRows); ++row)
    OnClicked(kRows[row], [this, row] { Click(static_cast<int>(row)); });
  OnDeltaPos(IDC_BANDWIDTH_SPIN, [this](const NMUPDOWN& step) { return Step(step.iDelta); });
  ValidateOnKillFocus(IDC_BANDWIDTH_EDIT, {}, [this] { return TakeCustomText(); });
  return EmbeddedSheetPage::OnInitDialog();
}

bool CBandwidthPropPage::OnSetActive() {
  // Preset labels are rebuilt on each activation, with their numbers grouped by the user's current
  // locale settings.
  for (size_t row = 0; row < kBandwidthPresets.size(); ++row)
    PageButton(Item(kRows[row])).SetText(Wide(PresetLabel(static_cast<int>(row), &GroupedNumber, &LoadText)));
  state_.Refresh(Settings());
  ShowChoice();
  return true;
}

void CBandwidthPropPage::ShowCustomValue() const { PageEdit(Item(IDC_BANDWIDTH_EDIT)).SetText(Decimal(state_.current)); }

void CBandwidthPropPage::ShowChoice() const {
  for (size_t row = 0; row < std::size(kRows); ++row)
    PageButton(Item(kRows[row])).SetCheckState(static_cast<int>(row) == state_.selection ? BST_CHECKED : BST_UNCHECKED);
  const bool custom = state_.selection == kCustomRow;
  const std::u16string description =
      custom ? Text(Message{kTextCustomDescription, {int64_t{kCustomBandwidthMax}}})
             : LoadText(kTextPresetDescription + static_cast<unsigned>(state_.selection));
  PageEdit(Item(IDC_BANDWIDTH_DESCRIPTION)).SetText(description);
  ShowCustomValue();
  PageEdit(Item(IDC_BANDWIDTH_EDIT)).ShowEditable(custom);
  PageSpin(Item(IDC_BANDWIDTH_SPIN)).SetEnabled(custom);
}

void CBandwidthPropPage::Click(int row) {
  PageNotice refusal;
  const bool accepted = state_.Choose(Settings(), row, &refusal);
  // A refused row shows the previous choice again before the message.
  ShowChoice();
  if (!accepted) {
    ShowPageNotices(Handle(), {refusal});
    return;
  }
  // The owner hears only of accepted choices.
  Owner().BandwidthChanged(state_.current);
}

bool CBandwidthPropPage::TakeCustomText() {
  if (state_.TakeCustomText(PageEdit(Item(IDC_BANDWIDTH_EDIT)).Text256())) {
    Owner().BandwidthChanged(state_.current);
    return true;
  }
  // No range message is shown when focus moved to the arrows, a preset row or Cancel, so that
  // click can go ahead.
  if (FocusWentTo(*this, {IDC_BANDWIDTH_SPIN, IDC_BANDWIDTH_ROW0, IDC_BANDWIDTH_ROW1, IDC_BANDWIDTH_ROW2,
                          IDC_BANDWIDTH_ROW3, IDC_BANDWIDTH_ROW4, IDC_BANDWIDTH_ROW5, IDCANCEL}))
    return true;
  ShowPageNotices(Handle(), {CustomRangeNotice(&GroupedNumber)});
  return false;
}

bool CBandwidthPropPage::Step(int delta) {
  // A value being typed is taken first, as when the edit is left.
  if (GetFocus() == Item(IDC_BANDWIDTH_EDIT) && !Validating(IDC_BANDWIDTH_EDIT) && !TakeCustomText()) return false;
  state_.Step(delta);
  ShowCustomValue();
  Owner().BandwidthChanged(state_.current);
  return true;
}

bool CBandwidthPropPage::OnKillActive() {
  PageNotice refusal;
  // Leave gets the edit's current text, so a value typed but not yet taken is checked before the
  // page may be left; on refusal the page stays and focus returns to the edit.
  if (state_.Leave(Settings(), PageEdit(Item(IDC_BANDWIDTH_EDIT)).Text256(), &GroupedNumber, &refusal)) return true;
  ShowPageNotices(Handle(), {refusal});
  FocusItem(IDC_BANDWIDTH_EDIT);
  return false;
}
