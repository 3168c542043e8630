// The media source of a local MP4 content file (kind 1), read through the
// player's own MP4 reader. It lists the tracks by codec name, selects one
// audio track and up to two video layers (or one still image), positions them
// at a start time and hands out audio in groups of up to ten samples behind a
// made-up frame header, and video one unit at a time. The download source
// derives from it and plays the partial file (".TMP") the same way.
//
// A play that repeats goes on within the running threads: at its end each
// track is read again from its start, its times carried on by the clip's
// length, so that the clock, the sound device and the pictures run on.
//
// Threads: control calls on the engine's thread, GetAudioFrame on the audio
// thread, GetVideoFrame on the video thread; the tracks are read
// independently, without a lock; only the passes of a repeat share one.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "media_source.h"

namespace reader {
class Mp4File;
}
class SourceHost;

class FileSource : public MediaSource {
 public:
  // Samples in one audio group.
  static constexpr uint32_t kMaxGroup = 10;

  // context is handed to the base only; every report goes through host.
  FileSource(PlayerContext* context, SourceHost* host);
  ~FileSource() override;

  uint32_t Open(const char16_t* location, const ClipAccessInfo* access) override;
  uint32_t SetPlayRange(uint32_t startMs, uint32_t endMs) override;
  uint32_t Pause() override;
  uint32_t Resume(int32_t positionMs) override;
  uint32_t Finish() override;
  const uint8_t* GetVideoConfig(uint32_t layer, uint32_t* size) override;
  uint32_t GetAudioFrame(uint8_t* buffer, uint32_t capacity, uint32_t ignored, uint32_t* timestamp,
                         uint32_t* length) override;
  uint32_t GetVideoFrame(uint8_t* buffer, uint32_t capacity, uint32_t layer, uint32_t* timestampMs,
                         uint32_t* length) override;
  uint32_t GetMaxAudioFrameSize() override;
  uint32_t GetMaxVideoFrameSize(uint32_t layer) override;
  TrackEntry* GetTrackList(int32_t* count) override;
  uint32_t SelectTrack(uint32_t trackId) override;
  uint32_t GetBufferLevel() override;
  float GetContentVersion(uint32_t trackId) override;
  const uint8_t* GetAudioConfig(uint32_t trackId, uint32_t* size) override;
  uint32_t SetAudioTrack(uint32_t trackId) override;
  bool PicturesWaitForSound() override;

  reader::Mp4File* File() const { return mp4; }
  uint32_t SeekPending() const { return seekPending; }
  // The pass (0 the first) that audio (slot 0) or a video layer (1, 2) reads.
  uint32_t Pass(uint32_t slot) const { return slot < 3 ? pass[slot] : 0; }

 protected:
  // Where the upper-cased name's required ending ends: a clip file's
  // (ClipNameEnd) here, the first ".TMP" for a download; npos when none.
  virtual size_t NameEnd(std::u16string_view upper) const;
  // The file at path cannot be played: "Unable to play Clip" with its name.
  virtual void ReportUnplayable(const char16_t* path);
  void Logf(const char* format, int value);
  void Logf(const char* format, int a, int b);
  // Delivery bookkeeping shared by audio and, for video-only clips, video:
  // tMs within the clip, runMs on the play's time line (tMs in the first
  // pass, after it carried on by the passes before).
  uint32_t DeliveryStatus(uint32_t tMs, uint32_t runMs, bool firstPass);
  // At the end of a track: true when the clip plays once more, the track
  // then read again from its start in the next pass.
  bool NextPass(uint32_t slot);
  // Where pass p starts on the play's time line.
  uint32_t PassOffsetMs(uint32_t p) const { return static_cast<uint32_t>(uint64_t(p) * passMs); }
  uint32_t ReadAudioFrame(uint8_t* buffer, uint32_t capacity, uint32_t* timestamp, uint32_t* length,
                          uint32_t* clipMs, bool* damaged);
  // The time of the layer's next picture after the one just read (ms; the
  // largest value when there is none).
  uint32_t NextVideoMs(uint32_t track, uint32_t layer);
  uint32_t ReadVideoFrame(uint8_t* buffer, uint32_t capacity, uint32_t layer, uint32_t* timestampMs,
                          uint32_t* length, bool* damaged);
  // A local file whose samples cannot be read as its tables say is
  // damaged: "Clip is corrupted.", once, and its delivery ends.
  uint32_t Damaged();

  SourceHost* host;
  reader::Mp4File* mp4 = nullptr;
  volatile uint32_t seekPending = 0;
  // The sound reached its end in this range: no sound frame will start the
  // play, so the pictures go on under the clock alone.
  volatile uint32_t soundEnded = 0;
  uint8_t h263Config[12] = {};
  uint64_t fileBytes = 0;  // the local file's size when opened; 0 unknown
  std::atomic<uint32_t> damageReported{0};
  // Repeats within the running threads: at the clip's end each track is
  // read again from its start, its times carried on by the clip's length,
  // so that the clock, the sound device and the pictures run on without a
  // restart. The tracks reach the end one after the other; the first asks.
  std::mutex repeatLock;
  uint32_t pass[3] = {};
  uint32_t passesGranted = 0;   // the last pass a track may go on to
  bool repeatsEnded = false;    // refused: no track goes past passesGranted
  // Repeats granted before a seek beyond the pass then on show (the sound,
  // shorter than the pictures, reads into the next pass early): the play's
  // still, taken before the host is asked again.
  uint32_t passesKept = 0;
  uint32_t passMs = 0;          // the length of one pass
};
