// The video track of an MP4 against the AVI it was made from, as ffmpeg
// sees them: the first sample's sync flag and picture type, the frame
// count, and the PSNR of each decoded picture against the source picture
// of the same place (both as 4:2:0, same size). A file that starts late or
// grey shows as a low first or lowest figure.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peers.h"

struct VideoJudgement {
  bool ran = false;
  std::string problem;
  bool firstSampleSync = false;
  char firstPicture = '?';
  int frames = 0;
  double meanPsnr = 0, minPsnr = 0, firstPsnr = 0;
  // The mean with the decoded pictures one place off the source's: each
  // against the source picture after it, and each against the one before.
  double meanPsnrEarly = 0, meanPsnrLate = 0;
};

// ffmpeg's psnr filter writes "n:1 mse_avg:.. .. psnr_avg:12.34 .." per
// frame; an identical picture gives "inf".
inline std::vector<double> PsnrLines(const std::string& stats) {
  std::vector<double> values;
  std::istringstream in(stats);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find("psnr_avg:");
    if (at == std::string::npos) continue;
    const std::string value = line.substr(at + 9, line.find(' ', at) - at - 9);
    values.push_back(value.rfind("inf", 0) == 0 ? 99.0 : std::atof(value.c_str()));
  }
  return values;
}

// `mp4` and `source` are Windows paths; `tag` names the passing files.
// (The host shell gets each command inside double quotes: single ones here.)
inline VideoJudgement JudgeVideo(const std::string& mp4, const std::string& source, const std::string& tag) {
  VideoJudgement j;
  // The video track alone, as the file gives it (its edit list kept): a
  // track of another kind that ffmpeg cannot open does not hide it.
  const std::string file = UnixPath(mp4) + ".video.mp4", src = UnixPath(source);
  const Ran copied = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -i " + UnixPath(mp4) + " -map 0:v:0 -c copy " + file,
                             tag + "-copy");
  if (copied.exitCode != 0) {
    j.problem = "ffmpeg could not take the video track: " + copied.output;
    return j;
  }
  const Ran packets = RunUnix("/usr/bin/ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 " +
                                  file + " | head -n 1",
                              tag + "-packets");
  const Ran pictures = RunUnix("/usr/bin/ffprobe -v error -threads 1 -select_streams v:0 -show_entries "
                               "frame=pict_type -of csv=p=0 " + file,
                               tag + "-pictures");
  if (packets.exitCode != 0 || pictures.exitCode != 0) {
    j.problem = "ffprobe: " + packets.output + pictures.output;
    return j;
  }
  j.firstSampleSync = !packets.output.empty() && packets.output[0] == 'K';
  std::istringstream in(pictures.output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (j.frames == 0) j.firstPicture = line[0];
    ++j.frames;
  }
  const std::string stats = UnixPath(mp4) + ".psnr";
  // [a] the decoded pictures, [b] the source's; a trim moves one of them by
  // a picture.
  auto measure = [&](const std::string& decoded, const std::string& source, const std::string& name,
                     std::vector<double>* values) {
    const std::string log = stats + name;
    const Ran psnr = RunUnix("/usr/bin/ffmpeg -nostdin -v error -threads 1 -i " + file + " -i " + src +
                                 " -lavfi '[0:v]format=yuv420p" + decoded + "[a];[1:v]format=yuv420p" + source +
                                 "[b];[a][b]psnr=stats_file=" + log + "' -f null - && cat " + log,
                             tag + "-psnr" + name, 120000);
    if (psnr.exitCode != 0) {
      j.problem = "ffmpeg psnr: " + psnr.output;
      return false;
    }
    *values = PsnrLines(psnr.output);
    if (values->empty()) {
      j.problem = "no PSNR lines: " + psnr.output;
      return false;
    }
    return true;
  };
  auto mean = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return sum / double(v.size());
  };
  const std::string skipOne = ",trim=start_frame=1,setpts=PTS-STARTPTS";
  std::vector<double> values, early, late;
  if (!measure("", "", "", &values)) return j;
  // A single picture has no neighbour to be one off from.
  if (j.frames >= 2 && (!measure("", skipOne, "-early", &early) || !measure(skipOne, "", "-late", &late))) return j;
  j.minPsnr = values[0];
  for (double v : values) j.minPsnr = std::min(j.minPsnr, v);
  j.meanPsnr = mean(values);
  j.meanPsnrEarly = early.empty() ? 0 : mean(early);
  j.meanPsnrLate = late.empty() ? 0 : mean(late);
  j.firstPsnr = values[0];
  j.ran = true;
  return j;
}

// ffmpeg's own MPEG-4 Part 2 encoder on the same source at the same size,
// rate, bit rate and I-frame interval: the mean PSNR it reaches, for
// comparison (0 when it could not run).
inline double FfmpegMpeg4Psnr(const std::string& source, int width, int height, int fps, int bitRate, int gop,
                              const std::string& tag) {
  const std::string ref = UnixPath(source) + "." + tag + ".ffmpeg.mp4";
  const Ran made = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -threads 1 -i " + UnixPath(source) +
                               " -an -vf scale=" + std::to_string(width) + ":" + std::to_string(height) + " -r " +
                               std::to_string(fps) + " -c:v mpeg4 -threads 1 -b:v " + std::to_string(bitRate) +
                               " -g " + std::to_string(gop) + " " + ref,
                           tag + "-ffmpeg", 120000);
  if (made.exitCode != 0) return 0;
  const VideoJudgement j = JudgeVideo(WindowsPath(ref), source, tag + "-ffmpeg");
  return j.ran ? j.meanPsnr : 0;
}

// Each picture near its own source picture, and nearer to it than to the
// source pictures beside it: a grey first second falls far below the floors
// (about 12 dB against testsrc2), a stream one picture early or late below
// its own shifted figures. The floors come from the stand-in encoder held to
// 18.29 kbit/s on the QCIF road (first 23.4 dB, lowest 22.0, mean 22.8; on
// a longer clip with repeated pictures lowest 18.4, and one picture off
// 19.0 and 19.7 against a mean of 21.8), less about 2 dB. ffmpeg's mpeg4 is
// printed beside; it spends two to three times the bits at this target.
inline void ExpectCloseToSource(const VideoJudgement& j) {
  EXPECT_GE(j.firstPsnr, 21.0) << "the first picture is not the source's first";
  EXPECT_GE(j.minPsnr, 16.0) << "a picture far from its source picture";
  EXPECT_GE(j.meanPsnr, 20.0);
  EXPECT_GT(j.meanPsnr, j.meanPsnrEarly + 1.0) << "the pictures come one early";
  EXPECT_GT(j.meanPsnr, j.meanPsnrLate + 1.0) << "the pictures come one late";
}
