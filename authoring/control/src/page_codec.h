// `CCodecPropPage`: the stream type, the video and audio codecs and their
// options, the encoding size.
#pragma once

#include "sheet.h"

class CCodecPropPage : public EmbeddedSheetPage {
 public:
  explicit CCodecPropPage(CProfilePropPage* owner);
};
