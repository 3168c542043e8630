// The streamer under Wine. The engine's parameters fill the live server's
// records as the README's table says; each server message gives its graph
// event; a graph from our sources through the video encoder and the
// multiplexer into the streamer records an MP4 file that our reader lists
// and ffmpeg decodes; the SDP reaches the server's python client; a port in
// use is reported.
#include <winsock2.h>
#include <windows.h>
#include <control.h>
#include <evcode.h>
#include <objbase.h>
#include <strmif.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "events.h"
#include "peers.h"
#include "push_sources.h"
#include "session_builder.h"
#include "streammux/mux_format.h"
#include "streamer/streamer.h"
#include "videoencoder/interfaces.h"

// The base classes expect a factory table and its count to be defined; this one is empty, so
// nothing is registered here and every filter under test is made through CreateFromDll instead.
CFactoryTemplate g_Templates[1] = {};
int g_cTemplates = 0;

namespace {

// ---------------------------------------------------------------- helpers

std::string workDir() {
  // The process's current directory, where the tests write their MP4 files and where the python
  // client's result directory is placed.
  char dir[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, dir);
  return dir;
}

// The address's port stays 0 from the zeroing, so bind lets the system pick an unused loopback
// port; getsockname reads the number back before the socket closes, and the tests hand it to the
// server as its RTSP port.
unsigned short freePort() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  closesocket(s);
  return ntohs(a.sin_port);
}

// Scoped WSAStartup (version 2.2) and WSACleanup: freePort and the port test make socket calls,
// which need Winsock started first.
struct Winsock {
  Winsock() {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  }
  ~Winsock() { WSACleanup(); }
};

// The engine's 96-byte stream table entry.
void entry(unsigned char* e, uint32_t kind, uint32_t bitRate, uint32_t rate, uint16_t version,
           const std::vector<unsigned char>& config, uint32_t id) {
  // Layout as written here: kind at byte 0, bit rate at 8, rate at 12, a 16-bit version at 16, the
  // config's length at 18 and its bytes from 20, the id at 84; bytes 4 to 7 stay zero. Values go
  // in host byte order through memcpy. For the audio entry, config {7} puts 1 at byte 18 and 7 at
  // byte 20.
  std::memset(e, 0, 96);
  auto put32 = [](unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); };
  put32(e, kind);
  put32(e + 8, bitRate);
  put32(e + 12, rate);
  std::memcpy(e + 16, &version, 2);
  const uint16_t n = uint16_t(config.size());
  std::memcpy(e + 18, &n, 2);
  if (n) std::memcpy(e + 20, config.data(), n);
  put32(e + 84, id);
}

// The engine's side of a commit: CommitOutputSettings' parameters in their
// order, then (stream types 2 and 3) CommitEncodingParamToOutput's.
struct EngineCommit {
  long mediaOutput = 4;  // the coded parameter 31
  long streamType = 3;
  long rtspPort = 7070;
  std::wstring file, title = L"Kestrune test clip", author = L"Ada", copyright = L"(c) test",
                     description = L"a pattern", rating = L"G", version = L"Content V3.0 Scrivel V3.0 Build 113";
  long width = 176, height = 144;
  float rate0 = 15.0f, rate1 = 0.0f;
  long interval = 10;
  long videoRate = 64000;
  std::vector<unsigned char> videoConfig;
  long securityCheck = 0;  // the output record's value at byte 44
  // The table the engine keeps alive while it lives.
  unsigned char table[7 * 96] = {};
  // The pointer-and-count record whose address goes out as parameter 48, so it and the table it
  // points at are members that live as long as the EngineCommit, not locals of Commit.
  struct {
    unsigned char* entries;
    ULONG count;
  } tableRecord{table, 0};
  // Parameter 40 gets this record's address: one layer whose data points into videoConfig, which
  // the mapping test later finds copied as the video track's config.
  KRDecoderConfigRecord layers = {};

  // Only OpenBatch is called here; the caller calls ApplyBatch, which on the streamer releases any
  // server and primes a new one. Parameter 49 is sent twice, 1 and then 2, and the rates 27 and 28
  // go as pointers to the float members, which the builder refuses as E_POINTER when null.
  void Commit(IKRStreamerControl* c) {
    // Text goes as a pointer and its length in bytes without the terminator, two per wide
    // character: the rating "G" is sent with size 2.
    auto text = [&](ULONG id, const std::wstring& t) { c->SetParam(id, LONG_PTR(t.c_str()), ULONG(t.size() * 2)); };
    c->OpenBatch();
    // securityCheck goes out as both parameter 5 and 6; with 1 the mapping test expects admission
    // flags 0x0101.
    c->SetParam(5, securityCheck, 0);
    c->SetParam(6, securityCheck, 0);
    c->SetParam(37, 60 * 1000, 0);
    c->SetParam(38, 60, 0);
    c->SetParam(39, 1, 0);
    c->SetParam(49, 1, 0);
    c->SetParam(7, rtspPort, 0);
    c->SetParam(8, 0, 0);
    c->SetParam(9, 0, 0);
    text(10, file);
    text(36, L"");
    text(12, version);
    text(13, title);
    text(14, description);
    text(15, author);
    text(16, copyright);
    text(17, rating);
    c->SetParam(18, width, 0);
    c->SetParam(19, height, 0);
    c->SetParam(31, mediaOutput, 0);
    c->SetParam(23, streamType, 0);
    c->SetParam(24, 0, 0);
    c->SetParam(27, LONG_PTR(&rate0), 0);
    c->SetParam(28, LONG_PTR(&rate1), 0);
    c->SetParam(42, 0, 0);
    c->SetParam(43, 0, 0);
    c->SetParam(44, 0x300, 0);
    c->SetParam(45, 0, 0);
    c->SetParam(46, 0, 0);
    c->SetParam(47, interval, 0);
    // The video entry has rate 0 and id 120, the audio entry 12200 b/s at 8000 with config {7} and
    // id 1. Stream type 2 sends a count of 1, so only the first (video) entry is read; any other
    // type sends both.
    entry(table, 1, ULONG(videoRate), 0, 0x300, {}, 120);
    entry(table + 96, 3, 12200, 8000, 0x300, {7}, 1);
    tableRecord.count = streamType == 2 ? 1 : 2;
    c->SetParam(48, LONG_PTR(&tableRecord), 0);
    c->SetParam(49, 2, 0);
    layers.layerCount = 1;
    layers.size[0] = ULONG(videoConfig.size());
    layers.data[0] = videoConfig.data();
    c->SetParam(40, LONG_PTR(&layers), 0);
    c->SetParam(41, 16384, 0);
  }
};

// ---------------------------------------------------------------- mapping

TEST(StreamerRecords, TheEnginesParametersFillTheServersRecords) {
  // The mapping runs on a SessionBuilder alone, through a stub control, so no server or graph is
  // needed.
  SessionBuilder b;
  // The stub lives on the stack, so AddRef and Release only return 1; SetParam forwards to the
  // builder and the batch, pause and grant calls do nothing.
  struct Cap : IKRStreamerControl {  // feeds the builder through the engine's order
    SessionBuilder* b;
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Reserved1() override { return E_NOTIMPL; }
    STDMETHODIMP SetParam(ULONG id, LONG_PTR v, ULONG s) override { return b->SetParam(id, v, s); }
    STDMETHODIMP OpenBatch() override { return S_OK; }
    STDMETHODIMP ApplyBatch() override { return S_OK; }
    STDMETHODIMP SetPauseState(long) override { return S_OK; }
    STDMETHODIMP Grant(ULONG, BYTE) override { return S_OK; }
  } cap;
  cap.b = &b;
  EngineCommit e;
  e.file = L"C:\\clips\\out.mp4";
  // Output mask 4 is the file and 1 UDP/RTP, so the mask checked below is 5.
  e.mediaOutput = 4 + 1;  // UDP/RTP and the file
  e.rtspPort = 8554;
  e.videoConfig = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 9};
  e.securityCheck = 1;
  e.Commit(&cap);
  // Calls made after the commit: an id the builder does not know gives S_FALSE, and parameter 27
  // with a null pointer gives E_POINTER; neither changes what was set.
  EXPECT_EQ(b.SetParam(99, 1, 0), S_FALSE);  // unknown: ignored
  EXPECT_EQ(b.SetParam(27, 0, 0), E_POINTER);

  // Build fills a whole SessionRecords; the session's track table points at the table inside the
  // same records, which the trackTable check confirms.
  SessionRecords r;
  b.Build(&r);
  const _tagSESSIONINFO& s = r.session;
  EXPECT_EQ(s.rtspPorts[0], 8554u);
  EXPECT_EQ(std::wstring(s.outputFileName), e.file);
  EXPECT_EQ(std::wstring(s.title), e.title);
  EXPECT_EQ(std::wstring(s.information), e.description);
  EXPECT_EQ(std::wstring(s.author), e.author);
  EXPECT_EQ(std::wstring(s.copyright), e.copyright);
  EXPECT_EQ(std::wstring(s.rating), e.rating);
  EXPECT_EQ(std::wstring(s.version), e.version);
  EXPECT_EQ(std::wstring(s.archiveName), L"");
  EXPECT_EQ(s.frameWidth, 176);
  EXPECT_EQ(s.frameHeight, 144);
  EXPECT_EQ(s.frameRateBase, 15.0f);
  EXPECT_EQ(s.outputMask, 5u);
  EXPECT_EQ(s.mediaMask, 3u);
  EXPECT_EQ(s.secondLayer, 0u);
  EXPECT_EQ(s.iFrameInterval, 10);
  EXPECT_EQ(s.decodeBufferSize, 16384u);
  EXPECT_EQ(s.versionMajor, 3);
  EXPECT_EQ(s.versionMinor, 0);
  // The security check makes framed and device clients wait for the host;
  // the listener leaves room for device clients beside the framed ones.
  EXPECT_EQ(r.product.admissionFlags, 0x0101u);
  // The listeners times their clients per listener must exceed the framed clients, so device
  // clients find room beside framed ones.
  EXPECT_GT(r.product.listenerPorts * r.product.maxClientsPerListener, r.product.maxFramedClients);
  EXPECT_EQ(r.system.silenceMs, 60000u);
  EXPECT_EQ(r.system.monitorInterval, 60000u);
  EXPECT_EQ(r.system.monitorCount, 1u);
  ASSERT_EQ(s.trackTable, &r.table);
  ASSERT_EQ(r.table.count, 2u);
  const KRTrackRecord& v = r.tracks[0];
  EXPECT_EQ(v.kind, 1u);
  EXPECT_EQ(v.bitRate, 64000u);
  EXPECT_EQ(v.payloadNumber, 120u);
  EXPECT_EQ(v.versionMajor, 3);
  ASSERT_EQ(v.configLength, e.videoConfig.size());  // from parameter 40
  EXPECT_EQ(std::memcmp(v.config, e.videoConfig.data(), v.configLength), 0);
  const KRTrackRecord& a = r.tracks[1];
  EXPECT_EQ(a.kind, 3u);
  EXPECT_EQ(a.bitRate, 12200u);
  EXPECT_EQ(a.audioTimeScale, 8000u);
  EXPECT_EQ(a.payloadNumber, 1u);  // the packets' stream id 0, plus one
  ASSERT_EQ(a.configLength, 1);
  EXPECT_EQ(a.config[0], 7);

  // Stream types to media masks.
  const long types[][2] = {{1, 1}, {2, 2}, {3, 3}, {5, 5}, {9, 0}};
  // The builder keeps every earlier parameter, so between builds only the stream type changes.
  for (const auto& t : types) {
    b.SetParam(23, t[0], 0);
    b.Build(&r);
    EXPECT_EQ(r.session.mediaMask, unsigned(t[1])) << t[0];
  }
}

// EventsFor gives at most two events per message, the size of the array; the table lists the
// codes, and p1 and p2 are compared only for kNone, since for kRecord and kPortText the streamer's
// Handle replaces them with a kept block and its length.
TEST(StreamerEvents, EachMessageGivesItsEvent) {
  struct K {
    int type;
    unsigned long extra;
    std::vector<long> codes;
    LONG_PTR p1, p2;
    GraphEvent::Block block;
  };
  // KRM_CLIENT_PLAYING with extra 1 adds a second event; KRM_ARCHIVE_DONE gives EC_KR_STOPPED for
  // extra 1 and 2 and EC_KR_ERROR for 0; a reply type such as KRM_PRIME_REPLY gives none, since
  // Handle passes replies to the waiting Request instead.
  const K cases[] = {
      {KRM_CLIENT_PLAYING, 0, {EC_KR_CONNECTED}, 0, 0, GraphEvent::kNone},
      {KRM_CLIENT_PLAYING, 1, {EC_KR_CONNECTED, EC_KR_CUSTOM_3}, 0, 0, GraphEvent::kNone},
      {KRM_NO_CLIENTS, 0, {EC_KR_CONNECTION_PAUSED}, 0, 0, GraphEvent::kNone},
      {KRM_PAUSED_BY_CLIENT, 0, {EC_KR_CUSTOM_2}, 0, 0, GraphEvent::kNone},
      {KRM_ADMISSION, 0, {EC_KR_SECURITY_CHECK}, 0, 0, GraphEvent::kRecord},
      {KRM_CLIENT_NOTICE, 0, {EC_KR_CLIENT_STATUS}, 0, 0, GraphEvent::kRecord},
      {KRM_PORT_FAILURE, 7070, {EC_KR_PORT_ERROR}, 0, 0, GraphEvent::kPortText},
      {KRM_ARCHIVE_SAMPLE_FAILED, 0, {EC_KR_ERROR}, 4, LONG_PTR(0x800A1389), GraphEvent::kNone},
      {KRM_ARCHIVE_DONE, 1, {EC_KR_STOPPED}, 0, 0, GraphEvent::kNone},
      {KRM_ARCHIVE_DONE, 2, {EC_KR_STOPPED}, 1, 0, GraphEvent::kNone},
      {KRM_ARCHIVE_DONE, 0, {EC_KR_ERROR}, 4, LONG_PTR(0x800A138A), GraphEvent::kNone},
      {KRM_PRIME_REPLY, 0, {}, 0, 0, GraphEvent::kNone},
  };
  for (const K& k : cases) {
    GraphEvent ev[2];
    const int n = EventsFor(k.type, k.extra, ev);
    ASSERT_EQ(n, int(k.codes.size())) << k.type;
    for (int i = 0; i < n; ++i) EXPECT_EQ(ev[i].code, k.codes[size_t(i)]) << k.type;
    if (n) {
      EXPECT_EQ(ev[0].block, k.block) << k.type;
      if (k.block == GraphEvent::kNone) {
        EXPECT_EQ(ev[0].p1, k.p1);
        EXPECT_EQ(long(ev[0].p2), long(k.p2));
      }
    }
  }
}

// ---------------------------------------------------------------- graphs

struct Graph {
  // The interfaces one test graph needs, released together in the destructor.
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IMediaEventEx* events = nullptr;
  IBaseFilter *enc = nullptr, *mux = nullptr, *streamer = nullptr;
  IKRStreamerControl* ctl = nullptr;
  TestVideoSource* video = nullptr;
  TestAmrSource* audio = nullptr;
  std::vector<IPin*> pins;

  // Finds a pin by its name and keeps the reference in pins, so the destructor releases each pin
  // this Graph looked up.
  IPin* pin(IBaseFilter* f, const wchar_t* id) {
    IPin* p = nullptr;
    f->FindPin(id, &p);
    if (p) pins.push_back(p);
    return p;
  }

  // `layerRate`: the pictures/s coded of the 15/s source.
  bool Build(int frames, int packets, float layerRate = 15.0f) {
    // Creates the graph and the three filters from their DLLs, adds the two local sources, sets
    // the encoder up, then connects video to encoder, encoder and audio to the multiplexer, and
    // the multiplexer to "KRStreamer Input", whose CheckMediaType takes only MEDIATYPE_Stream of
    // subtype KRMuxStream. Any failed creation or connection returns false.
    if (CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         reinterpret_cast<void**>(&graph)) != S_OK)
      return false;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
    if (CreateFromDll(VIDENC_DLL, CLSID_KRVideoEncoder, IID_IBaseFilter, reinterpret_cast<void**>(&enc)) != S_OK ||
        CreateFromDll(MUX_DLL, CLSID_KRStreamMux, IID_IBaseFilter, reinterpret_cast<void**>(&mux)) != S_OK ||
        CreateFromDll(STREAMER_DLL, CLSID_KRStreamer, IID_IBaseFilter, reinterpret_cast<void**>(&streamer)) != S_OK)
      return false;
    streamer->QueryInterface(IID_IKRStreamerControl, reinterpret_cast<void**>(&ctl));
    video = new TestVideoSource(176, 144, MEDIASUBTYPE_RGB24, frames, 15.0);
    audio = new TestAmrSource(7, 3, packets, 0);
    // The test keeps its own reference to each source so it can still call WaitFinished after the
    // graph's release; these references are dropped last in the destructor.
    video->NonDelegatingAddRef();
    audio->NonDelegatingAddRef();
    graph->AddFilter(video, L"video");
    graph->AddFilter(audio, L"audio");
    graph->AddFilter(enc, L"Video encoder");
    graph->AddFilter(mux, L"KRStreamMux filter");
    graph->AddFilter(streamer, L"KRStreamer filter");
    IVidEncCfg* cfg = nullptr;
    enc->QueryInterface(IID_IVidEncCfg, reinterpret_cast<void**>(&cfg));
    // The same frame size, rate, bit rate and I-frame interval as EngineCommit's defaults, so the
    // server's records and the SDP agree with the coded stream.
    long w = 176, h = 144, interval = 10, rate = 64000;
    float fps = 15.0f;
    cfg->SetFrameSize(&w, &h);
    cfg->SetSourceFrameRate(&fps);
    cfg->SetLayerFrameRate(0, &layerRate);
    cfg->SetLayerBitRate(0, &rate);
    cfg->SetIFrameInterval(&interval);
    cfg->Release();
    return graph->ConnectDirect(video->GetPin(0), pin(enc, L"Video in"), nullptr) == S_OK &&
           graph->ConnectDirect(pin(enc, L"Video out"), pin(mux, L"Video in"), nullptr) == S_OK &&
           graph->ConnectDirect(audio->GetPin(0), pin(mux, L"Audio in"), nullptr) == S_OK &&
           graph->ConnectDirect(pin(mux, L"Output"), pin(streamer, L"KRStreamer Input"), nullptr) == S_OK;
  }

  // size goes in as the buffer's capacity of 50 and comes back as the bytes written; the result
  // becomes videoConfig, so parameter 40 and the SDP's config= carry the encoder's own bytes.
  std::vector<unsigned char> VideoConfig() {
    IVidEncCfg* cfg = nullptr;
    enc->QueryInterface(IID_IVidEncCfg, reinterpret_cast<void**>(&cfg));
    BYTE buf[50];
    long size = 50;
    cfg->GetDecoderConfig(0, buf, &size);
    long further = 0;
    cfg->GetDecodeBufferSize(&further);
    cfg->Release();
    return std::vector<unsigned char>(buf, buf + size);
  }

  // The next event of code (others are skipped), with its parameters.
  bool WaitEvent(long code, DWORD ms, LONG_PTR* p1 = nullptr, LONG_PTR* p2 = nullptr, std::string* block = nullptr) {
    // The deadline is compared as a signed difference, so a tick count that wraps still ends the
    // wait. Each GetEvent waits at most 100 ms; events of other codes are freed and skipped. A
    // block is copied before its parameters are freed: a port error's p1 points at the text and p2
    // is 5 for port 7070.
    const DWORD until = GetTickCount() + ms;
    while (int(until - GetTickCount()) > 0) {
      long c;
      LONG_PTR a, b;
      if (events->GetEvent(&c, &a, &b, 100) != S_OK) continue;
      const bool hit = c == code;
      if (hit) {
        if (p1) *p1 = a;
        if (p2) *p2 = b;
        if (block && a && b > 0) block->assign(reinterpret_cast<const char*>(a), size_t(b));
      }
      events->FreeEventParams(c, a, b);
      if (hit) return true;
    }
    return false;
  }

  // The graph is stopped first, so the streamer stops its server while the graph still holds it;
  // then pins, interfaces and the graph are released, the filters, and last the sources.
  ~Graph() {
    if (control) control->Stop();
    for (IPin* p : pins) p->Release();
    if (ctl) ctl->Release();
    if (events) events->Release();
    if (control) control->Release();
    if (graph) graph->Release();
    for (IBaseFilter* f : {enc, mux, streamer})
      if (f) f->Release();
    if (video) video->NonDelegatingRelease();
    if (audio) audio->NonDelegatingRelease();
  }
};

// Each test enters the multithreaded COM apartment for its whole scope.
struct ComScope {
  ComScope() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~ComScope() { CoUninitialize(); }
};

TEST(StreamerGraph, RecordsAFileOurReaderListsAndFfmpegDecodes) {
  ComScope com;
  Winsock ws;
  const std::string file = workDir() + "\\streamer-graph.mp4";
  std::remove(file.c_str());
  {
    Graph g;
    // 45 pictures at 15/s are 3 s; the AMR source's 50 packets later count as 150 frames.
    ASSERT_TRUE(g.Build(45, 50));  // 3 s of video at 15/s, 3 s of AMR
    EngineCommit e;
    e.file = std::wstring(file.begin(), file.end());
    // With output mask 4 alone, the streamer's WaitUntilDue holds each sample until its time on
    // the graph's clock.
    e.mediaOutput = 4;  // file only
    e.rtspPort = freePort();
    e.videoConfig = g.VideoConfig();
    e.Commit(g.ctl);
    ASSERT_EQ(g.ctl->ApplyBatch(), S_OK);
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    EXPECT_TRUE(g.video->WaitFinished(60000));
    EXPECT_TRUE(g.audio->WaitFinished(60000));
    EXPECT_TRUE(g.WaitEvent(EC_COMPLETE, 30000));
    // EC_COMPLETE comes when the streamer's input ends, which sets the streamer's end-of-stream
    // flag: the Stop that follows sends KRM_STOP with a stop time of 0, leaving the samples' own
    // times as they came.
    Sleep(500);  // the server's outputs take the last buffers
    g.control->Stop();
    // The archive is written at Stop: EC_KR_STOPPED.
    EXPECT_TRUE(g.WaitEvent(EC_KR_STOPPED, 20000));
  }
  // The file is looked for only after the Graph's destructor has stopped and released the
  // streamer.
  ASSERT_TRUE(WaitForFile(file, 5000));

  const Ran info = RunWindows(WindowsPath(MP4INFO_EXE), "\"" + file + "\"", "mp4info");
  EXPECT_EQ(info.exitCode, 0) << info.output;
  // One sample per picture; the AMR packets' frames one sample each (the
  // server's archive drops what it still holds back for interleaving at Stop,
  // at most one packet of 3 frames).
  EXPECT_NE(info.output.find("MP4V-ES, time scale 1000, media duration 3000, 45 samples"), std::string::npos)
      << info.output;
  // The AMR count is the number after the next ", " following "media duration" in the AMR line,
  // read with atoi.
  const size_t amr = info.output.find("AMR, time scale 1000");
  ASSERT_NE(amr, std::string::npos) << info.output;
  const size_t comma = info.output.find(", ", info.output.find("media duration", amr) + 1);
  const int amrSamples = std::atoi(info.output.c_str() + comma + 2);
  // 150 frames came in; up to one packet of 3 frames held back for interleaving is dropped, so 147
  // to 150.
  EXPECT_GE(amrSamples, 147) << info.output;
  EXPECT_LE(amrSamples, 150) << info.output;
  EXPECT_NE(info.output.find("Kestrune test clip"), std::string::npos) << info.output;

  // The steps below start ffmpeg only under Wine; without it the test ends here as skipped.
  if (!UnderWine()) GTEST_SKIP() << "ffmpeg is started through Wine";
  const Ran ff = RunUnix("/usr/bin/ffmpeg -nostdin -v error -xerror -i " + UnixPath(file) +
                             " -map 0:v -f framecrc -", "ffmpeg");
  EXPECT_EQ(ff.exitCode, 0) << ff.output;
  size_t frames = 0;
  // framecrc lines for stream 0 start with "0,"; each one counts one decoded picture.
  for (size_t p = ff.output.find("\n0,"); p != std::string::npos; p = ff.output.find("\n0,", p + 1)) ++frames;
  EXPECT_EQ(frames, 45u) << ff.output;
  // The intra pictures (every 10th) are the sync samples: ffmpeg flags the
  // others' packets F=0x0.
  const Ran copy = RunUnix("/usr/bin/ffmpeg -nostdin -v error -i " + UnixPath(file) + " -map 0:v -c copy -f framecrc -",
                           "ffmpeg-copy");
  EXPECT_EQ(copy.exitCode, 0) << copy.output;
  std::vector<bool> sync;
  // A line with no "F=" marks a sync packet; with an I-frame interval of 10, only pictures 0, 10,
  // 20, 30 and 40 should be sync.
  for (size_t p = copy.output.find("\n0,"); p != std::string::npos; p = copy.output.find("\n0,", p + 1)) {
    const size_t end = copy.output.find('\n', p + 1);
    sync.push_back(copy.output.substr(p, end - p).find("F=") == std::string::npos);
  }
  ASSERT_EQ(sync.size(), 45u) << copy.output;
  for (size_t i = 0; i < sync.size(); ++i) EXPECT_EQ(sync[i], i % 10 == 0) << i;
}

// A Stop on a clock ends the file's last picture where the run stopped:
// the archive holds each sample until its time, so the picture of 1/s that
// went up at 1 s was written to 2 s, past a Stop at 1.7 s. The sound, ended
// at 0.3 s, says nothing of where the run stopped (the old rule kept the
// picture whole there).
TEST(StreamerGraph, AStopOnAClockEndsTheLastPictureWhereTheRunStopped) {
  ComScope com;
  Winsock ws;
  const std::string file = workDir() + "\\streamer-stop.mp4";
  std::remove(file.c_str());
  DWORD ran = 0;
  {
    Graph g;
    // The 15/s source coded at 1 picture/s gives pictures at 0, 1 and 2 s; 5 AMR packets end the
    // sound at 0.3 s, well before the Stop.
    ASSERT_TRUE(g.Build(45, 5, 1.0f));  // 3 s of pictures coded at 1/s, 0.3 s of AMR
    EngineCommit e;
    e.file = std::wstring(file.begin(), file.end());
    e.mediaOutput = 4;
    e.rtspPort = freePort();
    e.videoConfig = g.VideoConfig();
    e.Commit(g.ctl);
    ASSERT_EQ(g.ctl->ApplyBatch(), S_OK);
    const DWORD begun = GetTickCount();
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    // The graph is still running at Stop, so the streamer reads the clock's stream time, about
    // 17,000,000 units of 100 ns, and StopTime turns it into 1700 ms for KRM_STOP.
    Sleep(1700);
    g.control->Stop();
    // ran is measured after Stop returns, so it is an upper bound on the clock's time the streamer
    // read.
    ran = GetTickCount() - begun;
    EXPECT_TRUE(g.WaitEvent(EC_KR_STOPPED, 20000));
  }
  ASSERT_TRUE(WaitForFile(file, 5000));
  const Ran info = RunWindows(WindowsPath(MP4INFO_EXE), "\"" + file + "\"", "mp4info-stop");
  EXPECT_EQ(info.exitCode, 0) << info.output;
  const size_t video = info.output.find("MP4V-ES, time scale 1000, media duration ");
  ASSERT_NE(video, std::string::npos) << info.output;
  long duration = 0, samples = 0;
  ASSERT_EQ(std::sscanf(info.output.c_str() + video, "MP4V-ES, time scale 1000, media duration %ld, %ld samples",
                        &duration, &samples),
            2)
      << info.output;
  std::printf("stopped %lu ms after Run: %ld pictures to %ld ms\n", static_cast<unsigned long>(ran), samples, duration);
  // Pictures at 0 and 1 s were due by the Stop; the second has a length, ending past 1000 ms but
  // before 2000 ms and no later than ran.
  EXPECT_EQ(samples, 2) << "the pictures due by the Stop";
  EXPECT_GT(duration, 1000) << "the last picture has no length";
  EXPECT_LT(duration, 2000) << "the last picture past the Stop";
  EXPECT_LE(duration, long(ran)) << "the last picture past the Stop";
}

TEST(StreamerGraph, ThePythonClientGetsTheSdp) {
  if (!UnderWine()) GTEST_SKIP() << "the python client is started through Wine";
  ComScope com;
  Winsock ws;
  Graph g;
  ASSERT_TRUE(g.Build(10, 10));
  EngineCommit e;
  // UDP/RTP only: ApplyBatch primes the server and its RTSP port answers DESCRIBE with no Run.
  e.mediaOutput = 1;  // UDP/RTP
  e.rtspPort = freePort();
  e.videoConfig = g.VideoConfig();
  e.Commit(g.ctl);
  ASSERT_EQ(g.ctl->ApplyBatch(), S_OK);
  const Ran sdp = RunUnix("/usr/bin/python3 " + std::string(RTSP_CLIENT) + " describe rtsp://127.0.0.1:" +
                              std::to_string(e.rtspPort) + "/live --timeout 20",
                          "sdp");
  EXPECT_EQ(sdp.exitCode, 0) << sdp.output;
  std::string hex;
  // The config as lowercase hex, two digits per byte, as the SDP's config= line carries it.
  for (unsigned char c : e.videoConfig) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  // Title, author, version, payload number 120, I-frame interval, frame size and decode buffer
  // size all come from EngineCommit's defaults and the encoder's config.
  for (const std::string& line :
       {std::string("s=Kestrune test clip"), std::string("a=author:Ada"), std::string("a=version:Content V3.0"),
        std::string("a=content_version:3.0"), std::string("m=video 0 RTSP/KRP 120"),
        std::string("a=rtpmap:120 KRMP4V-ES/1000"), std::string("a=I_frame_interval:10"),
        "config=" + hex + ";framesize=176-144;decode_buf=16384", std::string("m=audio 0 RTSP/KRP 96"),
        std::string("a=rtpmap:96 AMR/8000")})
    EXPECT_NE(sdp.output.find(line), std::string::npos) << line << "\n" << sdp.output;
}

TEST(StreamerGraph, APlayerThatConnectsIsReportedAndReceivesTheStream) {
  if (!UnderWine()) GTEST_SKIP() << "the python client is started through Wine";
  ComScope com;
  Winsock ws;
  Graph g;
  ASSERT_TRUE(g.Build(45, 50));
  EngineCommit e;
  e.mediaOutput = 1;  // UDP/RTP: the engine primes and waits for a player
  e.rtspPort = freePort();
  e.videoConfig = g.VideoConfig();
  e.Commit(g.ctl);
  ASSERT_EQ(g.ctl->ApplyBatch(), S_OK);
  // The python client writes its results under this directory and creates the done file when it
  // finishes.
  const std::string dir = UnixPath(workDir()) + "/live-client";
  const std::string done = dir + ".done";
  std::remove(WindowsPath(done).c_str());
  std::string cmd = "/usr/bin/python3 " + std::string(RTSP_CLIENT) + " receive rtsp://127.0.0.1:" +
                    std::to_string(e.rtspPort) + "/live --out " + dir + " --ffmpeg --timeout 60 --done " + done;
  ASSERT_TRUE(StartHostProgram(cmd));
  // The player's PLAY: EC_KR_CONNECTED; then the engine runs the graph.
  ASSERT_TRUE(g.WaitEvent(EC_KR_CONNECTED, 30000));
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  EXPECT_TRUE(g.video->WaitFinished(60000));
  EXPECT_TRUE(g.audio->WaitFinished(60000));
  EXPECT_TRUE(g.WaitEvent(EC_COMPLETE, 30000));
  Sleep(1000);  // the sender's queue empties
  // SetPauseState was never called, so keepClients is 0 and the streamer sends KRM_STOP rather
  // than KRM_PAUSE.
  g.control->Stop();  // END_OF_STREAM to the player
  ASSERT_TRUE(WaitForFile(WindowsPath(done), 90000)) << "the python client did not finish";
  const std::string result = ReadWholeFile(WindowsPath(dir + "/result.json"));
  // All 45 video units and 150 AMR frames are expected, with the end of stream, decoding and
  // sequence order reported in result.json.
  for (const char* want : {"\"video_units\": 45", "\"amr_frames\": 150", "\"end_of_stream\": true",
                           "\"video_decodes\": true", "\"amr_decodes\": true", "\"sequences_in_order\": true"})
    EXPECT_NE(result.find(want), std::string::npos) << want << "\n" << result;
}

TEST(StreamerGraph, APortInUseFailsThePrimeWithItsEvent) {
  ComScope com;
  Winsock ws;
  Graph g;
  ASSERT_TRUE(g.Build(5, 5));
  // Hold the port.
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(freePort());
  // A zeroed address binds every interface; listening keeps the chosen port in use through the
  // prime.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(s, 1);
  EngineCommit e;
  e.mediaOutput = 1;
  e.rtspPort = ntohs(a.sin_port);
  e.videoConfig = g.VideoConfig();
  e.Commit(g.ctl);
  // The server cannot open its port, the prime's reply is not OK, and Prime releases the server
  // and returns E_FAIL.
  EXPECT_EQ(g.ctl->ApplyBatch(), E_FAIL);
  std::string text;
  LONG_PTR p2 = 0;
  EXPECT_TRUE(g.WaitEvent(EC_KR_PORT_ERROR, 5000, nullptr, &p2, &text));
  // Handle formats the port with "%lu" and keeps its length plus one, so the block ends in a NUL.
  EXPECT_EQ(text, std::to_string(e.rtspPort) + std::string(1, '\0'));
  closesocket(s);
  // Grant without a server is refused; the pause state is taken.
  EXPECT_EQ(g.ctl->Grant(1, 1), E_UNEXPECTED);
  EXPECT_EQ(g.ctl->SetPauseState(1), S_OK);
}

}  // namespace
