/*
 * Assembles a track atom from its header, its media atom and an optional edit list, references and
 * user data. addSample updates the header duration and a possible leading empty edit before
 * passing the sample to the media atom. finishBeforeRender completes the edit list once and makes
 * sure the sample description has an entry. parts fixes the written order, while bodySize sums the
 * same atoms.
 */
#include "fileformat/track_atom.h"

#include "fileformat/render.h"

namespace fileformat {

TrackAtom::TrackAtom(uint32_t handler, uint32_t trackId, uint32_t kind, uint32_t fourth)
    : Atom(fourcc("trak")), handler_(handler), kind_(kind) {
  bool media = handler == fourcc("soun") || handler == fourcc("vide");
  // Only sound and video carry user data, with random access, content version and, for video,
  // video information atoms.
  if (media) {
    own(udta_, std::make_unique<UserDataAtom>());
    rand_ = udta_->AddAtom(std::make_unique<RandomAccessAtom>());
    cver_ = udta_->AddAtom(std::make_unique<ContentVersionAtom>());
    if (handler == fourcc("vide")) vinf_ = udta_->AddAtom(std::make_unique<VideoInformationAtom>());
  }
  own(tkhd_, std::make_unique<TrackHeaderAtom>(handler, trackId, 0, 1));
  if (handler == fourcc("hint")) own(tref_, std::make_unique<TrackReferenceAtom>(fourcc("hint")));
  if (handler == fourcc("odsm")) own(tref_, std::make_unique<TrackReferenceAtom>(fourcc("mpod")));
  own(mdia_, std::make_unique<MediaAtom>(handler, kind, fourth));
  recomputeSize();
}

uint32_t TrackAtom::addReference(uint32_t id) {
  // Tracks without a reference atom get a dpnd one here.
  if (!tref_) {
    own(tref_, std::make_unique<TrackReferenceAtom>(fourcc("dpnd")));
    recomputeSize();
  }
  return tref_->references()->addTrackId(id);
}

// 0 when the track has no reference atom.
uint32_t TrackAtom::firstReference() const { return tref_ ? tref_->references()->trackId(0) : 0; }

void TrackAtom::addSample(uint32_t mediaType, const uint8_t* data, uint32_t size,
                          uint32_t timestamp, uint32_t flag) {
  uint32_t scale = mdia_->mdhd()->timeScale();
  // Hint tracks never get the leading edit; its length in movie units stays in editOffsetUnits_
  // for finishBeforeRender.
  if (firstSample_ && handler_ != fourcc("hint")) {
    firstSample_ = false;
    if (timestamp != 0) {
      // The track starts late: an empty edit holds the place.
      own(edts_, std::make_unique<EditAtom>());
      editOffsetUnits_ = msToUnits(unitsToMs(timestamp, scale), tkhd_->movieTimeScale());
      edts_->addEmptyEdit(editOffsetUnits_);
    }
  }
  // The latest sample's timestamp sets the duration; a zero time scale skips it.
  if (scale != 0) tkhd_->setDurationMs(unitsToMs(timestamp, scale));
  mdia_->addSample(mediaType, data, size, timestamp, flag);
}

void TrackAtom::finishBeforeRender() {
  if (!finished_) {
    const uint32_t total = tkhd_->writtenDuration();
    // The shown length excludes the leading empty edit and is clamped to 0.
    const uint32_t shown = total > editOffsetUnits_ ? total - editOffsetUnits_ : 0;
    const uint32_t scale = mdia_->mdhd()->timeScale();
    // mediaStart_ converted to movie units and rounded: 4000 at scale 8000 with movie scale 600
    // gives 2404000 / 8000 = 300.
    const uint64_t skip =
        scale ? (uint64_t(mediaStart_) * tkhd_->movieTimeScale() + scale / 2) / scale : 0;
    if (mediaStart_ && skip < shown) {
      // The edit starts the media where its presentation does.
      if (!edts_) own(edts_, std::make_unique<EditAtom>());
      edts_->addEdit(shown - uint32_t(skip), mediaStart_, 1);
      tkhd_->setCut(uint32_t(skip));
    } else if (edts_) {
      // Otherwise any existing empty edit is followed by an edit of the shown length from media
      // time 0.
      edts_->addEdit(shown, 0, 1);
    }
  }
  // Runs on every call, unlike the edit work.
  mdia_->stbl()->stsd()->ensureEntry();
  finished_ = true;
  recomputeSize();
}

std::vector<const Atom*> TrackAtom::parts() const {
  // The user data comes first, before the track header.
  std::vector<const Atom*> p;
  for (const Atom* a : {static_cast<const Atom*>(udta_.get()), static_cast<const Atom*>(tkhd_.get()),
                        static_cast<const Atom*>(edts_.get()), static_cast<const Atom*>(tref_.get()),
                        static_cast<const Atom*>(mdia_.get())}) {
    if (a) p.push_back(a);
  }
  return p;
}

size_t TrackAtom::childCount() const { return parts().size(); }

const Atom* TrackAtom::child(size_t i) const {
  auto p = parts();
  return i < p.size() ? p[i] : nullptr;
}

uint64_t TrackAtom::bodySize() const {
  // Runs for every sample: no list is built here.
  uint64_t n = 0;
  for (const Atom* a : {static_cast<const Atom*>(tkhd_.get()), static_cast<const Atom*>(mdia_.get()),
                        static_cast<const Atom*>(udta_.get())}) {
    if (a) n += a->size();  // parts are still being made while the track is built
  }
  if (edts_) n += edts_->size();
  if (tref_) n += tref_->size();
  return n;
}

void TrackAtom::renderBody(std::ostream& out) const {
  for (const Atom* a : parts()) a->render(out);
}

}  // namespace fileformat
