#include "video_playout_thread.h"

#include <process.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "engine/media_types.h"
#include "engine/player_ids.h"
#include "media_source.h"
#include "player_context.h"
#include "player_controller.h"
#include "shell/engine_services.h"
#include "video_renderer.h"

VideoPlayoutThread::VideoPlayoutThread(PlayerContext* c, MediaSource* s, PlayerShellServices* sh)
    : context(c), source(s), shell(sh) {
  runEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CreateRenderer();
}

VideoPlayoutThread::~VideoPlayoutThread() {
  Join();
  if (thread) CloseHandle(thread);
  if (runEvent) CloseHandle(runEvent);
  vdec_destroy(&decoder);
  FreeInputBuffers();
  delete currentRenderer;  // the one renderer fills all three slots
}

uint32_t VideoPlayoutThread::CreateRenderer() {
  uint32_t ready = 0;
  DisplayFormat format = {};
  VideoRenderer* r = CreateVideoRenderer(&ready, &format, 0, context ? context->GetVideoWindow() : nullptr, shell);
  if (!r || !ready) {
    delete r;
    rendererReady = 0;
    return kRendererNotReady;
  }
  currentRenderer = fullScreenRenderer = windowRenderer = r;
  drawLeft = drawTop = 0;
  rendererReady = 1;
  return 0;
}

uint32_t VideoPlayoutThread::Start() {
  if (thread) {
    // Play after Stop needs a thread again, or the clock runs with no
    // picture. A run that outlived Stop's wait was told to end and is
    // waited for: beside a new one it would share the decoder.
    stopRequested = true;
    SetEvent(runEvent);
    if (WaitForSingleObject(thread, kJoinMs) != WAIT_OBJECT_0) return kThreadNotCreated;
    CloseHandle(thread);
    thread = nullptr;
  }
  stopRequested = false;
  pictureShown = false;
  // Not when the decoder is made: a seek during the start (the decoder
  // made, the window grown) was lost, its pictures' clock not this run's.
  resyncRequested = 0;
  readsHeld = 0;
  reading = 0;
  unsigned id = 0;
  const uintptr_t h = _beginthreadex(nullptr, 0, &ThreadMain, this, CREATE_SUSPENDED, &id);
  if (h == 0) return kThreadNotCreated;
  thread = reinterpret_cast<HANDLE>(h);
  threadId = id;
  SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL);
  ResumeThread(thread);
  SetEvent(runEvent);
  return 0;
}

unsigned __stdcall VideoPlayoutThread::ThreadMain(void* self) {
  return static_cast<VideoPlayoutThread*>(self)->Run();
}

uint32_t VideoPlayoutThread::Pause() {
  ResetEvent(runEvent);
  if (source->GetSourceType() == kSourceStream) return 0;
  // Read on, the thread touched the tracks a seek moves, and took the
  // place's first picture for the run before: the resynchronisation then
  // dropped it, and the decoder, reset, went on from the picture after it.
  InterlockedExchange(&readsHeld, 1);
  if (GetCurrentThreadId() != threadId)
    for (const DWORD from = GetTickCount(); reading && GetTickCount() - from < kReadWaitMs;) Sleep(1);
  return 0;
}

uint32_t VideoPlayoutThread::Resume(int32_t positionMs) {
  if (positionMs >= 0) resyncRequested = 1;
  InterlockedExchange(&readsHeld, 0);
  SetEvent(runEvent);
  return 0;
}

bool VideoPlayoutThread::BeginRead() {
  for (;;) {
    InterlockedExchange(&reading, 1);
    // Held first: a seek asks its resynchronisation before it lets go.
    const bool held = readsHeld != 0;
    if (!held && resyncRequested) break;
    if (!held && !source->PicturesWaitForSound()) return true;
    InterlockedExchange(&reading, 0);
    if (Stopping()) return false;
    if (held)
      WaitForSingleObject(runEvent, kReadSliceMs);
    else
      Sleep(kReadSliceMs);
  }
  InterlockedExchange(&reading, 0);
  return false;
}

void VideoPlayoutThread::ForgetUnits() {
  std::fill(std::begin(inputSize), std::end(inputSize), 0);
  std::fill(std::begin(layerEnded), std::end(layerEnded), false);
  std::fill(std::begin(pendingStatus), std::end(pendingStatus), kFrameDelivered);
  lastTimestamp = -1;
  lastShownAt = -1;
  // The seek's start hold is made before the resync is asked.
  startSerial = context->StartSerial();
  resyncRequested = 0;
}

uint32_t VideoPlayoutThread::Stop() {
  // This run ends even if the engine plays again before it has.
  stopRequested = true;
  SetEvent(runEvent);
  // An error the thread reports itself can stop the engine from that very
  // thread, which would only wait out the time-out on its own handle.
  if (thread && GetCurrentThreadId() != threadId) WaitForSingleObject(thread, kJoinMs);
  return 0;
}

void VideoPlayoutThread::Join() {
  quit = true;
  if (runEvent) SetEvent(runEvent);
  if (!thread) return;
  // The thread watches `quit` in every wait, so it ends within one slice;
  // freeing what it uses while it runs is never an option.
  if (WaitForSingleObject(thread, 3000) == WAIT_TIMEOUT) WaitForSingleObject(thread, INFINITE);
}

bool VideoPlayoutThread::ThreadEnded() const {
  return !thread || WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
}

void VideoPlayoutThread::GetVideoSize(uint32_t* w, uint32_t* h) {
  if (w) *w = width;
  if (h) *h = height;
}

bool VideoPlayoutThread::AwaitsFirstPicture() const { return !pictureShown; }

uint32_t VideoPlayoutThread::Repaint(uint32_t) {
  if (!pictureShown && context && context->GetEngineState() == kStatePlaying) return 0;
  if (!currentRenderer) return 0;
  return currentRenderer->Open(drawLeft, drawTop, static_cast<int32_t>(width), static_cast<int32_t>(height));
}

void VideoPlayoutThread::SetDisplayMode(uint32_t mode) {
  if (!currentRenderer) return;
  if (mode == 2 || mode == 3) {
    currentRenderer->SetMode(mode);
    fullScreen = mode == 2 ? 1 : 0;
    currentRenderer = mode == 2 ? fullScreenRenderer : windowRenderer;
    currentRenderer->SetMode(mode);
  } else {
    currentRenderer->SetMode(mode);
  }
}

uint32_t VideoPlayoutThread::RenderFrame(const uint8_t* const p[3], int32_t left, int32_t top,
                                         const DisplayFormat& format, uint32_t mode) {
  if (currentRenderer) currentRenderer->Present(p, left, top, format, mode);
  return 0;
}

bool VideoPlayoutThread::Stopping() {
  return quit || stopRequested || context->GetEngineState() >= kStateStopping;
}

void VideoPlayoutThread::FreeInputBuffers() {
  for (uint8_t*& b : inputBuffer) {
    delete[] b;
    b = nullptr;
  }
}

uint32_t VideoPlayoutThread::ReadSetting(const char16_t* name, uint32_t id) {
  uint32_t value = 0;
  if (!shell) return 0;
  HINSTANCE instance = context->GetInstance();
  if (name ? !shell->ReadSettingDword(instance, name, &value) : !shell->ReadSettingDwordById(instance, id, &value))
    return 0;
  return value;
}

void VideoPlayoutThread::WriteDebug(uint32_t y, const char* text) {
  char16_t line[128];
  size_t n = 0;
  for (; text[n] && n + 1 < std::size(line); ++n) line[n] = static_cast<char16_t>(static_cast<uint8_t>(text[n]));
  line[n] = 0;
  context->WriteDebugLine(5, y, line);
}

bool VideoPlayoutThread::ProbeShortHeaderSize(uint32_t layer, bool firstUnitOnly, int* w, int* h) {
  while (!Stopping()) {
    if (!BeginRead()) {
      // No decoder yet to reset: the read after the seek is the place's.
      if (!Stopping()) ForgetUnits();
      continue;
    }
    uint32_t time = 0, length = 0;
    const uint32_t status = source->GetVideoFrame(inputBuffer[layer], inputCapacity[layer], layer, &time, &length);
    InterlockedExchange(&reading, 0);
    inputTime[layer] = static_cast<int32_t>(time);
    inputSize[layer] = static_cast<int32_t>(std::min(length, inputCapacity[layer]));
    pendingStatus[layer] = status;
    if (status == kFrameEndOfMedia) return false;
    if (inputSize[layer] > 0) {
      // The picture header lies in the first bytes; never read past the unit.
      const int32_t probe = std::min<int32_t>(100, inputSize[layer]);
      if (vdec_probe_size(inputBuffer[layer], probe, w, h) != 0 && *w > 0 && *h > 0) return true;
      if (firstUnitOnly) return false;
    } else {
      Wait(40);  // nothing yet: ask again without spinning
    }
  }
  return false;
}

uint32_t VideoPlayoutThread::OpenDecoder() {
  layerCount = std::min(source->GetVideoLayerCount(), kMaxLayers);

  for (uint32_t layer = 0; layer < layerCount && !Stopping(); ++layer) {
    uint32_t capacity = source->GetMaxVideoFrameSize(layer);
    if (capacity == 0) capacity = kDefaultCapacity;
    inputCapacity[layer] = capacity;
    inputBuffer[layer] = new (std::nothrow) uint8_t[capacity];
    if (!inputBuffer[layer]) {
      context->ReportError(ids::kMsgClipCorrupted, static_cast<const char16_t*>(nullptr), 0, true);
      return 0;
    }
  }

  bool shortHeader = false;
  int w = 0, h = 0;
  for (uint32_t layer = 0; layer < layerCount && !Stopping();) {
    if (inputSize[layer] != 0) {
      ++layer;
      continue;
    }
    configData[layer] = source->GetVideoConfig(layer, &configSize[layer]);
    if (configSize[layer] == 12 && configData[layer]) {
      uint16_t words[2];
      std::memcpy(words, configData[layer], sizeof(words));
      // The first picture's header wins over the configuration: recorders
      // write 176 x 144 there whatever the pictures are, and a decoder of
      // the wrong size shows nothing.
      int pw = 0, ph = 0;
      if (ProbeShortHeaderSize(layer, words[0] != 0, &pw, &ph)) {
        w = pw;
        h = ph;
      } else if (words[0] != 0) {
        w = words[0];
        h = words[1];
      }
      shortHeader = true;
    } else if (!configData[layer] || configSize[layer] == 0) {
      if (layer == 0) {
        context->ReportError(ids::kMsgClipCorrupted, static_cast<const char16_t*>(nullptr), 0, true);
        return 0;
      }
      --layerCount;
      continue;
    }
    ++layer;
  }
  if (Stopping()) return 0;
  if (layerCount == 0) {
    context->ReportError(ids::kMsgClipCorrupted, static_cast<const char16_t*>(nullptr), 0, true);
    return 0;
  }

  if (shortHeader) {
    if (!vdec_create_single(&decoder, w, h)) {
      ReportUndecodable(w, h);
      return 0;
    }
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
  } else {
    int32_t sizes[kMaxLayers] = {};
    for (uint32_t i = 0; i < layerCount; ++i) sizes[i] = static_cast<int32_t>(configSize[i]);
    if (!vdec_create(&decoder, configData, sizes, static_cast<int>(layerCount))) {
      vdec_probe_size(configData[0], sizes[0], &w, &h);
      ReportUndecodable(w, h);
      return 0;
    }
    width = static_cast<uint32_t>(vdec_get_width(&decoder));
    height = static_cast<uint32_t>(vdec_get_height(&decoder));
  }
  vdec_set_postfilter(&decoder, static_cast<int>(ReadSetting(nullptr, ids::kSetPostProcessing)));
  return 1;
}

// A clip whose pictures cannot be decoded says so and stops, rather than
// run its clock (and sound) over the logo; a size beyond the decoder's is
// named.
void VideoPlayoutThread::ReportUndecodable(int w, int h) {
  if (Stopping()) return;
  if (decoder.error == VDEC_ERROR_TOO_LARGE && w > 0 && h > 0) {
    const std::string size = std::to_string(w) + " x " + std::to_string(h);
    const std::u16string text(size.begin(), size.end());
    context->ReportError(ids::kMsgClipTooLarge, text.c_str(), 0, true);
  } else {
    context->ReportError(ids::kMsgCannotPlayVideo, static_cast<const char16_t*>(nullptr), 0, true);
  }
}

uint32_t VideoPlayoutThread::DecodeFrame() {
  uint32_t lastStatus = kFrameDelivered;
  for (;;) {
    if (resyncRequested) {
      ForgetUnits();
      vdec_reset(&decoder);
      lastStatus = kFrameDelivered;
    }
    bool ready = false, seek = false;
    for (uint32_t layer = 0; layer < layerCount && !Stopping(); ++layer) {
      if (inputSize[layer] > 0) {
        // A unit read while the decoder was opened keeps the status it came with.
        if (pendingStatus[layer] == kFrameBeforeStart || pendingStatus[layer] == kFrameNoClockAdvance)
          lastStatus = pendingStatus[layer];
        pendingStatus[layer] = kFrameDelivered;
        ready = true;
        continue;
      }
      if (!BeginRead()) {
        seek = !Stopping();
        break;
      }
      uint32_t time = 0, length = 0;
      const uint32_t status =
          source->GetVideoFrame(inputBuffer[layer], inputCapacity[layer], layer, &time, &length);
      InterlockedExchange(&reading, 0);
      inputTime[layer] = static_cast<int32_t>(time);
      inputSize[layer] = static_cast<int32_t>(std::min(length, inputCapacity[layer]));
      if (status == kFrameEndOfMedia) {
        inputSize[layer] = 0;
        layerEnded[layer] = true;
        if (layerCount == 1 || (layerEnded[0] && layerEnded[1])) return kFrameEndOfMedia;
        continue;
      }
      if (status == kFrameDelivered || status == kFrameBeforeStart || status == kFrameNoClockAdvance ||
          status == kFrameLater) {
        // The enhancement layer alone cannot go on once the base has ended.
        if (layer == 1 && status == kFrameLater && layerEnded[0]) return kFrameEndOfMedia;
        if (inputSize[layer] > 0)
          ready = true;
        else
          inputSize[layer] = 0;
        if (status != kFrameLater) lastStatus = status;
        continue;
      }
      return status;
    }
    if (seek) continue;  // taken up above, then read from its place
    if (!ready || Stopping()) return kFrameLater;

    uint8_t* inputs[kMaxLayers] = {inputBuffer[0], inputBuffer[1], inputBuffer[2], inputBuffer[3]};
    const int decoded = vdec_decode_frame(&decoder, inputs, inputTime, inputSize, nullptr);
    outputPicture = vdec_get_output_frame(&decoder);
    if (waitForIntra) {
      // A live stream joined between intra pictures shows nothing until one.
      if ((vdec_get_current_layer(&decoder) != 0 || !vdec_is_intra(&decoder)) && !Stopping()) continue;
      waitForIntra = 0;
    }
    return decoded ? lastStatus : kFrameDelivered;
  }
}

void VideoPlayoutThread::HoldUntil(int32_t timestamp, bool first) {
  // In slices, so that a stop, a seek or a clock that jumps is seen at once
  // and a wrong time stamp cannot keep the thread from ending.
  for (bool waited = false;; waited = true) {
    if (Stopping() || resyncRequested) return;
    // A sound that ends meanwhile leaves the clock to this picture.
    if (first && context->StartAtPicture(static_cast<uint32_t>(std::max(timestamp, 0)), startSerial)) return;
    const int32_t d = timestamp - static_cast<int32_t>(context->GetPosition());
    if (d <= 0) {
      if (waited) wakes[wakeCount++ % kWakeHistory] = -d;
      return;
    }
    Wait(static_cast<uint32_t>(std::min<int32_t>(d, kEarlyMs)));
  }
}

int32_t VideoPlayoutThread::WakeLate() const {
  if (wakeCount < kWakeHistory) return 0;
  return *std::min_element(std::begin(wakes), std::end(wakes));
}

void VideoPlayoutThread::AwaitSound() {
  // Counted while playing only: a paused device plays nothing either.
  for (uint32_t waited = 0; waited < kSoundLimitMs && !Stopping() && !resyncRequested;) {
    if (context->AwaitSound(kSoundSliceMs)) return;
    if (WaitForSingleObject(runEvent, 0) == WAIT_OBJECT_0) waited += kSoundSliceMs;
  }
}

bool VideoPlayoutThread::AreaHolds() {
  RECT r = {};
  HWND area = GetDlgItem(context->GetVideoWindow(), ids::kVideoControl);
  return area && GetClientRect(area, &r) && r.right >= static_cast<LONG>(width) &&
         r.bottom >= static_cast<LONG>(height);
}

uint32_t VideoPlayoutThread::Run() {
  const uint32_t flags = source->GetContentFlags();
  waitForIntra = source->IsLive();
  std::memset(&decoder, 0, sizeof(decoder));
  layerCount = 0;
  std::fill(std::begin(inputSize), std::end(inputSize), 0);
  std::fill(std::begin(inputTime), std::end(inputTime), 0);
  std::fill(std::begin(layerEnded), std::end(layerEnded), false);
  std::fill(std::begin(pendingStatus), std::end(pendingStatus), kFrameDelivered);
  counters = Counters{};
  lastTimestamp = -1;
  lastShownAt = -1;
  startSerial = context->StartSerial();
  debugLevel = ReadSetting(u"Debug", 0);

  if (!rendererReady) {
    context->AreaSettled();
    FreeInputBuffers();
    context->StreamFinished(2);
    return kNoRenderer;
  }

  if (OpenDecoder()) {
    const int32_t paddedWidth = static_cast<int32_t>((width + 15) & ~15u);
    const int32_t paddedHeight = static_cast<int32_t>((height + 15) & ~15u);
    sourceFormat = DisplayFormat{};
    sourceFormat.bitsPerPixel = 12;
    sourceFormat.height = static_cast<int32_t>(height);
    sourceFormat.width = static_cast<int32_t>(width);
    sourceFormat.kind = kDisplayKindPlanarYuv420;
    sourceFormat.pitch = paddedWidth;
    sourceFormat.rows = paddedHeight;
    frameArea = static_cast<uint32_t>(paddedWidth) * static_cast<uint32_t>(paddedHeight);

    // The window takes the pictures' size, and the shell lets the Pause
    // button go with it. An area that must grow takes it once the first
    // picture is on the surface: told before, it grew and stood black while
    // that picture was read and decoded (tens of milliseconds from a
    // stream). An area that holds the pictures takes it as soon as it is
    // known: told once the first was up, a Pause clicked before then was
    // lost, the sound's start and a whole lead of pictures that start later
    // than their sound (up to 1.5 s) included.
    bool sizeTold = false;
    auto tellSize = [&] {
      if (!sizeTold) context->NotifyVideoSize(width, height, 0);
      sizeTold = true;
    };
    // A start whose silence waits for the area grows it now, before that
    // plays, with the logo standing in it; the first picture then goes up
    // as its sound is heard, as in an area that holds it already.
    if (context->AreaExpected()) {
      const bool holds = AreaHolds();
      tellSize();
      if (!holds) context->AwaitWindowSettled(kSettleLimitMs, [this] { return Stopping(); });
    }
    context->AreaSettled();
    if (flags > kContentAudio) {
      char text[96];
      while (!Stopping()) {
        const uint32_t iteration = ++counters.iterations;
        bool stop = false;
        while (WaitForSingleObject(runEvent, 500) == WAIT_TIMEOUT)
          if ((stop = Stopping())) break;
        if (stop || Stopping()) break;
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
        // A still image shows exactly one picture.
        if (flags >= kContentStill && iteration >= 2) break;
        const uint32_t status = DecodeFrame();
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
        if (status == kFrameBeforeStart) continue;  // decoded as a reference, never shown
        if (status == kFrameEndOfMedia) break;
        if (status != kFrameDelivered && status != kFrameNoClockAdvance) {
          // Nothing new (26, or a status the source has no picture for):
          // ask again soon instead of showing the last picture again (after
          // 200 ms, the pictures that came meanwhile were late and dropped).
          Wait(kLaterMs);
          continue;
        }

        // The first picture decoded, whatever its time: its area is told now.
        if (!sizeTold && AreaHolds()) tellSize();
        const uint32_t layer = static_cast<uint32_t>(vdec_get_current_layer(&decoder));
        const uint32_t notNewer = status == kFrameNoClockAdvance ? 1 : 0;
        const uint32_t now = context->GetPosition();
        const int32_t t = vdec_get_timestamp(&decoder);
        const int32_t d = t - static_cast<int32_t>(now);
        if (debugLevel >= 1) {
          std::snprintf(text, sizeof(text), "C: %d ms V: %d ms D: %d ms", static_cast<int>(now), t, d);
          WriteDebug(56, text);
        }
        const int32_t interval = lastTimestamp < 0 ? 0 : t - lastTimestamp;
        lastTimestamp = t;
        // The first picture of a start whose clock waits for it alone is
        // due now, early or late: the picture on show at a place sought
        // may be most of an interval before it.
        const bool first = lastShownAt < 0;
        const bool due = first && context->StartAtPicture(static_cast<uint32_t>(std::max(t, 0)), startSerial);
        // A file's first picture ahead of the place (pictures that start
        // later than their sound) leaves the clock to the sound: held for it
        // too, the clock stood at the place until a played buffer moved it
        // (500 ms on), and the pictures due meanwhile came late and were
        // dropped.
        if (first && !due && d > 0 && source->GetSourceType() != kSourceStream) context->PictureAhead(startSerial);
        // Late for the sound heard too: a clock slewing after a device that
        // stalled runs ahead of it.
        const int32_t late = std::max(d, t - static_cast<int32_t>(context->HeardPosition()));
        if (!due && IsLate(late, iteration)) {
          source->ReportStatistics(now, static_cast<uint32_t>(t), layer, 1, notNewer);
          ++counters.skipped;
          continue;
        }
        if (!due && d >= HoldFrom(interval)) {
          ++counters.held;
          HoldUntil(t, first);
          if (resyncRequested) continue;  // a seek came: this picture is stale
        }
        if (lastShownAt >= 0) {
          // The picture before came late: it stands its least first. (A
          // clock set back, by a seek or a resume, owes it nothing.)
          const int64_t at = context->GetPosition();
          const int64_t since = at - lastShownAt;
          // The first of a start stands a whole interval: the clock, let go
          // from where the sound has got to meanwhile, may find the next one
          // late already, and the grabs saw it for 14-19 ms, or missed it.
          const int32_t stand = lastWasFirst ? std::max(MinStand(interval), interval) : MinStand(interval);
          if (since >= 0 && since < stand) {
            ++counters.spaced;
            HoldUntil(static_cast<int32_t>(std::max(lastShownAt + stand - WakeLate(), at + 1)));
            if (resyncRequested) continue;
          }
        }
        if (Stopping()) break;
        source->ReportStatistics(context->GetPosition(), static_cast<uint32_t>(t), layer, 0, notNewer);
        if (outputPicture) {
          planes[0] = outputPicture;
          planes[1] = outputPicture + frameArea;
          planes[2] = planes[1] + frameArea / 4;
          // The picture a start's clock waits on goes up as its sound is
          // heard: up at once, it stood while the device played the silence
          // ahead of the sound (0.5-0.8 s under Wine), shown by the repaint
          // of the area. An area that must grow for it and was not grown
          // above (no silence waited for it) grows first: grown after, on a
          // loaded machine it took long enough for the next pictures to
          // come late and be dropped.
          const bool growFirst = !sizeTold && !AreaHolds();
          if (!growFirst) {
            AwaitSound();
            if (Stopping()) break;
            if (resyncRequested) continue;
          } else {
            // Into the surface only, so that the shell's repaint of the
            // grown area shows it; drawn once that is done, and the clock
            // (held) let go only then. Drawn at once into the old area, the
            // resize (0.7 s on a loaded machine) hid it and the next ones,
            // which came late and were dropped; drawn once the area had
            // grown, the repaint that follows the resize erased it.
            currentRenderer->Present(planes, drawLeft, drawTop, sourceFormat, 2 | VideoRenderer::kModeNoDraw);
            pictureShown = true;
            tellSize();
            context->AwaitWindowSettled(kSettleLimitMs, [this] { return Stopping(); });
            if (Stopping()) break;
            AwaitSound();
            if (Stopping()) break;
            if (resyncRequested) continue;
          }
          // Told first: a repaint meanwhile would draw the logo over it.
          pictureShown = true;
          RenderFrame(planes, drawLeft, drawTop, sourceFormat, 2);
          lastWasFirst = lastShownAt < 0;
          // Read once the start's clock is let go: let go from where the
          // sound heard meanwhile has got to, it moved on by the time this
          // picture took to go up (60-100 ms under load), and the next,
          // due at once, replaced it before it reached the screen.
          context->PictureShown(startSerial);
          lastShownAt = context->GetPosition();
          // Not waited for: any repaint of the area draws the surface.
          // Waited for once the sound was heard, the shell's relayout and
          // repaint (0.6 s on a loaded machine) held the picture back while
          // the sound ran on, and the clock, let go from there, found the
          // next 27 late.
          tellSize();
          ++counters.presented;
        }
      }

      ClipEntryInfo entry = {};
      context->GetStatus(&entry);
      if (fullScreen && entry.playCount <= 1 && planes[0] && windowRenderer) {
        windowRenderer->Present(planes, drawLeft, drawTop, sourceFormat, 2);
        currentRenderer = fullScreenRenderer;
      }
    }
    if (!Stopping()) tellSize();  // a run that ended before a picture was due
    if (debugLevel >= 3) {
      char text[96];
      std::snprintf(text, sizeof(text), "Frames Decoded: %u: Skipped: %u Held: %u", counters.iterations,
                    counters.skipped, counters.held);
      WriteDebug(84, text);
    }
  }

  vdec_destroy(&decoder);
  FreeInputBuffers();
  // A run that showed no picture must not leave the clock waiting for one,
  // nor the sound for the area.
  context->AreaSettled();
  context->PictureShown();
  context->StreamFinished(2);
  return 0;
}
