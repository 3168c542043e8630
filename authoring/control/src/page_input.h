// `CInputPropPage`: the source of the encoding (a media file or the capture
// devices), the still image.
#pragma once

#include <string>
#include <utility>

#include "sheet.h"

class CInputPropPage : public TopSheetPage {
 public:
  CInputPropPage();
  // The file name the sheet was opened with (start code 1).
  void SetFileNameText(std::u16string name) { fileNameText_ = std::move(name); }
  const std::u16string& FileNameText() const { return fileNameText_; }

 private:
  std::u16string fileNameText_;
};
