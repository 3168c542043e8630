/*
 * A COM-style automation object over one CMpeg4FileV2Reader held in reader_: readMP4File opens a
 * file and replaces any reader held, Destroy drops it, and the other methods read through it. Most
 * getters pass the caller's out pointer and a lambda over the reader to Answer. Text getters share
 * CopyText and byte-block getters share CopyConfig, each copying into storage the caller owns
 * without allocating. Sample getters advance the reader's playback position, and resetPlayback
 * moves it back. The methods here that bypass Answer test reader_ for null themselves, so they can
 * be called before any file is opened.
 */
#include "mpeg4_file_v2_object.h"

#include <algorithm>
#include <cstring>
#include <string>

using v2reader::CMpeg4FileV2Reader;

namespace {
// The only failure the class reports, from readMP4File.
constexpr HRESULT kReadFailed = static_cast<HRESULT>(0x800A03E9);
// 256 counts the terminator, so at most 255 characters of text are copied.
constexpr UINT kMaxText = 256;  // characters with the terminator
}  // namespace

// Built once; the empty entry marks the end of the table, which lists three interfaces.
const atl::InterfaceEntry* Mpeg4FileV2Object::Interfaces() {
  static const atl::InterfaceEntry entries[] = {
      atl::Entry<Mpeg4FileV2Object, IIMpeg4FileV2>(),
      atl::Entry<Mpeg4FileV2Object, IDispatch>(),
      atl::Entry<Mpeg4FileV2Object, IIMpeg4FileV2Tracks>(),
      {}};
  return entries;
}

STDMETHODIMP Mpeg4FileV2Object::readMP4File(BSTR filename) {
  // The old reader is released before the open, so a failed open leaves the object closed rather
  // than still on the previous file.
  reader_.reset();
  // A null BSTR reads as empty: SysStringLen gives 0 for null, so no character of the L"" fallback
  // is read.
  std::u16string name(reinterpret_cast<const char16_t*>(filename ? filename : L""), SysStringLen(filename));
  std::unique_ptr<CMpeg4FileV2Reader> r = CMpeg4FileV2Reader::Open(name);
  // A failed open and a reader that opened but reports not ok give the same error, and reader_
  // stays null in both cases.
  if (!r || !r->ok()) return kReadFailed;
  reader_ = std::move(r);
  return S_OK;
}

// The text goes into the caller's own string, which is never grown: at
// most its length (and never more than a clip text's 256 characters) is
// written, the terminator included.
HRESULT Mpeg4FileV2Object::CopyText(int n, BSTR* out) const {
  if (!out) return E_POINTER;
  if (!*out) return S_OK;
  // Example: a caller string 10 long with the text "Unknown" gives room 10 and count 7, so seven
  // characters and a terminator at index 7; a string 4 long gets "Unk" and the terminator.
  UINT room = std::min(kMaxText, SysStringLen(*out));
  if (room == 0) return S_OK;
  std::u16string text;
  // With no reader the text stays empty and only the terminator is written. Index 0 falls back to
  // "Unknown" when the file has no clip texts; other indices take whatever ClipText returns.
  if (reader_) text = n == 0 && !reader_->HasClipTexts() ? u"Unknown" : reader_->ClipText(n);
  size_t count = std::min<size_t>(text.size(), room - 1);
  std::memcpy(*out, text.data(), count * sizeof(char16_t));
  (*out)[count] = L'\0';
  return S_OK;
}

// Indices 0 to 5 select the clip texts in the order of these six getters.
STDMETHODIMP Mpeg4FileV2Object::getVersion(BSTR* v) { return CopyText(0, v); }
STDMETHODIMP Mpeg4FileV2Object::getTitle(BSTR* v) { return CopyText(1, v); }
STDMETHODIMP Mpeg4FileV2Object::getAuthor(BSTR* v) { return CopyText(2, v); }
STDMETHODIMP Mpeg4FileV2Object::getCopyright(BSTR* v) { return CopyText(3, v); }
STDMETHODIMP Mpeg4FileV2Object::getDescription(BSTR* v) { return CopyText(4, v); }
STDMETHODIMP Mpeg4FileV2Object::getRating(BSTR* v) { return CopyText(5, v); }

STDMETHODIMP Mpeg4FileV2Object::getFileType(int* v) {
  return Answer(v, [](const CMpeg4FileV2Reader& r) { return r.FileType(); });
}
STDMETHODIMP Mpeg4FileV2Object::getScalability(int* v) {
  return Answer(v, [](const CMpeg4FileV2Reader& r) { return r.Scalability(); });
}

namespace {
// At most `size` bytes of a configuration into the caller's buffer.
HRESULT CopyConfig(const std::vector<uint8_t>* config, unsigned char* out, int size) {
  // A missing configuration or a non-positive size writes nothing and still succeeds. The copy is
  // the smaller of size and the configuration's length, so a short buffer gets a truncated copy
  // and the tail of a longer buffer is left as it was.
  if (!config || size <= 0) return S_OK;
  if (!out) return E_POINTER;
  std::memcpy(out, config->data(), std::min<size_t>(size_t(size), config->size()));
  return S_OK;
}
}  // namespace

STDMETHODIMP Mpeg4FileV2Object::getMpegVOLHeader(int layer, unsigned char* header, int size) {
  return CopyConfig(reader_ ? reader_->VolHeader(layer) : nullptr, header, size);
}

// Gives the byte count to pass as size to getMpegVOLHeader; a layer without a header answers 0.
STDMETHODIMP Mpeg4FileV2Object::getMpegVOLHeaderSize(int layer, int* size) {
  return Answer(size, [layer](const CMpeg4FileV2Reader& r) {
    const std::vector<uint8_t>* vol = r.VolHeader(layer);
    return vol ? int(vol->size()) : 0;
  });
}

STDMETHODIMP Mpeg4FileV2Object::resetPlayback() {
  if (reader_) reader_->ResetPlayback();
  return S_OK;
}

STDMETHODIMP Mpeg4FileV2Object::getPresentationTimescale(ULONG* v) {
  return Answer(v, [](const CMpeg4FileV2Reader& r) { return r.PresentationTimeScale(); });
}
STDMETHODIMP Mpeg4FileV2Object::getVideoStreamTimescale(int n, ULONG* v) {
  return Answer(v, [n](const CMpeg4FileV2Reader& r) { return r.VideoTimeScale(n); });
}
STDMETHODIMP Mpeg4FileV2Object::getAudioStreamTimescale(int n, ULONG* v) {
  return Answer(v, [n](const CMpeg4FileV2Reader& r) { return r.AudioTimeScale(n); });
}
STDMETHODIMP Mpeg4FileV2Object::getMaxVideoBufferSizeDB(int n, ULONG* v) {
  return Answer(v, [n](const CMpeg4FileV2Reader& r) { return r.VideoBufferSize(n); });
}
STDMETHODIMP Mpeg4FileV2Object::getMaxAudioBufferSizeDB(int n, ULONG* v) {
  return Answer(v, [n](const CMpeg4FileV2Reader& r) { return r.AudioBufferSize(n); });
}
STDMETHODIMP Mpeg4FileV2Object::getPresentationDuration(ULONG* v) {
  return Answer(v, [](const CMpeg4FileV2Reader& r) { return r.PresentationDuration(); });
}
STDMETHODIMP Mpeg4FileV2Object::getVideoStreamDuration(int n, ULONG* v) {
  return Answer(v, [n](const CMpeg4FileV2Reader& r) { return r.VideoDuration(n); });
}
STDMETHODIMP Mpeg4FileV2Object::getAudioStreamDuration(int n, ULONG* v) {
  return Answer(v, [n](const CMpeg4FileV2Reader& r) { return r.AudioDuration(n); });
}

STDMETHODIMP Mpeg4FileV2Object::getNextVideoSample(unsigned char* buf, int size, int* retCode) {
  // A null buffer is refused only when a positive size says bytes are to be written; with size 0
  // the call still reaches the reader. This lambda takes the reader non-const, as reading a sample
  // moves its position.
  if (!buf && size > 0) return E_POINTER;
  return Answer(retCode, [&](CMpeg4FileV2Reader& r) { return r.NextVideoSample(buf, size); });
}
STDMETHODIMP Mpeg4FileV2Object::getNextLayeredVideoSample(int layer, unsigned char* buf, int size, int* retCode) {
  if (!buf && size > 0) return E_POINTER;
  return Answer(retCode, [&](CMpeg4FileV2Reader& r) { return r.NextLayeredVideoSample(layer, buf, size); });
}
STDMETHODIMP Mpeg4FileV2Object::getTimestampForCurrentVideoSample(ULONG* v) {
  return Answer(v, [](const CMpeg4FileV2Reader& r) { return r.CurrentVideoTimestamp(); });
}
STDMETHODIMP Mpeg4FileV2Object::getTimestampForCurrentLayeredVideoSample(int layer, ULONG* v) {
  return Answer(v, [layer](const CMpeg4FileV2Reader& r) { return r.CurrentLayeredVideoTimestamp(layer); });
}
STDMETHODIMP Mpeg4FileV2Object::getSampleNumberForCurrentVideoSample(ULONG* v) {
  // A file without video answers 0, as a closed object does.
  return Answer(v, [](const CMpeg4FileV2Reader& r) {
    return r.VideoTrackCount() ? r.CurrentVideoSampleNumber() : 0u;
  });
}
STDMETHODIMP Mpeg4FileV2Object::getNextAudioSample(unsigned char* buf, int size, int track, int* retCode) {
  if (!buf && size > 0) return E_POINTER;
  return Answer(retCode, [&](CMpeg4FileV2Reader& r) { return r.NextAudioSample(track, buf, size); });
}
STDMETHODIMP Mpeg4FileV2Object::getAudioSampleAtTime(ULONG ts, unsigned char* buf, int size, ULONG track,
                                                     int* retCode) {
  if (!buf && size > 0) return E_POINTER;
  return Answer(retCode, [&](CMpeg4FileV2Reader& r) { return r.AudioSampleAtTime(ts, buf, size, track); });
}
STDMETHODIMP Mpeg4FileV2Object::getAudioSampleAt(double ts, unsigned char* buf, int size, ULONG track, int* retCode) {
  if (!buf && size > 0) return E_POINTER;
  return Answer(retCode, [&](CMpeg4FileV2Reader& r) { return r.AudioSampleAt(ts, buf, size, track); });
}
STDMETHODIMP Mpeg4FileV2Object::getTimestampForCurrentAudioSample(ULONG track, ULONG* v) {
  return Answer(v, [track](const CMpeg4FileV2Reader& r) { return r.CurrentAudioTimestamp(track); });
}
STDMETHODIMP Mpeg4FileV2Object::getSampleNumberForCurrentAudioSample(ULONG track, ULONG* v) {
  return Answer(v, [track](const CMpeg4FileV2Reader& r) { return r.CurrentAudioSampleNumber(track); });
}
// The first argument is ignored; the answer is 1 or 0.
STDMETHODIMP Mpeg4FileV2Object::containsVideoHintTrack(ULONG, ULONG track, LONG* v) {
  return Answer(v, [track](const CMpeg4FileV2Reader& r) { return r.HasVideoHintTrack(track) ? 1 : 0; });
}
STDMETHODIMP Mpeg4FileV2Object::containsAudioHintTrack(ULONG, ULONG track, LONG* v) {
  return Answer(v, [track](const CMpeg4FileV2Reader& r) { return r.HasAudioHintTrack(track) ? 1 : 0; });
}

// Only the reader is released; the object stays usable, and a later readMP4File can open another
// file.
STDMETHODIMP Mpeg4FileV2Object::Destroy() {
  reader_.reset();
  return S_OK;
}

STDMETHODIMP Mpeg4FileV2Object::getNextVideoHintSampleFlagsAndLayer(ULONG, unsigned char* flags, unsigned char* layer) {
  if (!flags || !layer) return E_POINTER;
  *flags = *layer = 0;
  if (reader_) reader_->CurrentVideoHintRecord(flags, layer);
  return S_OK;
}

STDMETHODIMP Mpeg4FileV2Object::getVideoStreamBitrate(int n, ULONG* v) {
  return Answer(v, [n](const CMpeg4FileV2Reader& r) { return r.VideoBitrate(n); });
}
STDMETHODIMP Mpeg4FileV2Object::getAudioStreamBitrate(int n, ULONG* v) {
  return Answer(v, [n](const CMpeg4FileV2Reader& r) { return r.AudioBitrate(n); });
}

STDMETHODIMP Mpeg4FileV2Object::getVideoStreamSampleCount(int n, ULONG* v) {
  return Answer(v, [n](const CMpeg4FileV2Reader& r) { return r.VideoSampleCount(n); });
}
STDMETHODIMP Mpeg4FileV2Object::getAudioStreamSampleCount(int n, ULONG* v) {
  return Answer(v, [n](const CMpeg4FileV2Reader& r) { return r.AudioSampleCount(n); });
}
STDMETHODIMP Mpeg4FileV2Object::getAudioStreamObjectType(int n, ULONG* v) {
  return Answer(v, [n](const CMpeg4FileV2Reader& r) { return r.AudioObjectType(n); });
}
// As with the VOL header, this is the length to allocate before getAudioDecoderConfig.
STDMETHODIMP Mpeg4FileV2Object::getAudioDecoderConfigSize(int n, int* size) {
  return Answer(size, [n](const CMpeg4FileV2Reader& r) {
    const std::vector<uint8_t>* config = r.AudioDecoderConfig(n);
    return config ? int(config->size()) : 0;
  });
}
// Shares CopyConfig, so a size below the configuration's length truncates the copy.
STDMETHODIMP Mpeg4FileV2Object::getAudioDecoderConfig(int n, unsigned char* config, int size) {
  return CopyConfig(reader_ ? reader_->AudioDecoderConfig(n) : nullptr, config, size);
}
STDMETHODIMP Mpeg4FileV2Object::getVideoStreamTimedSampleCount(int n, ULONG* v) {
  return Answer(v, [n](const CMpeg4FileV2Reader& r) { return r.VideoTimedSampleCount(n); });
}
STDMETHODIMP Mpeg4FileV2Object::getAudioStreamTimedSampleCount(int n, ULONG* v) {
  return Answer(v, [n](const CMpeg4FileV2Reader& r) { return r.AudioTimedSampleCount(n); });
}
