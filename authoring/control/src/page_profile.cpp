#include "page_profile.h"

#include "page_bandwidth.h"
#include "page_codec.h"
#include "page_setting.h"

namespace {

constexpr UINT kEmbeddedSheetId = 1300;

}  // namespace

CProfilePropPage::CProfilePropPage()
    : TopSheetPage(kProfileTemplate, kProfileCaptionText),
      bandwidth_(std::make_unique<CBandwidthPropPage>(this)),
      codec_(std::make_unique<CCodecPropPage>(this)),
      setting_(std::make_unique<CSettingPropPage>(this)) {}

CProfilePropPage::~CProfilePropPage() = default;

void CProfilePropPage::AddEmbeddedPages() {
  embedded_.AddPage(bandwidth_.get());
  embedded_.AddPage(codec_.get());
  embedded_.AddPage(setting_.get());
}

void CProfilePropPage::SetStartCode(int code) {
  if (code >= 3 && code <= 5) embedded_.SetActivePage(code - 3);
}

void CProfilePropPage::BandwidthChanged(uint32_t) {}

void CProfilePropPage::SettingsChanged() {}

bool CProfilePropPage::OnInitDialog() {
  RECT client;
  GetClientRect(Handle(), &client);
  embedded_.CreateEmbedded(Handle(), RECT{10, 40, client.right - 10, client.bottom - 10}, kEmbeddedSheetId);
  return TopSheetPage::OnInitDialog();
}

bool CProfilePropPage::OnSetActive() {
  // The embedded page shown since an earlier activation reads again too.
  if (dlg::PropertyPage* inner = embedded_.ActivePage(); inner && inner->Handle()) inner->OnSetActive();
  return TopSheetPage::OnSetActive();
}

bool CProfilePropPage::OnKillActive() { return embedded_.LeaveActivePage() && TopSheetPage::OnKillActive(); }
