// `CClipInfoPropPage`: the clip's title, author, copyright, rating and
// description, each written into the working settings at every change.
#pragma once

#include "sheet.h"

class CClipInfoPropPage : public TopSheetPage {
 public:
  CClipInfoPropPage();
  bool PreTranslateKey(UINT vk) override;
  bool OnSetActive() override;
  // Nothing to check: every change is written as it is typed.
  bool OnKillActive() override { return true; }

 protected:
  bool OnInitDialog() override;

 private:
  // Set while the page fills its edits (their changes are no user's).
  bool loading_ = false;
};
