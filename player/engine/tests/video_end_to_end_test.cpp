// A clip our writer recorded from ffmpeg-made video (numbered test-source
// frames) plays through the real controller, engine, file source and video
// thread in a visible window on the X display. Checked against peers: every
// picture of the file is either shown or skipped (ffprobe's frame count), and
// screenshots that ffmpeg grabs from the display while it plays each equal
// exactly one picture of our decoder and converter, the one due at that time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/player_ids.h"
#include "elementary_streams.h"
#include "expected_pictures.h"
#include "end_to_end_parts.h"
#include "player_context.h"
#include "player_controller.h"
#include "player_engine.h"
#include "video_units.h"

namespace {

using e2e::Bytes;
using e2e::HostCommand;
using e2e::Picture;
using e2e::ReadText;

// Whether the display shows the window: the screen holds the control's own
// background colour there. (Wine leaves a window it counts as shown
// unmapped on the X display once it cannot read its display configuration;
// screenshots would then hold only the black behind it.)
bool OnScreen(HWND control) {
  POINT at = {4, 4};
  ClientToScreen(control, &at);
  bool shown = false;
  PumpUntil(
      [&] {
        const HDC screen = GetDC(nullptr);
        shown = GetPixel(screen, at.x, at.y) == GetSysColor(COLOR_BTNFACE);
        ReleaseDC(nullptr, screen);
        return shown;
      },
      2000);
  return shown;
}

void PlayAndCheck(bool withAudio) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr) << "no X display";
  const std::string dir = VIDEO_FIXTURES;
  const std::string m4v = dir + "/e2e.m4v";
  const std::string clip = dir + "/e2e-" + std::to_string(GetCurrentProcessId()) + ".mp4";
  const double fps = 15;

  fileformat::tools::Recording rec;
  rec.video = m4v;
  rec.fps = fps;
  if (withAudio) rec.aac = dir + "/e2e.adts";
  const auto made = fileformat::tools::recordMp4(clip, rec);
  ASSERT_TRUE(made.ok) << made.error;

  // The peer's count of the file's pictures.
  const std::string countFile = clip + ".frames";
  ASSERT_EQ(HostCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                        "-of csv=p=0 '" + clip + "' > '" + countFile + "'",
                        dir)
                .Wait(),
            0);
  const int ffprobeFrames = std::atoi(ReadText(countFile).c_str());
  const std::vector<Picture> expected = e2e::ExpectedPictures(m4v, fps);
  ASSERT_GT(ffprobeFrames, 60);
  ASSERT_EQ(int(expected.size()), ffprobeFrames);

  // The player in a visible window of its own, away from other tests' windows.
  VideoWindow window(320, 240);
  SetWindowPos(window.hwnd, HWND_TOPMOST, 900, 700, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
  UpdateWindow(window.hwnd);
  ASSERT_TRUE(OnScreen(window.control)) << "the display does not show the test window";
  POINT origin = {0, 0};
  ClientToScreen(window.control, &origin);

  FakeShell shell;
  RecordingObserver observer;
  EndToEndParts parts(&shell);
  auto controller = std::make_unique<PlayerController>(&shell, &parts);
  controller->Init(window.hwnd, GetModuleHandleW(nullptr), &observer, nullptr);
  const std::wstring wide(clip.begin(), clip.end());
  ASSERT_EQ(controller->Open(reinterpret_cast<const char16_t*>(wide.c_str())), 0u);
  controller->Status()->clipActive = 1;
  PlayerEngine* engine = controller->Session()->Engine();

  // While it plays: wall-clock / player-clock pairs, and a burst of
  // screenshots once the clip is well under way.
  struct Mark {
    int64_t wallUs;
    uint32_t clockMs;
  };
  std::vector<Mark> marks;
  const std::string grab = clip + ".grab";
  const std::string grabLog = clip + ".grab.log";
  const int grabs = 8;
  std::unique_ptr<HostCommand> grabber;
  const bool ended = PumpUntil(
      [&] {
        if (engine->GetState() == kStatePlaying) {
          const int64_t w = EndToEndParts::WallMicroseconds();
          marks.push_back({w, engine->Context()->GetPosition()});
          if (!grabber && marks.back().clockMs > 1000) {
            grabber = std::make_unique<HostCommand>(
                e2e::ScreenGrabCommand(display, origin.x, origin.y, 10, grabs, grab, grabLog), dir);
          }
        }
        return observer.Has("OnClipEnd");
      },
      30000);
  ASSERT_TRUE(ended) << "the clip did not end";
  ASSERT_TRUE(PumpUntil([&] { return parts.LastPlayed().ended; }, 5000));
  ASSERT_NE(grabber, nullptr);
  ASSERT_EQ(grabber->Wait(20000), 0) << ReadText(grabLog);

  EXPECT_TRUE(observer.Calls("ShowError").empty());
  const EndToEndParts::Played played = parts.LastPlayed();
  EXPECT_EQ(int(played.counters.presented + played.counters.skipped), ffprobeFrames)
      << "presented " << played.counters.presented << " skipped " << played.counters.skipped;
  EXPECT_EQ(played.width, 176u);
  if (withAudio) {
    // The audio path played the clip's AAC through the stand-in library.
    EXPECT_EQ(engine->ContentFlags(), kContentAudio | kContentVideo);
  }

  // Every picture drawn kept the rule: no earlier than 50 ms before its
  // time, no later than 120 ms after it (the first one excepted; a few ms
  // for the way from the decision to the drawing). Early is the thread's own
  // decision; late can also be the machine descheduling it between the
  // decision and the drawing, so a loaded machine may show a few such.
  ASSERT_EQ(played.presented.size(), size_t(played.counters.presented));
  size_t late = 0;
  for (size_t i = 1; i < played.presented.size(); ++i) {
    const int32_t d = played.presented[i].timeMs - int32_t(played.presented[i].clockMs);
    EXPECT_LT(d, 50) << "picture " << i;
    if (d < -150) {
      ++late;
      std::printf("picture %zu drawn %d ms late\n", i, -d);
    }
  }
  EXPECT_LE(late * 10, played.presented.size()) << late << " pictures drawn over 150 ms late";

  // Each screenshot is exactly one picture of our decoder and converter:
  // the one the player had drawn last when ffmpeg took it and, unless the
  // player had to skip pictures, the one due then - shown from 50 ms before
  // its time and late by at most 120 ms, until the next one comes.
  const Bytes shots = ReadFileBytes(grab);
  const std::string log = ReadText(grabLog);
  ASSERT_EQ(shots.size(), size_t(grabs) * 176 * 144 * 3) << log;
  std::vector<int64_t> stamps;
  for (size_t at = log.find(" pts:"); at != std::string::npos; at = log.find(" pts:", at + 1))
    stamps.push_back(std::atoll(log.c_str() + at + 5));
  ASSERT_EQ(int(stamps.size()), grabs) << log;
  const int32_t interval = int32_t(1000 / fps + 1);
  int matched = 0;
  for (int g = 0; g < grabs; ++g) {
    SCOPED_TRACE(g);
    const Bytes shot(shots.begin() + ptrdiff_t(g) * 176 * 144 * 3, shots.begin() + ptrdiff_t(g + 1) * 176 * 144 * 3);
    std::vector<size_t> same;
    for (size_t k = 0; k < expected.size(); ++k)
      if (expected[k].bgr == shot) same.push_back(k);
    ASSERT_EQ(same.size(), 1u) << "a screenshot equal to " << same.size() << " pictures";
    const int32_t t = int32_t(expected[same[0]].timeMs);

    // Drawn last: the last drawing begun by then, or the one before it when
    // that one had only just ended (the display takes the window's pixels
    // a moment after the drawing).
    std::vector<int32_t> drawn;
    for (const auto& p : played.presented)
      if (p.startUs <= stamps[g]) drawn.push_back(p.timeMs);
    ASSERT_FALSE(drawn.empty());
    bool isLast = drawn.back() == t;
    if (!isLast && drawn.size() >= 2 && drawn[drawn.size() - 2] == t) {
      const auto& last = played.presented[drawn.size() - 1];
      isLast = last.endUs + 100000 > stamps[g];
    }
    // ffmpeg stamps a grab before it reads the pixels: a drawing begun just
    // after the stamp can be in them, and was due by the clock of then.
    int32_t drawnAfterStampMs = 0;
    if (!isLast && drawn.size() < played.presented.size()) {
      const auto& next = played.presented[drawn.size()];
      isLast = next.timeMs == t && next.startUs <= stamps[g] + 20000;
      if (isLast) drawnAfterStampMs = int32_t(std::max<int64_t>(0, next.startUs - stamps[g]) / 1000);
    }
    EXPECT_TRUE(isLast) << "picture of " << t << " ms; drawn last " << drawn.back() << " ms";

    // The player's clock when ffmpeg took it, and the highest it had read
    // by then: with audio the clock is re-anchored to the audio heard and
    // may step back, and a picture shown before the step was due by the
    // clock as it read then.
    const Mark* before = nullptr;
    int32_t highest = 0;
    for (const Mark& m : marks)
      if (m.wallUs <= stamps[g]) {
        before = &m;
        if (m.clockMs < 0x80000000u) highest = std::max(highest, int32_t(m.clockMs));
      }
    ASSERT_NE(before, nullptr);
    const int32_t clockThen = int32_t(before->clockMs + (stamps[g] - before->wallUs) / 1000);
    highest = std::max(highest, clockThen + drawnAfterStampMs);
    if (played.counters.skipped == 0) {
      EXPECT_GE(t, clockThen - 120 - interval) << "clock " << clockThen << " picture " << same[0];
      EXPECT_LE(t, highest + 50) << "clock " << clockThen << " (highest " << highest << ") picture " << same[0];
    }
    std::printf("screenshot %d: clock %d ms, picture %zu of %d ms\n", g, clockThen, same[0], t);
    ++matched;
  }
  if (std::getenv("E2E_MARKS"))
    for (size_t i = 0; i < marks.size(); i += 10)
      std::printf("mark wall %lld clock %u\n", (long long)(marks[i].wallUs - marks[0].wallUs) / 1000, marks[i].clockMs);
  int32_t back = 0;
  for (size_t i = 1; i < marks.size(); ++i) back = std::max(back, int32_t(marks[i - 1].clockMs - marks[i].clockMs));
  std::printf("presented %u, skipped %u, held %u; ffprobe counts %d pictures; the clock stepped back by up to %d ms\n",
              played.counters.presented, played.counters.skipped, played.counters.held, ffprobeFrames, back);
  EXPECT_EQ(matched, grabs);
  controller.reset();
  std::remove(clip.c_str());
}

}  // namespace

// Video only: the clock runs on its own.
TEST(VideoEndToEnd, VideoOnlyClipPlaysToItsEndAndTheScreenShowsTheDuePicture) { PlayAndCheck(false); }

// With AAC the clock follows the audio played on the waveOut device.
TEST(VideoEndToEnd, ClipWithAacPlaysInStepWithTheAudioClock) { PlayAndCheck(true); }

// Test programs of two Wine prefixes share the clips' folders, and each
// wineserver numbers its processes from the same start: the other
// program's scripts, under the names this one's would take, are left alone
// and this one's command still tells its own exit code.
TEST(HostCommand, LeavesAnotherProgramsScriptsOfTheSameNameAlone) {
  const std::string dir = std::string(VIDEO_FIXTURES) + "/host-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  const auto name = [&](int serial, const char* kind) {
    return dir + "/e2e-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial) + kind;
  };
  const std::string foreign = "exit 7\n";
  constexpr int kForeign = 200;
  for (int k = 1; k <= kForeign; ++k) std::ofstream(name(k, ".sh"), std::ios::binary) << foreign;
  {
    HostCommand command("(exit 3)", dir);
    ASSERT_TRUE(command.started);
    EXPECT_EQ(command.Wait(20000), 3);
  }
  for (int k = 1; k <= kForeign; ++k) {
    EXPECT_EQ(ReadText(name(k, ".sh")), foreign) << name(k, ".sh");
    std::remove(name(k, ".sh").c_str());
  }
  RemoveDirectoryA(dir.c_str());
}
