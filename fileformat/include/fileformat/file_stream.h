// A seekable output stream buffer over a C file, so the writer renders into
// files with wide (UTF-16) names through the platform layer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <streambuf>
#include <vector>

namespace fileformat {

// File positions in 64 bits: `long` is 32 bits on both Windows targets, where
// ftell gives -1 past 2 GiB (and a file's user data could not be patched).
int64_t fileTell(std::FILE* f);
bool fileSeek(std::FILE* f, int64_t offset, int whence);

class FileOutBuf : public std::streambuf {
 public:
  explicit FileOutBuf(std::FILE* f, size_t bufferSize = 1 << 16);
  ~FileOutBuf() override;
  // Flushes and closes; false when anything failed to reach the file.
  bool close();
  // Where the first write that failed was to go (-1: none failed), and the
  // C library's error number then (0: none known).
  int64_t failedAt() const { return failedAt_; }
  int failedErrno() const { return failedErrno_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode mode) override;

 private:
  bool flushBuffer();
  bool put(const char* s, size_t n);

  std::FILE* file_;
  std::vector<char> buffer_;
  bool failed_ = false;
  int64_t failedAt_ = -1;
  int failedErrno_ = 0;
};

}  // namespace fileformat
