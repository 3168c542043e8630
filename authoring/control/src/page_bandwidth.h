// `CBandwidthPropPage`: the target bandwidth, one of six preset rows or a
// custom rate with arrows. What it decides is
// `ctlvane::BandwidthPageState`'s (ctlvane/rate_pages.h); the bandwidth
// reaches the control when the page is left.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "ctlvane/rate_pages.h"
#include "sheet.h"

// A number as grouped decimal text in the user's locale ("9,600").
std::u16string GroupedNumber(int64_t value);
// The focus, leaving an edit of `page`, went to one of these controls of
// the page (IDCANCEL: the sheet's Cancel).
bool FocusWentTo(const SheetPage& page, std::initializer_list<int> ids);

class CBandwidthPropPage : public EmbeddedSheetPage {
 public:
  explicit CBandwidthPropPage(CProfilePropPage* owner);
  bool OnSetActive() override;
  bool OnKillActive() override;
  const ctlvane::BandwidthPageState& State() const { return state_; }

 protected:
  bool OnInitDialog() override;

 private:
  void ShowChoice() const;
  void ShowCustomValue() const;
  void Click(int row);
  // The custom edit's text taken; false (after the range message) when it
  // is not digits and the focus went elsewhere than the arrows, a preset
  // row or Cancel.
  bool TakeCustomText();
  bool Step(int delta);

  ctlvane::BandwidthPageState state_;
};
