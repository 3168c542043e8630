#include "page_clipinfo.h"

CClipInfoPropPage::CClipInfoPropPage() : TopSheetPage(kClipInfoTemplate, kClipInfoCaptionText) {}
