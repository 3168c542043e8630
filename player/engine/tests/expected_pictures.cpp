#include "expected_pictures.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "command.h"
#include "elementary_streams.h"
#include "video/colour.h"
#include "video/vdec.h"

namespace e2e {

namespace {
int g_serial = 0;
}  // namespace

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

HostCommand::HostCommand(const std::string& command, const std::string& folder) {
  // The name is taken with an exclusive create: process ids are the
  // wineserver's, so test programs of two prefixes sharing the folder got
  // the same ids, and each ran, removed or finished the other's script.
  HANDLE file = INVALID_HANDLE_VALUE;
  std::string base;
  for (int tries = 0; file == INVALID_HANDLE_VALUE && tries < 1000; ++tries) {
    base = folder + "/e2e-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++g_serial);
    file = CreateFileA((base + ".sh").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return;
  CloseHandle(file);
  script = base + ".sh";
  done = base + ".done";
  std::remove(done.c_str());
  // Wine hands its own PATH on; the host's tools are in the usual places.
  // The device latency tools/wine-run asks for the player is not theirs: a
  // sink recorder given its 500 ms had the monitor in 240 ms steps and placed
  // every sound 100-170 ms early.
  std::ofstream(script, std::ios::binary) << "PATH=/usr/local/bin:/usr/bin:/bin\nunset PULSE_LATENCY_MSEC\n"
                                          << command << "\necho $? > '" << done << ".part' && mv '" << done
                                          << ".part' '" << done << "'\n";
  std::wstring line = L"/bin/sh " + std::wstring(script.begin(), script.end());
  started = StartHostProgram(line);
}

HostCommand::~HostCommand() {
  if (script.empty()) return;
  // The script last: its name is free for another command once it is gone.
  std::remove(done.c_str());
  std::remove(script.c_str());
}

bool HostCommand::Finished() const { return GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES; }

int HostCommand::Wait(unsigned limitMs) const {
  const DWORD start = GetTickCount();
  while (started && !Finished()) {
    if (GetTickCount() - start > limitMs) return -1;
    Sleep(20);
  }
  return started ? std::atoi(ReadText(done).c_str()) : -1;
}

std::string ScreenGrabCommand(const char* display, long x, long y, int perSecond, int frames,
                              const std::string& grab, const std::string& log, int width, int height) {
  return "ffmpeg -nostdin -hide_banner -y -f x11grab -draw_mouse 0 -framerate " + std::to_string(perSecond) +
         " -video_size " + std::to_string(width) + "x" + std::to_string(height) + " -i " + display + "+" +
         std::to_string(x) + "," + std::to_string(y) +
         " -frames:v " + std::to_string(frames) +
         " -copyts -fps_mode passthrough -vf showinfo -f rawvideo -pix_fmt bgr24 '" + grab + "' 2> '" + log +
         "'";
}

uint32_t PlaneSum(const uint8_t* const planes[3], int width, int height, int pitch) {
  uint32_t h = 2166136261u;
  for (int k = 0; k < 3; ++k) {
    const int w = k ? width / 2 : width, rows = k ? height / 2 : height, step = k ? pitch / 2 : pitch;
    for (int y = 0; y < rows; ++y) {
      const uint8_t* row = planes[k] + size_t(y) * step;
      for (int x = 0; x < w; ++x) h = (h ^ row[x]) * 16777619u;
    }
  }
  return h;
}

Bytes ToBgr(const uint8_t* const planes[3], int width, int height, int pitch, int rows) {
  DisplayFormat source = {};
  source.bitsPerPixel = 12;
  source.width = width;
  source.height = height;
  source.kind = kDisplayKindPlanarYuv420;
  source.pitch = pitch;
  source.rows = rows;
  DisplayFormat dest = {};
  dest.bitsPerPixel = 24;
  dest.width = dest.pitch = width;
  dest.height = dest.rows = height;
  dest.kind = kDisplayKindPackedRgb;
  ColorConverter24 converter(dest);
  Bytes bgr(size_t(width) * height * 3);
  converter.Convert(planes, bgr.data(), 0, 0, dest, source, kConvertModePacked4);
  return bgr;
}

std::vector<Picture> ExpectedPictures(const std::string& stream, double fps) {
  namespace tools = fileformat::tools;
  const Bytes es = tools::readAll(stream);
  Bytes config;
  std::vector<tools::Sample> samples;
  std::vector<Picture> out;
  VideoDecoder dec = {};
  if (tools::videoKind(es) == tools::VideoKind::kH263) {
    // H.263 has no configuration: the decoder takes the pictures' size.
    uint32_t w = 0, h = 0;
    samples = tools::splitH263(es, fps, &w, &h);
    if (vdec_create_single(&dec, int(w), int(h)) != 1) return out;
  } else {
    samples = tools::splitVideo(es, fps, &config);
    const uint8_t* cfg[1] = {config.data()};
    const int32_t sizes[1] = {int32_t(config.size())};
    if (vdec_create(&dec, cfg, sizes, 1) != 1) return out;
  }
  const int w = vdec_get_width(&dec), h = vdec_get_height(&dec);
  const int pitch = (w + 15) & ~15, rows = (h + 15) & ~15;
  const size_t area = size_t(pitch) * rows;
  for (const auto& s : samples) {
    Bytes unit = s.data;
    uint8_t* in[1] = {unit.data()};
    int32_t ts[1] = {int32_t(s.time)}, n[1] = {int32_t(unit.size())};
    if (vdec_decode_frame(&dec, in, ts, n, nullptr) != 1) continue;
    const uint8_t* y = vdec_get_output_frame(&dec);
    const uint8_t* planes[3] = {y, y + area, y + area + area / 4};
    out.push_back({s.time, ToBgr(planes, w, h, pitch, rows), PlaneSum(planes, w, h, pitch)});
  }
  vdec_destroy(&dec);
  return out;
}

}  // namespace e2e
