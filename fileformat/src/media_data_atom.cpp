/*
 * Holds one mdat atom's payload and writes it into the output at render time. The payload is
 * either streamed to a spool file on disk as samples arrive, or kept in memory as descriptor
 * objects. A spooled atom writes an 8-byte header first, so the spool is already the whole atom
 * once render overwrites its size field; render then copies it byte for byte and records where the
 * payload landed, so chunk offsets can be fixed. Spool names draw on a process-wide counter that
 * the caller resets after rendering. Only the first failure's reason is kept.
 */
#include "fileformat/media_data_atom.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sstream>

#include "fileformat/file_stream.h"
#include "fileformat/render.h"
#include "platform/os.h"

namespace fileformat {

namespace {
// Shared by every spool in the process; it starts at 1 and resetSpoolCounter sets it back.
std::atomic<uint32_t> gSpoolCounter{1};
// Size of the mdat header the spool starts with: a 32-bit size, then the type.
constexpr uint32_t kHeader = 8;

std::string errnoText(int e) { return e ? std::string(": ") + std::strerror(e) : std::string(); }
}  // namespace

void MediaDataAtom::resetSpoolCounter() { gSpoolCounter = 1; }

MediaDataAtom::MediaDataAtom(std::u16string baseName, std::u16string tag, Mode mode)
    : Atom(fourcc("mdat")), spoolName_(std::move(baseName)), tag_(std::move(tag)), mode_(mode) {
  recomputeSize();
  if (mode_ == kSpooled) makeSpool();
}

MediaDataAtom::~MediaDataAtom() {
  if (spool_) std::fclose(spool_);
  // Deletes the spool file whenever a spool name was chosen, including when opening it failed.
  if (spoolMade_) platform::deleteFile(spoolName_);
}

void MediaDataAtom::makeSpool() {
  if (spoolMade_) return;
  std::string host = platform::hostName();
  // Each name is built from the stem, the host name ("temp" when it is unknown), the counter, an
  // underscore, the tag and ".mdat".
  std::u16string stem = spoolName_ + (host.empty() ? u"temp" : platform::ansiToUtf16(host));
  // Skip a name another live spool of this process (or a stale one) holds.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::u16string n = platform::utf8ToUtf16(std::to_string(gSpoolCounter.fetch_add(1)));
    std::u16string name = stem + n + u"_" + tag_ + u".mdat";
    // On the last of the 1000 tries, the name is taken even if that file exists.
    if (!platform::fileExists(name) || attempt == 999) {
      spoolName_ = name;
      break;
    }
  }
  // Set before opening, so writeSample does not retry a failed open.
  spoolMade_ = true;
  errno = 0;
  spool_ = platform::openFile(spoolName_, "w+b");
  if (!spool_) {
    reportWriteFailure("the media data spool " + platform::utf16ToUtf8(spoolName_) + " could not be created" +
                       errnoText(errno));
  } else {
    // Unbuffered: a full disk shows in the very write that hit it.
    std::setvbuf(spool_, nullptr, _IONBF, 0);
    // For now the size field holds 8; render overwrites it with the final size.
    uint8_t header[kHeader] = {0, 0, 0, kHeader, 'm', 'd', 'a', 't'};
    errno = 0;
    if (std::fwrite(header, 1, kHeader, spool_) != kHeader)
      reportWriteFailure("writing the media data spool " + platform::utf16ToUtf8(spoolName_) + " failed at byte 0" +
                         errnoText(errno));
  }
  // totalSize_ counts the header even when the spool could not be opened.
  totalSize_ = kHeader;
  recomputeSize();
}

void MediaDataAtom::reportWriteFailure(const std::string& why) {
  // Only the first failure is recorded and reported; later failures keep its reason.
  if (writeFailed_) return;
  writeFailed_ = true;
  failure_ = why;
  // Also leaves a short marker file under the relative name failure.txt.
  if (std::FILE* f = platform::openFile(u"failure.txt", "w")) {
    std::fputs("Error writing media data sample\n", f);
    std::fclose(f);
  }
}

uint32_t MediaDataAtom::writeSample(const uint8_t* data, uint32_t size) {
  if (writeFailed_ || mode_ != kSpooled) return 0;
  // A sample that would take the atom past 2^32-1 bytes is refused with 0, and no failure is
  // recorded.
  if (uint64_t(totalSize_) + size > std::numeric_limits<uint32_t>::max()) return 0;
  if (!spoolMade_) makeSpool();
  if (!spool_) {
    reportWriteFailure("the media data spool " + platform::utf16ToUtf8(spoolName_) + " could not be created");
    return 0;
  }
  errno = 0;
  size_t written = size ? std::fwrite(data, 1, size, spool_) : 0;
  // The byte named in the message is the spool offset where writing stopped: with totalSize_ 108
  // and 50 of 100 bytes written, it is byte 158.
  const int e = errno;
  if (written != size)
    reportWriteFailure("writing the media data spool " + platform::utf16ToUtf8(spoolName_) + " failed at byte " +
                       std::to_string(uint64_t(totalSize_) + written) + errnoText(e));
  // Bytes that reached the spool are counted even after a short write, so size() matches the
  // spool's contents.
  totalSize_ += static_cast<uint32_t>(written);
  recomputeSize();
  return static_cast<uint32_t>(written);
}

uint32_t MediaDataAtom::addDescriptorSample(std::unique_ptr<BaseDescriptor> d) {
  // The returned size is the descriptor's own, whether or not the spool accepted its bytes.
  uint32_t size = d->totalSize();
  if (mode_ == kSpooled) {
    std::string bytes;
    {
      std::ostringstream out;
      d->render(out);
      bytes = out.str();
    }
    writeSample(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  } else {
    items_.push_back(std::move(d));
    recomputeSize();
  }
  return size;
}

uint64_t MediaDataAtom::bodySize() const {
  // The atom's header is counted separately, so the body is the spool size minus 8; before any
  // spool exists it is 0.
  if (mode_ == kSpooled) return totalSize_ ? totalSize_ - kHeader : 0;
  uint64_t n = 0;
  for (const auto& d : items_) n += d->totalSize();
  return n;
}

// const because render is const; only the first reason is kept.
void MediaDataAtom::copyFailure(const std::string& why) const {
  copyFailed_ = true;
  if (failure_.empty()) failure_ = why;
}

void MediaDataAtom::render(std::ostream& out) const {
  // Positions in 64 bits; the writer keeps the whole file under 4 GiB, so
  // the payload's offset fits its 32-bit chunk offset.
  const int64_t start = out.fail() ? -1 : int64_t(std::streamoff(out.tellp()));
  if (start < 0 || uint64_t(start) + size() > std::numeric_limits<uint32_t>::max()) {
    // 0 means no payload position is known; the writer then skips fixing chunk offsets.
    payloadOffset_ = 0;
    copyFailure(start < 0 ? "the output's position could not be read"
                          : "the media data would end past 4 GiB, at byte " + std::to_string(uint64_t(start) + size()));
    return;
  }
  payloadOffset_ = static_cast<uint32_t>(start + kHeader);
  if (mode_ == kInMemory) {
    renderHeader(out);
    for (const auto& d : items_) d->render(out);
    return;
  }
  std::FILE* in = spool_;
  if (!in) {
    // the spool was never made: nothing can be copied
    copyFailure("the media data spool " + platform::utf16ToUtf8(spoolName_) + " was never created");
    return;
  }
  // The final size goes over the spool's size field, then the whole atom is
  // copied; the copy must be exactly size() bytes.
  uint8_t sizeField[4] = {uint8_t(size() >> 24), uint8_t(size() >> 16), uint8_t(size() >> 8),
                          uint8_t(size())};
  errno = 0;
  // The size goes in through the read-write spool handle and is flushed, then the handle is
  // rewound so the copy reads from byte 0.
  if (!fileSeek(in, 0, SEEK_SET) || std::fwrite(sizeField, 1, 4, in) != 4 ||
      std::fflush(in) != 0 || !fileSeek(in, 0, SEEK_SET)) {
    copyFailure("the media data spool " + platform::utf16ToUtf8(spoolName_) + " could not be completed" +
                errnoText(errno));
    return;
  }
  // Copies in 64 KiB pieces: a 200000-byte atom takes three full pieces and one of 3392 bytes.
  std::vector<char> buf(1 << 16);
  uint64_t left = size();
  while (left > 0 && !out.fail()) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
    errno = 0;
    size_t got = std::fread(buf.data(), 1, want, in);
    // A read of zero bytes before size() bytes have arrived means the spool is shorter than its
    // count, or unreadable.
    if (got == 0) {
      copyFailure("reading the media data spool " + platform::utf16ToUtf8(spoolName_) + " back failed at byte " +
                  std::to_string(size() - left) + " of " + std::to_string(size()) + errnoText(errno));
      return;
    }
    out.write(buf.data(), static_cast<std::streamsize>(got));
    left -= got;
  }
  // The loop also ends when the output fails, and that case is reported here.
  if (left != 0 || out.fail()) copyFailure("copying the media data into the output failed");
}

}  // namespace fileformat
