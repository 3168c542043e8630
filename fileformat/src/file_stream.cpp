/*
 * Writes to a C FILE through a buffer of its own, with 64-bit tell and seek on Windows and POSIX.
 * Buffered bytes reach the file through put, called from flushBuffer and from xsputn for large
 * blocks. flushBuffer runs in overflow, sync, seekoff and close. The first failed write or close
 * records errno and the byte position, and from then on every write fails. close runs at most
 * once, from the caller or the destructor.
 */
#include "fileformat/file_stream.h"

#include <cerrno>
#include <cstring>

namespace fileformat {

int64_t fileTell(std::FILE* f) {
#ifdef _WIN32
  return _ftelli64(f);
#else
  return int64_t(ftello(f));
#endif
}

bool fileSeek(std::FILE* f, int64_t offset, int whence) {
#ifdef _WIN32
  return _fseeki64(f, offset, whence) == 0;
#else
  return fseeko(f, off_t(offset), whence) == 0;
#endif
}

FileOutBuf::FileOutBuf(std::FILE* f, size_t bufferSize) : file_(f), buffer_(bufferSize) {
  // The buffer is ours: a write that fails shows in the call that made it,
  // with its position and reason.
  if (file_) std::setvbuf(file_, nullptr, _IONBF, 0);
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

FileOutBuf::~FileOutBuf() { close(); }

bool FileOutBuf::put(const char* s, size_t n) {
  // Failure is sticky, so the recorded reason and position stay those of the first failure.
  if (failed_ || !file_) {
    failed_ = true;
    return false;
  }
  // The position is taken before writing so a short write reports where it stopped: 40 of 64 bytes
  // written at 100 gives 140.
  const int64_t at = fileTell(file_);
  errno = 0;
  const size_t written = std::fwrite(s, 1, n, file_);
  if (written == n) return true;
  failed_ = true;
  failedErrno_ = errno;
  failedAt_ = at < 0 ? -1 : at + int64_t(written);
  return false;
}

bool FileOutBuf::flushBuffer() {
  size_t n = static_cast<size_t>(pptr() - pbase());
  // put's result shows in failed_. The pointers are reset even after a failure, so the buffer
  // never overflows its vector.
  if (n) put(pbase(), n);
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return !failed_;
}

bool FileOutBuf::close() {
  if (!file_) return !failed_;
  flushBuffer();
  const int64_t end = fileTell(file_);
  errno = 0;
  // A close error is recorded only when nothing failed before, keeping the first reason.
  if (std::fclose(file_) != 0 && !failed_) {
    failed_ = true;
    failedErrno_ = errno;
    failedAt_ = end;
  }
  file_ = nullptr;
  return !failed_;
}

FileOutBuf::int_type FileOutBuf::overflow(int_type c) {
  if (!flushBuffer()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

std::streamsize FileOutBuf::xsputn(const char* s, std::streamsize n) {
  // A block that fits is copied. A larger one flushes the buffer and goes to the file directly,
  // and 0 is returned when either step fails.
  std::streamsize room = epptr() - pptr();
  if (n <= room) {
    std::memcpy(pptr(), s, static_cast<size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  if (!flushBuffer() || !put(s, static_cast<size_t>(n))) return 0;
  return n;
}

int FileOutBuf::sync() { return flushBuffer() ? 0 : -1; }

FileOutBuf::pos_type FileOutBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                         std::ios_base::openmode) {
  if (!file_ || !flushBuffer()) return pos_type(off_type(-1));
  // A tell request (cur, 0) skips the seek. The earlier flush makes the reported position include
  // the buffered bytes.
  if (!(dir == std::ios_base::cur && off == 0)) {
    int whence = dir == std::ios_base::beg ? SEEK_SET : dir == std::ios_base::cur ? SEEK_CUR : SEEK_END;
    if (!fileSeek(file_, int64_t(off), whence)) return pos_type(off_type(-1));
  }
  const int64_t p = fileTell(file_);
  return p < 0 ? pos_type(off_type(-1)) : pos_type(off_type(p));
}

FileOutBuf::pos_type FileOutBuf::seekpos(pos_type pos, std::ios_base::openmode mode) {
  return seekoff(off_type(pos), std::ios_base::beg, mode);
}

}  // namespace fileformat
