// What a run's MP4 file holds, read back once it is written: the end-of-run
// figures are the file's (a user's Stop comes at a tick's figures, which at
// a file run's full speed were seconds of source behind the file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace scrivel {

// Reads `n` bytes at `offset` of the file into `out`; false when it cannot.
using FileReader = std::function<bool(uint64_t offset, void* out, size_t n)>;

struct WrittenFile {
  uint64_t bytes = 0;     // the whole file
  double seconds = 0;     // the movie's duration, from its header
  // The first video track's pictures, their bytes and its media duration
  // (0 where the file has none).
  uint32_t pictures = 0;
  uint64_t videoBytes = 0;
  double videoSeconds = 0;
};

// The movie header's duration of the MP4 file of `fileBytes` bytes: the
// top-level boxes are walked to "moov", then its boxes to "mvhd" (versions
// 0 and 1), and its first video track's media header and sample sizes.
// False when there is no movie header, or a box's length does not fit its
// container.
bool ReadWrittenFile(const FileReader& read, uint64_t fileBytes, WrittenFile* file);

}  // namespace scrivel
