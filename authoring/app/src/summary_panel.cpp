/*
 * Draws a four-tab summary of the current session into a window it takes over by subclassing. The
 * constructor loads labels and shared words from string resources. Attach installs the subclass,
 * which routes WM_PAINT to Paint and forgets the window at WM_NCDESTROY. Each paint is drawn into
 * a memory DC and copied to the screen in one step. The tab being painted picks the page routine.
 * Values are recomputed from the owner's session through FormatSummaryValues on every paint and on
 * every getter call. When the owner has no session, or the session is applying changes, only
 * labels are drawn.
 */
#include "scrivel/summary_panel.h"

#include <commctrl.h>
#include <shlwapi.h>

#include "window/gdi.h"

namespace scrivel {

namespace {

// Code-unit-by-code-unit widening between the two 16-bit string types; there is no encoding
// conversion.
std::u16string U16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }
std::wstring W(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

// Text at (x, y), y its top; `right`: x is where it ends.
void Put(HDC dc, int x, int y, std::wstring_view text, bool right = false) {
  // Empty text is skipped, so a value that was never formatted draws nothing.
  if (text.empty()) return;
  // With TA_RIGHT, x is the right edge of the text. TA_NOUPDATECP keeps TextOut from using or
  // moving the DC's current position.
  SetTextAlign(dc, (right ? TA_RIGHT : TA_LEFT) | TA_TOP | TA_NOUPDATECP);
  TextOutW(dc, x, y, text.data(), static_cast<int>(text.size()));
}
void Put(HDC dc, int x, int y, std::u16string_view text, bool right = false) { Put(dc, x, y, W(text), right); }

}  // namespace

CMySummaryPanel::CMySummaryPanel(HINSTANCE module, PanelOwner& owner) : module_(module), owner_(owner) {
  auto text = [module](UINT id) { return win::LoadText(module, id); };
  // Each label comes from the resource with that id, in the member order of PanelLabels.
  labels_ = PanelLabels{text(129), text(130), text(396), text(397), text(186), text(187), text(188),
                        text(189), text(190), text(494), text(195), text(381), text(489)};
  // The words the formatting shares; a missing string keeps the English one.
  const std::pair<UINT, std::u16string*> words[] = {
      {206, &texts_.none},    {383, &texts_.dashes},    {377, &texts_.fps},      {384, &texts_.kb},
      {375, &texts_.kbps},    {185, &texts_.archive},   {201, &texts_.streaming}, {191, &texts_.broadcast},
      {141, &texts_.krMp4},   {140, &texts_.gsmAmr},    {166, &texts_.evrc},     {167, &texts_.aac},
      {378, &texts_.videoWord}, {379, &texts_.audioWord}, {422, &texts_.target}, {192, &texts_.actual}};
  // Only non-empty strings replace a word, so any word missing from the resources keeps its
  // built-in value.
  for (const auto& [id, word] : words) {
    const std::wstring loaded = text(id);
    if (!loaded.empty()) *word = U16(loaded);
  }
  // The column headers are built once, after the words are loaded, so they follow the localized
  // words.
  videoHeader_ = W(ColumnHeader(texts_.videoWord));
  audioHeader_ = W(ColumnHeader(texts_.audioWord));
  targetHeader_ = W(ColumnHeader(texts_.target));
  actualHeader_ = W(ColumnHeader(texts_.actual));
}

CMySummaryPanel::~CMySummaryPanel() {
  // Takes the subclass off so the window no longer calls into the destroyed object.
  if (window_) RemoveWindowSubclass(window_, &Subclass, 0);
}

bool CMySummaryPanel::Attach(HWND window) {
  // A null window leaves any current attachment as it is.
  if (!window) return false;
  // Re-attaching first detaches from the previous window, so at most one window points back at
  // this object.
  if (window_) RemoveWindowSubclass(window_, &Subclass, 0);
  window_ = window;
  return SetWindowSubclass(window, &Subclass, 0, reinterpret_cast<DWORD_PTR>(this)) != FALSE;
}

LRESULT CALLBACK CMySummaryPanel::Subclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                           DWORD_PTR data) {
  auto* self = reinterpret_cast<CMySummaryPanel*>(data);
  switch (message) {
    case WM_PAINT:
      self->Paint();
      return 0;
    case WM_ERASEBKGND:
      // Nothing is erased here, which avoids a flash between the erase and the paint.
      return 1;  // the paint fills every pixel
    case WM_NCDESTROY:
      RemoveWindowSubclass(window, &Subclass, 0);
      // Clearing the handle turns Invalidate, Recompute's measuring and Shorten into no-ops once
      // the window is gone.
      self->window_ = nullptr;
      break;
    default: break;
  }
  return DefSubclassProc(window, message, wParam, lParam);
}

// Only the handles are stored; the panel never deletes these fonts, so the caller keeps them
// alive. A null label font falls back to DEFAULT_GUI_FONT in Draw and Compact.
void CMySummaryPanel::SetFonts(HFONT label, HFONT header, HFONT bold) {
  labelFont_ = label;
  headerFont_ = header;
  boldFont_ = bold;
}

void CMySummaryPanel::Invalidate() const {
  // The whole panel is invalidated without an erase, matching the WM_ERASEBKGND handling.
  if (window_) InvalidateRect(window_, nullptr, FALSE);
}

bool CMySummaryPanel::Recompute() {
  const CSession* session = owner_.PanelSession();
  // Returning false leaves values_ holding the previous result and tells the paint routines to
  // draw labels only.
  if (!session || session->Applying()) return false;
  SummarySources sources;
  sources.audioDeviceNames = owner_.AudioDevices();
  sources.videoDeviceNames = owner_.VideoDevices();
  RECT client = {};
  if (window_) GetClientRect(window_, &client);
  // The client rectangle starts at 0, so right is the width; it stays 0 when there is no window.
  sources.panelWidth = client.right;
  // The path-compacting callback is supplied only when there is a window to measure in.
  if (window_) sources.compact = [this](std::u16string& path, int width) { return Compact(path, width); };
  values_ = FormatSummaryValues(session->Settings(), sources, texts_);
  return true;
}

// The shell's compaction in the panel's device context with the label font.
bool CMySummaryPanel::Compact(std::u16string& path, int width) const {
  win::ClientDC dc(window_);
  win::Selected font(dc.Get(), labelFont_ ? labelFont_ : GetStockObject(DEFAULT_GUI_FONT));
  std::wstring buffer(W(path));
  // PathCompactPathW works in place in a buffer of MAX_PATH characters. c_str then cuts the result
  // at the terminator it writes.
  buffer.resize(MAX_PATH);
  // The width is in pixels, measured with the same font the panel draws values in.
  if (!PathCompactPathW(dc.Get(), buffer.data(), static_cast<UINT>(width))) return false;
  path = U16(buffer.c_str());
  return true;
}

std::u16string CMySummaryPanel::Shorten(std::u16string_view path, int width) const {
  // With no window to measure in, the path is returned unchanged.
  if (!window_) return std::u16string(path);
  return ShortenPath(path, width, [this](std::u16string& text, int w) { return Compact(text, w); });
}

std::wstring CMySummaryPanel::GetVideoSource() {
  // Each getter recomputes first; if that fails, it returns the values from the last successful
  // computation.
  Recompute();
  return W(values_.VideoSource);
}
std::wstring CMySummaryPanel::GetAudioSource() {
  Recompute();
  return W(values_.AudioSource);
}
std::wstring CMySummaryPanel::GetDestinationLabel() {
  Recompute();
  return W(values_.DestinationLabel);
}
std::wstring CMySummaryPanel::GetDestination() {
  Recompute();
  return W(values_.Destination);
}

void CMySummaryPanel::Paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window_, &ps);
  RECT client;
  GetClientRect(window_, &client);
  {
    // The page is drawn off-screen and copied in one BitBlt, so no half-drawn state reaches the
    // screen.
    win::MemoryDC memory(dc, client.right, client.bottom);
    if (memory.Valid()) {
      // Clears any clipping region, so Draw can cover the whole buffer.
      SelectClipRgn(memory.Get(), nullptr);
      Draw(memory.Get(), client);
      BitBlt(dc, 0, 0, client.right, client.bottom, memory.Get(), 0, 0, SRCCOPY);
    }
  }
  EndPaint(window_, &ps);
}

void CMySummaryPanel::Draw(HDC dc, const RECT& client) {
  win::FillSolid(dc, client, backColor_);
  SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, textColor_);
  // The panel is divided into six rows of height r: a 120-pixel-tall panel gives r = 20, so row 1
  // is at y = 20 and row 5 at y = 100.
  const int r = client.bottom / 6;
  win::Selected kept(dc, labelFont_ ? labelFont_ : GetStockObject(DEFAULT_GUI_FONT));
  switch (tab_) {
    case kInput: PaintInput(dc, r, Recompute()); break;
    // This page has no computed values and so skips Recompute.
    case kClipInfo: PaintClipInfo(dc, r); break;
    case kEncoding: PaintEncoding(dc, r, Recompute()); break;
    case kOutput: PaintOutput(dc, r, Recompute()); break;
    default: break;
  }
}

void CMySummaryPanel::PaintInput(HDC dc, int r, bool values) {
  SelectObject(dc, boldFont_);
  Put(dc, 10, r, labels_.video);
  Put(dc, 10, 5 * r, labels_.audio);
  SelectObject(dc, labelFont_);
  // Labels end at x = 120 and values start at x = 130, leaving a 10-pixel gap. Video uses rows 1
  // to 3 and audio uses row 5.
  Put(dc, 120, r, labels_.source, true);
  Put(dc, 120, 2 * r, labels_.size, true);
  Put(dc, 120, 3 * r, labels_.frameRate, true);
  Put(dc, 120, 5 * r, labels_.source, true);
  if (!values) return;
  Put(dc, 130, r, values_.VideoSourceShort);
  Put(dc, 130, 2 * r, values_.VideoSize);
  Put(dc, 130, 3 * r, values_.FrameRate);
  Put(dc, 130, 5 * r, values_.AudioSourceShort);
}

void CMySummaryPanel::PaintClipInfo(HDC dc, int r) {
  SelectObject(dc, boldFont_);
  // Only the five labels are drawn, on rows 1 to 5. The clip texts themselves sit in the edit
  // controls that the view lays over the panel.
  const std::wstring* labels[] = {&labels_.title, &labels_.author, &labels_.copyright, &labels_.rating,
                                  &labels_.description};
  for (int i = 0; i < 5; ++i) Put(dc, 10, (i + 1) * r, *labels[i]);
}

void CMySummaryPanel::PaintEncoding(HDC dc, int r, bool values) {
  const EncodingColumns c = Columns();
  SelectObject(dc, headerFont_);
  // The headers are drawn on row 1 even when values are unavailable.
  Put(dc, c.videoCodec, r, videoHeader_);
  Put(dc, c.videoTarget, r, targetHeader_);
  Put(dc, c.videoActual, r, actualHeader_);
  Put(dc, c.audioCodec, r, audioHeader_);
  Put(dc, c.audioTarget, r, targetHeader_);
  Put(dc, c.audioActual, r, actualHeader_);
  if (!values) return;
  SelectObject(dc, labelFont_);
  // Reached only when values is true, which Recompute returns only when a session exists.
  const CSession& session = *owner_.PanelSession();
  const int32_t stream = session.Settings().streamOut;
  auto videoTargets = [&](bool full) {
    Put(dc, c.videoCodec, 2 * r, values_.TargetCodec);
    Put(dc, c.videoTarget, 2 * r, values_.TargetSize);
    if (!full) return;
    Put(dc, c.videoTarget, 3 * r, values_.TargetBitRate);
    Put(dc, c.videoTarget, 4 * r, values_.TargetFrameRate);
    Put(dc, c.videoUnit, 3 * r, texts_.kbps);
    Put(dc, c.videoUnit, 4 * r, texts_.fps);
  };
  auto audioRows = [&] {
    // The i-th audio stream goes on row 2 + i: with two streams, rows 2 and 3.
    for (int i = 0; i < values_.AudioCount; ++i) {
      Put(dc, c.audioCodec, 2 * r + i * r, values_.AudioCodecNames[i]);
      Put(dc, c.audioTarget, 2 * r + i * r, values_.AudioBitRates[i]);
      Put(dc, c.audioUnit, 2 * r + i * r, texts_.kbps);
    }
  };
  // With stream 1, the video column shows dashes and the audio rows are drawn. Stream 2 gives full
  // video targets with dashes for audio. Stream 3 draws both. The still-image kind draws only the
  // video codec and size, plus audio. Any other value draws no targets.
  switch (stream) {
    case 1:
      Put(dc, c.videoCodec, 2 * r, texts_.dashes);
      audioRows();
      break;
    case 2:
      videoTargets(true);
      Put(dc, c.audioCodec, 2 * r, texts_.dashes);
      break;
    case 3:
      videoTargets(true);
      audioRows();
      break;
    case kStillImageStream:
      videoTargets(false);
      audioRows();
      break;
    default: break;
  }
  // The actual values are drawn for every stream kind; each actual audio text goes on row 2 + i.
  Put(dc, c.videoActual, 3 * r, session.actualBitRate);
  Put(dc, c.videoActual, 4 * r, session.actualFrameRate);
  const std::vector<std::u16string> actual = ActualAudioTexts(session);
  for (size_t i = 0; i < actual.size(); ++i) Put(dc, c.audioActual, 2 * r + static_cast<int>(i) * r, actual[i]);
}

void CMySummaryPanel::PaintOutput(HDC dc, int r, bool values) {
  SelectObject(dc, labelFont_);
  // The rows sit 5 pixels below the row lines. Row 2 is left empty below the destination.
  Put(dc, 120, r + 5, labels_.destination, true);
  Put(dc, 120, 3 * r + 5, labels_.maxSize, true);
  Put(dc, 120, 4 * r + 5, labels_.maxDuration, true);
  if (!values) return;
  Put(dc, 140, r + 5, values_.DestinationShort);
  Put(dc, 140, 3 * r + 5, values_.MaxSizeText);
  Put(dc, 140, 4 * r + 5, values_.MaxDurationText);
}

}  // namespace scrivel
