// libFuzzer target: a download resumed from its state file. The input is
// the state file as read back (a 16-bit little-endian length, then its
// bytes: the progress, the request, the tracks, the clip information and
// the total, each part present or cut), then a step byte and the server's
// byte stream (delivered as in download_fuzz). The client resumes from
// that file, fetches what the file lacks and downloads the media; what the
// file says may not make it read or write out of bounds, and what remains
// to be fetched is never negative.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "script_link.h"
#include "streaming/download_files.h"
#include "streaming/http_download.h"

using namespace streaming;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  size_t stateLength = size_t(data[0] | data[1] << 8);
  if (stateLength > size - 2) stateLength = size - 2;
  const uint8_t* state = data + 2;
  const uint8_t* rest = state + stateLength;
  const size_t restSize = size - 2 - stateLength;

  static const std::u16string base = fuzzing::ScratchBase("resume_fuzz");
  DownloadFiles names;
  if (!names.SetBasePath(base.c_str())) std::abort();
  const std::filesystem::path statePath(std::u16string(names.StateName())), dataPath(std::u16string(names.DataName()));
  std::filesystem::remove(dataPath);
  {
    std::FILE* f = std::fopen(statePath.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(state, 1, stateLength, f);
    std::fclose(f);
  }

  if (restSize)
    fuzzing::Download(rest + 1, restSize - 1, rest[0], base, true);
  else
    fuzzing::Download(rest, 0, 0, base, true);
  return 0;
}
