/*
 * The Setting page keeps its choices in `state_` and mirrors them in its controls. Each handler
 * follows the same order: the changed control goes into `state_`, the affected controls are
 * redrawn from `state_`, and `Report` writes `state_` into the working settings and tells the
 * Profile page. The two edits are checked when focus leaves them and again when the page is left.
 * Showing the page rereads `state_` from the working settings.
 */
#include "page_setting.h"

#include <string>

#include "control.h"
#include "page_bandwidth.h"
#include "page_codec.h"
#include "page_profile.h"
#include "resource.h"
#include "text.h"

namespace {

using namespace ctlvane;

// Widens each ASCII character of `std::to_string`, so -12 becomes u"-12".
std::u16string Decimal(int64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// An empty `rates` leaves the list empty, with whatever `Select` does for that index.
void FillRates(const PageCombo& list, const std::vector<int32_t>& rates, int selected) {
  list.Clear();
  for (int32_t rate : rates) list.Add(Wide(FrameRateText(rate)));
  list.Select(selected);
}

}  // namespace

CSettingPropPage::CSettingPropPage(CProfilePropPage* owner)
    : EmbeddedSheetPage(owner, kSettingTemplate, kSettingCaptionText) {
  PageEdit::Load();
}

// Handlers are registered before the base `OnInitDialog` runs; both edits get change notifications
// and no input method.
bool CSettingPropPage::OnInitDialog() {
  for (int id : {IDC_SETTING_MIN_BITRATE, IDC_SETTING_INTERVAL}) {
    const PageEdit edit(Item(id));
    edit.SetEventMask(ENM_CHANGE);
    edit.SetInputMethodEnabled(false);
  }
  // A full `ShowState` is needed here, because several controls are enabled only when `variable`
  // is set.
  OnClicked(IDC_SETTING_VARIABLE, [this] {
    state_.SetVariable(PageButton(Item(IDC_SETTING_VARIABLE)).Checked());
    ShowState();
    Report();
  });
  // Both lists are refilled, because `SettingPageState` computes the items and selected index of
  // each list.
  OnSelChange(IDC_SETTING_MAX_RATE, [this] {
    state_.ChooseMaximumRate(PageCombo(Item(IDC_SETTING_MAX_RATE)).Selection());
    ShowLists();
    Report();
  });
  OnSelChange(IDC_SETTING_MIN_RATE, [this] {
    state_.ChooseMinimumRate(PageCombo(Item(IDC_SETTING_MIN_RATE)).Selection());
    ShowLists();
    Report();
  });
  OnClicked(IDC_SETTING_IFRAMES, [this] {
    state_.iFrames = PageButton(Item(IDC_SETTING_IFRAMES)).Checked();
    // Turning I-frames off is still accepted; the notice only informs the user.
    if (!state_.iFrames) ShowPageNotices(Handle(), {NoIFramesNotice()});
    ShowState();
    Report();
  });
  Flag(IDC_SETTING_VBR, &SettingPageState::vbrEncoding);
  Flag(IDC_SETTING_TWO_PASS, &SettingPageState::twoPass);
  Flag(IDC_SETTING_VIDEO_ONLY, &SettingPageState::videoOnly);
  Flag(IDC_SETTING_POSITIONING, &SettingPageState::randomPositioning);
  ValidateOnKillFocus(IDC_SETTING_MIN_BITRATE, {}, [this] { return TakeMinimumBitRate(); });
  ValidateOnKillFocus(IDC_SETTING_INTERVAL, {}, [this] { return TakeIFrameInterval(); });
  return EmbeddedSheetPage::OnInitDialog();
}

// One handler for the four plain options, through a member pointer; for example,
// `Flag(IDC_SETTING_VBR, &SettingPageState::vbrEncoding)` copies that box's check into
// `state_.vbrEncoding`.
void CSettingPropPage::Flag(int id, bool SettingPageState::*flag) {
  OnClicked(id, [this, id, flag] {
    state_.*flag = PageButton(Item(id)).Checked();
    ShowState();
    Report();
  });
}

// The working settings are reread on every showing, so values the other pages stored appear here.
bool CSettingPropPage::OnSetActive() {
  state_.Refresh(Settings());
  ShowState();
  return true;
}

void CSettingPropPage::ShowLists() const {
  FillRates(PageCombo(Item(IDC_SETTING_MAX_RATE)), state_.MaximumList(), state_.MaximumIndex());
  // With constant rate, the minimum list gets no entries.
  FillRates(PageCombo(Item(IDC_SETTING_MIN_RATE)), state_.variable ? state_.rates : std::vector<int32_t>{},
            state_.MinimumIndex());
}

void CSettingPropPage::ShowState() const {
  const SettingPageState& s = state_;
  const bool rates = s.RatesEnabled();
  const auto box = [this](int id, bool checked, bool enabled) {
    const PageButton b(Item(id));
    b.SetCheckState(checked ? BST_CHECKED : BST_UNCHECKED);
    b.SetEnabled(enabled);
  };
  // Each box shows its flag, and whether it is enabled comes from `state_`'s predicates.
  box(IDC_SETTING_VARIABLE, s.variable, rates);
  box(IDC_SETTING_IFRAMES, s.iFrames, rates);
  box(IDC_SETTING_VBR, s.vbrEncoding, s.VbrEnabled());
  box(IDC_SETTING_TWO_PASS, s.twoPass, s.TwoPassEnabled());
  box(IDC_SETTING_VIDEO_ONLY, s.videoOnly, s.VideoOnlyEnabled());
  box(IDC_SETTING_POSITIONING, s.randomPositioning, s.RandomPositioningEnabled());
  // Without encoded video the rate texts are drawn greyed.
  for (int id : {IDC_SETTING_MAX_BITRATE_LABEL, IDC_SETTING_MAX_BITRATE, IDC_SETTING_MAX_RATE_LABEL,
                 IDC_SETTING_MAX_RATE, IDC_SETTING_SECONDS})
    PageStatic(Item(id)).SetEnabled(rates);
  // The minimum bitrate text and list make sense only for a variable rate with encoded video.
  for (int id : {IDC_SETTING_MIN_BITRATE_LABEL, IDC_SETTING_MIN_RATE_LABEL, IDC_SETTING_MIN_RATE})
    PageStatic(Item(id)).SetEnabled(rates && s.variable);
  PageStatic(Item(IDC_SETTING_MAX_BITRATE)).SetText(Wide(Decimal(s.bitRate)));
  const PageEdit minimum(Item(IDC_SETTING_MIN_BITRATE));
  minimum.SetText(Decimal(s.minBitRate));
  minimum.ShowEditable(rates && s.variable);
  const PageEdit interval(Item(IDC_SETTING_INTERVAL));
  interval.SetText(Decimal(s.iFrameInterval));
  interval.ShowEditable(s.IntervalEnabled());
  ShowLists();
}

void CSettingPropPage::Report() {
  state_.Store(Settings());
  Owner().SettingsChanged();
}

bool CSettingPropPage::TakeMinimumBitRate() {
  const PageEdit edit(Item(IDC_SETTING_MIN_BITRATE));
  // Toward the variable-rate box or Cancel the last accepted value comes
  // back without a word.
  if (FocusWentTo(*this, {IDC_SETTING_VARIABLE, IDCANCEL})) {
    edit.SetText(Decimal(state_.minBitRate));
    return true;
  }
  const std::u16string text = edit.Text256();
  // The minimum is checked against `Bound()` and the frame rate. The last accepted value stays in
  // `state_` until a text passes the check.
  if (!MinimumBitRateAccepted(text, state_.Bound(), state_.frameRate)) {
    ShowPageNotices(Handle(), {MinimumBitRateNotice(state_.Bound())});
    return false;
  }
  // A text that passed the check has a number, so dereferencing `FieldNumber` here relies on that
  // check.
  state_.minBitRate = static_cast<int32_t>(*FieldNumber(text));
  Report();
  return true;
}

bool CSettingPropPage::TakeIFrameInterval() {
  const PageEdit edit(Item(IDC_SETTING_INTERVAL));
  // Moving to the I-frame box or Cancel restores the last accepted interval without a message.
  if (FocusWentTo(*this, {IDC_SETTING_IFRAMES, IDCANCEL})) {
    edit.SetText(Decimal(state_.iFrameInterval));
    return true;
  }
  const std::u16string text = edit.Text256();
  if (!IFrameIntervalAccepted(text)) {
    ShowPageNotices(Handle(), {IFrameIntervalNotice()});
    return false;
  }
  // The lists are refilled after a new interval, since `ShowLists` draws them from the updated
  // `state_`.
  state_.SetIFrameInterval(static_cast<int32_t>(*FieldNumber(text)));
  ShowLists();
  Report();
  return true;
}

// Leaving the page checks the edits again, regardless of where focus went. A refusal shows the
// notice, focuses the faulty edit and keeps the page open.
bool CSettingPropPage::OnKillActive() {
  const auto refuse = [this](int id, const PageNotice& notice) {
    ShowPageNotices(Handle(), {notice});
    FocusItem(id);
    return false;
  };
  // The minimum is checked only where it is editable: variable rate with rates enabled.
  if (state_.variable && state_.RatesEnabled()) {
    const PageEdit edit(Item(IDC_SETTING_MIN_BITRATE));
    const std::u16string text = edit.Text256();
    if (!MinimumBitRateAccepted(text, state_.Bound(), state_.frameRate)) {
      // The last accepted value goes back first; the page stays.
      edit.SetText(Decimal(state_.minBitRate));
      return refuse(IDC_SETTING_MIN_BITRATE, MinimumBitRateNotice(state_.Bound()));
    }
    state_.minBitRate = static_cast<int32_t>(*FieldNumber(text));
  }
  // A greyed interval (I-frames off) is not the user's to mend: only a
  // used one is checked.
  if (state_.IntervalEnabled()) {
    const std::u16string text = PageEdit(Item(IDC_SETTING_INTERVAL)).Text256();
    if (!IFrameIntervalAccepted(text)) return refuse(IDC_SETTING_INTERVAL, IFrameIntervalNotice());
    state_.SetIFrameInterval(static_cast<int32_t>(*FieldNumber(text)));
  }
  // Reported only after every used edit has passed, so the settings never get a refused value.
  Report();
  return true;
}
