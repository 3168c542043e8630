// The archive: media buffers ordered into samples (ArchiveOutput) and
// written into an MP4 content file through the file writer (ArchiveRecorder).
#include <winsock2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "fileformat/aac_config.h"
#include "fileformat/mp4_file_writer.h"
#include "flumera/creation_time.h"
#include "flumera/kr_flumera.h"
#include "flumera/media_buffer.h"
#include "mp4aenc/delay.h"
#include "platform/os.h"
#include "server_parts.h"

namespace {

std::unique_ptr<fileformat::MP4WriterApi> MakeWriter(uint32_t kind, uint32_t hintMode, std::u16string base,
                                                     std::u16string tag) {
  return fileformat::MP4FileWriter::Create(kind, hintMode, std::move(base), std::move(tag), 0, 0);
}
ArchiveRecorder::WriterFactory g_makeWriter = &MakeWriter;

std::u16string Text(const wchar_t* text, size_t capacity) {
  const size_t n = wcsnlen(text, capacity);
  return std::u16string(reinterpret_cast<const char16_t*>(text), n);
}

uint32_t OrderOf(const MsgItem* item) { return flumera::ReadTimes(item->data, size_t(item->length)).order; }

constexpr uint32_t kHoldMs = 4000;

// Whether a buffer taken now goes into the file: while playing, and while a
// stop runs, since every queued buffer came while playing (the thread still
// working through its backlog under load dropped the file's last 0.7 s of
// sound and pictures). A pause drops.
bool Recording(KRFlumera& owner) {
  const KRStreamStates state = owner.GetCurState();
  return state == KRS_PLAY || state == KRS_STOPALL;
}

uint32_t FourCc(const char* s) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// The writer's presentation kind of a media mask: audio, visual (video or
// still image), or both.
uint32_t PresentationKind(unsigned long mask) {
  const bool audio = mask & 1, visual = mask & 6;
  return audio && visual ? 3 : visual ? 1 : audio ? 2 : 0;
}

}  // namespace

void ArchiveRecorder::SetWriterFactory(WriterFactory f) { g_makeWriter = f ? f : &MakeWriter; }

ArchiveRecorder::~ArchiveRecorder() = default;

bool ArchiveRecorder::Create() {
  writer_.reset();
  trackIds_.clear();
  aacStarts_.clear();
  last_.clear();
  baseTrack_ = -1;
  count_ = 0;
  still_ = false;
  failed_ = false;
  sizeLimit_ = false;
  const _tagSESSIONINFO& s = *owner_.GetSessionInfo();
  std::u16string base = Text(s.archiveName, MAX_PATH);
  if (base.empty()) {
    const std::u16string name = Text(s.outputFileName, MAX_PATH);
    const size_t at = name.find(u".mp4");
    if (at != std::u16string::npos) base = name.substr(0, at);
  }
  char instance[16];
  std::snprintf(instance, sizeof instance, "%ld", owner_.GetInstanceNumber());
  const std::string i(instance);
  writer_ = g_makeWriter(PresentationKind(s.mediaMask), s.secondLayer, base, std::u16string(i.begin(), i.end()));
  if (!writer_) return false;
  fileformat::MP4WriterApi& w = *writer_;
  w.SetDownload(s.downloadFlag);
  w.SetContentVersion(s.versionMajor, s.versionMinor);
  w.SetRandomAccess(s.randomAccessFlag);
  w.SetRequirement1(s.videoOnlyAllowed);
  w.SetRequirement2(s.requirements2);
  w.SetMajorBrand(FourCc("wmf "));
  w.SetMinorVersion(0x00010001);
  w.SetSessionValue3(1);
  w.SetSessionValue1(1);
  w.SetSessionValue2(1);
  w.SetContentText1(Text(s.version, 256));
  w.SetContentText2(Text(s.title, 256));
  w.SetContentText3(Text(s.author, 256));
  w.SetContentText4(Text(s.copyright, 256));
  w.SetContentText5(Text(s.information, 256));
  w.SetContentText6(Text(s.rating, 256));
  SYSTEMTIME t;
  GetSystemTime(&t);
  const std::string st =
      flumera::CreationStamp({t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds});
  w.SetContentText7(std::u16string(st.begin(), st.end()));

  const KRTrackTable* table = s.trackTable;
  const unsigned long count = table && table->tracks ? std::min<unsigned long>(table->count, kMaxTracks) : 0;
  for (unsigned long k = 0; k < count; ++k) AddTrack(table->tracks[k], k ? &table->tracks[k - 1] : nullptr);

  if ((s.mediaMask & 4) && s.stillImage && s.stillImageLength > 0) {
    const uint32_t id = w.AddTrack(FourCc("vide"), 3);
    w.SetTrackRandomAccess(id, 0);
    if (count) w.SetTrackVersion(id, table->tracks[count - 1].versionMajor, table->tracks[count - 1].versionMinor);
    w.SetTrackWmfmValue(id, 1);
    w.SetMediaTimeScale(id, 1000);
    w.SetBitrate(id, (s.stillImageLength - 1) * 8);
    w.SetVideoParameters(id, s.frameRateBase, 0, uint32_t(s.frameWidth), uint32_t(s.frameHeight));
    w.SetDecoderConfig(s.stillHeader, std::min<uint32_t>(s.stillHeaderLength, sizeof s.stillHeader), id);
    const uint8_t flags = s.stillImage[s.stillImageLength - 1];
    Add(id, s.stillImage, s.stillImageLength - 1, 0, 0, flumera::ArchiveSyncFlags(flags), true, true);
  }
  return true;
}

void ArchiveRecorder::AddTrack(const KRTrackRecord& r, const KRTrackRecord* before) {
  fileformat::MP4WriterApi& w = *writer_;
  const _tagSESSIONINFO& s = *owner_.GetSessionInfo();
  uint32_t id = 0;
  const uint32_t configLength = std::min<uint32_t>(r.configLength, sizeof r.config);
  auto common = [&] {
    w.SetTrackRandomAccess(id, r.randomAccess);
    w.SetTrackVersion(id, r.versionMajor, r.versionMinor);
    w.SetTrackWmfmValue(id, 1);
  };
  switch (r.kind) {
    case 1:
      id = w.AddTrack(FourCc("vide"), 1);
      baseTrack_ = long(id);
      common();
      w.SetMediaTimeScale(id, 1000);
      w.SetBitrate(id, r.bitRate);
      w.SetVideoParameters(id, s.frameRateBase, s.iFrameInterval, uint32_t(s.frameWidth), uint32_t(s.frameHeight));
      w.SetDecoderBufferSize(id, s.decodeBufferSize);
      w.SetDecoderConfig(r.config, configLength, id);
      break;
    case 2:
      id = w.AddTrack(FourCc("vide"), 1);
      if (baseTrack_ >= 0) w.AddTrackDependency(id, uint32_t(baseTrack_));
      baseTrack_ = -1;
      common();
      w.SetMediaTimeScale(id, 1000);
      w.SetBitrate(id, before && r.bitRate > before->bitRate ? r.bitRate - before->bitRate : r.bitRate);
      w.SetVideoParameters(id, s.frameRateSecond, 0xFFFF, uint32_t(s.frameWidth), uint32_t(s.frameHeight));
      w.SetDecoderConfig(r.config, configLength, id);
      w.SetDecoderBufferSize(id, s.decodeBufferSize);
      break;
    case 3:
    case 4:
    case 5:
      id = w.AddTrack(FourCc("soun"), r.kind - 2);
      common();
      // Every track counts in milliseconds, as the buffers' stamps do.
      w.SetMediaTimeScale(id, 1000);
      w.SetBitrate(id, r.bitRate);
      if (r.kind == 5) {
        w.SetDecoderConfig(r.config, configLength, id);
        // The streamer's AAC is our encoder's: its first 2,112 samples
        // come before the source's first (88 ms at 24 kHz behind the
        // pictures in every file).
        aacStarts_.emplace_back(id, fileformat::AacMediaStart(r.config, configLength, kMp4AEncDelay, 1000));
      }
      break;
    default: break;
  }
  trackIds_.push_back(id);
}

bool ArchiveRecorder::Add(uint32_t track, const uint8_t* data, uint32_t size, uint32_t time, uint32_t duration,
                          uint32_t flag, bool video, bool still) {
  const bool ok = writer_->AddSample(track, data, size, time, flag);
  ++count_;
  still_ = still_ || still;
  auto at = std::find_if(last_.begin(), last_.end(), [track](const LastSample& l) { return l.track == track; });
  if (at == last_.end()) at = last_.insert(last_.end(), LastSample{track, 0, 0, video, still});
  at->time = time;
  at->end = duration ? time + duration : 0;
  if (!ok && !failed_) {
    failed_ = true;
    sizeLimit_ = writer_->SizeLimitReached();
    const std::string why = writer_->LastError();
    Tell(KRM_ARCHIVE_SAMPLE_FAILED, 0, why.empty() ? "the file writer refused a sample" : why);
  }
  return ok;
}

void ArchiveRecorder::Tell(KRStreamMsgTypes type, unsigned long extra, const std::string& text) {
  // The host frees a message's data on the process heap.
  unsigned char* data = nullptr;
  if (!text.empty() && (data = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), 0, text.size()))))
    std::memcpy(data, text.data(), text.size());
  owner_.SendMsgToApp(type, data, data ? int(text.size()) : 0, extra);
}

void ArchiveRecorder::AddSample(const ArchiveSample& s) {
  if (!writer_ || failed_) return;
  if (s.video) {
    const size_t index = (s.syncFlags & 0x70) == 0 ? 0 : 1;
    if (index < trackIds_.size() && trackIds_[index])
      Add(trackIds_[index], s.data, s.size, s.time, s.duration, s.syncFlags, true);
  } else {
    AddAudio(s);
  }
}

void ArchiveRecorder::AddAudio(const ArchiveSample& s) {
  const KRTrackTable* table = owner_.GetSessionInfo()->trackTable;
  if (!table || !table->tracks) return;
  size_t offset = 0;
  flumera::AudioPacket packet;
  while (flumera::NextAudioPacket(s.data, s.size, &offset, &packet)) {
    // Each packet is one stream's coding of the buffer's stretch of sound.
    uint32_t time = s.time;
    size_t index = trackIds_.size();
    for (size_t k = 0; k < trackIds_.size(); ++k) {
      const KRTrackRecord& r = table->tracks[k];
      if (r.kind != 1 && r.kind != 2 && r.payloadNumber == uint32_t(packet.streamId) + 1) {
        index = k;
        break;
      }
    }
    if (index >= trackIds_.size() || !trackIds_[index]) continue;
    const unsigned long kind = table->tracks[index].kind;
    for (int i = 0; i < packet.count; ++i, time += s.duration) {
      if (!s.late && !Recording(owner_)) return;
      if (hasStart_ && int32_t(time + s.duration - start_) <= 0) continue;
      const flumera::AudioFrame& f = packet.frames[i];
      const uint8_t* bytes = f.data;
      uint32_t size = f.length;
      uint32_t flag = 2;
      if ((kind == 3 || kind == 4) && size > 0) flag = bytes[0], ++bytes, --size;
      if (!Add(trackIds_[index], bytes, size, time, s.duration, flag)) return;
    }
  }
}

// Each track ends where its last sample does, not a gap after it: a lone
// picture had no length at all, and the last of a slow session's pictures
// ran a whole period past the source's end (0.54/s: 9.27 s of video beside
// 7.47 s of sound). A picture's own end is the source's end or a duration
// limit's where the stream ended there; where the host stopped the run
// (a Stop, a size limit) and told where, no picture shows past that. The
// sound's end is no stop: at the source's end a shorter sound cut the last
// picture short (7,460 ms of video beside AMR for 7,467 ms of pictures).
// The still image, one sample at the start, shows until the file's end (it
// had no length: beside 2.32 s of sound it lasted 0 ms, and ffmpeg copied
// no picture out of the file).
// An AAC track is heard from its media start on (the encoder's delay), so
// the still image is held to where it is heard to end: beside 2.3 s of AAC
// it ran the delay (45 ms at 44.1 kHz) past the sound.
void ArchiveRecorder::EndTracks() {
  const auto heardEnd = [this](const LastSample& l) {
    for (const auto& a : aacStarts_)
      if (a.first == l.track && int32_t(l.end - a.second) > 0) return l.end - a.second;
    return l.end;
  };
  uint32_t fileEnd = 0;
  for (const LastSample& l : last_) {
    if (!l.end) continue;
    uint32_t end = l.end;
    if (l.video && !l.still && stop_ && int32_t(stop_ - l.time) > 0 && int32_t(stop_ - end) < 0) end = stop_;
    writer_->SetTrackEnd(l.track, end);
    if (int32_t((l.video ? end : heardEnd(l)) - fileEnd) > 0) fileEnd = l.video ? end : heardEnd(l);
  }
  for (const LastSample& l : last_)
    if (l.still && int32_t(fileEnd - l.time) > 0) writer_->SetTrackEnd(l.track, fileEnd);
  for (const auto& a : aacStarts_) writer_->SetTrackMediaStart(a.first, a.second);
}

void ArchiveRecorder::Close() {
  if (!writer_) return;
  EndTracks();
  const _tagSESSIONINFO& s = *owner_.GetSessionInfo();
  writer_->SetContentText1(Text(s.version, 256));
  // A session nobody played, or one stopped before its first key frame,
  // recorded nothing: its empty file (2,625 bytes) took the place of an
  // older recording at the name. And the writer opens the name itself, so
  // a write that failed (a full disk) lost the older file too: the file
  // is written beside it and moved over once whole.
  const std::u16string name = Text(s.outputFileName, MAX_PATH);
  unsigned long done = KR_ARCHIVE_NOTHING_RECORDED;
  std::string why;
  if (count_ > (still_ ? 1u : 0u)) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%ld.part", owner_.GetInstanceNumber());
    const std::string tail(suffix);
    const std::u16string part = name + std::u16string(tail.begin(), tail.end());
    const auto wide = [](const std::u16string& t) { return reinterpret_cast<const wchar_t*>(t.c_str()); };
    // A file that did not come out whole the writer removes, saying why
    // (the step, the byte, the system's reason); a whole one that cannot
    // take the name stays beside it, and the host is told where.
    bool ok = writer_->WriteToFile(part);
    if (!ok) {
      why = writer_->LastError();
    } else if (!MoveFileExW(wide(part), wide(name), MOVEFILE_REPLACE_EXISTING)) {
      const DWORD error = GetLastError();
      ok = false;
      why = "the recording was written whole to " + platform::utf16ToUtf8(part) + " but could not replace " +
            platform::utf16ToUtf8(name) + " (error " + std::to_string(error) + "); it is kept there";
      std::fprintf(stderr, "ERROR: %s\n", why.c_str());
    }
    done = !ok ? KR_ARCHIVE_FAILED : sizeLimit_ ? KR_ARCHIVE_WRITTEN_TO_SIZE_LIMIT : KR_ARCHIVE_WRITTEN;
    if (ok && sizeLimit_)
      why = "File size limit of 4 GiB reached: " + platform::utf16ToUtf8(name) +
            " holds, whole, what came before it; the rest was not recorded";
    if (!ok && why.empty()) why = "writing " + platform::utf16ToUtf8(part) + " failed";
  }
  // The host's stop waits for this message whatever became of the file;
  // it tells which, so that nobody guesses it from the file's times.
  Tell(KRM_ARCHIVE_DONE, done, why);
  OutputDebugStringA("File Done!\r\n");
  writer_.reset();
}

// ------------------------------------------------------------ output

ArchiveOutput::~ArchiveOutput() {
  Terminate();
  FreeAll(&held_);
  FreeAll(&early_);
}

void ArchiveOutput::FreeAll(std::vector<MsgItem*>* items) {
  for (MsgItem* item : *items) FreeItem(item);
  items->clear();
}

void ArchiveOutput::Open() {
  StreamOutput::Open();
  videoNumber_ = audioNumber_ = 0;
  recorder_ = std::make_unique<ArchiveRecorder>(owner_);
  recorder_->Create();
  stopAt_ = 0;
  releaseTime_ = 0xFFFFFFFFu;
  heldTag_ = 0;
  FreeAll(&early_);
  started_ = false;
  waitForKey_ = false;
  ForgetMissedPictures();
}

void ArchiveOutput::BeginRun() {
  // The file begins, or a picture went missing (nobody watched, a pause
  // that dropped one): what came before goes in, and the file goes on as
  // it began, at a key frame.
  WriteHeld();
  FreeAll(&early_);
  releaseTime_ = 0xFFFFFFFFu;
  heldTag_ = 0;
  waitForKey_ = (owner_.GetSessionInfo()->mediaMask & 2) != 0;
  started_ = true;
}

void ArchiveOutput::Take(MsgItem* item) {
  if (started_ && FromBeforeADrop(item)) {
    // Overtaken in the queue by buffers that came after the gap.
    FreeItem(item);
    return;
  }
  // A pause in which nothing was dropped loses nothing: the file goes on.
  if (PictureMissedBefore(item) || !started_) BeginRun();
  if (waitForKey_)
    WaitForKeyFrame(item);
  else
    Order(item);
}

void ArchiveOutput::WriteHeld() {
  std::stable_sort(held_.begin(), held_.end(),
                   [](const MsgItem* a, const MsgItem* b) { return int32_t(OrderOf(a) - OrderOf(b)) < 0; });
  for (MsgItem* item : held_) Add(item, true);
  held_.clear();
}

void ArchiveOutput::Add(MsgItem* item, bool late) {
  late = late || finishing_;
  const uint8_t* data = item->data;
  const int length = item->length;
  const uint8_t tag = data[length - 1];
  const flumera::MediaTimes t = flumera::ReadTimes(data, size_t(length));
  const bool playing = late || Recording(owner_);
  if (!playing && tag == flumera::kVideoTag) NoteMissedPicture();
  if (playing && recorder_) {
    ArchiveSample s;
    s.data = data;
    s.time = t.stamp;
    s.late = late;
    if (tag == flumera::kVideoTag && length >= 2) {
      s.video = true;
      s.duration = t.duration;
      s.size = uint32_t(length - 2);
      s.number = videoNumber_++;
      s.syncFlags = flumera::ArchiveSyncFlags(data[length - 2]);
      recorder_->AddSample(s);
    } else if (tag == flumera::kAudioTag) {
      s.size = uint32_t(length - 1);
      s.duration = t.duration;
      s.number = audioNumber_++;
      recorder_->AddSample(s);
    }
  }
  if (tag == flumera::kAudioTag && (releaseTime_ == 0xFFFFFFFFu || int32_t(t.end - releaseTime_) > 0))
    releaseTime_ = t.end;
  FreeItem(item);
}

void ArchiveOutput::ReleaseHeldBelow(uint32_t time) {
  std::vector<MsgItem*> keep;
  for (MsgItem* h : held_) {
    if (int32_t(OrderOf(h) - time) < 0)
      Add(h);
    else
      keep.push_back(h);
  }
  held_.swap(keep);
}

void ArchiveOutput::WaitForKeyFrame(MsgItem* item) {
  const uint8_t tag = item->data[item->length - 1];
  const flumera::MediaTimes t = flumera::ReadTimes(item->data, size_t(item->length));
  if (tag == flumera::kAudioTag) {
    early_.push_back(item);
    while (int32_t(t.order - OrderOf(early_.front())) >= int32_t(kHoldMs)) {
      FreeItem(early_.front());
      early_.erase(early_.begin());
    }
    return;
  }
  const uint8_t f = item->length >= 2 ? item->data[item->length - 2] : 0x30;
  if (tag != flumera::kVideoTag || !flumera::IsBaseLayer(f) || !flumera::IsKeyFrame(f)) {
    FreeItem(item);
    return;
  }
  waitForKey_ = false;
  if (recorder_) recorder_->StartAt(t.stamp);
  std::vector<MsgItem*> early;
  early.swap(early_);
  for (MsgItem* a : early) {
    if (int32_t(flumera::ReadTimes(a->data, size_t(a->length)).end - t.stamp) > 0)
      Order(a);
    else
      FreeItem(a);
  }
  Order(item);
}

void ArchiveOutput::Order(MsgItem* item) {
  const uint8_t tag = item->data[item->length - 1];
  const flumera::MediaTimes t = flumera::ReadTimes(item->data, size_t(item->length));
  const bool both = owner_.GetSessionInfo()->mediaMask == 3;
  if (both && (releaseTime_ == 0xFFFFFFFFu || int32_t(releaseTime_ - t.order) <= 0)) {
    // Audio and video arrive on their own schedules: a buffer waits until
    // the other kind has caught up with it, so samples go in time order.
    if (held_.empty() || tag == heldTag_) {
      if (held_.empty()) heldTag_ = tag;
      held_.push_back(item);
      // When the other kind stops coming, nothing is held for ever.
      while (held_.size() > 1 && int32_t(t.order - OrderOf(held_.front())) >= int32_t(kHoldMs)) {
        Add(held_.front());
        held_.erase(held_.begin());
      }
      return;
    }
    ReleaseHeldBelow(t.order);
  }
  Add(item);
  if (releaseTime_ == 0xFFFFFFFFu || int32_t(t.end - releaseTime_) > 0) releaseTime_ = t.end;
  ReleaseHeldBelow(releaseTime_);
}

bool ArchiveOutput::DataHandler() {
  while (MsgItem* item = queue_.Pop()) {
    if (!Recording(owner_) || !item->data || item->length < 1) {
      if (IsPicture(item)) NoteMissedPicture();
      FreeItem(item);
      continue;
    }
    Take(item);
  }
  return true;
}

void ArchiveOutput::Finish() {
  // What arrived while playing belongs to the file: buffers still queued
  // go the way they would have gone, and those held for the other kind
  // (sound that ended before the pictures, or the tail of either) go in,
  // in time order, before it closes.
  finishing_ = true;
  while (MsgItem* item = queue_.Pop()) {
    if (item->data && item->length >= 1)
      Take(item);
    else
      FreeItem(item);
  }
  // Sound that waited for a picture that never came is not written.
  FreeAll(&early_);
  WriteHeld();
  finishing_ = false;
  if (recorder_) {
    recorder_->StopAt(stopAt_);
    recorder_->Close();
  }
  recorder_.reset();
  stopAt_ = 0;
  videoNumber_ = audioNumber_ = 0;
  ReleaseQueued();
  opened_ = false;
}
