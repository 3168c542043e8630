// `CProfilePropPage`: the profile in use, loading and saving profile files,
// and the embedded sheet with the Bandwidth, Codec and Setting pages. Save
// is offered once the settings differ from the loaded profile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ctlvane/pages.h"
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
  // shows (an OK while this page is shown sets it too).
  void SetStartCode(int code);
  int StartCode() const { return startCode_; }
  dlg::PropSheet& Embedded() { return embedded_; }
  CBandwidthPropPage& BandwidthPage() const { return *bandwidth_; }
  CCodecPropPage& CodecPage() const { return *codec_; }
  CSettingPropPage& SettingPage() const { return *setting_; }

  // What the embedded pages report of each accepted change (the page
  // compares it with the loaded profile).
  void BandwidthChanged(uint32_t bandwidth);
  void CodecChanged();
  void SettingsChanged();
  bool Modified() const { return tracker_.Modified(); }

  bool OnSetActive() override;
  bool OnKillActive() override;
  void OnOK() override;

 protected:
  bool OnInitDialog() override;

 private:
  void ShowName();
  void RefreshSave();
  // A profile file chosen in the file dialog and checked for its
  // extension; false when none was.
  bool ChooseProfileFile(bool open, std::u16string* path, std::u16string* title);
  // The engine's profile reading or writing on the working settings.
  HRESULT EngineProfile(bool load, const std::u16string& path);
  void Adopt(const std::u16string& path, const std::u16string& title);
  void Load();
  void Save();

  std::unique_ptr<CBandwidthPropPage> bandwidth_;
  std::unique_ptr<CCodecPropPage> codec_;
  std::unique_ptr<CSettingPropPage> setting_;
  dlg::PropSheet embedded_;
  int startCode_ = 4;
  std::u16string profileName_, profilePath_;
  ctlvane::ProfileTracker tracker_;
};
