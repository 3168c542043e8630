/*
 * Holds the moov atom. It contains a movie header, an object-descriptor atom and, in the
 * non-legacy layout, a user-data atom with a session atom. It also holds every track, which
 * addTrack sorts by handler into media, hint, scene, object-descriptor and other lists. Size,
 * child listing and rendering all walk these lists in one order: header, user data, descriptor,
 * media, hints, scene, object descriptor. Tracks in the others list are owned but not written.
 * Rendering records each hint track's record-table position, which patchMediaInfo writes into the
 * session's media-info records, so it must follow renderBody on the same stream.
 */
#include "fileformat/movie_atom.h"

#include <iostream>
#include <iterator>

#include "fileformat/maker_user_data_atoms.h"
#include "fileformat/render.h"

namespace fileformat {

MovieAtom::MovieAtom(uint32_t legacyLayout) : Atom(fourcc("moov")), legacyLayout_(legacyLayout) {
  mvhd_ = std::make_unique<MovieHeaderAtom>(0, 0);
  mvhd_->setParent(this);
  iods_ = std::make_unique<ObjectDescriptorAtom>(0, 0);
  iods_->setParent(this);
  if (!legacyLayout_) {
    udta_ = std::make_unique<UserDataAtom>();
    udta_->setParent(this);
    wmfs_ = udta_->AddAtom(std::make_unique<WMFSessionAtom>());
    wmfs_->value1 = wmfs_->value2 = 1;
  }
  // Only the header changes here, since no scene or object-descriptor track has been added yet.
  setMovieTimeScale(1000);
  recomputeSize();
}

void MovieAtom::setMovieTimeScale(uint32_t scale) {
  mvhd_->setTimeScale(scale);
  for (TrackAtom* t : {scene_, od_}) {
    if (t) t->tkhd()->setMovieTimeScale(scale);
  }
}

TrackAtom* MovieAtom::addTrack(std::unique_ptr<TrackAtom> track) {
  TrackAtom* t = track.get();
  // A track takes the movie time scale current when it is added; later changes reach only the
  // scene and object-descriptor tracks.
  t->tkhd()->setMovieTimeScale(mvhd_->timeScale());
  uint32_t h = t->handler();
  if (h == fourcc("sdsm")) {
    scene_ = t;
  } else if (h == fourcc("odsm")) {
    od_ = t;
  } else if (h == fourcc("hint")) {
    // A hint track is listed only when the track it references is already a media track; otherwise
    // it is kept alive but never sized or written.
    if (getTrackById(t->firstReference())) hints_.push_back(t);
  } else if (h == fourcc("soun")) {
    // Value 1 marks sound and value 2 marks video.
    mediaPresence_ |= 1;
    media_.push_back(t);
  } else if (h == fourcc("vide")) {
    ++videoTrackCount_;
    mediaPresence_ |= 2;
    media_.push_back(t);
  } else {
    others_.push_back(t);
  }
  owned_.push_back(std::move(track));
  t->setParent(this);
  recomputeSize();
  return t;
}

TrackAtom* MovieAtom::getTrackById(uint32_t id) const {
  // Searches only sound and video tracks, so scene and object-descriptor ids give null.
  for (TrackAtom* t : media_) {
    if (t->trackId() == id) return t;
  }
  return nullptr;
}

TrackAtom* MovieAtom::getHintTrackFor(uint32_t id) const {
  for (TrackAtom* t : hints_) {
    if (t->firstReference() == id) return t;
  }
  return nullptr;
}

TrackAtom* MovieAtom::indexedTrack(TrackList list, uint32_t index) const {
  const uint32_t l = static_cast<uint32_t>(list);
  // An out-of-range list or index yields null, which the indexed getters turn into 0 or -1.
  if (l >= std::size(indexed_) || index >= indexed_[l].size()) return nullptr;
  return indexed_[l][index];
}

uint32_t MovieAtom::indexedTrackCount(TrackList list) const {
  const uint32_t l = static_cast<uint32_t>(list);
  return l < std::size(indexed_) ? static_cast<uint32_t>(indexed_[l].size()) : 0;
}

uint32_t MovieAtom::indexedDecoderBufferSize(TrackList list, uint32_t index) const {
  TrackAtom* t = indexedTrack(list, index);
  return t ? t->mdia()->stbl()->stsd()->bufferSize() : 0;
}

uint32_t MovieAtom::indexedAverageBitrate(TrackList list, uint32_t index) const {
  TrackAtom* t = indexedTrack(list, index);
  return t ? t->mdia()->stbl()->stsd()->averageBitrate() : 0;
}

int64_t MovieAtom::indexedSampleCount(TrackList list, uint32_t index) const {
  TrackAtom* t = indexedTrack(list, index);
  return t ? int64_t(t->mdia()->stbl()->stsz()->sampleCount()) : -1;
}

int64_t MovieAtom::readIndexedSample(TrackList list, uint32_t index, uint32_t sample, uint8_t* buffer,
                                     uint32_t capacity) {
  TrackAtom* t = indexedTrack(list, index);
  return t ? t->mdia()->stbl()->readSampleInto(sample, buffer, capacity) : 0;
}

int64_t MovieAtom::indexedMediaUnits(TrackList list, uint32_t index, double seconds) const {
  TrackAtom* t = indexedTrack(list, index);
  const double units = seconds * (t ? t->mdia()->mdhd()->timeScale() : 0);
  // -1 also covers negative, NaN and over-large products; 2.5 s at scale 90000 gives 225000 units.
  if (!t || !(units >= 0 && units < 9.2e18)) return -1;
  return int64_t(units);
}

void MovieAtom::setIndexedMediaTimeScale(TrackList list, uint32_t index) {
  if (TrackAtom* t = indexedTrack(list, index)) t->mdia()->mdhd()->setTimeScale(1000);
}

int64_t MovieAtom::getTrackKind(uint32_t id) const {
  TrackAtom* t = getTrackById(id);
  return t ? int64_t(t->kind()) : -1;
}

uint32_t MovieAtom::getDecoderBufferSize(uint32_t id) const {
  TrackAtom* t = getTrackById(id);
  return t ? t->mdia()->stbl()->stsd()->bufferSize() : 0;
}

void MovieAtom::addSample(uint32_t id, const uint8_t* data, uint32_t size, uint32_t timestamp,
                          uint32_t flag) {
  TrackAtom* t = getTrackById(id);
  if (!t) {
    std::cerr << "ERROR: MediaTrack" << id << "not found" << std::endl;
    return;
  }
  uint32_t scale = t->mdia()->mdhd()->timeScale();
  // The movie duration follows sample times converted to milliseconds; a track with scale 0 leaves
  // it unchanged.
  if (scale != 0) mvhd_->UpdateDuration(unitsToMs(timestamp, scale));
  t->addSample(t->handler(), data, size, timestamp, flag);
  // A hint track built for this track receives the same sample.
  if (TrackAtom* hint = getHintTrackFor(id)) hint->addSample(t->handler(), data, size, timestamp, flag);
}

void MovieAtom::setSessionValue(int n, uint32_t v) {
  // Only the non-legacy layout has the session atom; in the legacy layout the values are dropped.
  if (!wmfs_) return;
  if (n == 1) wmfs_->value1 = v;
  if (n == 2) wmfs_->value2 = v;
  if (n == 3) wmfs_->value3 = v;
}

void MovieAtom::setSessionValues(uint32_t v1, uint32_t v2, uint32_t v3) {
  setSessionValue(1, v1);
  setSessionValue(2, v2);
  setSessionValue(3, v3);
}

void MovieAtom::finishBeforeRender() {
  for (TrackAtom* t : media_) {
    t->finishBeforeRender();
    // The movie's length was the last sample's time and the last gap of
    // whichever track came last: 4.48 s over a video track of 5.2 s. A
    // track presented from a time into its media counts as presented: it
    // held the media whole, the movie an AAC encoder's delay longer than
    // any track (96 ms at 22.05 kHz), and players read it from its edit.
    mvhd_->HoldAtLeast(t->tkhd()->writtenDuration());
  }
  recomputeSize();
}

std::vector<const Atom*> MovieAtom::parts() const {
  std::vector<const Atom*> p{mvhd_.get()};
  if (udta_) p.push_back(udta_.get());
  p.push_back(iods_.get());
  p.insert(p.end(), media_.begin(), media_.end());
  p.insert(p.end(), hints_.begin(), hints_.end());
  if (scene_) p.push_back(scene_);
  if (od_) p.push_back(od_);
  return p;
}

// The list is rebuilt on each call, so each child(i) costs a full walk; its order is the one
// renderBody writes.
size_t MovieAtom::childCount() const { return parts().size(); }

const Atom* MovieAtom::child(size_t i) const {
  auto p = parts();
  return i < p.size() ? p[i] : nullptr;
}

uint64_t MovieAtom::bodySize() const {
  uint64_t n = uint64_t(mvhd_->size()) + iods_->size();
  if (udta_) n += udta_->size();
  for (const TrackAtom* t : media_) n += t->size();
  for (const TrackAtom* t : hints_) n += t->size();
  if (scene_) n += scene_->size();
  if (od_) n += od_->size();
  return n;
}

void MovieAtom::renderBody(std::ostream& out) const {
  // Cleared on each render, so hintValues_[h] always matches hints_[h].
  hintValues_.clear();
  mvhd_->render(out);
  if (udta_) udta_->render(out);
  iods_->render(out);
  for (const TrackAtom* t : media_) t->render(out);
  for (const TrackAtom* t : hints_) {
    t->render(out);
    hintValues_.push_back(t->mdia()->stbl()->stsd()->hintRecordTablePosition());
  }
  if (scene_) scene_->render(out);
  if (od_) od_->render(out);
}

void MovieAtom::patchMediaInfo(std::ostream& out, const SessionInfoAtom& krsi) const {
  for (const TrackAtom* m : media_) {
    const MediaInfoAtom* info = krsi.FindMediaInfo(m->trackId());
    if (!info) continue;
    // For each media track, every hint track that refers to it patches that track's second
    // placeholder; when several hints refer to it, the last one patched wins.
    for (size_t h = 0; h < hints_.size() && h < hintValues_.size(); ++h) {
      const TrackReferenceTypeAtom* refs = hints_[h]->tref()->references();
      for (uint32_t i = 0; i < refs->count(); ++i) {
        if (refs->trackId(i) == m->trackId()) info->PatchSecondValue(out, hintValues_[h]);
      }
    }
  }
}

}  // namespace fileformat
