// `COutputPropPage`: where the encoded content goes (an MP4 file, or a
// live stream on a port) and the limits of the file's size and duration.
// What it decides is `ctlvane::OutputPageState`'s (ctlvane/output_page.h);
// the page shows that state and the refusals its checks give.
#pragma once

#include <string>

#include "ctlvane/output_page.h"
#include "sheet.h"

class COutputPropPage : public TopSheetPage {
 public:
  COutputPropPage();
  bool OnSetActive() override;
  bool OnKillActive() override;
  const ctlvane::OutputPageState& State() const { return state_; }

 protected:
  bool OnInitDialog() override;

 private:
  void ShowChoice() const;
  void ShowSize() const;
  void ShowDuration() const;
  // What the edits hold now (a text that is no number: no value).
  ctlvane::OutputTyped Typed() const;
  // The refusal shown, the focus on its control; false.
  bool Refuse(const ctlvane::PageNotice& refusal, int id);
  // Focus that went to the sheet's OK or tabs: leaving the page checks
  // everything, once.
  bool FocusLeftForTheSheet() const;
  void Choose(bool stream);
  void SizeArrow(int stepsUp);
  void DurationArrow(int stepsUp);
  bool CheckTypedPath();
  void Browse();

  ctlvane::OutputPageState state_;
  std::u16string decimalSeparator_ = u".";
  // The path as last checked: a path left unchanged is not checked again.
  std::u16string checkedPath_;
};
