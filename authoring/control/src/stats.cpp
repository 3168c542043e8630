// Watching a run: the stream time and its remaining-time estimate, the
// three timers' ticks, the video figures sampled over a sliding window, the
// audio and client statistics read from the engine, the progress and time
// the status panel shows, the size and duration limits, and the dispatch
// methods that hand all of it to the host.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "control.h"
#include "mediaengine/commit.h"
#include "out_values.h"

namespace {

using namespace ctlvane;

constexpr HRESULT kBadSource = static_cast<HRESULT>(0x800A03EE);
constexpr HRESULT kEncodingNotSelected = static_cast<HRESULT>(0x800A03F2);
constexpr HRESULT kMustBeStopped = static_cast<HRESULT>(0x800A0407);
constexpr HRESULT kMustBePlaying = static_cast<HRESULT>(0x800A0408);
constexpr HRESULT kBadClient = static_cast<HRESULT>(0x800A0429);
constexpr HRESULT kBadStatistic = static_cast<HRESULT>(0x800A042A);
constexpr HRESULT kInvalidStreamTime = static_cast<HRESULT>(0x800A042B);
constexpr HRESULT kNoClient = static_cast<HRESULT>(0x800A042C);
constexpr DISPID kEventMaxSize = 10, kEventMaxDuration = 11;
constexpr UINT_PTR kStatisticsTimer = 1, kProgressTimer = 2, kSourceEndTimer = 4, kLimitTimer = 5;
// Near a limit the stream time and the file's bytes are watched this often:
// at the statistics tick alone a run went on for up to a tick past its
// limit, some pictures more than the limit in the file (a 40 KB limit at
// 64 kbit/s wrote 48.7 KB).
constexpr UINT kLimitWatchMs = 10;

// The client status block as the control reads it: a count, then up to 20
// records of an address text (32 bytes, not always terminated) and the
// client's type and status (16 bits each).
constexpr size_t kMaxClients = 20, kClientRecordBytes = 36, kAddressBytes = 32;
// The output statistics block: per client, its total kilobytes and bytes.
constexpr size_t kOutputPairBytes = 8;

bool HasVideo(SHORT streamOut) { return streamOut == 2 || streamOut == 3; }
bool HasAudio(SHORT streamOut) { return streamOut == 1 || streamOut == 3 || streamOut == 5; }

uint32_t Word(const unsigned char* at) {
  uint32_t w;
  std::memcpy(&w, at, 4);
  return w;
}
uint16_t Half(const unsigned char* at) {
  uint16_t h;
  std::memcpy(&h, at, 2);
  return h;
}

// A method's result: a long, or an SCODE (`scode`).
HRESULT Result(VARIANT* result, LONG value, bool scode = false) {
  VariantClear(result);
  if (scode) {
    V_VT(result) = VT_ERROR;
    V_ERROR(result) = value;
  } else {
    SetLong(result, value);
  }
  return S_OK;
}

}  // namespace

void CKRActiveCtrl::BindStatistics() {
  using olectl::DispArgs;
  BindMethod(46, [this](DispArgs& a, VARIANT* r) {
    LONG remaining = 0;
    const LONG elapsed = GetStreamTime(&remaining);
    SetLong(a.Out(0), remaining);
    return Result(r, elapsed);
  });
  BindMethod(47, [this](DispArgs& a, VARIANT* r) { return Result(r, GetVideoEncStats(a)); });
  BindMethod(48, [this](DispArgs& a, VARIANT* r) { return Result(r, GetVideoCapStats(a)); });
  BindMethod(69, [this](DispArgs& a, VARIANT* r) { return Result(r, GetAudioEncStats(a)); });
  BindMethod(90, [](DispArgs& a, VARIANT* r) {
    // The engine's audio capture figures are not the host's: zeros.
    for (size_t i = 0; i < 4; ++i) SetLong(a.Out(i), 0);
    return Result(r, S_OK, true);
  });
  BindMethod(84, [this](DispArgs& a, VARIANT* r) {
    SetLong(a.Out(0), static_cast<LONG>(totalAudioKBytes_));
    return Result(r, 0);
  });
  BindMethod(85, [this](DispArgs& a, VARIANT* r) {
    SetLong(a.Out(0), static_cast<LONG>(totalVideoKBytes_));
    return Result(r, 0);
  });
  BindMethod(93, [this](DispArgs& a, VARIANT* r) { return Result(r, GetClientList(a), true); });
  BindMethod(94, [this](DispArgs& a, VARIANT* r) { return Result(r, GetClientInfo(a), true); });
  BindMethod(95, [this](DispArgs& a, VARIANT* r) { return Result(r, GetOutputStat(a)); });
}

HRESULT CKRActiveCtrl::EngineStreamTime(double* t) {
  *t = 0;
  HRESULT hr = kInterfaceNotFound;
  if (sourceType_ == kMediaFileSource) {
    atl::ComPtr<IGenFromFile> file;
    if (engine_ && SUCCEEDED(engine_->QueryInterface(IID_IGenFromFile, file.OutVoid())) && file)
      hr = file->GetStreamTime(t);
  } else {
    atl::ComPtr<IGenFromLive> live;
    if (engine_ && SUCCEEDED(engine_->QueryInterface(IID_IGenFromLive, live.OutVoid())) && live)
      hr = live->GetCurrentMediaTime(t);
  }
  if (hr == kInterfaceNotFound) return hr;
  if (FAILED(hr)) {
    *t = 0;
    return kInvalidStreamTime;
  }
  return S_OK;
}

double CKRActiveCtrl::StreamSeconds(LONG* remaining) {
  Held held(runLock_);
  double t = 0;
  if (remaining) *remaining = 0;
  if (runState_ != 3) return 0;
  const HRESULT hr = EngineStreamTime(&t);
  if (FAILED(hr)) ReportError(hr);
  if (hr == kInterfaceNotFound) return 0;
  if (sourceType_ != kMediaFileSource || !remaining) return t;
  atl::ComPtr<IKRStats> stats;
  if (FAILED(EngineInterface(IID_IKRStats, stats.OutVoid()))) return 0;
  double media = 0;
  stats->GetCurrentMediaTime(&media);
  const LONG duration = settings_.source.duration;
  if (t < 4.0) {
    // The estimate divides by the source seconds after the first, so it
    // measures the media time from the end of the first: the last one
    // seen before it. (Kept up to 4 s, the estimate started near 0 and
    // climbed before it fell.)
    if (t < 1.0) mediaTimeBaseline_ = media;
    *remaining = duration;
  } else {
    // The source left, at the media time spent per second of source so far.
    const double spent = media - mediaTimeBaseline_;
    const double done = t - 1.0;
    *remaining = static_cast<LONG>((duration - std::trunc(done)) * spent / done);
  }
  return t;
}

LONG CKRActiveCtrl::GetStreamTime(LONG* remaining) { return static_cast<LONG>(StreamSeconds(remaining)); }

void CKRActiveCtrl::OnTimer(UINT_PTR id) {
  if (id == kSourceEndTimer) {
    if (runState_ == 3) StopPlaying();
    return;
  }
  if (id == kLimitTimer) {
    WatchLimits();
    return;
  }
  const double t = StreamSeconds(&remaining_);
  elapsed_ = static_cast<LONG>(t);
  if (id == kProgressTimer && enableSkin_) UpdateProgress();
  if (!encoding_ || id != kStatisticsTimer) return;
  if (HasVideo(streamOut_)) {
    RefreshVideoEncStats();
    ++samples_;
  }
  if (HasAudio(streamOut_) && SUCCEEDED(RefreshAudioEncStats())) {
    uint64_t bytes = 0;
    for (const auto& e : audioStats_.entry)
      if (e.codec >= 0 && e.codec <= 2) bytes += e.bytes;
    totalAudioKBytes_ = static_cast<uint32_t>(bytes / 1024);
  }
  RefreshClientStats();
  // Every tick while a limit holds; stopping is the host's decision.
  if (IsMaxDurationReached(t) || DurationEndedTheSource()) {
    FireEvent(kEventMaxDuration, olectl::EventArgs());
  } else if ((IsMaxSizeReached() && !EngineGatesSize()) || sizeLimitSeen_) {
    FireEvent(kEventMaxSize, olectl::EventArgs());
  } else {
    const bool durationNear =
        maxDuration_ > 0.0f && !EngineEndsAtLimit() && DurationLimitExact() - t < 2 * statRefreshRate_ / 1000.0;
    // Both tests run: the size's keeps its last reading fresh.
    const bool sizeNear = SizeLimitNear();
    if ((durationNear || sizeNear) && !TimerRunning(kLimitTimer)) {
      watchBytes_ = watchStep_ = 0;
      StartRunTimer(kLimitTimer, kLimitWatchMs);
    }
  }
}

bool CKRActiveCtrl::SizeLimitNear() {
  if (maxSize_ < 1 || EngineGatesSize()) return false;
  uint64_t bytes = 0;
  if (FAILED(FileBytesNow(&bytes))) return false;
  const uint64_t growth = bytes > tickFileBytes_ ? bytes - tickFileBytes_ : 0;
  tickFileBytes_ = bytes;
  // Within two ticks' growth: a run that speeds up still meets the watch.
  return bytes + 2 * growth >= static_cast<uint64_t>(maxSize_) * 1024;
}

HRESULT CKRActiveCtrl::FileBytesNow(uint64_t* bytes) {
  *bytes = 0;
  atl::ComPtr<IKRStats> stats;
  if (!engine_ || FAILED(engine_->QueryInterface(IID_IKRStats, stats.OutVoid())) || !stats) return kInterfaceNotFound;
  uint64_t sampleBytes = 0, pictures = 0, frames = 0, amrFrames = 0, timeEntries = 0;
  if (HasVideo(streamOut_)) {
    KRVideoEncoderStat video{};
    const HRESULT hr = stats->GetVideoEncoderStat(&video);
    if (FAILED(hr)) return hr;
    sampleBytes += uint64_t{video.word[2]} * 1024 + video.word[3];
    pictures = video.word[6];
  }
  if (HasAudio(streamOut_)) {
    KRAudioEncoderStat audio{};
    const HRESULT hr = stats->GetAudioEncoderStat(&audio);
    if (FAILED(hr)) return hr;
    for (size_t i = 0; i < std::size(audio.entry); ++i) {
      const auto& e = audio.entry[i];
      if (e.codec < 0 || e.codec > 2) continue;
      sampleBytes += e.bytes;
      frames += e.samples;
      if (e.codec == 0) amrFrames += e.samples;
      if (e.codec == 2) timeEntries += AacTimeEntries(e.samples, records_.audio.stream[i].samplingRate);
    }
  }
  // The clip's texts, kept in UTF-16 with their terminators.
  uint64_t textBytes = 0;
  const mediaengine::KROutputConfig& output = records_.output;
  for (const auto* text : {&output.title, &output.author, &output.copyright, &output.description, &output.rating}) {
    size_t n = 0;
    while (n < std::size(*text) && (*text)[n]) ++n;
    textBytes += 2 * (n + 1);
  }
  *bytes = FileBytesEstimate(sampleBytes, pictures, frames, amrFrames, timeEntries, textBytes);
  return S_OK;
}

void CKRActiveCtrl::WatchLimits() {
  bool duration = false, size = false;
  {
    Held held(runLock_);
    // A failure ends the watch quietly: the statistics tick reports it.
    double t = 0;
    if (!encoding_ || runState_ != 3 || (maxDuration_ > 0.0f && FAILED(EngineStreamTime(&t)))) {
      StopLimitWatch();
      return;
    }
    duration = IsMaxDurationReached(t);
    if (!duration && maxSize_ >= 1 && !EngineGatesSize()) {
      uint64_t bytes = 0;
      if (FAILED(FileBytesNow(&bytes))) {
        StopLimitWatch();
        return;
      }
      // Fired a unit early: the next picture or frame, as large as the last
      // one the watch saw come, would pass the limit. (Fired at the limit,
      // the file held the one that reached it: 8 KB of AAC alone wrote
      // 8,345 bytes.)
      if (bytes > watchBytes_ && watchBytes_ > 0) watchStep_ = bytes - watchBytes_;
      watchBytes_ = bytes;
      size = bytes + watchStep_ >= static_cast<uint64_t>(maxSize_) * 1024;
    }
  }
  if (!duration && !size) return;
  StopLimitWatch();
  if (size) sizeLimitSeen_ = true;
  // A statistics tick now: the figures at the limit, and its event.
  OnTimer(kStatisticsTimer);
}

void CKRActiveCtrl::StopLimitWatch() { WindowHandlers().StopTimer(kLimitTimer); }

HRESULT CKRActiveCtrl::RefreshVideoEncStats() {
  if (!encoding_) {
    ReportError(kEncodingNotSelected);
    return kEncodingNotSelected;
  }
  if (runState_ != 3) {
    ReportError(kMustBePlaying);
    return kMustBePlaying;
  }
  if (!HasVideo(streamOut_)) return S_OK;
  atl::ComPtr<IKRStats> stats;
  HRESULT hr = EngineInterface(IID_IKRStats, stats.OutVoid());
  if (FAILED(hr)) return hr;
  KRVideoEncoderStat record{};
  if (FAILED(hr = stats->GetVideoEncoderStat(&record))) {
    ReportError(hr);
    return hr;
  }
  const uint32_t* w = record.word;
  const uint32_t bytes = w[2] * 1024 + w[3], frames = w[6];
  if (!statWindow_.empty()) {
    // A capture run: the window made at its start, whatever the
    // properties say now.
    const size_t n = statWindow_.size();
    const uint32_t db = bytes - previousBytes_, df = frames - previousFrames_;
    auto& entry = statWindow_[samples_ < n ? samples_ : (samples_ - n) % n];
    if (samples_ >= n) {
      windowBytes_ -= entry[0];
      windowFrames_ -= entry[1];
    }
    entry = {db, df};
    windowBytes_ += db;
    windowFrames_ += df;
    // The whole window's length, also while it is filling.
    videoFrameRate_ = static_cast<float>(windowFrames_ / statWindowSeconds_);
    videoBitRate_ = static_cast<LONG>(std::trunc(windowBytes_ * 8.0 / statWindowSeconds_));
    previousBytes_ = bytes;
    previousFrames_ = frames;
  } else if (sourceType_ == kMediaFileSource) {
    // Per second of the stream time, as the written file counts: the coded
    // pictures over the rate they were coded at. (The source pictures taken
    // in lag by those dropped after the last one coded: at the limit the
    // figures read a picture's share high.)
    const double seconds =
        mediaengine::StreamSeconds(w[7], records_.video.frameRate[0], records_.video.sourceFrameRate);
    if (seconds > 0) {
      videoFrameRate_ = static_cast<float>(frames / seconds);
      videoBitRate_ = static_cast<LONG>(std::trunc(bytes * 8.0 / seconds));
    }
  } else {
    videoFrameRate_ = 0;
    videoBitRate_ = 0;
  }
  totalVideoKBytes_ = w[2];
  return hr;
}

HRESULT CKRActiveCtrl::RefreshAudioEncStats() {
  if (!encoding_) {
    ReportError(kEncodingNotSelected);
    return kEncodingNotSelected;
  }
  if (runState_ != 3) {
    ReportError(kMustBePlaying);
    return kMustBePlaying;
  }
  if (!HasAudio(streamOut_)) return S_OK;
  atl::ComPtr<IKRStats> stats;
  HRESULT hr = EngineInterface(IID_IKRStats, stats.OutVoid());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = stats->GetAudioEncoderStat(&audioStats_))) ReportError(hr);
  return hr;
}

HRESULT CKRActiveCtrl::RefreshClientStats() {
  atl::ComPtr<IKRStats> stats;
  if (!engine_) return kInterfaceNotFound;
  HRESULT hr = engine_->QueryInterface(IID_IKRStats, stats.OutVoid());
  if (FAILED(hr)) return hr;
  stats->GetClientStatus(clientBlock_.data());
  return stats->GetOutputStat(0, outputBlock_.data());
}

int64_t CKRActiveCtrl::DurationLimit() const {
  // The limit the property handlers keep, made afresh from the values
  // that a reset or a session may have put in place since.
  int64_t seconds = settings_.durationLimit;
  DurationLimitSeconds(maxDuration_, unitDuration_, &seconds);
  return seconds;
}

bool CKRActiveCtrl::IsMaxSizeReached() const {
  return maxSize_ >= 1 && uint64_t{totalAudioKBytes_} + totalVideoKBytes_ >= static_cast<uint64_t>(maxSize_);
}

double CKRActiveCtrl::DurationLimitExact() const {
  double seconds = static_cast<double>(DurationLimit());
  DurationLimitExactSeconds(maxDuration_, unitDuration_, &seconds);
  return seconds;
}

bool CKRActiveCtrl::EngineEndsAtLimit() const {
  // The engine ends a file's source at the duration limit for a file
  // written alone; the source's end then comes once all within the limit is
  // in the file. A stop at the limit's stream time instead cut what the
  // encoders and the writer still held (AMR alone 20-100 ms short, and a
  // fraction of a second under whole seconds: 2.5 s wrote 1.9 s).
  return encoding_ && maxDuration_ > 0.0f && sourceType_ == kMediaFileSource && mediaOut_ == 1;
}

bool CKRActiveCtrl::EngineGatesSize() const {
  // The engine passes a file written alone from a file only what fits in
  // the size limit and says when it has closed: the encoders' figures, which
  // run ahead of what reached the writer, do not end such a run. (Stopped on
  // them, a 5 KB limit at 1 picture/s wrote no picture at all.)
  return encoding_ && maxSize_ >= 1 && sourceType_ == kMediaFileSource && mediaOut_ == 1 &&
         (streamOut_ == 1 || streamOut_ == 2 || streamOut_ == 3);
}

bool CKRActiveCtrl::DurationEndedTheSource() const {
  // The source the engine ended at the duration limit has ended: the limit
  // was reached, though the stream time (a sound's whole seconds, pictures
  // at a rate a float holds inexactly) may stand short of it.
  return sourceEnded_ && maxDuration_ > 0.0f && sourceType_ == kMediaFileSource &&
         settings_.source.duration >= DurationLimitExact();
}

bool CKRActiveCtrl::IsMaxDurationReached(double elapsed) const {
  if (!(maxDuration_ > 0.0f)) return false;
  double margin = 0;
  if (EngineEndsAtLimit()) {
    // Where the engine ends the source, its end tells the limit; a second
    // and a picture past it only for a source that did not take the stop
    // (the time of whole pictures runs up to a picture ahead: 0.37 pictures/s
    // counted 8.1 s at the picture before a limit of 5.59).
    margin = 1.0;
    float rate = records_.video.sourceFrameRate;
    const float layer = records_.video.frameRate[0];
    if (layer > 0 && (rate <= 0 || layer < rate)) rate = layer;
    if (HasVideo(streamOut_) && rate > 0) margin += 1.0 / rate;
  }
  return elapsed >= DurationLimitExact() + margin;
}

void CKRActiveCtrl::UpdateProgress() {
  const double e = elapsed_;
  double fraction = 0;
  if (e == 0 || (sourceType_ == kCaptureSource && maxSize_ <= 0 && maxDuration_ <= 0)) {
    fraction = 0;
  } else if (maxSize_ > 0 && maxDuration_ <= 0) {
    fraction = (static_cast<double>(totalAudioKBytes_) + totalVideoKBytes_) / maxSize_;
  } else {
    const double whole = maxDuration_ > 0 ? static_cast<double>(DurationLimit()) : settings_.source.duration;
    // A limit or source of no whole second is reached at once.
    fraction = whole > 0 ? e / whole : 1.0;
  }
  progressShown_ = static_cast<float>(fraction >= 1.0 ? 1.0 : fraction);
  if (runDisplay_.progress) runDisplay_.progress(progressShown_);
  ShowElapsedTime(elapsed_);
}

void CKRActiveCtrl::ShowElapsedTime(LONG seconds) {
  ElapsedTime shown;
  if (sourceType_ == kCaptureSource) {
    if (encoding_) {
      shown = {true, seconds, maxDuration_ > 0, static_cast<LONG>(DurationLimit())};
      if (!shown.withTotal) shown.total = 0;
    }
  } else {
    shown = {true, seconds, true, settings_.source.duration};
  }
  elapsedShown_ = shown;
  if (runDisplay_.elapsed) runDisplay_.elapsed(shown);
}

int CKRActiveCtrl::ResetStatistics() {
  elapsed_ = remaining_ = 0;
  videoFrameRate_ = 0;
  videoBitRate_ = 0;
  mediaTimeBaseline_ = 0;
  audioStats_ = KRAudioEncoderStat{};
  totalVideoKBytes_ = totalAudioKBytes_ = 0;
  tickFileBytes_ = watchBytes_ = watchStep_ = 0;
  sizeLimitSeen_ = false;
  sourceEnded_ = false;
  previousBytes_ = previousFrames_ = 0;
  samples_ = 0;
  windowBytes_ = windowFrames_ = 0;
  statWindow_.clear();
  statWindow_.shrink_to_fit();
  clientBlock_.fill(0);
  outputBlock_.fill(0);
  return 0;
}

HRESULT CKRActiveCtrl::GetVideoEncStats(olectl::DispArgs& a) {
  SetFloat(a.Out(0), 0);
  SetLong(a.Out(1), 0);
  SetLong(a.Out(2), 0);
  if (!encoding_) {
    ReportError(kEncodingNotSelected);
    return kEncodingNotSelected;
  }
  if (!HasVideo(streamOut_)) return S_OK;
  SetFloat(a.Out(0), videoFrameRate_);
  SetLong(a.Out(1), videoBitRate_);
  SetLong(a.Out(2), static_cast<LONG>(totalVideoKBytes_));
  return S_OK;
}

HRESULT CKRActiveCtrl::GetVideoCapStats(olectl::DispArgs& a) {
  SetFloat(a.Out(0), 0);
  for (size_t i = 1; i < 4; ++i) SetLong(a.Out(i), 0);
  const HRESULT refusal = runState_ != 3 ? kMustBePlaying : sourceType_ != kCaptureSource ? kBadSource : S_OK;
  if (FAILED(refusal)) {
    ReportError(refusal);
    return refusal;
  }
  atl::ComPtr<IKRStats> stats;
  HRESULT hr = EngineInterface(IID_IKRStats, stats.OutVoid());
  if (FAILED(hr)) return hr;
  KRVideoCaptureStat record{};
  hr = stats->GetVideoCaptureStat(&record);
  stats.Reset();
  if (FAILED(hr)) {
    ReportError(hr);
    return hr;
  }
  // Seconds, so that frames over time is a frame rate.
  const double seconds = StreamSeconds(nullptr);
  if (seconds > 0) SetFloat(a.Out(0), static_cast<float>(record.notDropped / seconds));
  SetLong(a.Out(1), record.dropped);
  SetLong(a.Out(2), record.notDropped);
  SetLong(a.Out(3), static_cast<LONG>(record.bytes / 1048576));
  return hr;
}

HRESULT CKRActiveCtrl::GetAudioEncStats(olectl::DispArgs& a) {
  const SHORT index = a.Short(0);
  SetShort(a.Out(1), static_cast<SHORT>(0xFFFF));  // no stream
  for (size_t i = 2; i < 5; ++i) SetLong(a.Out(i), 0);
  if (index < 0 || index >= 5) {
    ReportError(kBadParameter);
    return kBadParameter;
  }
  if (!encoding_) {
    ReportError(kEncodingNotSelected);
    return kEncodingNotSelected;
  }
  const KRAudioEncoderStat::Entry& e = audioStats_.entry[index];
  if (!HasAudio(streamOut_) || e.streamTime < 1000) return S_OK;
  SetShort(a.Out(1), static_cast<SHORT>(e.codec));
  SetLong(a.Out(2), static_cast<LONG>(e.samples));
  // Whole seconds, as the figure has always been given.
  SetLong(a.Out(3), static_cast<LONG>(e.bytes / (e.streamTime / 1000) * 8));
  SetLong(a.Out(4), static_cast<LONG>(e.bytes));
  return S_OK;
}

HRESULT CKRActiveCtrl::GetClientList(olectl::DispArgs& a) {
  SetShort(a.Out(1), 0);
  if (runState_ == 3) {
    ReportError(kMustBeStopped);
    return kMustBeStopped;
  }
  const size_t count = std::min<size_t>(Word(clientBlock_.data()), kMaxClients);
  if (count == 0) {
    ReportError(kNoClient);
    return S_OK;
  }
  SAFEARRAY* list = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(count));
  if (!list) return E_OUTOFMEMORY;
  for (LONG i = 0; i < static_cast<LONG>(count); ++i) {
    const char* address = reinterpret_cast<const char*>(clientBlock_.data() + 4 + i * kClientRecordBytes);
    // The streamer's texts are in the system's code page.
    const int length = static_cast<int>(strnlen(address, kAddressBytes));
    const int wide = MultiByteToWideChar(CP_ACP, 0, address, length, nullptr, 0);
    BSTR item = SysAllocStringLen(nullptr, static_cast<UINT>(wide > 0 ? wide : 0));
    if (item && wide > 0) MultiByteToWideChar(CP_ACP, 0, address, length, item, wide);
    SafeArrayPutElement(list, &i, item);  // copies it
    SysFreeString(item);
  }
  VARIANT* out = a.Out(0);
  VariantClear(out);
  V_VT(out) = VT_ARRAY | VT_BSTR;
  V_ARRAY(out) = list;
  SetShort(a.Out(1), static_cast<SHORT>(count));
  return S_OK;
}

HRESULT CKRActiveCtrl::GetClientInfo(olectl::DispArgs& a) {
  for (size_t i = 1; i < 4; ++i) SetShort(a.Out(i), 0);
  const SHORT client = a.Short(0);
  if (client < 0 || client >= static_cast<SHORT>(kMaxClients)) {
    ReportError(kBadParameter);
    return kBadParameter;
  }
  if (runState_ == 3) {
    ReportError(kMustBeStopped);
    return S_OK;
  }
  const unsigned char* record = clientBlock_.data() + 4 + client * kClientRecordBytes;
  SetShort(a.Out(1), static_cast<SHORT>(Half(record + kAddressBytes)));
  SetShort(a.Out(2), static_cast<SHORT>(Half(record + kAddressBytes + 2)));
  return S_OK;
}

LONG CKRActiveCtrl::GetOutputStat(olectl::DispArgs& a) {
  const SHORT client = a.Short(0), statistic = a.Short(1);
  const HRESULT refusal = client < 0 || client >= static_cast<SHORT>(kMaxClients) ? kBadClient
                          : statistic < 0 || statistic > 9                       ? kBadStatistic
                                                                                 : S_OK;
  if (FAILED(refusal)) {
    ReportError(refusal);
    return 0;
  }
  const uint32_t count = Word(clientBlock_.data());
  if (count == 0) return 0;
  if (static_cast<uint32_t>(client) >= count) {
    ReportError(kBadClient);
    return 0;
  }
  if (elapsed_ <= 0) {
    ReportError(kInvalidStreamTime);
    return 0;
  }
  // Figures beyond the block's clients, and statistics 2 to 9, which no
  // run fills, are 0.
  const size_t at = static_cast<size_t>(client) * kOutputPairBytes;
  if (statistic > 1 || at + kOutputPairBytes > outputBlock_.size()) return 0;
  const uint32_t kilobytes = Word(outputBlock_.data() + at), bytes = Word(outputBlock_.data() + at + 4);
  if (statistic == 1) return static_cast<LONG>(kilobytes);
  return static_cast<LONG>((uint64_t{kilobytes} * 1024 + bytes) / static_cast<uint64_t>(elapsed_));
}
