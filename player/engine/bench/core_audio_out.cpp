#include "core_audio_out.h"

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <cstring>
#include <deque>

namespace {

// Deep enough that the server never waits to fill its own latency (the
// 500 ms that tools/wine-run asks PulseAudio for) after a start.
constexpr REFERENCE_TIME kClientBuffer = 500 * 10000;
// How often the render thread tops the client up and reads its clock.
constexpr DWORD kStepMs = 5;

template <typename T>
void Release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

class CoreAudioOut::Stream {
 public:
  Stream* next = nullptr;

  Stream() { InitializeCriticalSection(&lock); }
  ~Stream() {
    End();
    DeleteCriticalSection(&lock);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // True once the render thread has the client ready.
  bool Open(const WAVEFORMATEX* f, DWORD callbackThreadId) {
    format = *f;
    format.cbSize = 0;
    callbackThread = callbackThreadId;
    wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!wake || !ready) return false;
    thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    if (!thread) return false;
    SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
    WaitForSingleObject(ready, 5000);
    return opened;
  }

  // The render thread ends and the client goes with it.
  void End() {
    if (thread) {
      ending = true;
      SetEvent(wake);
      WaitForSingleObject(thread, 3000);
      CloseHandle(thread);
      thread = nullptr;
    }
    if (wake) CloseHandle(wake);
    if (ready) CloseHandle(ready);
    wake = ready = nullptr;
  }

  MMRESULT Write(HWAVEOUT self, WAVEHDR* w) {
    if (!(w->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (w->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    EnterCriticalSection(&lock);
    handle = self;
    w->dwFlags = (w->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
    queue.push_back(Queued{w, 0, 0});
    Fill();
    // waveOut plays from the first write unless paused.
    if (!paused && !running && client && SUCCEEDED(client->Start())) running = true;
    LeaveCriticalSection(&lock);
    SetEvent(wake);
    return MMSYSERR_NOERROR;
  }

  MMRESULT Pause() {
    EnterCriticalSection(&lock);
    paused = true;
    if (running) client->Stop();
    running = false;
    LeaveCriticalSection(&lock);
    return MMSYSERR_NOERROR;
  }

  MMRESULT Restart() {
    EnterCriticalSection(&lock);
    paused = false;
    if (!running && !queue.empty() && SUCCEEDED(client->Start())) running = true;
    LeaveCriticalSection(&lock);
    return MMSYSERR_NOERROR;
  }

  MMRESULT Reset() {
    EnterCriticalSection(&lock);
    client->Stop();
    running = false;
    client->Reset();
    written = 0;
    // The clock starts again at zero; where a client keeps counting, from
    // where it stands now.
    positionBase = 0;
    positionBase = ClockFrames();
    stepFrames = lastClock = lastPlayed = 0;
    while (!queue.empty()) Done();
    LeaveCriticalSection(&lock);
    return MMSYSERR_NOERROR;
  }

  bool Idle() {
    EnterCriticalSection(&lock);
    const bool idle = queue.empty();
    LeaveCriticalSection(&lock);
    return idle;
  }

  MMRESULT SetVolume(DWORD v) {
    EnterCriticalSection(&lock);
    MMRESULT r = MMSYSERR_NOTSUPPORTED;
    if (volume) {
      float levels[2] = {float(v & 0xFFFF) / 65535.0f, float(v >> 16) / 65535.0f};
      if (format.nChannels == 1) levels[0] = levels[0] > levels[1] ? levels[0] : levels[1];
      if (SUCCEEDED(volume->SetAllVolumes(format.nChannels > 2 ? 2 : format.nChannels, levels)))
        r = MMSYSERR_NOERROR;
    }
    LeaveCriticalSection(&lock);
    return r;
  }

  MMRESULT Position(MMTIME* t) {
    EnterCriticalSection(&lock);
    const uint64_t frames = PlayedFrames();
    LeaveCriticalSection(&lock);
    t->wType = TIME_BYTES;
    t->u.cb = static_cast<DWORD>(frames * format.nBlockAlign);
    return MMSYSERR_NOERROR;
  }

 private:
  struct Queued {
    WAVEHDR* header;
    DWORD copied;       // bytes handed to the client
    uint64_t endFrame;  // the frame after its last, once all is handed over
  };

  static DWORD WINAPI Run(LPVOID p) {
    static_cast<Stream*>(p)->Loop();
    return 0;
  }

  bool MakeClient() {
    IMMDeviceEnumerator* devices = nullptr;
    IMMDevice* endpoint = nullptr;
    bool ok = false;
    if (SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                   __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&devices))) &&
        SUCCEEDED(devices->GetDefaultAudioEndpoint(eRender, eConsole, &endpoint)) &&
        SUCCEEDED(endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                     reinterpret_cast<void**>(&client)))) {
      // A format other than the mixer's is converted where the system can.
      HRESULT r = client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                     AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                                     kClientBuffer, 0, &format, nullptr);
      if (r == E_INVALIDARG) r = client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, kClientBuffer, 0, &format, nullptr);
      ok = SUCCEEDED(r) && SUCCEEDED(client->GetBufferSize(&bufferFrames)) &&
           SUCCEEDED(client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render))) &&
           SUCCEEDED(client->GetService(__uuidof(IAudioClock), reinterpret_cast<void**>(&clock))) &&
           SUCCEEDED(clock->GetFrequency(&clockFrequency)) && clockFrequency > 0;
      if (ok && FAILED(client->GetService(__uuidof(IAudioStreamVolume), reinterpret_cast<void**>(&volume))))
        volume = nullptr;
    }
    Release(endpoint);
    Release(devices);
    return ok;
  }

  void Loop() {
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    opened = MakeClient();
    SetEvent(ready);
    while (opened && !ending) {
      WaitForSingleObject(wake, kStepMs);
      EnterCriticalSection(&lock);
      Fill();
      while (!queue.empty() && queue.front().copied == queue.front().header->dwBufferLength &&
             queue.front().endFrame <= PlayedFrames())
        Done();
      LeaveCriticalSection(&lock);
    }
    if (client && running) client->Stop();
    Release(volume);
    Release(clock);
    Release(render);
    Release(client);
    if (com) CoUninitialize();
  }

  // Hands the client what it has room for, in the order written.
  void Fill() {
    UINT32 padding = 0;
    if (!client || FAILED(client->GetCurrentPadding(&padding)) || padding >= bufferFrames) return;
    UINT32 room = bufferFrames - padding;
    for (Queued& q : queue) {
      if (room == 0) break;
      const DWORD left = q.header->dwBufferLength - q.copied;
      if (left == 0) continue;
      UINT32 frames = left / format.nBlockAlign;
      if (frames > room) frames = room;
      BYTE* data = nullptr;
      if (frames == 0 || FAILED(render->GetBuffer(frames, &data))) break;
      std::memcpy(data, q.header->lpData + q.copied, frames * format.nBlockAlign);
      render->ReleaseBuffer(frames, 0);
      q.copied += frames * format.nBlockAlign;
      written += frames;
      room -= frames;
      // A part frame at the end is not played, as waveOut drops it.
      if (q.header->dwBufferLength - q.copied < format.nBlockAlign) {
        q.copied = q.header->dwBufferLength;
        q.endFrame = written;
      }
    }
  }

  uint64_t ClockFrames() {
    UINT64 position = 0;
    if (!clock || FAILED(clock->GetPosition(&position, nullptr))) return positionBase;
    return position * format.nSamplesPerSec / clockFrequency;
  }

  // Wine's clock moves a period (20 ms) at a time, at the period's start as
  // heard: read bare, the buffers came back 20-30 ms after their end was
  // heard. Between two moves it is carried on with the wall clock, by at
  // most the last move. Never back, nor past what was written (a client
  // that ran dry does not count on).
  uint64_t PlayedFrames() {
    const uint64_t now = ClockFrames();
    uint64_t played = now > positionBase ? now - positionBase : 0;
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    if (played != lastClock) {
      if (played > lastClock && running) stepFrames = played - lastClock;
      lastClock = played;
      movedAt = t.QuadPart;
    } else if (running) {
      uint64_t more = uint64_t(t.QuadPart - movedAt) * format.nSamplesPerSec / uint64_t(f.QuadPart);
      played += more < stepFrames ? more : stepFrames;
    }
    if (played < lastPlayed) played = lastPlayed;
    if (played > written) played = written;
    lastPlayed = played;
    return played;
  }

  // The first header goes back to the device's callback thread.
  void Done() {
    WAVEHDR* h = queue.front().header;
    queue.pop_front();
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    PostThreadMessageW(callbackThread, MM_WOM_DONE, reinterpret_cast<WPARAM>(handle), reinterpret_cast<LPARAM>(h));
  }

  CRITICAL_SECTION lock;
  HANDLE thread = nullptr;
  HANDLE wake = nullptr;
  HANDLE ready = nullptr;
  volatile bool ending = false;
  bool opened = false;
  WAVEFORMATEX format = {};
  DWORD callbackThread = 0;
  HWAVEOUT handle = nullptr;
  IAudioClient* client = nullptr;
  IAudioRenderClient* render = nullptr;
  IAudioClock* clock = nullptr;
  IAudioStreamVolume* volume = nullptr;
  UINT32 bufferFrames = 0;
  UINT64 clockFrequency = 0;
  std::deque<Queued> queue;
  uint64_t written = 0;  // frames handed to the client since the open or the last reset
  uint64_t positionBase = 0;
  uint64_t lastClock = 0;    // the clock's last reading, from positionBase
  LONGLONG movedAt = 0;      // when it last moved (performance counter)
  uint64_t stepFrames = 0;   // by how much
  uint64_t lastPlayed = 0;   // the last position given
  bool running = false;
  bool paused = false;
};

CoreAudioOut::CoreAudioOut() { InitializeCriticalSection(&lock); }

CoreAudioOut::~CoreAudioOut() {
  while (streams) {
    Stream* s = streams;
    streams = s->next;
    delete s;
  }
  DeleteCriticalSection(&lock);
}

CoreAudioOut::Stream* CoreAudioOut::Find(HWAVEOUT h) {
  EnterCriticalSection(&lock);
  Stream* s = streams;
  while (s && reinterpret_cast<HWAVEOUT>(s) != h) s = s->next;
  LeaveCriticalSection(&lock);
  return s;
}

CoreAudioOut* CoreAudioOut::System() {
  static CoreAudioOut system;
  return &system;
}

MMRESULT CoreAudioOut::Open(HWAVEOUT* out, UINT device, const WAVEFORMATEX* format, DWORD_PTR callback,
                            DWORD_PTR instance, DWORD flags) {
  if ((flags & WAVE_FORMAT_QUERY) || (flags & CALLBACK_TYPEMASK) != CALLBACK_THREAD || !out || !format)
    return WaveOutApi::Open(out, device, format, callback, instance, flags);
  auto* s = new Stream;
  if (!s->Open(format, static_cast<DWORD>(callback))) {
    delete s;
    return WaveOutApi::Open(out, device, format, callback, instance, flags);
  }
  EnterCriticalSection(&lock);
  s->next = streams;
  streams = s;
  LeaveCriticalSection(&lock);
  InterlockedIncrement(&clientOpens);
  *out = reinterpret_cast<HWAVEOUT>(s);
  return MMSYSERR_NOERROR;
}

MMRESULT CoreAudioOut::Prepare(HWAVEOUT h, WAVEHDR* w) {
  if (!Find(h)) return WaveOutApi::Prepare(h, w);
  if (!w || !w->lpData) return MMSYSERR_INVALPARAM;
  w->dwFlags = (w->dwFlags | WHDR_PREPARED) & ~(WHDR_DONE | WHDR_INQUEUE);
  return MMSYSERR_NOERROR;
}

MMRESULT CoreAudioOut::Unprepare(HWAVEOUT h, WAVEHDR* w) {
  if (!Find(h)) return WaveOutApi::Unprepare(h, w);
  if (w->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  w->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT CoreAudioOut::Write(HWAVEOUT h, WAVEHDR* w) {
  Stream* s = Find(h);
  return s ? s->Write(h, w) : WaveOutApi::Write(h, w);
}

MMRESULT CoreAudioOut::Pause(HWAVEOUT h) {
  Stream* s = Find(h);
  return s ? s->Pause() : WaveOutApi::Pause(h);
}

MMRESULT CoreAudioOut::Restart(HWAVEOUT h) {
  Stream* s = Find(h);
  return s ? s->Restart() : WaveOutApi::Restart(h);
}

MMRESULT CoreAudioOut::Reset(HWAVEOUT h) {
  Stream* s = Find(h);
  return s ? s->Reset() : WaveOutApi::Reset(h);
}

MMRESULT CoreAudioOut::SetVolume(HWAVEOUT h, DWORD v) {
  Stream* s = Find(h);
  return s ? s->SetVolume(v) : WaveOutApi::SetVolume(h, v);
}

MMRESULT CoreAudioOut::Position(HWAVEOUT h, MMTIME* t) {
  Stream* s = Find(h);
  return s ? s->Position(t) : WaveOutApi::Position(h, t);
}

MMRESULT CoreAudioOut::Close(HWAVEOUT h) {
  Stream* s = Find(h);
  if (!s) return WaveOutApi::Close(h);
  if (!s->Idle()) return WAVERR_STILLPLAYING;
  EnterCriticalSection(&lock);
  for (Stream** p = &streams; *p; p = &(*p)->next) {
    if (*p != s) continue;
    *p = s->next;
    break;
  }
  LeaveCriticalSection(&lock);
  delete s;
  return MMSYSERR_NOERROR;
}
