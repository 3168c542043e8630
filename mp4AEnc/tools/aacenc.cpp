// aacenc: PCM WAVE in (8, 16, 24 or 32-bit integers, 32 or 64-bit floats),
// AAC-LC out in any of the library's formats.
//   aacenc [-b BITRATE] [-f adts|adif|latm|mp4|raw] [-crc] [-ltp] [-tools|-notools|-intensity]
//          [-set NAME[=VALUE]]... IN.wav OUT
// raw writes the bare raw data blocks one after another (for counting);
// -set hands one of the library's typed parameters ("itm=2", "lpp").
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "mp4aenc/delay.h"
#include "mp4aenc/mp4aenc.h"
#include "mp4aenc/param.h"

namespace {

struct Wave {
  int channels = 0;
  long rate = 0;
  uint32_t mask = 0;  // WAVE_FORMAT_EXTENSIBLE's speakers, 0 where none is given
  int bytes = 2;      // a sample's container
  bool real = false;  // IEEE floats, else integers (8 bits unsigned)
  FILE* file = nullptr;
  uint64_t left = 0;  // bytes of the data chunk not yet read
  bool toEnd = false; // read up to the end of the file (its length unknown)
  size_t read = 0;    // samples handed out so far (all channels)
  ~Wave() {
    if (file) std::fclose(file);
  }
};

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The data chunk's length as the file gives it: a writer that never went
// back to its header leaves 0 (a recorder cut off) or 0xFFFFFFFF (a pipe),
// and a file cut short states more than it holds. Those are read up to the
// end of the file, as ffmpeg does, and said so; a sample frame the end cuts
// in two is left out.
void size_data(const char* path, Wave* w, uint32_t stated) {
  FILE* f = w->file;
  const long start = std::ftell(f);
  long end = -1;
  if (start >= 0 && !std::fseek(f, 0, SEEK_END)) end = std::ftell(f);
  if (end < start || std::fseek(f, start, SEEK_SET)) {  // not seekable: read what comes
    if (stated == 0 || stated == 0xFFFFFFFFu) {
      w->toEnd = true;
      std::fprintf(stderr, "aacenc: %s: the data chunk states %lu bytes; reading up to the end of the file\n", path,
                   static_cast<unsigned long>(stated));
    }
    w->left = stated;
    return;
  }
  const uint64_t held = uint64_t(end - start);
  const uint64_t frame = uint64_t(w->bytes) * uint64_t(w->channels);
  uint64_t take = stated;
  if (stated == 0 || stated > held) {
    take = held;
    std::fprintf(stderr,
                 "aacenc: %s: the data chunk states %lu bytes, the file holds %llu past its header; reading up to "
                 "the end of the file\n",
                 path, static_cast<unsigned long>(stated), static_cast<unsigned long long>(held));
  }
  if (take % frame)
    std::fprintf(stderr, "aacenc: %s: the last sample frame is cut short; its %llu bytes are left out\n", path,
                 static_cast<unsigned long long>(take % frame));
  w->left = take - take % frame;
}

// Past `n` bytes of a chunk; a pipe cannot seek, so what is not sought
// over is read and dropped. False where the file ends first.
bool skip(FILE* f, uint64_t n) {
  if (n <= 0x7FFFFFFFu && !std::fseek(f, long(n), SEEK_CUR)) return true;
  uint8_t drop[4096];
  while (n > 0) {
    const size_t want = size_t(std::min<uint64_t>(n, sizeof drop));
    if (std::fread(drop, 1, want, f) != want) return false;
    n -= want;
  }
  return true;
}

// RIFF WAVE with a PCM or IEEE float fmt chunk, plain or extensible. The headers are read here and the
// samples frame by frame as they are encoded: the whole file is never held.
bool open_wave(const char* path, Wave* w, std::string* why) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return *why = "cannot open " + std::string(path), false;
  w->file = f;
  uint8_t head[12];
  if (std::fread(head, 1, 12, f) != 12 || std::memcmp(head, "RIFF", 4) || std::memcmp(head + 8, "WAVE", 4))
    return *why = "not a RIFF WAVE file", false;
  bool fmt = false;
  uint8_t chunk[8];
  while (std::fread(chunk, 1, 8, f) == 8) {
    const uint32_t size = le32(chunk + 4);
    if (!std::memcmp(chunk, "fmt ", 4)) {
      uint8_t body[40];
      const uint32_t take = size < 40 ? size : 40;
      if (size < 16 || std::fread(body, 1, take, f) != take)
        return *why = "the fmt chunk is too short or cut off by the end of the file", false;
      const uint16_t tag = le16(body);
      w->channels = le16(body + 2);
      w->rate = long(le32(body + 4));
      const uint16_t bits = le16(body + 14), align = le16(body + 12);
      // The extensible form names its speakers and, in its sub-format, the
      // sample coding (the GUID begins with the plain tag: 01 00 PCM, 03 00
      // IEEE float); its samples sit in containers of the block's size.
      uint16_t coding = tag;
      if (tag == 0xFFFE) {
        if (take < 40 || le16(body + 16) < 22) return *why = "the extensible fmt chunk is cut short", false;
        coding = le16(body + 24);
      }
      // Integers of fewer bits than their container (12 in 16, 20 in 24) sit
      // at its top, so they read as the container's.
      const int container = w->channels > 0 ? align / w->channels : 0;
      const bool fits = w->channels > 0 && align == w->channels * container && bits <= container * 8;
      const bool pcm = coding == 1 && fits && container >= 1 && container <= 4 && bits > 0;
      const bool real = coding == 3 && fits && (container == 4 || container == 8) && bits == container * 8;
      if (!pcm && !real) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "%u-bit samples of format 0x%04x in blocks of %u bytes are not read: PCM of 8, 16, 24 or 32 "
                      "bits and IEEE float of 32 or 64 bits are",
                      unsigned(bits), unsigned(coding), unsigned(align));
        return *why = text, false;
      }
      if (w->channels < 1 || w->channels > 8) return *why = "unsupported channel count", false;
      w->bytes = container;
      w->real = real;
      if (tag == 0xFFFE) w->mask = le32(body + 20);
      fmt = true;
      if (!skip(f, uint64_t(size - take) + (size & 1))) break;
    } else if (!std::memcmp(chunk, "data", 4)) {
      if (!fmt) return *why = "data before fmt", false;
      size_data(path, w, size);
      return true;
    } else if (!skip(f, uint64_t(size) + (size & 1))) {
      break;
    }
  }
  return *why = "no data chunk: the header ends before one", false;
}

// One sample on the encoder's scale, that of 16-bit integers.
float sample(const Wave& w, const uint8_t* p) {
  switch (w.bytes) {
    case 1: return float((int(p[0]) - 128) * 256);
    case 2: return float(int16_t(le16(p)));
    case 3: return float(int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24)) / 65536.0f;
    case 4:
      if (w.real) {
        float f;
        const uint32_t u = le32(p);
        std::memcpy(&f, &u, 4);
        // An infinity is full scale of its sign: held to 8 times full
        // scale, it decoded as a click at 5.6.
        return std::isinf(f) ? std::copysign(32768.0f, f) : f * 32768.0f;
      }
      return float(double(int32_t(le32(p))) / 65536.0);
    default: {
      const uint64_t u = le32(p) | uint64_t(le32(p + 4)) << 32;
      double d;
      std::memcpy(&d, &u, 8);
      return std::isinf(d) ? std::copysign(32768.0f, float(d)) : float(d * 32768.0);
    }
  }
}

// Up to `count` samples into `out`; answers how many there were.
size_t read_samples(Wave* w, float* out, size_t count) {
  uint8_t bytes[8 * 2048];
  const size_t size = size_t(w->bytes);
  size_t got = 0;
  while (got < count && (w->left > 0 || w->toEnd)) {
    size_t want = std::min(count - got, sizeof bytes / size);
    if (!w->toEnd && want * size > w->left) want = size_t(w->left / size);
    const size_t n = std::fread(bytes, size, want, w->file);
    if (size == 2 && !w->real) {  // the common 16 bits, without the choice per sample
      for (size_t i = 0; i < n; ++i) out[got + i] = float(int16_t(le16(bytes + 2 * i)));
    } else {
      for (size_t i = 0; i < n; ++i) {
        float v = sample(*w, bytes + size * i);
        // Floats may lie past full scale (a huge double becomes an infinite
        // float here), or be no number at all: the coder takes up to 8 times
        // full scale, and silence for what is no number.
        if (w->real) v = v == v ? std::max(-262144.0f, std::min(262144.0f, v)) : 0.0f;
        out[got + i] = v;
      }
    }
    got += n;
    if (!w->toEnd) w->left -= size * n;
    if (n < want) w->left = 0, w->toEnd = false;
  }
  // Only whole sample frames: one the end of a stream cuts in two is dropped.
  if ((w->left == 0 && !w->toEnd) && (w->read + got) % size_t(w->channels)) got -= (w->read + got) % size_t(w->channels);
  w->read += got;
  return got;
}

// WAVE speaker bits.
enum : uint32_t {
  kFL = 0x1, kFR = 0x2, kFC = 0x4, kLFE = 0x8, kBL = 0x10, kBR = 0x20, kFLC = 0x40, kFRC = 0x80, kBC = 0x100,
  kSL = 0x200, kSR = 0x400
};

// The encoder's channels in its elements' order (centre; the front pair;
// the surround pair, back or side; the back centre of four; the LFE), each
// with the WAVE speakers it takes.
struct Slot {
  uint32_t speakers;
  const char* name;
};
struct ElementOrder {
  int channels;
  uint32_t defaultMask;  // a WAVE file without speakers, as ffmpeg reads it
  Slot slots[8];
};
const ElementOrder kOrders[] = {
    {3, kFL | kFR | kFC, {{kFC, "front centre"}, {kFL, "front left"}, {kFR, "front right"}}},
    {4, kFL | kFR | kFC | kBC,
     {{kFC, "front centre"}, {kFL, "front left"}, {kFR, "front right"}, {kBC, "back centre"}}},
    {5, kFL | kFR | kFC | kBL | kBR,
     {{kFC, "front centre"}, {kFL, "front left"}, {kFR, "front right"}, {kBL | kSL, "surround left"},
      {kBR | kSR, "surround right"}}},
    {6, kFL | kFR | kFC | kLFE | kBL | kBR,
     {{kFC, "front centre"}, {kFL, "front left"}, {kFR, "front right"}, {kBL | kSL, "surround left"},
      {kBR | kSR, "surround right"}, {kLFE, "LFE"}}},
    // Eight: ffmpeg reads the second pair as the sides (or the wide pair
    // where the file has front-of-centre speakers), the third as the back.
    {8, kFL | kFR | kFC | kLFE | kBL | kBR | kSL | kSR,
     {{kFC, "front centre"}, {kFL, "front left"}, {kFR, "front right"}, {kSL | kFLC, "side left"},
      {kSR | kFRC, "side right"}, {kBL, "back left"}, {kBR, "back right"}, {kLFE, "LFE"}}},
};

// Which WAVE channel each encoder channel reads: a WAVE file interleaves
// its speakers in the order of their bits (the first channels of the mask;
// one it does not name is left unplaced), the elements want theirs in their
// own order. One or two channels are taken as they come; seven (6.1) have
// no channel configuration, so no element order to go to.
bool place_channels(const Wave& w, int* wavChannel, std::string* why) {
  for (int c = 0; c < w.channels; ++c) wavChannel[c] = c;
  const ElementOrder* order = nullptr;
  for (const ElementOrder& o : kOrders)
    if (o.channels == w.channels) order = &o;
  if (!order && w.channels > 2)
    return *why = std::to_string(w.channels) +
                  " channels cannot be coded: AAC's channel configurations have 1 to 6 or 8 channels",
           false;
  if (!order) return true;
  const uint32_t mask = w.mask ? w.mask : order->defaultMask;
  uint32_t speaker[8] = {};
  for (int c = 0, bit = 0; c < w.channels && bit < 32; ++bit)
    if (mask >> bit & 1) speaker[c++] = 1u << bit;
  bool used[8] = {};
  for (int c = 0; c < w.channels; ++c) {
    const Slot& slot = order->slots[c];
    int found = -1;
    for (int k = 0; k < w.channels && found < 0; ++k)
      if (!used[k] && (speaker[k] & slot.speakers)) found = k;
    if (found < 0) {
      char text[160];
      std::snprintf(text, sizeof text, "the channel mask 0x%x has no speaker for the %s of %d channels", unsigned(mask),
                    slot.name, w.channels);
      // The whole layout named: a quad or 3.1 file has no configuration.
      *why = text + std::string(" (AAC codes them as ");
      for (int k = 0; k < w.channels; ++k) *why += (k ? ", " : "") + std::string(order->slots[k].name);
      return *why += ")", false;
    }
    used[found] = true;
    wavChannel[c] = found;
  }
  return true;
}

// Only a file is removed after an error, never a device named as the output.
bool regular_file(const char* path) {
#ifdef _WIN32
  const DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
#else
  struct stat s;
  return stat(path, &s) == 0 && S_ISREG(s.st_mode);
#endif
}

long long file_size(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  const long long n = std::fseek(f, 0, SEEK_END) ? 0 : std::ftell(f);
  std::fclose(f);
  return n;
}

// Whether two paths name one file (also through another spelling or a hard
// link): the output is truncated before the input is read.
bool same_file(const char* a, const char* b) {
#ifdef _WIN32
  BY_HANDLE_FILE_INFORMATION info[2];
  const char* paths[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    HANDLE h = CreateFileA(paths[i], 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const BOOL ok = GetFileInformationByHandle(h, &info[i]);
    CloseHandle(h);
    if (!ok) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
#else
  struct stat x, y;
  return stat(a, &x) == 0 && stat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
#endif
}

std::string message(ErrorRecord* e) {
  if (!e) return "";
  std::string s = e->message ? e->message : "?";
  error_free(e);
  return s;
}

// A bit rate in bits per second: digits, optionally followed by k for
// thousands ("128000" or "128k"). Anything else, or 0, is refused.
bool parse_bitrate(const char* text, long* out) {
  long v = 0;
  const char* p = text;
  if (*p < '0' || *p > '9') return false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v > 100000000L) return false;
  }
  if (*p == 'k' && p[1] == 0) v *= 1000, ++p;
  if (*p || v <= 0) return false;
  *out = v;
  return true;
}

// An encoder with its writer. The registry's settings are read at each open.
struct Coder {
  Mp4AEncHandle* h = nullptr;
  AacChannelMap* map = nullptr;
  Mp4BitstreamWriter* writer = nullptr;
  LayerInfo info[kMp4Layers] = {};
  int frameLength = 1024;
  ~Coder() { close(); }
  void close() {
    mp4aenc_bitstream_close(writer);
    writer = nullptr;
    if (h) mp4aenc_close(h, map, 0);
    h = nullptr, map = nullptr;
  }
  std::string open(long bitrate, int objectType, const Wave& w, int* offsets, int* strides, int tools, int format,
                   int crc, const char* out) {
    int channels[1] = {w.channels};
    long bitrates[1] = {bitrate};
    std::string m = message(mp4aenc_open(&h, objectType, w.rate, bitrates, &frameLength, 0, &map, 1, 0, channels, 0,
                                         "NO_CORE", offsets, strides, info));
    if (!m.empty()) return m;
    // -tools: the filter's tool set, intensity then noise substitution
    // (mid/side and TNS are on by default); -notools: mid/side off as well;
    // -intensity: intensity alone (noise substitution stays off).
    // As in the filter, a tool the operating point refuses stays off.
    if (tools) {
      int on = tools > 0;
      int* const values[1] = {&on};
      const int keys[3] = {0x100005, 0x100001, 0x100004};
      for (int k = 0; k < (tools == 2 ? 1 : tools > 0 ? 2 : 3); ++k) {
        const std::string refused = message(mp4aenc_param_ctl(h, 1, &keys[k], values, 0));
        if (!refused.empty()) std::fprintf(stderr, "aacenc: tool 0x%x left as it was: %s\n", keys[k], refused.c_str());
      }
    }
    // A writer whose frames carry a header (ADTS, LATM) is opened at once,
    // for the frame's least cost; ADIF and MP4 only once the rate is
    // accepted, since an MP4 writer makes its file when it closes.
    return format == 2 || format == 4 ? open_writer(format, crc, out) : "";
  }
  std::string open_writer(int format, int crc, const char* out) {
    if (writer || format == 0) return "";
    Mp4BitstreamSetup setup = {};
    setup.layers = info;
    setup.map = map;
    setup.crc = crc;
    setup.fileName = out;
    std::string m = message(mp4aenc_bitstream_open(&writer, &setup, format));
    if (m.empty()) mp4aenc_set_option(h, writer);
    return m;
  }
};

int usage() {
  std::fprintf(stderr,
               "usage: aacenc [-b BITRATE] [-f adts|adif|latm|mp4|raw] [-crc] [-ltp] [-tools|-notools|-intensity] "
               "[-set NAME[=VALUE]]... IN.wav OUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long bitrate = 0;
  int format = 2, crc = 0, objectType = 2, tools = 0;
  const char* in = nullptr;
  const char* out = nullptr;
  std::vector<std::string> settings;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "-b" || a == "-f" || a == "-set") && i + 1 == argc) return usage();
    if (a == "-b") {
      if (!parse_bitrate(argv[++i], &bitrate)) {
        std::fprintf(stderr, "aacenc: bit rate \"%s\" is not a whole number of bits per second above 0\n", argv[i]);
        return 2;
      }
    } else if (a == "-f") {
      const std::string f = argv[++i];
      format = f == "adts" ? 2 : f == "adif" ? 1 : f == "latm" ? 4 : f == "mp4" ? 5 : f == "raw" ? 0 : -1;
      if (format < 0) return usage();
    } else if (a == "-set") {
      settings.push_back(argv[++i]);
      if (settings.back().empty() || settings.back()[0] == '=') return usage();
    } else if (a == "-crc") crc = 1;
    else if (a == "-ltp") objectType = 4;
    else if (a == "-tools") tools = 1;
    else if (a == "-notools") tools = -1;
    else if (a == "-intensity") tools = 2;
    else if (a.size() > 1 && a[0] == '-') return usage();
    else if (!in) in = argv[i];
    else if (!out) out = argv[i];
    else return usage();
  }
  if (!in || !out) return usage();
  if (same_file(in, out)) return std::fprintf(stderr, "aacenc: the output %s is the input file\n", out), 1;
  Wave w;
  std::string why;
  int wavChannel[8];
  if (!open_wave(in, &w, &why) || !place_channels(w, wavChannel, &why))
    return std::fprintf(stderr, "aacenc: %s\n", why.c_str()), 1;
  // ADIF's program configuration is built from the speaker lists of one to
  // six channels; refuse before anything is written rather than at the header.
  if (format == 1 && w.channels > 6)
    return std::fprintf(stderr,
                        "aacenc: %d channels cannot be written as ADIF, whose program configuration holds 1 to 6; "
                        "ADTS, LATM and MP4 carry them\n",
                        w.channels),
           1;
  const bool given = bitrate > 0;
  if (!given) bitrate = 64000L * w.channels;

  // The library reads its parameters from the registry when it opens.
  if (!settings.empty()) {
    param_registry_open();
    param_register("aacenc", "", 0, 0);
    for (const std::string& s : settings) {
      const size_t eq = s.find('=');
      const std::string name = s.substr(0, eq), value = eq == std::string::npos ? "" : s.substr(eq + 1);
      param_register(name.c_str(), value.c_str(), 0, 0);
      param_add_given(name.c_str());
    }
  }
  int offsets[8], strides[8];
  for (int c = 0; c < w.channels; ++c) offsets[c] = wavChannel[c], strides[c] = w.channels;
  Coder coder;
  std::string m;
  // Every refusal comes before the output is made, in the caller's terms:
  // the whole stream's bit rate and what this file's rate and channels take.
  long from[16], to[16];
  int spans = mp4aenc_bitrate_spans(w.rate, w.channels, from, to, 16);
  const auto within = [&](long rate) {
    for (int i = 0; i < spans; ++i)
      if (rate >= from[i] && rate <= to[i]) return true;
    return false;
  };
  const std::string what = std::to_string(w.rate) + " Hz " +
                           (w.channels == 1 ? "mono" : w.channels == 2 ? "stereo"
                                                                       : std::to_string(w.channels) + " channels");
  if (spans == 0)
    return std::fprintf(stderr, "aacenc: %s cannot be coded at any bit rate\n", what.c_str()), 1;
  // Without -b the default gives way to the top of what the file takes:
  // 8 kHz stereo takes at most 96001 bit/s, and was refused at 128000.
  if (!given && !within(bitrate)) {
    long nearest = to[0];
    for (int i = 0; i < spans; ++i)
      if (to[i] <= bitrate) nearest = to[i];
    bitrate = nearest;
    std::fprintf(stderr, "aacenc: %s takes at most %ld bit/s; coding at that rate\n", what.c_str(), bitrate);
  }
  long least = 0;
  if (within(bitrate)) {
    m = coder.open(bitrate, objectType, w, offsets, strides, tools, format, crc, out);
    if (m.empty()) least = mp4aenc_least_bitrate(coder.h);
  } else {
    // The frame's least cost for the rate's lowest span, from an encoder
    // opened at its top.
    Coder probe;
    if (probe.open(to[0], objectType, w, offsets, strides, tools, format, crc, out).empty())
      least = mp4aenc_least_bitrate(probe.h);
  }
  if (m.empty() && (!within(bitrate) || bitrate < least)) {
    const bool tooLow = within(bitrate);
    const long buffered = mp4aenc_buffer_bitrate(w.rate, w.channels);
    const bool tooHigh = bitrate > buffered;
    int kept = 0;
    for (int i = 0; i < spans; ++i)
      if (to[i] >= least) from[kept] = std::max(from[i], least), to[kept++] = to[i];
    spans = kept;
    std::string text;
    for (int i = 0; i < spans; ++i)
      text += (i ? ", " : "") + std::to_string(from[i]) + " to " + std::to_string(to[i]);
    const std::string why =
        tooLow    ? " (a frame would leave no room for a tone in each channel)"
        : tooHigh ? " (a frame would pass the " + std::to_string(buffered * 1024 / w.rate) +
                        " bits the decoder's input buffer holds)"
                  : "";
    return std::fprintf(stderr, "aacenc: %s%ld bit/s is not accepted for %s%s; accepted: %s bit/s\n",
                        tooLow ? "bit rate too low: " : tooHigh ? "bit rate too high: " : "", bitrate,
                        what.c_str(), why.c_str(), spans ? text.c_str() : "none"),
           1;
  }
  const size_t perFrame = size_t(coder.frameLength) * size_t(w.channels);
  std::vector<float> pcm(perFrame);
  // The first frame is read before the output is made: a file without a
  // sample is refused, and an older file of that name kept.
  size_t got = m.empty() ? read_samples(&w, pcm.data(), perFrame) : 0;
  if (m.empty() && got == 0) m = std::string(in) + " holds no sample; nothing is written";
  if (m.empty()) m = coder.open_writer(format, crc, out);
  // The file says where the input's first sample is: ffmpeg heard MP4
  // output 2,112 samples late (88 ms at 24 kHz).
  if (m.empty() && format == 5 && coder.frameLength == 1024)
    m = message(mp4aenc_bitstream_media_start(coder.writer, long(kMp4AEncDelay)));
  FILE* f = nullptr;
  if (m.empty() && !(f = std::fopen(out, "wb"))) m = "cannot write " + std::string(out);
  // The MP4 file is written whole at the end: its path is tried here, before
  // any encoding, and the empty file left for the writer to replace.
  if (format == 5 && f) std::fclose(f), f = nullptr;
  if (!m.empty()) return std::fprintf(stderr, "aacenc: %s\n", m.c_str()), 1;
  Mp4AEncHandle* const h = coder.h;
  Mp4BitstreamWriter* const writer = coder.writer;
  const int frameLength = coder.frameLength;
  std::vector<uint8_t> bytes(size_t(w.channels) * 6144 / 8 * 4 + 4096);
  long long total = 0;
  size_t frames = 0;
  // The decoded stream lags the input by the encoder's delay: frames of
  // silence follow the input until its last sample is out (two frames
  // alone lost the last 64 samples, or more).
  const size_t kDelay = kMp4AEncDelay;
  bool ended = false;
  const std::string unwritten = "writing " + std::string(out) + " failed: the disk is full or the file cannot grow";
  const auto t0 = std::chrono::steady_clock::now();
  for (; !(ended && frames * size_t(frameLength) >= w.read / size_t(w.channels) + kDelay) && m.empty(); ++frames) {
    if (frames) got = read_samples(&w, pcm.data(), perFrame);
    std::fill(pcm.begin() + long(got), pcm.end(), 0.0f);
    ended = ended || got < perFrame || (w.left == 0 && !w.toEnd);
    BitBuffer* layers[kMp4Layers];
    long side = 0;
    m = message(mp4aenc_encode_frame(h, pcm.data(), layers, &side, 0, 0));
    if (!m.empty()) break;
    uint32_t n = 0;
    if (format == 0) {
      m = message(bitbuf_copy_bytes(layers[0], &n, bytes.data()));
    } else {
      const long values[kMp4Layers] = {side};
      m = message(mp4aenc_bitstream_write(writer, layers, values, bytes.data(), uint32_t(bytes.size()), &n));
    }
    if (f && n && std::fwrite(bytes.data(), 1, n, f) != n) m = unwritten;
    total += n;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // And where its last is: the silence completing the last frame was
  // presented (3.059 s for a 3 s source at 11.025 kHz).
  if (m.empty() && format == 5 && frameLength == 1024)
    m = message(mp4aenc_bitstream_media_length(writer, long(w.read / size_t(w.channels))));
  if (m.empty()) m = message(mp4aenc_bitstream_close(writer));
  else mp4aenc_bitstream_close(writer);
  coder.writer = nullptr;
  coder.close();
  // The last bytes reach the file only when it closes.
  if (f && std::fclose(f) && m.empty()) m = unwritten;
  // A stream cut short by an error is not left behind as if it were whole.
  if (!m.empty()) {
    if (regular_file(out)) std::remove(out);
    return std::fprintf(stderr, "aacenc: %s\n", m.c_str()), 1;
  }
  // The MP4 writer holds the samples until it closes: its size is the file's.
  if (format == 5) total = file_size(out);
  const double duration = double(w.read / size_t(w.channels)) / double(w.rate);
  std::fprintf(stderr, "aacenc: %zu frames, %lld bytes, %.1f x realtime\n", frames, total,
               seconds > 0 ? duration / seconds : 0.0);
  return 0;
}
