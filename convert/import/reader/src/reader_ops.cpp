// What the import server asks of an opened file.
#include <algorithm>
#include <cmath>

#include "v2reader/mpeg4_file_v2_reader.h"

namespace v2reader {

namespace {
// The answer for a missing track or state in time-scale, time-stamp and sample-number queries, and
// the cap on timed sample counts.
constexpr uint32_t kNone = 0xFFFFFFFF;
}

CMpeg4FileV2Reader::~CMpeg4FileV2Reader() = default;

// Null for a negative index or one past the video tracks, so most queries below need no range
// check of their own.
Track* CMpeg4FileV2Reader::VideoTrack(int n) const {
  return n >= 0 && size_t(n) < video_.size() ? video_[size_t(n)] : nullptr;
}

Track* CMpeg4FileV2Reader::AudioTrack(int n) const {
  return n >= 0 && size_t(n) < audio_.size() ? audio_[size_t(n)] : nullptr;
}

const std::vector<uint8_t>* CMpeg4FileV2Reader::VolHeader(int layer) const {
  Track* t = VideoTrack(layer);
  return t ? &t->decoderSpecificInfo : nullptr;
}

// Rewinds every track, hint tracks included, and forgets the last layer and hint record; start
// times stay, so the next read stamps each track's start time again.
void CMpeg4FileV2Reader::ResetPlayback() {
  for (auto& t : tracks_) {
    t->table.cursor = 0;
    t->table.currentTime = 0;
  }
  videoHintCursor_ = 0;
  currentLayer_ = 0;
  lastVideoHint_ = -1;
  videoReturned_ = false;
}

// 0xFFFFFFFF past the tracks, whereas buffer size, bitrate and duration give 0.
uint32_t CMpeg4FileV2Reader::VideoTimeScale(int n) const {
  Track* t = VideoTrack(n);
  return t ? t->timeScale : kNone;
}
uint32_t CMpeg4FileV2Reader::AudioTimeScale(int n) const {
  Track* t = AudioTrack(n);
  return t ? t->timeScale : kNone;
}
uint32_t CMpeg4FileV2Reader::VideoBufferSize(int n) const {
  Track* t = VideoTrack(n);
  return t ? t->bufferSizeDB : 0;
}
uint32_t CMpeg4FileV2Reader::AudioBufferSize(int n) const {
  Track* t = AudioTrack(n);
  return t ? t->bufferSizeDB : 0;
}
uint32_t CMpeg4FileV2Reader::VideoBitrate(int n) const {
  Track* t = VideoTrack(n);
  return t ? t->averageBitrate : 0;
}
uint32_t CMpeg4FileV2Reader::AudioBitrate(int n) const {
  Track* t = AudioTrack(n);
  return t ? t->averageBitrate : 0;
}
uint32_t CMpeg4FileV2Reader::VideoDuration(int n) const {
  Track* t = VideoTrack(n);
  return t ? t->duration : 0;
}
uint32_t CMpeg4FileV2Reader::AudioDuration(int n) const {
  Track* t = AudioTrack(n);
  return t ? t->duration : 0;
}

uint32_t CMpeg4FileV2Reader::VideoSampleCount(int n) const {
  Track* t = VideoTrack(n);
  return t ? t->table.sampleCount : 0;
}
uint32_t CMpeg4FileV2Reader::AudioSampleCount(int n) const {
  Track* t = AudioTrack(n);
  return t ? t->table.sampleCount : 0;
}
uint32_t CMpeg4FileV2Reader::VideoTimedSampleCount(int n) const {
  Track* t = VideoTrack(n);
  // Run counts are summed in 64 bits; e.g. two runs of 0xFFFFFFFF samples give 0x1FFFFFFFE,
  // reported as 0xFFFFFFFF.
  return t ? uint32_t(std::min<uint64_t>(t->table.timedSamples, kNone)) : 0;
}
uint32_t CMpeg4FileV2Reader::AudioTimedSampleCount(int n) const {
  Track* t = AudioTrack(n);
  return t ? uint32_t(std::min<uint64_t>(t->table.timedSamples, kNone)) : 0;
}
uint8_t CMpeg4FileV2Reader::AudioObjectType(int n) const {
  Track* t = AudioTrack(n);
  return t ? t->objectType : 0;
}
const std::vector<uint8_t>* CMpeg4FileV2Reader::AudioDecoderConfig(int n) const {
  Track* t = AudioTrack(n);
  return t ? &t->decoderSpecificInfo : nullptr;
}

// Order comes from the first video hint track's records: bits 4 to 6 of each record's flags choose
// the layer whose next sample is read, e.g. flags 0x10 reads video track 1.
int32_t CMpeg4FileV2Reader::NextVideoSample(uint8_t* buf, int32_t size) {
  if (videoHints_.empty()) return 0;
  const auto& records = videoHints_[0]->hintRecords;
  if (videoHintCursor_ >= records.size()) return 0;
  const HintRecord& r = records[videoHintCursor_];
  int layer = (r.flags >> 4) & 7;
  Track* t = VideoTrack(layer);
  if (!t) return 0;
  int32_t got = t->table.Next(buf, size);
  // A sample that did not fit keeps its record, so the caller can grow its
  // buffer and ask again.
  if (got > 0) {
    lastVideoHint_ = videoHintCursor_++;
    currentLayer_ = layer;
    videoReturned_ = true;
  }
  return got;
}

// Takes an absolute time (start time included), makes it relative, finds the sample whose span
// holds it, then backs up to the last sync sample: 943 on 67-tick samples with sync samples 1, 11,
// 21 stored gives sample 14, then 10.
int32_t CMpeg4FileV2Reader::SampleAtTime(Track* t, uint64_t time, uint8_t* buf, int32_t size) {
  if (!t) return 0;
  SampleTable& st = t->table;
  uint64_t from = time > st.startTime ? time - st.startTime : 0;
  uint32_t n = st.SyncAtOrBefore(st.SampleAtTime(from));
  int32_t got = st.Read(n, buf, size);
  if (got > 0) {
    // The stamp is the chosen sample's own time, not the one asked for, and the cursor moves past
    // it so Next continues with the following sample.
    st.currentTime = static_cast<uint32_t>(st.startTime + st.TimeOf(n));
    st.cursor = n + 1;
  }
  return got;
}

int32_t CMpeg4FileV2Reader::VideoSampleAtTime(uint32_t time, uint8_t* buf, int32_t size) {
  // Seeks the layer NextVideoSample read last, layer 0 before any read.
  return SampleAtTime(VideoTrack(currentLayer_), time, buf, size);
}

int32_t CMpeg4FileV2Reader::VideoSampleAt(double fraction, uint8_t* buf, int32_t size) {
  Track* t = VideoTrack(currentLayer_);
  if (!t || !(fraction >= 0)) return 0;
  // fraction is capped at 1 and scales the track duration; negative and NaN values fail the check
  // above, since NaN >= 0 is false.
  return SampleAtTime(t, static_cast<uint64_t>(std::fmin(fraction, 1.0) * t->duration), buf, size);
}

// Moves the same cursor NextVideoSample uses for this layer, but not the record cursor or the
// current layer.
int32_t CMpeg4FileV2Reader::NextLayeredVideoSample(int layer, uint8_t* buf, int32_t size) {
  Track* t = VideoTrack(layer);
  return t ? t->table.Next(buf, size) : 0;
}

uint32_t CMpeg4FileV2Reader::CurrentVideoTimestamp() const {
  Track* t = VideoTrack(currentLayer_);
  // 0xFFFFFFFF until NextVideoSample has returned a sample since opening or the last reset.
  return t && videoReturned_ ? t->table.currentTime : kNone;
}

uint32_t CMpeg4FileV2Reader::CurrentLayeredVideoTimestamp(int layer) const {
  Track* t = VideoTrack(layer);
  return t ? t->table.currentTime : kNone;
}

uint32_t CMpeg4FileV2Reader::CurrentVideoSampleNumber() const {
  Track* t = VideoTrack(currentLayer_);
  // The cursor counts samples read, which is the 1-based number of the last one read.
  return t ? t->table.cursor : kNone;
}

int32_t CMpeg4FileV2Reader::NextAudioSample(int track, uint8_t* buf, int32_t size) {
  Track* t = AudioTrack(track);
  return t ? t->table.Next(buf, size) : 0;
}

int32_t CMpeg4FileV2Reader::AudioSampleAtTime(uint32_t time, uint8_t* buf, int32_t size, uint32_t track) {
  Track* t = track < audio_.size() ? audio_[track] : nullptr;
  int32_t got = SampleAtTime(t, time, buf, size);
  // The audio hint track with the same index follows the seek to the same sample index.
  if (got > 0 && track < audioHints_.size()) audioHints_[track]->table.cursor = t->table.cursor;
  return got;
}

int32_t CMpeg4FileV2Reader::AudioSampleAt(double fraction, uint8_t* buf, int32_t size, uint32_t track) {
  Track* t = track < audio_.size() ? audio_[track] : nullptr;
  if (!t || !(fraction >= 0)) return 0;
  return AudioSampleAtTime(static_cast<uint32_t>(std::fmin(fraction, 1.0) * t->duration), buf, size, track);
}

uint32_t CMpeg4FileV2Reader::CurrentAudioTimestamp(uint32_t track) const {
  return track < audio_.size() ? audio_[track]->table.currentTime : kNone;
}

uint32_t CMpeg4FileV2Reader::CurrentAudioSampleNumber(uint32_t track) const {
  return track < audio_.size() ? audio_[track]->table.cursor : kNone;
}

bool CMpeg4FileV2Reader::CurrentVideoHintRecord(uint8_t* flags, uint8_t* layer) const {
  // lastVideoHint_ is set only by a successful NextVideoSample and cleared by ResetPlayback, so
  // the index lies inside the records it came from.
  if (lastVideoHint_ < 0 || videoHints_.empty()) return false;
  const HintRecord& r = videoHints_[0]->hintRecords[size_t(lastVideoHint_)];
  *flags = r.flags;
  *layer = (r.flags >> 4) & 7;
  return true;
}

}  // namespace v2reader
