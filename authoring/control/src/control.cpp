/*
 * Implements the authoring control's property rules, its five numbered dispatch methods, its
 * mouse, menu and drop handling, its error reports and its default property page. Each bound
 * number or text is checked after the host writes it. An accepted value goes into the committed
 * settings records (`records_` is `settings_.committed`), or into `accepted_` when no record takes
 * it. A refused value puts the member back and fires KRError. `OnResetState` must fill the records
 * and members before the constructor binds anything, and `PropertiesFromRecords` copies the
 * records back into the members.
 */
#include "control.h"

#include <shellapi.h>

#include <string>

#include "atl/module.h"
#include "ctlvane/output_page.h"
#include "resource.h"
#include "text.h"
#include "window/gdi.h"
#include "out_values.h"

// {6B0C1D5E-2F47-4C39-9E0A-7D3A51C8B214}
const CLSID CLSID_KRActivePropPage = {0x6B0C1D5E, 0x2F47, 0x4C39, {0x9E, 0x0A, 0x7D, 0x3A, 0x51, 0xC8, 0xB2, 0x14}};

namespace {

using namespace ctlvane;

// The one page `Class` hands out; `pageCount` there must match this array's length.
const CLSID kPages[] = {CLSID_KRActivePropPage};

// The casts to SHORT keep the sign of each coordinate, so a LOWORD of 0xFFF6 (a point left of the
// window) gives x = -10.
POINT At(LPARAM l) { return POINT{static_cast<SHORT>(LOWORD(l)), static_cast<SHORT>(HIWORD(l))}; }

// 1 when the key state is the Shift key alone (no Ctrl, no Alt), else 0.
SHORT ShiftAlone(WPARAM keys) {
  // GetKeyState sets the high bit while Alt is down, which makes the SHORT negative, so `>= 0`
  // means Alt is up; MK_SHIFT|MK_CONTROL gives 0.
  return (keys & MK_SHIFT) && !(keys & MK_CONTROL) && GetKeyState(VK_MENU) >= 0 ? 1 : 0;
}

// A method's HRESULT as its long result.
HRESULT Answer(VARIANT* result, HRESULT hr) {
  // The dispatch call itself succeeds, so the host reads a failure such as kInvalidValue as the
  // method's long return value rather than as an error.
  SetLong(result, hr);
  return S_OK;
}

// A null BSTR reads as empty text; this overload never fails.
bool TextOf(const atl::Bstr& member, std::u16string* text) {
  *text = U16(member.Get() ? member.Get() : L"", member.Length());
  return true;
}
bool TextOf(const atl::Variant& member, std::u16string* text) {
  // The conversion works on a copy so the member keeps its own variant type; false when the value
  // cannot become a string.
  atl::Variant copy(member);
  if (FAILED(copy.ChangeType(VT_BSTR))) return false;
  BSTR b = V_BSTR(&copy.Get());
  *text = U16(b ? b : L"", SysStringLen(b));
  return true;
}
void SetText(atl::Bstr* member, const std::u16string& text) {
  std::wstring w = Wide(text);
  *member = atl::Bstr(w.c_str(), static_cast<UINT>(w.size()));
}
// Whatever type the member held, it becomes a string variant.
void SetText(atl::Variant* member, const std::u16string& text) { *member = atl::Variant(Wide(text).c_str()); }

}  // namespace

const olectl::ControlClass& CKRActiveCtrl::Class() {
  // Built once and shared by every instance of the control.
  static const olectl::ControlClass info = {
      .clsid = &CLSID_ScrivelControl,
      .dispatch = &DIID__DScrivelControl,
      .events = &DIID__DScrivelControlEvents,
      .windowClass = L"KRActiveCtrl",
      .miscStatus = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
                    OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST,
      .size = {320, 240},
      .pages = kPages,
      .pageCount = 1,
  };
  return info;
}

template <class T>
void CKRActiveCtrl::BindNumber(DISPID id, T* member, std::function<void()> accepted) {
  // Runs after the host writes the member; the value is widened to double so one check serves
  // SHORT, LONG and float members alike.
  BindProperty(id, member, [this, id, member, accepted] {
    const double value = static_cast<double>(*member);
    const PropertyVerdict verdict = CheckNumber(id, value);
    if (verdict.Accepted()) {
      // StoreNumber returning false means no record took the id, so the value is remembered in
      // `accepted_` for a later refusal to put back.
      if (!StoreNumber(id, value, records_)) accepted_[id] = value;
      if (accepted) accepted();
      return;
    }
    // Without putBack, the verdict's replacement becomes the new accepted value. With putBack, the
    // record's value wins, and `accepted_[id]` is used where no record holds one (0 if that id was
    // never accepted).
    double back = verdict.replacement;
    if (!verdict.putBack) accepted_[id] = back;
    else if (!StoredNumber(id, records_, &back)) back = accepted_[id];
    *member = static_cast<T>(back);
    ReportError(verdict.refusal, Wide(verdict.reason));
  });
}

template <class T>
void CKRActiveCtrl::BindText(DISPID id, T* member, std::function<HRESULT(std::u16string*)> check) {
  BindProperty(id, member, [this, id, member, check] {
    std::u16string text;
    PropertyVerdict verdict =
        TextOf(*member, &text) ? CheckText(id, text) : PropertyVerdict{kInvalidValue, true, 0, {}};
    if (verdict.Accepted() && check) {
      const std::u16string given = text;
      // The extra check runs only on text CheckText accepted. It may swap in its own refusal code,
      // or mend the text in place.
      verdict.refusal = check(&text);
      // A mended text, such as a fixed extension, is written back so the host reads what was
      // stored.
      if (verdict.Accepted() && text != given) SetText(member, text);
    }
    if (verdict.Accepted()) {
      StoreText(id, text, records_);
      return;
    }
    // A refused text always returns to the record's value.
    SetText(member, StoredText(id, records_));
    ReportError(verdict.refusal);
  });
}

CKRActiveCtrl::CKRActiveCtrl() : COleControl(Class()) {
  // Reset comes before any binding, so every member and `accepted_` already hold their reset
  // values when the checks are attached.
  OnResetState();
  BindNumber(kEncWidth, &encWidth_);
  BindNumber(kNLayers, &nLayers_);
  BindNumber(kEncHeight, &encHeight_);
  BindNumber(kBaseBitRate, &baseBitRate_);
  BindNumber(kEnBitRate, &enBitRate_);
  BindNumber(kBaseFrameRate, &baseFrameRate_);
  BindNumber(kEnFrameRate, &enFrameRate_);
  BindNumber(kIFrameInterval, &iFrameInterval_);
  BindNumber(kMediaOut, &mediaOut_);
  // A custom display is kept only while StreamOut is 5.
  BindNumber(kStreamOut, &streamOut_, [this] {
    if (streamOut_ != 5) customDisplay_ = false;
  });
  BindText(kOutputFileName, &outputFileName_,
           [this](std::u16string* name) { return CheckOutputFileName(name) ? S_OK : kInvalidFileName; });
  BindNumber(kSourceType, &sourceType_, [this] {
    if (displayShown_) InvalidateControl();
  });
  BindNumber(kEncPreviewType, &encPreviewType_, [this] { OnEncPreviewTypeChanged(); });
  BindBoolProperty(kEncoding, &encoding_);
  BindNumber(kCapWidth, &capWidth_);
  BindNumber(kCapHeight, &capHeight_);
  BindText(kSrcFileName, &srcFileName_, [this](std::u16string* name) { return CheckSourceFile(*name); });
  BindBoolProperty(kEnableSkin, &enableSkin_, [this] {
    // GuiMode is written directly here, not through its own binding, so OnGuiModeChanged does not
    // run; only Layout follows.
    guiMode_ = enableSkin_ ? 15 : 1;
    Layout();
  });
  BindNumber(kBandwidth, &bandwidth_);
  BindNumber(kContentVersion, &contentVersion_);
  // MaxDuration and UnitDuration both pass the pair, so changing either keeps the settings' limit
  // current.
  BindNumber(kMaxDuration, &maxDuration_, [this] { settings_.SetDurationLimit(maxDuration_, unitDuration_); });
  BindNumber(kUnitDuration, &unitDuration_, [this] { settings_.SetDurationLimit(maxDuration_, unitDuration_); });
  BindNumber(kMaxSize, &maxSize_);
  BindText(kProfileName, &profileName_);
  BindNumber(kBFullSearch, &bFullSearch_);
  BindText(kProfileDescription, &profileDescription_);
  BindNumber(kBEnableFixedIFrame, &bEnableFixedIFrame_);
  BindNumber(kBEncodeDownloadOnly, &bEncodeDownloadOnly_);
  BindNumber(kBFileOut, &bFileOut_);
  BindNumber(kEnableSecurityCheck, &enableSecurityCheck_);
  BindBoolProperty(kEnableDragandDrop, &enableDragandDrop_,
                   [this] { EnableFileDrops(enableDragandDrop_ != VARIANT_FALSE); });
  BindNumber(kGuiMode, &guiMode_, [this] { OnGuiModeChanged(); });
  BindNumber(kContextMenuSettings, &contextMenuSettings_);
  BindNumber(kButtonMode, &buttonMode_, [this] { Layout(); });
  // BackColor has no check, only a repaint.
  BindProperty(kBackColor, &backColor_, [this] { InvalidateControl(); });
  BindBoolProperty(kAllowSelfResize, &allowSelfResize_, [this] { Layout(); });
  BindNumber(kBMultiplePass, &bMultiplePass_);
  BindNumber(kBClientNoAudio, &bClientNoAudio_);
  BindNumber(kStatRefreshRate, &statRefreshRate_);
  BindNumber(kStatWindowDuration, &statWindowDuration_);
  BindNumber(kBEnableVideoRandomPositioning, &bEnableVideoRandomPositioning_);
  BindText(kScratchDisk, &scratchDisk_);
  BindNumber(kBEnableRandomPositioning, &bEnableRandomPositioning_);
  BindMethods();
  InitSettings();
  BindEngine();
  BindClipInfo();
  BindSessions();
  BindWindow();
  BindStills();

  BindStatistics();

  win::Window& w = WindowHandlers();
  w.On(WM_LBUTTONDOWN, [this](WPARAM k, LPARAM l) -> LRESULT {
    OnButtonDown(1, k, At(l));
    return 0;
  });
  w.On(WM_RBUTTONDOWN, [this](WPARAM k, LPARAM l) -> LRESULT {
    OnButtonDown(2, k, At(l));
    return 0;
  });
  // Double-clicks fire DblClick with the same arguments as Click, but never open the context menu.
  const struct {
    UINT message;
    SHORT button;
  } doubles[] = {{WM_LBUTTONDBLCLK, 1}, {WM_RBUTTONDBLCLK, 2}};
  for (const auto& d : doubles) {
    SHORT button = d.button;
    // The button is copied into the handler because `d` ends with the loop.
    w.On(d.message, [this, button](WPARAM k, LPARAM l) -> LRESULT {
      POINT p = At(l);
      FireEvent(olectl::kEventDblClick,
                olectl::EventArgs().Add(button).Add(ShiftAlone(k)).Add(LONG{p.x}).Add(LONG{p.y}));
      return 0;
    });
  }
}

void CKRActiveCtrl::BindMethods() {
  // Dispatch ids 71 to 75; each method's HRESULT becomes its long result through Answer.
  BindMethod(72, [this](olectl::DispArgs& a, VARIANT* r) { return Answer(r, SetPortNumber(a)); });
  BindMethod(73, [this](olectl::DispArgs& a, VARIANT* r) { return Answer(r, GetPortNumber(a)); });
  BindMethod(74, [this](olectl::DispArgs& a, VARIANT* r) { return Answer(r, SetClientTimeOut(a)); });
  BindMethod(75, [this](olectl::DispArgs& a, VARIANT* r) { return Answer(r, GetClientTimeOut(a)); });
  BindMethod(71, [this](olectl::DispArgs& a, VARIANT* r) { return Answer(r, GrantConnection(a)); });
}

void CKRActiveCtrl::PropertiesFromRecords() {
  // Generic lambda: the cast targets each member's own type, for example float for
  // `baseFrameRate_`. A member is left untouched when the records hold no value for its id.
  auto number = [this](DISPID id, auto* member) {
    double v = 0;
    if (StoredNumber(id, records_, &v)) *member = static_cast<std::remove_pointer_t<decltype(member)>>(v);
  };
  number(kEncWidth, &encWidth_);
  number(kNLayers, &nLayers_);
  number(kEncHeight, &encHeight_);
  number(kBaseBitRate, &baseBitRate_);
  number(kEnBitRate, &enBitRate_);
  number(kBaseFrameRate, &baseFrameRate_);
  number(kEnFrameRate, &enFrameRate_);
  number(kIFrameInterval, &iFrameInterval_);
  number(kMediaOut, &mediaOut_);
  number(kStreamOut, &streamOut_);
  number(kSourceType, &sourceType_);
  number(kEncPreviewType, &encPreviewType_);
  number(kBandwidth, &bandwidth_);
  number(kContentVersion, &contentVersion_);
  number(kMaxDuration, &maxDuration_);
  number(kUnitDuration, &unitDuration_);
  number(kMaxSize, &maxSize_);
  number(kBFullSearch, &bFullSearch_);
  number(kBEnableFixedIFrame, &bEnableFixedIFrame_);
  number(kBEncodeDownloadOnly, &bEncodeDownloadOnly_);
  number(kBFileOut, &bFileOut_);
  number(kEnableSecurityCheck, &enableSecurityCheck_);
  number(kBMultiplePass, &bMultiplePass_);
  number(kBClientNoAudio, &bClientNoAudio_);
  number(kBEnableVideoRandomPositioning, &bEnableVideoRandomPositioning_);
  number(kBEnableRandomPositioning, &bEnableRandomPositioning_);
  SetText(&outputFileName_, StoredText(kOutputFileName, records_));
  SetText(&srcFileName_, StoredText(kSrcFileName, records_));
  SetText(&profileName_, StoredText(kProfileName, records_));
  SetText(&profileDescription_, StoredText(kProfileDescription, records_));
  SetText(&scratchDisk_, StoredText(kScratchDisk, records_));
}

void CKRActiveCtrl::OnResetState() {
  // The engine's values arrive when it is bound; until then they are zero.
  records_ = mediaengine::KRSettingsRecords{};
  settings_.sourceValid = false;
  settings_.ReloadWorkingSettings();
  // Zero-filled so `wcslen` stays inside the buffer.
  wchar_t folder[MAX_PATH + 1] = {};
  GetCurrentDirectoryW(MAX_PATH + 1, folder);
  // With a current folder of C:\Work, the default output becomes C:\Work\Output_default.mp4.
  StoreText(kOutputFileName, U16(folder, wcslen(folder)) + u"\\Output_default.mp4", records_);
  StoreText(kProfileName, LoadText(kDefaultProfileTextId), records_);
  // Runs after the two stores above, so the OutputFileName and ProfileName members see them.
  PropertiesFromRecords();
  encoding_ = VARIANT_FALSE;
  capWidth_ = 160;
  capHeight_ = 120;
  enableSkin_ = VARIANT_TRUE;
  enableDragandDrop_ = VARIANT_FALSE;
  guiMode_ = 15;
  contextMenuSettings_ = 15;
  buttonMode_ = 7;
  backColor_ = 0;
  allowSelfResize_ = VARIANT_TRUE;
  statRefreshRate_ = 500;
  statWindowDuration_ = 5000;
  // Seeds the control's own numbers, which no record holds, as the values a putBack refusal
  // restores.
  accepted_ = {{kCapWidth, capWidth_}, {kCapHeight, capHeight_}, {kStatRefreshRate, statRefreshRate_},
               {kStatWindowDuration, statWindowDuration_}};
  customDisplay_ = false;
  displayShown_ = false;
  runState_ = 0;
  EnableFileDrops(false);
}

void CKRActiveCtrl::OnEncPreviewTypeChanged() {
  // Bit 0 of GuiMode follows the preview type. GuiMode 15 with preview 0 becomes 14; preview 2
  // with GuiMode 14 becomes 15. Layout is not called here.
  if (encPreviewType_ != 0)
    guiMode_ = static_cast<SHORT>(guiMode_ | 1);
  else
    guiMode_ = static_cast<SHORT>(guiMode_ & ~1);
  // The display element shows again at the next layout.
  displayShown_ = false;
}

void CKRActiveCtrl::OnGuiModeChanged() {
  // Setting GuiMode to, say, 14 while EncPreviewType is 1 turns the preview off. The 0 is also
  // stored in the records so they agree with the member.
  if (!(guiMode_ & 1) && encPreviewType_ != 0) {
    encPreviewType_ = 0;
    StoreNumber(kEncPreviewType, 0, records_);
    OnEncPreviewTypeChanged();
  }
  Layout();
}

void CKRActiveCtrl::ReportError(HRESULT code) { ReportError(code, std::wstring()); }

void CKRActiveCtrl::ReportError(HRESULT code, const std::wstring& reason) {
  // The message table may name the output and still-image file names held in the records. KRError
  // then carries (code, text, "", 0).
  std::wstring text = Wide(ErrorMessage(code, &LoadText, RecordText(records_.output.outputFileName),
                                        RecordText(records_.output.stillImageFileName)));
  if (!reason.empty()) text += L"\n" + reason;
  FireEvent(kEventKRError, olectl::EventArgs().Add(LONG{code}).Add(text.c_str()).Add(L"").Add(LONG{0}));
}

void CKRActiveCtrl::OnButtonDown(SHORT button, WPARAM keys, POINT p) {
  // Click always fires first. Only a right press without Shift-alone then opens the menu, so Shift
  // plus right click fires Click alone.
  const SHORT shift = ShiftAlone(keys);
  FireEvent(olectl::kEventClick, olectl::EventArgs().Add(button).Add(shift).Add(LONG{p.x}).Add(LONG{p.y}));
  if (button == 2 && !shift) ShowContextMenu();
}

void CKRActiveCtrl::ShowContextMenu() {
  const unsigned keep = ContextMenuEntries(runState_, contextMenuSettings_);
  if (!keep || !ControlWindow()) return;  // no entry: no empty menu
  HMENU bar = LoadMenuW(atl::CurrentModule().Instance(), MAKEINTRESOURCEW(IDR_CONTEXTMENU));
  if (!bar) return;
  HMENU popup = GetSubMenu(bar, 0);
  const unsigned order[] = {kMenuProperties, kMenuSeparator, kMenuPreview, kMenuStart, kMenuStop};
  // Positions are deleted from the last one down so the earlier positions stay valid. `order[i]`
  // names the entry at position i of the menu resource. For example, when `keep` lacks
  // kMenuPreview, position 2 goes after positions 4 and 3 are checked.
  for (int i = 4; i >= 0; --i)
    if (!(keep & order[i])) DeleteMenu(popup, static_cast<UINT>(i), MF_BYPOSITION);
  POINT cursor = {};
  GetCursorPos(&cursor);
  // Without TPM_RETURNCMD the chosen entry arrives as WM_COMMAND at the control's window.
  TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, ControlWindow(), nullptr);
  // Destroying the bar also frees the popup taken from it.
  DestroyMenu(bar);
}

void CKRActiveCtrl::OnDropFiles(const std::vector<std::wstring>& files, POINT client) {
  if (enableDragandDrop_ == VARIANT_FALSE) return;
  // Counts down, so the last file fires with 0; three files fire 2, 1 and 0.
  LONG remaining = static_cast<LONG>(files.size());
  for (const std::wstring& file : files)
    FireEvent(kEventDropFiles,
              olectl::EventArgs().Add(--remaining).Add(file.c_str()).Add(LONG{client.x}).Add(LONG{client.y}));
}

HRESULT CKRActiveCtrl::SetPortNumber(olectl::DispArgs& a) {
  const LONG rtsp = a.Long(0);
  // Only the RTSP port is range-checked. The records change only after it passes, and the RTP and
  // RTCP ports are stored as given.
  if (!SettingsModel::CheckPort(rtsp)) {
    // The range the Output page names, beside the code's bare "Invalid value".
    ReportError(kInvalidValue,
                Wide(SettingsText(Message{kTextPortRange, {int64_t{kLowestPort}, int64_t{kHighestPort}}})));
    return kInvalidValue;
  }
  records_.output.rtspPort = rtsp;
  records_.output.rtpPort = static_cast<uint32_t>(a.Long(1));
  records_.output.rtcpPort = static_cast<uint32_t>(a.Long(2));
  return S_OK;
}

HRESULT CKRActiveCtrl::GetPortNumber(olectl::DispArgs& a) {
  // Reads the committed records, not the engine.
  SetLong(a.Out(0), records_.output.rtspPort);
  SetLong(a.Out(1), static_cast<LONG>(records_.output.rtpPort));
  SetLong(a.Out(2), static_cast<LONG>(records_.output.rtcpPort));
  return S_OK;
}

HRESULT CKRActiveCtrl::SetClientTimeOut(olectl::DispArgs& a) {
  // Stored in the records only, unchecked.
  records_.output.clientInterval = a.Long(0);
  records_.output.clientReportCount = a.Long(1);
  records_.output.clientIdleTime = a.Long(2);
  return S_OK;
}

HRESULT CKRActiveCtrl::GetClientTimeOut(olectl::DispArgs& a) {
  atl::ComPtr<IKRMediaConfig> config;
  if (!engine_ || FAILED(engine_->QueryInterface(IID_IKRMediaConfig, config.OutVoid()))) {
    ReportError(kInterfaceNotFound);
    return kInterfaceNotFound;
  }
  // Overwrites the whole output record with the engine's, ports and file names included. The out
  // values are filled even when this fails, and its HRESULT is the result.
  const HRESULT hr = config->GetConfigOutput(&records_.output);
  SetLong(a.Out(0), records_.output.clientInterval);
  SetLong(a.Out(1), records_.output.clientReportCount);
  SetLong(a.Out(2), records_.output.clientIdleTime);
  return hr;
}

HRESULT CKRActiveCtrl::GrantConnection(olectl::DispArgs& a) {
  atl::ComPtr<IGrantConnection> grant;
  if (!engine_ || FAILED(engine_->QueryInterface(IID_IGrantConnection, grant.OutVoid()))) {
    ReportError(kInterfaceNotFound);
    return kInterfaceNotFound;
  }
  // Argument 1 is narrowed to TRUE or FALSE for the engine.
  return grant->GrantConnection(a.Long(0), a.Bool(1) ? TRUE : FALSE);
}

CKRActivePropPage::CKRActivePropPage() : PropertyPage(IDD_PROPPAGE, L"General") {}

namespace {
// Dialog controls of the page and the properties they show.
const struct {
  int control;
  DISPID id;
} kPageFields[] = {{IDC_PAGE_WIDTH, kEncWidth}, {IDC_PAGE_HEIGHT, kEncHeight}, {IDC_PAGE_BITRATE, kBaseBitRate}};
}  // namespace

void CKRActivePropPage::OnRead(IDispatch* object) {
  for (const auto& f : kPageFields) {
    atl::Variant v;
    // A field whose property cannot be read or turned into a 32-bit integer keeps its current
    // text.
    if (SUCCEEDED(GetProperty(object, f.id, v.Out())) && SUCCEEDED(v.ChangeType(VT_I4)))
      SetDlgItemInt(Dialog(), f.control, static_cast<UINT>(V_I4(&v.Get())), TRUE);
  }
}

HRESULT CKRActivePropPage::OnApply(IDispatch* object) {
  for (const auto& f : kPageFields) {
    BOOL ok = FALSE;
    const UINT value = GetDlgItemInt(Dialog(), f.control, &ok, TRUE);
    // Stops at the first field that is not a signed number; fields before it have already been
    // written to the object.
    if (!ok) return E_INVALIDARG;
    HRESULT hr = PutProperty(object, f.id, atl::Variant(static_cast<LONG>(value)).Get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
