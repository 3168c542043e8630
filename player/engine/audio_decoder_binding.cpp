#include "audio_decoder_binding.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/audio_timing.h"
#include "engine/media_types.h"
#include "engine/player_ids.h"
#include "media_source.h"
#include "player_context.h"
#include "shell/engine_services.h"
#include "wave_out_device.h"

using namespace audio_timing;

namespace {

constexpr uint32_t kCodecAmr = 0, kCodecEvrc = 1, kCodecAac = 2;
constexpr uint32_t kNoEntry = 35, kNotBound = 34, kNoMemory = 14, kNotConfigured = 37, kNoDevice = 29;
constexpr DWORD kSliceMs = 50;
// The drain looks at the device's position this often: the close follows the
// last sound by no more than that.
constexpr DWORD kDrainSliceMs = 10;

// Bytes of the buffer up to the end of its last sample that is not
// silence (8-bit PCM's silence is the middle value); 0 for a silent one.
uint32_t SoundingBytes(const uint8_t* pcm, uint32_t bytes, uint32_t blockAlign, uint32_t bits) {
  const uint8_t quiet = bits == 8 ? 0x80 : 0;
  uint32_t end = bytes;
  while (end > 0 && pcm[end - 1] == quiet) --end;
  if (blockAlign > 1) end = (end + blockAlign - 1) / blockAlign * blockAlign;
  return end < bytes ? end : bytes;
}

std::u16string Widen(const char* s) {
  std::u16string out;
  while (s && *s) out.push_back(static_cast<unsigned char>(*s++));
  return out;
}

}  // namespace

AudioDecoderBinding::AudioDecoderBinding(PlayerContext* ctx, MediaSource* src, PlayerShellServices* sh,
                                         WaveOutApi* a)
    : context(ctx), source(src), shell(sh), api(a) {
  runEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  uint32_t debug = 0;
  if (ReadDword(u"Debug", &debug)) debugLevel = debug;
}

AudioDecoderBinding::~AudioDecoderBinding() {
  // The thread runs inside the library (Decode calls ReadFrame): it must
  // have ended before the library goes, however long that takes.
  EndThread(INFINITE);
  if (runEvent) CloseHandle(runEvent);
  runEvent = nullptr;
  delete device;
  device = nullptr;
  if (decoder) decoder->Stop();
  if (freeInterface) freeInterface(&decoder);
  decoder = nullptr;
  if (library) FreeLibrary(library);
  library = nullptr;
}

bool AudioDecoderBinding::ReadDword(const char16_t* name, uint32_t* value) {
  if (!shell) return false;
  return shell->ReadSettingDword(context ? context->GetInstance() : nullptr, name, value);
}

void AudioDecoderBinding::ShowDebugBox(const char16_t* text, const char16_t* title) {
  if (debugLevel == 0) return;
  MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text), reinterpret_cast<LPCWSTR>(title), MB_OK);
}

void AudioDecoderBinding::WriteDebugLine(uint32_t line, const char* text) {
  if (debugLevel == 0 || !context) return;
  context->WriteDebugLine(5, 14 * line, Widen(text).c_str());
}

bool AudioDecoderBinding::EndThread(DWORD limitMs) {
  if (!thread) return true;
  quit = 1;
  if (runEvent) SetEvent(runEvent);
  if (GetCurrentThreadId() == threadId) return false;  // a report from the thread itself
  if (WaitForSingleObject(thread, limitMs) != WAIT_OBJECT_0) return false;
  CloseHandle(thread);
  thread = nullptr;
  threadId = 0;
  return true;
}

void AudioDecoderBinding::ReleaseBinding() {
  EndThread(INFINITE);
  if (decoder) {
    decoder->Stop();
    decoder->Destroy(1);
    decoder = nullptr;
  }
  if (library) {
    if (freeInterface) freeInterface(&decoder);
    FreeLibrary(library);
    library = nullptr;
  }
  getInterface = nullptr;
  freeInterface = nullptr;
}

uint32_t AudioDecoderBinding::LoadCodec(const CodecEntry& entry, uint32_t startMs, uint32_t endMs, uint32_t trackId) {
  if (configured || (entry.type == codecType && library && entry.type != kCodecAac)) {
    configured = 1;
    SetPlayRange(startMs, endMs);
    return 0;
  }
  ReleaseBinding();
  ++loadCount;
  library = LoadLibraryW(reinterpret_cast<LPCWSTR>(entry.libraryFile));
  if (!library) return kNotBound;
  getInterface = reinterpret_cast<GetInterfaceFn*>(reinterpret_cast<void*>(GetProcAddress(library, "GetInterface")));
  freeInterface = reinterpret_cast<FreeInterfaceFn*>(reinterpret_cast<void*>(GetProcAddress(library, "FreeInterface")));
  if (!getInterface || !freeInterface) return kNotBound;  // the library stays loaded
  getInterface(&decoder, this);
  if (!decoder) {
    FreeLibrary(library);
    library = nullptr;
    getInterface = nullptr;
    freeInterface = nullptr;
    codecType = kNoCodec;
    return kNotBound;
  }
  codecType = entry.type;
  startTime = startMs;
  endTime = endMs;
  return SelectTrack(trackId);
}

uint32_t AudioDecoderBinding::SelectTrack(uint32_t trackId) {
  const uint32_t startMs = startTime, endMs = endTime;
  if (!decoder || !source) return kNotBound;
  AudioCodecConfig* config = nullptr;
  settings = AudioDecoderSettings{};
  if (codecType == kCodecAac) {
    uint32_t length = 0;
    codecConfig.data = source->GetAudioConfig(trackId, &length);
    codecConfig.length = length;
    config = &codecConfig;
    settings.sampleRate = 0;
    settings.channels = 2;
    settings.flag = 1;
  } else {
    settings.sampleRate = 8000;
    settings.channels = 1;
    settings.flag = codecType == kCodecEvrc ? 1 : 0;
  }
  const uint32_t units = source->SetAudioTrack(trackId);
  settings.unitsPerSecond = units;
  settings.zero1 = settings.zero2 = 0;
  const uint32_t start = MsToUnits(startMs, units);
  const uint32_t end = MsToUnits(endMs, units);
  const float rangeLength = static_cast<float>(endMs) - static_cast<float>(startMs);

  const int32_t init = decoder->InitializeDecoder(&settings, start, end, config);
  if (init != 0) {
    char text[96];
    std::snprintf(text, sizeof(text), "pCAIDecoder->InitializeDecoder( ) Failed with %d", static_cast<int>(init));
    // Users see the player's own message, not the library's code.
    wchar_t message[256] = {};
    if (context) LoadStringW(context->GetInstance(), ids::kMsgCannotPlayAudio, message, 255);
    std::u16string shown = reinterpret_cast<const char16_t*>(message);
    shown += u"\n";
    ShowDebugBox(shown.c_str(), u"Audio Decoder Error");
    return init == -1 ? kNoMemory : kNotBound;
  }

  uint32_t sync = 1;
  lipSync = ReadDword(u"LipSync", &sync) ? sync : 1;
  uint32_t first = syncWindowFirstMs, second = syncWindowSecondMs;
  if (!lipSync) first = second = static_cast<uint32_t>(rangeLength);
  decoder->SetSyncWindows(WindowUnits(first, units), WindowUnits(second, units));

  if (codecType == kCodecAac) {
    if (decoder->GetOutputFormat(&outputFormat) != 0) {
      ShowDebugBox(u"AudioDecoder::SelectTrack() Getting the AAC Codec Settings Failed", u"Audio Decoder Error");
      return kNotBound;
    }
  } else {
    outputFormat.sampleRate = settings.sampleRate;
    outputFormat.channels = settings.channels;
    outputFormat.bitsPerSample = 16;
  }
  bufferMs = audio_timing::BufferMs(settings.sampleRate);
  bufferBytes = audio_timing::BufferBytes(outputFormat.sampleRate, outputFormat.channels, outputFormat.bitsPerSample, bufferMs);

  delete device;
  uint32_t ok = 0;
  device = new WaveOutDevice(&ok, outputFormat.channels, outputFormat.sampleRate, outputFormat.bitsPerSample,
                             context, kBufferCount, api);
  configured = ok;
  if (!configured) {
    char text[128];
    std::snprintf(text, sizeof(text),
                  "Failed to initialize the Audio Device: nChannels: %d SamplingRate: %d BitsPerSample: %d",
                  outputFormat.channels, static_cast<int>(outputFormat.sampleRate),
                  static_cast<int>(outputFormat.bitsPerSample));
    ShowDebugBox(Widen(text).c_str(), u"Audio Decoder Error");
    return kNotBound;
  }
  device->SetCallback(&AudioDecoderBinding::OnWaveDone, this);
  SetPlayRange(startMs, endMs);
  return 0;
}

void AudioDecoderBinding::SetPlayRange(uint32_t startMs, uint32_t endMs) {
  if (!configured) {
    lastRangeResult = kNotConfigured;
    return;
  }
  rangeStart = MsToUnits(startMs, settings.unitsPerSecond);
  rangeEnd = MsToUnits(endMs, settings.unitsPerSecond);
  rangePending = 1;
  lastRangeResult = 0;
}

uint32_t AudioDecoderBinding::OpenDevice() {
  if (!configured) return kNotConfigured;
  if (!device || !device->Open()) return kNoDevice;
  device->SetVolume(volume);
  if (!device->AllocateBuffers(bufferBytes)) return kNoDevice;
  return 0;
}

uint32_t AudioDecoderBinding::Start() {
  baseTimeMs = 0;
  buffersQueued = 0;
  resyncSequence = 0;
  resyncPending = 1;
  soundPending = 1;
  leadInPending = 0;
  readsHeld = 0;
  reading = 0;
  // An earlier run was told to stop; a second thread beside it would share
  // the decoder and the device.
  if (!EndThread(kJoinMs)) return kThreadNotCreated;
  InterlockedExchange(&ended, 0);
  InterlockedExchange(&soundSerial, context ? static_cast<LONG>(context->StartSerial()) : 0);
  ForgetTimeLine();
  quit = 0;
  thread = CreateThread(nullptr, 0, ThreadMain, this, CREATE_SUSPENDED, &threadId);
  if (!thread) {
    if (runEvent) CloseHandle(runEvent);
    runEvent = nullptr;
    return kThreadNotCreated;
  }
  // Above the pictures' thread (above normal), which decodes and draws for
  // longer at a time: the device is fed first.
  SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
  ResumeThread(thread);
  SetEvent(runEvent);
  return 0;
}

uint32_t AudioDecoderBinding::Pause() {
  if (device) device->Pause();
  if (runEvent) ResetEvent(runEvent);
  // Read on, the thread took a seek's first sound (the source moved under
  // it) or its end for the range before it.
  InterlockedExchange(&readsHeld, 1);
  for (const DWORD from = GetTickCount(); reading && GetTickCount() - from < kReadWaitMs;) Sleep(1);
  return 0;
}

// A seek's range (SetPlayRange, always before) resynchronises as the loop
// takes it up.
uint32_t AudioDecoderBinding::Resume(int32_t) {
  InterlockedExchange(&readsHeld, 0);
  // A lead-in paused with the device comes back that much later: its
  // limit counts from here.
  if (leadInPending) leadInAt = GetTickCount();
  if (device) device->Restart();
  if (runEvent) SetEvent(runEvent);
  return 0;
}

uint32_t AudioDecoderBinding::Stop() {
  // This run ends even if the engine plays again before it has: the loop
  // watches its own flag, not only the engine's state.
  quit = 1;
  if (runEvent) SetEvent(runEvent);
  // A stop reported from the audio thread itself cannot wait for it.
  if (thread && GetCurrentThreadId() != threadId) WaitForSingleObject(thread, kJoinMs);
  return 0;
}

void AudioDecoderBinding::SetVolume(uint32_t v) {
  volume = v;
  if (device) device->SetVolume(v);
}

bool AudioDecoderBinding::RunEnded() {
  // After SetPlayRange: either the loop saw the range or this sees the end.
  MemoryBarrier();
  return thread && ended != 0;
}

bool AudioDecoderBinding::RejoinEndedRun() {
  if (!RunEnded() || !EndThread(kJoinMs)) return false;
  return OpenDevice() == 0;
}

uint32_t AudioDecoderBinding::GetVolume() const { return device ? device->GetVolume() : 0; }

bool AudioDecoderBinding::BeginRead() {
  for (;;) {
    InterlockedExchange(&reading, 1);
    if (rangePending) break;
    if (!readsHeld) return true;
    InterlockedExchange(&reading, 0);
    if (quit || (context && context->GetEngineState() >= kStateStopping)) return false;
    if (runEvent)
      WaitForSingleObject(runEvent, kSliceMs);
    else
      Sleep(kSliceMs);
  }
  InterlockedExchange(&reading, 0);
  return false;
}

uint32_t AudioDecoderBinding::ReadFrame(uint8_t* buffer, uint32_t capacity, uint32_t* timestamp, uint32_t* length) {
  // Told to end, or a new range to take up: the library is told the data
  // ended, so its Decode returns.
  if (quit || rangePending) {
    if (length) *length = 0;
    return 3;
  }
  if (holding && released) {
    // The frame after a gap, now that the library goes on at its place.
    const uint32_t n = static_cast<uint32_t>(held.size()) < capacity ? static_cast<uint32_t>(held.size()) : capacity;
    if (n) std::memcpy(buffer, held.data(), n);
    if (timestamp) *timestamp = heldUnits;
    if (length) *length = n;
    holding = released = false;
    NoteFrame(heldUnits, buffer, n);
    return ReadResult(heldResult, buffersQueued, resyncSequence);
  }
  if (!BeginRead()) {
    if (length) *length = 0;
    return 3;
  }
  uint32_t ts = 0, len = 0;
  const uint32_t status = source->GetAudioFrame(buffer, capacity, 0, &ts, &len);
  InterlockedExchange(&reading, 0);
  if (timestamp) *timestamp = ts;
  if (length) *length = len;
  const uint32_t units = settings.unitsPerSecond;
  if (debugLevel && device) {
    char line[96];
    std::snprintf(line, sizeof(line), "C: %u ms A: %u ms D: %d ms", static_cast<unsigned>(UnitsToMs(decodePosition, units)),
                  source->ConvertTime(0, 1000, ts),
                  static_cast<int>(UnitsToMs(int64_t(ts) - int64_t(decodePosition), units)));
    WriteDebugLine(3, line);
  }
  uint32_t sleepMs = 0;
  uint32_t result = MapFrameStatus(status, &sleepMs);
  if (sleepMs) Sleep(sleepMs);
  const bool frame = (result == 0 || result == 1) && len > 0;
  bool anchored = false, lead = false;
  if (resyncPending || status == kFrameClockStarted) {
    resyncPending = 0;
    // A file's sound that starts after the place played from (a track whose
    // sound comes in later than its pictures, or a seek before the sound):
    // its time line, and the clock, run from that place, and silence plays
    // up to the frame. (Run from the frame, the sound was heard at once and
    // the clock jumped that far ahead of the pictures once a buffer played.)
    lead = frame && device && status != kFrameClockStarted && source->GetSourceType() != kSourceStream &&
           UnitsToMs(int64_t(ts) - int64_t(rangeStart), units) >= kGapMs;
    const uint32_t from = lead ? rangeStart : ts;
    baseTimeMs = static_cast<uint32_t>(UnitsToMs(from, units));
    if (status == kFrameClockStarted)
      resyncSequence = buffersQueued;
    else if (result == 0)
      result = 1;
    if (frame && device) {
      anchorValid = true;
      anchorUnits = from;
      anchorBytes = device->WrittenBytes();
      anchored = !lead;
    }
  }
  // (A frame stamped as the one before is no new place on the time line.)
  if (frame && anchorValid && (lead || (haveLast && !anchored && device && ts != lastUnits))) {
    const int64_t expected = lead ? int64_t(anchorUnits)
                                  : int64_t(lastUnits) + GroupUnits(lastSamples, codecType == kCodecAac,
                                                                    outputFormat.sampleRate, units);
    const int64_t offMs = UnitsToMs(int64_t(ts) - expected, units);
    if (offMs >= kGapMs || offMs <= -kGapMs) {
      // The library is told the data ends here: it plays out what it has,
      // and DecodeBuffer puts this frame at its own place.
      held.assign(buffer, buffer + len);
      heldUnits = ts;
      heldResult = result;
      holding = true;
      released = false;
      const uint32_t blockAlign = outputFormat.bitsPerSample / 8 * outputFormat.channels;
      placeBytes = PlaceBytes(anchorBytes, anchorUnits, ts, units, outputFormat.sampleRate, blockAlign);
      if (length) *length = 0;
      return 3;
    }
  }
  if (frame) NoteFrame(ts, buffer, len);
  return ReadResult(result, buffersQueued, resyncSequence);
}

void AudioDecoderBinding::NoteFrame(uint32_t units, const uint8_t* group, uint32_t length) {
  haveLast = true;
  lastUnits = units;
  // A group's first byte counts its frames.
  lastSamples = length > 0 && group[0] > 0 ? group[0] : 1;
}

void AudioDecoderBinding::ForgetTimeLine() {
  anchorValid = false;
  haveLast = false;
  holding = released = false;
  held.clear();
}

bool AudioDecoderBinding::AwaitVideoArea() {
  for (DWORD from = GetTickCount(); GetTickCount() - from < kAreaLimitMs;) {
    if (quit || context->GetEngineState() >= kStateStopping) return false;
    if (rangePending || context->AwaitArea(kSliceMs)) break;
  }
  return true;
}

void AudioDecoderBinding::EndLeadIn() {
  if (InterlockedExchange(&leadInPending, 0) && context) context->SoundStarted(true, static_cast<uint32_t>(soundSerial));
}

void AudioDecoderBinding::OnWaveDone(void* p, uint32_t sequence) {
  auto* self = static_cast<AudioDecoderBinding*>(p);
  if (sequence == WaveOutDevice::kLeadIn) {
    // The device sounds: the first buffer is heard from now on.
    self->EndLeadIn();
    return;
  }
  if (!self->device) return;
  // Silence after the sound's end: the clock is not the sound's there.
  if (sequence == WaveOutDevice::kTailSilence) return;
  // Read first: a range taken up since has its own resynchronisation.
  const uint32_t serial = static_cast<uint32_t>(self->soundSerial);
  MemoryBarrier();
  const int64_t clock = ClockAfterBuffer(sequence, self->resyncSequence, self->baseTimeMs, self->bufferBytes,
                                         self->device->BytesPerSecond());
  if (clock >= 0 && self->context) self->context->FollowSound(static_cast<uint32_t>(clock), serial);
}

void AudioDecoderBinding::SetResyncState(uint32_t queued, uint32_t resyncAt, uint32_t baseMs) {
  buffersQueued = queued;
  resyncSequence = resyncAt;
  baseTimeMs = baseMs;
  resyncPending = 0;
  rangePending = 0;
}

DWORD WINAPI AudioDecoderBinding::ThreadMain(LPVOID p) {
  return static_cast<AudioDecoderBinding*>(p)->SyncLoop();
}

uint32_t AudioDecoderBinding::DecodeBuffer(WaveBufferDesc* desc) {
  uint8_t* const pcm = desc->data;
  const uint32_t capacity = desc->capacity;
  const uint32_t blockAlign = outputFormat.bitsPerSample / 8 * outputFormat.channels;
  const uint64_t startsAt = device->WrittenBytes();
  uint32_t at = 0;  // bytes of the buffer written so far
  int32_t r = kDecodeFilled;
  for (;;) {
    if (holding && !released) {
      // Silence up to the held frame's place; the library, which played out
      // what it had, goes on there (a place already passed: at once).
      const int64_t place = int64_t(placeBytes) - int64_t(startsAt);
      if (place >= int64_t(capacity)) {
        std::memset(pcm + at, 0, capacity - at);
        at = capacity;
        // A buffer of the gap's silence: the sound goes on after it, even
        // when the library ended its data right at the buffer's start.
        r = kDecodeFilled;
        break;
      }
      uint32_t from = place > 0 ? static_cast<uint32_t>(place) : 0;
      if (blockAlign) from -= from % blockAlign;
      if (from > at) std::memset(pcm + at, 0, from - at);
      at = from;
      decoder->Reset(rangeStart, rangeEnd);
      released = true;
    }
    if (at >= capacity) break;
    uint32_t ignored = 0;
    WaveBufferDesc part = {pcm + at, capacity - at, 0, 1};
    r = decoder->Decode(decodePosition, &ignored, &part);
    if (r == kDecodeFilled) {
      if (part.hasAudio == 0) std::memset(part.data, 0, part.capacity);
      at = capacity;
      if (holding && !released) continue;  // a gap met within this buffer
      break;
    }
    if ((r == kDecodeEnd || r == kDecodeEndToo) && holding && !released) continue;  // nothing before the gap
    if (at > 0 && (r == kDecodeEnd || r == kDecodeEndToo || r == kDecodeWarning)) {
      // What the buffer holds plays; the rest is silence.
      std::memset(pcm + at, 0, capacity - at);
      at = capacity;
    }
    break;
  }
  if (at == capacity && at > 0) {
    desc->hasAudio = 1;
    const uint32_t soundBytes = SoundingBytes(pcm, capacity, blockAlign, outputFormat.bitsPerSample);
    if (soundPending && !leadInPending && source->GetSourceType() != kSourceStream) {
      // The clock starts once the device sounds, not at this write. Not a
      // live stream's: its clock follows the data as it comes, and held the
      // longer, the pictures came late and then ran to catch up.
      if (!AwaitVideoArea()) return 1;
      leadInAt = GetTickCount();
      InterlockedExchange(&leadInPending, device->QueueLeadIn(kLeadInMs) ? 1 : 0);
    }
    if (!device->QueueBuffer(buffersQueued)) {
      Sleep(bufferMs);
    } else {
      if (soundBytes) soundEndBytes = startsAt + soundBytes;
      if (soundPending) {
        soundPending = 0;
        if (!leadInPending) context->SoundStarted(false, static_cast<uint32_t>(soundSerial));
      }
    }
    buffersQueued = buffersQueued + 1;
    if (r == kDecodeFilled) return 0;
  }
  switch (r) {
    case kDecodeFilled:
      return 0;
    case kDecodeEnd:
    case kDecodeEndToo:
      if (debugLevel >= 4) MessageBoxW(nullptr, L"AudioDecoder Flagged EOS", L"Audio Decoder Message", MB_OK);
      return 1;
    case kDecodeWarning:
      if (debugLevel >= 4) MessageBoxW(nullptr, L"AudioDecoder Warning", L"Audio Decoder Message", MB_OK);
      return 0;
    case kDecodeNoMemory:
      if (context) context->ReportError(ids::kMsgLowMemory, static_cast<const char16_t*>(nullptr), 0, true);
      return 1;
    default:
      if (r < 0) {
        if (context)
          context->ReportError(r == kDecodeCorrupt ? ids::kMsgClipCorrupted : ids::kMsgCannotPlayAudio,
                               static_cast<const char16_t*>(nullptr), 0, true);
        return 1;
      }
      if (context) context->ReportError(ids::kMsgCannotPlayAudio, static_cast<const char16_t*>(nullptr), 0, true);
      return 0;
  }
}

bool AudioDecoderBinding::QueueTailSilence() {
  if (device->WrittenBytes() == 0) return true;
  const uint64_t tail = uint64_t(device->BytesPerSecond()) * kTailSilenceMs / 1000;
  const uint8_t quiet = outputFormat.bitsPerSample == 8 ? 0x80 : 0;
  // A device that gives no buffer back within what is queued and a buffer
  // more (a pause holding the count) gets no more: the drain's bound.
  DWORD budget = device->QueuedMs() + bufferMs;
  for (DWORD last = GetTickCount(); device->WrittenBytes() < soundEndBytes + tail;) {
    if (quit || rangePending || context->GetEngineState() >= kStateStopping) return false;
    const DWORD now = GetTickCount(), step = now - last;
    last = now;
    const bool paused = runEvent && WaitForSingleObject(runEvent, 0) == WAIT_TIMEOUT;
    if (!paused && (budget = budget > step ? budget - step : 0) == 0) return true;
    if (!device->WaitFree(kSliceMs)) {
      if (leadInPending && GetTickCount() - leadInAt > kLeadInLimitMs) EndLeadIn();  // a device that never sounds
      continue;
    }
    uint8_t* pcm = device->GetFreeBuffer();
    if (!pcm) continue;
    std::memset(pcm, quiet, bufferBytes);
    if (!device->QueueBuffer(WaveOutDevice::kTailSilence)) return true;
    budget = device->QueuedMs() + bufferMs;
  }
  return true;
}

bool AudioDecoderBinding::DrainSound() {
  auto interrupted = [this] { return quit || rangePending || context->GetEngineState() >= kStateStopping; };
  // Waited out in full (what is queued and a buffer more), the close came
  // 0.8-1.4 s after the last sound: the queue counts whole buffers, the one
  // playing and the silence that fills the last one too. Kept as the bound,
  // for a device that reports no position.
  DWORD budget = device->QueuedMs() + bufferMs;
  DWORD lingerMs = kOutputDelayMs;
  bool played = false;
  for (DWORD last = GetTickCount();;) {
    if (interrupted()) return false;
    if (runEvent && WaitForSingleObject(runEvent, 0) == WAIT_TIMEOUT) {
      // Paused: the device holds what it has; the wait goes on once it plays.
      WaitForSingleObject(runEvent, kSliceMs);
      last = GetTickCount();
      continue;
    }
    const DWORD now = GetTickCount(), step = now - last;
    last = now;
    budget = budget > step ? budget - step : 0;
    if (played) lingerMs = lingerMs > step ? lingerMs - step : 0;
    if (!played) {
      const int32_t past = static_cast<int32_t>(device->PlayedBytes() - static_cast<uint32_t>(soundEndBytes));
      played = budget == 0 || device->Outstanding() == 0 || past >= 0;
      // The wait counts from when the device counted the last sound played,
      // which may be long before this look: the tail's silence waits for
      // free buffers, and with 8 kHz sound the drain began 390 ms after that
      // count, the window then standing 920-950 ms after the sound.
      if (past > 0 && device->BytesPerSecond()) {
        const uint64_t agoMs = uint64_t(past) * 1000 / device->BytesPerSecond();
        lingerMs = lingerMs > agoMs ? lingerMs - static_cast<DWORD>(agoMs) : 0;
      }
    }
    if (played && lingerMs == 0) return true;
    Sleep(kDrainSliceMs);
  }
}

uint32_t AudioDecoderBinding::SyncLoop() {
  if (!configured || !decoder || !device || !context) return kNotConfigured;
  debugClockStarted = 1;
  bool endOfStream = false;
  uint64_t sumD = 0, sumA = 0;
  static uint64_t debugOrigin = 0;
  auto stopping = [this] { return quit || context->GetEngineState() >= kStateStopping; };
  for (;;) {
    if (quit) break;
    if (stopping() || endOfStream) {
      if (!rangePending) {
        // A seek that comes now finds the run ended and starts another; one
        // that came before is played by this run.
        InterlockedExchange(&ended, 1);
        if (!rangePending) break;
        InterlockedExchange(&ended, 0);
      }
      endOfStream = false;
    }
    while (!stopping() && runEvent && WaitForSingleObject(runEvent, kSliceMs) == WAIT_TIMEOUT) {
    }
    if (stopping()) continue;
    while (!stopping() && !device->WaitFree(kSliceMs)) {
      if (leadInPending && GetTickCount() - leadInAt > kLeadInLimitMs) EndLeadIn();  // a device that never sounds
      if (rangePending) break;  // a new range flushes the device below
    }
    if (rangePending && device) {
      decoder->Reset(rangeStart, rangeEnd);
      // A lead-in the flush brings back tells nothing of the new range's sound.
      InterlockedExchange(&leadInPending, 0);
      device->Flush();
      ForgetTimeLine();
      soundEndBytes = 0;
      soundPending = 1;
      // The range's first frame sets the clock's base; every buffer queued
      // before it was the range before.
      resyncSequence = buffersQueued;
      resyncPending = 1;
      InterlockedExchange(&soundSerial, static_cast<LONG>(context->StartSerial()));
      rangePending = 0;
    }
    if (stopping()) continue;
    uint8_t* pcm = device->IsOpen() ? device->GetFreeBuffer() : nullptr;
    if (pcm) {
      decodePosition = audio_timing::DecodePosition(context->GetPosition(), device->QueuedMs(), settings.unitsPerSecond);
      if (debugLevel) {
        if (debugClockStarted) {
          debugOrigin = GetTickCount64();
          debugClockStarted = 0;
        }
        const uint64_t span = GetTickCount64() - debugOrigin;
        char line[96];
        std::snprintf(line, sizeof(line), "D: %02d %02d:%02d:%02d.%03d DC: %3.4f DP: %d", 0,
                      static_cast<int>(span / 3600000), static_cast<int>(span / 60000 % 60),
                      static_cast<int>(span / 1000 % 60), static_cast<int>(span % 1000), 0.0, 0);
        WriteDebugLine(2, line);
      }
      WaveBufferDesc desc = {pcm, bufferBytes, 0, 1};
      if (DecodeBuffer(&desc) != 0) endOfStream = true;
      decoder->GetStatistics(&statistics);
      sumD += statistics.words[1];
      sumA += statistics.words[3];
      if (debugLevel && lipSync) {
        char line[96];
        std::snprintf(line, sizeof(line), "TS: %d Ticks A: %d D: %d", static_cast<int>(settings.unitsPerSecond),
                      static_cast<int>(sumA), static_cast<int>(sumD));
        WriteDebugLine(5, line);
      }
    }
    if (endOfStream && QueueTailSilence()) DrainSound();
  }
  decoder->Reset(rangeStart, rangeEnd);
  InterlockedExchange(&leadInPending, 0);
  device->CloseDevice();
  // A run that queued no sound must not leave the clock waiting for it.
  context->SoundEnded(static_cast<uint32_t>(soundSerial));
  context->StreamFinished(1);
  return 0;
}
