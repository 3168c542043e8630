/*
 * Builds the control's settings sheet and the behaviour shared by its pages: thin edit helpers,
 * the page base's warnings, keys and focus-loss checks, and the sheet that owns the four top-level
 * pages. The control reaches the sheet only through MakeSettingsSheet, which builds one sheet,
 * hands it the control and returns a callable that runs it modally. Top-level pages hold the
 * control once SetControl has run. Embedded pages reach it through the Profile page. SetControl
 * must therefore come before Run.
 */
#include "sheet.h"

#include <algorithm>

#include "atl/module.h"
#include "control.h"
#include "ctlvane/rate_pages.h"
#include "page_clipinfo.h"
#include "page_input.h"
#include "page_output.h"
#include "page_profile.h"
#include "text.h"

namespace {

// Page templates and their strings are loaded from the module holding this code, not from the host
// process.
HINSTANCE ResourceModule() { return atl::CurrentModule().Instance(); }

}  // namespace

// ---- control classes ---------------------------------------------------------

std::optional<int64_t> ParseWholeNumber(std::u16string_view text) { return ctlvane::WholeNumber(text); }

void PageEdit::SetText(std::u16string_view text) const { Control::SetText(Wide(text)); }

std::u16string PageEdit::Text256() const {
  const std::wstring text = WideText(256);
  return U16(text.c_str(), text.size());
}

std::optional<int64_t> PageEdit::Number() const { return ParseWholeNumber(Text256()); }

// ---- pages -------------------------------------------------------------------

SheetPage::SheetPage(UINT templateId, UINT captionId) : PropertyPage(ResourceModule(), templateId, captionId) {}

ctlvane::SettingsModel& SheetPage::Settings() const { return Control().Settings(); }

std::u16string SheetPage::Text(const ctlvane::Message& message) { return CKRActiveCtrl::SettingsText(message); }

void SheetPage::Warn(const std::u16string& text, UINT captionId) const {
  // Owning the box by the root window makes it modal to the whole sheet rather than to the page
  // alone; before the page has a window, the box has no owner.
  HWND owner = Handle() ? GetAncestor(Handle(), GA_ROOT) : nullptr;
  MessageBoxW(owner, Wide(text).c_str(), Wide(LoadText(captionId)).c_str(), MB_OK | MB_ICONEXCLAMATION);
}

void SheetPage::Help(int controlId) const { Control().ShowHelp(controlId); }

bool SheetPage::SheetKeys(UINT vk) {
  switch (vk) {
    case VK_RETURN: PressSheetButton(IDOK); return true;
    case VK_ESCAPE: PressSheetButton(IDCANCEL); return true;
    case VK_F1: Help(FocusedId()); return true;
    default: return false;
  }
}

void SheetPage::ValidateOnKillFocus(int id, std::vector<int> exempt, std::function<bool()> valid) {
  OnKillFocus(id, [this, id, exempt = std::move(exempt), valid = std::move(valid)] {
    // Showing a warning or pulling the focus back makes the edit lose the focus again, and this
    // flag stops that nested call from checking twice; operator[] adds a false entry the first
    // time.
    if (validating_[id]) return;
    // Focus that left the sheet (another program, the sheet closing) is
    // no reason to stop the user.
    HWND to = GetFocus();
    HWND root = GetAncestor(Handle(), GA_ROOT);
    if (!to || GetAncestor(to, GA_ROOT) != root) return;
    for (int other : exempt) {
      // Cancel belongs to the sheet window, so it is looked up on the root; other exempt ids are
      // this page's items, and IsChild also admits windows inside them.
      HWND allowed = other == IDCANCEL ? GetDlgItem(root, IDCANCEL) : Item(other);
      if (allowed && (to == allowed || IsChild(allowed, to))) return;
    }
    validating_[id] = true;
    if (!valid()) FocusItem(id);
    validating_[id] = false;
  });
}

bool SheetPage::Validating(int id) const {
  // Uses find so a const query adds no entry; an edit never checked answers false.
  auto it = validating_.find(id);
  return it != validating_.end() && it->second;
}

CKRActiveCtrl& EmbeddedSheetPage::Control() const { return owner_->Control(); }

// ---- the sheet ---------------------------------------------------------------

CKRPropSheet::CKRPropSheet()
    : input_(std::make_unique<CInputPropPage>()),
      output_(std::make_unique<COutputPropPage>()),
      clipInfo_(std::make_unique<CClipInfoPropPage>()),
      profile_(std::make_unique<CProfilePropPage>()) {
  SetCaption(Wide(LoadText(kSheetCaptionText)));
  // The order of AddPage fixes the page indexes Run uses: 0 Input, 1 Clip information, 2 Profile,
  // 3 Output.
  AddPage(input_.get());
  AddPage(clipInfo_.get());
  AddPage(profile_.get());
  AddPage(output_.get());
  profile_->AddEmbeddedPages();
}

CKRPropSheet::~CKRPropSheet() = default;

void CKRPropSheet::SetControl(CKRActiveCtrl* control) {
  control_ = control;
  input_->SetControl(control);
  output_->SetControl(control);
  clipInfo_->SetControl(control);
  profile_->SetControl(control);
}

INT_PTR CKRPropSheet::Run(HWND owner, int startCode, std::u16string_view fileName) {
  // Before the profile's pages and the output: the capture device may have
  // gone, or offer other sizes, since the settings were made.
  const auto recheck = [this] {
    ctlvane::Message message;
    control_->Settings().RecheckCaptureSize(control_->SettingsHostFor(), &message);
    if (!message.Empty()) control_->SettingsHostFor().Show({message}, 0, true);
  };
  switch (startCode) {
    case 1:
      input_->SetFileNameText(std::u16string(fileName));
      SetActivePage(0);
      break;
    case 2: SetActivePage(1); break;
    case 3:
    case 4:
    case 5:
      recheck();
      // Start codes 3 to 5 all open page 2; the Profile page takes the code to choose its embedded
      // page.
      profile_->SetStartCode(startCode);
      SetActivePage(2);
      break;
    case 6:
      recheck();
      SetActivePage(3);
      break;
    default: break;  // where the last run opened
  }
  // The control has no display font of its own yet: the system's.
  SetControlFont(nullptr);
  return DoModal(owner);
}

void CKRPropSheet::OnHelp(int focusedId) { control_->ShowHelp(focusedId); }

std::function<bool(int, std::u16string_view)> MakeSettingsSheet(CKRActiveCtrl& control) {
  // The shared_ptr lets copies of the returned function share one sheet. The control is captured
  // by reference, so it must outlive them.
  auto sheet = std::make_shared<CKRPropSheet>();
  sheet->SetControl(&control);
  return [sheet, &control](int page, std::u16string_view text) {
    // Only IDOK counts as accepted; a Cancel and a failed show (-1) both give false.
    return sheet->Run(control.ControlWindow(), page, text) == IDOK;
  };
}

void CKRActiveCtrl::ShowHelp(int controlId) {
  // Help is not opened here; the host gets a custom event carrying 1, the control id and an empty
  // string.
  FireEvent(kEventCustom, olectl::EventArgs().Add(LONG{1}).Add(LONG{controlId}).Add(L""));
}
