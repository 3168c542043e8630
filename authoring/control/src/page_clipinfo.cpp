/*
 * Shows the clip's five text fields in edits and writes each edit's text into the working settings
 * as it changes. OnSetActive reloads every edit from the settings with loading_ set, so the change
 * notifications caused by filling the edits are not written back.
 */
#include "page_clipinfo.h"

#include "control.h"
#include "resource.h"
#include "text.h"

namespace {

struct ClipEdit {
  int id;
  ctlvane::ClipText text;
};
// Each edit id is paired with the settings field that it shows and writes.
constexpr ClipEdit kClipEdits[] = {{IDC_CLIP_TITLE, ctlvane::kClipTitle},
                                   {IDC_CLIP_AUTHOR, ctlvane::kClipAuthor},
                                   {IDC_CLIP_COPYRIGHT, ctlvane::kClipCopyright},
                                   {IDC_CLIP_RATING, ctlvane::kClipRating},
                                   {IDC_CLIP_DESCRIPTION, ctlvane::kClipDescription}};

}  // namespace

CClipInfoPropPage::CClipInfoPropPage() : TopSheetPage(kClipInfoTemplate, kClipInfoCaptionText) { PageEdit::Load(); }

bool CClipInfoPropPage::OnInitDialog() {
  PageStatic(Item(IDC_CLIP_HEADING)).SetText(Wide(LoadText(470)));
  for (const ClipEdit& e : kClipEdits) {
    const PageEdit edit(Item(e.id));
    edit.SetLimit(255);
    edit.SetEventMask(edit.EventMask() | ENM_CHANGE);
    // The entry e is captured by value, so each handler keeps its own id and field after the loop
    // ends.
    OnChange(e.id, [this, e] {
      if (!loading_) Settings().SetClipText(e.text, PageEdit(Item(e.id)).Text256());
    });
  }
  // The title wraps instead of scrolling sideways.
  HWND title = Item(IDC_CLIP_TITLE);
  SetWindowLongPtrW(title, GWL_STYLE,
                    GetWindowLongPtrW(title, GWL_STYLE) & ~static_cast<LONG_PTR>(ES_AUTOHSCROLL | WS_HSCROLL));
  return TopSheetPage::OnInitDialog();
}

bool CClipInfoPropPage::OnSetActive() {
  loading_ = true;
  for (const ClipEdit& e : kClipEdits) PageEdit(Item(e.id)).SetText(Settings().GetClipText(e.text));
  loading_ = false;
  return true;
}

// Enter and Escape close the sheet, even in the multi-line edits; F1 is
// the sheet's.
bool CClipInfoPropPage::PreTranslateKey(UINT vk) { return vk != VK_F1 && SheetKeys(vk); }
