// Profiles and sessions: the control moves its four records to or from the
// media engine, which writes and reads the file. A load that lacks some
// keys asks the user before its defaults are taken; a refused or failed
// load leaves the control's records (and the engine's) as they were.
#include <optional>

#include "control.h"
#include "resource.h"
#include "text.h"

namespace {

using namespace ctlvane;

constexpr HRESULT kMustBeStopped = static_cast<HRESULT>(0x800A0407);
constexpr HRESULT kMissingKeys = static_cast<HRESULT>(0x800A044C);

enum Method : DISPID { kLoadProfile = 54, kSaveProfile = 55, kSaveSession = 57, kLoadSession = 58 };

}  // namespace

void CKRActiveCtrl::BindSessions() {
  const struct {
    DISPID id;
    bool load, session;
  } methods[] = {{kLoadProfile, true, false},
                 {kSaveProfile, false, false},
                 {kSaveSession, false, true},
                 {kLoadSession, true, true}};
  for (const auto& m : methods) {
    const bool load = m.load, session = m.session;
    BindMethod(m.id, [this, load, session](olectl::DispArgs& a, VARIANT* r) {
      const HRESULT hr = load ? LoadSettingsFile(a.In(0), session) : SaveSettingsFile(a.In(0), session);
      VariantClear(r);
      V_VT(r) = VT_I4;
      V_I4(r) = hr;
      return S_OK;
    });
  }
}

HRESULT CKRActiveCtrl::RecordsToEngine(IKRMediaConfig* config) {
  HRESULT hr = config->ConfigVideoEncoder(&records_.video);
  const HRESULT output = config->ConfigOutput(&records_.output);
  const HRESULT audio = config->ConfigAudioEncoder(&records_.audio);
  const HRESULT application = config->ConfigApplication(&records_.application);
  for (HRESULT next : {output, audio, application})
    if (SUCCEEDED(hr)) hr = next;
  return hr;
}

HRESULT CKRActiveCtrl::SaveSettingsFile(const VARIANT& name, bool session) {
  if (V_VT(&name) != VT_BSTR) {
    ReportError(kBadParameter);
    return kBadParameter;
  }
  std::optional<Held> held;
  if (!session) held.emplace(runLock_);
  atl::ComPtr<IKRMediaConfig> config;
  HRESULT hr = EngineInterface(IID_IKRMediaConfig, config.OutVoid());
  if (FAILED(hr)) return hr;
  // A record the engine refuses would otherwise be saved with its old values.
  hr = RecordsToEngine(config.Get());
  if (SUCCEEDED(hr)) {
    const wchar_t* file = V_BSTR(&name) ? V_BSTR(&name) : L"";
    hr = session ? config->SaveSession(file) : config->SaveProfile(file);
  }
  if (FAILED(hr)) ReportError(hr);
  return hr;
}

HRESULT CKRActiveCtrl::LoadSettingsFile(const VARIANT& name, bool session) {
  if (V_VT(&name) != VT_BSTR) {
    ReportError(kBadParameter);
    return kBadParameter;
  }
  const wchar_t* file = V_BSTR(&name) ? V_BSTR(&name) : L"";
  if (session) return LoadSettingsFileLocked(file, session);
  Held held(runLock_);
  return LoadSettingsFileLocked(file, session);
}

HRESULT CKRActiveCtrl::LoadSettingsFileLocked(const wchar_t* file, bool session) {
  if (runState_ == 3) {
    ReportError(kMustBeStopped);
    return kMustBeStopped;
  }
  atl::ComPtr<IKRMediaConfig> config;
  HRESULT hr = EngineInterface(IID_IKRMediaConfig, config.OutVoid());
  if (FAILED(hr)) return hr;
  hr = session ? config->LoadSession(file) : config->LoadProfile(file);
  if (hr == kMissingKeys) {
    const std::wstring question =
        Wide(LoadText(session ? IDS_SESSION_KEYS_MISSING : IDS_PROFILE_KEYS_MISSING));
    const std::wstring caption = Wide(LoadText(session ? IDS_LOAD_SESSION_CAPTION : IDS_LOAD_PROFILE_CAPTION));
    if (MessageBoxW(ControlWindow(), question.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION) != IDYES) {
      RecordsToEngine(config.Get());
      return hr;
    }
  } else if (FAILED(hr)) {
    if (session && hr == kOpenStillImage) {
      // The report names the image the session asks for; the control's
      // own name stays.
      mediaengine::KROutputConfig loaded = {};
      config->GetConfigOutput(&loaded);
      const mediaengine::KROutputConfig kept = records_.output;
      std::copy(std::begin(loaded.stillImageFileName), std::end(loaded.stillImageFileName),
                std::begin(records_.output.stillImageFileName));
      ReportError(hr);
      records_.output = kept;
    } else {
      ReportError(hr);
    }
    // The engine keeps what it read before the failure: give it ours back.
    RecordsToEngine(config.Get());
    return hr;
  }

  // The scratch folder and the client time-outs are the host's, not the file's.
  mediaengine::KRSettingsRecords loaded = records_;
  config->GetConfigVideoEncoder(&loaded.video);
  config->GetConfigOutput(&loaded.output);
  config->GetConfigAudioEncoder(&loaded.audio);
  const HRESULT result = config->GetConfigApplication(&loaded.application);
  std::copy(std::begin(records_.output.outputText), std::end(records_.output.outputText),
            std::begin(loaded.output.outputText));
  loaded.output.clientInterval = records_.output.clientInterval;
  loaded.output.clientReportCount = records_.output.clientReportCount;
  loaded.output.clientIdleTime = records_.output.clientIdleTime;
  records_ = loaded;
  // The engine answers the time-outs from its own record.
  config->ConfigOutput(&records_.output);
  PropertiesFromRecords();
  if (session) {
    // The check fits the settings to the source; the session's output
    // file stays the one it names.
    mediaengine::RecordText output;
    std::copy(std::begin(records_.output.outputFileName), std::end(records_.output.outputFileName), output);
    Message note;
    settings_.ValidateInputSource(*settingsHost_, &note);
    std::copy(std::begin(output), std::end(output), std::begin(records_.output.outputFileName));
    AfterCommit();
    InvalidateControl();
  }
  return result;
}
