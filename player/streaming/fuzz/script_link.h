// The download targets' server: a byte stream delivered in receives whose
// sizes a step byte chooses, and a scratch folder for the download's files.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "streaming/http_download.h"

namespace fuzzing {

class ScriptLink : public streaming::DownloadLink {
 public:
  ScriptLink(const uint8_t* d, size_t n, uint8_t step) : data(d), size(n), step(step) {}
  int32_t Connect(const char*, uint16_t) override { return 0; }
  int32_t Send(const char*, uint32_t length) override { return int32_t(length); }
  int32_t Receive(uint8_t* out, uint32_t capacity) override {
    if (at >= size) return -1;
    size_t n = 1 + (step + at) % 97;
    if (n > capacity) n = capacity;
    if (n > size - at) n = size - at;
    std::memcpy(out, data + at, n);
    at += n;
    return int32_t(n);
  }
  void Close() override {}
  void Cleanup() override {}

 private:
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t step;
};

// A base path of the download's files in a folder of this process; the
// folder goes when the process ends, so corpus runs leave nothing behind.
inline std::u16string ScratchBase(const char* name) {
  struct Folders {
    std::vector<std::filesystem::path> made;
    ~Folders() {
      std::error_code ignored;
      for (const auto& dir : made) std::filesystem::remove_all(dir, ignored);
    }
  };
  static Folders folders;
  auto dir = std::filesystem::temp_directory_path() / (std::string(name) + "_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  folders.made.push_back(dir);
  return (dir / "krdl").u16string();
}

// One download as the player asks it (fresh, or resumed from the files
// under `base`): the description, then the media of track 1, against the
// server's bytes. What remains to be fetched is never negative.
inline void Download(const uint8_t* data, size_t size, uint8_t step, const std::u16string& base, bool resume) {
  streaming::HttpDownload client(std::make_unique<ScriptLink>(data, size, step));
  streaming::DownloadRequest request{};
  request.resume = resume ? 1 : 0;
  std::memcpy(request.basePath, base.c_str(), (base.size() + 1) * sizeof(char16_t));
  const char16_t url[] = u"http://127.0.0.1:9300/clip.mp4";
  std::memcpy(request.url, url, sizeof url);
  request.idleLimit = 1;
  request.storageSize = 1u << 20;  // bounds the data file the answer may announce
  // The description may fail; the media answer is read either way.
  client.FetchDescription(request);
  streaming::TrackRequest tracks{};
  tracks.trackCount = 1;
  tracks.trackIds[0] = 1;
  client.DownloadMedia(tracks);
  int32_t remaining = 0;
  client.GetRemainingBytes(&remaining);
  if (remaining < 0) std::abort();
  client.Shutdown();
}

}  // namespace fuzzing
