// moov: movie header, iods, the user data with wmfs, and the tracks sorted
// into roles: media, hint, scene and OD. Routes each sample to its track and
// to the hint track that mirrors it.
#pragma once

#include <memory>
#include <vector>

#include "fileformat/maker_media_atoms.h"
#include "fileformat/movie_header_atom.h"
#include "fileformat/mp4_writer_api.h"
#include "fileformat/track_atom.h"
#include "fileformat/user_data_atom.h"

namespace fileformat {

class SessionInfoAtom;

class MovieAtom : public Atom {
 public:
  explicit MovieAtom(uint32_t legacyLayout);

  void setMovieTimeScale(uint32_t scale);
  // Takes the track; returns it (kept by a role list or, for a hint track of
  // no known media track, by nobody's list: it is then not written).
  TrackAtom* addTrack(std::unique_ptr<TrackAtom> track);
  TrackAtom* getTrackById(uint32_t id) const;
  TrackAtom* getHintTrackFor(uint32_t id) const;
  int64_t getTrackKind(uint32_t id) const;
  uint32_t getDecoderBufferSize(uint32_t id) const;
  // Writes "ERROR: MediaTrack<id>not found" for an unknown id.
  void addSample(uint32_t id, const uint8_t* data, uint32_t size, uint32_t timestamp, uint32_t flag);
  void setSessionValues(uint32_t v1, uint32_t v2, uint32_t v3);

  // The older recorder's lists by position (visual, audio, video hint,
  // audio hint). Nothing in this writer adds to them, so every lookup
  // finds no track: the queries answer 0 (-1 for the sample count and the
  // media units) and the setters do nothing.
  TrackAtom* indexedTrack(TrackList list, uint32_t index) const;
  uint32_t indexedTrackCount(TrackList list) const;
  uint32_t indexedDecoderBufferSize(TrackList list, uint32_t index) const;
  uint32_t indexedAverageBitrate(TrackList list, uint32_t index) const;
  int64_t indexedSampleCount(TrackList list, uint32_t index) const;
  int64_t readIndexedSample(TrackList list, uint32_t index, uint32_t sample, uint8_t* buffer,
                            uint32_t capacity);
  int64_t indexedMediaUnits(TrackList list, uint32_t index, double seconds) const;
  // The media time scale of such a track is always 1000.
  void setIndexedMediaTimeScale(TrackList list, uint32_t index);
  void setSessionValue(int n, uint32_t v);

  // Finishes the tracks, then renders; collects each hint track's value.
  void finishBeforeRender();
  // After rendering: each media track's krmi gets the value of the hint
  // track that references it.
  void patchMediaInfo(std::ostream& out, const SessionInfoAtom& krsi) const;

  MovieHeaderAtom* mvhd() const { return mvhd_.get(); }
  ObjectDescriptorAtom* iods() const { return iods_.get(); }
  UserDataAtom* udta() const { return udta_.get(); }
  WMFSessionAtom* wmfs() const { return wmfs_; }
  TrackAtom* sceneTrack() const { return scene_; }
  TrackAtom* odTrack() const { return od_; }
  const std::vector<TrackAtom*>& mediaTracks() const { return media_; }
  const std::vector<TrackAtom*>& hintTracks() const { return hints_; }
  uint32_t mediaPresence() const { return mediaPresence_; }
  int32_t videoTrackCount() const { return videoTrackCount_; }

  size_t childCount() const override;
  const Atom* child(size_t i) const override;

 protected:
  uint64_t bodySize() const override;
  void renderBody(std::ostream& out) const override;

 private:
  std::vector<const Atom*> parts() const;

  uint32_t legacyLayout_;
  std::unique_ptr<MovieHeaderAtom> mvhd_;
  std::unique_ptr<ObjectDescriptorAtom> iods_;
  std::unique_ptr<UserDataAtom> udta_;
  WMFSessionAtom* wmfs_ = nullptr;
  std::vector<std::unique_ptr<TrackAtom>> owned_;
  TrackAtom* scene_ = nullptr;
  TrackAtom* od_ = nullptr;
  std::vector<TrackAtom*> media_;
  std::vector<TrackAtom*> hints_;
  std::vector<TrackAtom*> others_;  // kept, never sized nor written
  std::vector<TrackAtom*> indexed_[4];  // by TrackList; never filled here
  int32_t videoTrackCount_ = -1;
  uint32_t mediaPresence_ = 0;
  mutable std::vector<uint32_t> hintValues_;
};

}  // namespace fileformat
