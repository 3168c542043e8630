// `COutputPropPage`.
#pragma once

#include "sheet.h"

class COutputPropPage : public TopSheetPage {
 public:
  COutputPropPage();
};
