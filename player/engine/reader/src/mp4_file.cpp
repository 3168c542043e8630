/*
 * Opens an MP4 file, checks its top-level atom layout in one pass, then builds the user-data,
 * file-type, media-data and movie atoms in a second pass over the same stream. It then answers
 * questions about tracks, codecs, timing and samples from what was built. All parsing happens
 * inside the constructor through Build. Failures in this class go through Fail, which keeps only
 * the first error code, so a returned object may still be unusable. Most getters return a fixed
 * default when an atom or track is absent. SeekTracks moves several tracks' read positions
 * together, ResetTracks and ResetTrack rewind them, and ReadSamples and PeekSamples read from
 * those positions.
 */
#include "reader/mp4_file.h"

#include <algorithm>
#include <atomic>

#include "platform/os.h"

namespace reader {

namespace {

// Process-wide flag: cleared at the start of every OpenFile and set while building a user-data
// atom that holds krmm, so LastOpenHadKrmm reports on the most recent open. Opens on several
// threads share this one flag.
std::atomic<bool> g_lastOpenHadKrmm{false};

// Converts milliseconds to media units, multiplying before dividing so no precision is lost: 1500
// ms at timescale 44100 gives 66150. A timescale of zero or less gives 0.
uint64_t ToMedia(uint64_t ms, int64_t timescale) {
  return timescale > 0 ? ms * static_cast<uint64_t>(timescale) / 1000 : 0;
}

// Inverse of ToMedia, truncating: 66150 units at 44100 give 1500 ms, and one unit at 90000 gives 0
// ms. A timescale of zero or less gives 0.
uint64_t ToMs(uint64_t media, int64_t timescale) {
  return timescale > 0 ? media * 1000 / static_cast<uint64_t>(timescale) : 0;
}

// Saturates a 64-bit value at UINT32_MAX instead of wrapping, for durations and times handed out
// as uint32_t.
uint32_t Clamp32(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); }

}  // namespace

// Returns null for a null path, a file that cannot be opened or a failed allocation. Otherwise the
// object is returned even if parsing failed, with its error code set. The handle is closed as soon
// as the constructor has parsed; sample reads later open the file again from the path (see
// Mp4SampleTable::OpenMedia).
Mp4File* Mp4File::OpenFile(SharedWideString* path) {
  // Cleared before any early return, so a failed open never reports the flag of an earlier file.
  g_lastOpenHadKrmm = false;
  if (!path) return nullptr;
  std::FILE* f = platform::openFile(path->view(), "rb");
  if (!f) return nullptr;
  auto* file = new (std::nothrow) Mp4File(f, path);
  std::fclose(f);
  return file;
}

bool Mp4File::LastOpenHadKrmm() { return g_lastOpenHadKrmm; }

// Holds its own reference to the path for the object's life; the stream is local and lives only
// while Build runs.
Mp4File::Mp4File(std::FILE* file, SharedWideString* path) : path_(path ? path->AddRef() : nullptr) {
  Mp4Stream s(file);
  Build(s);
}

Mp4File::~Mp4File() {
  delete userData_;
  delete fileType_;
  delete movie_;
  ReleaseText(path_);
}

// Records only the first failure's code and always returns false, so callers can write return
// Fail(code).
bool Mp4File::Fail(int32_t code) {
  if (ok_) error_ = code;
  ok_ = false;
  return false;
}

// The scan pass checks atom bounds before anything is built. The stream must then be rewound to 0
// so the build pass sees the same atoms.
void Mp4File::Build(Mp4Stream& s) {
  if (!ScanTopLevel(s)) return;
  if (!s.Seek(0)) {
    Fail(READ_FAILED);
    return;
  }
  BuildTopLevel(s);
  if (!ok_) return;
  // A movie with no tracks is refused even when every atom parsed.
  if (movie_->TrackCount() == 0) {
    Fail(NO_META_DATA_FOR_MEDIA_TRACKS);
    return;
  }
  // When krti is present, its media count must equal the built tracks plus the sound tracks
  // counted as empty. For example, krti saying 3 matches 2 tracks and 1 empty sound track.
  if (userData_ && userData_->krti &&
      userData_->krti->mediaCount != movie_->TrackCount() + movie_->emptySoundTracks)
    Fail(NO_META_DATA_FOR_MEDIA_TRACKS);
}

// First pass: every top-level atom must lie inside the file, with one moov
// and at least one mdat.
bool Mp4File::ScanTopLevel(Mp4Stream& s) {
  // Counts moov and mdat atoms while hopping from header to header by declared size. Nothing is
  // parsed, so a malformed layout is refused before any atom is allocated.
  int moovs = 0, mdats = 0;
  while (s.tell() < s.size()) {
    const uint64_t at = s.tell();
    uint32_t size, type;
    if (!s.ReadAtomHeader(size, type)) return Fail(READ_UNKNOWN_ATOM);
    // A size below 8 cannot cover its own header. This also refuses the MP4 size values 0 (to end
    // of file) and 1 (64-bit size follows).
    if (size < 8) return Fail(ZERO_OR_NEGATIVE_ATOM_SIZE);
    // beyond is the error reported if the atom's declared end cannot be reached. It stays
    // READ_UNKNOWN_ATOM only for an unrecognised type.
    int32_t beyond = READ_UNKNOWN_ATOM;
    switch (type) {
      case FourCC("skip"):
      case FourCC("free"): beyond = READ_FAILED; break;
      case FourCC("uuid"): beyond = READ_UUID_ATOM_FAILED; break;
      case FourCC("udta"): beyond = READ_USER_DATA_ATOM_FAILED; break;
      case FourCC("mdat"): beyond = READ_MEDIA_DATA_ATOM_FAILED; ++mdats; break;
      case FourCC("ftyp"): beyond = READ_FILE_TYPE_ATOM_FAILED; break;
      case FourCC("moov"):
        // A second moov stops the scan at once.
        if (++moovs > 1) return Fail(DUPLICATE_MOVIE_ATOMS);
        beyond = READ_MOVIE_ATOM_FAILED;
        break;
      default:
        // Another type is tolerated only as the file's last header.
        if (s.tell() < s.size()) return Fail(READ_UNKNOWN_ATOM);
        break;
    }
    // Reached only for a trailing unknown header, which ends the scan without seeking past its
    // declared size.
    if (beyond == READ_UNKNOWN_ATOM) break;
    if (!s.Seek(at + size)) return Fail(beyond);
  }
  if (moovs == 0) return Fail(NO_MOVIE_ATOM_PRESENT);
  if (mdats == 0) return Fail(NO_MEDIA_TRACKS_IN_FILE);
  return true;
}

// Walks the same atoms again, now building each one. Size and type are only peeked, so each
// builder starts at its atom's header.
void Mp4File::BuildTopLevel(Mp4Stream& s) {
  const uint64_t fileEnd = s.size();
  while (s.tell() < fileEnd) {
    uint32_t size;
    // A failed peek ends the walk without an error.
    if (!s.PeekU32(size)) break;
    switch (s.PeekNthU32(2)) {
      case FourCC("skip"):
      case FourCC("free"):
      case FourCC("uuid"):
        // These atoms are skipped whole by their size; their content is not interpreted.
        if (SkipBySize(s, fileEnd) != 0) return void(Fail(READ_FAILED));
        break;
      case FourCC("udta"): {
        auto* u = BuildAtom<Mp4UserDataAtom>(s, fileEnd);
        if (!u || !u->ok()) {
          Fail(u ? u->error() : READ_USER_DATA_ATOM_FAILED);
          delete u;
          return;
        }
        // A later udta replaces an earlier one.
        delete userData_;
        userData_ = u;
        // Maker content must say which content version it is, and only
        // version 3 is played.
        if (u->krmm) {
          // hasKrmm_ is handed to the movie builder below, so it only has effect when this udta
          // comes before the moov in the file.
          hasKrmm_ = true;
          g_lastOpenHadKrmm = true;
          if (!u->cver) return void(Fail(READ_CONTENT_VERSION_FAILED));
          // The high byte is taken as the major number: 0x0301 passes, while 0x0401 and 0x0201 are
          // refused.
          if ((u->cver->contentVersion >> 8) != 3) return void(Fail(FILE_VERSION_NOT_SUPPORTED));
        }
        break;
      }
      case FourCC("mdat"): {
        auto* m = BuildAtom<Mp4MediaDataAtom>(s, fileEnd, path_);
        if (!m || !m->ok()) {
          Fail(m ? m->error() : READ_MEDIA_DATA_ATOM_FAILED);
          delete m;
          return;
        }
        // The media-data list takes each mdat; several are allowed.
        if (!mediaData_.Adopt(m)) return void(Fail(READ_MEDIA_DATA_ATOM_FAILED));
        break;
      }
      case FourCC("ftyp"): {
        auto* f = BuildAtom<Mp4FileTypeAtom>(s, fileEnd);
        if (!f || !f->ok()) {
          delete f;
          return void(Fail(READ_FILE_TYPE_ATOM_FAILED));
        }
        delete fileType_;
        fileType_ = f;
        break;
      }
      case FourCC("moov"): {
        // ScanTopLevel already refused two moovs; this repeats the check for the build pass.
        if (movie_) return void(Fail(DUPLICATE_MOVIE_ATOMS));
        auto* m = BuildAtom<Mp4MovieAtom>(s, fileEnd, path_, hasKrmm_);
        if (!m || !m->ok()) {
          Fail(m ? m->error() : READ_MOVIE_ATOM_FAILED);
          delete m;
          return;
        }
        movie_ = m;
        fileValue_ = m->videoCounter;
        fileKind_ = m->mediaFlags;
        break;
      }
      default:
        // The first pass let only a trailing atom of another type through.
        if (s.tell() + size >= fileEnd) return;
        return void(Fail(READ_UNKNOWN_ATOM));
    }
  }
}

Mp4SampleTable* Mp4File::Table(uint32_t id) const {
  Mp4TrackAtom* t = Track(id);
  return t ? t->SampleTable() : nullptr;
}

// Only the first sample entry's decoder info is used.
const DecoderSpecificInfo* Mp4File::Dsi(uint32_t id) const {
  Mp4SampleTable* t = Table(id);
  return t ? t->DecoderInfo(0) : nullptr;
}

// Returns 0 for an unknown track; otherwise it returns the track's own result.
int32_t Mp4File::ReadSample(uint32_t track, uint8_t* buffer, uint32_t capacity, uint32_t* descriptionIndex) {
  Mp4TrackAtom* t = Track(track);
  return t ? t->ReadSampleForDecoder(buffer, capacity, descriptionIndex) : 0;
}

// The time of the sample last read or sought, as kept by the sample table.
uint32_t Mp4File::GetLastSampleTime(uint32_t track) {
  Mp4SampleTable* t = Table(track);
  return t ? t->currentTime : 0;
}

// Each download getter returns a fixed default when dnld is absent: 0 for flag1 and the value, 1
// for flag2. The random-access flag also defaults to 1.
uint8_t Mp4File::GetDownloadFlag1() { return userData_ && userData_->dnld ? userData_->dnld->flag1 : 0; }
uint8_t Mp4File::GetDownloadFlag2() { return userData_ && userData_->dnld ? userData_->dnld->flag2 : 1; }
uint32_t Mp4File::GetDownloadValue() { return userData_ && userData_->dnld ? userData_->dnld->value : 0; }
uint16_t Mp4File::GetContentVersion() { return userData_ ? userData_->ContentVersion() : 0; }
uint8_t Mp4File::GetRandomAccessFlag() {
  return userData_ && userData_->rand ? userData_->rand->randomAccess : 1;
}

// Index i is 1-based. Both paths return a string the caller holds a reference to: either an added
// reference to the stored text or a new empty string.
SharedWideString* Mp4File::KrmmText(int i) const {
  if (userData_ && userData_->krmm && userData_->krmm->texts[i - 1]) return userData_->krmm->texts[i - 1]->AddRef();
  return SharedWideString::Create(u"");
}

// The iods getters give 0 when the movie or its iods is absent.
uint32_t Mp4File::GetIodValue1() {
  return movie_ && movie_->iods ? movie_->iods->descriptor->objectDescriptorId : 0;
}
uint32_t Mp4File::GetIodValue2() {
  return movie_ && movie_->iods ? static_cast<uint32_t>(movie_->iods->descriptor->esIdIncTrackIds.size()) : 0;
}
uint8_t Mp4File::GetIodByte() { return movie_ && movie_->iods ? movie_->iods->descriptor->profileLevels[0] : 0; }
// Splits minorVersion into its high and low 16 bits; gives 0 without ftyp.
uint16_t Mp4File::GetBrandWord1() { return fileType_ ? static_cast<uint16_t>(fileType_->minorVersion >> 16) : 0; }
uint16_t Mp4File::GetBrandWord2() { return fileType_ ? static_cast<uint16_t>(fileType_->minorVersion) : 0; }
uint32_t Mp4File::GetBrandValue() { return fileType_ ? fileType_->MajorBrand() : 0; }
uint32_t Mp4File::GetTrackCount() { return movie_ ? movie_->TrackCount() : 0; }
// Writes at most max ids. GetTrackIdList assumes ids has room for every track.
uint32_t Mp4File::GetTrackIds(uint32_t* ids, uint32_t max) { return movie_ && ids ? movie_->TrackIds(ids, max) : 0; }
uint32_t Mp4File::GetTrackIdList(uint32_t* ids) {
  return movie_ && ids ? movie_->TrackIds(ids, movie_->TrackCount()) : 0;
}
uint32_t Mp4File::GetDuration() { return movie_ && movie_->mvhd ? Clamp32(movie_->mvhd->duration) : 0; }
// Gives -1 rather than 0 for a missing mvhd, so a stored zero timescale stays distinguishable.
int64_t Mp4File::GetMovieTimescale() { return movie_ && movie_->mvhd ? int64_t(movie_->mvhd->timescale) : -1; }

uint16_t Mp4File::GetTrackContentVersion(uint32_t track) {
  Mp4TrackAtom* t = Track(track);
  return t && t->udta ? t->udta->ContentVersion() : 0;
}

float Mp4File::GetTrackFrameRate(uint32_t track) {
  Mp4TrackAtom* t = Track(track);
  return t && t->udta ? t->udta->FrameRate() : 0.0f;
}

uint16_t Mp4File::GetTrackIFrameInterval(uint32_t track) {
  Mp4TrackAtom* t = Track(track);
  return t && t->udta ? t->udta->VideoInfoValue2() : 0;
}

// Looks for the krti media record of kind vide with this track id and returns its extra[i]. Gives
// 0 when krti is absent or no record matches.
uint32_t Mp4File::VideoInfoValue(uint32_t track, int i) const {
  if (!userData_ || !userData_->krti) return 0;
  const Mp4TrackInfoAtom* krti = userData_->krti;
  for (uint32_t m = 0; m < krti->MediaRecordCount(); ++m) {
    const KrMediaInfo* info = krti->Media(m);
    if (info->kind() == FourCC("vide") && info->trackId() == track) return info->extra[i];
  }
  return 0;
}

// Gives 0 when there is no movie and -1 when the track or its udta is absent.
int32_t Mp4File::WmfmByte(uint32_t track, int i) const {
  if (!movie_) return 0;
  Mp4TrackAtom* t = Track(track);
  return t && t->udta ? t->udta->WmfmByte(i) : -1;
}

int32_t Mp4File::GetTrackWmfmByte5(uint32_t track) {
  Mp4TrackAtom* t = Track(track);
  return t && t->udta ? t->udta->WmfmFlag() : 0;
}

// Gives 0 for an unknown track, 1 for a track without tkhd, and otherwise the low byte of
// trackKind.
uint32_t Mp4File::GetTrackHeaderValue(uint32_t track) {
  Mp4TrackAtom* t = Track(track);
  if (!t) return 0;
  return t->tkhd ? (t->tkhd->trackKind & 0xFF) : 1;
}

uint32_t Mp4File::GetTrackDependency(uint32_t track) {
  Mp4TrackAtom* t = Track(track);
  return t && t->tref ? t->tref->FirstTrackId() : 0;
}

uint32_t Mp4File::GetMediaDuration(uint32_t track) {
  Mp4TrackAtom* t = Track(track);
  return t && t->mdia && t->mdia->mdhd ? Clamp32(t->mdia->mdhd->duration) : 0;
}

int64_t Mp4File::GetMediaTimescale(uint32_t track) {
  Mp4TrackAtom* t = Track(track);
  return t ? t->MediaTimescale() : -1;
}

int64_t Mp4File::GetTrackHandlerType(uint32_t track) {
  Mp4TrackAtom* t = Track(track);
  return t ? int64_t(t->handlerType) : -1;
}

// Gives 0 for an unknown track, -1 for a track without mdia, and 0 when the table or its stsd is
// missing.
int64_t Mp4File::GetSampleEntryCount(uint32_t track) {
  Mp4TrackAtom* t = Track(track);
  if (!t) return 0;
  if (!t->mdia) return -1;
  Mp4SampleTable* st = t->SampleTable();
  return st && st->stsd ? int64_t(st->stsd->entryCount) : 0;
}

// 0xFF, which the sample table gives for noted 3GPP entries and for handlers other than sound and
// video, falls to UNKNOWN along with any unlisted value.
const char16_t* Mp4File::CodecName(int32_t objectType) {
  switch (objectType) {
    case 0x20: return u"MP4V-ES";
    case 0x40: return u"AAC";
    case 0xC0: return u"H263-2000";
    case 0xD0: return u"AMR";
    case 0xD1: return u"EVRC";
    case 0xFE: return u"X-MP4V-IMAGE";
    default: return u"UNKNOWN";
  }
}

// A name is built only for tracks that CodecName calls UNKNOWN. A known codec gives an empty
// string here, as does a track with no table or stsd.
std::u16string Mp4File::FormatName(uint32_t track) const {
  Mp4SampleTable* t = Table(track);
  if (!t || !t->stsd || CodecName(t->ObjectTypeIndication()) != std::u16string_view(u"UNKNOWN")) return u"";
  // 3GPP's AMR entry carries no object type: the reader only notes it.
  if (t->stsd->hasAmrEntry) return u"AMR (3GPP samr)";
  if (t->stsd->hasH263Entry) return u"H.263 (3GPP s263)";
  const Mp4SampleEntry* e = t->Entry(0);
  if (!e) return u"";
  if (e->type() == FourCC("mp4a") || e->type() == FourCC("mp4v")) {
    const int32_t oti = e->ObjectTypeIndication();
    switch (oti) {
      case 0x66: case 0x67: case 0x68: return u"MPEG-2 AAC";
      case 0x69: case 0x6B: return u"MP3";
      default: break;
    }
    if (oti < 0) return u"";
    const char16_t digits[] = u"0123456789ABCDEF";
    // Two hex digits, high nibble first: 0x6C gives "object type 0x6C". Values above 0xFF keep
    // only their low byte.
    return std::u16string(u"object type 0x") + digits[(oti >> 4) & 15] + digits[oti & 15];
  }
  // Another sample entry: its four letters, where they are printable.
  std::u16string name;
  // Bytes are taken high first, so the type reads in file order. Any byte outside printable ASCII
  // gives an empty name.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const uint32_t c = (e->type() >> shift) & 0xFF;
    if (c < 0x20 || c > 0x7E) return u"";
    name += static_cast<char16_t>(c);
  }
  return name;
}

SharedWideString* Mp4File::GetTrackCodecName(uint32_t track) {
  Mp4SampleTable* t = Table(track);
  // Always returns a new string, even when the table is missing.
  if (!t || !t->stsd) return SharedWideString::Create(u"");
  return SharedWideString::Create(CodecName(t->ObjectTypeIndication()));
}

// Gives -1 for an unknown track and 0 without a table or stsd.
int32_t Mp4File::GetObjectTypeIndication(uint32_t track) {
  Mp4TrackAtom* t = Track(track);
  if (!t) return -1;
  Mp4SampleTable* st = t->SampleTable();
  if (!st || !st->stsd) return 0;
  return st->ObjectTypeIndication();
}

uint32_t Mp4File::GetMaxSampleSize(uint32_t track) {
  Mp4SampleTable* t = Table(track);
  // Room for the largest stored sample too, and for the largest frame the
  // decoder's form of the track takes, so that every sample can be read
  // into a buffer of this size.
  return t ? std::max({t->MaxBufferSize(), t->LargestSampleSize(), t->LargestDecoderFrame()}) : 0;
}

uint32_t Mp4File::GetTrackBitrate(uint32_t track) {
  Mp4SampleTable* t = Table(track);
  return t ? t->AverageBitrate() : 0;
}

const uint8_t* Mp4File::GetDecoderSpecificInfo(uint32_t track) {
  const DecoderSpecificInfo* d = Dsi(track);
  // Empty info gives null rather than a pointer to zero bytes; the size getter then gives 0.
  return d && !d->bytes().empty() ? d->bytes().data() : nullptr;
}

uint32_t Mp4File::GetDecoderSpecificInfoSize(uint32_t track) {
  const DecoderSpecificInfo* d = Dsi(track);
  return d ? static_cast<uint32_t>(d->bytes().size()) : 0;
}

const Mp4SampleEntry* Mp4File::GetSampleDescription(uint32_t track, uint32_t index) {
  Mp4SampleTable* t = Table(track);
  return t ? t->Entry(index) : nullptr;
}

// A missing table or an index past the last sample gives 0, not -1.
int64_t Mp4File::GetSampleValue(uint32_t track, uint32_t index) {
  Mp4SampleTable* t = Table(track);
  const int64_t size = t ? t->SampleSize(index) : -1;
  return size < 0 ? 0 : size;
}

// Returns the stss entry as stored (a 1-based sample number, as Seek reads it), or -1 when out of
// range or absent.
int64_t Mp4File::GetTableEntry(uint32_t track, uint32_t index) {
  Mp4SampleTable* t = Table(track);
  if (!t || !t->stss || index >= static_cast<uint32_t>(t->stss->samples.count())) return -1;
  return t->stss->samples[static_cast<int32_t>(index)];
}

// running starts at the requested time and can only move earlier. Each video track seeks to its
// sync point at or before running, and sound follows. Example: a start of 10000 ms with a video
// sync sample at 8000 ms gives running 8000; sound seeks to 10000 with flag true, and 8000 is
// returned. Without video, the sound seek result lowers running instead.
uint32_t Mp4File::SeekTracks(uint32_t startMs, uint32_t count, const uint32_t* ids) {
  if (!movie_ || !ids) return 0;
  uint64_t running = startMs;
  bool sawVideo = false;
  // A track whose first sample lies after the place (its lead-in) starts at
  // that sample, and the place stands: each track goes on from the place on
  // its own time line. (Every track was started again from 0, and a sound
  // that starts before the pictures was heard from 0 at the place.)
  auto land = [&running](uint64_t ms) {
    if (ms <= running) running = ms;
  };
  // Video first: the sync point it finds is the position answered.
  for (uint32_t i = 0; i < count; ++i) {
    // running carries from one video track to the next, so a later video track seeks to a time an
    // earlier one may already have lowered.
    Mp4TrackAtom* t = Track(ids[i]);
    if (!t || t->handlerType != FourCC("vide") || !t->SampleTable()) continue;
    sawVideo = true;
    const int64_t scale = t->MediaTimescale();
    const uint32_t ref = t->tref ? t->tref->FirstTrackId() : 0;
    Mp4TrackAtom* base = ref ? Track(ref) : nullptr;
    if (base && base->SampleTable()) {
      // An enhancement layer follows its base layer's sync point.
      const uint32_t r = base->SampleTable()->Seek(Clamp32(ToMedia(running, base->MediaTimescale())), false);
      land(ToMs(r, scale));
      // The layer itself seeks with flag true, which in Seek lands on the sample after the one at
      // the time.
      t->SampleTable()->Seek(Clamp32(ToMedia(running, scale)), true);
    } else {
      land(ToMs(t->SampleTable()->Seek(Clamp32(ToMedia(running, scale)), false), scale));
    }
  }
  // Sound starts at the time asked for, not at the pictures' sync point:
  // the pictures before it are decoded and not shown, but sound from there
  // was heard, up to a group of pictures ahead of them.
  for (uint32_t i = 0; i < count; ++i) {
    Mp4TrackAtom* t = Track(ids[i]);
    if (!t || t->handlerType != FourCC("soun") || !t->SampleTable()) continue;
    const int64_t scale = t->MediaTimescale();
    // With video, the requested time and flag true are used and the result is not landed. Without
    // video, running and flag false are used.
    const uint32_t r = t->SampleTable()->Seek(Clamp32(ToMedia(sawVideo ? startMs : running, scale)), sawVideo);
    if (!sawVideo) land(ToMs(r, scale));
  }
  return Clamp32(running);
}

void Mp4File::ResetTracks() {
  if (movie_) movie_->ResetTracks();
}

void Mp4File::ResetTrack(uint32_t track) {
  if (Mp4SampleTable* t = Table(track)) t->Reset();
}

int32_t Mp4File::ReadSamples(uint32_t track, uint32_t* count, SampleRequest* request) {
  Mp4SampleTable* t = Table(track);
  // The end check is done here so that, at the end, slot 0 also gets currentTime; the table's own
  // end check does not set it.
  if (!t || !count || !request) return -1;
  if (t->position >= t->SampleCount()) {
    *count = 0;
    request->slots[0].timeStamp = t->currentTime;
    return END_OF_TRACK;
  }
  const int32_t r = t->ReadSamples(*count, *request);
  // The table's size and chunk errors both surface as READ_FAILED. Other codes, END_OF_TRACK
  // included, pass through.
  return r == INVALID_SAMPLE_SIZE || r == INVALID_CHUNK_OFFSET ? READ_FAILED : r;
}

int32_t Mp4File::PeekSamples(uint32_t track, uint32_t* count, SampleRequest* samples) {
  Mp4SampleTable* t = Table(track);
  if (!t || !count || !samples) return -1;
  const int32_t r = t->PeekSamples(*count, *samples);
  // Only INVALID_SAMPLE_SIZE is mapped; the table's READ_FAILED and END_OF_TRACK pass through
  // unchanged.
  return r == INVALID_SAMPLE_SIZE ? READ_FAILED : r;
}

uint8_t Mp4File::GetRequirementFlag2() { return userData_ && userData_->rqmt ? userData_->rqmt->flag2 : 1; }
uint8_t Mp4File::GetRequirementFlag1() { return userData_ && userData_->rqmt ? userData_->rqmt->flag1 : 1; }

// The track's sample count from stsz, or 0 without a table.
uint32_t Mp4File::GetTrackValue60(uint32_t track) {
  Mp4SampleTable* t = Table(track);
  return t ? t->SampleCount() : 0;
}

}  // namespace reader
