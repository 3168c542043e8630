// `CSettingPropPage`: constant or variable rate, the frame rates, the
// minimum bitrate, the I-frame interval and four options of the encoded
// content. What it decides is `ctlvane::SettingPageState`'s
// (ctlvane/rate_pages.h); each accepted change goes to the working
// settings at once and to the Profile page.
#pragma once

#include "ctlvane/rate_pages.h"
#include "sheet.h"

class CSettingPropPage : public EmbeddedSheetPage {
 public:
  explicit CSettingPropPage(CProfilePropPage* owner);
  bool OnSetActive() override;
  bool OnKillActive() override;
  const ctlvane::SettingPageState& State() const { return state_; }

 protected:
  bool OnInitDialog() override;

 private:
  void ShowState() const;
  void ShowLists() const;
  // The state into the working settings, and the Profile page told.
  void Report();
  void Flag(int id, bool ctlvane::SettingPageState::*flag);
  // The edits' checks as the focus leaves them: false after the message.
  bool TakeMinimumBitRate();
  bool TakeIFrameInterval();

  ctlvane::SettingPageState state_;
};
