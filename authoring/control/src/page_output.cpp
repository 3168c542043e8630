#include "page_output.h"

COutputPropPage::COutputPropPage() : TopSheetPage(kOutputTemplate, kOutputCaptionText) {}
