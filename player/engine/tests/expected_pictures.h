// What the end-to-end tests of playing a clip share: host commands started
// from inside Wine, and every picture of an elementary stream as our decoder
// and the 24-bit converter make it (what a screenshot of the video area must
// equal).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

using Bytes = std::vector<uint8_t>;

std::string ReadText(const std::string& path);

// A shell command of the host, started from Wine (which runs Unix programs
// too, but does not tell when they end): the script writes its exit code to
// a file, which is how the test learns it has finished. Its files go to
// folder.
class HostCommand {
 public:
  HostCommand(const std::string& command, const std::string& folder);
  ~HostCommand();
  HostCommand(const HostCommand&) = delete;
  HostCommand& operator=(const HostCommand&) = delete;
  bool Finished() const;
  // The exit code, or -1 when it has not ended in time.
  int Wait(unsigned limitMs = 60000) const;
  bool started = false;

 private:
  std::string script, done;
};

// ffmpeg's command for `frames` screenshots of the width x height area at
// x, y of the display, `perSecond` a second, as raw BGR rows in `grab`;
// showinfo's log, with each one's wall-clock stamp, goes to `log`. Each grab
// is written once: x11grab can guess a higher rate, and ffmpeg would repeat
// grabs to fill it.
std::string ScreenGrabCommand(const char* display, long x, long y, int perSecond, int frames,
                              const std::string& grab, const std::string& log, int width = 176, int height = 144);

struct Picture {
  uint32_t timeMs;
  Bytes bgr;  // 24-bit rows as the renderer's converter writes them
  uint32_t planeSum = 0;  // PlaneSum of the decoded planes
};

// FNV-1a over the visible part of a 4:2:0 picture's planes (Y, then U and
// V), the rows of the given pitch.
uint32_t PlaneSum(const uint8_t* const planes[3], int width, int height, int pitch);

// A 4:2:0 picture (planes of the given pitch and rows) as the 24-bit
// converter writes it.
Bytes ToBgr(const uint8_t* const planes[3], int width, int height, int pitch, int rows);

// Every picture of the elementary stream (MPEG-4 visual or H.263), with the
// time the writer gives its sample at fps pictures a second.
std::vector<Picture> ExpectedPictures(const std::string& stream, double fps);

}  // namespace e2e
