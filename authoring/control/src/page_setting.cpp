#include "page_setting.h"

CSettingPropPage::CSettingPropPage(CProfilePropPage* owner) : EmbeddedSheetPage(owner, kSettingTemplate, kSettingCaptionText) {}
