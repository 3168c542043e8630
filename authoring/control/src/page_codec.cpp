#include "page_codec.h"

CCodecPropPage::CCodecPropPage(CProfilePropPage* owner) : EmbeddedSheetPage(owner, kCodecTemplate, kCodecCaptionText) {}
