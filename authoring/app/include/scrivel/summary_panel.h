// The painted panel inside the summary view's tab strip: control 1228 of the
// view's template, a "RICHEDIT" window whose painting the panel takes over.
// For the tab the view selects it draws fixed labels and, with a session
// that is not being applied, the session's values (formatted by
// scrivel/summary_format.h), into a memory bitmap copied to the window.
//
// Everything runs on the user-interface thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "scrivel/session_settings.h"
#include "scrivel/summary_format.h"

namespace scrivel {

constexpr UINT kPanelId = 1228;

// What the panel reads of the summary view.
class PanelOwner {
 public:
  virtual ~PanelOwner() = default;
  // The current session, or null.
  virtual const CSession* PanelSession() const = 0;
  virtual const std::vector<std::u16string>& AudioDevices() const = 0;
  virtual const std::vector<std::u16string>& VideoDevices() const = 0;
};

// The panel's fixed words besides those of PanelTexts, from the string table.
struct PanelLabels {
  std::wstring source, destination, video, audio, title, author, copyright, rating, description;
  std::wstring maxSize, maxDuration, size, frameRate;
};

class CMySummaryPanel {
 public:
  // Tabs.
  enum Tab : int { kInput, kClipInfo, kEncoding, kOutput };

  CMySummaryPanel(HINSTANCE module, PanelOwner& owner);
  ~CMySummaryPanel();
  CMySummaryPanel(const CMySummaryPanel&) = delete;
  CMySummaryPanel& operator=(const CMySummaryPanel&) = delete;

  // Takes over the painting of the template's control; false without one.
  bool Attach(HWND window);
  HWND Handle() const { return window_; }

  // Set by the view: the fonts (the view owns them), the background, the tab.
  void SetFonts(HFONT label, HFONT header, HFONT bold);
  void SetBackColor(COLORREF colour) { backColor_ = colour; }
  COLORREF BackColor() const { return backColor_; }
  void SetTextColor(COLORREF colour) { textColor_ = colour; }
  void SetTab(int tab) { tab_ = tab; }
  int Tab() const { return tab_; }
  void SetTimeSeparator(const std::u16string& separator) { texts_.timeSeparator = separator; }
  // Redraws without erasing.
  void Invalidate() const;

  // The values recomputed from the view's current session (when there is
  // one), for the end-of-run summary.
  std::wstring GetVideoSource();
  std::wstring GetAudioSource();
  std::wstring GetDestinationLabel();
  std::wstring GetDestination();
  // The values as last recomputed.
  const SummaryValues& Values() const { return values_; }
  const PanelTexts& Texts() const { return texts_; }
  const PanelLabels& Labels() const { return labels_; }
  // The Encoding tab's columns, from the lengths of the headers.
  EncodingColumns Columns() const { return ComputeEncodingColumns(texts_); }
  // A path shortened to `width` pixels in the label font, measured in the
  // panel's device context.
  std::u16string Shorten(std::u16string_view path, int width) const;

  // The panel drawn into `dc` at the client size, as WM_PAINT shows it.
  void Draw(HDC dc, const RECT& client);

 private:
  static LRESULT CALLBACK Subclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                   DWORD_PTR data);
  void Paint();
  bool Compact(std::u16string& path, int width) const;
  // Recomputes the values; false when only the labels are drawn.
  bool Recompute();
  void PaintInput(HDC dc, int r, bool values);
  void PaintClipInfo(HDC dc, int r);
  void PaintEncoding(HDC dc, int r, bool values);
  void PaintOutput(HDC dc, int r, bool values);

  HINSTANCE module_;
  PanelOwner& owner_;
  HWND window_ = nullptr;
  HFONT labelFont_ = nullptr, headerFont_ = nullptr, boldFont_ = nullptr;
  COLORREF backColor_ = RGB(255, 255, 255);
  COLORREF textColor_ = 0;
  int tab_ = kEncoding;
  PanelTexts texts_;
  PanelLabels labels_;
  std::wstring videoHeader_, audioHeader_, targetHeader_, actualHeader_;
  SummaryValues values_;
};

}  // namespace scrivel
