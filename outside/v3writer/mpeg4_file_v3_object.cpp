/*
 * Carries a COM caller's calls onto an MP4 file writer: createMP4File makes the writer, the
 * setters, addTrack and addSample feed it, writeMP4File writes the file, and close drops it. Most
 * entry points log their arguments first. They then return E_UNEXPECTED while no writer exists, so
 * calls made before createMP4File or after close fail. Beside the writer, tracks_ keeps per-track
 * timing from addTrack, setTrackTimescale and addSample, which EndTracks turns into track ends
 * just before the file is written. BSTR arguments reach the writer as UTF-16 and the log as UTF-8.
 */
#include "mpeg4_file_v3_object.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <string>

#include "fileformat/mp4_file_writer.h"
#include "platform/os.h"

namespace {

// A null BSTR counts as empty. The length comes from SysStringLen rather than a terminator, so
// embedded nulls are kept.
std::u16string Text(BSTR b) {
  return std::u16string(reinterpret_cast<const char16_t*>(b ? b : L""), SysStringLen(b));
}

// Used only for log text.
std::string Utf8(BSTR b) { return platform::utf16ToUtf8(Text(b)); }

// Packs four characters with the first in the top byte, the same order in which addTrack's log
// unpacks them; for example, "soun" puts 's' in bits 24 to 31.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

// The writer's presentation kind for the reader's file-type bits; 0 for
// bits it has no kind for.
uint32_t PresentationKind(int fileType) {
  switch (fileType) {
    case 1: return 2;
    case 2:
    case 4: return 1;
    case 3:
    case 5: return 3;
    // An unknown type makes createMP4File fail with E_INVALIDARG.
    default: return 0;
  }
}

}  // namespace

const atl::InterfaceEntry* Mpeg4FileV3Object::Interfaces() {
  // The empty entry ends the table.
  static const atl::InterfaceEntry entries[] = {
      atl::Entry<Mpeg4FileV3Object, IIMpeg4FileV3>(),
      atl::Entry<Mpeg4FileV3Object, IDispatch>(),
      {}};
  return entries;
}

HRESULT Mpeg4FileV3Object::FinalConstruct() {
  // The log goes to the file named by KR_V3WRITER_LOG, when it is set.
  wchar_t path[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"KR_V3WRITER_LOG", path, MAX_PATH);
  // A result of MAX_PATH or more is the size the value would need, so a path that is too long
  // leaves logging off, as an unset variable does; a failed open leaves it off too, and
  // construction still succeeds.
  if (n > 0 && n < MAX_PATH) log_ = _wfopen(path, L"a");
  return S_OK;
}

void Mpeg4FileV3Object::FinalRelease() {
  // The writer is dropped before the log is closed.
  writer_.reset();
  if (log_) std::fclose(log_);
  log_ = nullptr;
}

void Mpeg4FileV3Object::Log(const char* format, ...) {
  if (!log_) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(log_, format, args);
  va_end(args);
  std::fputc('\n', log_);
  // Each line is flushed as it is written, so the log holds everything up to the last call.
  std::fflush(log_);
}

HRESULT Mpeg4FileV3Object::SetText(int n, BSTR text) {
  const char* names[] = {"setVersion", "setTitle", "setAuthor", "setCopyright", "setDescription", "setRating",
                         "setCreationTime"};
  // Logging comes before the writer check, so failing calls are logged too; names[n - 1] must keep
  // the order of the numbers the wrappers pass.
  Log("%s \"%s\"", names[n - 1], Utf8(text).c_str());
  if (!writer_) return E_UNEXPECTED;
  std::u16string t = Text(text);
  switch (n) {
    case 1: writer_->SetContentText1(t); break;
    case 2: writer_->SetContentText2(t); break;
    case 3: writer_->SetContentText3(t); break;
    case 4: writer_->SetContentText4(t); break;
    case 5: writer_->SetContentText5(t); break;
    case 6: writer_->SetContentText6(t); break;
    // Only 7 reaches here from the wrappers.
    default: writer_->SetContentText7(t); break;
  }
  return S_OK;
}

STDMETHODIMP Mpeg4FileV3Object::setVersion(BSTR t) { return SetText(1, t); }
STDMETHODIMP Mpeg4FileV3Object::setTitle(BSTR t) { return SetText(2, t); }
STDMETHODIMP Mpeg4FileV3Object::setAuthor(BSTR t) { return SetText(3, t); }
STDMETHODIMP Mpeg4FileV3Object::setCopyright(BSTR t) { return SetText(4, t); }
STDMETHODIMP Mpeg4FileV3Object::setDescription(BSTR t) { return SetText(5, t); }
STDMETHODIMP Mpeg4FileV3Object::setRating(BSTR t) { return SetText(6, t); }
STDMETHODIMP Mpeg4FileV3Object::setCreationTime(BSTR t) { return SetText(7, t); }

STDMETHODIMP Mpeg4FileV3Object::createMP4File(int fileType, int scalability, BSTR tempFolder, BSTR tempName) {
  Log("createMP4File %d %d \"%s\" \"%s\"", fileType, scalability, Utf8(tempFolder).c_str(), Utf8(tempName).c_str());
  // The old writer and track table are dropped first, so an invalid type leaves no writer and
  // later calls return E_UNEXPECTED.
  writer_.reset();
  tracks_.clear();
  // For example, type 4 gives kind 1, type 3 gives kind 3 and type 6 gives 0; any positive
  // scalability is passed as 1.
  uint32_t kind = PresentationKind(fileType);
  if (kind == 0) return E_INVALIDARG;
  // The spool goes beside the temporary folder's prefix; no hint tracks,
  // as in the archive recorder's files.
  writer_ = fileformat::MP4FileWriter::Create(kind, scalability > 0 ? 1 : 0, Text(tempFolder), Text(tempName), 0, 0);
  // A null writer from Create is reported as out of memory.
  if (!writer_) return E_OUTOFMEMORY;
  writer_->SetMajorBrand(FourCC("wmf "));
  writer_->SetMinorVersion(0x00010001);
  writer_->SetSessionValue3(1);
  writer_->SetSessionValue1(1);
  writer_->SetSessionValue2(1);
  return S_OK;
}

STDMETHODIMP Mpeg4FileV3Object::setDecoderConfig(unsigned char* header, int length, LONG track) {
  Log("setDecoderConfig %ld %d", long(track), length);
  if (!writer_) return E_UNEXPECTED;
  // A null header is accepted only with length 0.
  if (length < 0 || (!header && length > 0)) return E_INVALIDARG;
  writer_->SetDecoderConfig(header, uint32_t(length), uint32_t(track));
  return S_OK;
}

STDMETHODIMP Mpeg4FileV3Object::writeMP4File(BSTR path) {
  Log("writeMP4File \"%s\"", Utf8(path).c_str());
  if (!writer_) return E_UNEXPECTED;
  // Track ends must reach the writer before it writes; tracks_ is left unchanged.
  EndTracks();
  return writer_->WriteToFile(Text(path)) ? S_OK : E_FAIL;
}

STDMETHODIMP Mpeg4FileV3Object::addTrack(ULONG handler, int kind, LONG* track) {
  if (!track) return E_POINTER;
  *track = 0;
  if (!writer_) return E_UNEXPECTED;
  *track = LONG(writer_->AddTrack(handler, uint32_t(kind)));
  // A zero id means the writer refused the track. Only accepted tracks get timing entries, and the
  // two flags decide how EndTracks ends them.
  if (*track) {
    TrackTimes& t = tracks_[*track];
    t.amr = handler == FourCC("soun") && kind == 1;
    t.still = handler == FourCC("vide") && kind == 3;
  }
  // The handler prints as its four characters, top byte first.
  Log("addTrack %c%c%c%c %d -> %ld", char(handler >> 24), char(handler >> 16), char(handler >> 8), char(handler), kind,
      long(*track));
  return *track ? S_OK : E_FAIL;
}

STDMETHODIMP Mpeg4FileV3Object::addSample(LONG track, unsigned char* data, int count, ULONG timestamp,
                                          unsigned char flags) {
  Log("addSample %ld %d %lu %u", long(track), count, static_cast<unsigned long>(timestamp), unsigned(flags));
  if (!writer_) return E_UNEXPECTED;
  if (count < 0 || (!data && count > 0)) return E_INVALIDARG;
  // A track that addTrack never registered still reaches the writer but keeps no timing.
  auto times = tracks_.find(track);
  const bool amr = times != tracks_.end() && times->second.amr;
  if (amr && count > 0) {
    // A GSM-AMR frame arrives in the storage format, as version-2 files hold
    // it; the file keeps the payload and the frame type picks its sample
    // description.
    flags = (data[0] >> 3) & 0x0F;
    // For example, a first byte of 0x3C gives flags (0x3C >> 3) & 0x0F = 7, and that byte is
    // dropped from the sample.
    ++data;
    --count;
  }
  // Timing advances only for samples the writer accepted.
  if (!writer_->AddSample(uint32_t(track), data, uint32_t(count), timestamp, flags)) return E_FAIL;
  // The writer keeps no sound sample without bytes.
  if (times != tracks_.end() && (count > 0 || !amr)) {
    TrackTimes& t = times->second;
    // before and last slide as a pair, so EndTracks sees the last gap; stamps 0, 100 and 200 leave
    // before 100, last 200 and samples 3.
    t.before = t.last;
    t.last = uint32_t(timestamp);
    ++t.samples;
  }
  return S_OK;
}

// Where the converter's tracks end, as far as what it passes tells: an AMR
// sample is one frame of 20 ms, whatever the gap before it (a frame after a
// pause took the pause's length), and the still image shows for as long as
// the file lasts (one picture at 0 lasted no time). Pictures keep the gap
// before the last one: nothing passed says how long the last one shows.
void Mpeg4FileV3Object::EndTracks() {
  // Holds the latest end among the timed tracks, which the still tracks take in the second loop;
  // it stays 0 when there are none.
  double fileEnd = 0;  // seconds
  for (const auto& [id, t] : tracks_) {
    // A zero scale is skipped so the division below stays defined.
    if (!t.samples || t.still || !t.scale) continue;
    // For example, last 900 and before 800 give an end of 1000.
    uint32_t end = t.last + (t.last - t.before);
    if (t.amr) {
      // scale / 50 ticks is 20 ms: at scale 8000, last 16000 gives 16160, which is 2.02 s.
      end = t.last + t.scale / 50;
      writer_->SetTrackEnd(uint32_t(id), end);
    } else if (t.samples < 2) {
      continue;
    }
    fileEnd = std::max(fileEnd, double(end) / t.scale);
  }
  // A second pass is needed because a still track's end depends on every other track's end.
  for (const auto& [id, t] : tracks_) {
    // For example, a fileEnd of 2.02 s at scale 1000 gives 2020.
    if (t.still && t.samples) writer_->SetTrackEnd(uint32_t(id), uint32_t(std::llround(fileEnd * t.scale)));
  }
}

STDMETHODIMP Mpeg4FileV3Object::setTrackDependency(LONG track, LONG baseTrack) {
  Log("setTrackDependency %ld %ld", long(track), long(baseTrack));
  if (!writer_) return E_UNEXPECTED;
  writer_->AddTrackDependency(uint32_t(track), uint32_t(baseTrack));
  return S_OK;
}

STDMETHODIMP Mpeg4FileV3Object::setTrackBitrate(LONG track, ULONG bitrate) {
  Log("setTrackBitrate %ld %lu", long(track), static_cast<unsigned long>(bitrate));
  if (!writer_) return E_UNEXPECTED;
  writer_->SetBitrate(uint32_t(track), bitrate);
  return S_OK;
}

STDMETHODIMP Mpeg4FileV3Object::setTrackTimescale(LONG track, ULONG timescale) {
  Log("setTrackTimescale %ld %lu", long(track), static_cast<unsigned long>(timescale));
  if (!writer_) return E_UNEXPECTED;
  // count is used rather than operator[], so an unknown id adds no entry; the writer gets the
  // scale either way.
  if (tracks_.count(track)) tracks_[track].scale = timescale;
  writer_->SetMediaTimeScale(uint32_t(track), timescale);
  return S_OK;
}

STDMETHODIMP Mpeg4FileV3Object::setFileFlagA(int value) {
  Log("setFileFlagA %d", value);
  if (!writer_) return E_UNEXPECTED;
  writer_->SetDownload(uint32_t(value));
  return S_OK;
}

STDMETHODIMP Mpeg4FileV3Object::setFileMode(int major, int minor) {
  Log("setFileMode %d %d", major, minor);
  if (!writer_) return E_UNEXPECTED;
  // Values are cut to 8 bits, so 257 becomes 1.
  writer_->SetContentVersion(uint8_t(major), uint8_t(minor));
  return S_OK;
}

STDMETHODIMP Mpeg4FileV3Object::setTrackMode(LONG track, int major, int minor) {
  Log("setTrackMode %ld %d %d", long(track), major, minor);
  if (!writer_) return E_UNEXPECTED;
  writer_->SetTrackVersion(uint32_t(track), uint8_t(major), uint8_t(minor));
  return S_OK;
}

STDMETHODIMP Mpeg4FileV3Object::setVideoOnlyAllowed(int allowed) {
  Log("setVideoOnlyAllowed %d", allowed);
  if (!writer_) return E_UNEXPECTED;
  writer_->SetRequirement1(uint8_t(allowed));
  return S_OK;
}

STDMETHODIMP Mpeg4FileV3Object::setFileFlagB(int value) {
  Log("setFileFlagB %d", value);
  if (!writer_) return E_UNEXPECTED;
  writer_->SetRandomAccess(uint8_t(value));
  return S_OK;
}

STDMETHODIMP Mpeg4FileV3Object::close() {
  Log("close");
  // tracks_ is kept until createMP4File clears it.
  writer_.reset();  // the spool goes with it
  return S_OK;
}

STDMETHODIMP Mpeg4FileV3Object::setTrackReserved(LONG track, int value) {
  Log("setTrackReserved %ld %d", long(track), value);
  // The value is only logged; nothing is passed to the writer.
  return writer_ ? S_OK : E_UNEXPECTED;
}

STDMETHODIMP Mpeg4FileV3Object::setFileReserved(int value) {
  Log("setFileReserved %d", value);
  return writer_ ? S_OK : E_UNEXPECTED;
}
