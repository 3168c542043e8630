// A file source as the session model leaves it once it has read the
// file's facts: 10 frames/s with audio, coded at 176 x 144 and 10 frames/s
// with AMR 12200 alone, to a file.
#pragma once

#include <string>

#include "scrivel/session_settings.h"

inline scrivel::CSessionSettings FileSourceRecord(const std::u16string& path, int width, int height, int seconds) {
  scrivel::CSessionSettings r;
  r.liveCapture = 0;
  r.SetInputFile(path);
  r.fileWidth = width;
  r.fileHeight = height;
  r.fileDuration = seconds;
  r.fileFrameRate = 10.0f;
  r.streamOut = 3;
  r.nLayers = 1;
  r.encWidth = 176;
  r.encHeight = 144;
  r.baseFrameRate = 10.0f;
  r.mediaOut = scrivel::kFileOutput;
  r.audio.stream[0] = {0, 1, 8000, 12200, 1};
  r.audio.stream[1].enabled = 0;
  return r;
}
