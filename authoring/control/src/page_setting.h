// `CSettingPropPage`.
#pragma once

#include "sheet.h"

class CSettingPropPage : public EmbeddedSheetPage {
 public:
  explicit CSettingPropPage(CProfilePropPage* owner);
};
