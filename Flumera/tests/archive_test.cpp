// The archive recorder inside a whole server (linked statically, so the test
// can stand between the recorder and the file writer): streaming and file
// output together, the file read back with the player's reader and judged
// by ffmpeg, samples in time order, a full disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "amrenc/amrenc.h"
#include "fileformat/mp4_file_writer.h"
#include "platform/os.h"
#include "reader/mp4_file.h"
#include "server_host.h"
#include "server_parts.h"

using namespace flumera_test;

namespace {

WinsockScope winsock;

const std::string kSource = SUITE_TEST_DATA_DIR;

struct Added {
  uint32_t track, size, time, flag;
};

// What the recorder did to the writer.
struct Log {
  std::mutex m;
  std::vector<Added> samples;
  std::u16string base, tag;
  uint32_t kind = 0;
  int failAfter = -1;  // the spool refuses samples from this one on (a full disk)
  DWORD delayMs = 0;    // each sample takes this long (a slow disk, a loaded machine)
  uint64_t fileStart = 0;  // the file begins with a free atom of so many bytes, unwritten
  void Clear() {
    std::lock_guard<std::mutex> l(m);
    samples.clear();
    failAfter = -1;
    delayMs = 0;
    fileStart = 0;
  }
} g_log;

class LoggingWriter : public fileformat::MP4FileWriter {
 public:
  bool AddSample(uint32_t track, const uint8_t* data, uint32_t size, uint32_t time, uint32_t flag) override {
    if (g_log.delayMs) Sleep(g_log.delayMs);
    {
      std::lock_guard<std::mutex> l(g_log.m);
      g_log.samples.push_back({track, size, time, flag});
      if (g_log.failAfter >= 0 && int(g_log.samples.size()) > g_log.failAfter) return false;
    }
    return MP4FileWriter::AddSample(track, data, size, time, flag);
  }
};

std::unique_ptr<fileformat::MP4WriterApi> MakeLoggingWriter(uint32_t kind, uint32_t hint, std::u16string base,
                                                            std::u16string tag) {
  g_log.kind = kind;
  g_log.base = base;
  g_log.tag = tag;
  auto w = std::make_unique<LoggingWriter>();
  w->SetSpoolBaseName(std::move(base));
  w->SetSpoolTag(std::move(tag));
  w->Open(kind, hint, 0, 0);
  if (g_log.fileStart) w->SetFileStart(g_log.fileStart);
  return w;
}

struct UseLoggingWriter {
  UseLoggingWriter() { ArchiveRecorder::SetWriterFactory(&MakeLoggingWriter); }
  ~UseLoggingWriter() { ArchiveRecorder::SetWriterFactory(nullptr); }
} useLoggingWriter;


// Feeds the clip's units from `v` on and the sound of their moments (AMR
// buffers of five frames), in time order with the sound `lead` ms ahead,
// as the host keeps doing whoever watches.
struct Feeder {
  Host& host;
  const std::vector<Bytes>& amr;
  uint32_t lead;
  size_t v, a;
  Feeder(Host& h, const std::vector<Bytes>& frames, uint32_t leadMs, size_t firstUnit)
      : host(h), amr(frames), lead(leadMs), v(firstUnit), a(firstUnit * 1000 / 15 / 20) {}
  // Up to unit `end` (not included) and the sound before its moment.
  void Until(size_t end) {
    const Clip& clip = TheClip();
    const uint32_t endMs = uint32_t(end * 1000 / 15) + lead;
    for (;;) {
      const uint32_t vt = uint32_t(v * 1000 / 15), at = uint32_t(a * 20);
      const bool video = v < end, audio = a < amr.size() && (end >= clip.units.size() || at < endMs);
      if (!video && !audio) return;
      if (video && (!audio || vt + lead <= at)) {
        host.FeedVideo(clip.units[v], clip.keys[v] ? 0x00 : 0x10, vt, 66);
        ++v;
      } else {
        const size_t n = std::min<size_t>(5, amr.size() - a);
        host.FeedAmr(std::vector<Bytes>(amr.begin() + std::ptrdiff_t(a), amr.begin() + std::ptrdiff_t(a + n)), at, 20);
        a += n;
      }
    }
  }
};

// A client that sets up and plays; the host then gets the controller
// playing.
std::unique_ptr<Client> Viewer(Host& host) {
  auto player = std::make_unique<Client>(host.rtspPort);
  const std::string url = "rtsp://127.0.0.1/live";
  player->SendText(Request("SETUP", url, 1, "Transport: RTP/AVP;unicast;client_port=7000-7001\r\n"));
  EXPECT_EQ(player->Reply().substr(0, 15), "RTSP/1.0 200 OK");
  player->SendText(Request("PLAY", url, 2, "Session: " + std::to_string(host.session->sessionNumber) + "\r\n"));
  EXPECT_EQ(player->Reply().substr(0, 15), "RTSP/1.0 200 OK");
  Message m;
  EXPECT_TRUE(host.WaitFor(KRM_PLAY_REPLY, &m, 5000));
  return player;
}

// A session with a kind-1 client that plays (so the archive starts with the
// first admission), then media: audio fed `leadMs` ahead of the video, from
// the clip's unit `firstUnit` on (and the sound of that moment on) up to
// unit `endUnit`.
struct Recording {
  explicit Recording(unsigned long outputMask, const std::wstring& file, uint32_t leadMs = 0)
      : Recording(Setup(outputMask, file), leadMs, 0) {}
  Recording(const SessionSetup& s, uint32_t leadMs, size_t firstUnit, size_t endUnit = TheClip().units.size())
      : setup(s),
        host(setup),
        amr(setup.mediaMask & 1 ? AmrFrames(100) : std::vector<Bytes>()),
        feeder(host, amr, leadMs, firstUnit) {
    EXPECT_EQ(host.Request(KRM_PRIME), 0);
    player = Viewer(host);
    feeder.Until(endUnit);
    Sleep(500);
  }
  static SessionSetup Setup(unsigned long outputMask, const std::wstring& file) {
    SessionSetup s;
    s.outputMask = outputMask;
    s.outputFile = file;
    s.videoConfig = TheClip().config;
    return s;
  }
  // A recording of AAC alone, with its decoder configuration, into `file`
  // (an older one removed).
  static SessionSetup AacAlone(const std::string& file, const Bytes& config) {
    SessionSetup s = Setup(4, std::wstring(file.begin(), file.end()));
    s.mediaMask = 1;
    s.amr = false;
    s.aac = true;
    s.aacConfig = config;
    std::remove(file.c_str());
    return s;
  }
  SessionSetup setup;
  Host host;
  std::vector<Bytes> amr;
  Feeder feeder;
  std::unique_ptr<Client> player;
};

struct TrackRead {
  std::string codec;
  uint32_t samples = 0, duration = 0;
  std::vector<Bytes> data;  // every sample stored
  Bytes heardFirst;         // the first sample the player reads
};

std::vector<TrackRead> ReadBack(const std::string& path) {
  std::vector<TrackRead> out;
  reader::SharedWideString* name = reader::SharedWideString::Create(platform::utf8ToUtf16(path));
  std::unique_ptr<reader::Mp4File> f(reader::Mp4File::OpenFile(name));
  name->Release();
  if (!f || !f->ok()) return out;
  uint32_t ids[16];
  const uint32_t n = f->GetTrackIds(ids, 16);
  for (uint32_t i = 0; i < n; ++i) {
    TrackRead t;
    reader::SharedWideString* codec = f->GetTrackCodecName(ids[i]);
    t.codec = codec ? platform::utf16ToUtf8(codec->view()) : "";
    if (codec) codec->Release();
    t.duration = f->GetMediaDuration(ids[i]);
    std::vector<uint8_t> buf(f->GetMaxSampleSize(ids[i]) + 8);
    uint32_t description = 0;
    int32_t got = f->ReadSample(ids[i], buf.data(), uint32_t(buf.size()), &description);
    if (got > 0 && t.codec != "AMR") t.heardFirst.assign(buf.begin(), buf.begin() + got);
    // Then every sample stored, from the first: the player's reads of an
    // AAC track start where its edit does, past the encoder's delay.
    if (reader::Mp4TrackAtom* track = f->movie()->FindTrack(ids[i]))
      if (reader::Mp4SampleTable* table = track->SampleTable()) table->position = 0;
    while ((got = f->ReadSample(ids[i], buf.data(), uint32_t(buf.size()), &description)) > 0) {
      ++t.samples;
      if (t.codec == "AMR") {
        // The reader hands AMR to the decoder as IF2; back to the storage form.
        uint8_t storage[32];
        const int n = amr_if2_to_storage(buf.data(), storage);
        t.data.emplace_back(storage, storage + n);
      } else {
        t.data.emplace_back(buf.begin(), buf.begin() + got);
      }
    }
    out.push_back(std::move(t));
  }
  return out;
}

const TrackRead* FindTrack(const std::vector<TrackRead>& tracks, const std::string& codec) {
  for (const TrackRead& t : tracks)
    if (t.codec == codec) return &t;
  return nullptr;
}

// The time stamps the recorder gave the writer, by track (the video track
// is added first, so it has the lower identifier).
void LoggedTimes(std::vector<uint32_t>* video, std::vector<uint32_t>* audio) {
  std::lock_guard<std::mutex> l(g_log.m);
  uint32_t videoTrack = 0xFFFFFFFFu;
  for (const Added& a : g_log.samples) videoTrack = std::min(videoTrack, a.track);
  for (const Added& a : g_log.samples) (a.track == videoTrack ? video : audio)->push_back(a.time);
}

const std::string kClip = kSource + "/tests/data/clip.m4v";

// The seven content texts of the file's "krmm" atom (UTF-16, each ended by
// a zero); empty when the file has none.
std::vector<std::u16string> ContentTexts(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  std::string bytes;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
  std::fclose(f);
  const size_t at = bytes.find("krmm");
  if (at < 4 || at == std::string::npos) return {};
  const auto byte = [&](size_t i) { return uint32_t(uint8_t(bytes[i])); };
  const size_t size = byte(at - 4) << 24 | byte(at - 3) << 16 | byte(at - 2) << 8 | byte(at - 1);
  if (size < 8 || at - 4 + size > bytes.size()) return {};
  std::vector<std::u16string> texts(1);
  for (size_t i = at + 4; i + 1 < at - 4 + size; i += 2) {
    const char16_t c = char16_t(byte(i) << 8 | byte(i + 1));
    if (c == 0)
      texts.emplace_back();
    else
      texts.back() += c;
  }
  texts.pop_back();
  return texts;
}

// The UTC moment of "YYYYMMDDThhmmss.mmmZ" in milliseconds; -1 when the
// text is not of that form.
long long StampMs(const std::u16string& text) {
  const std::string form = "ddddddddTdddddd.dddZ";  // d: a digit
  const std::string t(text.begin(), text.end());
  if (t.size() != form.size()) return -1;
  for (size_t i = 0; i < t.size(); ++i)
    if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != form[i]) return -1;
  SYSTEMTIME st = {};
  st.wYear = WORD(std::stoi(t.substr(0, 4)));
  st.wMonth = WORD(std::stoi(t.substr(4, 2)));
  st.wDay = WORD(std::stoi(t.substr(6, 2)));
  st.wHour = WORD(std::stoi(t.substr(9, 2)));
  st.wMinute = WORD(std::stoi(t.substr(11, 2)));
  st.wSecond = WORD(std::stoi(t.substr(13, 2)));
  st.wMilliseconds = WORD(std::stoi(t.substr(16, 3)));
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return -1;
  return static_cast<long long>((ULONGLONG(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) / 10000);
}

long long NowMs() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return static_cast<long long>((ULONGLONG(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) / 10000);
}

TEST(Archive, StreamingPlusFile) {
  g_log.Clear();
  std::remove("archive_stream.mp4");
  const uint32_t lead = 400;  // the audio runs ahead
  const long long before = NowMs();
  {
    Recording r(5, L"archive_stream.mp4", lead);
    EXPECT_EQ(r.host.Request(KRM_STOP), 0);
    Message m;
    ASSERT_TRUE(r.host.WaitFor(KRM_ARCHIVE_DONE, &m, 10000));
    EXPECT_EQ(m.extra, 1u);
    EXPECT_EQ(r.host.Count(KRM_ARCHIVE_SAMPLE_FAILED), 0);
    // Written in time order across the tracks, though the audio came 400 ms
    // early: buffers are ordered, so a sample is never behind one written
    // before it by more than an audio buffer (five 20 ms frames).
    std::lock_guard<std::mutex> l(g_log.m);
    ASSERT_EQ(g_log.samples.size(), 130u);
    uint32_t newest = 0;
    for (size_t i = 0; i < g_log.samples.size(); ++i) {
      EXPECT_LT(newest, g_log.samples[i].time + 100) << "sample " << i;
      newest = std::max(newest, g_log.samples[i].time);
    }
    EXPECT_EQ(g_log.base, u"archive_stream");
    EXPECT_EQ(g_log.kind, 3u);
  }
  const long long after = NowMs();
  // The recording stamp, the seventh text: taken when the archive opened,
  // its milliseconds in three digits.
  const std::vector<std::u16string> texts = ContentTexts("archive_stream.mp4");
  ASSERT_EQ(texts.size(), 7u);
  const std::string stamp(texts[6].begin(), texts[6].end());
  const long long stampMs = StampMs(texts[6]);
  EXPECT_NE(stampMs, -1) << stamp;
  EXPECT_GE(stampMs, before) << stamp;
  EXPECT_LE(stampMs, after) << stamp;
  const std::vector<TrackRead> tracks = ReadBack("archive_stream.mp4");
  const TrackRead* video = FindTrack(tracks, "MP4V-ES");
  const TrackRead* amr = FindTrack(tracks, "AMR");
  ASSERT_NE(video, nullptr);
  ASSERT_NE(amr, nullptr);
  const Clip& clip = TheClip();
  EXPECT_EQ(video->samples, clip.units.size());
  EXPECT_EQ(amr->samples, 100u);
  // Both last about two seconds (60 ms apart at most: one frame's step).
  EXPECT_NEAR(double(video->duration), double(amr->duration), 70.0);
  EXPECT_NEAR(double(amr->duration), 2000.0, 40.0);
  for (size_t i = 0; i < clip.units.size() && i < video->data.size(); ++i)
    EXPECT_TRUE(video->data[i] == clip.units[i]) << "video sample " << i;
  // The AMR frames read back as a storage file for ffmpeg.
  Bytes amrFile = {'#', '!', 'A', 'M', 'R', '\n'};
  const std::vector<Bytes> fed = AmrFrames(100);
  for (size_t i = 0; i < amr->data.size(); ++i) {
    amrFile.insert(amrFile.end(), amr->data[i].begin(), amr->data[i].end());
    if (i < fed.size()) {
      EXPECT_TRUE(fed[i] == amr->data[i]) << "frame " << i;
    }
  }
  {
    FILE* f = std::fopen("archive_stream.amr", "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(amrFile.data(), 1, amrFile.size(), f);
    std::fclose(f);
  }
  if (!UnderWine()) GTEST_SKIP() << "ffmpeg is started through Wine";
  const std::string dir = WorkDirUnix();
  const std::string check =
      FfmpegCheck("archive_check", "mp4 " + dir + "/archive_stream.mp4 amr " + dir + "/archive_stream.amr");
  ASSERT_FALSE(check.empty());
  EXPECT_NE(check.find("\"video_decodes\": true"), std::string::npos) << check;
  EXPECT_NE(check.find("\"amr_decodes\": true"), std::string::npos) << check;
  EXPECT_NE(check.find("\"video_frames\": 30"), std::string::npos) << check;
}

// An archive that starts in the middle of a group of pictures (the host
// feeds from a predicted picture on) begins at the next key frame, with
// the sound of that moment on: ffprobe sees a sync sample first and the
// tracks starting together, ffmpeg decodes the source's picture first.
TEST(Archive, StartsOnAKeyFrameWithItsSound) {
  const Clip& clip = TheClip();
  const size_t first = 5, key = 15;  // predicted pictures until the group at 15
  ASSERT_FALSE(clip.keys[first]);
  ASSERT_TRUE(clip.keys[key]);
  for (size_t k = first; k < key; ++k) ASSERT_FALSE(clip.keys[k]);
  const uint32_t keyMs = uint32_t(key * 1000 / 15);
  struct Case {
    const char* name;
    unsigned long mediaMask;
    uint32_t lead;
  };
  const Case cases[] = {{"video", 2, 0}, {"video_amr", 3, 0}, {"video_amr_ahead", 3, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_log.Clear();
    const std::string file = std::string("archive_start_") + c.name + ".mp4";
    std::remove(file.c_str());
    SessionSetup setup = Recording::Setup(5, std::wstring(file.begin(), file.end()));
    setup.mediaMask = c.mediaMask;
    {
      Recording r(setup, c.lead, first);
      EXPECT_EQ(r.host.Request(KRM_STOP), 0);
      Message m;
      ASSERT_TRUE(r.host.WaitFor(KRM_ARCHIVE_DONE, &m, 10000));
      EXPECT_EQ(m.extra, 1u);
      std::vector<uint32_t> videoTimes, audioTimes;
      LoggedTimes(&videoTimes, &audioTimes);
      ASSERT_EQ(videoTimes.size(), clip.units.size() - key);
      EXPECT_EQ(videoTimes.front(), keyMs);
      if (c.mediaMask & 1) {
        // The frame that plays at the key frame's moment is the first.
        ASSERT_FALSE(audioTimes.empty());
        EXPECT_EQ(audioTimes.front(), keyMs / 20 * 20);
        EXPECT_EQ(audioTimes.size(), 100u - keyMs / 20);
      } else {
        EXPECT_TRUE(audioTimes.empty());
      }
    }
    // The pictures read back are the source's from the key frame on.
    const std::vector<TrackRead> tracks = ReadBack(file);
    const TrackRead* video = FindTrack(tracks, "MP4V-ES");
    ASSERT_NE(video, nullptr);
    ASSERT_EQ(video->data.size(), clip.units.size() - key);
    for (size_t i = 0; i < video->data.size(); ++i) EXPECT_TRUE(video->data[i] == clip.units[key + i]) << i;
    if (!UnderWine()) continue;
    const std::string path = WorkDirUnix() + "/" + file;
    const std::string check = FfmpegCheck(std::string("archive_start_") + c.name,
                                          "mp4 " + path + " start " + path + " " + kClip + " " + std::to_string(key));
    ASSERT_FALSE(check.empty());
    EXPECT_NE(check.find("\"video_decodes\": true"), std::string::npos) << check;
    EXPECT_NE(check.find("\"first_video_flags\": \"K"), std::string::npos) << check;
    EXPECT_EQ(check.find("keyframe"), std::string::npos) << check;
    // The first decoded picture is the source's key frame, not grey.
    const std::string picture = JsonText(check, "first_picture");
    EXPECT_EQ(picture.size(), 32u) << check;
    EXPECT_EQ(picture, JsonText(check, "source_picture")) << check;
    // Every track starts at the key frame's moment (ffprobe's start times).
    const std::vector<double> starts = JsonNumbers(check, "start_times");
    ASSERT_EQ(starts.size(), c.mediaMask == 3 ? 2u : 1u) << check;
    for (double t : starts) EXPECT_NEAR(t, keyMs / 1000.0, 0.0005) << check;
  }
}

// Every viewer leaves, so the session is primed again while the host goes
// on feeding, and a viewer comes back in the middle of a group of pictures
// (or the host pauses and plays again there): the file goes on at the next
// key frame, not on pictures predicted from the last one before the gap,
// and its sound goes on from that picture's moment. ffmpeg's first picture
// after the gap is the source's key frame. A pause in which nothing was
// dropped (a viewer's PAUSE and PLAY in one write, or the host's Pause and
// Play with nothing fed between) loses nothing: the file goes on.
TEST(Archive, ResumesOnAKeyFrameAfterEveryViewerLeft) {
  const Clip& clip = TheClip();
  const size_t leave = 8, back = 10, key = 15;  // back in the group that starts at 0
  ASSERT_TRUE(clip.keys[0]);
  for (size_t k = 1; k < key; ++k) ASSERT_FALSE(clip.keys[k]);
  ASSERT_TRUE(clip.keys[key]);
  const uint32_t keyMs = uint32_t(key * 1000 / 15);
  enum Gap { kViewersLeave, kHostPauses, kMomentaryPause, kHostPausesBetweenBuffers };
  struct Case {
    const char* name;
    unsigned long mediaMask;
    uint32_t lead;
    Gap gap;
  };
  // The sound fed during the gap ends before the key frame's moment.
  const Case cases[] = {{"video", 2, 0, kViewersLeave},
                        {"video_amr_ahead", 3, 200, kViewersLeave},
                        {"video_amr_paused", 3, 0, kHostPauses},
                        {"video_amr_momentary", 3, 0, kMomentaryPause},
                        {"video_amr_ahead_momentary", 3, 200, kMomentaryPause},
                        {"video_amr_paused_between", 3, 0, kHostPausesBetweenBuffers}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_log.Clear();
    const std::string file = std::string("archive_resume_") + c.name + ".mp4";
    std::remove(file.c_str());
    SessionSetup setup = Recording::Setup(5, std::wstring(file.begin(), file.end()));
    setup.mediaMask = c.mediaMask;
    {
      Recording r(setup, c.lead, 0, leave);
      Message m;
      const bool dropped = c.gap == kViewersLeave || c.gap == kHostPauses;
      if (c.gap == kHostPauses) {
        ASSERT_EQ(r.host.Request(KRM_PAUSE), 0);
        r.feeder.Until(back);  // not recorded
        ASSERT_EQ(r.host.Request(KRM_PLAY), 0);
      } else if (c.gap == kViewersLeave) {
        r.player.reset();
        ASSERT_TRUE(r.host.WaitFor(KRM_NO_CLIENTS, &m, 5000));
        ASSERT_EQ(r.host.server->GetCurState(), KRS_PRIME);
        r.feeder.Until(back);  // nobody watches: not recorded
        r.player = Viewer(r.host);
      } else if (c.gap == kMomentaryPause) {
        const std::string url = "rtsp://127.0.0.1/live";
        const std::string session = "Session: " + std::to_string(r.host.session->sessionNumber) + "\r\n";
        r.player->SendText(Request("PAUSE", url, 3, session) + Request("PLAY", url, 4, session));
        EXPECT_EQ(r.player->ReplyAfterMedia(), "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n");
        EXPECT_EQ(r.player->ReplyAfterMedia().substr(0, 15), "RTSP/1.0 200 OK");
        ASSERT_TRUE(r.host.WaitFor(KRM_PAUSED_BY_CLIENT, &m, 3000));
        ASSERT_TRUE(r.host.WaitFor(KRM_CLIENT_PLAYING, &m, 3000, [](const Message& p) { return p.extra == 1; }));
        EXPECT_EQ(r.host.server->GetCurState(), KRS_PLAY);
        EXPECT_FALSE(r.player->Closed(700));  // the listener's pass has gone by
      } else {
        ASSERT_EQ(r.host.Request(KRM_PAUSE), 0);
        ASSERT_EQ(r.host.Request(KRM_PLAY), 0);
      }
      r.feeder.Until(clip.units.size());
      Sleep(500);
      EXPECT_EQ(r.host.Request(KRM_STOP), 0);
      ASSERT_TRUE(r.host.WaitFor(KRM_ARCHIVE_DONE, &m, 10000));
      EXPECT_EQ(m.extra, 1u);
      std::vector<uint32_t> videoTimes, audioTimes;
      LoggedTimes(&videoTimes, &audioTimes);
      std::vector<uint32_t> want;
      for (size_t v = 0; v < clip.units.size(); ++v)
        if (v < leave || v >= key || !dropped) want.push_back(uint32_t(v * 1000 / 15));
      EXPECT_EQ(videoTimes, want);
      if (!dropped) {
        // Every frame, one after the other.
        ASSERT_EQ(audioTimes.size(), 100u);
        for (size_t i = 0; i < audioTimes.size(); ++i) EXPECT_EQ(audioTimes[i], 20 * i) << i;
      } else if (c.mediaMask & 1) {
        // The sound before the gap from 0 on, frame after frame; after it,
        // from the frame that plays at the key frame's moment to the end.
        size_t gap = 1;
        while (gap < audioTimes.size() && audioTimes[gap] == audioTimes[gap - 1] + 20) ++gap;
        ASSERT_LT(gap, audioTimes.size());
        EXPECT_EQ(audioTimes.front(), 0u);
        EXPECT_GE(audioTimes[gap - 1] + 20, uint32_t(leave * 1000 / 15));
        EXPECT_EQ(audioTimes[gap], keyMs / 20 * 20);
        EXPECT_EQ(audioTimes.size() - gap, 100u - keyMs / 20);
        for (size_t i = gap + 1; i < audioTimes.size(); ++i) EXPECT_EQ(audioTimes[i], audioTimes[i - 1] + 20) << i;
      } else {
        EXPECT_TRUE(audioTimes.empty());
      }
    }
    // The pictures read back are the source's, the key frame's group on
    // after the gap.
    const std::vector<TrackRead> tracks = ReadBack(file);
    const TrackRead* video = FindTrack(tracks, "MP4V-ES");
    ASSERT_NE(video, nullptr);
    const bool dropped = c.gap == kViewersLeave || c.gap == kHostPauses;
    const size_t skip = dropped ? key - leave : 0;  // pictures not in the file
    EXPECT_EQ(video->data.size(), clip.units.size() - skip);
    for (size_t i = 0; i < video->data.size() && i < clip.units.size() - skip; ++i)
      EXPECT_TRUE(video->data[i] == clip.units[i < leave ? i : skip + i]) << i;
    if (!UnderWine()) continue;
    const std::string path = WorkDirUnix() + "/" + file;
    const std::string check = FfmpegCheck(std::string("archive_resume_") + c.name,
                                          "mp4 " + path + " picture " + path + " " + std::to_string(leave) + " " +
                                              kClip + " " + std::to_string(leave + skip) + " frames got " + path +
                                              " frames source " + kClip);
    ASSERT_FALSE(check.empty());
    EXPECT_NE(check.find("\"video_decodes\": true"), std::string::npos) << check;
    EXPECT_NE(check.find("\"video_frames\": " + std::to_string(clip.units.size() - skip)), std::string::npos)
        << check;
    const std::string picture = JsonText(check, "picture");
    EXPECT_EQ(picture.size(), 32u) << check;
    EXPECT_EQ(picture, JsonText(check, "source_picture")) << check;
    // Every picture of the file decodes as the source's.
    const std::vector<std::string> got = JsonTexts(check, "frames_got"), source = JsonTexts(check, "frames_source");
    ASSERT_EQ(got.size(), clip.units.size() - skip);
    ASSERT_EQ(source.size(), clip.units.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], source[i < leave ? i : skip + i]) << i;
  }
}

// A session that recorded nothing leaves the output's name as it was: an
// older recording there stands, and no name is made where there was none
// (an empty archive of 2,625 bytes took an older recording's place when
// nobody played). The host is told the archive is done all the same, as
// its stop waits for that. A recording that holds samples takes the older
// file's place, and nothing of the writing is left beside it.
TEST(Archive, AnOlderFileStandsUnlessSamplesWereRecorded) {
  struct Case {
    const char* what;
    bool viewer;
    size_t firstUnit, endUnit;
    bool older, recorded;
    bool still = false;  // the session shows a still image (a sample, not a recording)
  };
  const size_t all = TheClip().units.size();
  const Case cases[] = {
      {"nobody played, an older file", false, 0, all, true, false},
      {"nobody played, no file", false, 0, all, false, false},
      {"nobody played a session with a still image, an older file", false, 0, all, true, false, true},
      {"stopped before its first key frame, an older file", true, 1, 10, true, false},
      {"stopped before its first key frame, no file", true, 1, 10, false, false},
      {"a viewer played the clip, an older file", true, 0, all, true, true},
  };
  unsigned char image[4] = {'I', 'M', 'G', 0x30};
  const std::string file = "archive_older.mp4", older = "an older recording";
  const std::wstring wideFile(file.begin(), file.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_log.Clear();
    std::remove(file.c_str());
    if (c.older) {
      FILE* f = std::fopen(file.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(older.data(), 1, older.size(), f);
      std::fclose(f);
    }
    {
      const SessionSetup setup = Recording::Setup(5, wideFile);
      std::unique_ptr<Recording> r;
      std::unique_ptr<Host> alone;
      Host* host;
      if (c.viewer) {
        r = std::make_unique<Recording>(setup, 0, c.firstUnit, c.endUnit);
        host = &r->host;
      } else {
        // Primed, fed, never admitted a player: the archive never starts.
        alone = std::make_unique<Host>(setup);
        host = alone.get();
        if (c.still) {
          host->session->mediaMask |= 4;
          host->session->stillImage = image;
          host->session->stillImageLength = sizeof image;
        }
        ASSERT_EQ(host->Request(KRM_PRIME), 0);
        const std::vector<Bytes> amr = AmrFrames(100);
        Feeder(*host, amr, 0, c.firstUnit).Until(c.endUnit);
        Sleep(300);
      }
      EXPECT_EQ(host->Request(KRM_STOP), 0);
      Message m;
      ASSERT_TRUE(host->WaitFor(KRM_ARCHIVE_DONE, &m, 10000));
      // The host learns from the message what became of the name.
      EXPECT_EQ(m.extra, c.recorded ? KR_ARCHIVE_WRITTEN : KR_ARCHIVE_NOTHING_RECORDED);
    }
    const Bytes left = ReadFile(file);
    // (The pattern also matches the name itself.)
    WIN32_FIND_DATAA found;
    const HANDLE find = FindFirstFileA((file + "*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do EXPECT_EQ(std::string(found.cFileName), file) << "left beside it";
      while (FindNextFileA(find, &found));
      FindClose(find);
    }
    if (!c.recorded) {
      EXPECT_EQ(std::string(left.begin(), left.end()), c.older ? older : "");
      EXPECT_EQ(GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES, c.older);
      std::lock_guard<std::mutex> l(g_log.m);
      EXPECT_EQ(g_log.samples.size(), c.still ? 1u : 0u) << "besides the still image";
      continue;
    }
    const std::vector<TrackRead> tracks = ReadBack(file);
    const TrackRead* video = FindTrack(tracks, "MP4V-ES");
    ASSERT_NE(video, nullptr) << left.size() << " bytes";
    EXPECT_EQ(video->samples, all);
    for (size_t i = 0; i < std::min<size_t>(video->data.size(), all); ++i)
      EXPECT_EQ(video->data[i], TheClip().units[i]) << "picture " << i;
  }
}

TEST(Archive, SamplesOfOneBuffer) {
  g_log.Clear();
  Recording r(5, L"archive_samples.mp4");
  EXPECT_EQ(r.host.Request(KRM_STOP), 0);
  std::lock_guard<std::mutex> l(g_log.m);
  // A video buffer of n bytes is a sample of n - 2; each AMR frame one
  // sample, one byte shorter, 20 ms after the one before.
  std::vector<Added> video, audio;
  uint32_t videoTrack = 0xFFFFFFFFu;  // added first, so the lower identifier
  for (const Added& a : g_log.samples) videoTrack = std::min(videoTrack, a.track);
  for (const Added& a : g_log.samples) {
    (a.track == videoTrack ? video : audio).push_back(a);
  }
  ASSERT_EQ(video.size(), TheClip().units.size());
  for (size_t i = 0; i < video.size(); ++i) {
    EXPECT_EQ(video[i].size, TheClip().units[i].size()) << i;
    EXPECT_EQ(video[i].flag, TheClip().keys[i] ? 0u : 4u) << i;
  }
  ASSERT_EQ(audio.size(), 100u);
  for (size_t i = 0; i < audio.size(); ++i) {
    EXPECT_EQ(audio[i].size, r.amr[i].size() - 1) << i;
    EXPECT_EQ(audio[i].time, 20 * i) << i;
    EXPECT_EQ(audio[i].flag, 7u) << i;
  }
}

// The packets of one buffer code the same stretch of sound, one per stream:
// each stream's frames start at the buffer's stamp.
TEST(Archive, EachPacketOfABufferStartsAtItsStamp) {
  g_log.Clear();
  SessionSetup setup = Recording::Setup(4, L"archive_packets.mp4");
  setup.mediaMask = 1;
  setup.aac = true;  // a second stream, id 2
  Host host(setup);
  ASSERT_EQ(host.Request(KRM_PRIME), 0);
  ASSERT_EQ(host.Request(KRM_PLAY), 0);
  const std::vector<Bytes> amr = AmrFrames(3);
  Bytes packets = {1, 1, uint8_t(amr.size())};  // codec, stream id 1, count
  for (const Bytes& f : amr) {
    packets.push_back(uint8_t(f.size())), packets.push_back(uint8_t(f.size() >> 8));
    packets.push_back(uint8_t((f[0] >> 3) & 0x0F));
    packets.insert(packets.end(), f.begin() + 1, f.end());
  }
  const Bytes second(40, 0x21);
  packets.insert(packets.end(), {3, 2, 3});
  for (int i = 0; i < 3; ++i) {
    packets.insert(packets.end(), {uint8_t(second.size()), 0});
    packets.insert(packets.end(), second.begin(), second.end());
  }
  host.FeedAudioPackets(packets, 1000, 20, 3);
  Sleep(500);
  EXPECT_EQ(host.Request(KRM_STOP), 0);
  std::lock_guard<std::mutex> l(g_log.m);
  std::vector<uint32_t> amrTimes, secondTimes;
  for (const Added& a : g_log.samples) (a.size == second.size() ? secondTimes : amrTimes).push_back(a.time);
  EXPECT_EQ(amrTimes, (std::vector<uint32_t>{1000, 1020, 1040}));
  EXPECT_EQ(secondTimes, (std::vector<uint32_t>{1000, 1020, 1040}));
}

// Sound that ends long before the pictures (a source whose sound is
// short): the pictures held for sound that never comes are written at the
// stop, every one in its order, and read back from the file.
TEST(Archive, PicturesHeldForSoundThatEndedAreWrittenAtTheStop) {
  g_log.Clear();
  Host host(Recording::Setup(4, L"archive_short_sound.mp4"));
  ASSERT_EQ(host.Request(KRM_PRIME), 0);
  ASSERT_EQ(host.Request(KRM_PLAY), 0);
  host.FeedAmr(AmrFrames(5), 0, 20);
  const Clip& clip = TheClip();
  for (size_t v = 0; v < clip.units.size(); ++v)
    host.FeedVideo(clip.units[v], clip.keys[v] ? 0x00 : 0x10, uint32_t(v * 1000 / 15), 66);
  Sleep(500);
  EXPECT_EQ(host.Request(KRM_STOP), 0);
  std::vector<uint32_t> times;
  {
    std::lock_guard<std::mutex> l(g_log.m);
    uint32_t videoTrack = 0xFFFFFFFFu;  // added first, so the lower identifier
    for (const Added& a : g_log.samples) videoTrack = std::min(videoTrack, a.track);
    for (const Added& a : g_log.samples)
      if (a.track == videoTrack) times.push_back(a.time);
  }
  std::vector<uint32_t> want;
  for (size_t v = 0; v < clip.units.size(); ++v) want.push_back(uint32_t(v * 1000 / 15));
  EXPECT_EQ(times, want);
  const std::vector<TrackRead> tracks = ReadBack("archive_short_sound.mp4");
  const TrackRead* video = FindTrack(tracks, "MP4V-ES");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->samples, clip.units.size());
  const TrackRead* amr = FindTrack(tracks, "AMR");
  ASSERT_NE(amr, nullptr);
  EXPECT_EQ(amr->samples, 5u);
}

// Each track ends where its last sample does: a picture shows for its
// buffer's duration (a source's end shortens the last one), cut where the
// host's Stop says its run stopped; a sound frame lasts its length. A
// shorter sound is no stop: at the source's end the last picture keeps its
// length (it was cut at the sound's end: 7,460 ms of video for 7,467). (A
// lone picture had no length; the last picture of a slow session, a period
// past the source's end.)
TEST(Archive, EachTrackEndsWhereItsLastSampleDoes) {
  const struct {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> pictures;  // stamp, duration
    uint32_t soundFrames;                                // of 20 ms from 0
    uint32_t stop;                                       // told with the Stop (ms; 0 none)
    uint32_t videoEnd, soundEnd;
  } cases[] = {
      {"one picture, sound to its end", {{0, 66}}, 5, 0, 66, 100},
      {"one picture, stopped within it", {{0, 66}}, 2, 40, 40, 40},
      {"one slow picture, stopped within it", {{0, 1852}}, 6, 120, 120, 120},
      {"one slow picture, stopped within it past the sound", {{0, 1852}}, 6, 700, 700, 120},
      {"one slow picture beside a shorter sound, to the stream's end", {{0, 1852}}, 6, 0, 1852, 120},
      {"the last picture of 15/s beside a sound ending within it", {{0, 66}, {66, 67}}, 6, 0, 133, 120},
      {"one picture alone", {{0, 66}}, 0, 0, 66, 0},
      {"one picture alone, stopped within it", {{0, 1852}}, 0, 900, 900, 0},
      {"a slow session's last picture shortened at the source's end", {{0, 1852}, {1852, 1852}, {3704, 60}}, 189, 0,
       3764, 3780},
      {"pictures outlasting the sound", {{0, 66}, {66, 66}, {133, 66}, {200, 66}}, 5, 0, 266, 100},
      {"stopped past the last picture's end", {{0, 66}, {66, 66}}, 5, 500, 132, 100},
      {"stopped at the last picture's start", {{0, 66}, {66, 66}}, 4, 66, 132, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_log.Clear();
    SessionSetup setup = Recording::Setup(4, L"archive_ends.mp4");
    if (!c.soundFrames) setup.mediaMask = 2;
    std::remove("archive_ends.mp4");
    {
      Host host(setup);
      ASSERT_EQ(host.Request(KRM_PRIME), 0);
      ASSERT_EQ(host.Request(KRM_PLAY), 0);
      const Clip& clip = TheClip();
      const std::vector<Bytes> amr = AmrFrames(c.soundFrames);
      size_t a = 0;
      for (size_t v = 0; v < c.pictures.size(); ++v) {
        for (; a < amr.size() && a * 20 < c.pictures[v].first; ++a) host.FeedAmr({amr[a]}, uint32_t(a * 20), 20);
        host.FeedVideo(clip.units[v], clip.keys[v] ? 0x00 : 0x10, c.pictures[v].first, c.pictures[v].second);
      }
      for (; a < amr.size(); ++a) host.FeedAmr({amr[a]}, uint32_t(a * 20), 20);
      Sleep(300);
      EXPECT_EQ(host.Request(KRM_STOP, c.stop), 0);
    }
    const std::vector<TrackRead> tracks = ReadBack("archive_ends.mp4");
    const TrackRead* video = FindTrack(tracks, "MP4V-ES");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->samples, c.pictures.size());
    EXPECT_EQ(video->duration, c.videoEnd);
    const TrackRead* sound = FindTrack(tracks, "AMR");
    EXPECT_EQ(sound ? sound->duration : 0u, c.soundEnd);
  }
}

// The streamer's AAC is our encoder's, whose first 2,112 samples come
// before the source's first: the recorder's AAC track is presented from
// there (ffprobe reads it that much shorter than its frames last), at the
// rate its config names. A config of other frames names no start. Every
// frame is stored, and the suite's player reads the track from the frame
// that holds the edit's start (it read from the first, the delay heard).
// The movie lasts as the track presented (it held the delay past it).
TEST(Archive, AnAacTrackIsPresentedAfterItsEncodersDelay) {
  const struct {
    const char* name;
    Bytes config;
    uint32_t startMs;
  } cases[] = {
      {"8k", {0x15, 0x88}, 264},  {"16k", {0x14, 0x08}, 132},   {"24k", {0x13, 0x08}, 88},
      {"32k", {0x12, 0x88}, 66},  {"44k1", {0x12, 0x10}, 48},   {"48k", {0x11, 0x90}, 44},
      {"960_sample_frames", {0x14, 0x0C}, 0},
  };
  const uint32_t frames = 40, frameMs = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_log.Clear();
    const std::string file = std::string("archive_aac_") + c.name + ".mp4";
    const SessionSetup setup = Recording::AacAlone(file, c.config);
    {
      Host host(setup);
      ASSERT_EQ(host.Request(KRM_PRIME), 0);
      ASSERT_EQ(host.Request(KRM_PLAY), 0);
      for (uint32_t i = 0; i < frames; ++i) host.FeedAac(Bytes(30 + i % 7, uint8_t(0x21 + i)), i * frameMs, frameMs);
      Sleep(300);
      EXPECT_EQ(host.Request(KRM_STOP), 0);
    }
    const std::vector<TrackRead> tracks = ReadBack(file);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].samples, frames);
    ASSERT_EQ(tracks[0].data.size(), size_t(frames));
    EXPECT_EQ(tracks[0].data[0], Bytes(30, 0x21));
    const uint32_t heard = c.startMs / frameMs;
    EXPECT_EQ(tracks[0].heardFirst, Bytes(30 + heard % 7, uint8_t(0x21 + heard)));
    if (!UnderWine()) continue;
    const std::string check = FfmpegCheck("archive_aac_" + std::string(c.name), "durations " + WorkDirUnix() + "/" + file);
    const std::vector<double> durations = JsonNumbers(check, "durations");
    ASSERT_FALSE(durations.empty()) << check;
    EXPECT_NEAR(durations[0], (frames * frameMs - c.startMs) / 1000.0, 0.0005) << check;
    const std::vector<double> movie = JsonNumbers(check, "movie");
    ASSERT_EQ(movie.size(), 1u) << check;
    EXPECT_NEAR(movie[0], durations[0], 0.0005) << check;
  }
}

// AAC's last frame ends where its sound does: the audio encoder sends the
// frame that its sound ends within alone, its duration to that end, and the
// recorder ends the track and its edit there, so no encoder padding after
// the sound is presented (the edit ran to the frame's end, up to 1,024
// samples of silence). Ends drawn anew each run (seed printed;
// FLUMERA_AAC_END_SEED draws a run again), at the encoder's rates; judged
// by ffprobe's presentation of the file and by our reader.
TEST(Archive, AnAacTrackEndsWhereItsLastFramesSoundDoes) {
  const char* given = std::getenv("FLUMERA_AAC_END_SEED");
  const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : unsigned(GetTickCount() ^ GetCurrentProcessId());
  std::printf("AAC end draw seed %u (FLUMERA_AAC_END_SEED draws it again)\n", seed);
  std::srand(seed);
  const struct {
    const char* name;
    Bytes config;
    uint32_t startMs;  // the encoder's delay
  } cases[] = {{"8k", {0x15, 0x88}, 264}, {"22k05", {0x13, 0x90}, 96}, {"44k1", {0x12, 0x10}, 48}, {"48k", {0x11, 0x90}, 44}};
  for (const auto& c : cases) {
    // Frames of 1024 samples as the streamer times them (each to the ms),
    // the last cut where its sound ends, 1 ms to the whole frame.
    const uint32_t frames = 20 + uint32_t(std::rand() % 40);
    const uint32_t rate = c.name[0] == '8' ? 8000 : c.name[0] == '2' ? 22050 : c.name[1] == '4' ? 44100 : 48000;
    const auto at = [rate](uint32_t k) { return uint32_t(uint64_t(k) * 1024 * 1000 / rate); };
    const uint32_t whole = at(frames) - at(frames - 1);
    const uint32_t last = 1 + uint32_t(std::rand()) % whole;
    const uint32_t end = at(frames - 1) + last;
    char what[120];
    std::snprintf(what, sizeof what, "%s: %u frames, the last heard for %u of its %u ms", c.name, frames, last, whole);
    SCOPED_TRACE(what);
    g_log.Clear();
    const std::string file = std::string("archive_aac_end_") + c.name + ".mp4";
    const SessionSetup setup = Recording::AacAlone(file, c.config);
    {
      Host host(setup);
      ASSERT_EQ(host.Request(KRM_PRIME), 0);
      ASSERT_EQ(host.Request(KRM_PLAY), 0);
      for (uint32_t i = 0; i + 1 < frames; ++i) host.FeedAac(Bytes(30, uint8_t(0x21 + i)), at(i), at(i + 1) - at(i));
      host.FeedAac(Bytes(30, 0x20), at(frames - 1), last);
      Sleep(300);
      EXPECT_EQ(host.Request(KRM_STOP), 0);
    }
    const std::vector<TrackRead> tracks = ReadBack(file);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].samples, frames) << "every frame stored";
    EXPECT_EQ(tracks[0].duration, end) << "the media ends where the sound does";
    if (!UnderWine()) continue;
    const std::string check =
        FfmpegCheck("archive_aac_end_" + std::string(c.name), "durations " + WorkDirUnix() + "/" + file);
    const std::vector<double> durations = JsonNumbers(check, "durations");
    ASSERT_FALSE(durations.empty()) << check;
    EXPECT_NEAR(durations[0], (end - c.startMs) / 1000.0, 0.0005) << check;
  }
}

// The host stops as soon as its last buffer is sent, while the archive's
// thread, slowed by its writer, still works through what came while
// playing: every picture and sound frame reaches the file all the same (the
// thread dropped its backlog once the stop began: under load a file road
// lost its last 0.7 s of sound and three pictures).
TEST(Archive, AStopWhileTheWriterLagsKeepsEveryBuffer) {
  g_log.Clear();
  Host host(Recording::Setup(4, L"archive_lagging.mp4"));
  ASSERT_EQ(host.Request(KRM_PRIME), 0);
  ASSERT_EQ(host.Request(KRM_PLAY), 0);
  {
    std::lock_guard<std::mutex> l(g_log.m);
    g_log.delayMs = 5;
  }
  const std::vector<Bytes> amr = AmrFrames(100);
  Feeder feeder(host, amr, 0, 0);
  feeder.Until(TheClip().units.size());
  EXPECT_EQ(host.Request(KRM_STOP), 0);
  std::vector<uint32_t> video, audio;
  LoggedTimes(&video, &audio);
  EXPECT_EQ(video.size(), TheClip().units.size());
  ASSERT_EQ(audio.size(), amr.size());
  for (size_t i = 0; i < audio.size(); ++i) EXPECT_EQ(audio[i], 20 * i) << i;
  const std::vector<TrackRead> tracks = ReadBack("archive_lagging.mp4");
  const TrackRead* v = FindTrack(tracks, "MP4V-ES");
  const TrackRead* a = FindTrack(tracks, "AMR");
  ASSERT_NE(v, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(v->samples, TheClip().units.size());
  EXPECT_EQ(a->samples, amr.size());
}

TEST(Archive, NamesAndFullDisk) {
  struct Case {
    const wchar_t* file;
    const wchar_t* archive;
    const char16_t* base;
    int failAfter;
  };
  const Case cases[] = {
      {L"named.mp4", L"", u"named", -1},
      {L"plain.out", L"", u"", -1},               // no ".mp4": an empty base name
      {L"given.mp4", L"archive-base", u"archive-base", -1},
      {L"full.mp4", L"", u"full", 10},            // the disk fills after ten samples
  };
  for (const Case& c : cases) {
    g_log.Clear();
    SessionSetup s = Recording::Setup(4, c.file);
    s.archiveName = c.archive;
    s.mediaMask = 2;
    Host h(s);
    {
      std::lock_guard<std::mutex> l(g_log.m);
      g_log.failAfter = c.failAfter;
    }
    ASSERT_EQ(h.Request(KRM_PRIME), 0);
    ASSERT_EQ(h.Request(KRM_PLAY), 0);  // the archive alone starts at Play
    for (int i = 0; i < 30; ++i) h.FeedVideo(TheClip().units[size_t(i)], TheClip().keys[size_t(i)] ? 0 : 0x10, uint32_t(i * 66), 66);
    Sleep(300);
    EXPECT_EQ(h.Request(KRM_STOP), 0);
    Message m;
    ASSERT_TRUE(h.WaitFor(KRM_ARCHIVE_DONE, &m, 10000));
    EXPECT_EQ(m.extra, 1u);  // what reached the spool is still written
    EXPECT_EQ(h.Count(KRM_ARCHIVE_SAMPLE_FAILED), c.failAfter < 0 ? 0 : 1);  // once
    std::lock_guard<std::mutex> l(g_log.m);
    EXPECT_EQ(g_log.base, c.base);
    // After the refusal the recorder stops adding.
    EXPECT_EQ(g_log.samples.size(), c.failAfter < 0 ? 30u : size_t(c.failAfter + 1));
  }
}

// An archive alone of the clip's pictures, played through and stopped; its
// KRM_ARCHIVE_DONE in `done`.
bool RecordTheClip(Host& h, Message* done) {
  const Clip& clip = TheClip();
  if (h.Request(KRM_PRIME) != 0 || h.Request(KRM_PLAY) != 0) return false;
  for (size_t i = 0; i < clip.units.size(); ++i)
    h.FeedVideo(clip.units[i], clip.keys[i] ? 0 : 0x10, uint32_t(i * 66), 66);
  Sleep(300);
  return h.Request(KRM_STOP) == 0 && h.WaitFor(KRM_ARCHIVE_DONE, done, 20000);
}

// Files past 2 and 4 GiB (their start a free atom left as a hole): the
// whole recording past 2 GiB, exact; at 4 GiB what fits, whole, and the
// limit named to the host; a file that cannot be made, its cause named.
// Judged by ffmpeg's decoding and by the player's reader, sample by sample.
TEST(Archive, FilesPastTwoGiBAndTheFourGiBLimit) {
  const Clip& clip = TheClip();
  uint64_t half = 0;
  for (size_t i = 0; i < 15; ++i) half += clip.units[i].size();
  struct Case {
    const wchar_t* file;
    uint64_t start;
    unsigned long done;
    const char* said;     // in KRM_ARCHIVE_DONE's text ("" none)
    const char* refusal;  // in KRM_ARCHIVE_SAMPLE_FAILED's (nullptr: none sent)
  };
  const Case cases[] = {
      {L"large2.mp4", (2ull << 30) - half, KR_ARCHIVE_WRITTEN, "", nullptr},
      {L"large3.mp4", (3ull << 30) + 12345, KR_ARCHIVE_WRITTEN, "", nullptr},
      {L"large4.mp4", (4ull << 30) - (1 << 16) - half, KR_ARCHIVE_WRITTEN_TO_SIZE_LIMIT, "File size limit of 4 GiB",
       "File size limit of 4 GiB reached"},
      // Neither the spool nor the file can be made there.
      {L"no-such-dir\\large.mp4", 0, KR_ARCHIVE_FAILED, "cannot create no-such-dir",
       "could not be created: No such file or directory"},
  };
  for (const Case& c : cases) {
    const std::string name = platform::utf16ToUtf8(reinterpret_cast<const char16_t*>(c.file));
    SCOPED_TRACE(name);
    g_log.Clear();
    {
      std::lock_guard<std::mutex> l(g_log.m);
      g_log.fileStart = c.start;
    }
    std::remove(name.c_str());
    SessionSetup s = Recording::Setup(4, c.file);
    s.mediaMask = 2;
    Host h(s);
    Message done, refused;
    ASSERT_TRUE(RecordTheClip(h, &done));
    EXPECT_EQ(done.extra, c.done);
    const std::string told(done.data.begin(), done.data.end());
    EXPECT_NE(told.find(c.said), std::string::npos) << told;
    EXPECT_EQ(told.empty(), !*c.said) << told;
    const bool limit = c.done == KR_ARCHIVE_WRITTEN_TO_SIZE_LIMIT;
    EXPECT_EQ(h.WaitFor(KRM_ARCHIVE_SAMPLE_FAILED, &refused, 0), c.refusal != nullptr);
    if (c.refusal) {
      const std::string why(refused.data.begin(), refused.data.end());
      EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    }
    if (c.done == KR_ARCHIVE_FAILED) {
      EXPECT_EQ(GetFileAttributesW(c.file), INVALID_FILE_ATTRIBUTES);
      continue;
    }
    size_t kept = 0;
    {
      std::lock_guard<std::mutex> l(g_log.m);
      // The refused sample is the last one offered.
      kept = limit ? g_log.samples.size() - 1 : g_log.samples.size();
    }
    if (limit) {
      EXPECT_GT(kept, 0u);
      EXPECT_LT(kept, clip.units.size());
    } else {
      EXPECT_EQ(kept, clip.units.size());
    }
    const std::vector<TrackRead> tracks = ReadBack(name);
    const TrackRead* video = FindTrack(tracks, "MP4V-ES");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->data.size(), kept);
    for (size_t i = 0; i < kept && i < video->data.size(); ++i)
      EXPECT_TRUE(video->data[i] == clip.units[i]) << "picture " << i;
    if (UnderWine()) {
      const std::string check = FfmpegCheck("archive_large", "mp4 " + WorkDirUnix() + "/" + name);
      EXPECT_NE(check.find("\"video_decodes\": true"), std::string::npos) << check;
      const std::string frames = "\"video_frames\": " + std::to_string(kept);
      const size_t at = check.find(frames);
      EXPECT_TRUE(at != std::string::npos && !std::isdigit(uint8_t(check[at + frames.size()]))) << check;
    }
    std::remove(name.c_str());
  }
}

// A whole recording whose name cannot be taken (a folder stands there) is
// kept beside it, and the host is told where; it was deleted unsaid.
TEST(Archive, AWholeFileThatCannotTakeItsNameIsKept) {
  g_log.Clear();
  RemoveDirectoryW(L"taken.mp4");
  ASSERT_TRUE(CreateDirectoryW(L"taken.mp4", nullptr));
  SessionSetup s = Recording::Setup(4, L"taken.mp4");
  s.mediaMask = 2;
  const Clip& clip = TheClip();
  std::string told;
  {
    Host h(s);
    Message done;
    ASSERT_TRUE(RecordTheClip(h, &done));
    EXPECT_EQ(done.extra, static_cast<unsigned long>(KR_ARCHIVE_FAILED));
    told.assign(done.data.begin(), done.data.end());
  }
  RemoveDirectoryW(L"taken.mp4");
  WIN32_FIND_DATAW found;
  HANDLE at = FindFirstFileW(L"taken.mp4.*.part", &found);
  ASSERT_NE(at, INVALID_HANDLE_VALUE) << told;
  FindClose(at);
  const std::string part = platform::utf16ToUtf8(reinterpret_cast<const char16_t*>(found.cFileName));
  EXPECT_NE(told.find(part + " but could not replace taken.mp4"), std::string::npos) << told;
  EXPECT_NE(told.find("it is kept there"), std::string::npos) << told;
  const std::vector<TrackRead> tracks = ReadBack(part);
  const TrackRead* video = FindTrack(tracks, "MP4V-ES");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->data.size(), clip.units.size());
  std::remove(part.c_str());
}

uint32_t Be32(const std::string& p, size_t at) {
  return uint32_t(uint8_t(p[at])) << 24 | uint32_t(uint8_t(p[at + 1])) << 16 | uint32_t(uint8_t(p[at + 2])) << 8 |
         uint8_t(p[at + 3]);
}

// The unit a video packet carries whole (one table entry: word and size).
Bytes VideoUnitOf(const std::string& packet) {
  if (packet.size() < 20) return {};
  const size_t size = Be32(packet, 16);
  return Bytes(packet.begin() + 20, packet.begin() + 20 + std::ptrdiff_t(std::min(size, packet.size() - 20)));
}

// A seeded random run: the host feeds the clip looped with its sound, and
// pauses and plays; viewers join, pause and play in one write, pause alone
// (which ends the session for everyone) and leave, while the archive
// records. Judged at the end: every picture each viewer and the archive
// hold decodes (ffmpeg) equal to the source's, every sound frame is the one
// fed for its time, nothing fed while nobody played is there, and nothing
// is missing where nothing could have been dropped (away from each event
// that could drop a buffer, up to the next key frame).
TEST(Archive, RandomPausesJoinsAndLeaves) {
  // FLUMERA_RANDOM_SEED runs a printed seed again.
  const char* given = std::getenv("FLUMERA_RANDOM_SEED");
  const unsigned seed =
      given ? unsigned(std::strtoul(given, nullptr, 10)) : unsigned(GetTickCount()) ^ unsigned(GetCurrentProcessId() << 16);
  std::printf("RandomPausesJoinsAndLeaves: seed %u\n", seed);
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("seed " + std::to_string(seed));
  unsigned rng = seed;
  const auto random = [&rng](unsigned n) {
    rng = rng * 1103515245u + 12345u;
    return (rng >> 16) % n;
  };
  const Clip& clip = TheClip();
  const size_t group = 15, loops = 6, total = clip.units.size() * loops;
  ASSERT_TRUE(clip.keys[0] && clip.keys[group]);
  g_log.Clear();
  const std::string file = "archive_random.mp4";
  std::remove(file.c_str());
  SessionSetup setup = Recording::Setup(5, std::wstring(file.begin(), file.end()));
  setup.product = {8, 1, 8, 1, 0};
  setup.system.silenceMs = 60000;
  const std::vector<Bytes> amr = AmrFrames(int(total * 1000 / 15 / 20));
  const auto timeOf = [](size_t v) { return uint32_t(v * 1000 / 15); };
  const std::string url = "rtsp://127.0.0.1/live";

  struct Viewer {
    std::unique_ptr<Client> client;
    std::unique_ptr<Receiver> receiver;
    size_t joined = 0, left = SIZE_MAX;  // the units fed next at those moments
  };
  std::vector<std::unique_ptr<Viewer>> viewers;  // every one that played
  std::vector<Viewer*> playing;
  std::vector<size_t> disturbances;  // units before which a buffer could be dropped
  std::vector<bool> fedPlaying(total, false);
  std::vector<bool> soundPlaying(amr.size(), false);
  bool hostPaused = false;
  int events = 0;
  std::string log;
  {
    Host host(setup);
    ASSERT_EQ(host.Request(KRM_PRIME), 0);
    Message m;
    const auto join = [&](size_t v) {
      auto w = std::make_unique<Viewer>();
      w->client = std::make_unique<Client>(host.rtspPort);
      w->client->SendText(Request("SETUP", url, 1, "Transport: RTP/AVP;unicast;client_port=7000-7001\r\n"));
      EXPECT_EQ(w->client->Reply().substr(0, 15), "RTSP/1.0 200 OK");
      const bool wasPlaying = !playing.empty() && !hostPaused;
      w->client->SendText(Request("PLAY", url, 2, "Session: " + std::to_string(host.session->sessionNumber) + "\r\n"));
      EXPECT_EQ(w->client->Reply().substr(0, 15), "RTSP/1.0 200 OK");
      // Primed or paused: the host hears of the client and plays.
      if (!wasPlaying) {
        EXPECT_TRUE(host.WaitFor(KRM_PLAY_REPLY, &m, 5000));
        disturbances.push_back(v);
      }
      w->joined = v;
      w->receiver = std::make_unique<Receiver>(*w->client);
      playing.push_back(w.get());
      viewers.push_back(std::move(w));
      hostPaused = false;
    };
    const auto allGone = [&](size_t v) {
      EXPECT_TRUE(host.WaitFor(KRM_NO_CLIENTS, &m, 5000));
      for (Viewer* w : playing) {
        w->left = v;
        w->receiver->Wait();
      }
      playing.clear();
      hostPaused = false;
      disturbances.push_back(v);
    };
    size_t a = 0;
    for (size_t v = 0; v < total || a < amr.size();) {
      const uint32_t vt = timeOf(v), at = uint32_t(a * 20);
      if (v < total && (a >= amr.size() || vt <= at)) {
        if (v % 3 == 0 && (playing.empty() || random(4) == 0) && events < 40) {
          // An event before this picture.
          ++events;
          if (playing.empty()) {
            log += " join@" + std::to_string(v);
            join(v);
          } else {
            Sleep(100);  // the outputs have taken what came before
            const unsigned k = random(hostPaused ? 3 : 6);
            if (hostPaused && k == 0) {
              log += " play@" + std::to_string(v);
              EXPECT_EQ(host.Request(KRM_PLAY), 0);
              hostPaused = false;
              disturbances.push_back(v);
            } else if (!hostPaused && k == 0) {
              log += " pause@" + std::to_string(v);
              EXPECT_EQ(host.Request(KRM_PAUSE), 0);
              hostPaused = true;
              disturbances.push_back(v);
            } else if (k == 1 && playing.size() < 3) {
              log += " join@" + std::to_string(v);
              join(v);
            } else if (k == 2 || k == 1) {
              const size_t i = random(unsigned(playing.size()));
              log += " leave" + std::to_string(i) + "@" + std::to_string(v);
              Viewer* w = playing[i];
              // It says it goes and reads what the server sent until the
              // server closes the connection.
              shutdown(w->client->Socket(), SD_SEND);
              w->receiver->Wait();
              w->left = v;
              playing.erase(playing.begin() + std::ptrdiff_t(i));
              if (playing.empty()) allGone(v);
            } else if (k == 3 || k == 4) {
              // PAUSE and PLAY in one write: nothing ends, and with every
              // buffer before it taken and none fed meanwhile, nothing is
              // dropped.
              log += " momentary@" + std::to_string(v);
              Sleep(150);
              const std::string session = "Session: " + std::to_string(host.session->sessionNumber) + "\r\n";
              playing[random(unsigned(playing.size()))]->client->SendText(Request("PAUSE", url, 3, session) +
                                                                           Request("PLAY", url, 4, session));
              EXPECT_TRUE(host.WaitFor(KRM_CLIENT_PLAYING, &m, 5000, [](const Message& p) { return p.extra == 1; }));
            } else {
              // A PAUSE alone ends the session for every viewer.
              log += " viewerpause@" + std::to_string(v);
              playing[random(unsigned(playing.size()))]->client->SendText(
                  Request("PAUSE", url, 3, "Session: " + std::to_string(host.session->sessionNumber) + "\r\n"));
              allGone(v);
            }
          }
        }
        const bool live = !playing.empty() && !hostPaused;
        fedPlaying[v] = live;
        host.FeedVideo(clip.units[v % clip.units.size()], clip.keys[v % clip.units.size()] ? 0x00 : 0x10, vt, 66);
        ++v;
      } else {
        const size_t n = std::min<size_t>(5, amr.size() - a);
        for (size_t k = a; k < a + n; ++k) soundPlaying[k] = !playing.empty() && !hostPaused;
        host.FeedAmr(std::vector<Bytes>(amr.begin() + std::ptrdiff_t(a), amr.begin() + std::ptrdiff_t(a + n)), at, 20);
        a += n;
      }
      Sleep(2);
    }
    std::printf("events:%s\n", log.c_str());
    Sleep(500);
    EXPECT_EQ(host.Request(KRM_STOP), 0);
    ASSERT_TRUE(host.WaitFor(KRM_ARCHIVE_DONE, &m, 10000));
    EXPECT_EQ(m.extra, 1u);
    for (Viewer* w : playing) w->receiver->Wait();
  }
  SCOPED_TRACE("events:" + log);
  // Where nothing could have been dropped: away from every event that could
  // drop a buffer (from a few pictures before it to the next key frame).
  const auto nextKey = [&](size_t v) { return (v + group - 1) / group * group; };
  const auto undisturbed = [&](size_t v) {
    for (size_t d : disturbances)
      if (v + 6 >= d && v < nextKey(d) + 1) return false;
    return true;
  };
  // Checks pictures (unit indices with their bytes) and sound (time, frame).
  const auto judge = [&](const std::string& name, const std::vector<size_t>& units, const std::vector<Bytes>& bytes,
                         const std::vector<std::pair<uint32_t, Bytes>>& sound, size_t from, size_t to) {
    SCOPED_TRACE(name);
    for (size_t i = 0; i < units.size(); ++i) {
      ASSERT_LT(units[i], total);
      EXPECT_TRUE(fedPlaying[units[i]]) << "picture " << units[i] << " was fed while nobody played";
      EXPECT_TRUE(bytes[i] == clip.units[units[i] % clip.units.size()]) << units[i];
      if (i == 0 || units[i] != units[i - 1] + 1) {
        EXPECT_TRUE(clip.keys[units[i] % clip.units.size()]) << "after a gap: " << units[i];
      }
      if (i > 0) {
        EXPECT_GT(units[i], units[i - 1]);
      }
    }
    for (size_t v = nextKey(from); v + 5 < to && v < total; ++v)
      if (fedPlaying[v] && undisturbed(v)) {
        EXPECT_NE(std::find(units.begin(), units.end(), v), units.end()) << "picture " << v << " missing";
      }
    std::vector<bool> heard(amr.size(), false);
    for (const auto& f : sound) {
      ASSERT_EQ(f.first % 20, 0u) << f.first;
      const size_t k = f.first / 20;
      ASSERT_LT(k, amr.size());
      Bytes want = amr[k];
      want.back() &= 0xF0;
      Bytes got = f.second;
      got.back() &= 0xF0;  // the file keeps the padding bits as fed
      EXPECT_TRUE(got == want) << "sound frame at " << f.first;
      EXPECT_TRUE(soundPlaying[k]) << "sound at " << f.first << " was fed while nobody played";
      EXPECT_FALSE(heard[k]) << "twice: " << f.first;
      heard[k] = true;
    }
    for (size_t k = 0; k < amr.size(); ++k) {
      const size_t v = k * 20 * 15 / 1000;
      if (soundPlaying[k] && v >= nextKey(from) + 1 && v + 6 < to && undisturbed(v) && undisturbed(v + 1)) {
        EXPECT_TRUE(heard[k]) << "sound frame at " << k * 20 << " missing";
      }
    }
    if (!UnderWine() || units.empty()) return;
    std::vector<std::string> decoded, source;
    ASSERT_TRUE(DecodedPictures(name, bytes, &decoded, &source));
    ASSERT_EQ(decoded.size(), units.size());
    ASSERT_EQ(source.size(), clip.units.size());
    int wrong = 0;
    for (size_t i = 0; i < units.size(); ++i) wrong += decoded[i] != source[units[i] % clip.units.size()];
    EXPECT_EQ(wrong, 0) << "of " << units.size() << " pictures";
  };
  // Each viewer, as its packets came.
  for (size_t i = 0; i < viewers.size(); ++i) {
    std::vector<size_t> units;
    std::vector<Bytes> bytes;
    std::vector<std::pair<uint32_t, Bytes>> sound;
    for (const std::string& p : viewers[i]->receiver->packets) {
      ASSERT_GE(p.size(), 13u);
      const uint32_t stamp = Be32(p, 4);
      if ((uint8_t(p[1]) & 0x7F) == 96) {
        units.push_back((size_t(stamp) * 15 + 999) / 1000);
        Bytes unit = VideoUnitOf(p);
        if (bytes.empty() && unit.size() >= clip.config.size() &&
            std::equal(clip.config.begin(), clip.config.end(), unit.begin()))
          unit.erase(unit.begin(), unit.begin() + std::ptrdiff_t(clip.config.size()));
        bytes.push_back(unit);
      } else {
        std::vector<int> toc;
        size_t at = 13;
        while (at < p.size()) {
          toc.push_back((uint8_t(p[at]) >> 3) & 0x0F);
          if (!(uint8_t(p[at++]) & 0x80)) break;
        }
        for (size_t k = 0; k < toc.size(); ++k) {
          ASSERT_EQ(toc[k], 7);
          ASSERT_LE(at + 31, p.size());
          Bytes f = {uint8_t(7 << 3 | 4)};
          f.insert(f.end(), p.begin() + std::ptrdiff_t(at), p.begin() + std::ptrdiff_t(at + 31));
          sound.emplace_back(stamp / 8 + uint32_t(20 * k), f);
          at += 31;
        }
      }
    }
    judge("viewer" + std::to_string(i), units, bytes, sound, viewers[i]->joined, viewers[i]->left);
  }
  // The archive: its samples read back, with the times they were given.
  std::vector<uint32_t> videoTimes, audioTimes;
  LoggedTimes(&videoTimes, &audioTimes);
  const std::vector<TrackRead> tracks = ReadBack(file);
  const TrackRead* video = FindTrack(tracks, "MP4V-ES");
  const TrackRead* sound = FindTrack(tracks, "AMR");
  ASSERT_NE(video, nullptr);
  ASSERT_NE(sound, nullptr);
  ASSERT_EQ(video->data.size(), videoTimes.size());
  ASSERT_EQ(sound->data.size(), audioTimes.size());
  std::vector<size_t> units;
  for (uint32_t t : videoTimes) units.push_back((size_t(t) * 15 + 999) / 1000);
  std::vector<std::pair<uint32_t, Bytes>> frames;
  for (size_t i = 0; i < audioTimes.size(); ++i) frames.emplace_back(audioTimes[i], sound->data[i]);
  judge("archive", units, video->data, frames, 0, SIZE_MAX);
}

}  // namespace
