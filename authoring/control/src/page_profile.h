// `CProfilePropPage`: the profile in use, loading and saving profile files,
// and the embedded sheet with the Bandwidth, Codec and Setting pages.
#pragma once

#include <cstdint>
#include <memory>

#include "sheet.h"

class CBandwidthPropPage;
class CCodecPropPage;
class CSettingPropPage;

class CProfilePropPage : public TopSheetPage {
 public:
  CProfilePropPage();
  ~CProfilePropPage() override;

  // Bandwidth, Codec and Setting, in that order, into the embedded sheet.
  void AddEmbeddedPages();
  // 3 Bandwidth, 4 Codec, 5 Setting: the embedded page the next opening
  // shows.
  void SetStartCode(int code);
  dlg::PropSheet& Embedded() { return embedded_; }
  CBandwidthPropPage& BandwidthPage() const { return *bandwidth_; }
  CCodecPropPage& CodecPage() const { return *codec_; }
  CSettingPropPage& SettingPage() const { return *setting_; }

  // What the embedded pages report of each accepted change (the page
  // compares it with the loaded profile).
  void BandwidthChanged(uint32_t bandwidth);
  void SettingsChanged();

  bool OnSetActive() override;
  bool OnKillActive() override;

 protected:
  bool OnInitDialog() override;

 private:
  std::unique_ptr<CBandwidthPropPage> bandwidth_;
  std::unique_ptr<CCodecPropPage> codec_;
  std::unique_ptr<CSettingPropPage> setting_;
  dlg::PropSheet embedded_;
};
