// `CClipInfoPropPage`: the clip's title, author, copyright, rating and
// description.
#pragma once

#include "sheet.h"

class CClipInfoPropPage : public TopSheetPage {
 public:
  CClipInfoPropPage();
  bool PreTranslateKey(UINT vk) override { return SheetKeys(vk); }
};
