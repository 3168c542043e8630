// waveOut's calls over the Core Audio render client, for wave_out_lag: a
// shared-mode client with a 500 ms buffer keeps PulseAudio fed after a
// restart, where waveOut's 100 ms let the server wait for 250 ms and its
// completions came 130-170 ms before their sound, for good. Measured so
// (win64, Wine 8.0, PULSE_LATENCY_MSEC 500), each buffer was heard -32 to
// +21 ms from its completion after a pause or a seek's reset; but at a
// stream's first start its clock now and then ran 57-385 ms ahead of the
// sound for up to a second (10 of the first 19 starts, none of 26 later),
// and through the player the sound came 34-65 ms ahead of its pictures,
// where waveOut's came 24 ms ahead to 2 behind. Not the player's device for
// that (README).
//
// A stream keeps waveOut's order and meaning: headers play in the order
// written, each one posted back (MM_WOM_DONE to the callback thread) once
// the clock has passed its end; Pause and Restart stop and start the client;
// Reset stops it, empties it and posts every header still held; Position is
// the clock's. Open falls back to waveOut where no render endpoint opens,
// and every later call on such a handle is waveOut's.
//
// Threads: each stream has a render thread that makes the client, tops it up
// and reads its clock every few ms; the calls come from the caller's threads
// and work on the client under the stream's lock.
#pragma once

#include "wave_out_device.h"

class CoreAudioOut : public WaveOutApi {
 public:
  CoreAudioOut();
  ~CoreAudioOut() override;
  CoreAudioOut(const CoreAudioOut&) = delete;
  CoreAudioOut& operator=(const CoreAudioOut&) = delete;

  MMRESULT Open(HWAVEOUT* out, UINT device, const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR instance,
                DWORD flags) override;
  MMRESULT Prepare(HWAVEOUT h, WAVEHDR* w) override;
  MMRESULT Unprepare(HWAVEOUT h, WAVEHDR* w) override;
  MMRESULT Write(HWAVEOUT h, WAVEHDR* w) override;
  MMRESULT Pause(HWAVEOUT h) override;
  MMRESULT Restart(HWAVEOUT h) override;
  MMRESULT Reset(HWAVEOUT h) override;
  MMRESULT Close(HWAVEOUT h) override;
  MMRESULT SetVolume(HWAVEOUT h, DWORD v) override;
  MMRESULT Position(HWAVEOUT h, MMTIME* t) override;

  // How many streams have opened over the render client (not waveOut).
  LONG ClientOpens() const { return clientOpens; }

  static CoreAudioOut* System();

 private:
  class Stream;
  // The stream behind a handle, or null for one of waveOut's.
  Stream* Find(HWAVEOUT h);

  CRITICAL_SECTION lock;
  Stream* streams = nullptr;  // a list through Stream::next
  volatile LONG clientOpens = 0;
};
