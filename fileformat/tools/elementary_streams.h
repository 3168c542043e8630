// Elementary streams cut into the samples the archive recorder hands the
// writer, and a recording made through MP4WriterApi in the recorder's order.
// Used by the writer demo and the writer's peer tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fileformat::tools {

using Bytes = std::vector<uint8_t>;

struct Sample {
  Bytes data;
  uint32_t time;  // milliseconds
  uint32_t flag;  // video: 0x04 for a frame that is not a sync frame; AMR: the mode
};

Bytes readAll(const std::string& path);
// MPEG-4 visual: split at VOP start codes; headers travel with the VOP after
// them; the bytes before the first VOP are the decoder configuration.
std::vector<Sample> splitVideo(const Bytes& es, double fps, Bytes* config);
// H.263 (baseline or with PLUSPTYPE): split at picture start codes; the
// picture size from the first picture's source format (0 x 0 when it names
// none). Non-sync flag 0x04 for pictures that are not intra.
std::vector<Sample> splitH263(const Bytes& es, double fps, uint32_t* width, uint32_t* height);
// What a video file holds, judged by its first bytes.
enum class VideoKind { kMpeg4, kH263, kOther };
VideoKind videoKind(const Bytes& es);
// AAC in ADTS: the raw frames and the AudioSpecificConfig.
std::vector<Sample> splitAdts(const Bytes& adts, Bytes* config);
// AMR storage format ("#!AMR\n"): payloads without their header byte.
std::vector<Sample> splitAmr(const Bytes& amr);

// What a track's samples take: bits a second over the track (its last
// sample lasting as the one before it) and the most bits of any second
// from a sample's start. A file that misstates them has servers announce
// the wrong rate (GStreamer's b=AS) and players size their buffers by it.
struct StreamRates {
  uint32_t average = 0, max = 0;
};
StreamRates streamRates(const std::vector<Sample>& samples);

struct Recording {
  std::string video;  // MPEG-4 visual (.m4v) or H.263 (.h263) elementary stream, or empty
  double fps = 15;
  std::string aac;  // .adts file, or empty
  // Samples its encoder put ahead of the sound (ADTS does not say): 2,112
  // from our aacenc, 1,024 from ffmpeg's; the track is presented after them.
  uint32_t aacDelay = 0;
  // The source's samples (per channel; ADTS does not say either): the track
  // is presented to the last of them, not to the end of the frame that
  // holds it. 0: to the end of the last frame.
  uint32_t aacLength = 0;
  std::string amr;  // .amr file, or empty
  // Tests: the file begins with a free atom of this many bytes, unwritten
  // (MP4FileWriter::SetFileStart); 0 none.
  uint64_t fileStart = 0;
};
struct RecordResult {
  bool ok = false;
  // The file reached 4 GiB: the samples up to the first refused one are
  // written, the rest left out.
  bool sizeLimit = false;
  std::string error;
  size_t samples = 0;
  size_t offered = 0;  // samples in the inputs
  size_t tracks = 0;
};
// Writes `out` through MP4FileWriter::Create and MP4WriterApi as the archive
// recorder does, the samples interleaved by time: MPEG-4 visual under object
// type 0x20, H.263 under 0xC0. An input that is not the elementary stream
// its option names (an MP4 file, an empty or foreign one) is refused with
// the reason and nothing is written.
RecordResult recordMp4(const std::string& out, const Recording& in);

}  // namespace fileformat::tools
