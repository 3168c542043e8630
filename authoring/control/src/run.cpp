// The control's runs on the media engine: the run state and its lock,
// StartPlaying with its capture-device and file preparations, the start
// of an encoding when a client connects, the stops, the timers that run
// meanwhile, and the size and place of the display area.
#include <algorithm>
#include <cstdlib>
#include <cwchar>

#include "control.h"
#include "ctlvane/events.h"
#include "mediaengine/commit.h"
#include "mediaengine/errors.h"
#include "mediaengine/start_reason.h"
#include "text.h"

namespace {

using namespace ctlvane;

constexpr UINT kGraphNotify = 0x5F4;
constexpr HRESULT kBadSource = static_cast<HRESULT>(0x800A03EE);
constexpr HRESULT kMustBeStopped = static_cast<HRESULT>(0x800A0407);
constexpr HRESULT kMustBePlaying = static_cast<HRESULT>(0x800A0408);
constexpr HRESULT kCaptureSizeChanged = static_cast<HRESULT>(0x800A041E);
constexpr USHORT kStopAndFire = 0xFFFF;
// WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, as the engine's video window takes it.
constexpr LONG kVideoWindowStyle = 0x46000000;
constexpr UINT_PTR kStatisticsTimer = 1, kProgressTimer = 2, kStreamTimeTimer = 3, kSourceEndTimer = 4;
// A host reads the run's figures on a timer of its own (Scrivel's view every
// 500 ms) and keeps the last ones it read, since the stop resets them.
constexpr UINT kSourceEndWaitMs = 600;

bool StreamsLive(int32_t mediaOutputType) {
  return mediaOutputType == 4 || mediaOutputType == 5 || mediaOutputType == 12;
}

}  // namespace

HRESULT CKRActiveCtrl::RefuseAudioStream() {
  // The engine refuses such a stream as well; told here, before a graph is
  // built, with the rates named.
  const mediaengine::KRSettingsRecords& records = RecordsForEngine();
  const mediaengine::AudioRefusal refusal = mediaengine::AudioStreamRefusal(records.audio, records.output.streamType);
  if (!refusal.code) return S_OK;
  const HRESULT code = static_cast<HRESULT>(refusal.code);
  ReportError(code, Wide(refusal.reason));
  return code;
}

void CKRActiveCtrl::StartRunTimer(UINT_PTR id, UINT ms) {
  WindowHandlers().StartTimer(id, ms, [this, id] { OnTimer(id); });
}

void CKRActiveCtrl::StartStreamTimer(bool statisticsStarted) {
  const bool limitsOff = maxDuration_ < 5.0f && maxSize_ < 5;
  if (!(statisticsStarted && limitsOff)) StartRunTimer(kStreamTimeTimer, 1000);
}

int CKRActiveCtrl::StartStatisticsTimer() {
  if (statRefreshRate_ <= 100) {
    ReportError(kBadStatRefreshRate);
    return 1;
  }
  const LONG entries = statWindowDuration_ / statRefreshRate_;
  if (statWindowDuration_ >= 1001 && statWindowDuration_ < 3600000 && entries >= 1) {
    if (sourceType_ == 1) {
      statWindow_.assign(static_cast<size_t>(entries), {0, 0});
      statWindowSeconds_ = statWindowDuration_ * 0.001;
    }
    StartRunTimer(kStatisticsTimer, static_cast<UINT>(statRefreshRate_));
    return 0;
  }
  ReportError(kBadStatWindowDuration);
  return 1;
}

HRESULT CKRActiveCtrl::StartEncoding() {
  Held held(runLock_);
  if (runState_ == 3) {
    ReportError(kMustBeStopped);
    return kMustBeStopped;
  }
  HRESULT hr = kBadSource;
  if (sourceType_ == 1) {
    atl::ComPtr<IGenFromLive> live;
    if (FAILED(hr = EngineInterface(IID_IGenFromLive, live.OutVoid()))) return hr;
    hr = live->StartEncode(1);
  } else if (sourceType_ == 0) {
    atl::ComPtr<IGenFromFile> file;
    if (FAILED(hr = EngineInterface(IID_IGenFromFile, file.OutVoid()))) return hr;
    hr = file->StartEncode(1);
  }
  if (FAILED(hr)) {
    ReportError(hr);
    return hr;
  }
  runState_ = 3;
  StartStreamTimer(statRefreshRate_ > 0 && StartStatisticsTimer() == 0);
  return hr;
}

HRESULT CKRActiveCtrl::StopEncoding(USHORT code) {
  if (runState_ != 3 && runState_ != 2) {
    ReportError(kMustBePlaying);
    return kMustBePlaying;
  }
  if (encoding_ && runState_ == 3) {
    WindowHandlers().StopTimer(kStatisticsTimer);
    StopLimitWatch();
    ResetStatistics();
  }
  HRESULT hr = kBadSource;
  if (sourceType_ == 1) {
    atl::ComPtr<IGenFromLive> live;
    if (FAILED(hr = EngineInterface(IID_IGenFromLive, live.OutVoid()))) return hr;
    hr = live->Stop(static_cast<SHORT>(code));
  } else if (sourceType_ == 0) {
    atl::ComPtr<IGenFromFile> file;
    if (FAILED(hr = EngineInterface(IID_IGenFromFile, file.OutVoid()))) return hr;
    mediaengine::ClearStartReason();
    hr = file->Stop();
  }
  if (FAILED(hr)) {
    // A stop the engine gave up on (its graph did not stop) says why: the
    // run is over all the same, and a Start must not be refused as running.
    const std::wstring reason = sourceType_ == 0 ? mediaengine::TakeStartReason() : std::wstring();
    if (!reason.empty()) {
      WindowHandlers().StopTimer(kStreamTimeTimer);
      WindowHandlers().StopTimer(kSourceEndTimer);
      runState_ = 1;
    }
    ReportError(hr, reason);
    return hr;
  }
  // The stream time has nothing to show once the run has stopped.
  WindowHandlers().StopTimer(kStreamTimeTimer);
  WindowHandlers().StopTimer(kSourceEndTimer);
  runState_ = 1;
  if (code == kStopAndFire) {
    FireStop();
  } else if (code != 0) {
    runState_ = 2;
  } else if (mediaOut_ != 1) {
    // A file output fires Stop when the engine says the file is written.
    FireStop();
  }
  if (!enableSkin_) InvalidateControl();
  return hr;
}

void CKRActiveCtrl::EndAtSourceEnd() {
  if (runState_ != 3) return;
  if (!encoding_) {
    StopPlaying();
    return;
  }
  // A file runs as fast as the graph goes, often within less than one of
  // the host's readings: the finished run's figures are sampled now and
  // stay readable until the host has had one more look.
  sourceEnded_ = true;
  OnTimer(kStatisticsTimer);
  // The host may have stopped the run at the limit this tick told: a timer
  // started after that stop would stop its next run within 600 ms.
  if (runState_ != 3) return;
  StartRunTimer(kSourceEndTimer, kSourceEndWaitMs);
}

void CKRActiveCtrl::EndAtSizeLimit() {
  // The engine has let the file have all that fits: nothing more reaches
  // it, so the run ends at the size limit however late this comes.
  if (runState_ != 3 || !encoding_) return;
  StopLimitWatch();
  sizeLimitSeen_ = true;
  OnTimer(kStatisticsTimer);
}

HRESULT CKRActiveCtrl::StopPlaying() {
  Held held(runLock_);
  return StopEncoding(encoding_ ? 0 : kStopAndFire);
}

void CKRActiveCtrl::FireStop() {
  FireEvent(kEventStop, olectl::EventArgs());
  PanelStopped();
  if (enableSkin_) {
    WindowHandlers().StopTimer(kProgressTimer);
    Layout();
  }
}

void CKRActiveCtrl::SetDestination(IKRMediaConfig* config, LONG width, LONG height) {
  // The engine draws into the overlay over the display area.
  HWND overlay = OverlayWindow();
  RECT rect = {0, 0, width, height};
  config->SetDestinationWindow(overlay, &rect, static_cast<LONG>(reinterpret_cast<LONG_PTR>(overlay)),
                               kVideoWindowStyle);
}

void CKRActiveCtrl::MarkResize(bool changed) {
  if (changed)
    resizePending_ = true;
  else
    displayRedraw_ = true;
}

HRESULT CKRActiveCtrl::AdoptMovedCapture(IGenFromLive* live, IKRMediaConfig* config) {
  KRVideoCaptureConfig capture{};
  const HRESULT hr = live->GetConfigVideoCapture(&capture);
  if (FAILED(hr)) return hr;
  capWidth_ = static_cast<SHORT>(capture.width);
  capHeight_ = static_cast<SHORT>(capture.height);
  accepted_[kCapWidth] = capWidth_;
  accepted_[kCapHeight] = capHeight_;
  SetDisplaySize(capWidth_, capHeight_);
  resizePending_ = true;
  SetDestination(config, capWidth_, capHeight_);
  return S_OK;
}

void CKRActiveCtrl::AdoptGrantedSettings(IKRMediaConfig* config) {
  mediaengine::KRSettingsRecords& records = RecordsForEngine();
  if (streamOut_ == 2 || streamOut_ == 3) {
    // The video encoder codes even sizes: 175 x 143 asked was written as
    // 174 x 142 while encWidth and encHeight still said 175 x 143.
    mediaengine::KRVideoEncoderConfig video{};
    const int32_t askedWidth = records.video.width, askedHeight = records.video.height;
    if (SUCCEEDED(config->GetConfigVideoEncoder(&video)) && CheckNumber(kEncWidth, video.width).Accepted() &&
        CheckNumber(kEncHeight, video.height).Accepted() &&
        (video.width != askedWidth || video.height != askedHeight)) {
      StoreNumber(kEncWidth, video.width, records);
      StoreNumber(kEncHeight, video.height, records);
      // A capture's properties may stand below the records (fitted to the
      // capture): only the size they told is replaced.
      if (encWidth_ == askedWidth && encHeight_ == askedHeight) {
        encWidth_ = static_cast<SHORT>(video.width);
        encHeight_ = static_cast<SHORT>(video.height);
        if (encWidth_ != displayWidth_ || encHeight_ != displayHeight_) {
          SetDisplaySize(encWidth_, encHeight_);
          resizePending_ = true;
        }
      }
    }
  }
  if (streamOut_ != 2) {
    // AAC at 16 and 24 kbit/s is coded mono whatever is asked, and an entry
    // that asks no rate gets its bit rate's: the engine's record holds both.
    mediaengine::KRAudioEncoderConfig audio{};
    if (SUCCEEDED(config->GetConfigAudioEncoder(&audio))) {
      for (int i = 0; i < mediaengine::kAudioStreamEntries; ++i) {
        mediaengine::KRAudioStreamEntry& mine = records.audio.stream[i];
        const mediaengine::KRAudioStreamEntry& coded = audio.stream[i];
        if (!mine.enabled || mine.codec != 2 || !coded.enabled || coded.codec != 2 || coded.bitRate != mine.bitRate)
          continue;
        if (coded.samplingRate > 0) mine.samplingRate = coded.samplingRate;
        if (coded.channels == 1 || coded.channels == 2) mine.channels = coded.channels;
      }
    }
  }
}

HRESULT CKRActiveCtrl::PrepareCaptureStart() {
  atl::ComPtr<IGenFromLive> live;
  HRESULT hr = EngineInterface(IID_IGenFromLive, live.OutVoid());
  if (FAILED(hr)) return hr;
  mediaengine::KRSettingsRecords& records = RecordsForEngine();
  KRVideoCaptureConfig capture{};
  if (FAILED(hr = live->GetConfigVideoCapture(&capture))) {
    ReportError(hr);
    return hr;
  }
  records.video.sourceFrameRate = capture.frameRate;
  records.output.frameRate = capture.frameRate;
  bool changed = false;
  if (capture.width != capWidth_ || capture.height != capHeight_) {
    KRVideoCaptureConfig old = capture;
    capture.width = capWidth_;
    capture.height = capHeight_;
    if (FAILED(live->ConfigVideoCapture(&capture))) {
      // A size the device refuses: the engine's size stays, and so do the properties.
      live->ConfigVideoCapture(&old);
      capWidth_ = static_cast<SHORT>(old.width);
      capHeight_ = static_cast<SHORT>(old.height);
      accepted_[kCapWidth] = capWidth_;
      accepted_[kCapHeight] = capHeight_;
    }
    changed = true;
  }
  atl::ComPtr<IKRMediaConfig> config;
  if (FAILED(hr = EngineInterface(IID_IKRMediaConfig, config.OutVoid()))) return hr;

  LONG width = capWidth_, height = capHeight_;
  if (encoding_ && streamOut_ == 5) {
    changed = true;
  } else if (encoding_ && encPreviewType_ == 1) {
    if (changed) SetDisplaySize(capWidth_, capHeight_);
  } else if (encoding_) {
    changed = false;
    // Only the properties: the engine fits its capture to the records.
    if (encWidth_ > capWidth_ || encHeight_ > capHeight_) {
      encWidth_ = capWidth_;
      encHeight_ = capHeight_;
    }
    if (encWidth_ != displayWidth_ || encHeight_ != displayHeight_) {
      SetDisplaySize(encWidth_, encHeight_);
      changed = true;
    }
    width = encWidth_;
    height = encHeight_;
  } else if (capWidth_ != displayWidth_ || capHeight_ != displayHeight_) {
    SetDisplaySize(capWidth_, capHeight_);
    changed = true;
  }
  if (encoding_) config->SetEventWindow(ControlWindow(), kGraphNotify);
  MarkResize(changed);
  if (streamOut_ == 2 || streamOut_ == 3) SetDestination(config.Get(), width, height);

  if (encoding_) {
    if (FAILED(hr = RefuseAudioStream())) return hr;
    live->SetPreviewType(encPreviewType_);
    if (streamOut_ != 1) config->ConfigVideoEncoder(&records.video);
    if (streamOut_ != 2) config->ConfigAudioEncoder(&records.audio);
    config->ConfigOutput(&records.output);
  }
  auto start = [&] { return encoding_ ? live->StartEncode(1) : live->StartPreview(1, 1); };
  hr = start();
  if (hr == kCaptureSizeChanged) {
    // The engine moved the capture to a size it could set: take it and
    // start once more.
    const HRESULT read = AdoptMovedCapture(live.Get(), config.Get());
    hr = SUCCEEDED(read) ? start() : read;
    if (SUCCEEDED(hr)) FireEvent(kEventCaptureDimChanged, olectl::EventArgs());
  }
  if (FAILED(hr)) {
    ReportError(hr);
    return hr;
  }
  if (encoding_) AdoptGrantedSettings(config.Get());
  runState_ = 3;
  return hr;
}

HRESULT CKRActiveCtrl::PrepareFileStart() {
  if (srcFileName_.Length() == 0) {
    ReportError(kBadSource);
    return kBadSource;
  }
  atl::ComPtr<IGenFromFile> file;
  HRESULT hr = EngineInterface(IID_IGenFromFile, file.OutVoid());
  if (FAILED(hr)) return hr;
  const wchar_t* name = srcFileName_.Get();
  // The facts are those of the file named now (the srcFileName check keeps
  // them; a name given before the engine existed gets them here).
  ctlvane::SourceInfo& source = settings_.source;
  if (!settings_.sourceValid || source.fileName != U16(name)) {
    settings_.sourceValid = false;
    KRSourceFileInfo record = {};
    mediaengine::ClearStartReason();
    if (FAILED(hr = file->GetSourceFileInfo(name, &record))) {
      ReportError(hr, mediaengine::TakeStartReason());
      return hr;
    }
    source = SourceInfoFrom(record);
    source.fileName = U16(name);
    settings_.sourceValid = true;
  }
  mediaengine::KRSettingsRecords& records = RecordsForEngine();
  // The records hold rates up to 35/s: a faster source goes as 35, as a
  // capture's does (the engine tells the encoder its pictures' own rate). Left
  // out, the engine kept the last source's rate, against which a session's
  // rate below the source's was refused.
  records.video.sourceFrameRate = records.output.frameRate =
      std::min(source.frameRate, mediaengine::kHighestRecordFrameRate);
  file->SetSourceFileName(name);
  atl::ComPtr<IKRMediaConfig> config;
  if (FAILED(hr = EngineInterface(IID_IKRMediaConfig, config.OutVoid()))) return hr;
  config->SetEventWindow(ControlWindow(), kGraphNotify);
  if (encPreviewType_ == 1) {
    encPreviewType_ = 2;
    StoreNumber(kEncPreviewType, 2, records_);
  }
  file->SetPreviewType(encPreviewType_);

  bool changed = false;
  if (encoding_) {
    if (FAILED(hr = RefuseAudioStream())) return hr;
    if (streamOut_ == 5) {
      changed = true;
    } else if (streamOut_ != 1 && (encWidth_ > source.width || encHeight_ > source.height)) {
      encWidth_ = static_cast<SHORT>(source.width);
      encHeight_ = static_cast<SHORT>(source.height);
      StoreNumber(kEncWidth, encWidth_, records);
      StoreNumber(kEncHeight, encHeight_, records);
    }
    if (encWidth_ != displayWidth_ || encHeight_ != displayHeight_) {
      SetDisplaySize(encWidth_, encHeight_);
      changed = true;
    }
    if (streamOut_ != 1) config->ConfigVideoEncoder(&records.video);
    if (streamOut_ != 2) config->ConfigAudioEncoder(&records.audio);
    config->ConfigOutput(&records.output);
    // The limits go too: the engine keeps a run with one at the clock's
    // pace, for the timer that watches them here.
    config->ConfigApplication(&records.application);
    SetDestination(config.Get(), encWidth_, encHeight_);
    MarkResize(changed);
    mediaengine::ClearStartReason();
    hr = file->StartEncode(1);
    if (FAILED(hr)) {
      // The engine tells beside its code what of the source it could not
      // take (a mono source's sound): the table's text alone did not say.
      ReportError(hr, mediaengine::TakeStartReason());
      return hr;
    }
    AdoptGrantedSettings(config.Get());
  } else {
    // Not scaled in proportion: a larger source is shown at 352 x 288.
    LONG width = source.width, height = source.height;
    if (width > 352 || height > 288) {
      width = 352;
      height = 288;
    }
    if (width != displayWidth_ || height != displayHeight_) {
      SetDisplaySize(width, height);
      changed = true;
    }
    SetDestination(config.Get(), width, height);
    MarkResize(changed);
    hr = file->StartPreview(1);
  }
  if (FAILED(hr)) {
    ReportError(hr);
    return hr;
  }
  runState_ = 3;
  return hr;
}

HRESULT CKRActiveCtrl::StartPlaying() {
  Held held(runLock_);
  if (runState_ == 3) {
    ReportError(kMustBeStopped);
    return kMustBeStopped;
  }
  archiveResult_ = kArchiveNotTold;
  const HRESULT r = sourceType_ == 1 ? PrepareCaptureStart() : PrepareFileStart();
  const mediaengine::KROutputConfig& output = RecordsForEngine().output;
  if (SUCCEEDED(r)) {
    stillShown_ = false;
    if (encoding_ && output.streamType == 5) {
      atl::ComPtr<IGenFromFile> file;
      BITMAPINFOHEADER header = {};
      BYTE* bytes = nullptr;
      if (engine_ && SUCCEEDED(engine_->QueryInterface(IID_IGenFromFile, file.OutVoid())) &&
          SUCCEEDED(file->GetDecodedImg(&header, &bytes))) {
        SetDisplaySize(header.biWidth, std::labs(header.biHeight));
        // The engine's own picture, valid while it holds it: copied now.
        if (bytes && SUCCEEDED(SetStillBitmap(&header, bytes, header.biSizeImage))) stillShown_ = true;
      }
    }
    FireEvent(kEventStart, olectl::EventArgs());
    PanelStarted();
    if (enableSkin_) StartRunTimer(kProgressTimer, 500);
    if (encoding_ && output.mediaOutputType == 1) StartStreamTimer(StartStatisticsTimer() == 0);
    // A stream runs when its first player connects (EC_KR_CONNECTED).
    if (StreamsLive(output.mediaOutputType)) runState_ = 2;
  } else {
    runState_ = 1;
    PanelFailed();
    if (enableSkin_) WindowHandlers().StopTimer(kProgressTimer);
  }
  InvalidateControl();
  return r;
}

void CKRActiveCtrl::SetDisplaySize(LONG width, LONG height) {
  if (displayWidth_ && displayHeight_) {
    scaleX_ = static_cast<float>(width) / static_cast<float>(displayWidth_);
    scaleY_ = static_cast<float>(height) / static_cast<float>(displayHeight_);
  }
  displayWidth_ = width;
  displayHeight_ = height;
  // The layout places the display area over the panel's centred origin.
  Layout();
}
