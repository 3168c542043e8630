// `CBandwidthPropPage`.
#pragma once

#include "sheet.h"

class CBandwidthPropPage : public EmbeddedSheetPage {
 public:
  explicit CBandwidthPropPage(CProfilePropPage* owner);
};
