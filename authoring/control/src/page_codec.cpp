/*
 * Runs the codec page: a stream-type list, a single video codec with a size list, and three audio
 * codecs, each with a check box and a rate list. Every user change goes to state_, which decides
 * against the working settings and may refuse with notices. Answer then redraws the whole page
 * from state_, shows the notices and tells the owner. OnSetActive reloads state_ before drawing,
 * and OnKillActive lets the page be left only when state_ agrees; ShowPageNotices, which the
 * bandwidth page also uses, shows each notice as a message box.
 */
#include "page_codec.h"

#include "control.h"
#include "page_profile.h"
#include "resource.h"
#include "text.h"

namespace {

using namespace ctlvane;

// Both tables are indexed by audio codec number c, matching the indexes of state_'s per-codec
// arrays and of AudioOptions(c).
constexpr int kCodecBoxes[kAudioCodecs] = {IDC_CODEC_AMR, IDC_CODEC_EVRC, IDC_CODEC_AAC};
constexpr int kCodecLists[kAudioCodecs] = {IDC_CODEC_AMR_RATE, IDC_CODEC_EVRC_RATE, IDC_CODEC_AAC_RATE};
constexpr int kVideoControls[] = {IDC_CODEC_VIDEO_GROUP, IDC_CODEC_VIDEO_LABEL, IDC_CODEC_VIDEO, IDC_CODEC_SIZE_LABEL,
                                  IDC_CODEC_SIZE};

}  // namespace

void ShowPageNotices(HWND page, const PageNotices& notices) {
  // The message box is owned by the sheet's top-level window; notices with empty text are skipped.
  HWND owner = page ? GetAncestor(page, GA_ROOT) : nullptr;
  for (const PageNotice& n : notices) {
    if (n.text.Empty()) continue;
    MessageBoxW(owner, Wide(CKRActiveCtrl::SettingsText(n.text)).c_str(), Wide(LoadText(n.caption)).c_str(),
                MB_OK | (n.warning ? MB_ICONEXCLAMATION : MB_ICONINFORMATION));
  }
}

CCodecPropPage::CCodecPropPage(CProfilePropPage* owner) : EmbeddedSheetPage(owner, kCodecTemplate, kCodecCaptionText) {}

bool CCodecPropPage::OnInitDialog() {
  PageStatic(Item(IDC_CODEC_DESCRIPTION)).SetText(Wide(LoadText(472)));
  const PageCombo types(Item(IDC_CODEC_STREAM_TYPE));
  types.Clear();
  // Stream type texts are consecutive ids from kTextStreamAudioOnly, so a list index is an index
  // into kStreamTypeOfIndex.
  for (size_t i = 0; i < kStreamTypeOfIndex.size(); ++i)
    types.Add(Wide(LoadText(kTextStreamAudioOnly + static_cast<unsigned>(i))));
  const PageCombo video(Item(IDC_CODEC_VIDEO));
  video.Clear();
  video.Add(Wide(LoadText(kTextVideoCodec)));
  video.Select(0);
  for (int c = 0; c < kAudioCodecs; ++c) {
    const PageCombo list(Item(kCodecLists[c]));
    list.Clear();
    for (const AudioOption& o : AudioOptions(c)) list.Add(Wide(AudioOptionText(o, &LoadText)));
    OnSelChange(kCodecLists[c], [this, c] {
      Answer(state_.ChooseOption(Settings(), c, PageCombo(Item(kCodecLists[c])).Selection()));
    });
    OnClicked(kCodecBoxes[c], [this, c] {
      Answer(state_.SetCodec(Settings(), c, PageButton(Item(kCodecBoxes[c])).Checked()));
    });
  }
  OnSelChange(IDC_CODEC_STREAM_TYPE, [this] {
    Answer(state_.ChooseStreamType(Settings(), PageCombo(Item(IDC_CODEC_STREAM_TYPE)).Selection()));
  });
  OnSelChange(IDC_CODEC_SIZE, [this] {
    const PageCombo sizes(Item(IDC_CODEC_SIZE));
    const int index = sizes.Selection();
    // No selection (-1) passes empty text; Answer with no notices still redraws the page and tells
    // the owner.
    const std::wstring text = index >= 0 ? sizes.ItemText(index) : std::wstring();
    state_.ChooseSize(Settings(), index, U16(text.c_str(), text.size()));
    Answer({});
  });
  return EmbeddedSheetPage::OnInitDialog();
}

void CCodecPropPage::ShowState() {
  PageCombo(Item(IDC_CODEC_STREAM_TYPE)).Select(StreamTypeIndex(state_.streamType));
  for (int c = 0; c < kAudioCodecs; ++c) {
    const auto i = static_cast<size_t>(c);
    const PageButton box(Item(kCodecBoxes[c]));
    box.SetCheckState(state_.checked[i] ? BST_CHECKED : BST_UNCHECKED);
    box.SetEnabled(state_.boxEnabled[i]);
    const PageCombo list(Item(kCodecLists[c]));
    list.Select(state_.option[i]);
    list.SetEnabled(state_.listEnabled[i]);
  }
  PageStatic(Item(IDC_CODEC_AUDIO_GROUP)).SetEnabled(state_.streamType != kVideoOnly);
  for (int id : kVideoControls) PageStatic(Item(id)).SetEnabled(state_.videoEnabled);
  const PageCombo sizes(Item(IDC_CODEC_SIZE));
  // The size list is rebuilt on every redraw from state_'s sizes and source.
  sizes.Clear();
  for (const std::u16string& text :
       VideoSizeTexts(state_.sizes, state_.liveSource, state_.source, state_.sourceKnown, &LoadText))
    sizes.Add(Wide(text));
  sizes.Select(state_.sizeIndex);
}

bool CCodecPropPage::OnSetActive() {
  state_.Refresh(Settings());
  ShowState();
  return true;
}

bool CCodecPropPage::OnKillActive() {
  PageNotice refusal;
  if (state_.Leave(Settings(), &refusal)) return true;
  ShowPageNotices(Handle(), {refusal});
  FocusItem(IDC_CODEC_AMR);
  return false;
}

void CCodecPropPage::Answer(const PageNotices& notices) {
  // A refused choice shows its previous value again before the message.
  ShowState();
  ShowPageNotices(Handle(), notices);
  // The owner is told after every change, whether it was accepted or refused.
  Owner().CodecChanged();
}
