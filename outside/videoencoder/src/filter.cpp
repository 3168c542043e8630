/*
 * The DirectShow transform filter that codes RGB24 or I420 video to MPEG-4 with the venc encoder,
 * plus a third pin that shows the encoder's reconstruction as RGB24. Settings arrive through
 * IVidEncCfg and are kept under m_csSettings; StartStreaming builds the encoder and its buffers
 * from them, and the frame size can change only while the graph is stopped. Receive drops pictures
 * that come faster than the layer's rate by the rules in drop.h, keeping the latest dropped one,
 * and hands each taken picture to CodePicture. CodePicture converts, scales, codes, delivers and
 * counts it. EndOfStream codes the kept picture so that the output reaches the source's end, and
 * the IVidEncStats methods read the counters under the same lock.
 */
#include "filter.h"

#include <amvideo.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "dshow/helpers.h"
#include "dshow/log.h"
#include "videoenc/convert.h"
#include "videoencoder/drop.h"

namespace {

constexpr const char* kLog = "video encoder";
constexpr long kVersionMajor = 1, kVersionMinor = 0;
// Goes in the output type's biCompression, so the header names the codec as well as the subtype.
constexpr DWORD kFourccMp4v = MAKEFOURCC('M', 'P', '4', 'V');

// DIB rows are padded to a multiple of 4 bytes: width 13 gives 39 bytes, rounded up to 40.
long rgbStride(long width) { return (width * 3 + 3) & ~3L; }

// The encoder codes even sizes from 16 up; the engine's sizes go to 1280 x 1024.
void roundSize(long* w, long* h) {
  *w = std::clamp(*w & ~1L, long(VENC_MIN_SIZE), 1280L);
  *h = std::clamp(*h & ~1L, long(VENC_MIN_SIZE), 1024L);
}

// Both FOURCCs name the same planar layout, so either is accepted as input.
bool isI420(const GUID& g) { return IsEqualGUID(g, MEDIASUBTYPE_KRI420) || IsEqualGUID(g, MEDIASUBTYPE_KRIYUV); }

// 1500 bytes per 16x16 macroblock plus 64: at 176x144 that is 11 x 9 = 99 macroblocks, so 148,564
// bytes.
int32_t maxFrameBytes(long w, long h) {
  // As the encoder sizes its worst case.
  return int32_t(((w + 15) / 16) * ((h + 15) / 16) * 1500 + 64);
}

}  // namespace

// ---- preview pin ----

class CVidEncFilter::PreviewPin : public CBaseOutputPin {
 public:
  // The pin shares the filter's lock, as the transform's own pins do.
  PreviewPin(CVidEncFilter* f, HRESULT* hr)
      : CBaseOutputPin("video preview pin", f, &f->m_csFilter, hr, L"Video preview"), owner_(f) {}
  // Compares against the one type this pin offers, so it follows the current encoding size. A
  // top-down (negative height) RGB24 type fails because the offered height is positive.
  HRESULT CheckMediaType(const CMediaType* mt) override {
    CMediaType mine;
    GetMediaType(0, &mine);
    const VIDEOINFOHEADER* a = VideoInfoOf(mt);
    const VIDEOINFOHEADER* b = VideoInfoOf(&mine);
    if (!a || !b || !IsEqualGUID(*mt->Type(), MEDIATYPE_Video) || !IsEqualGUID(*mt->Subtype(), MEDIASUBTYPE_RGB24))
      return VFW_E_TYPE_NOT_ACCEPTED;
    return a->bmiHeader.biWidth == b->bmiHeader.biWidth && a->bmiHeader.biHeight == b->bmiHeader.biHeight
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    long w, h;
    owner_->GetFrameSize(&w, &h);
    VIDEOINFOHEADER vih = {};
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = w;
    vih.bmiHeader.biHeight = h;  // bottom-up, as a DIB
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = 24;
    vih.bmiHeader.biCompression = BI_RGB;
    // The image size uses the padded stride, matching what DeliverPreview writes.
    vih.bmiHeader.biSizeImage = DWORD(rgbStride(w) * h);
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&MEDIASUBTYPE_RGB24);
    mt->SetFormatType(&FORMAT_VideoInfo);
    mt->SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof vih);
    mt->SetSampleSize(vih.bmiHeader.biSizeImage);
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    long w, h;
    owner_->GetFrameSize(&w, &h);
    // Two buffers, each one padded RGB24 picture at the encoding size.
    return RequestBuffers(allocator, request, 2, rgbStride(w) * h);
  }

 private:
  CVidEncFilter* owner_;
};

// ---- filter ----

CUnknown* WINAPI CVidEncFilter::CreateInstance(LPUNKNOWN outer, HRESULT* hr) {
  // Returns null with E_OUTOFMEMORY when allocation fails; otherwise the constructor's own result
  // stays in *hr.
  auto* f = new (std::nothrow) CVidEncFilter(outer, hr);
  if (!f && hr) *hr = E_OUTOFMEMORY;
  return f;
}

CVidEncFilter::CVidEncFilter(LPUNKNOWN outer, HRESULT* hr)
    : CTransformFilter("video encoder", outer, CLSID_KRVideoEncoder) {
  HRESULT h = S_OK;
  // The pins are made here with their own names; the transform base class deletes the input and
  // output pins, and only the preview pin is deleted in the destructor.
  m_pInput = new (std::nothrow) CTransformInputPin("video encoder input", this, &h, L"Video in");
  m_pOutput = new (std::nothrow) CTransformOutputPin("video encoder output", this, &h, L"Video out");
  m_pPreview = new (std::nothrow) PreviewPin(this, &h);
  // A pin constructor's failure left in h is passed on as well.
  if (!m_pInput || !m_pOutput || !m_pPreview) h = E_OUTOFMEMORY;
  if (hr) *hr = h;
  FilterLog(kLog, "created");
}

CVidEncFilter::~CVidEncFilter() {
  venc_destroy(&m_enc);
  delete m_pPreview;
  FilterLog(kLog, "destroyed after %lu pictures", m_frames);
}

STDMETHODIMP CVidEncFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Each of the three encoder interfaces is answered from this object; anything else goes to the
  // transform's own interfaces.
  if (IsEqualIID(riid, IID_IVidEncCfg)) return GetInterface(static_cast<IVidEncCfg*>(this), ppv);
  if (IsEqualIID(riid, IID_IVidEncTool)) return GetInterface(static_cast<IVidEncTool*>(this), ppv);
  if (IsEqualIID(riid, IID_IVidEncStats)) return GetInterface(static_cast<IVidEncStats*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CVidEncFilter::GetPin(int n) {
  // Index 2 is the preview; 0 and 1 stay the transform's input and output.
  if (n == 2) return m_pPreview;
  return CTransformFilter::GetPin(n);
}

STDMETHODIMP CVidEncFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  // The pins' names, beside the transform's own ids "In" and "Out".
  CBasePin* named = !lstrcmpW(id, L"Video preview") ? static_cast<CBasePin*>(m_pPreview)
                    : !lstrcmpW(id, L"Video in")    ? static_cast<CBasePin*>(m_pInput)
                    : !lstrcmpW(id, L"Video out")   ? static_cast<CBasePin*>(m_pOutput)
                                                    : nullptr;
  if (named) {
    *pin = named;
    // The caller owns the returned reference.
    named->AddRef();
    return S_OK;
  }
  return CTransformFilter::FindPin(id, pin);
}

STDMETHODIMP CVidEncFilter::Stop() {
  // Decommit the preview's allocator first, so that nothing waits on it.
  if (m_pPreview->IsConnected()) m_pPreview->Inactive();
  return CTransformFilter::Stop();
}

// Width and the absolute height must each lie from VENC_MIN_SIZE to 4096 and be even. A negative
// height (a top-down DIB) passes for RGB24: RGB24 320x-240 is accepted, while I420 320x-240 is
// refused.
HRESULT CVidEncFilter::CheckInputType(const CMediaType* in) {
  const VIDEOINFOHEADER* vih = VideoInfoOf(in);
  if (!IsEqualGUID(*in->Type(), MEDIATYPE_Video) || !vih) return VFW_E_TYPE_NOT_ACCEPTED;
  if (!IsEqualGUID(*in->Subtype(), MEDIASUBTYPE_RGB24) && !isI420(*in->Subtype())) return VFW_E_TYPE_NOT_ACCEPTED;
  const long w = vih->bmiHeader.biWidth, h = vih->bmiHeader.biHeight;
  // I420 is top-down only; both need even sizes for 4:2:0.
  if (w < VENC_MIN_SIZE || w > 4096 || (w & 1)) return VFW_E_TYPE_NOT_ACCEPTED;
  const long ah = h < 0 ? -h : h;
  if (ah < VENC_MIN_SIZE || ah > 4096 || (ah & 1) || (h < 0 && isI420(*in->Subtype()))) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CVidEncFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
  if (CheckInputType(in) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  const VIDEOINFOHEADER* vih = VideoInfoOf(out);
  // Only the subtype and the presence of a VIDEOINFOHEADER are checked, not the size in the output
  // header.
  if (!vih || !IsEqualGUID(*out->Type(), MEDIATYPE_Video) || !IsEqualGUID(*out->Subtype(), MEDIASUBTYPE_KRMP4V))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// Only the input's type is recorded. It relies on CheckInputType having passed, so vih is not
// null. The height keeps its sign, which later tells CodePicture whether RGB rows are bottom-up.
HRESULT CVidEncFilter::SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) {
  if (dir != PINDIR_INPUT) return S_OK;
  const VIDEOINFOHEADER* vih = VideoInfoOf(mt);
  CAutoLock lock(&m_csSettings);
  m_inputRgb = IsEqualGUID(*mt->Subtype(), MEDIASUBTYPE_RGB24);
  m_inWidth = vih->bmiHeader.biWidth;
  m_inHeight = vih->bmiHeader.biHeight;
  FilterLog(kLog, "input %s %ldx%ld", m_inputRgb ? "RGB24" : "I420", m_inWidth, m_inHeight);
  return S_OK;
}

// One type is offered, and only once the input is connected. Its format block is a VIDEOINFOHEADER
// followed by the decoder configuration of a temporary encoder built from the current settings.
// For example, 15 pictures/s gives an AvgTimePerFrame of 666,666 units.
HRESULT CVidEncFilter::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  if (!m_pInput->IsConnected()) return E_UNEXPECTED;
  long w, h;
  GetFrameSize(&w, &h);
  BYTE config[VENC_MAX_CONFIG];
  const int n = ConfigBytes(config, sizeof config);
  if (n <= 0) return E_FAIL;
  BYTE* fmt = mt->AllocFormatBuffer(ULONG(sizeof(VIDEOINFOHEADER) + n));
  if (!fmt) return E_OUTOFMEMORY;
  VIDEOINFOHEADER vih = {};
  {
    CAutoLock lock(&m_csSettings);
    vih.dwBitRate = DWORD(m_bitRate);
    vih.AvgTimePerFrame = REFERENCE_TIME(10000000.0 / m_layerRate);
  }
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = w;
  vih.bmiHeader.biHeight = h;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 24;
  vih.bmiHeader.biCompression = kFourccMp4v;
  // The worst-case coded picture, the same size that DecideBufferSize asks for.
  vih.bmiHeader.biSizeImage = DWORD(maxFrameBytes(w, h));
  // The decoder configuration follows the header.
  std::memcpy(fmt, &vih, sizeof vih);
  std::memcpy(fmt + sizeof vih, config, size_t(n));
  mt->SetType(&MEDIATYPE_Video);
  mt->SetSubtype(&MEDIASUBTYPE_KRMP4V);
  mt->SetFormatType(&FORMAT_VideoInfo);
  mt->SetVariableSize();
  // Predicted pictures depend on earlier ones; only intra pictures are marked as sync points in
  // CodePicture.
  mt->SetTemporalCompression(TRUE);
  return S_OK;
}

HRESULT CVidEncFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  long w, h;
  GetFrameSize(&w, &h);
  // Four output buffers, each able to hold the largest picture the encoder may produce.
  return RequestBuffers(allocator, request, 4, long(maxFrameBytes(w, h)));
}

// Reads the members without locking, so callers hold m_csSettings. The quantiser 10 and the search
// range 15 are fixed here. The rate buffer is 4000 ms in download mode against 500 ms for
// streaming.
VencSettings CVidEncFilter::Settings() const {
  VencSettings s{};
  s.width = m_width;
  s.height = m_height;
  s.bitRate = m_bitRate;
  s.frameRate = m_layerRate;
  s.intraInterval = m_interval;
  s.quantiser = 10;
  s.searchRange = 15;
  s.fullSearch = m_fullSearch;
  // Download-only output may vary its rate over seconds.
  s.bufferMs = m_rateMode == VIDENC_RATE_DOWNLOAD ? 4000 : 500;
  return s;
}

// Builds and destroys a throwaway encoder, so the configuration matches the settings at the time
// of the call, whether or not the filter is streaming. Returns 0 when the encoder cannot be
// created.
int CVidEncFilter::ConfigBytes(BYTE* out, int cap) {
  VencSettings s;
  {
    CAutoLock lock(&m_csSettings);
    s = Settings();
  }
  VideoEncoder e{};
  if (!venc_create(&e, &s)) return 0;
  const int n = venc_config(&e, out, cap);
  venc_destroy(&e);
  return n;
}

HRESULT CVidEncFilter::StartStreaming() {
  CAutoLock lock(&m_csSettings);
  // Any encoder left from an earlier run is replaced by one built from the current settings.
  venc_destroy(&m_enc);
  VencSettings s = Settings();
  if (!venc_create(&m_enc, &s)) {
    FilterLog(kLog, "cannot start: encoder error %d", int(m_enc.error));
    return E_FAIL;
  }
  if (m_rateMode == VIDENC_RATE_DOWNLOAD) FilterLog(kLog, "download-only rate mode");
  // Input conversion buffer at the input size, using the absolute height because an RGB height may
  // be negative. For example, 320x240 needs 115,200 bytes.
  m_yuvIn.assign(size_t(m_inWidth) * std::abs(m_inHeight) * 3 / 2, 0);
  m_yuvScaled.assign(size_t(m_width) * m_height * 3 / 2, 0);
  m_out.assign(size_t(venc_max_frame_bytes(&m_enc)), 0);
  // The drop schedule, the held picture and the coded end all restart, so Receive counts due times
  // afresh from the first picture.
  m_haveDue = false;
  m_haveHeld = false;
  m_codedEnd = 0;
  // Asked here, before the source streams: its stop is set by then (a
  // duration limit) and no seek can wait on the streaming thread.
  m_sourceStop = SourceStop(&m_sourceCut);
  m_frames = m_intra = m_dropped = m_repeated = 0;
  m_bytes = 0;
  FilterLog(kLog, "start: %ldx%ld, %ld bit/s, %.2f pictures/s of %.2f, I-frame interval %ld, full search %ld",
            m_width, m_height, m_bitRate, double(m_layerRate), double(m_sourceRate), m_interval, m_fullSearch);
  return S_OK;
}

HRESULT CVidEncFilter::StopStreaming() {
  CAutoLock lock(&m_csSettings);
  venc_destroy(&m_enc);
  FilterLog(kLog, "stop: %lu pictures (%lu intra, %lu repeated), %llu bytes, %lu dropped", m_frames, m_intra,
            m_repeated, static_cast<unsigned long long>(m_bytes), m_dropped);
  return S_OK;
}

bool CVidEncFilter::PreviewConnected() const { return m_pPreview->IsConnected(); }

// Asks the upstream pin's IMediaSeeking for its stop in media time (100 ns units). Returns -1 with
// *cut false when there is no peer, no seeking interface, another time format or a failed call.
// With a 7.47 s duration, a stop at 2 s gives 2 s with cut true; a stop at 10 s gives 7.47 s with
// cut false. An unknown duration (0) keeps the stop with cut false.
REFERENCE_TIME CVidEncFilter::SourceStop(bool* cut) const {
  REFERENCE_TIME stop = -1;
  *cut = false;
  IPin* peer = m_pInput ? m_pInput->GetConnected() : nullptr;
  IMediaSeeking* seeking = nullptr;
  if (!peer || FAILED(peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking))) || !seeking)
    return -1;
  GUID format = GUID_NULL;
  if (FAILED(seeking->GetTimeFormat(&format)) || !IsEqualGUID(format, TIME_FORMAT_MEDIA_TIME) ||
      FAILED(seeking->GetStopPosition(&stop)))
    stop = -1;
  // The pictures' own end where the stop lies past it: the engine lets a
  // file's streams run to their ends with a stop past the longest.
  REFERENCE_TIME duration = 0;
  if (stop >= 0 && SUCCEEDED(seeking->GetDuration(&duration)) && duration > 0) {
    if (duration < stop) stop = duration;
    *cut = stop < duration;
  }
  seeking->Release();
  return stop;
}

// Each sample is either dropped, and kept as a candidate last picture, or taken. A taken picture
// advances the due-time schedule and is coded with a stop time chosen by the drop.h rules.
HRESULT CVidEncFilter::Receive(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT timing = sample->GetTime(&start, &stop);
  // Both S_OK and VFW_S_NO_STOP_TIME succeed, so the result is kept to tell them apart for the
  // held stop.
  const bool timed = SUCCEEDED(timing);
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const long length = sample->GetActualDataLength();

  long inW, inH;
  float rate, sourceRate;
  bool rgb;
  {
    CAutoLock lock(&m_csSettings);
    // A sample arriving while no encoder exists is refused.
    if (!m_enc.state) return E_UNEXPECTED;
    inW = m_inWidth;
    inH = m_inHeight;
    rgb = m_inputRgb;
    rate = m_layerRate;
    sourceRate = m_sourceRate;
  }
  // Truncated: 7/s gives 1,428,571 units.
  const REFERENCE_TIME period = REFERENCE_TIME(10000000.0 / rate);
  if (!timed) {
    // Untimed samples are placed by the count of pictures seen so far (coded plus dropped), one
    // layer period apart.
    start = REFERENCE_TIME(m_frames + m_dropped) * period;
    stop = start + period;
  }
  const long ah = inH < 0 ? -inH : inH;
  // RGB needs padded rows times rows; I420 needs 1.5 bytes a pixel. At 320x240 that is 230,400 and
  // 115,200 bytes.
  const size_t need = rgb ? size_t(rgbStride(inW)) * ah : size_t(inW) * ah * 3 / 2;
  const bool whole = data && size_t(length) >= need;
  // Pictures faster than the layer's rate are dropped: a picture is taken
  // once it comes later than the time due less the slack, and the schedule
  // steps on by a period, restarting after a gap.
  const REFERENCE_TIME slack = videnc::DropSlack(rate, sourceRate);
  // m_due is the next due time. At 25/s into 10/s the slack is 200,000. With a due time of
  // 1,000,000, a picture at 800,000 is dropped (1,000,000 <= 1,000,000), and one at 840,000 is
  // taken.
  if (m_haveDue && start + slack <= m_due) {
    if (whole) {
      // Only the latest whole dropped picture is kept, for CodeHeldPicture to code at end of
      // stream.
      m_held.assign(data, data + need);
      m_haveHeld = true;
      // A stop that is only start + 1 is none (VFW_S_NO_STOP_TIME).
      m_heldStart = start;
      m_heldStop = timing == S_OK && stop > start ? stop : -1;
    }
    // Counted under the lock because GetDroppedFrames reads it from another thread.
    CAutoLock lock(&m_csSettings);
    ++m_dropped;
    return S_OK;
  }
  // Due times are counted from where the schedule (re)started, not summed
  // a truncated period at a time (7/s ran 0.6 us early by its 14th), so
  // the one at a limit's cut is not taken for one before it.
  if (m_haveDue && start < m_due + period) {
    // A picture within a period past the last due time continues the schedule. A first picture, or
    // one after a gap such as a seek, restarts it from its own start.
    ++m_dueSteps;
  } else {
    m_dueFrom = start;
    m_dueSteps = 1;
  }
  // At 7/s from 0, step 14 gives round(14 x 1,428,571.43) = 20,000,000 exactly, where 14 truncated
  // periods would give 19,999,994.
  m_due = m_dueFrom + REFERENCE_TIME(std::llround(double(m_dueSteps) * 1e7 / rate));
  if (!m_haveDue) m_firstTime = start;
  m_haveDue = true;
  // Taking a picture discards the held one: only a picture dropped after the last taken one can
  // stand for the source's end.
  m_haveHeld = false;

  // A short sample still moves the schedule on, but it is counted neither as coded nor as dropped.
  if (!whole) {
    FilterLog(kLog, "picture of %ld bytes, %lu needed: dropped", length, static_cast<unsigned long>(need));
    return S_OK;
  }
  // Rounded whole units: 29.97/s gives 333,667.
  const REFERENCE_TIME sourcePeriod = std::llround(1e7 / sourceRate);
  // The picture that is last before a duration limit is shown until the limit itself.
  if (m_sourceCut && videnc::LastBeforeCut(start, m_due, sourcePeriod, slack, m_sourceStop))
    return CodePicture(data, start, m_sourceStop);
  // Otherwise the picture runs a layer period, or to a known source stop that falls within that
  // period.
  REFERENCE_TIME pictureStop = videnc::PictureStop(start, period, m_sourceStop);
  // Before a cut or the source's end a picture stops at the next due time
  // at the latest, so that the last source picture is held from there for
  // that due time: taken a little after its own due time, 29.97/s coded
  // at 5/s ran from 1.201 s to a limit at 1.401 and the one due at 1.4
  // was left out.
  if (videnc::StopsAtTheNextDue(start, m_due, period, sourcePeriod, m_sourceCut, m_sourceStop))
    pictureStop = std::min(pictureStop, m_due);
  return CodePicture(data, start, pictureStop);
}

// Codes the held picture from where the coded pictures stop to the source's end, so that the
// output does not end early. It does nothing if no picture was held or none has been coded yet.
HRESULT CVidEncFilter::CodeHeldPicture() {
  if (!m_haveHeld || !m_frames) return S_OK;
  m_haveHeld = false;
  float sourceRate;
  {
    CAutoLock lock(&m_csSettings);
    sourceRate = m_sourceRate;
  }
  // The source's end: the held picture's own stop, else a source period
  // on; never past the stop the source reported.
  REFERENCE_TIME end = m_heldStop;
  // Example: a 25/s picture held at 7.44 s without a stop ends at 7.48 s.
  if (end < 0) end = m_heldStart + REFERENCE_TIME(10000000.0 / sourceRate);
  if (m_sourceStop > 0) end = std::min(end, m_sourceStop);
  // Under a millisecond short is within the file's rounding: the writer
  // would give such a picture no time at all.
  if (end - m_codedEnd < 10000) return S_OK;
  FilterLog(kLog, "last picture dropped before the source's end: coded from %lld to %lld ms",
            static_cast<long long>(m_codedEnd / 10000), static_cast<long long>(end / 10000));
  // Starting at m_codedEnd rather than at its own start leaves no gap or overlap after the last
  // coded picture.
  const HRESULT hr = CodePicture(m_held.data(), m_codedEnd, end);
  if (SUCCEEDED(hr)) {
    CAutoLock lock(&m_csSettings);
    // It was counted as dropped when it arrived; once coded, that count is taken back.
    --m_dropped;
  }
  return hr;
}

// Converts RGB into m_yuvIn (I420 is used in place), scales into m_yuvScaled when the sizes
// differ, codes into m_out, then copies the result into an output sample carrying start and
// outStop. Counting happens only after delivery.
HRESULT CVidEncFilter::CodePicture(BYTE* data, REFERENCE_TIME start, REFERENCE_TIME outStop) {
  long w, h, inW, inH;
  bool rgb;
  {
    CAutoLock lock(&m_csSettings);
    w = m_width;
    h = m_height;
    inW = m_inWidth;
    inH = m_inHeight;
    rgb = m_inputRgb;
  }
  const long ah = inH < 0 ? -inH : inH;
  const size_t inY = size_t(inW) * ah;
  // Packed planes in m_yuvIn: at 320x240, U starts at 76,800 and V at 96,000, with a chroma stride
  // of 160.
  YuvPlanes in{m_yuvIn.data(), m_yuvIn.data() + inY, m_yuvIn.data() + inY * 5 / 4, int32_t(inW), int32_t(inW / 2),
               int32_t(inW), int32_t(ah)};
  if (rgb) {
    // The third argument is whether the DIB height is positive, that is, whether the rows are
    // stored bottom-up.
    venc_bgr24_to_yuv420(data, rgbStride(inW), inH > 0, in);
  } else {
    // I420 samples are read straight from the sample buffer without a copy.
    in.y = data;
    in.u = data + inY;
    in.v = data + inY * 5 / 4;
  }
  const size_t outY = size_t(w) * h;
  const uint8_t* py = in.y;
  const uint8_t* pu = in.u;
  const uint8_t* pv = in.v;
  if (inW != w || ah != h) {
    YuvPlanes scaled{m_yuvScaled.data(), m_yuvScaled.data() + outY, m_yuvScaled.data() + outY * 5 / 4,
                     int32_t(w), int32_t(w / 2), int32_t(w), int32_t(h)};
    venc_scale_yuv420(ConstYuvPlanes{in.y, in.u, in.v, in.strideY, in.strideC, in.width, in.height}, scaled);
    py = scaled.y;
    pu = scaled.u;
    pv = scaled.v;
  }
  // The input's strides are used when unscaled; otherwise the packed encoding width and half of
  // it.
  const VencPicture pic{py, pu, pv, int32_t(py == in.y ? in.strideY : w), int32_t(py == in.y ? in.strideC : w / 2)};
  VencFrameInfo info{};
  // The encoder's timestamp is in milliseconds: a start of 14,000,000 units is 1400.
  const int bytes = venc_encode(&m_enc, &pic, uint32_t(start / 10000), 0, m_out.data(), int32_t(m_out.size()), &info);
  // Nothing is delivered, and the failure goes back to the upstream filter.
  if (bytes <= 0) {
    FilterLog(kLog, "picture at %lld ms not coded: error %d", static_cast<long long>(start / 10000), int(m_enc.error));
    return E_FAIL;
  }
  IMediaSample* out = nullptr;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* dst = nullptr;
  out->GetPointer(&dst);
  // A sample too small for the coded bytes is released without delivery; DecideBufferSize asks for
  // the worst case so that this should not arise.
  if (out->GetSize() < bytes) {
    out->Release();
    return E_FAIL;
  }
  std::memcpy(dst, m_out.data(), size_t(bytes));
  out->SetActualDataLength(bytes);
  out->SetTime(&start, &outStop);
  out->SetSyncPoint(info.intra ? TRUE : FALSE);
  out->SetDiscontinuity(FALSE);
  hr = m_pOutput->Deliver(out);
  out->Release();
  if (FAILED(hr)) return hr;
  // Counted once delivered: the host reads the run's time from this count
  // and may stop the graph at once, so a picture counted before it went on
  // could be lost at a limit (49 pictures written where 50 were counted).
  {
    CAutoLock lock(&m_csSettings);
    ++m_frames;
    if (info.intra) ++m_intra;
    if (info.repeated) ++m_repeated;
    m_bytes += ULONGLONG(bytes);
    // The stop of the last delivered picture, read by CodeHeldPicture, GetBitRates and
    // GetCodedEnd.
    m_codedEnd = outStop;
  }
  if (m_frames == 1) FilterLog(kLog, "first picture: %d bytes, quantiser %d", bytes, info.quantiser);
  // The preview carries the same times as the coded picture.
  if (PreviewConnected()) DeliverPreview(start, outStop);
  return hr;
}

// The reconstruction's planes are cw x ch, followed by U and V at a quarter of that size each.
// Only the encoding size w x h is converted. The preview is skipped silently when there is no
// reconstruction, no buffer, or a buffer that is too small, and Deliver's result is not used.
void CVidEncFilter::DeliverPreview(REFERENCE_TIME start, REFERENCE_TIME stop) {
  int cw, ch;
  const uint8_t* r = venc_reconstruction(&m_enc, &cw, &ch);
  IMediaSample* out = nullptr;
  if (!r || FAILED(m_pPreview->GetDeliveryBuffer(&out, nullptr, nullptr, 0))) return;
  long w, h;
  GetFrameSize(&w, &h);
  BYTE* dst = nullptr;
  out->GetPointer(&dst);
  if (out->GetSize() >= rgbStride(w) * h) {
    const uint8_t* u = r + size_t(cw) * ch;
    venc_yuv420_to_bgr24(ConstYuvPlanes{r, u, u + size_t(cw) * ch / 4, cw, cw / 2, int32_t(w), int32_t(h)}, dst,
                         rgbStride(w), true);
    out->SetActualDataLength(rgbStride(w) * h);
    out->SetTime(&start, &stop);
    out->SetSyncPoint(TRUE);
    m_pPreview->Deliver(out);
  }
  out->Release();
}

HRESULT CVidEncFilter::EndOfStream() {
  // Only while an encoder exists. The held picture is coded before end of stream is passed on, so
  // it reaches downstream first; its result is not used.
  if (m_enc.state) CodeHeldPicture();
  FilterLog(kLog, "end of stream after %lu pictures", m_frames);
  if (PreviewConnected()) m_pPreview->DeliverEndOfStream();
  return CTransformFilter::EndOfStream();
}

HRESULT CVidEncFilter::EndFlush() {
  // What was dropped before a seek is not where the source ends.
  m_haveHeld = false;
  return CTransformFilter::EndFlush();
}

// ---- IVidEncCfg ----

STDMETHODIMP CVidEncFilter::ResetEncoder(long* versionMajor, long* versionMinor) {
  // Only the still-picture buffers are cleared, so pointers from EncodeStill become invalid; the
  // running encoder and the settings stay as they are.
  if (!versionMajor || !versionMinor) return E_POINTER;
  CAutoLock lock(&m_csSettings);
  *versionMajor = kVersionMajor;
  *versionMinor = kVersionMinor;
  m_stillFrame.clear();
  m_stillRecon.clear();
  FilterLog(kLog, "reset");
  return S_OK;
}

STDMETHODIMP CVidEncFilter::SetFrameSize(long* width, long* height) {
  if (!width || !height) return E_POINTER;
  // Refused while running, because the encoder and the buffers are sized at StartStreaming.
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  CAutoLock lock(&m_csSettings);
  const long w = *width, h = *height;
  // Odd sizes lose a pixel and are then clamped: 175x145 becomes 174x144, and 2000x1200 becomes
  // 1280x1024.
  roundSize(width, height);
  m_width = *width;
  m_height = *height;
  FilterLog(kLog, "frame size %ldx%ld -> %ldx%ld", w, h, m_width, m_height);
  return S_OK;
}

STDMETHODIMP CVidEncFilter::GetFrameSize(long* width, long* height) {
  if (!width || !height) return E_POINTER;
  CAutoLock lock(&m_csSettings);
  *width = m_width;
  *height = m_height;
  return S_OK;
}

STDMETHODIMP CVidEncFilter::SetSourceFrameRate(float* rate) {
  if (!rate) return E_POINTER;
  CAutoLock lock(&m_csSettings);
  const float asked = *rate;
  // The negated test also turns NaN into 1. Rates above 240 are held to 240.
  if (!(*rate >= 1.0f)) *rate = 1.0f;
  // Only the drop rule's slack reads it: a 100/s source held to 60 took
  // pictures 8.3 ms before their due time where half its period is 5 ms.
  if (*rate > 240.0f) *rate = 240.0f;
  m_sourceRate = *rate;
  FilterLog(kLog, "source frame rate %.3f -> %.3f", double(asked), double(*rate));
  return S_OK;
}

STDMETHODIMP CVidEncFilter::SetLayerFrameRate(long layer, float* rate) {
  if (!rate) return E_POINTER;
  if (layer != 0) {
    FilterLog(kLog, "frame rate of layer %ld refused: one layer only", layer);
    return VIDENC_E_ONE_LAYER;
  }
  CAutoLock lock(&m_csSettings);
  // Zero, negative or NaN rates take the source's rate; anything above 60 becomes 60. Receive
  // reads this rate on every sample, so dropping follows a change at once, while the encoder takes
  // it only at the next StartStreaming.
  if (!(*rate > 0.0f)) *rate = m_sourceRate;
  if (*rate > 60.0f) *rate = 60.0f;
  m_layerRate = *rate;
  FilterLog(kLog, "layer 0 frame rate %.3f", double(*rate));
  return S_OK;
}

STDMETHODIMP CVidEncFilter::SetLayerBitRate(long layer, long* bitRate) {
  if (!bitRate) return E_POINTER;
  if (layer != 0) {
    FilterLog(kLog, "bit rate of layer %ld refused: one layer only", layer);
    return VIDENC_E_ONE_LAYER;
  }
  CAutoLock lock(&m_csSettings);
  *bitRate = std::clamp(*bitRate, 1000L, 4000000L);
  m_bitRate = *bitRate;
  FilterLog(kLog, "layer 0 bit rate %ld", m_bitRate);
  return S_OK;
}

STDMETHODIMP CVidEncFilter::SetLayerCount(long* count) {
  if (!count) return E_POINTER;
  // Only a count of 1 is accepted; nothing is stored either way.
  if (*count != 1) {
    FilterLog(kLog, "layer count %ld refused: one layer only", *count);
    *count = 1;
    return VIDENC_E_ONE_LAYER;
  }
  return S_OK;
}

STDMETHODIMP CVidEncFilter::SetIFrameInterval(long* interval) {
  if (!interval) return E_POINTER;
  CAutoLock lock(&m_csSettings);
  // Values below -1 become -1. Unlike the other settings, this one is also passed at once to a
  // running encoder.
  if (*interval < -1) *interval = -1;
  m_interval = *interval;
  if (m_enc.state) venc_set_intra_interval(&m_enc, m_interval);
  FilterLog(kLog, "I-frame interval %ld", m_interval);
  return S_OK;
}

STDMETHODIMP CVidEncFilter::SetRateMode(long mode) {
  // Any other mode leaves the stored mode unchanged. It takes effect through the rate buffer in
  // Settings.
  if (mode != VIDENC_RATE_STREAMING && mode != VIDENC_RATE_DOWNLOAD) return E_INVALIDARG;
  CAutoLock lock(&m_csSettings);
  m_rateMode = mode;
  FilterLog(kLog, "rate mode %ld", mode);
  return S_OK;
}

STDMETHODIMP CVidEncFilter::SetPacketMode(long mode) {
  CAutoLock lock(&m_csSettings);
  m_packetMode = mode;
  FilterLog(kLog, "packet mode %ld kept (every picture is one packet)", mode);
  return S_OK;
}

STDMETHODIMP CVidEncFilter::SetFullSearch(long on) {
  CAutoLock lock(&m_csSettings);
  // Any nonzero value is stored as 1.
  m_fullSearch = on ? 1 : 0;
  FilterLog(kLog, "full search %ld", m_fullSearch);
  return S_OK;
}

STDMETHODIMP CVidEncFilter::GetDecodeBufferSize(long* bytes) {
  if (!bytes) return E_POINTER;
  CAutoLock lock(&m_csSettings);
  // Room for the largest picture the rate control lets through: an intra
  // picture of about half a second's bits, never less than 16 KB.
  *bytes = std::max(16384L, m_bitRate / 16);
  return S_OK;
}

STDMETHODIMP CVidEncFilter::GetDecoderConfig(long layer, BYTE* buffer, long* size) {
  if (!buffer || !size) return E_POINTER;
  if (layer != 0) {
    FilterLog(kLog, "configuration of layer %ld refused: one layer only", layer);
    return VIDENC_E_ONE_LAYER;
  }
  BYTE config[VENC_MAX_CONFIG];
  const int n = ConfigBytes(config, sizeof config);
  if (n <= 0) return E_FAIL;
  // *size is left unchanged when the buffer is too small.
  if (*size < n) return VIDENC_E_BUFFER_TOO_SMALL;
  std::memcpy(buffer, config, size_t(n));
  *size = n;
  FilterLog(kLog, "decoder configuration of %d bytes", n);
  return S_OK;
}

// ---- IVidEncTool ----

STDMETHODIMP CVidEncFilter::EncodeStill(long mode, const BYTE* picture, BYTE** frame, long* frameLength,
                                        BYTE** recon, BYTE* config, long* configSize) {
  // Codes with a separate encoder, built from the current settings with an intra picture every
  // picture, so the streaming encoder is untouched. The input is one picture at the encoding size:
  // packed I420, or BGR24 rows of width x 3 bytes with no padding.
  if (!picture || !frame || !frameLength || !recon || !config || !configSize) return E_POINTER;
  if (mode != VIDENC_STILL_I420 && mode != VIDENC_STILL_BGR24) return E_INVALIDARG;
  CAutoLock lock(&m_csSettings);
  VencSettings s = Settings();
  s.intraInterval = 1;
  VideoEncoder e{};
  if (!venc_create(&e, &s)) return E_FAIL;
  const size_t ySize = size_t(s.width) * s.height;
  std::vector<BYTE> yuv;
  const BYTE* py = picture;
  if (mode == VIDENC_STILL_BGR24) {
    yuv.resize(ySize * 3 / 2);
    // The stride is unpadded, unlike rgbStride, and the rows are taken as bottom-up.
    venc_bgr24_to_yuv420(picture, s.width * 3, true,
                         YuvPlanes{yuv.data(), yuv.data() + ySize, yuv.data() + ySize * 5 / 4, s.width, s.width / 2,
                                   s.width, s.height});
    py = yuv.data();
  }
  // Packed planes: U follows Y, and V follows U, each a quarter the size of Y.
  const VencPicture pic{py, py + ySize, py + ySize * 5 / 4, s.width, s.width / 2};
  m_stillFrame.assign(size_t(venc_max_frame_bytes(&e)), 0);
  const int n = venc_encode(&e, &pic, 0, 1, m_stillFrame.data(), int32_t(m_stillFrame.size()), nullptr);
  BYTE cfg[VENC_MAX_CONFIG];
  const int c = venc_config(&e, cfg, sizeof cfg);
  HRESULT hr = S_OK;
  if (n <= 0 || c <= 0) {
    hr = E_FAIL;
  } else if (*configSize < c) {
    hr = VIDENC_E_BUFFER_TOO_SMALL;
  } else {
    // Trimmed from the worst-case size to the coded length.
    m_stillFrame.resize(size_t(n));
    // The reconstruction at the encoding size, planes packed.
    int cw, ch;
    const uint8_t* r = venc_reconstruction(&e, &cw, &ch);
    m_stillRecon.resize(ySize * 3 / 2);
    BYTE* d = m_stillRecon.data();
    // Copies the rows out of the reconstruction's stride cw into packed rows. At 176x144 that is Y
    // 25,344 bytes, and U and V 6,336 each: 38,016 bytes in all.
    for (int y = 0; y < s.height; ++y, d += s.width) std::memcpy(d, r + size_t(y) * cw, size_t(s.width));
    const uint8_t* u = r + size_t(cw) * ch;
    for (const uint8_t* p : {u, u + size_t(cw) * ch / 4})
      for (int y = 0; y < s.height / 2; ++y, d += s.width / 2)
        std::memcpy(d, p + size_t(y) * (cw / 2), size_t(s.width / 2));
    std::memcpy(config, cfg, size_t(c));
    *configSize = c;
    *frame = m_stillFrame.data();
    *frameLength = n;
    *recon = m_stillRecon.data();
  }
  // The temporary encoder is destroyed on every path once it was created.
  venc_destroy(&e);
  FilterLog(kLog, "still picture %dx%d: %d bytes, result 0x%08lx", s.width, s.height, n, static_cast<unsigned long>(hr));
  return hr;
}

// ---- IVidEncStats ----

STDMETHODIMP CVidEncFilter::GetFrameCount(ULONG* count) {
  if (!count) return E_POINTER;
  CAutoLock lock(&m_csSettings);
  *count = m_frames;
  return S_OK;
}

STDMETHODIMP CVidEncFilter::GetBitRates(long* actual, long* target) {
  if (!actual || !target) return E_POINTER;
  CAutoLock lock(&m_csSettings);
  // Over the run so far, to where the last picture stops.
  const double seconds = m_frames ? double(m_codedEnd - m_firstTime) / 1e7 : 0;
  *actual = seconds > 0 ? long(double(m_bytes) * 8 / seconds) : 0;
  *target = m_bitRate;
  return S_OK;
}

STDMETHODIMP CVidEncFilter::GetLayerFrames(long layer, ULONG* frames) {
  if (!frames) return E_POINTER;
  // Layers 0 and -1 both mean the one layer.
  if (layer != 0 && layer != -1) return VIDENC_E_ONE_LAYER;
  CAutoLock lock(&m_csSettings);
  // One layer: its pictures are all there are.
  *frames = m_frames;
  return S_OK;
}

STDMETHODIMP CVidEncFilter::GetCounters(long layer, ULONG* kilobytes, ULONG* bytes) {
  if (!kilobytes || !bytes) return E_POINTER;
  if (layer != 0 && layer != -1) return VIDENC_E_ONE_LAYER;
  CAutoLock lock(&m_csSettings);
  *kilobytes = ULONG(m_bytes / 1024);
  *bytes = ULONG(m_bytes % 1024);
  return S_OK;
}

STDMETHODIMP CVidEncFilter::GetCodedEnd(LONGLONG* end) {
  if (!end) return E_POINTER;
  CAutoLock lock(&m_csSettings);
  *end = m_frames ? m_codedEnd : 0;
  return S_OK;
}

STDMETHODIMP CVidEncFilter::GetDroppedFrames(ULONG* count) {
  if (!count) return E_POINTER;
  CAutoLock lock(&m_csSettings);
  *count = m_dropped;
  return S_OK;
}
