/*
 * The engine's context for media sources and the audio and video threads: calls from them are
 * passed on to the engine or its notifier, and it keeps the shown play clock. The shown position
 * is the TickClock's time plus a slew that eases each sound report in. Under holdLock a hold
 * freezes that position at heldAt, for a pause or for a new start that waits for its first sound
 * and/or picture. Each start bumps startSerial, and reports carry the serial they were issued
 * under, so those of an earlier start are refused; the started condition variable wakes AwaitSound
 * and AwaitArea. It also builds the device-info, user-agent and network texts as new[] char
 * strings.
 */
#include "player_context.h"

#include <chrono>
#include <cstring>
#include <string>

#include "engine/client_identity.h"
#include "engine/player_ids.h"
#include "media_source.h"
#include "platform/os.h"
#include "player_controller.h"
#include "player_engine.h"
#include "streaming/client_services.h"

PlayerContext::PlayerContext(PlayerEngine* e, EngineNotifier* n, TickClock* c)
    : engine(e), notifier(n), clock(c) {}

PlayerContext::~PlayerContext() {
  engine = nullptr;
  notifier = nullptr;
  clock = nullptr;
}

uint32_t PlayerContext::GetEngineState() { return engine->GetState(); }

int PlayerContext::ReportError(uint32_t id, const char16_t* text, uint32_t argument, bool releaseSource) {
  // Only the two video-only messages leave playback running. Every other id stops an engine still
  // below kStateStopping, or any engine for a clip-too-large error. It also clears the status, and
  // after the dialog calls PlayFailed.
  const bool stops = id != ids::kMsgVideoOnly && id != ids::kMsgAudioFormatVideoOnly;
  if (stops) {
    if (engine->GetState() < kStateStopping || id == ids::kMsgClipTooLarge) engine->Stop(releaseSource);
    notifier->SetPlayerState(kPlayerStopped);
    notifier->ShowStatusText(ids::kStatusClear);
  }
  const int answer = notifier->ShowError(id, text, argument);
  // A stream or download lost under "-X" left the window standing.
  if (stops) notifier->PlayFailed();
  return answer;
}

int PlayerContext::ReportError(uint32_t id, const char* utf8Text, uint32_t argument, bool releaseSource) {
  // Server status messages carry the server's own UTF-8 text.
  const std::u16string text = utf8Text ? platform::utf8ToUtf16(utf8Text) : std::u16string();
  // A null UTF-8 text stays null rather than becoming an empty string.
  return ReportError(id, utf8Text ? text.c_str() : static_cast<const char16_t*>(nullptr), argument,
                     releaseSource);
}

void PlayerContext::SetStatusText(uint32_t id) { notifier->ShowStatusText(id); }

void PlayerContext::SetPlayerState(uint32_t state, bool alsoEngine) {
  // Only a download's engine takes the state, and only when the caller asks; the notifier is told
  // in every case.
  if (engine->GetSourceType() == kSourceDownload && alsoEngine) engine->SetState(state);
  notifier->SetPlayerState(state);
}

uint32_t PlayerContext::StreamFinished(uint32_t part) { return engine->OnSourceEnd(part); }
bool PlayerContext::TakeRepeat() { return engine->TakeRepeat(); }
uint32_t PlayerContext::CheckConnection(uint32_t value) { return engine->CheckConnection(value); }

// The slew is spent linearly, elapsed ms divided by slewParts: slewMs 80 with slewParts 4 is 80 at
// the report, 55 after 100 ms and gone after 320 ms. Reaching zero or crossing it clears slewMs,
// so later calls return 0 at once.
int64_t PlayerContext::Slew() {
  if (slewMs == 0) return 0;
  const int64_t gone = static_cast<int64_t>(platform::monotonicMs() - slewFromMs) / slewParts;
  const int64_t left = slewMs > 0 ? slewMs - gone : slewMs + gone;
  if ((slewMs > 0) != (left > 0) || left == 0) {
    slewMs = 0;
    return 0;
  }
  return left;
}

uint32_t PlayerContext::Shown() {
  return clock ? static_cast<uint32_t>(static_cast<int64_t>(clock->GetTime()) + Slew()) : 0;
}

void PlayerContext::SetPosition(uint32_t ms) {
  std::lock_guard<std::mutex> guard(holdLock);
  // An explicit position cancels any slew. Under a hold it only moves where the hold will release.
  slewMs = 0;
  if (held)
    heldAt = ms;
  else if (clock)
    clock->SetTime(ms);
}

void PlayerContext::FollowSound(uint32_t ms, uint32_t serial) {
  std::lock_guard<std::mutex> guard(holdLock);
  if (!OfThisStart(serial)) return;
  if (held) {
    heldAt = ms;
    // Heard up to here now: let go later, the clock goes on from this
    // report, not from the first sound again (it ran that far ahead).
    if (soundHeardAt) soundHeardAt = platform::monotonicMs();
    return;
  }
  if (!clock) return;
  // The clock jumps to the heard time while the shown time eases across. If the clock was 60 ms
  // ahead, slewMs 60 with parts 4 fades over 240 ms. Beyond kSlewLimitMs ahead, parts 2 halves
  // that time. Behind by more than the limit, the jump shows at once.
  const int64_t ahead = static_cast<int64_t>(Shown()) - static_cast<int64_t>(ms);
  clock->SetTime(ms);
  slewMs = ahead >= -kSlewLimitMs ? ahead : 0;
  slewParts = ahead > kSlewLimitMs ? 2 : 4;
  slewFromMs = platform::monotonicMs();
}

uint32_t PlayerContext::GetPosition() {
  std::lock_guard<std::mutex> guard(holdLock);
  // GetPosition gives the slewed view, HeardPosition the raw clock; both report heldAt under a
  // hold.
  return held ? heldAt : Shown();
}

uint32_t PlayerContext::HeardPosition() {
  std::lock_guard<std::mutex> guard(holdLock);
  if (held) return heldAt;
  return clock ? clock->GetTime() : 0;
}

void PlayerContext::HoldClock() {
  std::lock_guard<std::mutex> guard(holdLock);
  // Outside a start hold a pause freezes heldAt at the shown time. Within one, it only marks the
  // pause and adds the sound heard since soundHeardAt to heldAt, so that a release resumes from
  // there.
  paused = true;
  if (held) {
    // Within a start hold: where the sound heard so far has got to.
    if (soundHeardAt) {
      heldAt += static_cast<uint32_t>(platform::monotonicMs() - soundHeardAt);
      soundHeardAt = 0;
      heardBeforePause = true;
    }
    return;
  }
  heldAt = Shown();
  slewMs = 0;
  held = true;
}

void PlayerContext::ReleaseClock() {
  std::lock_guard<std::mutex> guard(holdLock);
  paused = false;
  if (!held) return;
  // A start still waits for sound or picture, so the hold stays. Sound heard before the pause
  // starts counting again from now.
  if (waitingFor) {
    if (heardBeforePause) soundHeardAt = platform::monotonicMs();
    heardBeforePause = false;
    return;
  }
  held = false;
  // The clock ran on underneath: set it back to where the hold stood.
  if (clock) clock->SetTime(heldAt);
}

void PlayerContext::DropClockHold() {
  {
    std::lock_guard<std::mutex> guard(holdLock);
    // Everything is cleared in one step, then waiters wake: AwaitSound's condition (!held) now
    // holds.
    held = paused = heardBeforePause = soundLeads = false;
    waitingFor = 0;
    soundHeardAt = 0;
    slewMs = 0;
  }
  started.notify_all();
}

void PlayerContext::HoldClockUntilStarted(bool sound, bool picture) {
  {
    std::lock_guard<std::mutex> guard(holdLock);
    // An existing hold keeps its heldAt; otherwise the hold starts at the shown time. Asking for
    // neither sound nor picture releases it at once with the clock set to heldAt.
    if (!held) heldAt = Shown();
    slewMs = 0;
    held = true;
    // A new start (a play, or a seek from a pause) waits afresh.
    paused = heardBeforePause = false;
    soundHeardAt = 0;
    waitingFor = (sound ? kWaitSound : 0) | (picture ? kWaitPicture : 0);
    soundLeads = sound;
    ++startSerial;
    if (waitingFor == 0) {
      held = false;
      if (clock) clock->SetTime(heldAt);
    }
  }
  started.notify_all();
}

void PlayerContext::Started(uint32_t what, uint32_t serial) {
  {
    std::lock_guard<std::mutex> guard(holdLock);
    // Ignored unless a hold of this start waits for this very event. The hold lifts only when
    // everything asked for has come, and only if not paused.
    if (!held || !(waitingFor & what) || !OfThisStart(serial)) return;
    waitingFor &= ~what;
    // Paused meanwhile: the Play lets it go.
    if (!waitingFor && !paused) {
      held = false;
      // From where the sound heard meanwhile has got to.
      const uint64_t since = soundHeardAt ? platform::monotonicMs() - soundHeardAt : 0;
      if (clock) clock->SetTime(heldAt + static_cast<uint32_t>(since));
    }
  }
  started.notify_all();
}

bool PlayerContext::AwaitSound(uint32_t ms) {
  std::unique_lock<std::mutex> guard(holdLock);
  // False when ms pass with the hold still waiting for sound.
  return started.wait_for(guard, std::chrono::milliseconds(ms), [this] { return !held || !(waitingFor & kWaitSound); });
}

void PlayerContext::SoundStarted(bool heard, uint32_t serial) {
  {
    std::lock_guard<std::mutex> guard(holdLock);
    // Sound heard while paused is only flagged, and ReleaseClock starts its count. A report with
    // heard false still ends the wait for sound without advancing heldAt.
    if (heard && held && (waitingFor & kWaitSound) && OfThisStart(serial)) {
      if (paused)
        heardBeforePause = true;
      else
        soundHeardAt = platform::monotonicMs();
    }
  }
  Started(kWaitSound, serial);
}

void PlayerContext::SoundEnded(uint32_t serial) {
  {
    std::lock_guard<std::mutex> guard(holdLock);
    if (!OfThisStart(serial)) return;
    // Ended sound no longer leads, which lets StartAtPicture take over a start still waiting for a
    // picture.
    soundLeads = false;
  }
  Started(kWaitSound, serial);
}

void PlayerContext::PictureShown(uint32_t serial) { Started(kWaitPicture, serial); }

bool PlayerContext::StartAtPicture(uint32_t ms, uint32_t serial) {
  std::lock_guard<std::mutex> guard(holdLock);
  // Only a hold waiting solely for a picture of the current start, with no sound leading, may
  // move, and only forward: with heldAt 5000 a picture at 5200 gives 5200, while one at 4900
  // leaves it.
  if (!held || soundLeads || waitingFor != kWaitPicture || serial != startSerial) return false;
  if (ms > heldAt) heldAt = ms;
  return true;
}

void PlayerContext::PictureAhead(uint32_t serial) { Started(kWaitPicture, serial); }

uint32_t PlayerContext::StartSerial() {
  std::lock_guard<std::mutex> guard(holdLock);
  return startSerial;
}

void PlayerContext::ExpectArea(bool expect) {
  {
    std::lock_guard<std::mutex> guard(holdLock);
    // While areaPending is true, AwaitArea waits until ExpectArea(false) or AreaSettled, up to its
    // limit, and returns false on timeout.
    areaPending = expect;
  }
  started.notify_all();
}

void PlayerContext::AreaSettled() { ExpectArea(false); }

bool PlayerContext::AreaExpected() {
  std::lock_guard<std::mutex> guard(holdLock);
  return areaPending;
}

bool PlayerContext::AwaitArea(uint32_t ms) {
  std::unique_lock<std::mutex> guard(holdLock);
  return started.wait_for(guard, std::chrono::milliseconds(ms), [this] { return !areaPending; });
}

void PlayerContext::NotifyVideoSize(uint32_t width, uint32_t height, uint32_t flag) {
  notifier->SetVideoGeometry(width, height, flag);
}

bool PlayerContext::AwaitWindowSettled(uint32_t limitMs, const std::function<bool()>& stop) {
  return engine->AwaitWindowSettled(limitMs, stop);
}

HWND PlayerContext::GetVideoWindow() { return notifier ? notifier->GetMainWindow() : nullptr; }
HINSTANCE PlayerContext::GetInstance() { return notifier ? notifier->GetInstance() : nullptr; }
void PlayerContext::SetBufferLevel(uint32_t percent) { notifier->SetBufferLevel(percent); }
void PlayerContext::SetProgress(uint32_t value) { notifier->SetProgress(value); }
void PlayerContext::GetStatus(ClipEntryInfo* out) { notifier->GetEntryInfo(out); }
uint32_t PlayerContext::Play(int32_t positionMs) { return engine->Play(positionMs); }
void PlayerContext::SetText(const char16_t* text) { notifier->SetText(text); }
void PlayerContext::EnableCommand(uint32_t id, uint32_t enable) { notifier->EnableCommand(id, enable); }

uint32_t PlayerContext::SelectCodec(const char16_t* name, uint32_t startMs, uint32_t endMs, uint32_t trackId) {
  engine->SetState(kStateOpened);
  return engine->SelectCodec(name, startMs, endMs, trackId);
}

uint32_t PlayerContext::OpenComplete(uint32_t code) {
  if (code != 0) engine->SetState(kStateNotOpened);
  return notifier->OpenComplete(code);
}

void PlayerContext::WriteDebugLine(uint32_t x, uint32_t y, const char16_t* text) {
  engine->WriteDebugLine(x, y, text);
}

uint32_t PlayerContext::ReleaseDownloadLock() { return engine->ReleaseDownloadLock(); }

// Defined here so that the media source base builds without Windows headers.
void MediaSource::SignalOpenResult(uint32_t code) {
  if (context) context->OpenComplete(code);
}

namespace {

char* NewText(const std::string& s) {
  // Allocated with new[], so the taker must free it with delete[].
  char* out = new char[s.size() + 1];
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

// OS and PROC values from the version and system information.
void SystemValues(DeviceInfoValues* v) {
  OSVERSIONINFOW ver = {};
  ver.dwOSVersionInfoSize = sizeof(ver);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GetVersionExW(&ver);
#pragma GCC diagnostic pop
  SYSTEM_INFO si = {};
  GetSystemInfo(&si);
  const bool nt = ver.dwPlatformId == VER_PLATFORM_WIN32_NT;
  v->os = OsText(nt, ver.dwMajorVersion, ver.dwMinorVersion);
  v->processor = nt ? ProcessorTextNt(si.wProcessorArchitecture, si.wProcessorLevel)
                    : ProcessorText9x(si.dwProcessorType);
}

// A 1 x 1 bitmap compatible with the window's device context tells the
// pixel layout of a 16-bit display.
int ProbeDisplay(HDC dc) {
  // With null bits, the first GetDIBits fills only the header. When it reports BI_BITFIELDS, the
  // second call fills the three colour masks that follow it, which the struct has room for.
  // Returns -1 when no bitmap can be made.
  HBITMAP bmp = CreateCompatibleBitmap(dc, 1, 1);
  if (!bmp) return -1;
  struct {
    BITMAPINFOHEADER h;
    DWORD masks[256];
  } info = {};
  info.h.biSize = sizeof(BITMAPINFOHEADER);
  GetDIBits(dc, bmp, 0, 1, nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  if (info.h.biCompression == BI_BITFIELDS)
    GetDIBits(dc, bmp, 0, 1, nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  DeleteObject(bmp);
  const bool fields = info.h.biCompression == BI_BITFIELDS;
  return DisplayProbe(info.h.biBitCount, fields, info.masks[0], info.masks[1], info.masks[2]);
}

std::u16string DisplayValue(HWND window) {
  HDC dc = GetDC(window);
  // Without a DC the placeholder text is returned unprobed.
  if (!dc) return u"????";
  const int bits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
  // Only a 16-bit display is probed, since its channel layout is not told by the bit count alone.
  const int probe = bits == 16 ? ProbeDisplay(dc) : 0;
  ReleaseDC(window, dc);
  return DisplayText(static_cast<uint32_t>(bits), probe);
}

uint32_t SupportedRates() {
  uint32_t supported = 0;
  for (int i = 0; i < 8; ++i) {
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = kProbeRatesHz[i];
    f.wBitsPerSample = 16;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = kProbeRatesHz[i] * 4;
    // Bit i is set unless the mapper rejects 16-bit stereo at rate i with WAVERR_BADFORMAT; any
    // other error still counts as supported.
    if (waveOutOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY) != WAVERR_BADFORMAT)
      supported |= 1u << i;
  }
  return supported;
}

}  // namespace

char* PlayerContext::BuildDeviceInfo() {
  DeviceInfoValues v;
  SystemValues(&v);
  MEMORYSTATUSEX mem = {};
  mem.dwLength = sizeof(mem);
  GlobalMemoryStatusEx(&mem);
  // Free physical memory in thousands of bytes, capped at 0x7FFFFFFF so that the int32 cannot turn
  // negative.
  const uint64_t kb = mem.ullAvailPhys / 1000;
  v.memoryKb = kb > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(kb);
  v.display = DisplayValue(GetVideoWindow());
  v.samplingRates = SamplingRatesText(SupportedRates());
  WAVEOUTCAPSW caps = {};
  const bool haveCaps = waveOutGetDevCapsW(WAVE_MAPPER, &caps, sizeof(caps)) == MMSYSERR_NOERROR;
  const DWORD f8 = WAVE_FORMAT_1M08 | WAVE_FORMAT_1S08 | WAVE_FORMAT_2M08 | WAVE_FORMAT_2S08 |
                   WAVE_FORMAT_4M08 | WAVE_FORMAT_4S08;
  const DWORD f16 = WAVE_FORMAT_1M16 | WAVE_FORMAT_1S16 | WAVE_FORMAT_2M16 | WAVE_FORMAT_2S16 |
                    WAVE_FORMAT_4M16 | WAVE_FORMAT_4S16;
  // Each flag holds only when the caps were read and list some mono or stereo format of that
  // sample size at any rate.
  v.bitsPerSample = BitsPerSampleText(haveCaps && (caps.dwFormats & f8), haveCaps && (caps.dwFormats & f16));
  return NewText(ComposeDeviceInfo(v));
}

char* PlayerContext::BuildUserAgent() {
  wchar_t language[16] = {};
  // At most 15 characters and a terminator. A missing string leaves the zeroed buffer empty.
  LoadStringW(GetInstance(), ids::kStrLanguage, language, 16);
  return NewText(ComposeUserAgent(reinterpret_cast<const char16_t*>(language)));
}

char* PlayerContext::BuildNetworkType() { return NewText("UNKNOWN"); }
