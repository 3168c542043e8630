// wave_out_lag RATE CHANNELS PAUSE_AFTER PAUSE_MS BUFFERS LEAD_MS MODE [OUT [REPEATS]]
//
// What waveOut reports played against what the sink hears, without the
// player: a lead-in of silence, then BUFFERS buffers of the player's size
// (500 ms above 8 kHz, else 200 ms), each starting with a 40 ms tone whose
// pitch names the buffer (500 + 125 * (number % 8) Hz, so that a sound
// heard a buffer or more late is not taken for the next one's), three
// written at a time as the player writes them. Once the buffer PAUSE_AFTER
// has come back, the device is paused for PAUSE_MS and restarted (MODE 0),
// or reset, left PAUSE_MS and given a new lead-in (MODE 1, as a seek
// flushes it; MODE 2 closes and opens it again before that), or left to
// run dry for PAUSE_MS once it has played all it holds (MODE 3); REPEATS
// times (1), every 4 buffers. Prints one line per write, completion, pause
// and restart, and Wine's position every 5 ms, with the wall clock in us
// since 1970, which bench/wave_out_lag.sh sets
// against the tones' onsets in a recording of the sink. OUT 0 (the
// default) plays through waveOut, 1 through waveOut's calls over the
// Core Audio render client (core_audio_out.h: completions that follow the
// client's clock).
#include <windows.h>
#include <mmsystem.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core_audio_out.h"

namespace {

WaveOutApi plainWaveOut;
WaveOutApi* out = &plainWaveOut;

long long WallUs() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  const unsigned long long t = (unsigned long long)ft.dwHighDateTime << 32 | ft.dwLowDateTime;
  return (long long)(t / 10) - 11644473600LL * 1000000;
}

HWAVEOUT device;
WAVEHDR slots[3];
// Set by the callback thread once it has read a slot's completion: the
// main thread may not refill the header before that.
volatile LONG returned[3] = {1, 1, 1};
WAVEHDR leadIn;

DWORD WINAPI Completions(LPVOID) {
  MSG m;
  PeekMessageW(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the queue
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    if (m.message != MM_WOM_DONE) continue;
    auto* h = reinterpret_cast<WAVEHDR*>(m.lParam);
    MMTIME t = {};
    t.wType = TIME_BYTES;
    out->Position(device, &t);
    std::printf("done %lld seq %ld pos %lu\n", WallUs(), (long)(LONG_PTR)h->dwUser, (unsigned long)t.u.cb);
    std::fflush(stdout);
    for (int i = 0; i < 3; ++i)
      if (h == &slots[i]) InterlockedExchange(&returned[i], 1);
  }
  return 0;
}

// Wine's position every 5 ms, set beside the time since the device last
// (re)started: a device cannot have played more than that.
volatile LONG polling = 1;
DWORD WINAPI Positions(LPVOID) {
  while (polling) {
    MMTIME t = {};
    t.wType = TIME_BYTES;
    if (device && out->Position(device, &t) == MMSYSERR_NOERROR)
      std::printf("pos %lld %lu\n", WallUs(), (unsigned long)t.u.cb);
    Sleep(5);
  }
  return 0;
}

void WriteLeadIn(std::vector<short>& silence) {
  if (silence.empty()) return;
  if (leadIn.dwFlags & WHDR_PREPARED) out->Unprepare(device, &leadIn);
  leadIn = WAVEHDR{};
  leadIn.lpData = reinterpret_cast<LPSTR>(silence.data());
  leadIn.dwBufferLength = DWORD(silence.size() * 2);
  leadIn.dwUser = DWORD_PTR(-1);
  out->Prepare(device, &leadIn);
  std::printf("write %lld seq -1\n", WallUs());
  out->Write(device, &leadIn);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(stderr, "usage: wave_out_lag RATE CHANNELS PAUSE_AFTER PAUSE_MS BUFFERS LEAD_MS MODE [OUT [REPEATS]]\n");
    return 2;
  }
  const int rate = std::atoi(argv[1]), channels = std::atoi(argv[2]), pauseAfter = std::atoi(argv[3]);
  const int pauseMs = std::atoi(argv[4]), total = std::atoi(argv[5]), leadMs = std::atoi(argv[6]);
  const int mode = std::atoi(argv[7]);
  if (argc > 8 && std::atoi(argv[8]) == 1) out = CoreAudioOut::System();
  const int repeats = argc > 9 ? std::atoi(argv[9]) : 1;
  const int bufferMs = rate > 8000 ? 500 : 200;
  WAVEFORMATEX f = {};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = WORD(channels);
  f.nSamplesPerSec = DWORD(rate);
  f.wBitsPerSample = 16;
  f.nBlockAlign = WORD(2 * channels);
  f.nAvgBytesPerSec = DWORD(rate * 2 * channels);
  DWORD threadId = 0;
  HANDLE thread = CreateThread(nullptr, 0, Completions, nullptr, 0, &threadId);
  SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
  Sleep(100);  // the thread's queue exists before the device posts to it
  if (out->Open(&device, WAVE_MAPPER, &f, threadId, 0, CALLBACK_THREAD) != MMSYSERR_NOERROR) {
    std::fprintf(stderr, "wave_out_lag: the device does not open\n");
    return 1;
  }
  if (out == CoreAudioOut::System() && CoreAudioOut::System()->ClientOpens() == 0) {
    std::fprintf(stderr, "wave_out_lag: no render client opened (waveOut would be measured)\n");
    return 1;
  }
  HANDLE poller = CreateThread(nullptr, 0, Positions, nullptr, 0, nullptr);
  const int frames = rate * bufferMs / 1000;
  std::vector<std::vector<short>> data(3, std::vector<short>(size_t(frames) * channels));
  std::vector<short> silence(size_t(rate) * leadMs / 1000 * channels, 0);
  WriteLeadIn(silence);
  int pauses = 0;
  for (int next = 0; next < total;) {
    const int slot = next % 3;
    if (!returned[slot]) {
      Sleep(2);
      continue;
    }
    WAVEHDR& h = slots[slot];
    if (h.dwFlags & WHDR_PREPARED) {
      out->Unprepare(device, &h);
      const LONG_PTR done = LONG_PTR(h.dwUser);
      if (pauseAfter >= 0 && done >= pauseAfter && (done - pauseAfter) % 4 == 0 && pauses < repeats) {
        ++pauses;
        if (mode != 3) std::printf("pause %lld\n", WallUs());
        if (mode == 0) {
          out->Pause(device);
          Sleep(DWORD(pauseMs));
          out->Restart(device);
        } else if (mode == 3) {
          // Run dry: nothing written until the device has played out what
          // it holds and PAUSE_MS more have gone by.
          while (!returned[0] || !returned[1] || !returned[2]) Sleep(2);
          for (WAVEHDR& s : slots)
            if (s.dwFlags & WHDR_PREPARED) out->Unprepare(device, &s);
          std::printf("pause %lld\n", WallUs());
          Sleep(DWORD(pauseMs));
        } else {
          out->Reset(device);
          while (!returned[0] || !returned[1] || !returned[2]) Sleep(2);
          for (WAVEHDR& s : slots)
            if (s.dwFlags & WHDR_PREPARED) out->Unprepare(device, &s);
          if (mode == 2) {
            if (leadIn.dwFlags & WHDR_PREPARED) out->Unprepare(device, &leadIn);
            HWAVEOUT closing = device;
            device = nullptr;
            out->Close(closing);
            if (out->Open(&closing, WAVE_MAPPER, &f, threadId, 0, CALLBACK_THREAD) != MMSYSERR_NOERROR) {
              std::fprintf(stderr, "wave_out_lag: the device does not open again\n");
              return 1;
            }
            device = closing;
          }
          Sleep(DWORD(pauseMs));
          WriteLeadIn(silence);
        }
        std::printf("restart %lld\n", WallUs());
      }
    }
    const double hz = 500 + 125 * (next % 8);
    for (int k = 0; k < rate * 40 / 1000; ++k)
      for (int c = 0; c < channels; ++c)
        data[slot][size_t(k) * channels + c] = short(8000 * std::sin(2 * 3.14159265358979 * hz * k / rate));
    h = WAVEHDR{};
    h.lpData = reinterpret_cast<LPSTR>(data[slot].data());
    h.dwBufferLength = DWORD(data[slot].size() * 2);
    h.dwUser = DWORD_PTR(next);
    out->Prepare(device, &h);
    InterlockedExchange(&returned[slot], 0);
    std::printf("write %lld seq %d\n", WallUs(), next);
    std::fflush(stdout);
    out->Write(device, &h);
    ++next;
  }
  while (!returned[0] || !returned[1] || !returned[2]) Sleep(2);
  InterlockedExchange(&polling, 0);
  WaitForSingleObject(poller, 1000);
  out->Reset(device);
  out->Close(device);
  std::printf("end %lld\n", WallUs());
  return 0;
}
