// The encoder view's runs: the preview, the run of the first kind (the
// control shows the source and is stopped again once it has started), the
// encoding run, the user's stop, and the run display the timer updates.
#include <cstdio>
#include <cstring>

#include "scrivel/enc_active_view.h"
#include "view_text.h"

namespace scrivel {

namespace {

constexpr wchar_t kPreviewingLive[] = L"Previewing Live";
constexpr wchar_t kPreviewingFile[] = L"Previewing File";
constexpr wchar_t kEncodingLive[] = L"Encoding Live";
constexpr wchar_t kEncodingFile[] = L"Encoding File";
constexpr wchar_t kPreviewHint[] = L"Previewing.  Select Stop to end.";
constexpr wchar_t kEncodingHint[] = L"Encoding.  Select Stop to end.";
constexpr int kStreamingOutput = 4;  // `mediaOut` whose time the control cannot tell

bool AudioOnly(int streamOut) { return streamOut == 1 || streamOut == kStillImageStream; }

}  // namespace

bool CEncActiveView::ControlRunning() const {
  // An encoding run's Start marks the stop it will need, not the start.
  return started_ || (runKind_ == 3 && stopRequested_);
}

void CEncActiveView::StartPreview(const CSessionSettings& record) {
  state_ = kPreviewing;  // before the load: the output names stay as they are
  runKind_ = 2;
  stopPending_ = false;
  stopRequested_ = false;
  // The last figure read stands at the stop: never an earlier run's.
  streamTime_ = 0;
  rangeIsSize_ = false;
  SetRecord(record);
  LoadAll(false);
  UpdateRunDisplay();
  runSummary_.sizeText.clear();
  if (started_) {
    LoadItem(18);
    started_ = false;
  }
  ShowControl(!AudioOnly(record_->streamOut));
  useStreamTime_ = record_->mediaOut != kStreamingOutput;
  RestartViewTimer();
  if (record_->liveCapture) {
    runSummary_.timeText.clear();
    runSummary_.sizeText.clear();
    runSummary_.stateText.clear();
    SetProgressRange(0);
    stateText_ = kPreviewingLive;
  } else {
    SetProgressPosition(0);
    SetProgressRange(record_->fileDuration);
    stateText_ = kPreviewingFile;
  }
  frame_.SetHint(kPreviewHint);
  LoadItem(14);
  LoadItem(17);
  CentreControl(RunSize(*record_, false));
  Repaint(false);
}

void CEncActiveView::StartFirstKind(const CSessionSettings& record) {
  SetRecord(record);
  LoadAll(false);
  state_ = kRunFirstKind;
  runKind_ = 1;
  stopPending_ = false;
  stopRequested_ = false;
  streamTime_ = 0;
  rangeIsSize_ = false;
  useStreamTime_ = record_->mediaOut != kStreamingOutput;
  LoadItem(14);
  const bool still = record_->streamOut == kStillImageStream;
  if (still) {
    SHORT flag = 0;
    atl::Variant header;
    try {
      control_.SetStillImage(TextVariant(CSessionSettings::Text(record_->stillImageFile)).Get(), &flag,
                             header.Out(), false);
      TakeStillImage(header.Get());
    } catch (const appf::DispatchError&) {
    }
  }
  if (AudioOnly(record_->streamOut)) {
    summary_.Refresh();  // for live capture the summary view starts the run
  } else if (!record_->liveCapture) {
    ShowControl(true);
    LoadItem(17);
  } else {
    ShowControl(false);
    summary_.Refresh();
  }
  if (!record_->liveCapture) SetProgressRange(record_->fileDuration);
  RestartViewTimer();
  CentreControl(still ? stillSize_ : RunSize(*record_, false));
  Repaint(false);
  summary_.UpdateRecord();
}

void CEncActiveView::StartEncoding(const CSessionSettings& record) {
  state_ = kRunThirdKind;
  runKind_ = 3;
  SetRecord(record);
  LoadAll(false);
  streamTime_ = 0;
  videoKBytes_ = 0;
  audioKBytes_ = 0;
  runSummary_ = RunSummary();
  sizeLimit_ = false;
  durationLimit_ = false;
  limitMessage_.clear();
  stopPending_ = false;
  stopRequested_ = false;
  playerSeen_ = false;
  archived_ = false;
  diskFullTold_ = false;
  if (record_->mediaOut != kFileOutput) {
    try {
      archived_ = control_.GetBFileOut() != 0;
    } catch (const appf::DispatchError&) {
    }
  }
  UpdateRunDisplay();
  ShowControl(record_->streamOut != 1);
  RestartViewTimer();
  resetProgress_ = true;
  SetProgressPosition(0);
  // A size limit's bar moves by the KB written: moved by seconds against a
  // range in KB, the view stopped a run under 8 kbit/s (AMR alone) short of
  // its limit once the seconds reached the KB figure.
  rangeIsSize_ = !record_->liveCapture && RangeIsSize(*record_);
  SetProgressRange(record_->liveCapture ? 0 : EncodingRange(*record_));
  // The size is the control's to end: its limit event watches the bytes the
  // file will hold, closer than the totals the view reads. A file written
  // alone has its source ended at the duration limit by the engine, and the
  // control's event at the source's end ends the run once all is written
  // (stopped at the range's whole seconds, 2.5 s wrote 1.9 s, and AMR alone
  // lost the frames still in the encoder, 20-100 ms).
  stopAtRange_ = !rangeIsSize_ && progressRange_ > 0 && record_->mediaOut != kFileOutput &&
                 (record_->fileDuration <= 0 || progressRange_ < record_->fileDuration);
  stateText_ = record_->liveCapture ? kEncodingLive : kEncodingFile;
  frame_.SetHint(kEncodingHint);
  // The control runs what was pushed: the encoding flag, then the start.
  LoadItem(14);
  LoadItem(17);
  Repaint(false);
}

bool CEncActiveView::TakeGrantedSettings(CSessionSettings& session) {
  // A start that failed pushed values the control may have refused: its
  // properties are not the session's then.
  if (runKind_ != 3 || !ControlRunning()) return false;
  CSessionSettings granted;
  granted.Copy(*record_);
  try {
    granted.encWidth = control_.GetEncWidth();
    granted.encHeight = control_.GetEncHeight();
    for (int i = 0; i < mediaengine::kAudioStreamEntries; ++i) {
      SHORT codec = 0, channels = 0;
      bool enabled = false;
      LONG rate = 0, bitRate = 0;
      control_.GetConfigAudioCodec(static_cast<SHORT>(i), &codec, &enabled, &rate, &bitRate, &channels);
      mediaengine::KRAudioStreamEntry& e = granted.audio.stream[i];
      if (codec != 2 || e.codec != 2 || !e.enabled || bitRate != e.bitRate) continue;
      e.samplingRate = rate;
      e.channels = static_cast<uint16_t>(channels);
    }
  } catch (const appf::DispatchError&) {
    return false;
  }
  bool changed = granted.encWidth != session.encWidth || granted.encHeight != session.encHeight;
  session.encWidth = granted.encWidth;
  session.encHeight = granted.encHeight;
  for (int i = 0; i < mediaengine::kAudioStreamEntries; ++i) {
    mediaengine::KRAudioStreamEntry& to = session.audio.stream[i];
    const mediaengine::KRAudioStreamEntry& from = granted.audio.stream[i];
    changed = changed || to.samplingRate != from.samplingRate || to.channels != from.channels;
    to.samplingRate = from.samplingRate;
    to.channels = from.channels;
  }
  record_->encWidth = granted.encWidth;
  record_->encHeight = granted.encHeight;
  record_->audio = granted.audio;
  if (changed) summary_.UpdateRecord();
  return changed;
}

void CEncActiveView::StopRun(const CSessionSettings& record) {
  const bool pending = stopPending_;
  stopPending_ = true;
  if (&record != record_.get()) SetRecord(record);
  if (record_->streamOut != kStillImageStream) stillImageShown_ = false;
  if (!ControlRunning() && !pending) {
    state_ = kStopped;
    return;
  }
  StopStep();
  Repaint(false);
  LoadItem(18);
  AwaitStop();
  state_ = kStopped;
}


void CEncActiveView::UpdateRunDisplay() {
  ReadRunFigures();
  // Stopped at the source's end, the graph would drop what the encoders
  // and the file writer still hold: the source's end stops that run.
  if (runKind_ == 3 && stopAtRange_ && progressPosition_ >= progressRange_ && !stopPending_)
    StopRun(*record_);
}

void CEncActiveView::ReadRunFigures() {
  LONG elapsed = 0;
  if (record_->mediaOut != kStreamingOutput) {
    SaveItem(43);
    elapsed = streamTime_;
  }
  if (elapsed > 0) {
    if (!rangeIsSize_) SetProgressPosition(elapsed);
    runSummary_.timeText = FormatElapsed(elapsed);
  }
  runSummary_.numbers[RunSummary::kElapsedSeconds] = elapsed;
  // Before the control runs an encoding it has no encoders to ask (and
  // reports the question as an error that would stop the run).
  if (record_->encoding && ControlRunning()) {
    LONG kbytes = 0;
    if (AudioOnly(record_->streamOut)) {
      SaveItem(33);
      kbytes = audioKBytes_;
    } else if (record_->streamOut == 2) {
      SaveItem(32);
      kbytes = videoKBytes_;
    } else {
      SaveItem(32);
      SaveItem(33);
      kbytes = videoKBytes_ + audioKBytes_;
    }
    wchar_t size[32];
    swprintf(size, 32, L"%ld KB", static_cast<long>(kbytes));
    runSummary_.sizeText = size;
    runSummary_.numbers[RunSummary::kTotalKBytes] = kbytes;
    runSummary_.numbers[RunSummary::kVideoKBytes] = videoKBytes_;
    runSummary_.numbers[RunSummary::kAudioKBytes] = audioKBytes_;
    if (rangeIsSize_) SetProgressPosition(kbytes);
  }
  runSummary_.numbers[RunSummary::kProgressPosition] = progressPosition_;
  runSummary_.numbers[RunSummary::kProgressRange] = progressRange_;
}

void CEncActiveView::TakeStillImage(const VARIANT& header) {
  ImageBlock image;
  if (!ReadImageBlock(header, &image)) return;
  BITMAPINFO made = {};
  made.bmiHeader = image.header;
  made.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  made.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &made, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return;
  std::memcpy(bits, image.rows, image.rowBytes);
  if (stillBitmap_) DeleteObject(stillBitmap_);
  stillBitmap_ = bitmap;
  stillSize_ = {image.header.biWidth, image.header.biHeight < 0 ? -image.header.biHeight : image.header.biHeight};
  stillImageShown_ = true;
}

}  // namespace scrivel
