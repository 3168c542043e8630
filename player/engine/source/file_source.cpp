#include "file_source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "engine/audio_timing.h"
#include "engine/command_line.h"
#include "engine/player_ids.h"
#include "platform/os.h"
#include "reader/mp4_error.h"
#include "reader/mp4_file.h"
#include "source_host.h"

using reader::Mp4File;
using reader::SampleRequest;
using reader::SharedWideString;

namespace {

constexpr int32_t kObjectAmr = 0xD0;
constexpr int32_t kObjectEvrc = 0xD1;
constexpr int32_t kObjectH263 = 0xC0;
constexpr uint32_t kPlayerMajor = 3;

void CopyInto(char16_t* dst, uint32_t units, std::u16string_view src) {
  const size_t n = src.size() < units - 1 ? src.size() : units - 1;
  std::memcpy(dst, src.data(), n * sizeof(char16_t));
  dst[n] = 0;
}

// Takes over the reference.
void CopyText(char16_t* dst, SharedWideString* s) {
  CopyInto(dst, MediaSource::kTextUnits, s ? s->view() : std::u16string_view());
  reader::ReleaseText(s);
}

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

std::u16string_view Name(SharedWideString* s, char16_t (&out)[32]) {
  CopyInto(out, 32, s ? s->view() : std::u16string_view());
  reader::ReleaseText(s);
  return out;
}

bool IsAudio(std::u16string_view n) { return n == u"AMR" || n == u"EVRC" || n == u"AAC"; }
bool IsVideo(std::u16string_view n) { return n == u"MP4V-ES" || n == u"H263-2000" || n == u"H263-1998"; }

const reader::DecoderSpecificInfo* DescriptionInfo(Mp4File* f, uint32_t track, uint32_t index) {
  const reader::Mp4SampleEntry* e = f->GetSampleDescription(track, index);
  return e ? e->Dsi() : nullptr;
}

// 3GPP's AMR samples are storage frames, each led by its header byte; the
// decoder takes a group as a stream packet holds it: the count, every
// frame's header (more frames follow: bit 7), then the frames' speech bits.
// The group is written from `group` over the `bytes` of samples at `data`
// (copied first). Returns the group's bytes; a frame cut short ends it.
uint32_t GroupStorageFrames(uint8_t* group, const uint8_t* data, uint32_t bytes) {
  const std::vector<uint8_t> samples(data, data + bytes);
  uint8_t headers[255];
  uint32_t frames = 0, speech = 0;
  for (uint32_t at = 0; at < bytes && frames < sizeof headers;) {
    const uint8_t header = samples[at];
    const uint32_t length = reader::AmrIf2Converter::StoredBytes((header >> 3) & 0x0F);
    if (at + 1 + length > bytes) break;
    headers[frames++] = static_cast<uint8_t>(header | 0x80);
    speech += length;
    at += 1 + length;
  }
  if (frames == 0) return 0;
  headers[frames - 1] &= 0x7F;
  group[0] = static_cast<uint8_t>(frames);
  std::memcpy(group + 1, headers, frames);
  uint8_t* out = group + 1 + frames;
  for (uint32_t at = 0, k = 0; k < frames; ++k) {
    const uint32_t length = reader::AmrIf2Converter::StoredBytes((samples[at] >> 3) & 0x0F);
    std::memcpy(out, samples.data() + at + 1, length);
    out += length;
    at += 1 + length;
  }
  return 1 + frames + speech;
}

// The samples from the first on whose times follow one another at one
// step: a group sounds as one run from its first sample's time, so it ends
// after a sample whose duration differs from the next one's by 10 ms or
// more (the sample before a jump in the time stamps, a gap or an overlap),
// and the sound after the jump starts a group of its own, which the audio
// path places at its time. (Within a group, the sound after a jump came
// straight after the sound before it, early by the gap.)
uint32_t SteadyRun(const SampleRequest& request, uint32_t n, uint32_t timescale) {
  const int64_t off = int64_t(timescale) * audio_timing::kGapMs / 1000;
  if (off == 0) return n;  // no units to tell a step by
  for (uint32_t i = 0; i + 1 < n; ++i) {
    const int64_t step = int64_t(request.slots[i + 1].duration) - int64_t(request.slots[i].duration);
    if (step >= off || -step >= off) return i + 1;
  }
  return n;
}

}  // namespace

FileSource::FileSource(PlayerContext* ctx, SourceHost* h) : MediaSource(ctx), host(h) { kind = kSourceFile; }

FileSource::~FileSource() {
  if (host->GetEngineState() < kStateStopping) Finish();
  delete mp4;
  mp4 = nullptr;
}

size_t FileSource::NameEnd(std::u16string_view upper) const { return ClipNameEnd(upper); }

void FileSource::ReportUnplayable(const char16_t* path) { host->ReportError(ids::kMsgUnableToPlayClip, path); }

void FileSource::Logf(const char* format, int value) {
  char line[96];
  std::snprintf(line, sizeof(line), format, value);
  host->Log(platform::utf8ToUtf16(line).c_str());
}

void FileSource::Logf(const char* format, int a, int b) {
  char line[96];
  std::snprintf(line, sizeof(line), format, a, b);
  host->Log(platform::utf8ToUtf16(line).c_str());
}

uint32_t FileSource::Open(const char16_t* path, const ClipAccessInfo* access) {
  std::memset(selectionOrder, 0, sizeof(selectionOrder));
  std::memset(tracks, 0, sizeof(tracks));
  trackCount = 0;
  std::memset(receiveStats, 0, sizeof(receiveStats));
  highestTimeMs = 0;
  videoOnly = 0;
  audioTrackCount = 0;
  seekPending = 0;
  delete mp4;
  mp4 = nullptr;
  std::memset(clipTexts, 0, sizeof(clipTexts));

  const std::u16string_view given = path ? std::u16string_view(path) : std::u16string_view();
  auto refuse = [&] {
    ReportUnplayable(std::u16string(given).c_str());
    return static_cast<uint32_t>(kFileNotOpened);
  };
  if (!StoreLocation(path, access)) return refuse();

  // The first occurrence of the ending must be the end of the name.
  std::u16string upper(given);
  for (char16_t& c : upper) c = Upper(c);
  if (NameEnd(upper) != upper.size()) return refuse();

  SharedWideString* name = SharedWideString::Create(given);
  mp4 = name ? Mp4File::OpenFile(name) : nullptr;
  reader::ReleaseText(name);
  if (!mp4 || !mp4->ok()) {
    delete mp4;
    mp4 = nullptr;
    return refuse();
  }

  damageReported = 0;
  std::error_code sizeError;
  const uintmax_t bytes = std::filesystem::file_size(std::filesystem::path(std::u16string(given)), sizeError);
  fileBytes = sizeError ? 0 : static_cast<uint64_t>(bytes);

  durationMs = mp4->GetDuration();
  playEndMs = durationMs;
  playStartMs = 0;
  contentFlags = mp4->GetFileKind();

  CopyText(clipTexts[kTitle], mp4->GetKrmmText2());
  CopyText(clipTexts[kDescription], mp4->GetKrmmText5());
  CopyText(clipTexts[kCopyright], mp4->GetKrmmText4());
  CopyText(clipTexts[kAuthor], mp4->GetKrmmText3());
  CopyText(clipTexts[kVersionText], mp4->GetKrmmText1());
  CopyText(clipTexts[kRating], mp4->GetKrmmText6());
  if (clipTexts[kTitle][0] == 0) host->LoadText(ids::kStrUntitled, clipTexts[kTitle], kTextUnits);

  if (kind == kSourceFile) host->OpenResult(kOk);
  return kOk;
}

TrackEntry* FileSource::GetTrackList(int32_t* count) {
  audioTrackId = -1;
  videoTrackId[0] = videoTrackId[1] = -1;
  audioTrackCount = videoLayerCount = 0;
  contentFlags = 0;
  if (!mp4) {
    *count = -1;
    return tracks;
  }
  const bool versioned = clipTexts[kVersionText][0] != 0;
  const uint32_t major = static_cast<uint32_t>(mp4->GetContentVersion() >> 8);
  if (versioned && major != (host->GetSettingsVersion() >> 8)) {
    *count = major == 0 ? -2 : -static_cast<int32_t>(major);
    return tracks;
  }
  untakenAudioFormat[0] = 0;
  // The table has ten rows; further tracks are not offered.
  uint32_t ids[kMaxTracks] = {};
  trackCount = mp4->GetTrackIds(ids, kMaxTracks);
  if (trackCount > kMaxTracks) trackCount = kMaxTracks;
  for (uint32_t i = 0; i < trackCount; ++i) {
    TrackEntry& t = tracks[i];
    t = TrackEntry{};
    t.trackId = ids[i];
    selectionOrder[i] = 0;
    char16_t name[32];
    const std::u16string_view codec = Name(mp4->GetTrackCodecName(ids[i]), name);
    CopyInto(t.codecName, 32, codec);
    t.bitrate = t.flags = mp4->GetTrackBitrate(ids[i]);
    if (codec == u"AAC") t.flags |= kTrackAac;
    // Sound in a form no decoder here reads is named in the messages.
    if (codec == u"UNKNOWN" && !untakenAudioFormat[0] &&
        mp4->GetTrackHandlerType(ids[i]) == static_cast<int64_t>(reader::FourCC("soun"))) {
      const std::u16string format = mp4->FormatName(ids[i]);
      const size_t units = std::min<size_t>(format.size(), std::size(untakenAudioFormat) - 1);
      format.copy(untakenAudioFormat, units);
      untakenAudioFormat[units] = 0;
    }
    const int16_t trackVersion = static_cast<int16_t>(mp4->GetTrackContentVersion(ids[i]));
    if ((trackVersion >> 8) == static_cast<int16_t>(kPlayerMajor) || !versioned) t.flags |= kTrackPlayableVersion;
  }
  *count = static_cast<int32_t>(trackCount);
  return tracks;
}

uint32_t FileSource::SelectTrack(uint32_t id) {
  TrackEntry* t = FindTrack(id);
  if (!t || !mp4) return kOk;
  t->selected = 1;
  const std::u16string_view codec(t->codecName);
  const uint32_t slot = audioTrackCount + videoLayerCount;
  if (IsAudio(codec)) {
    if (slot >= kMaxTracks) return kOk;
    audioTrackId = static_cast<int32_t>(id);
    contentFlags |= kContentAudio;
    selectionOrder[slot] = id;
    audioTrackCount += 1;
  } else if (IsVideo(codec)) {
    if (videoLayerCount >= 2 || slot >= kMaxTracks) return kOk;
    videoTimescale[videoLayerCount] = static_cast<uint32_t>(mp4->GetMediaTimescale(id));
    if (mp4->GetTrackDependency(id) == 0) {
      if (videoTrackId[0] >= 0) return kOk;  // one base layer only
      videoTrackId[0] = static_cast<int32_t>(id);
    } else {
      videoTrackId[1] = static_cast<int32_t>(id);
    }
    selectionOrder[slot] = id;
    contentFlags |= kContentVideo;
    videoLayerCount += 1;
  } else if (codec == u"X-MP4V-IMAGE") {
    if (slot >= kMaxTracks) return kOk;
    videoTimescale[0] = static_cast<uint32_t>(mp4->GetMediaTimescale(id));
    videoTrackId[0] = static_cast<int32_t>(id);
    selectionOrder[slot] = id;
    videoLayerCount = 1;
    contentFlags |= kContentStill;
  }
  return kOk;
}

uint32_t FileSource::SetPlayRange(uint32_t start, uint32_t end) {
  if (end == kPlayToEnd) end = durationMs;
  {
    // A new range or a seek starts a new time line: the clip's own.
    std::lock_guard<std::mutex> hold(repeatLock);
    pass[0] = pass[1] = pass[2] = 0;
    passesGranted = 0;
    passesKept = 0;
    repeatsEnded = false;
    passMs = end;
    repeatLengthMs = 0;
  }
  playEndMs = end;
  playStartMs = start;
  inRange = 1;
  playing = 0;
  soundEnded = 0;
  if (contentFlags == kContentStill) {
    host->ReportError(ids::kMsgCannotPlayAudio, nullptr);
    return kCannotPlay;
  }
  if (start != 0 && host->GetEngineState() != kStateOpened) host->SetStatusText(ids::kStatusPositioning);
  if (videoTrackId[0] < 0) {
    videoLayerCount = 0;
    contentFlags &= ~kContentVideo;
  }
  receiveStats[0] = receiveStats[1] = receiveStats[2] = 0;
  highestTimeMs = start;
  videoOnly = contentFlags == kContentVideo;
  lastTimestampMs[0] = lastTimestampMs[1] = lastTimestampMs[2] = -1;
  if (!mp4) return kOk;

  uint32_t position = 0;
  const bool noAudio = contentFlags == 0 || contentFlags == kContentVideo;
  if (noAudio && mp4->GetFileKind() != kContentVideo && start == 0) {
    if (untakenAudioFormat[0])
      host->ReportError(ids::kMsgAudioFormatVideoOnly, untakenAudioFormat);
    else
      host->ReportError(ids::kMsgVideoOnly, nullptr);
    mp4->ResetTracks();
  } else if (start != 0) {
    const uint32_t n = contentFlags == (kContentAudio | kContentStill) ? audioTrackCount
                                                                        : audioTrackCount + videoLayerCount;
    position = mp4->SeekTracks(start, n, selectionOrder);
  } else {
    mp4->ResetTracks();
  }
  host->SetPosition(position);
  if (contentFlags == kContentAudio) return kOk;

  if (videoTrackId[0] >= 0) {
    const uint32_t base = static_cast<uint32_t>(videoTrackId[0]);
    iFrameIntervalMs = mp4->GetTrackIFrameInterval(base) & 0xFFFF;
    Logf("I-frame interval: %d\n", static_cast<int>(iFrameIntervalMs));
    Logf("Nearest I-frame: %d\n", static_cast<int>(position));
    for (int layer = 0; layer < 2; ++layer)
      if (videoTrackId[layer] >= 0)
        Logf("Frame rate[%d]: %d\n", layer,
             static_cast<int>(mp4->GetTrackFrameRate(static_cast<uint32_t>(videoTrackId[layer]))));
  }
  return kOk;
}

uint32_t FileSource::Pause() {
  if (host->GetEngineState() == kStatePlaying) pausePositionMs = host->GetPosition();
  return kOk;
}

uint32_t FileSource::Resume(int32_t position) {
  if (position < 0) {
    // Playing stays set: the sound goes on from its queue, and pictures that
    // waited for its next read while the clock ran were lost as late.
    host->SetPosition(pausePositionMs);
    host->SetStatusText(ids::kStatusPlaying);
    return kOk;
  }
  seekPending = 1;
  // A seek within a pass keeps the passes granted after it: counted off by
  // the host already, they were lost with the time line (-N2 sought back
  // before the sound's end played once).
  uint32_t kept = 0;
  {
    std::lock_guard<std::mutex> hold(repeatLock);
    const uint32_t onShow = repeatLengthMs ? pausePositionMs / repeatLengthMs : 0;
    kept = passesGranted > onShow ? passesGranted - onShow : 0;
  }
  const uint32_t rc = SetPlayRange(static_cast<uint32_t>(position), kPlayToEnd);
  std::lock_guard<std::mutex> hold(repeatLock);
  passesKept = kept;
  return rc;
}

uint32_t FileSource::Finish() {
  if (kind == kSourceDownload) {
    delete mp4;
    mp4 = nullptr;
  }
  Logf("Last audio timestamp: %d\n", lastTimestampMs[0]);
  Logf("Last video[0] timestamp: %d\n", lastTimestampMs[1]);
  Logf("Last video[1] timestamp: %d\n", lastTimestampMs[2]);
  return kOk;
}

uint32_t FileSource::DeliveryStatus(uint32_t t, uint32_t run, bool firstPass) {
  if (highestTimeMs < run && !seekPending)
    highestTimeMs = run;
  else if (t == 0 && seekPending)
    playing = 0;
  if (host->GetEngineState() >= kStateStopping) return kFrameEndOfMedia;
  if (firstPass && t < playStartMs) {
    playing = 0;
    inRange = 0;
    host->SetStatusText(ids::kStatusPositioning);
    return kFrameBeforeStart;
  }
  if (!inRange) {
    inRange = 1;
    playing = 0;
  }
  if (!playing) {
    seekPending = 0;
    playing = 1;
    host->SetStatusText(ids::kStatusPlaying);
  }
  if (t > playEndMs && t >= 1) return kFrameEndOfMedia;
  return kFrameDelivered;
}

bool FileSource::NextPass(uint32_t slot) {
  if (slot > 2 || !mp4 || host->GetEngineState() >= kStateStopping) return false;
  const int32_t id = slot == 0 ? audioTrackId : videoTrackId[slot - 1];
  if (id < 0) return false;
  std::lock_guard<std::mutex> hold(repeatLock);
  const uint32_t p = pass[slot];
  if (p + 1 > passesGranted) {
    // The whole next pass must fit the time stamps: milliseconds as signed
    // 32 bits, and below the decoder library's open end in audio units.
    // Beyond that the play ends and the repeat restarts it from 0.
    const uint64_t until = uint64_t(p + 2) * passMs;
    const bool fits = passMs > 0 && until < 0x7FFFFFFF &&
                      (audioTrackId < 0 || until * audioTimescale / 1000 < 0x7FFFFFFF);
    const auto granted = [&] {
      if (passesKept == 0) return host->TakeRepeat();
      --passesKept;
      return true;
    };
    if (repeatsEnded || !fits || !granted()) {
      repeatsEnded = true;
      return false;
    }
    passesGranted = p + 1;
    repeatLengthMs = passMs;
  }
  pass[slot] = p + 1;
  mp4->ResetTrack(static_cast<uint32_t>(id));
  return true;
}

uint32_t FileSource::Damaged() {
  if (damageReported.exchange(1) == 0) host->ReportError(ids::kMsgClipCorrupted, nullptr);
  return kFrameEndOfMedia;
}

uint32_t FileSource::GetAudioFrame(uint8_t* buffer, uint32_t capacity, uint32_t, uint32_t* timestamp,
                                   uint32_t* length) {
  uint32_t t = 0;
  bool damaged = false;
  uint32_t status = ReadAudioFrame(buffer, capacity, timestamp, length, &t, &damaged);
  // The end of the track in a play that repeats: on into the next pass.
  if (status == kFrameEndOfMedia && !damaged && NextPass(0))
    status = ReadAudioFrame(buffer, capacity, timestamp, length, &t, &damaged);
  if (status == kFrameEndOfMedia && *length != 0 && t > playEndMs && !videoOnly) Finish();
  // The sound ends here; after a seek past its last sample nothing was heard,
  // and the pictures must not wait for it.
  if (status == kFrameEndOfMedia) soundEnded = 1;
  if (lastTimestampMs[0] < 0 && *length != 0) Logf("First audio timestamp: %d\n", static_cast<int>(t));
  if (status == kFrameEndOfMedia)
    Logf("Last audio timestamp: %d\n", *length != 0 ? static_cast<int>(t) : lastTimestampMs[0]);
  if (*length != 0) lastTimestampMs[0] = static_cast<int32_t>(t);
  return status;
}

uint32_t FileSource::ReadAudioFrame(uint8_t* buffer, uint32_t capacity, uint32_t* timestamp, uint32_t* length,
                                    uint32_t* clipMs, bool* damaged) {
  *length = 0;
  *clipMs = 0;
  *damaged = false;
  if (!mp4 || audioTrackId < 0 || !buffer) {
    *damaged = true;  // nothing to read again
    return kFrameEndOfMedia;
  }
  const uint32_t track = static_cast<uint32_t>(audioTrackId);

  SampleRequest request;
  uint32_t n = kMaxGroup;
  const int32_t peeked = mp4->PeekSamples(track, &n, &request);
  if (peeked == reader::READ_FAILED) host->ReportError(ids::kMsgClipCorrupted, nullptr);
  // A sample larger than the whole file is no sample: it would never fit.
  if (peeked == reader::EVERYTHING_FINE || peeked == reader::END_OF_TRACK)
    for (uint32_t i = 0; kind == kSourceFile && fileBytes && i < n; ++i)
      if (request.slots[i].size > fileBytes) {
        *damaged = true;
        return Damaged();
      }
  // The reader answers end of track with the samples that are left; they
  // are delivered too.
  if (peeked != reader::EVERYTHING_FINE && !(peeked == reader::END_OF_TRACK && n > 0)) n = 0;
  n = SteadyRun(request, n, audioTimescale);

  // The group is bounded by the buffer: a count byte, a header byte and
  // the bytes of each sample.
  uint64_t bytes = 1;
  uint32_t fit = 0;
  while (fit < n && bytes + 1 + request.slots[fit].size <= capacity) bytes += 1 + request.slots[fit++].size;
  if (n > 0 && fit == 0) return kFrameNone;  // not even one sample fits: nothing is consumed
  n = fit;

  uint32_t t = 0;
  if (n > 0) {
    const uint32_t ts = request.slots[0].timeStamp;
    const uint32_t offset = PassOffsetMs(pass[0]);
    *timestamp = ts + static_cast<uint32_t>(uint64_t(offset) * audioTimescale / 1000);
    buffer[0] = static_cast<uint8_t>(n);
    // AAC has no header bytes, yet they are counted: they stay zero.
    std::memset(buffer + 1, 0, n);
    const int32_t type = mp4->GetObjectTypeIndication(track);
    for (uint32_t i = 0; i < n && (type == kObjectAmr || type == kObjectEvrc); ++i) {
      const reader::DecoderSpecificInfo* dsi = DescriptionInfo(mp4, track, request.slots[i].descriptionIndex);
      if (!dsi) break;
      const bool more = i + 1 < n;
      if (type == kObjectAmr)
        buffer[1 + i] = static_cast<uint8_t>((more ? 0x84 : 0x04) | ((dsi->mode & 15) << 3));
      else
        buffer[1 + i] = static_cast<uint8_t>((more ? 0xA0 : 0x80) | dsi->mode);
    }
    SampleRequest read;
    read.bufferCount = 1;
    read.buffers[0].capacity = static_cast<uint32_t>(bytes - 1 - n);
    read.buffers[0].data = buffer + 1 + n;
    uint32_t got = n;
    const int32_t r = mp4->ReadSamples(track, &got, &read);
    // The reader answers end of track when the group took the last samples.
    if ((r == reader::EVERYTHING_FINE || r == reader::END_OF_TRACK) && got == n) {
      *length = static_cast<uint32_t>(bytes);
      const reader::Mp4SampleEntry* e = mp4->GetSampleDescription(track, request.slots[0].descriptionIndex);
      if (type == kObjectAmr && e && e->FramesCarryHeaders())
        *length = GroupStorageFrames(buffer, buffer + 1 + n, static_cast<uint32_t>(bytes - 1 - n));
    } else if (kind == kSourceFile && r == reader::READ_FAILED) {
      *damaged = true;
      return Damaged();  // the samples the tables name are not in the file
    }
    t = audioTimescale ? static_cast<uint32_t>(static_cast<double>(ts) * 1000.0 / audioTimescale) : 0;
  }

  *clipMs = t;
  if (*length == 0) return kFrameEndOfMedia;
  return DeliveryStatus(t, PassOffsetMs(pass[0]) + t, pass[0] == 0);
}

uint32_t FileSource::GetVideoFrame(uint8_t* buffer, uint32_t capacity, uint32_t layer, uint32_t* timestampMs,
                                   uint32_t* length) {
  *length = 0;
  // Video waits for audio to start, unless it is the clock itself; in short
  // sleeps, since the clock starts with the sound and the first picture is
  // due at once.
  while (PicturesWaitForSound()) platform::sleepMs(5);
  bool damaged = false;
  uint32_t status = ReadVideoFrame(buffer, capacity, layer, timestampMs, length, &damaged);
  // The end of the layer in a play that repeats: on into the next pass.
  if (status == kFrameEndOfMedia && !damaged && NextPass(1 + layer))
    status = ReadVideoFrame(buffer, capacity, layer, timestampMs, length, &damaged);
  if (damaged) return status;
  const uint32_t ts = *timestampMs - PassOffsetMs(pass[1 + layer]);
  const int slot = 1 + static_cast<int>(layer);
  if (lastTimestampMs[slot] < 0 && *length != 0) Logf("First video[%d] timestamp: %d\n", static_cast<int>(layer), static_cast<int>(ts));
  if (status == kFrameEndOfMedia)
    Logf("Last video[%d] timestamp: %d\n", static_cast<int>(layer),
         *length != 0 ? static_cast<int>(ts) : lastTimestampMs[slot]);
  if (*length != 0) lastTimestampMs[slot] = static_cast<int32_t>(ts);
  return status;
}

uint32_t FileSource::ReadVideoFrame(uint8_t* buffer, uint32_t capacity, uint32_t layer, uint32_t* timestampMs,
                                    uint32_t* length, bool* damaged) {
  *length = 0;
  *damaged = true;  // until a unit or the layer's end is read
  if (layer > 1 || !mp4 || videoTrackId[layer] < 0) return kFrameEndOfMedia;
  const uint32_t track = static_cast<uint32_t>(videoTrackId[layer]);
  const int32_t got = mp4->ReadSample(track, buffer, capacity, nullptr);
  // -1 with room for a byte: the unit the tables name could not be read.
  if (got == -1 && capacity > 0 && kind == kSourceFile) return Damaged();
  // A negative answer is a buffer too small for the unit: nothing was read.
  if (got < 0) return kFrameNone;
  *damaged = false;
  *length = static_cast<uint32_t>(got);
  uint32_t ts = mp4->GetLastSampleTime(track);
  if (videoTimescale[layer] > 0)
    ts = static_cast<uint32_t>(static_cast<uint64_t>(ts) * 1000 / videoTimescale[layer]);
  const uint32_t p = pass[1 + layer];
  *timestampMs = ts + PassOffsetMs(p);

  if (*length == 0 || host->GetEngineState() >= kStateStopping) return kFrameEndOfMedia;
  // The picture on show at the place asked for is the last one at or
  // before it, not the first after: withheld, the first picture came up to
  // an interval after the place, and a clock held for it (pictures alone)
  // stood short of it for good.
  const bool atPlace = p == 0 && ts < playStartMs && NextVideoMs(track, layer) > playStartMs;
  if (p == 0 && ts < playStartMs && !atPlace && contentFlags != (kContentAudio | kContentStill)) {
    if (videoOnly) {
      inRange = 0;
      host->SetStatusText(ids::kStatusPositioning);
    }
    return kFrameBeforeStart;
  }
  // Without sound to start it, the first picture in range starts the play.
  if (videoOnly || (soundEnded && !playing)) return DeliveryStatus(atPlace ? playStartMs : ts, *timestampMs, p == 0);
  return kFrameDelivered;
}

bool FileSource::PicturesWaitForSound() {
  return !playing && !soundEnded && !videoOnly && host->GetEngineState() < kStateStopping;
}

uint32_t FileSource::NextVideoMs(uint32_t track, uint32_t layer) {
  reader::SampleRequest next{};
  uint32_t count = 1;
  // No picture after this one: it stands to the end.
  if (mp4->PeekSamples(track, &count, &next) != reader::EVERYTHING_FINE || count == 0) return UINT32_MAX;
  uint32_t ms = next.slots[0].timeStamp;
  if (videoTimescale[layer] > 0) ms = static_cast<uint32_t>(static_cast<uint64_t>(ms) * 1000 / videoTimescale[layer]);
  return ms;
}

const uint8_t* FileSource::GetVideoConfig(uint32_t layer, uint32_t* size) {
  *size = 0;
  if (layer > 1 || !mp4 || videoTrackId[layer] < 0) return nullptr;
  const uint32_t track = static_cast<uint32_t>(videoTrackId[layer]);
  if (mp4->GetObjectTypeIndication(track) == kObjectH263) {
    std::memset(h263Config, 0, sizeof(h263Config));
    if (const reader::DecoderSpecificInfo* dsi = DescriptionInfo(mp4, track, 0)) {
      std::memcpy(h263Config, &dsi->word1, 2);
      std::memcpy(h263Config + 2, &dsi->word2, 2);
    }
    *size = sizeof(h263Config);
    return h263Config;
  }
  *size = mp4->GetDecoderSpecificInfoSize(track);
  return mp4->GetDecoderSpecificInfo(track);
}

uint32_t FileSource::GetMaxAudioFrameSize() {
  return mp4 && audioTrackId >= 0 ? mp4->GetMaxSampleSize(static_cast<uint32_t>(audioTrackId)) : 0;
}

uint32_t FileSource::GetMaxVideoFrameSize(uint32_t layer) {
  if (layer > 1 || !mp4 || videoTrackId[layer] < 0) return 0;
  return mp4->GetMaxSampleSize(static_cast<uint32_t>(videoTrackId[layer]));
}

uint32_t FileSource::GetBufferLevel() {
  uint32_t level = GetMaxAudioFrameSize();
  for (uint32_t layer = 0; layer < 2; ++layer)
    if (GetMaxVideoFrameSize(layer) > level) level = GetMaxVideoFrameSize(layer);
  return level;
}

float FileSource::GetContentVersion(uint32_t trackId) {
  if (!mp4) return 0.0f;
  return static_cast<float>(static_cast<int16_t>(mp4->GetTrackContentVersion(trackId))) / 256.0f;
}

const uint8_t* FileSource::GetAudioConfig(uint32_t trackId, uint32_t* size) {
  audioTrackId = static_cast<int32_t>(trackId);
  *size = mp4 ? mp4->GetDecoderSpecificInfoSize(trackId) : 0;
  return mp4 ? mp4->GetDecoderSpecificInfo(trackId) : nullptr;
}

uint32_t FileSource::SetAudioTrack(uint32_t trackId) {
  audioTrackId = static_cast<int32_t>(trackId);
  audioTimescale = mp4 ? static_cast<uint32_t>(mp4->GetMediaTimescale(trackId)) : 0;
  return audioTimescale;
}
