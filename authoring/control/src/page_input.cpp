#include "page_input.h"

CInputPropPage::CInputPropPage() : TopSheetPage(kInputTemplate, kInputCaptionText) {}
