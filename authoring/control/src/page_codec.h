// `CCodecPropPage`: the stream type, the video and audio codecs and their
// options, the encoding size. What it decides is
// `ctlvane::CodecPageState`'s (ctlvane/pages.h); the page shows that state
// and the notices each choice gives.
#pragma once

#include "ctlvane/pages.h"
#include "sheet.h"

// The pages' message boxes over `page`'s sheet, one after the other:
// warnings with the exclamation icon, notes of changed settings with the
// information icon.
void ShowPageNotices(HWND page, const ctlvane::PageNotices& notices);

class CCodecPropPage : public EmbeddedSheetPage {
 public:
  explicit CCodecPropPage(CProfilePropPage* owner);
  bool OnSetActive() override;
  bool OnKillActive() override;
  const ctlvane::CodecPageState& State() const { return state_; }

 protected:
  bool OnInitDialog() override;

 private:
  void ShowState();
  // After a choice: the state shown, its notices, the Profile page told.
  void Answer(const ctlvane::PageNotices& notices);

  ctlvane::CodecPageState state_;
};
