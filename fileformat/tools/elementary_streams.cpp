/*
 * Reads MPEG-4 visual, H.263, ADTS AAC and AMR elementary streams from files and cuts each into
 * timed samples, then writes them into an MP4 through MP4FileWriter in a fixed call order. Each
 * split function scans for its format's frame boundaries and derives every sample's millisecond
 * time from its index. streamRates turns a track's samples into the average and peak bit rates
 * given to the writer. recordMp4 reads and cuts every input before creating the writer, so that a
 * refused input leaves nothing written. It then feeds all tracks' samples to the writer in time
 * order and closes by setting the AAC track's end and start.
 */
#include "elementary_streams.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "aac_rates.h"
#include "fileformat/aac_config.h"
#include "fileformat/mp4_file_writer.h"
#include "fileformat/render.h"
#include "platform/os.h"

namespace fileformat::tools {

// A file that cannot be opened gives an empty buffer, which recordMp4 reports as empty or
// unreadable.
Bytes readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<Sample> splitVideo(const Bytes& es, double fps, Bytes* config) {
  std::vector<size_t> vops;
  // The `i + 4 < size` bound keeps `es[vops[k] + 4]`, read below for the coding type, inside the
  // buffer.
  for (size_t i = 0; i + 4 < es.size(); ++i) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB6) vops.push_back(i);
  }
  std::vector<Sample> out;
  if (vops.empty()) return out;
  // Everything ahead of the first VOP start code (00 00 01 B6) becomes the decoder configuration.
  // If no VOP is found, config is left untouched.
  config->assign(es.begin(), es.begin() + static_cast<std::ptrdiff_t>(vops[0]));
  size_t start = 0;
  for (size_t k = 0; k < vops.size(); ++k) {
    // A sample runs from the previous sample's end up to the next VOP. The first sample therefore
    // starts at 0 and also holds the configuration bytes.
    size_t end = k + 1 < vops.size() ? vops[k + 1] : es.size();
    // Headers just before the next VOP belong to it.
    for (size_t j = vops[k] + 4; j + 3 < end; ++j) {
      // Any other start code of 0xB0 or above after this VOP ends the sample there. The headers
      // from that point on go to the following sample, because `start` takes this end.
      if (es[j] == 0 && es[j + 1] == 0 && es[j + 2] == 1 && es[j + 3] != 0xB6 && es[j + 3] >= 0xB0) {
        end = j;
        break;
      }
    }
    // The first two bits after the start code are the coding type. Zero marks an intra VOP, which
    // gets flag 0 (sync); every other type gets 0x04.
    bool intra = (es[vops[k] + 4] >> 6) == 0;
    Sample s{Bytes(es.begin() + static_cast<std::ptrdiff_t>(start), es.begin() + static_cast<std::ptrdiff_t>(end)),
             static_cast<uint32_t>(k * 1000.0 / fps), intra ? 0u : 0x04u};
    out.push_back(std::move(s));
    start = end;
  }
  return out;
}

StreamRates streamRates(const std::vector<Sample>& samples) {
  StreamRates r;
  if (samples.empty()) return r;
  uint64_t bytes = 0;
  for (const Sample& s : samples) bytes += s.data.size();
  const size_t n = samples.size();
  // The file's duration: the last sample lasts as the one before it does.
  const uint32_t last = n >= 2 ? samples[n - 1].time - samples[n - 2].time : 0;
  const uint64_t spanMs = uint64_t(samples[n - 1].time - samples[0].time) + last;
  // A single sample has a span of 0, so its byte count times 8 is taken as a one-second rate.
  r.average = spanMs ? uint32_t(std::min<uint64_t>(bytes * 8000 / spanMs, UINT32_MAX)) : uint32_t(bytes * 8);
  uint64_t window = 0, most = 0;
  // The window is a sliding sum. `to` only moves forward, and each step drops the sample at
  // `from`, so every sample is added and removed once. For the example above, all three samples
  // fall in the window from 0 ms, giving a peak of 24000 bits.
  for (size_t from = 0, to = 0; from < n; window -= samples[from++].data.size()) {
    while (to < n && samples[to].time - samples[from].time < 1000) window += samples[to++].data.size();
    most = std::max(most, window);
  }
  r.max = uint32_t(std::min<uint64_t>(most * 8, UINT32_MAX));
  // A stream shorter than a second has its average over less.
  r.max = std::max(r.max, r.average);
  return r;
}

namespace {

// Bits of a byte string, most significant first; 0 past its end.
uint32_t bitsAt(const Bytes& b, size_t from, size_t bit, unsigned n) {
  uint32_t v = 0;
  for (unsigned k = 0; k < n; ++k, ++bit) {
    const size_t at = from + bit / 8;
    // Bit 0 is the top bit of `b[from]`. For example, reading 3 bits at bit 5 from the byte
    // 0b00000111 gives 0b111.
    v = v << 1 | (at < b.size() ? (b[at] >> (7 - bit % 8)) & 1 : 0);
  }
  return v;
}

bool isPictureStart(const Bytes& es, size_t i) {
  // The mask leaves the top six bits of the third byte, so this matches a 22-bit picture start
  // code whatever the two following bits hold.
  return i + 2 < es.size() && es[i] == 0 && es[i + 1] == 0 && (es[i + 2] & 0xFC) == 0x80;
}

}  // namespace

VideoKind videoKind(const Bytes& es) {
  if (isPictureStart(es, 0)) return VideoKind::kH263;
  // MPEG-4 visual begins with a start code of its headers (visual object
  // sequence, visual object, video object or layer, group, or a VOP) and
  // holds at least one VOP.
  if (es.size() > 4 && es[0] == 0 && es[1] == 0 && es[2] == 1 && (es[3] <= 0x2F || es[3] >= 0xB0)) {
    for (size_t i = 0; i + 3 < es.size(); ++i)
      if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB6) return VideoKind::kMpeg4;
  }
  return VideoKind::kOther;
}

std::vector<Sample> splitH263(const Bytes& es, double fps, uint32_t* width, uint32_t* height) {
  // Indexed by the 3-bit source format. Rows of zeros mean the format names no size, and recordMp4
  // then keeps its default 176 x 144.
  static const uint32_t kSizes[8][2] = {{0, 0}, {128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}, {0, 0}, {0, 0}};
  std::vector<size_t> starts;
  for (size_t i = 0; i + 2 < es.size(); ++i)
    if (isPictureStart(es, i)) starts.push_back(i);
  std::vector<Sample> out;
  *width = *height = 0;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t at = starts[k], end = k + 1 < starts.size() ? starts[k + 1] : es.size();
    // PSC 22 bits, TR 8, then PTYPE: 1, 0, split screen, document camera,
    // freeze release, source format (3), picture coding type (0 intra).
    const uint32_t format = bitsAt(es, at, 35, 3);
    bool intra;
    if (format == 7) {
      // PLUSPTYPE: UFEP (3), with UFEP 1 the 18 bits of OPPTYPE, then the
      // picture type (3 bits, 0 intra).
      const uint32_t ufep = bitsAt(es, at, 38, 3);
      // The picture type follows UFEP directly, unless UFEP is 1; then the 18 OPPTYPE bits come in
      // between.
      const size_t type = 41 + (ufep == 1 ? 18 : 0);
      intra = bitsAt(es, at, type, 3) == 0;
      // The size is read only from the first picture, and only when it carries OPPTYPE, whose
      // first 3 bits at bit 41 are the source format.
      if (k == 0 && ufep == 1) {
        const uint32_t source = bitsAt(es, at, 41, 3);
        *width = kSizes[source][0];
        *height = kSizes[source][1];
      }
    } else {
      intra = bitsAt(es, at, 38, 1) == 0;
      if (k == 0) {
        *width = kSizes[format][0];
        *height = kSizes[format][1];
      }
    }
    out.push_back({Bytes(es.begin() + static_cast<std::ptrdiff_t>(at), es.begin() + static_cast<std::ptrdiff_t>(end)),
                   static_cast<uint32_t>(k * 1000.0 / fps), intra ? 0u : 0x04u});
  }
  return out;
}

std::vector<Sample> splitAdts(const Bytes& adts, Bytes* config) {
  std::vector<Sample> out;
  size_t i = 0;
  uint32_t n = 0;
  // Parsing stops at the first byte that is not an ADTS sync word, and at a truncated or
  // inconsistent header. The frames gathered so far are returned.
  while (i + 7 <= adts.size() && adts[i] == 0xFF && (adts[i + 1] & 0xF0) == 0xF0) {
    // A protection_absent bit of 0 means a CRC follows the header, making it 9 bytes instead of 7.
    bool crc = !(adts[i + 1] & 1);
    uint32_t profile = adts[i + 2] >> 6;
    uint32_t rateIndex = (adts[i + 2] >> 2) & 0x0F;
    uint32_t channels = ((adts[i + 2] & 1) << 2) | (adts[i + 3] >> 6);
    // 13-bit frame length that includes the header.
    size_t len = ((adts[i + 3] & 3u) << 11) | (adts[i + 4] << 3) | (adts[i + 5] >> 5);
    size_t header = crc ? 9 : 7;
    if (len < header || i + len > adts.size() || rateIndex >= std::size(kAacSamplingRates)) break;
    if (config->empty()) {
      uint32_t objectType = profile + 1;
      *config = {uint8_t(objectType << 3 | rateIndex >> 1), uint8_t((rateIndex & 1) << 7 | channels << 3)};
    }
    out.push_back({Bytes(adts.begin() + static_cast<std::ptrdiff_t>(i + header),
                         adts.begin() + static_cast<std::ptrdiff_t>(i + len)),
                   static_cast<uint32_t>(uint64_t(n) * 1024 * 1000 / kAacSamplingRates[rateIndex]), 0});
    ++n;
    i += len;
  }
  return out;
}

std::vector<Sample> splitAmr(const Bytes& amr) {
  static const uint32_t kBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
  std::vector<Sample> out;
  const char magic[] = "#!AMR\n";
  if (amr.size() < 6 || std::memcmp(amr.data(), magic, 6) != 0) return out;
  size_t i = 6;
  uint32_t n = 0;
  while (i < amr.size()) {
    uint32_t type = (amr[i] >> 3) & 0x0F;
    // Payload size by frame type; 0 for types without a payload.
    uint32_t len = kBytes[type];
    if (i + 1 + len > amr.size()) break;
    // Frames without a payload are left out, but `n` still advances, so later frames keep their 20
    // ms slot.
    if (len) {
      out.push_back({Bytes(amr.begin() + static_cast<std::ptrdiff_t>(i + 1),
                           amr.begin() + static_cast<std::ptrdiff_t>(i + 1 + len)),
                     n * 20, type});
    }
    ++n;
    i += 1 + len;
  }
  return out;
}

RecordResult recordMp4(const std::string& out, const Recording& in) {
  RecordResult r;
  const std::string& video = in.video;
  const std::string& aac = in.aac;
  const std::string& amr = in.amr;
  double fps = in.fps;
  bool hasAudio = !aac.empty() || !amr.empty();
  // The kind is 3 for video with audio, 1 for video only and 2 for audio only. With neither input
  // it is 2.
  uint32_t kind = !video.empty() && hasAudio ? 3 : !video.empty() ? 1 : 2;
  // As the recorder does: the spools are named after the output file.
  std::string base = out.size() > 4 && out.compare(out.size() - 4, 4, ".mp4") == 0
                         ? out.substr(0, out.size() - 4)
                         : out;
  // Every input is read and cut first: one that is not the stream its
  // option names is refused before anything is written.
  auto looksLikeMp4 = [](const Bytes& b) { return b.size() >= 8 && std::memcmp(b.data() + 4, "ftyp", 4) == 0; };
  auto refuse = [&](const std::string& path, const Bytes& b, const std::string& expected) {
    if (b.empty())
      r.error = path + " is empty or cannot be read";
    else if (looksLikeMp4(b))
      r.error = path + " is an MP4 file, not " + expected;
    else
      r.error = path + " is not " + expected;
    // Returns a copy of `r` with the error set. Nothing has been created yet, so no file is
    // written.
    return r;
  };
  Bytes videoConfig;
  std::vector<Sample> videoSamples;
  bool h263 = false;
  // The default size is used for MPEG-4 visual and when H.263 names no size.
  uint32_t width = 176, height = 144;
  if (!video.empty()) {
    const Bytes es = readAll(video);
    switch (videoKind(es)) {
      case VideoKind::kMpeg4: videoSamples = splitVideo(es, fps, &videoConfig); break;
      case VideoKind::kH263: {
        h263 = true;
        uint32_t w = 0, h = 0;
        videoSamples = splitH263(es, fps, &w, &h);
        if (w && h) {
          width = w;
          height = h;
        }
        break;
      }
      case VideoKind::kOther: break;
    }
    if (videoSamples.empty()) return refuse(video, es, "an MPEG-4 visual or H.263 elementary stream");
  }
  Bytes audioConfig;
  std::vector<Sample> audioSamples;
  if (!aac.empty()) {
    const Bytes es = readAll(aac);
    audioSamples = splitAdts(es, &audioConfig);
    if (audioSamples.empty()) return refuse(aac, es, "an AAC stream in ADTS");
  } else if (!amr.empty()) {
    const Bytes es = readAll(amr);
    // A storage file of no speech frames is still one.
    if (es.size() < 6 || std::memcmp(es.data(), "#!AMR\n", 6) != 0)
      return refuse(amr, es, "an AMR storage file (\"#!AMR\")");
    audioSamples = splitAmr(es);
  }

  auto w = MP4FileWriter::Create(kind, 2, platform::utf8ToUtf16(base), u"0", 0, 0);
  // Create makes an MP4FileWriter.
  if (in.fileStart) static_cast<MP4FileWriter*>(w.get())->SetFileStart(in.fileStart);
  // The recorder's calling order.
  w->SetDownload(0);
  w->SetContentVersion(3, 0);
  w->SetRandomAccess(1);
  w->SetRequirement1(0);
  w->SetRequirement2(0);
  w->SetMajorBrand(fourcc("wmf "));
  w->SetMinorVersion(0x00010001);
  w->SetSessionValue3(1);
  w->SetSessionValue1(1);
  w->SetSessionValue2(1);
  w->SetContentText2(u"Writer demo");
  w->SetContentText3(u"Kestrune");
  w->SetContentText7(platform::utf8ToUtf16("recorded by writer_demo"));

  struct Stream {
    uint32_t track;
    std::vector<Sample> samples;
    size_t next = 0;
  };
  std::vector<Stream> streams;
  uint32_t aacTrack = 0;
  if (!video.empty()) {
    Bytes& config = videoConfig;
    auto samples = std::move(videoSamples);
    // Object type 0x20 (MPEG-4 visual) or 0xC0 (H.263).
    uint32_t t = w->AddTrack(fourcc("vide"), h263 ? 2 : 1);
    w->SetTrackRandomAccess(t, 1);
    w->SetTrackVersion(t, 3, 0);
    w->SetTrackWmfmValue(t, 1);
    w->SetMediaTimeScale(t, 1000);
    const StreamRates rates = streamRates(samples);
    w->SetBitrate(t, rates.average);
    w->SetMaxBitrate(t, rates.max);
    w->SetVideoParameters(t, static_cast<float>(fps), 0, width, height);
    // H.263 leaves `config` empty, so its track gets no decoder configuration.
    if (!config.empty()) w->SetDecoderConfig(config.data(), static_cast<uint32_t>(config.size()), t);
    w->SetDecoderBufferSize(t, 16384);
    streams.push_back({t, std::move(samples)});
  }
  if (!aac.empty() || !amr.empty()) {
    Bytes& config = audioConfig;
    bool isAac = !aac.empty();
    auto samples = std::move(audioSamples);
    uint32_t t = w->AddTrack(fourcc("soun"), isAac ? 3 : 1);
    w->SetTrackRandomAccess(t, 1);
    w->SetTrackVersion(t, 3, 0);
    w->SetTrackWmfmValue(t, 1);
    w->SetMediaTimeScale(t, 1000);
    if (isAac) {
      const StreamRates rates = streamRates(samples);
      w->SetBitrate(t, rates.average);
      w->SetMaxBitrate(t, rates.max);
      w->SetDecoderConfig(config.data(), static_cast<uint32_t>(config.size()), t);
      aacTrack = t;
    } else {
      w->SetBitrate(t, 12200);  // AMR's description takes a mode, not a rate
    }
    streams.push_back({t, std::move(samples)});
  }
  // Interleaved by time, as samples arrive live.
  size_t count = 0;
  // `offered` counts every input sample, while `count` counts only the stored ones, so the two
  // differ after the size limit stops the loop.
  for (const auto& s : streams) r.offered += s.samples.size();
  for (;;) {
    Stream* next = nullptr;
    for (auto& s : streams) {
      // The strict `<` gives ties to the earlier stream, so video goes before audio at equal
      // times.
      if (s.next < s.samples.size() &&
          (!next || s.samples[s.next].time < next->samples[next->next].time))
        next = &s;
    }
    if (!next) break;
    const Sample& s = next->samples[next->next++];
    // A refusal without the size limit ends the recording with the writer's error, and no file is
    // written.
    if (!w->AddSample(next->track, s.data.data(), static_cast<uint32_t>(s.data.size()), s.time, s.flag)) {
      // At 4 GiB what came before is kept, as the recorder keeps it.
      if (w->SizeLimitReached()) {
        r.sizeLimit = true;
        break;
      }
      r.error = "sample " + std::to_string(count) + " could not be stored: " + w->LastError();
      return r;
    }
    ++count;
  }
  if (aacTrack && in.aacLength) {
    // In ms, the track's time scale: a last frame holding under half a ms
    // of the source would end where it starts, so it keeps one ms.
    const auto aacStream = std::find_if(streams.begin(), streams.end(), [&](const Stream& s) { return s.track == aacTrack; });
    // The AAC track is never empty here, since an empty ADTS result was refused earlier.
    const uint32_t lastTime = aacStream->samples.back().time;
    const uint64_t samples = uint64_t(in.aacDelay) + in.aacLength;
    // The delay and the length together are converted to milliseconds. If their sum does not fit
    // in 32 bits, end is 0 and no track end is set.
    uint32_t end = samples <= UINT32_MAX
                       ? AacMediaStart(audioConfig.data(), audioConfig.size(), uint32_t(samples), 1000)
                       : 0;
    // The signed difference also covers `end` wrapping below `lastTime`. For example, end =
    // lastTime gives 0, which becomes lastTime + 1.
    if (end && int32_t(end - lastTime) <= 0) end = lastTime + 1;
    if (end) w->SetTrackEnd(aacTrack, end);
  }
  if (aacTrack && in.aacDelay)
    w->SetTrackMediaStart(aacTrack, AacMediaStart(audioConfig.data(), audioConfig.size(), in.aacDelay, 1000));
  if (!w->WriteToFile(platform::utf8ToUtf16(out))) {
    // The file is not written here, and the writer's error, if it gave one, is reported; otherwise
    // a generic message naming the file is used.
    r.error = w->LastError().empty() ? "could not write " + out : w->LastError();
    return r;
  }
  r.ok = true;
  r.samples = count;
  r.tracks = streams.size();
  return r;
}

}  // namespace fileformat::tools
