// The file object: owns the atom tree of one MP4 content file, spools each
// track's samples while a recording runs and writes the file at the end.
#pragma once

#include <memory>
#include <vector>

#include "fileformat/file_type_atom.h"
#include "fileformat/maker_user_data_atoms.h"
#include "fileformat/media_data_atom.h"
#include "fileformat/movie_atom.h"
#include "fileformat/mp4_writer_api.h"
#include "fileformat/object_descriptor.h"

namespace fileformat {

// Implements MP4WriterApi by forwarding content texts, session values and the file-level flags to
// the maker's user-data atoms, and the older recorder's indexed queries to the movie atom.
class MP4FileWriter : public MP4WriterApi {
 public:
  // presentationKind: 1 video only, 2 and 4 audio only, 3 and 5 both.
  // videoHintMode: 1 one 'krts' hint track for the first video track, 0 a
  // 'krbl' hint track per video track, else none.
  static std::unique_ptr<MP4WriterApi> Create(uint32_t presentationKind, uint32_t videoHintMode,
                                              std::u16string spoolBaseName,
                                              std::u16string spoolTag, uint32_t legacyLayout,
                                              uint32_t createHintTracks);

  // The default constructor leaves `krmm_`, `rand_`, `cver_`, `rqmt_` and `moov_` null, and the
  // inline setters below dereference them, so none of them may be called before Open.
  MP4FileWriter() = default;
  ~MP4FileWriter() override;
  // Takes the same settings as Create except the spool base name and tag, which have their own
  // setters.
  void Open(uint32_t presentationKind, uint32_t videoHintMode, uint32_t legacyLayout,
            uint32_t createHintTracks);

  // Text n goes to the krmm string at index n - 1, so the seven setters fill indices 0 to 6.
  void SetContentText1(std::u16string s) override { krmm_->SetString1(std::move(s)); }
  void SetContentText2(std::u16string s) override { krmm_->SetString2(std::move(s)); }
  void SetContentText3(std::u16string s) override { krmm_->SetString3(std::move(s)); }
  void SetContentText4(std::u16string s) override { krmm_->SetString4(std::move(s)); }
  void SetContentText5(std::u16string s) override { krmm_->SetString5(std::move(s)); }
  void SetContentText6(std::u16string s) override { krmm_->SetString6(std::move(s)); }
  void SetContentText7(std::u16string s) override { krmm_->SetString7(std::move(s)); }
  void SetMovieTimeScale(uint32_t scale) override;
  // The time scale argument is dropped. The indexed lists are never filled in this writer, so no
  // track is found and the call has no effect.
  void SetVisualTrackTimeScale(uint32_t, uint32_t index) override {
    moov_->setIndexedMediaTimeScale(TrackList::kVisual, index);
  }
  void SetAudioTrackTimeScale(uint32_t, uint32_t index) override {
    moov_->setIndexedMediaTimeScale(TrackList::kAudio, index);
  }
  void AddLayeredVideoSample(const uint8_t* data, uint32_t size, uint32_t timestamp, uint32_t flag,
                             uint32_t extra) override;
  void AddAudioPacket(const uint8_t* data, uint32_t size, uint32_t timestamp, uint32_t flag,
                      uint32_t position) override;
  void AddVideoSample(const uint8_t* data, uint32_t size, uint32_t timestamp,
                      uint32_t flag) override;
  // Follows krmm's numbering of 1 to 7; the atom answers with an empty string for any other
  // number.
  std::u16string GetContentText(int n) const override { return krmmText(n); }
  uint32_t GetVideoHintMode() const override { return videoHintMode_; }
  uint32_t GetPresentationKind() const override { return presentationKind_; }
  // Always 0 here, because nothing in this writer adds tracks to the indexed lists.
  uint32_t GetTrackCount(TrackList list) const override { return moov_->indexedTrackCount(list); }
  uint32_t GetDecoderBufferSize(TrackList list, uint32_t index) const override {
    return moov_->indexedDecoderBufferSize(list, index);
  }
  uint32_t GetAverageBitrate(TrackList list, uint32_t index) const override {
    return moov_->indexedAverageBitrate(list, index);
  }
  // With no indexed tracks, this call and ToMediaUnits answer -1, while the buffer size and
  // bitrate queries answer 0.
  int64_t GetSampleCount(TrackList list, uint32_t index) const override {
    return moov_->indexedSampleCount(list, index);
  }
  // Finds no track, so it answers -1 and leaves `buffer` untouched.
  int64_t ReadSample(TrackList list, uint32_t index, uint32_t sample, uint8_t* buffer,
                     uint32_t capacity) override {
    return moov_->readIndexedSample(list, index, sample, buffer, capacity);
  }
  int64_t ToMediaUnits(TrackList list, uint32_t index, double seconds) const override {
    return moov_->indexedMediaUnits(list, index, seconds);
  }
  void SetDecoderConfig(const uint8_t* data, uint32_t size, uint32_t track) override;
  // Returns a reference to the member, which stays valid only as long as the writer does.
  const std::string& GetSceneDecoderConfig() const override { return sceneConfig_; }
  void SetSceneDecoderConfig(const uint8_t* data, uint32_t size) override;
  bool WriteToFile(std::u16string fileName) override;
  void SetSpoolTag(std::u16string tag) override { spoolTag_ = std::move(tag); }
  uint32_t AddTrack(uint32_t handler, uint32_t kind) override;
  bool AddSample(uint32_t track, const uint8_t* data, uint32_t size, uint32_t timestamp,
                 uint32_t flag) override;
  void AddTrackDependency(uint32_t track, uint32_t referencedTrack) override;
  void SetBitrate(uint32_t track, uint32_t bitsPerSecond) override;
  void SetMediaTimeScale(uint32_t track, uint32_t scale) override;
  void SetDecoderBufferSize(uint32_t track, uint32_t bytes) override;
  void SetMajorBrand(uint32_t brand) override;
  void SetMinorVersion(uint32_t version) override;
  void AddCompatibleBrand(uint32_t brand) override;
  // Setters 1 to 3 pass their number through the same private routine that the API's numbered
  // session setter uses.
  void SetSessionValue1(uint32_t v) override { setSessionValue(1, v); }
  void SetSessionValue2(uint32_t v) override { setSessionValue(2, v); }
  void SetSessionValue3(uint32_t v) override { setSessionValue(3, v); }
  void SetTrackWmfmValue(uint32_t track, uint32_t value) override;
  // What these address, a track's wmfm atom, is never made here.
  void SetTrackWmfmByte1(uint32_t, uint32_t) override {}
  void SetTrackWmfmByte2(uint32_t, uint32_t) override {}
  void SetTrackWmfmByte3(uint32_t, uint32_t) override {}
  void SetTrackWmfmByte4(uint32_t, uint32_t) override {}
  void SetTrackWmfmByte5(uint32_t, uint32_t) override {}
  void SetTrackRandomAccess(uint32_t track, uint8_t value) override;
  // Sets the value of the file-level rand atom, which is separate from SetTrackRandomAccess's
  // per-track krmi value.
  void SetRandomAccess(uint8_t value) override { rand_->setValue(value); }
  void SetDownload(uint32_t value) override;
  void SetTrackVersion(uint32_t track, uint8_t major, uint8_t minor) override;
  // The pair is packed as major in the high byte and minor in the low byte: for example, 1 and 2
  // become 0x0102, which is 258.
  void SetContentVersion(uint8_t major, uint8_t minor) override { cver_->SetVersion(major, minor); }
  void SetRequirement1(uint8_t value) override { rqmt_->setRequirement1(value); }
  void SetRequirement2(uint8_t value) override { rqmt_->setRequirement2(value); }
  void SetVideoParameters(uint32_t track, float frameRate, uint16_t value16, uint32_t valueA,
                          uint32_t valueB) override;
  bool Render(std::ostream& out) override;
  void SetSpoolBaseName(std::u16string name) override { spoolBaseName_ = std::move(name); }
  void SetTrackEnd(uint32_t track, uint32_t end) override;
  void SetMaxBitrate(uint32_t track, uint32_t bitsPerSecond) override;
  void SetTrackMediaStart(uint32_t track, uint32_t units) override;
  // Returns a copy, so the result stays valid after later failures overwrite `lastError_`.
  std::string LastError() const override { return lastError_; }
  // Reports the flag kept in `sizeLimitReached_`. Per SetFileStart, the 4 GiB limit also counts
  // any leading free atom.
  bool SizeLimitReached() const override { return sizeLimitReached_; }

  // The file begins with a 'free' atom of `bytes` bytes (8 to under 4 GiB),
  // its body left unwritten (sparse where the file system allows), as if so
  // much had been written before; the 4 GiB limit counts it. Lets tests
  // cross 2 and 4 GiB without writing gigabytes.
  void SetFileStart(uint64_t bytes) { fileStart_ = bytes; }

  // The sum of the sizes of everything the file will hold so far.
  uint64_t computeTotalSize() const;
  // Read-only access to the tree and the spools, so callers can inspect sizes and spool failures
  // without writing a file.
  const MovieAtom* movie() const { return moov_.get(); }
  const std::vector<std::unique_ptr<MediaDataAtom>>& mediaData() const { return mdats_; }

 private:
  std::u16string krmmText(int n) const;
  void setSessionValue(int n, uint32_t v);
  MediaInfoAtom* mediaInfo(uint32_t track) const;
  MediaDataAtom* mediaDataFor(const TrackAtom* t) const;
  MediaDataAtom* registerMediaData();
  // Creates a hint track that mirrors the media track `media`. The movie atom keeps a hint track
  // only when the track it refers to is known.
  void addHintTrack(TrackAtom* media, uint32_t kind, uint32_t subKind);
  // Pairs a track with the mdat that spools its samples. MediaDataAtom::writeSample may store
  // fewer bytes than given once a write fails.
  bool writeAndAdd(TrackAtom* t, const uint8_t* data, uint32_t size, uint32_t timestamp,
                   uint32_t flag);
  void legacyAdd(const char* what);

  bool modifiable_ = false;
  bool rendered_ = false;
  uint32_t presentationKind_ = 0;
  uint32_t videoHintMode_ = 0;
  uint32_t legacyLayout_ = 0;
  uint32_t createHintTracks_ = 0;
  uint32_t downloadValue_ = 0;
  bool firstVideoPending_ = false;
  bool renderFailed_ = false;
  bool endsGiven_ = false;
  bool startsGiven_ = false;
  bool sizeLimitReached_ = false;
  // 0 unless SetFileStart is called; SetFileStart accepts 8 to just under 4 GiB.
  uint64_t fileStart_ = 0;
  std::string lastError_;
  // The step of Render that failed, for LastError.
  std::string failedStep_;
  std::u16string spoolBaseName_;
  std::u16string spoolTag_;
  std::string sceneConfig_;

  std::unique_ptr<UserDataAtom> udta_;
  std::unique_ptr<FileTypeAtom> ftyp_;
  // Created at Open, handed to udta when the file is rendered.
  std::unique_ptr<KRUserDataAtom> krmmOwned_;
  std::unique_ptr<TrackInfoAtom> krtiOwned_;
  std::unique_ptr<DownloadAtom> dnldOwned_;
  std::unique_ptr<ContentVersionAtom> cverOwned_;
  std::unique_ptr<RandomAccessAtom> randOwned_;
  std::unique_ptr<RequirementsAtom> rqmtOwned_;
  // Non-owning pointers to the atoms created at Open. After ownership is handed to udta, the
  // objects themselves do not move, so these pointers keep addressing the same atoms.
  KRUserDataAtom* krmm_ = nullptr;
  TrackInfoAtom* krti_ = nullptr;
  DownloadAtom* dnld_ = nullptr;
  ContentVersionAtom* cver_ = nullptr;
  RandomAccessAtom* rand_ = nullptr;
  RequirementsAtom* rqmt_ = nullptr;

  // Owns every track. `scene_` and `od_` below point at tracks that addTrack placed in its role
  // lists.
  std::unique_ptr<MovieAtom> moov_;
  // Holds one media data atom per track, each spooling that track's samples to its own temporary
  // file until render copies it into the output.
  std::vector<std::unique_ptr<MediaDataAtom>> mdats_;
  TrackAtom* scene_ = nullptr;
  TrackAtom* od_ = nullptr;
  // These are the object descriptors for the video and audio streams and the update that carries
  // them. Per MediaDataAtom, the OD track's mdat keeps its single descriptor sample in memory.
  std::unique_ptr<ObjectDescriptor> videoOD_;
  std::unique_ptr<ObjectDescriptor> audioOD_;
  std::unique_ptr<ObjectDescriptorUpdate> odUpdate_;
};

}  // namespace fileformat
