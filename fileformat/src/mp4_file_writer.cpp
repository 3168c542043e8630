/*
 * Drives the whole MP4 write. Open builds the file-type and user-data atoms, the movie atom with
 * its scene and object-descriptor tracks, and their two media-data atoms. AddTrack adds sound or
 * video tracks, each with its own spooled media-data atom, an optional hint track and a media-info
 * record; AddSample spools and indexes samples. Render writes the file once, in the order ftyp,
 * user data, every media-data atom, moov, because chunk offsets and media-info values are known
 * only once the media data is placed; those values are patched back into the user data already
 * written. Once rendering starts, setters that check modifiable_ refuse changes.
 */
#include "fileformat/mp4_file_writer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <iostream>
#include <limits>

#include "fileformat/decoder_specific_info.h"
#include "fileformat/file_stream.h"
#include "fileformat/render.h"
#include "platform/os.h"

namespace fileformat {

namespace {
// The scene description of each presentation kind; its eighth byte counts
// the bytes after it.
const std::vector<uint8_t> kSceneVideo = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0xC0,
                                          0x04, 0x25, 0x02, 0x60, 0x54, 0x02, 0xA5, 0xFF, 0x80,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x80};
const std::vector<uint8_t> kSceneAudio = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0xC0,
                                          0x04, 0x24, 0xC0, 0x85, 0x04, 0x50, 0x0A, 0x57, 0xFE,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F, 0x00};
const std::vector<uint8_t> kSceneBoth = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F, 0xC0, 0x04, 0x25, 0x02, 0x60,
    0x54, 0x02, 0xA5, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x4C, 0x08,
    0x50, 0x45, 0x00, 0xE5, 0x7F, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xF0};

// Keeps only the bits an AMR frame type fills in its last byte. The
// comfort-noise frames (8 AMR SID, 39 bits; 9 to 11 the other systems' SID,
// 43, 38 and 37 bits) keep theirs too: zeroing the whole byte would lose
// the end of their parameters.
constexpr uint8_t kAmrLastByteMask[12] = {0xFE, 0xFE, 0xFC, 0xFC, 0xF0, 0xFE,
                                          0xF0, 0xF0, 0xFE, 0xE0, 0xFC, 0xF8};

// A 1 MiB cap on a configuration passed to SetDecoderConfig.
constexpr uint32_t kMaxDecoderConfig = 1 << 20;

// Room kept below 4 GiB for the tables and atoms that grow with a sample.
constexpr uint64_t kSizeReserve = 1 << 16;

void error(const char* text) { std::cerr << "ERROR: " << text << std::endl; }
}  // namespace

std::unique_ptr<MP4WriterApi> MP4FileWriter::Create(uint32_t presentationKind,
                                                    uint32_t videoHintMode,
                                                    std::u16string spoolBaseName,
                                                    std::u16string spoolTag, uint32_t legacyLayout,
                                                    uint32_t createHintTracks) {
  auto w = std::make_unique<MP4FileWriter>();
  // The spool names must be set before Open, which creates the first media-data atoms from them.
  w->SetSpoolBaseName(std::move(spoolBaseName));
  w->SetSpoolTag(std::move(spoolTag));
  w->Open(presentationKind, videoHintMode, legacyLayout, createHintTracks);
  return w;
}

MP4FileWriter::~MP4FileWriter() = default;

void MP4FileWriter::Open(uint32_t presentationKind, uint32_t videoHintMode, uint32_t legacyLayout,
                         uint32_t createHintTracks) {
  presentationKind_ = presentationKind;
  videoHintMode_ = videoHintMode;
  legacyLayout_ = legacyLayout;
  createHintTracks_ = createHintTracks;
  modifiable_ = firstVideoPending_ = true;
  renderFailed_ = rendered_ = false;

  udta_ = std::make_unique<UserDataAtom>();
  if (!legacyLayout_) ftyp_ = std::make_unique<FileTypeAtom>();
  // The maker atoms are owned here until Render moves them into udta_; the raw pointers stay valid
  // because only ownership of the same objects moves.
  krmm_ = (krmmOwned_ = std::make_unique<KRUserDataAtom>()).get();
  dnld_ = (dnldOwned_ = std::make_unique<DownloadAtom>()).get();
  cver_ = (cverOwned_ = std::make_unique<ContentVersionAtom>()).get();
  rand_ = (randOwned_ = std::make_unique<RandomAccessAtom>()).get();
  rqmt_ = (rqmtOwned_ = std::make_unique<RequirementsAtom>()).get();
  krti_ = (krtiOwned_ = std::make_unique<TrackInfoAtom>()).get();
  for (Atom* a : std::initializer_list<Atom*>{krmm_, dnld_, cver_, rand_, rqmt_, krti_})
    a->setParent(udta_.get());

  moov_ = std::make_unique<MovieAtom>(legacyLayout_);
  MovieHeaderAtom* mvhd = moov_->mvhd();
  // The scene track takes the first track id and the object-descriptor track the second, and the
  // initial descriptor lists both.
  uint32_t sceneId = mvhd->GetNextTrackID();
  scene_ = moov_->addTrack(std::make_unique<TrackAtom>(fourcc("sdsm"), sceneId, 0, legacyLayout_));
  uint32_t odId = mvhd->GetNextTrackID();
  od_ = moov_->addTrack(std::make_unique<TrackAtom>(fourcc("odsm"), odId, 0, legacyLayout_));
  scene_->mdia()->mdhd()->setTimeScale(1000);
  od_->mdia()->mdhd()->setTimeScale(1000);
  InitialObjectDescriptor* iod = moov_->iods()->descriptor();
  iod->AddDescriptor(std::make_unique<ESIDIncDescriptor>(sceneId));
  iod->AddDescriptor(std::make_unique<ESIDIncDescriptor>(odId));
  odUpdate_ = std::make_unique<ObjectDescriptorUpdate>();

  // mdats_[0] holds the scene's spooled data and mdats_[1] the object descriptors' in-memory data;
  // Render relies on that second slot.
  mdats_.push_back(
      std::make_unique<MediaDataAtom>(spoolBaseName_, spoolTag_, MediaDataAtom::kSpooled));
  mdats_.back()->setTrack(scene_);
  mdats_.push_back(
      std::make_unique<MediaDataAtom>(spoolBaseName_, spoolTag_, MediaDataAtom::kInMemory));
  mdats_.back()->setTrack(od_);

  const std::vector<uint8_t>* scene = nullptr;
  // Kinds 1, 3 and 5 have video and kinds 2 to 5 have audio: kind 3 gets the combined scene, kind
  // 4 the audio-only one, and any other kind no scene sample.
  bool video = presentationKind == 1 || presentationKind == 3 || presentationKind == 5;
  bool audio = presentationKind >= 2 && presentationKind <= 5;
  if (video) videoOD_ = std::make_unique<ObjectDescriptor>();
  if (audio) audioOD_ = std::make_unique<ObjectDescriptor>();
  if (video && audio) {
    scene = &kSceneBoth;
  } else if (video) {
    scene = &kSceneVideo;
  } else if (audio) {
    scene = &kSceneAudio;
  }
  if (scene) {
    uint32_t n = mdats_[0]->writeSample(scene->data(), static_cast<uint32_t>(scene->size()));
    // The scene sample is indexed only when the spool took its bytes.
    if (n) scene_->addSample(fourcc("sdsm"), scene->data(), n, 0, 0);
  }
  const uint8_t sceneConfig[2] = {0x20, 0x20};
  SetSceneDecoderConfig(sceneConfig, 2);
}

uint64_t MP4FileWriter::computeTotalSize() const {
  // fileStart_ is the space reserved before the first atom.
  uint64_t n = fileStart_ + moov_->size();
  for (const auto& m : mdats_) n += m->size();
  if (ftyp_) n += ftyp_->size();
  n += udta_->size();
  // Before Render these atoms sit outside udta_ and are counted one by one; after it their owning
  // pointers are empty and are skipped.
  for (const Atom* a : std::initializer_list<const Atom*>{krmmOwned_.get(), krtiOwned_.get(),
                                                          dnldOwned_.get(), cverOwned_.get(),
                                                          randOwned_.get(), rqmtOwned_.get()}) {
    if (a) n += a->size();
  }
  return n;
}

std::u16string MP4FileWriter::krmmText(int n) const { return krmm_->string(n); }

void MP4FileWriter::setSessionValue(int n, uint32_t v) {
  // The value goes both to the movie's session atom and to the session atom in the user data.
  moov_->setSessionValue(n, v);
  SessionInfoAtom* krsi = krti_->session();
  (n == 1 ? krsi->value1 : n == 2 ? krsi->value2 : krsi->value3) = v;
}

MediaInfoAtom* MP4FileWriter::mediaInfo(uint32_t track) const {
  return krti_->session()->FindMediaInfo(track);
}

MediaDataAtom* MP4FileWriter::mediaDataFor(const TrackAtom* t) const {
  for (const auto& m : mdats_) {
    // A null track never matches, not even media-data atoms that have no track.
    if (t && m->track() == t) return m.get();
  }
  return nullptr;
}

void MP4FileWriter::SetMovieTimeScale(uint32_t scale) { moov_->setMovieTimeScale(scale); }

// These entry points store nothing; they only report why the sample is refused.
void MP4FileWriter::legacyAdd(const char* what) {
  if (!modifiable_) {
    error("Cannot add more data to file");
    return;
  }
  std::cerr << "ERROR: Wrong file type created - no " << what << " MediaAtom present" << std::endl;
}

void MP4FileWriter::AddLayeredVideoSample(const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t) {
  legacyAdd("video");
}

void MP4FileWriter::AddAudioPacket(const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t) {
  legacyAdd("audio");
}

void MP4FileWriter::AddVideoSample(const uint8_t*, uint32_t, uint32_t, uint32_t) {
  legacyAdd("video");
}

void MP4FileWriter::SetSceneDecoderConfig(const uint8_t* data, uint32_t size) {
  // A null pointer stores and adds an empty configuration.
  sceneConfig_.assign(reinterpret_cast<const char*>(data), data ? size : 0);
  scene_->mdia()->stbl()->stsd()->addDecoderSpecificInfo(
      std::make_unique<DecoderSpecificInfo>(data, data ? size : 0));
}

void MP4FileWriter::SetDecoderConfig(const uint8_t* data, uint32_t size, uint32_t track) {
  TrackAtom* t = moov_->getTrackById(track);
  // An unknown track or null data is ignored without a message.
  if (!t || !data) return;
  // A descriptor's size field holds 28 bits; configurations are tiny.
  if (size > kMaxDecoderConfig) {
    error("Decoder configuration too large, ignored");
    return;
  }
  t->mdia()->stbl()->stsd()->addDecoderSpecificInfo(std::make_unique<DecoderSpecificInfo>(data, size));
  // The profile byte is read only from a configuration that holds it.
  if (t->handler() == fourcc("vide") && size > 5)
    moov_->iods()->descriptor()->setVisualProfileLevel(data[5]);
  // The media-info record keeps its own copy, so that record's size grows with the configuration.
  if (MediaInfoAtom* info = mediaInfo(track)) info->setConfig(data, size);
}

MediaDataAtom* MP4FileWriter::registerMediaData() {
  mdats_.push_back(
      std::make_unique<MediaDataAtom>(spoolBaseName_, spoolTag_, MediaDataAtom::kSpooled));
  return mdats_.back().get();
}

void MP4FileWriter::addHintTrack(TrackAtom* media, uint32_t kind, uint32_t subKind) {
  auto hint = std::make_unique<TrackAtom>(fourcc("hint"), moov_->mvhd()->GetNextTrackID(), kind,
                                          subKind);
  hint->addReference(media->trackId());
  moov_->addTrack(std::move(hint));
}

uint32_t MP4FileWriter::AddTrack(uint32_t handler, uint32_t kind) {
  if (!modifiable_) {
    // The file is written: nothing more joins it.
    error("Not allowed to modify file");
    return 0;
  }
  MediaDataAtom* mdat = registerMediaData();
  bool audio = handler == fourcc("soun");
  if (!audio && handler != fourcc("vide")) return 0;

  auto track = std::make_unique<TrackAtom>(handler, moov_->mvhd()->GetNextTrackID(), kind,
                                           legacyLayout_);
  TrackAtom* t = moov_->addTrack(std::move(track));
  mdat->setTrack(t);
  t->mdia()->stbl()->setMediaFile(mdat->spoolName(), 8);
  // The track's position among the object-descriptor track's references is what the ES reference
  // descriptor carries.
  uint32_t position = od_->addReference(t->trackId());
  if (ObjectDescriptor* od = audio ? audioOD_.get() : videoOD_.get())
    od->AddDescriptor(std::make_unique<ESIDRefDescriptor>(static_cast<uint16_t>(position)));

  // Hint tracks are made only when Open asked for them and while the download value is 0.
  bool hints = createHintTracks_ && downloadValue_ == 0;
  std::unique_ptr<MediaInfoAtom> info;
  if (audio) {
    if (hints) addHintTrack(t, kind, fourcc("krau"));
    info = std::make_unique<AudioMediaInfoAtom>(t->trackId(), kind);
    // Audio kinds 1 to 3 clear the flags the constructor set: kind 1 ends with flagA 0, and kind 2
    // with flagB 0.
    if (kind >= 1 && kind <= 3) info->setKindFlags(0, 0, 1);
  } else {
    bool first = firstVideoPending_;
    // In mode 1 only the first video track gets a krts hint track: with two video tracks, the
    // second finds firstVideoPending_ false. In mode 0 every video track gets a krbl hint track.
    firstVideoPending_ = videoHintMode_ == 1 ? false : firstVideoPending_;
    if (hints && videoHintMode_ == 1 && first) addHintTrack(t, kind, fourcc("krts"));
    if (hints && videoHintMode_ == 0) addHintTrack(t, kind, fourcc("krbl"));
    info = std::make_unique<VideoMediaInfoAtom>(t->trackId(), kind);
    if (kind == 1) info->setKindFlags(1, 0, 1);
    if (kind == 2) {
      info->setKindFlags(0, 10, 1);
      // Readers refuse a visual stream without decoder-specific information,
      // and H.263 has no configuration of its own for a caller to pass: the
      // track carries the maker's fixed one from the start, and keeps it.
      t->mdia()->stbl()->stsd()->addDecoderSpecificInfo(nullptr);
    }
    if (kind == 3) info->setKindFlags(0, 0, 1);
  }
  krti_->session()->AddMediaInfo(std::move(info));
  return t->trackId();
}

bool MP4FileWriter::writeAndAdd(TrackAtom* t, const uint8_t* data, uint32_t size,
                                uint32_t timestamp, uint32_t flag) {
  MediaDataAtom* mdat = mediaDataFor(t);
  if (!mdat) return false;
  // Chunk offsets and atom sizes are 32 bits: refuse what would pass them.
  if (computeTotalSize() + size + kSizeReserve > std::numeric_limits<uint32_t>::max()) {
    error("File size limit of 4 GiB reached, sample dropped");
    sizeLimitReached_ = true;
    lastError_ = "File size limit of 4 GiB reached, sample dropped";
    return false;
  }
  // Taken before the write, so an empty sample is indexed only while the spool is still healthy.
  bool failedBefore = mdat->writeFailed();
  uint32_t written = mdat->writeSample(data, size);
  // Only what reached the spool is indexed, so the tables match the data.
  if (written > 0 || (size == 0 && !failedBefore)) moov_->addSample(t->trackId(), data, written, timestamp, flag);
  const bool ok = written == size && !mdat->writeFailed();
  // A failure is printed once per distinct message, not again for each later sample.
  if (!ok && !mdat->failure().empty() && lastError_ != mdat->failure()) {
    lastError_ = mdat->failure();
    error(lastError_.c_str());
  }
  return ok;
}

bool MP4FileWriter::AddSample(uint32_t track, const uint8_t* data, uint32_t size,
                              uint32_t timestamp, uint32_t flag) {
  TrackAtom* t = moov_->getTrackById(track);
  if (!t) {
    std::cerr << "ERROR: MediaTrack" << track << "not found" << std::endl;
    // An unknown track returns true: nothing was written, but nothing failed.
    return true;
  }
  // Null data with a non-zero size is refused as a failure.
  if (!data && size) return false;
  uint32_t scale = t->mdia()->mdhd()->timeScale();
  // The session duration only grows, while the media-info duration follows every stamp.
  krti_->session()->UpdateDuration(timestamp, scale);
  if (MediaInfoAtom* info = mediaInfo(track)) info->UpdateDuration(timestamp, scale);

  if (t->handler() == fourcc("vide")) {
    if (!modifiable_) {
      error("Cannot add more data to file");
      return true;
    }
    return writeAndAdd(t, data, size, timestamp, flag);
  }
  if (t->handler() != fourcc("soun")) return true;
  if (!modifiable_) {
    error("Cannot add more data to file");
    return true;
  }
  // Empty audio samples are skipped, unlike empty video samples.
  if (size == 0) return true;
  switch (t->kind()) {
    case 1: {
      // The low four bits of flag give the frame type; types 12 to 15 have no mask and go out
      // unchanged. Type 7 masks with 0xF0, so a last byte of 0x5F becomes 0x50 in a copy, and the
      // caller's buffer is left as it is.
      uint32_t type = flag & 0x0F;
      if (type >= std::size(kAmrLastByteMask)) return writeAndAdd(t, data, size, timestamp, flag);
      std::vector<uint8_t> frame(data, data + size);
      frame.back() &= kAmrLastByteMask[type];
      return writeAndAdd(t, frame.data(), size, timestamp, flag);
    }
    case 2: return writeAndAdd(t, data, size, timestamp, flag);
    // Kind 3 samples are indexed with flag 0; kinds other than 1 to 3 are dropped but reported as
    // success.
    case 3: return writeAndAdd(t, data, size, timestamp, 0);
    default: return true;
  }
}

void MP4FileWriter::AddTrackDependency(uint32_t track, uint32_t referencedTrack) {
  TrackAtom* t = moov_->getTrackById(track);
  if (!t) return;
  t->addReference(referencedTrack);
  // When hint tracks are enabled, the hint track of the referenced track also refers back to the
  // dependent one.
  if (createHintTracks_) {
    if (TrackAtom* hint = moov_->getHintTrackFor(referencedTrack)) hint->addReference(track);
  }
  if (MediaInfoAtom* info = mediaInfo(track)) info->setDependsOn(referencedTrack);
}

void MP4FileWriter::SetTrackEnd(uint32_t track, uint32_t end) {
  TrackAtom* t = moov_->getTrackById(track);
  if (!modifiable_ || !t || (t->handler() != fourcc("vide") && t->handler() != fourcc("soun"))) return;
  TimeToSampleAtom* stts = t->mdia()->stbl()->stts();
  // The signed difference ignores an end at or before the last sample time, even across
  // wraparound; with a last time of 9000 and an end of 9600, the final delta becomes 600.
  if (stts->sampleCount() == 0 || int32_t(end - stts->lastTime()) <= 0) return;
  stts->setLastDelta(end - stts->lastTime());
  t->mdia()->mdhd()->SetEnd(end);
  const uint32_t scale = t->mdia()->mdhd()->timeScale();
  if (scale != 0) {
    // The end reaches the track header and the media-info record in milliseconds; with scale 0
    // they keep their values.
    t->tkhd()->setEndMs(unitsToMs(end, scale));
    if (MediaInfoAtom* info = mediaInfo(track)) info->SetEndMs(unitsToMs(end, scale));
  }
  // Makes Render take the movie and session durations from the tracks instead of from sample
  // stamps.
  endsGiven_ = true;
}

void MP4FileWriter::SetBitrate(uint32_t track, uint32_t bitsPerSecond) {
  TrackAtom* t = moov_->getTrackById(track);
  if (!t) return;
  t->mdia()->stbl()->stsd()->setBitrate(bitsPerSecond);
  if (MediaInfoAtom* info = mediaInfo(track)) info->setBitrate(bitsPerSecond);
}

void MP4FileWriter::SetMaxBitrate(uint32_t track, uint32_t bitsPerSecond) {
  if (TrackAtom* t = moov_->getTrackById(track)) t->mdia()->stbl()->stsd()->setMaxBitrate(bitsPerSecond);
}

void MP4FileWriter::SetTrackMediaStart(uint32_t track, uint32_t units) {
  TrackAtom* t = moov_->getTrackById(track);
  if (!modifiable_ || !t || (t->handler() != fourcc("vide") && t->handler() != fourcc("soun"))) return;
  t->setMediaStart(units);
  // Only a non-zero start counts as given.
  startsGiven_ = startsGiven_ || units != 0;
}

void MP4FileWriter::SetMediaTimeScale(uint32_t track, uint32_t scale) {
  TrackAtom* t = moov_->getTrackById(track);
  if (!t) return;
  t->mdia()->mdhd()->setTimeScale(scale);
  if (MediaInfoAtom* info = mediaInfo(track)) info->setTimeScale(scale);
}

void MP4FileWriter::SetDecoderBufferSize(uint32_t track, uint32_t bytes) {
  if (TrackAtom* t = moov_->getTrackById(track)) t->mdia()->stbl()->stsd()->setBufferSize(bytes);
}

// Brand settings apply only in the non-legacy layout, which has a file-type atom.
void MP4FileWriter::SetMajorBrand(uint32_t brand) {
  if (ftyp_) ftyp_->SetMajorBrand(brand);
}

void MP4FileWriter::SetMinorVersion(uint32_t version) {
  if (ftyp_) ftyp_->SetMinorVersion(version);
}

void MP4FileWriter::AddCompatibleBrand(uint32_t brand) {
  if (ftyp_) ftyp_->AddCompatibleBrand(brand);
}

void MP4FileWriter::SetTrackWmfmValue(uint32_t track, uint32_t value) {
  // The value is truncated to 8 bits.
  if (MediaInfoAtom* info = mediaInfo(track)) info->setWmfmValue(static_cast<uint8_t>(value));
}

void MP4FileWriter::SetTrackRandomAccess(uint32_t track, uint8_t value) {
  TrackAtom* t = moov_->getTrackById(track);
  if (t && t->randomAccess()) t->randomAccess()->setValue(value);
  if (MediaInfoAtom* info = mediaInfo(track)) info->setRandomAccess(value);
}

void MP4FileWriter::SetDownload(uint32_t value) {
  downloadValue_ = value;
  // AddTrack also reads this value to decide on hint tracks, so it affects only tracks added after
  // it is set.
  dnld_->setValue(static_cast<uint8_t>(value));
}

void MP4FileWriter::SetTrackVersion(uint32_t track, uint8_t major, uint8_t minor) {
  TrackAtom* t = moov_->getTrackById(track);
  if (t && t->contentVersion()) t->contentVersion()->SetVersion(major, minor);
  // Major and minor pack as major*256 + minor, so 1.2 gives 258.
  if (MediaInfoAtom* info = mediaInfo(track)) info->setContentVersion(major * 256u + minor);
}

void MP4FileWriter::SetVideoParameters(uint32_t track, float frameRate, uint16_t value16,
                                       uint32_t valueA, uint32_t valueB) {
  // 8.8 fixed point with the fraction in hundredths; out-of-range rates clamp.
  double rate = std::isfinite(frameRate) ? std::clamp<double>(frameRate, 0.0, 255.99) : 0.0;
  uint32_t whole = static_cast<uint32_t>(rate);
  // 29.97 gives 29 and 97, stored as 0x1D61; 12.999 rounds to 100 hundredths, which is capped to
  // 99.
  uint32_t hundredths = std::min<uint32_t>(static_cast<uint32_t>((rate - whole) * 100 + 0.5), 99);
  uint16_t fixed = static_cast<uint16_t>(whole << 8 | hundredths);
  TrackAtom* t = moov_->getTrackById(track);
  if (t && t->videoInformation()) t->videoInformation()->setValues(fixed, value16);
  if (MediaInfoAtom* info = mediaInfo(track)) info->setParameters(valueA, valueB, fixed, value16);
}

bool MP4FileWriter::Render(std::ostream& out) {
  if (rendered_) {
    error("File already written");
    return false;
  }
  rendered_ = true;
  modifiable_ = false;
  // With ends or starts given, the movie header follows the tracks only; explicit ends also make
  // the session duration that of the longest track.
  if (endsGiven_ || startsGiven_) moov_->mvhd()->FollowTracksOnly();
  if (endsGiven_) krti_->session()->EndWithLongestTrack();

  for (auto* od : {&videoOD_, &audioOD_}) {
    // Each object descriptor is moved into the update, which owns it from then on.
    if (*od) odUpdate_->AddObjectDescriptor(std::move(*od));
  }
  uint32_t odSize = odUpdate_->totalSize();
  // The update goes into the in-memory mdats_[1] and is indexed with its size but no data pointer,
  // since its bytes live in that atom.
  mdats_[1]->addDescriptorSample(std::move(odUpdate_));
  od_->addSample(fourcc("odsm"), nullptr, odSize, 0, 0);

  for (const auto& m : mdats_) {
    MediaInfoAtom* info = m->track() ? mediaInfo(m->track()->trackId()) : nullptr;
    // Each track's decoder buffer size is copied into its media-info record before the user data
    // is written.
    if (info) info->setBufferSize(m->track()->mdia()->stbl()->stsd()->bufferSize());
  }
  // Each step that leaves the stream failed is named for LastError.
  const auto failed = [&](const std::string& step) {
    out.flush();  // so that a write that fails is the step's own
    if (!out.fail() || !failedStep_.empty()) return out.fail();
    failedStep_ = step;
    return true;
  };
  if (ftyp_) ftyp_->render(out);
  // The maker atoms join udta_ only now, in this order; rendering udta_ records the media-info
  // placeholder positions.
  udta_->AddAtom(std::move(krmmOwned_));
  udta_->AddAtom(std::move(krtiOwned_));
  udta_->AddAtom(std::move(dnldOwned_));
  udta_->AddAtom(std::move(cverOwned_));
  udta_->AddAtom(std::move(randOwned_));
  udta_->AddAtom(std::move(rqmtOwned_));
  udta_->render(out);
  renderFailed_ = failed("writing the file's header and user data");

  for (const auto& m : mdats_) {
    if (renderFailed_) break;
    // Each media-data atom writes itself and records its payload offset; a copy failure carries
    // the atom's own reason and stops the remaining atoms.
    m->render(out);
    const std::string whose = m->track() ? " of track " + std::to_string(m->track()->trackId()) : std::string();
    if (m->copyFailed()) {
      renderFailed_ = true;
      failedStep_ = "copying the media data" + whose + (m->failure().empty() ? "" : " (" + m->failure() + ")");
      break;
    }
    renderFailed_ = failed("copying the media data" + whose);
    // Once the payload's file position is known, the chunk offsets take it as their base.
    if (m->payloadOffset() != 0 && m->track())
      m->track()->mdia()->stbl()->stco()->applyBase(m->payloadOffset());
  }
  if (!renderFailed_) {
    for (const auto& m : mdats_) {
      MediaInfoAtom* info = m->track() ? mediaInfo(m->track()->trackId()) : nullptr;
      // The media-info records were written with udta_ above; this seeks back and fills their
      // first placeholder with the payload offset.
      if (info) info->PatchFirstValue(out, m->payloadOffset());
    }
    renderFailed_ = failed("patching the media offsets into the user data");
  }
  if (!renderFailed_) {
    // moov is written last, so its chunk offsets already hold file positions.
    moov_->finishBeforeRender();
    moov_->render(out);
    renderFailed_ = failed("writing the movie atom (moov)");
  }
  if (!renderFailed_) {
    // Needs the hint record positions that moov recorded while rendering.
    moov_->patchMediaInfo(out, *krti_->session());
    renderFailed_ = failed("patching the movie's values into the user data");
  }
  // The spool counter restarts at 1 even when rendering failed.
  MediaDataAtom::resetSpoolCounter();
  out.flush();
  return !renderFailed_ && !out.fail();
}

bool MP4FileWriter::WriteToFile(std::u16string fileName) {
  // Set before the check, so a repeated call also leaves the writer closed.
  modifiable_ = false;
  if (rendered_) {
    error("File already written");
    return false;
  }
  const std::string name = platform::utf16ToUtf8(fileName);
  errno = 0;
  std::FILE* f = platform::openFile(fileName, "wb");
  if (!f) {
    const int e = errno;
    lastError_ = "cannot create " + name + (e ? std::string(": ") + std::strerror(e) : std::string());
    error(lastError_.c_str());
    return false;
  }
  FileOutBuf buf(f);
  bool ok;
  {
    std::ostream out(&buf);
    // A start of at least 8 bytes is filled by one free atom covering it: with 4096, the first 8
    // bytes give size 4096 and type free, and writing resumes at byte 4096.
    if (fileStart_ >= 8 && fileStart_ <= std::numeric_limits<uint32_t>::max()) {
      writeU32(out, static_cast<uint32_t>(fileStart_));
      writeU32(out, fourcc("free"));
      out.seekp(std::streamoff(fileStart_));
      if (out.fail()) failedStep_ = "placing the file's start at byte " + std::to_string(fileStart_);
    }
    ok = failedStep_.empty() && Render(out);
  }
  // The file is closed even after a failed render, and a failed close fails the whole write.
  ok = buf.close() && ok;
  if (!ok) {
    // What failed, where, and that the partial file goes: a file that did
    // not come out whole is not left looking like a recording.
    lastError_ = "writing " + name + " failed" + (failedStep_.empty() ? "" : " " + failedStep_);
    // buf reports the byte and errno of its first failed write, when it has one.
    if (buf.failedAt() >= 0) lastError_ += " at byte " + std::to_string(buf.failedAt());
    if (buf.failedErrno()) lastError_ += std::string(": ") + std::strerror(buf.failedErrno());
    lastError_ += "; the incomplete file is removed";
    error(lastError_.c_str());
    platform::deleteFile(fileName);
  }
  return ok;
}

}  // namespace fileformat
