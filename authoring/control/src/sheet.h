// The control's settings sheet `CKRPropSheet` and what every page shares:
// the thin control classes, the page base with its conventions (read the
// control's working settings on activation, validate and write them when
// left, warnings from the string table, Enter, Escape and F1 on the pages
// that take them, an edit checked when it loses the focus).
// The control has no display font object yet: the sheet's tabs and
// buttons take the system's font, the pages their templates' font.
//
// Pages: Input, Clip information, Profile (with Bandwidth, Codec and
// Setting in its embedded sheet) and Output, each in a file of its own
// (page_*.cpp) on its template (page_*.rc, included by ctlvane.rc).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctlvane/settings.h"
#include "dialogs/controls.h"
#include "dialogs/property_sheet.h"

class CKRActiveCtrl;
class CInputPropPage;
class CClipInfoPropPage;
class CProfilePropPage;
class COutputPropPage;

// Dialog templates of the pages, and the sheet's string ids.
enum SheetTemplate : UINT {
  kBandwidthTemplate = 182,
  kClipInfoTemplate = 183,
  kInputTemplate = 184,
  kSettingTemplate = 185,
  kOutputTemplate = 191,
  kProfileTemplate = 202,
  kCodecTemplate = 220,
};
enum SheetText : UINT {
  kClipInfoCaptionText = 455,
  kSheetCaptionText = 456,
  kInputCaptionText = 457,
  kOutputCaptionText = 458,
  kProfileCaptionText = 459,
  kBandwidthCaptionText = 460,
  kCodecCaptionText = 465,
  kSettingCaptionText = 467,
  kInvalidPropertyCaption = 504,  // the caption of a refused value
};

// Thin classes over the pages' child controls.
class PageStatic : public dlg::Static {
 public:
  using Static::Static;
};
class PageButton : public dlg::Button {
 public:
  using Button::Button;
};
class PageSpin : public dlg::Spin {
 public:
  using Spin::Spin;
};
class PageCombo : public dlg::Combo {
 public:
  using Combo::Combo;
};
// A Rich Edit 2.0 edit, single- or multi-line.
class PageEdit : public dlg::RichEdit {
 public:
  using RichEdit::RichEdit;
  // Editable (enabled, window colour) or greyed read-only.
  void ShowEditable(bool editable) const { SetEditable(editable); }
  void SetText(std::u16string_view text) const;
  // The text, at most 256 characters.
  std::u16string Text256() const;
  // The text as a whole number: digits only; an empty text, or any other
  // character, gives no value. Digits beyond the range of the type
  // saturate (a huge number is still a number, and out of every range).
  std::optional<int64_t> Number() const;
};

// Digits only, saturating; no value for an empty text or another character.
std::optional<int64_t> ParseWholeNumber(std::u16string_view text);

// What every page of the sheet does alike.
class SheetPage : public dlg::PropertyPage {
 public:
  SheetPage(UINT templateId, UINT captionId);
  // The control whose working settings the page edits.
  virtual CKRActiveCtrl& Control() const = 0;
  ctlvane::SettingsModel& Settings() const;

  // A text of the module's table filled with its arguments.
  static std::u16string Text(const ctlvane::Message& message);
  // A warning box over the page: the text under the caption `captionId`.
  void Warn(const std::u16string& text, UINT captionId) const;
  void Warn(const ctlvane::Message& message, UINT captionId) const { Warn(Text(message), captionId); }
  // Help on a control of the pages (its dialog id, 0 for none).
  void Help(int controlId) const;

 protected:
  // Enter presses the sheet's OK, Escape its Cancel, F1 asks for help on
  // the focused control: for the pages that take these keys themselves.
  bool SheetKeys(UINT vk);
  // Checks edit `id` when it loses the focus to another control of the
  // sheet, unless that control is one of `exempt` (ids on this page;
  // IDCANCEL is the sheet's Cancel). `valid` tells the user what is wrong
  // and answers false; the focus then goes back to the edit. A flag per
  // edit keeps the check from running again while the focus is pulled back.
  void ValidateOnKillFocus(int id, std::vector<int> exempt, std::function<bool()> valid);
  // The edit's focus is being pulled back by its own check.
  bool Validating(int id) const;

 private:
  std::map<int, bool> validating_;
};

// A page of the top level: it holds the control.
class TopSheetPage : public SheetPage {
 public:
  using SheetPage::SheetPage;
  void SetControl(CKRActiveCtrl* control) { control_ = control; }
  CKRActiveCtrl& Control() const override { return *control_; }

 private:
  CKRActiveCtrl* control_ = nullptr;
};

// A page of the Profile page's embedded sheet: it reaches the control
// through the Profile page, and takes Enter, Escape and F1 itself.
class EmbeddedSheetPage : public SheetPage {
 public:
  EmbeddedSheetPage(CProfilePropPage* owner, UINT templateId, UINT captionId)
      : SheetPage(templateId, captionId), owner_(owner) {}
  CProfilePropPage& Owner() const { return *owner_; }
  CKRActiveCtrl& Control() const override;
  bool PreTranslateKey(UINT vk) override { return SheetKeys(vk); }

 private:
  CProfilePropPage* owner_;
};

class CKRPropSheet : public dlg::PropSheet {
 public:
  CKRPropSheet();
  ~CKRPropSheet() override;
  CKRPropSheet(const CKRPropSheet&) = delete;
  CKRPropSheet& operator=(const CKRPropSheet&) = delete;

  void SetControl(CKRActiveCtrl* control);
  // Runs modally over `owner`, opening by the start code (1 Input with the
  // file name, 2 Clip information, 3..5 Profile on Bandwidth, Codec or
  // Setting, 6 Output, any other where the last run opened): IDOK,
  // IDCANCEL, or -1 when it could not be shown.
  INT_PTR Run(HWND owner, int startCode, std::u16string_view fileName);

  CInputPropPage& InputPage() const { return *input_; }
  CClipInfoPropPage& ClipInfoPage() const { return *clipInfo_; }
  CProfilePropPage& ProfilePage() const { return *profile_; }
  COutputPropPage& OutputPage() const { return *output_; }

 protected:
  void OnHelp(int focusedId) override;

 private:
  CKRActiveCtrl* control_ = nullptr;
  std::unique_ptr<CInputPropPage> input_;
  std::unique_ptr<COutputPropPage> output_;
  std::unique_ptr<CClipInfoPropPage> clipInfo_;
  std::unique_ptr<CProfilePropPage> profile_;
};

// The control's sheet, made on first use and kept with the control.
std::function<bool(int, std::u16string_view)> MakeSettingsSheet(CKRActiveCtrl& control);
