/*
 * Builds a track's sample description table and keeps its entries in step with the samples added.
 * The constructor picks the first entry from the handler type; sound tracks of kinds 1 and 2 start
 * empty and gain one entry per mode met in addSample, or a default one from ensureEntry. The
 * setters reach the first entry only for the handler types each one accepts, and mode entries read
 * bitrate_ only when they are made.
 */
#include "fileformat/sample_description_atom.h"

#include <algorithm>

#include "fileformat/decoder_specific_info.h"
#include "fileformat/render.h"

namespace fileformat {

namespace {
bool isSystemsHandler(uint32_t h) {
  for (const char* s : {"odsm", "sdsm", "crsm", "ipsm", "mjsm", "ocsm", "m7sm"}) {
    if (h == fourcc(s)) return true;
  }
  return false;
}
// Sound kinds 1 and 2 hold one entry per mode rather than a single fixed entry.
bool isModeAudio(uint32_t handler, uint32_t kind) {
  return handler == fourcc("soun") && (kind == 1 || kind == 2);
}
}  // namespace

// Mode 7 gives 12200 bit/s; modes past the table give 0.
uint32_t SampleDescriptionAtom::amrRate(uint32_t mode) {
  static constexpr uint32_t kRates[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200, 2400};
  return mode < std::size(kRates) ? kRates[mode] : 0;
}

SampleDescriptionAtom::SampleDescriptionAtom(uint32_t handlerType, uint32_t mediaKind,
                                             uint32_t protocol)
    : ContainerOf<FullAtom>(fourcc("stsd"), 0, 0),
      streamCode_(handlerType),
      handlerType_(handlerType),
      mediaKind_(mediaKind) {
  recomputeSize();
  if (handlerType == fourcc("vide")) {
    addEntry(std::make_unique<VisualSampleEntry>(mediaKind));
  } else if (handlerType == fourcc("soun")) {
    // Kinds 1 and 2 get their entries later, from addModeSample or ensureEntry.
    if (mediaKind == 3) addEntry(std::make_unique<AudioSampleEntry>(3));
  } else if (isSystemsHandler(handlerType)) {
    addEntry(std::make_unique<MpegSampleEntry>(handlerType));
  } else if (handlerType == fourcc("hint")) {
    addEntry(std::make_unique<HintSampleEntry>(protocol));
  } else {
    streamCode_ = 2;
    addEntry(std::make_unique<MpegSampleEntry>(handlerType));
  }
}

// Null while the table has no entry.
DecoderConfigDescriptor* SampleDescriptionAtom::firstConfig() const {
  SampleEntry* e = entry(0);
  return e ? e->decoderConfig() : nullptr;
}

HintSampleEntry* SampleDescriptionAtom::hintEntry() const {
  if (handlerType_ != fourcc("hint")) return nullptr;
  return dynamic_cast<HintSampleEntry*>(entry(0));
}

// Returns the 1-based description index: 0 on hint tracks, the mode's entry for mode audio, else
// 1.
uint32_t SampleDescriptionAtom::addSample(const uint8_t*, uint32_t size, uint8_t flagByte) {
  if (handlerType_ == fourcc("hint")) return 0;
  // The flag byte's low four bits give the mode.
  if (isModeAudio(handlerType_, mediaKind_)) return addModeSample(size, flagByte & 0x0F);
  if (DecoderConfigDescriptor* dc = firstConfig()) dc->growBufferSize(size);
  return 1;
}

// For kind 1, each entry of another mode gains this mode's bit, and a new entry takes its own bit
// plus the last entry's set. Example: entries for modes 7 and 5, then a mode 2 sample: both gain
// bit 2, and the new third entry, with bits 2, 5 and 7, is returned as index 3.
uint32_t SampleDescriptionAtom::addModeSample(uint32_t size, uint8_t mode) {
  uint16_t lastModeSet = 0;
  for (uint32_t i = 0; i < entryCount(); ++i) {
    BaseDescriptor* info = entry(i)->firstDecoderSpecificInfo();
    if (mediaKind_ == 1) {
      auto* amr = dynamic_cast<AmrDecoderSpecificInfo*>(info);
      if (!amr) continue;
      if (amr->mode() == mode) return i + 1;
      amr->setModeSet(static_cast<uint16_t>(amr->modeSet() | (1u << mode)));
      lastModeSet = amr->modeSet();
    } else {
      auto* compact = dynamic_cast<CompactAudioDecoderSpecificInfo*>(info);
      if (compact && compact->mode() == mode) return i + 1;
    }
  }
  addEntry(makeModeEntry(size, mode, lastModeSet));
  // The new entry is last, so the count is its index.
  return entryCount();
}

std::unique_ptr<SampleEntry> SampleDescriptionAtom::makeModeEntry(uint32_t size, uint8_t mode,
                                                                  uint16_t otherModes) const {
  auto e = std::make_unique<AudioSampleEntry>(mediaKind_);
  DecoderConfigDescriptor* dc = e->decoderConfig();
  dc->bufferSize = size;
  if (mediaKind_ == 1) {
    auto amr = std::make_unique<AmrDecoderSpecificInfo>();
    amr->setVersion(1);
    amr->setMode(mode);
    amr->setModeSet(static_cast<uint16_t>((1u << mode) | otherModes));
    dc->maxBitrate = dc->avgBitrate = amrRate(mode);
    dc->addDecoderSpecificInfo(std::move(amr));
  } else {
    // Kind 2 takes the track bitrate stored by setBitrate.
    dc->maxBitrate = dc->avgBitrate = bitrate_;
    dc->addDecoderSpecificInfo(std::make_unique<CompactAudioDecoderSpecificInfo>(1, mode));
  }
  return e;
}

void SampleDescriptionAtom::ensureEntry() {
  // Only mode audio that got no sample needs a default entry.
  if (!isModeAudio(handlerType_, mediaKind_) || entryCount() != 0) return;
  // The mode of the track's bit rate where it names one; 12.2 kbit/s otherwise.
  uint8_t mode = mediaKind_ == 1 ? 7 : 0;
  // Later matches win: a bitrate_ of 7950 picks mode 5, and an unmatched one keeps mode 7.
  for (uint8_t m = 0; mediaKind_ == 1 && m < 9; ++m) {
    if (amrRate(m) == bitrate_) mode = m;
  }
  addEntry(makeModeEntry(0, mode, 0));
}

// Without a first entry, or for a track type not accepted below, the info is dropped on return.
void SampleDescriptionAtom::addDecoderSpecificInfo(std::unique_ptr<BaseDescriptor> info) {
  SampleEntry* first = entry(0);
  if (!first) return;
  bool vide = handlerType_ == fourcc("vide");
  if (vide && mediaKind_ == 2) {
    // H.263 carries the maker's own fixed information, not the caller's,
    // and only once.
    if (!first->firstDecoderSpecificInfo())
      first->addDecoderSpecificInfo(std::make_unique<VisualDecoderSpecificInfo>(0, 10, 176, 144));
  } else if (handlerType_ == fourcc("sdsm") || vide ||
             (handlerType_ == fourcc("soun") && mediaKind_ == 3)) {
    first->addDecoderSpecificInfo(std::move(info));
  }
}

// Sound tracks always store the rate for mode entries; only kind 3 sound and video also write it
// into the first config.
void SampleDescriptionAtom::setBitrate(uint32_t rate) {
  DecoderConfigDescriptor* dc = firstConfig();
  if (handlerType_ == fourcc("soun")) {
    bitrate_ = rate;
    if (mediaKind_ != 3) return;
  } else if (handlerType_ != fourcc("vide")) {
    return;
  }
  if (dc) dc->maxBitrate = dc->avgBitrate = rate;
}

void SampleDescriptionAtom::setMaxBitrate(uint32_t rate) {
  // AMR's descriptions state their mode's rate.
  const bool stated = handlerType_ == fourcc("vide") || (handlerType_ == fourcc("soun") && mediaKind_ == 3);
  if (DecoderConfigDescriptor* dc = firstConfig(); dc && stated) dc->maxBitrate = rate;
}

void SampleDescriptionAtom::setBufferSize(uint32_t bytes) {
  DecoderConfigDescriptor* dc = firstConfig();
  if (handlerType_ == fourcc("vide") && dc) dc->bufferSize = bytes;
}

// 0 unless a sound or video track has a first config; averageBitrate follows the same rule.
uint32_t SampleDescriptionAtom::bufferSize() const {
  DecoderConfigDescriptor* dc = firstConfig();
  bool media = handlerType_ == fourcc("soun") || handlerType_ == fourcc("vide");
  return media && dc ? dc->bufferSize : 0;
}

uint32_t SampleDescriptionAtom::averageBitrate() const {
  DecoderConfigDescriptor* dc = firstConfig();
  bool media = handlerType_ == fourcc("soun") || handlerType_ == fourcc("vide");
  return media && dc ? dc->avgBitrate : 0;
}

BaseDescriptor* SampleDescriptionAtom::videoDecoderSpecificInfo() const {
  if (handlerType_ != fourcc("vide") || !entry(0)) return nullptr;
  return entry(0)->firstDecoderSpecificInfo();
}

// 0 when no entry has ES id 0.
uint32_t SampleDescriptionAtom::hintRecordTablePosition() const {
  for (uint32_t i = 0; i < entryCount(); ++i) {
    if (entry(i)->esId() == 0) return entry(i)->hintValue();
  }
  return 0;
}

// Entries render as children; the fields hold only their count.
void SampleDescriptionAtom::renderFields(std::ostream& out) const { writeU32(out, entryCount()); }

}  // namespace fileformat
