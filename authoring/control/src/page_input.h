// `CInputPropPage`: the source of the encoding (a media file or the capture
// devices) and the still image of audio-only content. Files, images and
// devices are asked of the media engine as each is chosen.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ctlvane/pages.h"
#include "sheet.h"

class CInputPropPage : public TopSheetPage {
 public:
  CInputPropPage();
  // The file name the sheet was opened with (start code 1).
  void SetFileNameText(std::u16string name) { fileNameText_ = std::move(name); }
  const std::u16string& FileNameText() const { return fileNameText_; }

  bool OnSetActive() override;
  bool OnKillActive() override;

 protected:
  bool OnInitDialog() override;

 private:
  // The engine's capture devices of a kind (0 video, 1 audio).
  std::vector<std::u16string> DeviceNames(int kind) const;
  bool DeviceAvailable(int kind, int index) const;
  int FirstAvailable(int kind, int selected) const;
  std::u16string DeviceName(int kind, int index) const;

  void EnableItem(int id, bool enabled) const;
  void ShowSource() const;
  void ShowStill() const;
  void ClearStill();
  void Notice(const ctlvane::PageNotice& notice) const;

  void ChooseDevices();
  void ChooseVideo();
  void ChooseAudio();
  void CaptureSizeCheck();
  // The file's facts read; the still image box follows them. False when
  // the engine cannot open it.
  bool ReadFileFacts(const std::u16string& path);
  // A file chosen by the user: checked, its notices shown; false (path
  // cleared) when refused.
  bool TakeFile(const std::u16string& path);
  bool TakeImage(const std::u16string& path);
  void Browse(bool image);

  std::u16string fileNameText_;
  ctlvane::InputPageFields stored_{};
  int32_t source_ = ctlvane::kMediaFileSource;
  std::u16string path_, image_;
  int videoIndex_ = 0, audioIndex_ = 0;
  bool still_ = false;
  bool deviceUnavailable_ = false;
  std::vector<std::u16string> names_[2];
};
