/*
 * Records a track's samples into its sample tables and reads them back from a media file.
 * addSample passes each sample through the time, description, size, chunk and offset tables in
 * that order; hint tracks append hint records instead. Reads find a sample's position from the
 * size, chunk and offset tables, open the file lazily once per setMediaFile, and copy into a
 * pooled buffer or the caller's buffer. current_ and currentTime_ form a cursor shared by
 * sequential reads and seeks.
 */
#include "fileformat/sample_table_atom.h"

#include "fileformat/file_stream.h"
#include "fileformat/render.h"
#include "platform/os.h"

namespace fileformat {

SampleTableAtom::SampleTableAtom(uint32_t handlerType, uint32_t mediaKind, uint32_t protocol)
    : ContainerAtom(fourcc("stbl")) {
  recomputeSize();
  // Children in their written order.
  stts_ = adopt(std::make_unique<TimeToSampleAtom>(handlerType));
  stsz_ = adopt(std::make_unique<SampleSizeAtom>(handlerType));
  stco_ = adopt(std::make_unique<ChunkOffsetAtom>(handlerType));
  stsc_ = adopt(std::make_unique<SampleToChunkAtom>(handlerType));
  stsd_ = adopt(std::make_unique<SampleDescriptionAtom>(handlerType, mediaKind, protocol));
  // Only video gets a sync table, so seeks fail on other tracks.
  if (handlerType == fourcc("vide")) stss_ = adopt(std::make_unique<SyncSampleAtom>());
}

SampleTableAtom::~SampleTableAtom() {
  if (input_) std::fclose(input_);
}

void SampleTableAtom::addSample(uint32_t mediaType, const uint8_t* data, uint32_t size,
                                uint32_t time, uint32_t flags) {
  if (HintSampleEntry* hint = stsd_->hintEntry()) {
    if (mediaType == fourcc("soun") && data && size) {
      // The record takes the flag's mode; the caller's sample stays as given.
      hint->addAudioRecord(static_cast<uint8_t>((data[0] & 0xF0) | (flags & 0x0F)), size, time);
    } else if (mediaType == fourcc("vide")) {
      hint->addVideoRecord(size, time, static_cast<uint8_t>(flags));
    }
    return;
  }
  stts_->add(time);
  // The description index from stsd feeds stsc, whose new-chunk answer feeds stco.
  uint32_t index = stsd_->addSample(data, size, static_cast<uint8_t>(flags));
  stsz_->add(size);
  bool newChunk = stsc_->add(index, size);
  stco_->add(size, newChunk);
  if (stss_) stss_->add(flags);
}

// Unlike addSample, the index is fixed at 1, stsd never sees the sample, and stss gets 0 as flags.
void SampleTableAtom::addVideoSample(uint32_t mediaType, const uint8_t*, uint32_t size,
                                     uint32_t time, uint32_t extra) {
  if (HintSampleEntry* hint = stsd_->hintEntry()) {
    if (mediaType == fourcc("vide")) hint->addVideoRecord2(size, time, static_cast<uint8_t>(extra));
    return;
  }
  stts_->add(time);
  stsz_->add(size);
  bool newChunk = stsc_->add(1, size);
  stco_->add(size, newChunk);
  if (stss_) stss_->add(0);
}

void SampleTableAtom::setMediaFile(std::u16string name, uint32_t payloadStart) {
  mediaFile_ = std::move(name);
  payloadStart_ = payloadStart;
  if (input_) std::fclose(input_);
  input_ = nullptr;
  // Clearing the flag makes the next readAt open the new file.
  inputTried_ = false;
}

// The position is the chunk's offset plus payloadStart_ plus the sizes of earlier samples in that
// chunk. Example: offset 100, payloadStart_ 8, a chunk starting at sample 4, and sizes 10 and 20
// put sample 6 at 138.
bool SampleTableAtom::locate(uint32_t n, uint64_t* position, uint32_t* size) const {
  int64_t sz = stsz_->sampleSize(n);
  if (sz < 0) return false;
  uint32_t chunk = stsc_->chunkOfSample(n);
  int64_t offset = stco_->offsetOf(chunk);
  if (offset < 0) return false;
  uint64_t pos = uint64_t(offset) + payloadStart_;
  for (uint32_t s = stsc_->firstSampleOfChunk(chunk); s < n; ++s) {
    int64_t earlier = stsz_->sampleSize(s);
    if (earlier < 0) return false;
    pos += uint64_t(earlier);
  }
  *position = pos;
  *size = static_cast<uint32_t>(sz);
  return true;
}

bool SampleTableAtom::readAt(uint64_t position, uint8_t* buffer, uint32_t size) {
  if (!inputTried_) {
    // The open is tried once; after a failed open every read fails until setMediaFile.
    inputTried_ = true;
    input_ = platform::openFile(mediaFile_, "rb");
  }
  if (!input_ || position > uint64_t(INT64_MAX) || !fileSeek(input_, int64_t(position), SEEK_SET)) return false;
  return std::fread(buffer, 1, size, input_) == size;
}

SampleBuffer* SampleTableAtom::readSample(uint32_t n) {
  uint64_t pos;
  uint32_t size;
  // A sample larger than a pool buffer is refused, never cut short.
  if (!locate(n, &pos, &size) || size > kReadBufferSize) return nullptr;
  // Made on first use with one buffer of kReadBufferSize bytes.
  if (!pool_) pool_ = std::make_unique<SampleBufferPool>(kReadBufferSize, 1);
  SampleBuffer* b = pool_->acquire();
  if (!readAt(pos, b->data(), size)) {
    b->release();
    return nullptr;
  }
  b->length = size;
  return b;
}

int64_t SampleTableAtom::readSampleInto(uint32_t n, uint8_t* buffer, uint32_t capacity) {
  uint64_t pos;
  uint32_t size;
  if (!locate(n, &pos, &size)) return 0;
  // A negative size tells the caller how large a buffer it needs; 0 means an unknown sample or a
  // failed read.
  if (size > capacity) return -int64_t(size);
  return readAt(pos, buffer, size) ? int64_t(size) : 0;
}

// durationOfSample(current_) is the delta of sample current_ - 1, so currentTime_ reaches the
// start of sample current_; the first sample adds nothing.
void SampleTableAtom::advanceTime() {
  if (current_ > 0) {
    int64_t d = stts_->durationOfSample(static_cast<uint32_t>(current_));
    if (d > 0) currentTime_ += uint64_t(d);
  }
}

SampleBuffer* SampleTableAtom::readNextSample() {
  advanceTime();
  SampleBuffer* b = readSample(static_cast<uint32_t>(current_));
  // Advances even on failure, so a failed sample is skipped.
  ++current_;
  return b;
}

int64_t SampleTableAtom::readNextSampleInto(uint8_t* buffer, uint32_t capacity) {
  advanceTime();
  int64_t r = readSampleInto(static_cast<uint32_t>(current_), buffer, capacity);
  // A too-small buffer leaves the cursor on the same sample.
  if (r >= 1) ++current_;
  return r;
}

// Finds the first sync sample at or after time t and sets currentTime_ to its start; returns -1
// when there is none.
int64_t SampleTableAtom::syncSampleAt(uint32_t t) {
  int64_t s = stts_->sampleAtTime(t);
  if (s < 0 || !stss_) return -1;
  int64_t k = stss_->syncAtOrAfter(static_cast<uint32_t>(s));
  if (k < 0) return -1;
  currentTime_ = stts_->timeOfSample(static_cast<uint32_t>(k));
  // The caller reads sample k directly, so the next sequential read takes k + 1.
  current_ = k + 1;
  return k;
}

SampleBuffer* SampleTableAtom::seekToTime(uint32_t t) {
  int64_t k = syncSampleAt(t);
  return k < 0 ? nullptr : readSample(static_cast<uint32_t>(k));
}

int64_t SampleTableAtom::seekToTimeInto(uint32_t t, uint8_t* buffer, uint32_t capacity) {
  int64_t k = syncSampleAt(t);
  return k < 0 ? 0 : readSampleInto(static_cast<uint32_t>(k), buffer, capacity);
}

const HintRecord* SampleTableAtom::hintRecordAtCurrent() const {
  HintSampleEntry* hint = stsd_->hintEntry();
  return hint && current_ >= 0 ? hint->record(static_cast<size_t>(current_)) : nullptr;
}

const HintRecord* SampleTableAtom::hintRecordBeforeCurrent() const {
  HintSampleEntry* hint = stsd_->hintEntry();
  return hint && current_ >= 1 ? hint->record(static_cast<size_t>(current_ - 1)) : nullptr;
}

int64_t SampleTableAtom::seekToHintRecord(uint32_t k) {
  HintSampleEntry* hint = stsd_->hintEntry();
  // Without a hint entry the cursor returns to 0.
  current_ = hint ? hint->indexOfClassZeroRecord(k) : 0;
  return current_;
}

}  // namespace fileformat
