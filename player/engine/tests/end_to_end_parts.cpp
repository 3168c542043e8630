/*
 * Wraps the standard video playout thread so that each picture it draws is logged with its
 * timestamp, the clock position, an optional plane sum and the wall time around the draw. When the
 * thread's run ends, its counters, video size and log go to EndToEndParts as one Played record,
 * which LastPlayed then returns as a copy.
 */
#include "end_to_end_parts.h"

#include <windows.h>

#include "expected_pictures.h"
#include "player_context.h"
#include "video/vdec.h"

namespace {

class CountingPlayout : public VideoPlayoutThread {
 public:
  CountingPlayout(PlayerContext* c, MediaSource* s, PlayerShellServices* sh, EndToEndParts* parts)
      : VideoPlayoutThread(c, s, sh), context(c), parts(parts) {
    log.reserve(4096);
  }
  uint32_t RenderFrame(const uint8_t* const planes[3], int32_t left, int32_t top, const DisplayFormat& format,
                       uint32_t mode) override {
    EndToEndParts::Presented p;
    p.timeMs = vdec_get_timestamp(&Decoder());
    p.clockMs = context->GetPosition();
    if (parts->sumPlanes) p.planeSum = e2e::PlaneSum(planes, format.width, format.height, format.pitch);
    p.startUs = EndToEndParts::WallMicroseconds();
    const uint32_t rc = VideoPlayoutThread::RenderFrame(planes, left, top, format, mode);
    // Waits for queued GDI drawing to finish, so endUs covers the whole draw.
    GdiFlush();
    p.endUs = EndToEndParts::WallMicroseconds();
    // Pictures past 4096 are drawn but not logged.
    if (log.size() < log.capacity()) log.push_back(p);
    return rc;
  }
  ~CountingPlayout() override { Join(); }
  uint32_t Run() override {
    const uint32_t rc = VideoPlayoutThread::Run();
    EndToEndParts::Played p;
    p.counters = GetCounters();
    GetVideoSize(&p.width, &p.height);
    p.ended = true;
    p.presented = log;
    parts->Report(p);
    return rc;
  }

 private:
  PlayerContext* context;
  EndToEndParts* parts;
  std::vector<EndToEndParts::Presented> log;
};

}  // namespace

VideoThread* EndToEndParts::NewVideoThread(PlayerContext* context, MediaSource* source) {
  return new CountingPlayout(context, source, shell, this);
}

int64_t EndToEndParts::WallMicroseconds() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  const int64_t t = (int64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // FILETIME counts 100 ns units, so dividing by 10 gives microseconds before the epoch shift.
  return t / 10 - 11644473600LL * 1000000;
}

EndToEndParts::Played EndToEndParts::LastPlayed() {
  std::lock_guard<std::mutex> g(lock);
  return last;
}

void EndToEndParts::Report(const Played& p) {
  // Report runs on the video thread while LastPlayed runs on the test's thread, so both use the
  // same lock.
  std::lock_guard<std::mutex> g(lock);
  last = p;
}
