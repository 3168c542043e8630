/*
 * Runs the Profile page. It shows the profile's name, loads and saves profile files through the
 * engine, and hosts an embedded sheet of the bandwidth, codec and settings pages it owns. Those
 * pages report changes through BandwidthChanged, CodecChanged and SettingsChanged, which feed
 * tracker_; the Save button is enabled according to tracker_.Modified(). The baseline is set at
 * init and after each load or save. Leaving the page also leaves the Codec page, whichever tab is
 * shown. The start code chooses the embedded page the sheet opens on, and OK records it again.
 */
#include "page_profile.h"

#include <commdlg.h>

#include <algorithm>

#include "control.h"
#include "dialogs/file_dialog.h"
#include "mediaengine/interfaces.h"
#include "page_bandwidth.h"
#include "page_codec.h"
#include "page_setting.h"
#include "resource.h"
#include "text.h"

namespace {

using namespace ctlvane;

// The display's layout code: 2 at 120 logical pixels per inch both ways,
// else 1.
int LayoutCode() {
  HDC screen = GetDC(nullptr);
  const bool large = GetDeviceCaps(screen, LOGPIXELSX) == 120 && GetDeviceCaps(screen, LOGPIXELSY) == 120;
  // The screen DC is released as soon as both resolutions are read.
  ReleaseDC(nullptr, screen);
  return large ? 2 : 1;
}

}  // namespace

// The unique_ptr members keep the embedded pages alive as long as this page; the embedded sheet
// receives raw pointers to them in AddEmbeddedPages.
CProfilePropPage::CProfilePropPage()
    : TopSheetPage(kProfileTemplate, kProfileCaptionText),
      bandwidth_(std::make_unique<CBandwidthPropPage>(this)),
      codec_(std::make_unique<CCodecPropPage>(this)),
      setting_(std::make_unique<CSettingPropPage>(this)) {
  PageEdit::Load();
}

// Defined here, where the page classes are complete, so the unique_ptr members can delete them.
CProfilePropPage::~CProfilePropPage() = default;

void CProfilePropPage::AddEmbeddedPages() {
  embedded_.AddPage(bandwidth_.get());
  embedded_.AddPage(codec_.get());
  embedded_.AddPage(setting_.get());
}

void CProfilePropPage::SetStartCode(int code) {
  // Only codes 3 to 5 are taken; any other leaves startCode_ as it was. Code 4 is the Codec
  // page's.
  if (code >= 3 && code <= 5) startCode_ = code;
}

void CProfilePropPage::RefreshSave() { PageButton(Item(IDC_PROFILE_SAVE)).SetEnabled(tracker_.Modified()); }

void CProfilePropPage::BandwidthChanged(uint32_t bandwidth) {
  tracker_.BandwidthChanged(bandwidth);
  RefreshSave();
}

void CProfilePropPage::CodecChanged() {
  const auto& w = Settings().working;
  AudioEntries audio;
  std::copy(std::begin(w.audio.stream), std::end(w.audio.stream), audio.begin());
  // The working audio stream entries, stream type and picture size go to the tracker, which
  // compares them with the baseline.
  tracker_.CodecChanged(audio, w.output.streamType, w.video.width, w.video.height);
  RefreshSave();
}

void CProfilePropPage::SettingsChanged() {
  tracker_.SettingsChanged(Settings().GetSettingPage());
  RefreshSave();
}

void CProfilePropPage::ShowName() {
  // An empty name shows the default profile text.
  PageEdit(Item(IDC_PROFILE_NAME)).SetText(profileName_.empty() ? LoadText(kDefaultProfileTextId) : profileName_);
}

bool CProfilePropPage::OnInitDialog() {
  SettingsModel& m = Settings();
  profilePath_ = m.profilePath;
  profileName_ = m.GetProfilePage().profileName;
  ShowName();
  // The name is read-only; only a load or a save changes it.
  PageEdit(Item(IDC_PROFILE_NAME)).ShowEditable(false);
  tracker_.SetBaseline(ProfileValues::Of(m));
  // Opened on the start code's page; the Codec page gets its window when
  // its rule is asked (OnKillActive), so opening asks nothing of it.
  RECT place = LayoutCode() == 2 ? RECT{10, 45, 710, 645} : RECT{10, 40, 660, 640};
  // A page drawn smaller than its template meant (another dialog font)
  // still shows the whole embedded sheet with its tabs: it is cut to fit.
  RECT client = {};
  GetClientRect(Handle(), &client);
  // For example, a client area 600 wide trims place.right from 660 to 600.
  place.right = std::min(place.right, client.right);
  place.bottom = std::min(place.bottom, client.bottom);
  // The active page is set before creation, so the sheet opens on the start code's page.
  embedded_.SetActivePage(EmbeddedPageOfStartCode(startCode_));
  embedded_.CreateEmbedded(Handle(), place, IDC_PROFILE_SHEET);
  OnClicked(IDC_PROFILE_LOAD, [this] { Load(); });
  OnClicked(IDC_PROFILE_SAVE, [this] { Save(); });
  RefreshSave();
  return TopSheetPage::OnInitDialog();
}

bool CProfilePropPage::OnSetActive() {
  // The embedded page shown since an earlier activation reads again too.
  if (dlg::PropertyPage* inner = embedded_.ActivePage(); inner && inner->Handle()) inner->OnSetActive();
  return true;
}

bool CProfilePropPage::OnKillActive() {
  // The shown embedded page is left first; a refusal there keeps the Profile page.
  if (!embedded_.LeaveActivePage()) return false;
  // The Codec page's rule holds whichever embedded page is shown: it is
  // shown, asked, and the page shown before comes back.
  const int shown = embedded_.ActiveIndex();
  const int codec = EmbeddedPageOfStartCode(4);
  if (shown != codec) {
    // If the Codec page refuses, it stays shown so its problem is in view, and the Profile page is
    // not left.
    if (!embedded_.SetActivePage(codec) || !embedded_.LeaveActivePage()) return false;
    embedded_.SetActivePage(shown);
  }
  return true;
}

void CProfilePropPage::OnOK() {
  // The start code is recorded only when OK is pressed with the Profile page active.
  if (Sheet() && Sheet()->ActivePage() == this) startCode_ = StartCodeOfEmbeddedPage(embedded_.ActiveIndex());
}

bool CProfilePropPage::ChooseProfileFile(bool open, std::u16string* path, std::u16string* title) {
  dlg::FileDialog files(open, Wide(LoadText(363)), L"*" + Wide(LoadText(365)), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                        Wide(LoadText(482)));
  files.SetInitialFolder(Wide(Settings().folders[kProfileFolder]));
  if (files.DoModal(Handle()) != IDOK) return false;
  const std::wstring chosen = files.Path(), name = files.FileTitle();
  *path = U16(chosen.c_str(), chosen.size());
  *title = U16(name.c_str(), name.size());
  // A file with the wrong name gets a warning and false, although path and title have already been
  // filled in.
  if (!IsProfileFileName(*path)) {
    ShowPageNotices(Handle(), {PageNotice{Message{kTextNotAProfile, {*path}}, kTextInvalidProfile, true}});
    return false;
  }
  const size_t slash = path->rfind(u'\\');
  // The remembered folder changes only for a valid profile name.
  if (slash != std::u16string::npos) Settings().folders[kProfileFolder] = path->substr(0, slash);
  return true;
}

// The engine reads and writes profiles through its own records: the
// working settings go to it first, and a loaded profile comes back.
HRESULT CProfilePropPage::EngineProfile(bool load, const std::u16string& path) {
  IUnknown* engine = Control().Engine();
  atl::ComPtr<IKRMediaConfig> config;
  if (!engine || FAILED(engine->QueryInterface(IID_IKRMediaConfig, config.OutVoid())) || !config)
    return kInterfaceNotFound;
  // A copy of the working settings is pushed to the engine first, so a save writes these values
  // and a load starts from them.
  mediaengine::KRSettingsRecords records = Settings().working;
  config->ConfigVideoEncoder(&records.video);
  config->ConfigAudioEncoder(&records.audio);
  config->ConfigOutput(&records.output);
  config->ConfigApplication(&records.application);
  const std::wstring name = Wide(path);
  const HRESULT hr = load ? config->LoadProfile(name.c_str()) : config->SaveProfile(name.c_str());
  // A save, or any failure, returns here; only a successful load reads the records back into the
  // model.
  if (FAILED(hr) || !load) return hr;
  config->GetConfigVideoEncoder(&records.video);
  config->GetConfigAudioEncoder(&records.audio);
  config->GetConfigOutput(&records.output);
  config->GetConfigApplication(&records.application);
  Settings().LoadProfileRecords(records);
  Settings().ApplyProfileChanges(Control().SettingsHostFor());
  return hr;
}

void CProfilePropPage::Adopt(const std::u16string& path, const std::u16string& title) {
  profilePath_ = path;
  profileName_ = title;
  Message note;
  // The note from SetProfile is not shown.
  Settings().SetProfile(profileName_, profilePath_, &note);
  ShowName();
  // The values now saved or loaded become the new baseline, which turns Save off until something
  // changes.
  tracker_.SetBaseline(ProfileValues::Of(Settings()));
  RefreshSave();
}

void CProfilePropPage::Load() {
  std::u16string path, title;
  if (!ChooseProfileFile(true, &path, &title)) return;
  const mediaengine::KRSettingsRecords before = Settings().working;
  const HRESULT hr = EngineProfile(true, path);
  if (FAILED(hr)) {
    Settings().working = before;  // a failed load changes nothing
    // The failure code is turned into text for the warning.
    const std::u16string reason = ErrorMessage(hr, &LoadText, {}, {});
    ShowPageNotices(Handle(), {PageNotice{Message{kTextProfileLoadFailed, {reason}}, kTextInvalidProfile, true}});
    return;
  }
  Adopt(path, title);
  // The embedded page being shown reads the loaded values again.
  if (dlg::PropertyPage* inner = embedded_.ActivePage(); inner && inner->Handle()) inner->OnSetActive();
}

void CProfilePropPage::Save() {
  std::u16string path, title;
  if (!ChooseProfileFile(false, &path, &title)) return;
  const HRESULT hr = EngineProfile(false, path);
  if (FAILED(hr)) {
    const std::u16string reason = ErrorMessage(hr, &LoadText, {}, {});
    ShowPageNotices(Handle(), {PageNotice{Message{kTextProfileSaveFailed, {reason}}, kTextInvalidProfile, true}});
    return;
  }
  // After a save the file becomes the current profile and the new baseline.
  Adopt(path, title);
}
