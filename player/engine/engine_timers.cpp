// The engine's two window timers on the main window: the start-up logo
// with buffering progress (id 5) and the play-position and download watch
// (id 7). Both run on the user-interface thread.
#include <cstring>

#include "engine/player_ids.h"
#include "media_source.h"
#include "player_context.h"
#include "player_controller.h"
#include "player_engine.h"

namespace {
// The start-up logo gives up 90 s after startTick. The unsigned difference in OnStartupTick stays
// right across a wrap of the tick count.
constexpr uint32_t kStartupLimitMs = 90000;
// Buffer target for a stream whose source reports none, that is GetMaxBufferedData zero or
// negative once read as int32.
constexpr uint32_t kDefaultBufferMs = 7000;

// Bytes in one DIB row, padded to four: a 101-pixel 24-bit row is (2424 + 31) / 32 * 4 = 304.
uint32_t RowBytes(uint32_t width, uint32_t bitCount) { return (width * bitCount + 31) / 32 * 4; }
}  // namespace

void CALLBACK PlayerEngine::TimerProc(HWND hwnd, UINT, UINT_PTR id, DWORD) {
  // Both Start...Timer methods store this in GWLP_USERDATA before arming a timer; a zero there
  // makes a tick do nothing.
  auto* engine = reinterpret_cast<PlayerEngine*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!engine) return;
  if (id == kStartupTimer)
    engine->OnStartupTick();
  else if (id == kWatchTimer)
    engine->OnWatchTick();
}

void PlayerEngine::LoadLogo() {
  HINSTANCE instance = notifier ? notifier->GetInstance() : nullptr;
  HRSRC res = FindResourceW(instance, MAKEINTRESOURCEW(ids::kLogoBitmap), reinterpret_cast<LPCWSTR>(RT_BITMAP));
  HGLOBAL loaded = res ? LoadResource(instance, res) : nullptr;
  const auto* header = loaded ? static_cast<const BITMAPINFOHEADER*>(LockResource(loaded)) : nullptr;
  if (!header) return;
  const DWORD size = SizeofResource(instance, res);
  // Only uncompressed 24-bit bitmaps up to 4096 on a side are taken, and only when header, colour
  // table and padded rows fit in the resource. Any failure leaves the logo fields untouched, and
  // DrawLogo then declines.
  if (size < sizeof(BITMAPINFOHEADER) || header->biSize < sizeof(BITMAPINFOHEADER) ||
      header->biWidth <= 0 || header->biWidth > 4096 || header->biHeight <= 0 ||
      header->biHeight > 4096 || header->biCompression != BI_RGB || header->biBitCount != 24)
    return;
  const uint32_t rowBytes = RowBytes(header->biWidth, 24);
  // Pixels follow the header as sized by biSize plus biClrUsed four-byte entries. The 64-bit sum
  // keeps a huge biClrUsed from wrapping past the size check.
  const uint64_t pixelsAt = header->biSize + static_cast<uint64_t>(header->biClrUsed) * 4;
  if (pixelsAt + static_cast<uint64_t>(rowBytes) * header->biHeight > size) return;

  logoWidth = header->biWidth;
  logoHeight = header->biHeight;
  logoBitCount = header->biBitCount;
  // logoPixels stays the unfaded source inside the locked resource; the section is a copy that
  // DrawLogo rewrites at each level.
  logoPixels = reinterpret_cast<const uint8_t*>(header) + pixelsAt;
  BITMAPINFO info = {};
  info.bmiHeader = *header;
  // The section is described with a plain header and no colour table, whatever the resource's
  // header carried.
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biClrUsed = 0;
  void* bits = nullptr;
  logoBitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!logoBitmap) return;
  logoSection = static_cast<uint8_t*>(bits);
  std::memcpy(logoSection, logoPixels, static_cast<size_t>(rowBytes) * logoHeight);
}

bool PlayerEngine::DrawLogo(uint32_t level, bool blackAround) {
  if (logoBitCount != 24 || logoHeight == 0 || !logoSection) return false;
  // The fade scales the resource's own rows into the section in place.
  const uint32_t factor = level * 256 / 100;
  const size_t bytes = static_cast<size_t>(RowBytes(logoWidth, 24)) * logoHeight;
  for (size_t i = 0; i < bytes; ++i) logoSection[i] = static_cast<uint8_t>((logoPixels[i] * factor) >> 8);
  HWND control = GetDlgItem(window, ids::kVideoControl);
  if (!control) return false;
  RECT rc;
  GetClientRect(control, &rc);
  // Centred in the control's client area; a logo wider than the control gets a negative x and is
  // clipped on both sides.
  const int x = (rc.right - static_cast<int>(logoWidth)) / 2;
  const int y = (rc.bottom - static_cast<int>(logoHeight)) / 2;
  HDC dc = GetDC(control);
  if (blackAround) {
    // Around it, not under it: erased first, the area flashed black.
    const int saved = SaveDC(dc);
    ExcludeClipRect(dc, x, y, x + static_cast<int>(logoWidth), y + static_cast<int>(logoHeight));
    FillRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    RestoreDC(dc, saved);
  }
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, logoBitmap);
  BitBlt(dc, x, y, logoWidth, logoHeight, mem, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  DeleteDC(mem);
  ReleaseDC(control, dc);
  return true;
}

void PlayerEngine::StartStartupTimer() {
  if (!logoEnabled) return;
  logoPhase = 1;
  waitingForBuffer = 1;
  if (window) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // The logo's size is announced as the video geometry before the first tick draws it.
  context->NotifyVideoSize(logoWidth, logoHeight, 1);
  // Without a window no timer is armed and startupTimer stays 0, so the period and stop calls do
  // nothing.
  startupTimer = window ? SetTimer(window, kStartupTimer, 25, TimerProc) : 0;
  startTick = parts->TickCount();
}

void PlayerEngine::SetStartupTimerPeriod(UINT period) {
  // SetTimer with an existing id replaces that timer's period.
  if (startupTimer) SetTimer(window, kStartupTimer, period, TimerProc);
}

void PlayerEngine::StopStartupTimer() {
  if (startupTimer) KillTimer(window, kStartupTimer);
  startupTimer = 0;
}

void PlayerEngine::StartupTimedOut() {
  logoLevel = 0;
  StopStartupTimer();
  context->ReportError(ids::kMsgInsufficientBandwidth, static_cast<const char16_t*>(nullptr), 0, true);
}

void PlayerEngine::OnStartupTick() {
  if (parts->TickCount() - startTick > kStartupLimitMs) {
    StartupTimedOut();
    return;
  }
  uint32_t percent = 100;
  if (sourceType == kSourceStream && source) {
    if (state >= kStateStopping) {
      logoLevel = 0;
      // Stopped while still connecting: the stop already cleared the status.
      if (stoppedBeforeData)
        StopStartupTimer();
      else
        StartupDone();
      return;
    }
    // For example, 3500 ms buffered against the default 7000 gives 50 percent. The wait ends once
    // more than target - 2000 ms (5000 for the default) is held, unless the track statistic has
    // reached 30, which ends start-up as a time-out.
    const uint32_t buffered = source->GetBufferLevel();
    int64_t target = static_cast<int32_t>(source->GetMaxBufferedData());
    if (target <= 0) target = kDefaultBufferMs;
    percent = static_cast<uint32_t>(static_cast<double>(buffered) / static_cast<double>(target) * 100.0);
    if (static_cast<int64_t>(buffered) > target - 2000) {
      if (source->GetTrackStatistic() >= 30) {
        StartupTimedOut();
        return;
      }
      waitingForBuffer = 0;
    }
    if (percent > 100) percent = 100;
    notifier->SetBufferLevel(percent);
  } else {
    // Other sources skip the wait, with percent left at 100.
    waitingForBuffer = 0;
  }
  if (waitingForBuffer) return;
  // Phase 1 adds 5 per 25 ms tick and draws levels 5 to 100. At 105 it moves to phase 2 with a
  // 1500 ms period. Phase 2 switches to 30 ms, and phase 3 draws the full logo. Phase 4 then ticks
  // every 1500 ms until percent reaches 100, when StartupDone runs.
  switch (logoPhase) {
    case 1:  // fade in
      logoLevel += 5;
      if (logoLevel > 100) {
        logoLevel = 0;
        logoPhase = 2;
        SetStartupTimerPeriod(1500);
      } else {
        DrawLogo(logoLevel);
      }
      break;
    case 2:  // hold
      logoPhase = 3;
      logoLevel = 100;
      SetStartupTimerPeriod(30);
      break;
    case 3:
      logoLevel = 100;
      logoPhase = 4;
      DrawLogo(100);
      notifier->SetPosition(0);
      break;
    default:
      SetStartupTimerPeriod(1500);
      if (percent >= 100) {
        logoLevel = 0;
        logoPhase = 1;
        StartupDone();
      }
      break;
  }
}

void PlayerEngine::StartupDone() {
  notifier->ShowStatusText(ids::kStatusClear);
  notifier->ShowStatusText(ids::kStatusReady);
  StopStartupTimer();
  // Once the engine is stopping, only a download that is not suspended goes on, set back to
  // playing first; any other source ends here with the timer already stopped.
  if (state >= kStateStopping) {
    if (sourceType != kSourceDownload || downloadSuspended) return;
    state = kStatePlaying;
    notifier->SetPlayerState(kPlayerPlaying);
  }
  Play(-1);
}

void PlayerEngine::StartWatchTimer() {
  // Never armed twice, and never for a live stream or without a window.
  if (watchTimer || IsLiveStream() || !window) return;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  userPaused = 0;
  watchTimer = SetTimer(window, kWatchTimer, 200, TimerProc);
}

void PlayerEngine::StopWatchTimer() {
  if (watchTimer) KillTimer(window, kWatchTimer);
  watchTimer = 0;
}

void PlayerEngine::OnWatchTick() {
  if (state == kStatePlaying) notifier->SetPosition(static_cast<uint32_t>(GetHighestTime()));
  if (state >= kStateStopping || sourceType != kSourceDownload) return;
  // Example: 400,000 of 1,000,000 bytes remaining gives have 0.6. At 58 s of 100 s (played 0.58),
  // 0.6 - 0.04 < 0.58 holds, so the engine pauses itself. It resumes only once played + 0.2 <
  // have, a gap that keeps it from toggling each 200 ms tick.
  const int32_t remaining = GetDownloadProgress();
  if (remaining > 0) {
    notifier->SetProgress(static_cast<uint32_t>(remaining));
    const uint32_t total = source ? source->GetDownloadInfo() : 0;
    const int32_t position = GetHighestTime();
    const uint32_t duration = GetDuration();
    // Without a usable total, position or duration the fractions cannot be formed, so nothing more
    // is done.
    if (static_cast<uint32_t>(remaining) >= total || position <= 0 || duration == 0) return;
    const float played = static_cast<float>(position) / static_cast<float>(duration);
    const float have = static_cast<float>(total - static_cast<uint32_t>(remaining)) / static_cast<float>(total);
    if (have - 0.04f < played && state == kStatePlaying) {
      // Playback caught up with the data: the engine pauses on its own.
      Pause();
      userPaused = 0;
      state = kStatePaused;
      notifier->SetPlayerState(kPlayerPaused);
      notifier->ShowStatusText(ids::kStatusPaused);
      return;
    }
    if (!(played + 0.2f < have)) return;
  }
  // Only a pause the engine made itself is resumed: after the data has pulled ahead, or once
  // nothing remains to download.
  if (state == kStatePaused && !userPaused) {
    ResumeAt(-1);
    state = kStatePlaying;
    notifier->SetPlayerState(kPlayerPlaying);
    notifier->ShowStatusText(ids::kStatusPlaying);
  }
}
