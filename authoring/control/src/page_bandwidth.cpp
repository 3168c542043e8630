#include "page_bandwidth.h"

CBandwidthPropPage::CBandwidthPropPage(CProfilePropPage* owner) : EmbeddedSheetPage(owner, kBandwidthTemplate, kBandwidthCaptionText) {}
