/*
 * Plays PCM through waveOut behind a replaceable WaveOutApi. The constructor fixes the format, and
 * Open starts a callback thread and opens the wave mapper with CALLBACK_THREAD, so completions
 * arrive as MM_WOM_DONE messages on that thread. The audio thread takes a slot with GetFreeBuffer,
 * fills it, and QueueBuffer prepares, counts and writes it. OnDone, on the callback thread,
 * unprepares the slot, lowers queuedMs and buffersOutstanding and sets freeEvent for WaitFree.
 * QueueBuffer refuses a slot without data, so AllocateBuffers comes first; CloseDevice and the
 * destructor reset, wait bounded for returns, then close.
 */
#include "wave_out_device.h"

#include <cstring>
#include <new>

#include "engine/audio_timing.h"
#include "engine/player_ids.h"
#include "player_context.h"

// One shared default instance, whose methods call waveOut directly; the constructor falls back to
// it when given no api.
WaveOutApi* WaveOutApi::System() {
  static WaveOutApi system;
  return &system;
}

WaveOutDevice::WaveOutDevice(uint32_t* ok, uint32_t channels, uint32_t rate, uint32_t bits, PlayerContext* ctx,
                             uint32_t count, WaveOutApi* a)
    : api(a ? a : WaveOutApi::System()), context(ctx), bufferCount(count ? count : 1) {
  *ok = 0;
  // The ring is allocated even for a refused format, so FreeBuffers and the destructor always find
  // bufferCount slots; a count of 0 became 1, which also keeps the ring's modulo from dividing by
  // zero.
  buffers = new WaveBuffer[bufferCount];
  if (audio_timing::FormatAcceptable(channels, rate, bits)) {
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = rate;
    format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = format.nBlockAlign * rate;
    format.wBitsPerSample = static_cast<WORD>(bits);
    format.cbSize = 0;
    // For example 16-bit stereo at 44100 Hz: 2 * 2 * 44100 = 176400 bytes per second, with
    // nBlockAlign 4.
    bytesPerSecond = bits / 8 * channels * rate;
    *ok = 1;
  }
  // Both are manual-reset and start unsignalled; queueReady is set by the callback thread once its
  // message queue exists.
  freeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  queueReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // 50 is a raw word, not a percentage: GetVolume reports it as (5000 + 32767) / 65535 = 0.
  volumeWord = 50;
}

WaveOutDevice::~WaveOutDevice() {
  context = nullptr;
  // Reset marks every written buffer done; their completions are handled on the callback thread
  // within AwaitReturns' 1000 ms, so that thread is ended only after the close.
  if (handle) {
    api->Reset(handle);
    AwaitReturns(1000);
    api->Close(handle);
    handle = nullptr;
  }
  EndCallbackThread();
  if (freeEvent) CloseHandle(freeEvent);
  if (queueReady) CloseHandle(queueReady);
  FreeBuffers();
  delete[] buffers;
}

void WaveOutDevice::SetCallback(Completion c, void* ctx) {
  completion = c;
  completionContext = ctx;
}

void WaveOutDevice::ClearCounters() {
  InterlockedExchange(&buffersOutstanding, 0);
  InterlockedExchange(&queuedMs, 0);
  InterlockedExchange(&leadInBytes, 0);
  writtenBytes = 0;
}

bool WaveOutDevice::StartCallbackThread() {
  if (callbackThread) return true;
  ResetEvent(queueReady);
  DWORD id = 0;
  // Created suspended so its priority is in place before it runs.
  callbackThread = CreateThread(nullptr, 0, CallbackThread, this, CREATE_SUSPENDED, &id);
  if (!callbackThread) return false;
  callbackThreadId = id;
  // It only counts a buffer back and wakes the audio thread: at once.
  SetThreadPriority(callbackThread, THREAD_PRIORITY_TIME_CRITICAL);
  ResumeThread(callbackThread);
  // The device posts to the thread's queue from the open on.
  WaitForSingleObject(queueReady, 3000);
  return true;
}

void WaveOutDevice::EndCallbackThread() {
  if (!callbackThread) return;
  const DWORD id = callbackThreadId;
  // The loop in CallbackThread checks this id after every message it handles.
  callbackThreadId = 0;
  // Completions already posted are handled before the quit.
  if (id) PostThreadMessageW(id, WM_QUIT, 0, 0);
  WaitForSingleObject(callbackThread, 3000);
  CloseHandle(callbackThread);
  callbackThread = nullptr;
}

DWORD WINAPI WaveOutDevice::CallbackThread(LPVOID p) {
  auto* self = static_cast<WaveOutDevice*>(p);
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the queue
  SetEvent(self->queueReady);
  // GetMessageW returns 0 on WM_QUIT and -1 on failure; both end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == MM_WOM_DONE) self->OnDone(reinterpret_cast<WAVEHDR*>(msg.lParam));
    if (self->callbackThreadId == 0) break;
  }
  return 0;
}

void WaveOutDevice::OnDone(WAVEHDR* header) {
  if (!header) return;
  // The lead-in is told by address; it is outside buffersOutstanding and queuedMs, so it returns
  // before they change.
  if (header == &leadIn.header) {
    if (completion) completion(completionContext, kLeadIn);
    if (leadIn.prepared) api->Unprepare(handle, &leadIn.header);
    leadIn.prepared = false;
    InterlockedExchange(&leadInOut, 0);
    return;
  }
  // For example 17640 bytes at 176400 bytes per second give 100 ms.
  const LONG ms = bytesPerSecond ? static_cast<LONG>(uint64_t(header->dwBufferLength) * 1000 / bytesPerSecond) : 0;
  // Never below zero: a flush has already cleared what is coming back.
  LONG before = queuedMs;
  // QueueBuffer adds on the audio thread, so the subtraction retries until no other change came
  // between the read and the exchange; 30 queued minus 100 gives 0.
  for (;;) {
    const LONG after = before >= ms ? before - ms : 0;
    const LONG seen = InterlockedCompareExchange(&queuedMs, after, before);
    if (seen == before) break;
    before = seen;
  }
  // The callback runs before the slot is unprepared and before freeEvent wakes the audio thread.
  if (completion) completion(completionContext, static_cast<uint32_t>(header->dwUser));
  for (uint32_t i = 0; i < bufferCount; ++i) {
    WaveBuffer& b = buffers[i];
    if (&b.header != header || !b.prepared) continue;
    api->Unprepare(handle, &b.header);
    b.prepared = false;  // the data block stays with its slot
  }
  InterlockedDecrement(&buffersOutstanding);
  SetEvent(freeEvent);
}

uint32_t WaveOutDevice::Open() {
  // With no device, nothing is started.
  if (api->GetNumDevs() == 0) return 0;
  if (handle) {
    ClearCounters();
    return 0;
  }
  // A query opens nothing; only WAVERR_BADFORMAT stops here, and other results fall through to the
  // real open.
  if (api->Open(nullptr, WAVE_MAPPER, &format, 0, 0, WAVE_FORMAT_QUERY) == WAVERR_BADFORMAT) return 0;
  if (!StartCallbackThread()) return 0;
  MMRESULT r = MMSYSERR_ALLOCATED;
  // A busy device is tried five times with a pause after each failure, so at most 5 * 250 = 1250
  // ms pass before giving up.
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    r = api->Open(&handle, WAVE_MAPPER, &format, callbackThreadId, reinterpret_cast<DWORD_PTR>(this),
                  CALLBACK_THREAD);
    if (r != MMSYSERR_ALLOCATED) break;
    handle = nullptr;
    api->Sleep(kBusyPauseMs);
  }
  ClearCounters();
  if (r == MMSYSERR_NOERROR) {
    ringIndex = 0;
    // Signalled so the first WaitFree returns at once.
    SetEvent(freeEvent);
    return 1;
  }
  handle = nullptr;
  // A thread of a failed open has nothing to wait for.
  EndCallbackThread();
  if (r == MMSYSERR_ALLOCATED && context) context->ReportError(ids::kMsgAudioDeviceBusy, static_cast<const char16_t*>(nullptr), 0, true);
  return 0;
}

void WaveOutDevice::FreeBuffers() {
  // The extra pass with i == bufferCount handles the lead-in with the same steps as the ring
  // slots.
  for (uint32_t i = 0; i <= bufferCount; ++i) {
    WaveBuffer& b = i < bufferCount ? buffers[i] : leadIn;
    if (b.prepared && handle) api->Unprepare(handle, &b.header);
    b.prepared = false;
    delete[] b.data;
    b = WaveBuffer{};
  }
  InterlockedExchange(&leadInOut, 0);
}

bool WaveOutDevice::AllocateBuffers(uint32_t bytes) {
  // Data blocks are freed only after the device has had up to 1000 ms to give written buffers
  // back.
  if (buffersOutstanding > 0) AwaitReturns(1000);
  FreeBuffers();
  bufferBytes = bytes;
  ringIndex = 0;
  for (uint32_t i = 0; i < bufferCount; ++i) {
    buffers[i].capacity = bytes;
    // A size of 0 still gets a one-byte block so the slot has data, while its capacity stays 0.
    buffers[i].data = new (std::nothrow) uint8_t[bytes ? bytes : 1];
    if (!buffers[i].data) return false;
  }
  return true;
}

uint8_t* WaveOutDevice::GetFreeBuffer() {
  if (static_cast<uint32_t>(buffersOutstanding) >= bufferCount) return nullptr;
  WaveBuffer& b = buffers[ringIndex];
  if (b.prepared) return nullptr;  // still with the device
  return b.data;
}

uint32_t WaveOutDevice::QueueBuffer(uint32_t sequence) {
  uint32_t written = 0;
  WaveBuffer& b = buffers[ringIndex];
  // Refused while closed, unallocated or still prepared; ringIndex moves only on a successful
  // write, so a failed one leaves the same slot next.
  if (handle && b.data && !b.prepared) {
    b.header = WAVEHDR{};
    b.header.lpData = reinterpret_cast<LPSTR>(b.data);
    b.header.dwBufferLength = b.capacity;
    b.header.dwUser = sequence;
    if (api->Prepare(handle, &b.header) == MMSYSERR_NOERROR) {
      b.prepared = true;
      // Counted before the write: the completion may come at once.
      InterlockedIncrement(&buffersOutstanding);
      InterlockedExchangeAdd(&queuedMs, static_cast<LONG>(uint64_t(bufferBytes) * 1000 / bytesPerSecond));
      if (api->Write(handle, &b.header) == MMSYSERR_NOERROR) {
        writtenBytes += b.header.dwBufferLength;
        ringIndex = (ringIndex + 1) % bufferCount;
        written = 1;
      } else {
        InterlockedDecrement(&buffersOutstanding);
        InterlockedExchangeAdd(&queuedMs, -static_cast<LONG>(uint64_t(bufferBytes) * 1000 / bytesPerSecond));
        api->Unprepare(handle, &b.header);
        b.prepared = false;
      }
    }
  }
  // Runs after a refused write too, so a full ring always leaves freeEvent unsignalled.
  if (static_cast<uint32_t>(buffersOutstanding) >= bufferCount) {
    ResetEvent(freeEvent);
    // A completion between the count and the reset must not be lost.
    if (static_cast<uint32_t>(buffersOutstanding) < bufferCount) SetEvent(freeEvent);
  }
  return written;
}

uint32_t WaveOutDevice::QueueLeadIn(uint32_t ms) {
  if (!handle || leadInOut || !format.nBlockAlign) return 0;
  // Rounded down to whole frames: mono 16-bit at 22050 Hz, 30 ms gives 1323 bytes, then 1322.
  const uint32_t bytes = static_cast<uint32_t>(uint64_t(bytesPerSecond) * ms / 1000) / format.nBlockAlign *
                         format.nBlockAlign;
  if (bytes == 0) return 0;
  // The block only grows; a shorter lead-in reuses it with a smaller dwBufferLength.
  if (leadIn.capacity < bytes) {
    delete[] leadIn.data;
    leadIn.data = new (std::nothrow) uint8_t[bytes];
    leadIn.capacity = leadIn.data ? bytes : 0;
    if (!leadIn.data) return 0;
  }
  // Silence: 8-bit PCM's is the middle value.
  std::memset(leadIn.data, format.wBitsPerSample == 8 ? 0x80 : 0, bytes);
  leadIn.header = WAVEHDR{};
  leadIn.header.lpData = reinterpret_cast<LPSTR>(leadIn.data);
  leadIn.header.dwBufferLength = bytes;
  leadIn.header.dwUser = kLeadIn;
  if (api->Prepare(handle, &leadIn.header) != MMSYSERR_NOERROR) return 0;
  leadIn.prepared = true;
  // Set before the write because its completion may come at once; OnDone clears it.
  InterlockedExchange(&leadInOut, 1);
  if (api->Write(handle, &leadIn.header) != MMSYSERR_NOERROR) {
    api->Unprepare(handle, &leadIn.header);
    leadIn.prepared = false;
    InterlockedExchange(&leadInOut, 0);
    return 0;
  }
  // PlayedBytes takes these bytes off the device's position.
  InterlockedExchangeAdd(&leadInBytes, static_cast<LONG>(bytes));
  return 1;
}

bool WaveOutDevice::WaitFree(DWORD ms) {
  // The wait's own result is ignored: the count afterwards decides, so a timeout with a free slot
  // still gives true.
  WaitForSingleObject(freeEvent, ms);
  return static_cast<uint32_t>(buffersOutstanding) < bufferCount;
}

void WaveOutDevice::Pause() {
  if (handle) api->Pause(handle);
}

void WaveOutDevice::Restart() {
  if (handle) api->Restart(handle);
}

void WaveOutDevice::Flush() {
  if (!handle) return;
  api->Restart(handle);
  api->Reset(handle);
  // buffersOutstanding is left for OnDone to bring down as the reset buffers come back; the clamp
  // there keeps queuedMs from going negative.
  InterlockedExchange(&queuedMs, 0);
  InterlockedExchange(&leadInBytes, 0);
  writtenBytes = 0;
  // A lead-in, back from the reset, is done with before another is written.
  const DWORD start = GetTickCount();
  while (leadInOut && callbackThread && GetTickCount() - start < 500) Sleep(1);
}

void WaveOutDevice::AwaitReturns(DWORD limitMs) {
  const DWORD start = GetTickCount();
  while ((buffersOutstanding > 0 || leadInOut) && callbackThread && GetTickCount() - start < limitMs) Sleep(5);
}

void WaveOutDevice::CloseDevice() {
  if (handle) {
    api->Reset(handle);
    api->Restart(handle);
    // The buffers come back through the callback thread before the close.
    AwaitReturns(1000);
    // A failed close keeps the handle, so IsOpen stays true.
    if (api->Close(handle) == MMSYSERR_NOERROR) handle = nullptr;
  }
  EndCallbackThread();
}

void WaveOutDevice::SetVolume(uint32_t percent) {
  volumeWord = audio_timing::VolumeWord(percent > 100 ? 100 : percent);
  if (handle) api->SetVolume(handle, volumeWord);
}

// Only the low word, the left channel of a waveOut volume, is reported, rounded: 0xFFFF gives 100
// and 0x8000 gives 50.
uint32_t WaveOutDevice::GetVolume() const { return ((volumeWord & 0xFFFF) * 100 + 32767) / 65535; }

uint32_t WaveOutDevice::PlayedBytes() {
  if (!handle) return 0;
  MMTIME t = {};
  t.wType = TIME_BYTES;
  if (api->Position(handle, &t) != MMSYSERR_NOERROR || t.wType != TIME_BYTES) return 0;
  const uint32_t lead = static_cast<uint32_t>(leadInBytes);
  // A position still inside the lead-in reports 0.
  return t.u.cb > lead ? t.u.cb - lead : 0;
}
