// The video encoder filter under Wine: its interfaces in the slots the
// engine calls, in the engine's order; a graph from a pattern source through
// the encoder, whose samples our decoder turns back into the preview's
// pictures exactly; and the still picture.
#include <windows.h>
#include <control.h>
#include <objbase.h>
#include <strmif.h>
#include <amvideo.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "push_sources.h"
#include "video/vdec.h"
#include "videoenc/convert.h"
#include "videoencoder/interfaces.h"

// The test program is no COM server; the base layer wants the templates.
CFactoryTemplate g_Templates[1] = {};
int g_cTemplates = 0;

namespace {

// Calls slot `method` after IUnknown's three, as a caller built against
// another header would.
template <typename... A>
HRESULT callSlot(IUnknown* itf, int method, A... args) {
  using Fn = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, A...);
  void** vtable = *reinterpret_cast<void***>(itf);
  return reinterpret_cast<Fn>(vtable[3 + method - 1])(itf, args...);
}

struct Com {
  Com() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~Com() { CoUninitialize(); }
};

IBaseFilter* newEncoder() {
  IBaseFilter* f = nullptr;
  EXPECT_EQ(CreateFromDll(VIDENC_DLL, CLSID_KRVideoEncoder, IID_IBaseFilter, reinterpret_cast<void**>(&f)), S_OK);
  return f;
}

TEST(VideoEncoderFilter, TakesTheEnginesCallsInOrderInTheirSlots) {
  Com com;
  IBaseFilter* f = newEncoder();
  ASSERT_TRUE(f);
  IUnknown* cfg = nullptr;
  ASSERT_EQ(f->QueryInterface(IID_IVidEncCfg, reinterpret_cast<void**>(&cfg)), S_OK);
  // CommitVideoEncoderSettings: 4, 5, 12, 4, 6, 8, 10, 14, 28; then 35 and 34.
  long w = 177, h = 143;
  EXPECT_EQ(callSlot(cfg, 4, &w, &h), S_OK);
  EXPECT_EQ(w, 176);  // even sizes only
  EXPECT_EQ(h, 142);
  w = h = 0;
  EXPECT_EQ(callSlot(cfg, 5, &w, &h), S_OK);
  EXPECT_EQ(w, 176);
  long layers = 2;
  EXPECT_EQ(callSlot(cfg, 12, &layers), VIDENC_E_ONE_LAYER);
  EXPECT_EQ(layers, 1);
  w = 176;
  h = 144;
  EXPECT_EQ(callSlot(cfg, 4, &w, &h), S_OK);
  float source = 300.0f;
  EXPECT_EQ(callSlot(cfg, 6, &source), S_OK);
  EXPECT_EQ(source, 240.0f);  // written back within range
  float rate = 10.0f;
  EXPECT_EQ(callSlot(cfg, 8, 0L, &rate), S_OK);
  EXPECT_EQ(callSlot(cfg, 8, 1L, &rate), VIDENC_E_ONE_LAYER);
  long bitRate = 48000;
  EXPECT_EQ(callSlot(cfg, 10, 0L, &bitRate), S_OK);
  long interval = -1;
  EXPECT_EQ(callSlot(cfg, 14, &interval), S_OK);
  EXPECT_EQ(callSlot(cfg, 28, 1L), S_OK);
  EXPECT_EQ(callSlot(cfg, 16, 3L), S_OK);
  EXPECT_EQ(callSlot(cfg, 18, 2L), S_OK);
  BYTE config[50];
  long size = 50;
  EXPECT_EQ(callSlot(cfg, 35, 0L, config, &size), S_OK);
  EXPECT_GT(size, 20);
  EXPECT_LE(size, 50);
  VideoDecoder dec;
  int dw = 0, dh = 0;
  ASSERT_EQ(vdec_create_get_size(&dec, config, size, &dw, &dh), 1);
  vdec_destroy(&dec);
  EXPECT_EQ(dw, 176);
  EXPECT_EQ(dh, 144);
  long small = 10;
  EXPECT_EQ(callSlot(cfg, 35, 0L, config, &small), VIDENC_E_BUFFER_TOO_SMALL);
  long further = 0;
  EXPECT_EQ(callSlot(cfg, 34, &further), S_OK);
  EXPECT_GT(further, 0);
  // Slots the engine does not call.
  for (int m : {2, 3, 7, 9, 11, 13, 15, 17, 19, 20, 27, 29, 33}) EXPECT_EQ(callSlot(cfg, m), E_NOTIMPL) << m;
  cfg->Release();

  IUnknown* stats = nullptr;
  ASSERT_EQ(f->QueryInterface(IID_IVidEncStats, reinterpret_cast<void**>(&stats)), S_OK);
  // The engine's order: second, first, fifth, third, eighth.
  long a = -1, b = -1;
  EXPECT_EQ(callSlot(stats, 2, &a, &b), S_OK);
  EXPECT_EQ(b, 48000);
  ULONG frames = 7;
  EXPECT_EQ(callSlot(stats, 1, &frames), S_OK);
  EXPECT_EQ(frames, 0u);
  ULONG kb = 1, rest = 1;
  EXPECT_EQ(callSlot(stats, 5, -1L, &kb, &rest), S_OK);
  EXPECT_EQ(kb + rest, 0u);
  ULONG layerFrames = 7;
  EXPECT_EQ(callSlot(stats, 3, -1L, &layerFrames), S_OK);
  EXPECT_EQ(layerFrames, 0u);
  ULONG dropped = 9;
  EXPECT_EQ(callSlot(stats, 8, &dropped), S_OK);
  EXPECT_EQ(dropped, 0u);
  stats->Release();
  f->Release();
}

struct GraphCase {
  const char* name;
  int srcW, srcH;
  bool rgb;
  double srcFps;
  int frames;
  long encW, encH;
  float layerFps;
  long interval;
  int expectedPictures;
};

class VideoEncoderGraph : public ::testing::TestWithParam<GraphCase> {};

TEST_P(VideoEncoderGraph, OurDecoderTurnsTheSamplesIntoThePreviewPictures) {
  const GraphCase& c = GetParam();
  Com com;
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  IBaseFilter* enc = newEncoder();
  ASSERT_TRUE(enc);
  auto* source = new TestVideoSource(c.srcW, c.srcH, c.rgb ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_KRI420, c.frames, c.srcFps);
  auto* sink = new TestCaptureSink(MEDIATYPE_Video);
  auto* preview = new TestCaptureSink(MEDIATYPE_Video);
  source->NonDelegatingAddRef();
  sink->NonDelegatingAddRef();
  preview->NonDelegatingAddRef();
  ASSERT_EQ(graph->AddFilter(source, L"source"), S_OK);
  ASSERT_EQ(graph->AddFilter(enc, L"Video encoder"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink, L"sink"), S_OK);
  ASSERT_EQ(graph->AddFilter(preview, L"preview"), S_OK);

  IVidEncCfg* cfg = nullptr;
  ASSERT_EQ(enc->QueryInterface(IID_IVidEncCfg, reinterpret_cast<void**>(&cfg)), S_OK);
  long w = c.encW, h = c.encH, bitRate = 96000, interval = c.interval;
  float src = float(c.srcFps), layer = c.layerFps;
  cfg->SetFrameSize(&w, &h);
  cfg->SetSourceFrameRate(&src);
  cfg->SetLayerFrameRate(0, &layer);
  cfg->SetLayerBitRate(0, &bitRate);
  cfg->SetIFrameInterval(&interval);

  IPin *in = nullptr, *out = nullptr, *pv = nullptr;
  ASSERT_EQ(enc->FindPin(L"Video in", &in), S_OK);
  ASSERT_EQ(enc->FindPin(L"Video out", &out), S_OK);
  ASSERT_EQ(enc->FindPin(L"Video preview", &pv), S_OK);
  ASSERT_EQ(graph->ConnectDirect(source->GetPin(0), in, nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(out, sink->GetPin(0), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(pv, preview->GetPin(0), nullptr), S_OK);

  IMediaControl* control = nullptr;
  ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
  EXPECT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_TRUE(source->WaitFinished(60000));
  EXPECT_TRUE(sink->WaitEndOfStream(10000));
  EXPECT_TRUE(preview->WaitEndOfStream(10000));

  IVidEncStats* stats = nullptr;
  ASSERT_EQ(enc->QueryInterface(IID_IVidEncStats, reinterpret_cast<void**>(&stats)), S_OK);
  ULONG frames = 0, dropped = 0, layerFrames = 0, allFrames = 0, kilobytes = 0, bytes = 0;
  stats->GetFrameCount(&frames);
  stats->GetDroppedFrames(&dropped);
  EXPECT_EQ(int(frames), c.expectedPictures);
  EXPECT_EQ(int(frames + dropped), c.frames);
  // The pictures and bytes coded, as the engine's statistics hand them on.
  EXPECT_EQ(stats->GetLayerFrames(0, &layerFrames), S_OK);
  EXPECT_EQ(stats->GetLayerFrames(-1, &allFrames), S_OK);
  EXPECT_EQ(int(layerFrames), c.expectedPictures);
  EXPECT_EQ(allFrames, layerFrames);
  EXPECT_EQ(stats->GetLayerFrames(1, &layerFrames), VIDENC_E_ONE_LAYER);
  EXPECT_EQ(stats->GetCounters(-1, &kilobytes, &bytes), S_OK);
  EXPECT_LT(bytes, 1024u);
  size_t coded = 0;
  for (const auto& sample : sink->Samples()) coded += sample.bytes.size();
  EXPECT_EQ(uint64_t(kilobytes) * 1024 + bytes, coded);
  stats->Release();
  control->Stop();

  // The configuration travels in the connection's format block.
  const CMediaType mt = sink->ConnectedType();
  ASSERT_GT(mt.FormatLength(), sizeof(VIDEOINFOHEADER));
  const BYTE* config = mt.Format() + sizeof(VIDEOINFOHEADER);
  const int32_t configSize = int32_t(mt.FormatLength() - sizeof(VIDEOINFOHEADER));
  const auto samples = sink->Samples();
  const auto pictures = preview->Samples();
  ASSERT_EQ(int(samples.size()), c.expectedPictures);
  ASSERT_EQ(pictures.size(), samples.size());

  VideoDecoder dec;
  const uint8_t* cfgs[1] = {config};
  ASSERT_EQ(vdec_create(&dec, cfgs, &configSize, 1), 1);
  const size_t ySize = size_t(w) * h;
  std::vector<uint8_t> yuv(ySize * 3 / 2);
  const long stride = (w * 3 + 3) & ~3L;
  std::vector<uint8_t> rgb(size_t(stride) * h);
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].sync, c.interval > 0 ? i % size_t(c.interval) == 0 : i == 0) << i;
    std::vector<uint8_t> buf(samples[i].bytes);
    uint8_t* inp[1] = {buf.data()};
    int32_t ts[1] = {-1}, sz[1] = {int32_t(buf.size())};
    ASSERT_EQ(vdec_decode_frame(&dec, inp, ts, sz, yuv.data()), 1) << i;
    EXPECT_EQ(vdec_is_intra(&dec), samples[i].sync ? 1 : 0) << i;
    venc_yuv420_to_bgr24(ConstYuvPlanes{yuv.data(), yuv.data() + ySize, yuv.data() + ySize * 5 / 4, int32_t(w),
                                        int32_t(w / 2), int32_t(w), int32_t(h)},
                         rgb.data(), stride, true);
    ASSERT_EQ(pictures[i].bytes.size(), rgb.size());
    EXPECT_EQ(std::memcmp(pictures[i].bytes.data(), rgb.data(), rgb.size()), 0) << i;
    EXPECT_EQ(samples[i].start, pictures[i].start);
    // Evenly spread: each kept picture is the source picture nearest its
    // due time, at most half a source period off (with a quarter of the
    // layer's period as slack, 11 of 12 and 29 of 30 kept pictures 0.64 and
    // 0.72 of a source period late).
    const double due = double(i) * 1e7 / double(c.layerFps);
    EXPECT_LE(std::fabs(double(samples[i].start) - due), 0.5e7 / c.srcFps + 1000) << "picture " << i;
  }
  vdec_destroy(&dec);

  cfg->Release();
  control->Release();
  in->Release();
  out->Release();
  pv->Release();
  graph->Release();
  enc->Release();
  source->NonDelegatingRelease();
  sink->NonDelegatingRelease();
  preview->NonDelegatingRelease();
}

const GraphCase kGraphs[] = {
    // RGB24 at 320 x 240 and 30/s into 176 x 144 at 15/s: every other picture.
    {"rgb_scaled_half_rate", 320, 240, true, 30.0, 40, 176, 144, 15.0f, 5, 20},
    // I420 at the encoding size, every picture, the first intra only.
    {"i420_same_size", 160, 120, false, 15.0, 24, 160, 120, 15.0f, -1, 24},
    // Layer rates just below the source's and off its fractions: about the
    // layer's rate (the control took 11 of 12 down to 6). Intra pictures
    // alone: the pattern's leaps would have some chosen off the interval.
    {"i420_11_of_12", 160, 120, false, 12.0, 36, 160, 120, 11.0f, 1, 33},
    {"i420_14_of_15", 160, 120, false, 15.0, 45, 160, 120, 14.0f, 1, 42},
    {"i420_29_of_30", 160, 120, false, 30.0, 90, 160, 120, 29.0f, 1, 87},
    {"i420_7_5_of_25", 160, 120, false, 25.0, 75, 160, 120, 7.5f, 1, 23},
    {"i420_10_of_29_97", 160, 120, false, 30000.0 / 1001, 90, 160, 120, 10.0f, 1, 30},
};
INSTANTIATE_TEST_SUITE_P(Cases, VideoEncoderGraph, ::testing::ValuesIn(kGraphs),
                         [](const auto& info) { return std::string(info.param.name); });

// What a run through the encoder gave: the coded samples, the preview's
// pictures, the decoder configuration and the encoder's figures.
struct Encoded {
  std::vector<TestCaptureSink::Sample> samples, pictures;
  std::vector<BYTE> config;
  ULONG frames = 0, dropped = 0;
  LONGLONG codedEnd = -1;
};

// I420 pictures of the test pattern at `srcFps` through the encoder at
// `layerFps`, intra pictures alone, to the end of the stream.
void EncodeThrough(int frames, double srcFps, float layerFps, long w, long h, Encoded* run) {
  Com com;
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  IBaseFilter* enc = newEncoder();
  ASSERT_TRUE(enc);
  auto* source = new TestVideoSource(int(w), int(h), MEDIASUBTYPE_KRI420, frames, srcFps);
  auto* sink = new TestCaptureSink(MEDIATYPE_Video);
  auto* preview = new TestCaptureSink(MEDIATYPE_Video);
  source->NonDelegatingAddRef();
  sink->NonDelegatingAddRef();
  preview->NonDelegatingAddRef();
  graph->AddFilter(source, L"source");
  graph->AddFilter(enc, L"Video encoder");
  graph->AddFilter(sink, L"sink");
  graph->AddFilter(preview, L"preview");
  IVidEncCfg* cfg = nullptr;
  ASSERT_EQ(enc->QueryInterface(IID_IVidEncCfg, reinterpret_cast<void**>(&cfg)), S_OK);
  long bitRate = 96000, interval = 1;
  float src = float(srcFps), layer = layerFps;
  cfg->SetFrameSize(&w, &h);
  cfg->SetSourceFrameRate(&src);
  cfg->SetLayerFrameRate(0, &layer);
  cfg->SetLayerBitRate(0, &bitRate);
  cfg->SetIFrameInterval(&interval);
  cfg->Release();
  IPin *in = nullptr, *out = nullptr, *pv = nullptr;
  enc->FindPin(L"Video in", &in);
  enc->FindPin(L"Video out", &out);
  enc->FindPin(L"Video preview", &pv);
  EXPECT_EQ(graph->ConnectDirect(source->GetPin(0), in, nullptr), S_OK);
  EXPECT_EQ(graph->ConnectDirect(out, sink->GetPin(0), nullptr), S_OK);
  EXPECT_EQ(graph->ConnectDirect(pv, preview->GetPin(0), nullptr), S_OK);
  IMediaControl* control = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  EXPECT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_TRUE(source->WaitFinished(60000));
  EXPECT_TRUE(sink->WaitEndOfStream(10000));
  EXPECT_TRUE(preview->WaitEndOfStream(10000));
  IVidEncStats* stats = nullptr;
  if (enc->QueryInterface(IID_IVidEncStats, reinterpret_cast<void**>(&stats)) == S_OK) {
    stats->GetFrameCount(&run->frames);
    stats->GetDroppedFrames(&run->dropped);
    EXPECT_EQ(stats->GetCodedEnd(&run->codedEnd), S_OK);
    stats->Release();
  }
  control->Stop();
  const CMediaType mt = sink->ConnectedType();
  if (mt.FormatLength() > sizeof(VIDEOINFOHEADER))
    run->config.assign(mt.Format() + sizeof(VIDEOINFOHEADER), mt.Format() + mt.FormatLength());
  run->samples = sink->Samples();
  run->pictures = preview->Samples();
  control->Release();
  in->Release();
  out->Release();
  pv->Release();
  graph->Release();
  enc->Release();
  source->NonDelegatingRelease();
  sink->NonDelegatingRelease();
  preview->NonDelegatingRelease();
}

double LumaPsnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sum > 0 ? 10 * std::log10(255.0 * 255.0 * double(n) / sum) : 99.0;
}

// At a layer rate below the source's, the coded pictures run to the
// source's end: where the source's last pictures came between a kept
// picture's period and the next due time, they were all dropped and the
// video ended up to a source picture early (0.54/s of 15/s: 1,852 ms for
// 1,867). The last of them is coded from the last kept picture's stop to the
// source's end and shows the source's last picture. Sources at 15, 25 and
// 29.97/s at drawn slow rates, half of them ending just before a due time
// (seed printed; VIDENC_LAST_PICTURE_SEED draws a run again).
TEST(VideoEncoderFilter, TheCodedPicturesEndWhereTheSourceDoes) {
  const char* given = std::getenv("VIDENC_LAST_PICTURE_SEED");
  const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : unsigned(GetTickCount() ^ GetCurrentProcessId());
  std::printf("last picture draw seed %u (VIDENC_LAST_PICTURE_SEED draws it again)\n", seed);
  std::srand(seed);
  auto draw = [](double low, double high) { return low + (high - low) * (std::rand() % 10001) / 10000.0; };
  constexpr long kW = 96, kH = 64;
  const size_t ySize = size_t(kW) * kH;
  int extras = 0;
  for (const double fps : {15.0, 25.0, 30000.0 / 1001}) {
    for (int d = 0; d < 4; ++d) {
      // Spread evenly over the rate's scale: 0.5/s as often as 5.
      const float layer = float(std::round(std::exp(draw(std::log(0.5), std::log(fps / 1.5))) * 100) / 100);
      const double period = 1.0 / layer, srcPeriod = 1.0 / fps;
      int frames;
      if (d % 2 == 0) {
        // The source's last picture just before the due time of a drawn
        // picture, inside the half source period that drops it.
        const int k = 1 + std::rand() % 4;
        const double due = k * period;
        frames = int(std::floor((due - srcPeriod / 2) * fps - 1e-3)) + 1;
      } else {
        frames = 2 + std::rand() % int(std::ceil(3.5 * period * fps));
      }
      frames = std::max(frames, 2);
      const REFERENCE_TIME sourceEnd = REFERENCE_TIME(frames * 10000000.0 / fps);
      char what[160];
      std::snprintf(what, sizeof what, "%d pictures of %.2f/s (to %.4f s) at %.2f/s", frames, fps, sourceEnd / 1e7,
                    double(layer));
      SCOPED_TRACE(what);
      Encoded run;
      EncodeThrough(frames, fps, layer, kW, kH, &run);
      if (HasFatalFailure()) return;
      const auto& s = run.samples;
      ASSERT_FALSE(s.empty());
      ASSERT_EQ(run.pictures.size(), s.size());
      EXPECT_EQ(run.frames, s.size());
      EXPECT_EQ(int(run.frames + run.dropped), frames) << "pictures coded and dropped against the source's";
      EXPECT_EQ(run.codedEnd, s.back().stop) << "the coded end the engine reads against the last sample's stop";
      // The last sample reaches the source's end, or stops under a
      // millisecond short of it: a rest that short is not coded, the file
      // would give it no time (29.97/s at 10.07/s: 0.3996 s of 0.4004).
      EXPECT_GE(s.back().stop, sourceEnd - 9999) << "the video ends before the source";
      // A short last picture is the one coded at the end: it follows the
      // picture before without a gap and stops at the source's end.
      const bool extra = s.size() >= 2 && s.back().stop - s.back().start < REFERENCE_TIME(period * 1e7) - 1;
      std::printf("%s: %zu coded, the last %.4f-%.4f s%s\n", what, s.size(), s.back().start / 1e7, s.back().stop / 1e7,
                  extra ? " (coded at the end)" : "");
      const size_t regular = extra ? s.size() - 1 : s.size();
      for (size_t i = 0; i < regular; ++i)
        EXPECT_LE(std::fabs(double(s[i].start) - double(i) * period * 1e7), 0.5e7 / fps + 1000) << "picture " << i;
      if (extra) {
        ++extras;
        EXPECT_LT(s[s.size() - 2].stop, sourceEnd - 9999) << "coded at the end where the picture before reached it";
        EXPECT_EQ(s.back().start, s[s.size() - 2].stop);
        EXPECT_LE(std::llabs(s.back().stop - sourceEnd), 1);
      }
      // Every picture decodes to its preview, and the last one shows the
      // source's last picture, not the one kept before it.
      ASSERT_FALSE(run.config.empty());
      VideoDecoder dec;
      const uint8_t* cfgs[1] = {run.config.data()};
      const int32_t configSize = int32_t(run.config.size());
      ASSERT_EQ(vdec_create(&dec, cfgs, &configSize, 1), 1);
      std::vector<uint8_t> yuv(ySize * 3 / 2), source(ySize * 3 / 2);
      for (size_t i = 0; i < s.size(); ++i) {
        std::vector<uint8_t> buf(s[i].bytes);
        uint8_t* inp[1] = {buf.data()};
        int32_t ts[1] = {-1}, sz[1] = {int32_t(buf.size())};
        ASSERT_EQ(vdec_decode_frame(&dec, inp, ts, sz, yuv.data()), 1) << i;
      }
      vdec_destroy(&dec);
      // The last coded picture against the source's picture it stands for:
      // the source's last where it was coded at the end, else the one at its
      // start; and, where they differ, against the one kept before it.
      const int shown = extra ? frames - 1 : int(std::lround(double(s.back().start) * fps / 1e7));
      TestVideoSource::Pattern(kW, kH, shown, source.data());
      const double psnr = LumaPsnr(yuv.data(), source.data(), ySize);
      EXPECT_GT(psnr, 30.0) << "the last coded picture against source picture " << shown;
      if (extra) {
        const int before = int(std::lround(double(s[regular - 1].start) * fps / 1e7));
        TestVideoSource::Pattern(kW, kH, before, source.data());
        EXPECT_GT(psnr, LumaPsnr(yuv.data(), source.data(), ySize) + 3) << "the last coded picture is " << before;
      }
    }
  }
  std::printf("%d of 12 draws coded a last picture at the end\n", extras);
}

TEST(VideoEncoderFilter, StillPictureDecodesToItsReconstruction) {
  Com com;
  IBaseFilter* f = newEncoder();
  ASSERT_TRUE(f);
  IVidEncCfg* cfg = nullptr;
  IVidEncTool* tool = nullptr;
  ASSERT_EQ(f->QueryInterface(IID_IVidEncCfg, reinterpret_cast<void**>(&cfg)), S_OK);
  ASSERT_EQ(f->QueryInterface(IID_IVidEncTool, reinterpret_cast<void**>(&tool)), S_OK);
  // ConfigStillImage's order: 1, 12, 4, 6, 8, 10, 14, then the tool's 1.
  long major = 0, minor = 0, layers = 1, w = 128, h = 96, bitRate = 30000, interval = 1;
  float one = 1.0f;
  EXPECT_EQ(cfg->ResetEncoder(&major, &minor), S_OK);
  EXPECT_EQ(major, 1);
  cfg->SetLayerCount(&layers);
  cfg->SetFrameSize(&w, &h);
  cfg->SetSourceFrameRate(&one);
  cfg->SetLayerFrameRate(0, &one);
  cfg->SetLayerBitRate(0, &bitRate);
  cfg->SetIFrameInterval(&interval);
  std::vector<BYTE> bgr(size_t(w) * h * 3);
  for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = BYTE((i * 13) ^ (i / 384));
  BYTE* frame = nullptr;
  BYTE* recon = nullptr;
  long length = 0;
  BYTE config[50];
  long configSize = 50;
  ASSERT_EQ(callSlot(static_cast<IUnknown*>(tool), 1, 2L, static_cast<const BYTE*>(bgr.data()), &frame, &length, &recon,
                     config, &configSize),
            S_OK);
  ASSERT_TRUE(frame && recon);
  EXPECT_EQ(vdec_frame_type(frame, length), 0);  // intra
  VideoDecoder dec;
  const uint8_t* cfgs[1] = {config};
  const int32_t cs = configSize;
  ASSERT_EQ(vdec_create(&dec, cfgs, &cs, 1), 1);
  std::vector<uint8_t> buf(frame, frame + length), yuv(size_t(w) * h * 3 / 2);
  uint8_t* inp[1] = {buf.data()};
  int32_t ts[1] = {-1}, sz[1] = {int32_t(length)};
  ASSERT_EQ(vdec_decode_frame(&dec, inp, ts, sz, yuv.data()), 1);
  vdec_destroy(&dec);
  EXPECT_EQ(std::memcmp(yuv.data(), recon, yuv.size()), 0);
  // A mode it does not know is refused.
  EXPECT_EQ(tool->EncodeStill(7, bgr.data(), &frame, &length, &recon, config, &configSize), E_INVALIDARG);
  tool->Release();
  cfg->Release();
  f->Release();
}

}  // namespace
