#include "scrivel/enc_active_view.h"
#include "scrivel/written_file.h"

#include <commctrl.h>

#include <cmath>
#include <cstdio>

#include "window/gdi.h"

#include "scrivel/setting_items.h"
#include "view_text.h"

namespace scrivel {

// {20260E27-5CD1-11D4-8737-0050DA816754}
const IID kScrivelControlEvents = {0x20260E27, 0x5CD1, 0x11D4, {0x87, 0x37, 0x00, 0x50, 0xDA, 0x81, 0x67, 0x54}};

namespace {

constexpr wchar_t kRegistryKey[] = L"Software\\Apps\\Kestrune\\Scrivel\\";
constexpr int kScratchChars = 260;
constexpr int kAudioCodecs = 3;  // entries with codec 0, 1 or 2 are pushed

constexpr wchar_t kReadyText[] = L"Ready to Encode";
constexpr wchar_t kStartHint[] = L"Select Start to begin encoding.";
constexpr wchar_t kWritingText[] = L"Writing to File";
constexpr wchar_t kWritingHint[] = L"Writing to File.  Please Wait.";
constexpr wchar_t kStreamingText[] = L"Streaming . . .";
constexpr wchar_t kPausedText[] = L"Connection Pause";
constexpr wchar_t kPausingText[] = L"Pausing";
constexpr wchar_t kErrorCaption[] = L"Invalid Properties";
// The codes that refuse the session's source.
constexpr uint32_t kSourceFormatCode = 0x800A0404, kSourceRefusedCode = 0x800A0426, kInputFileCode = 0x800A1772;
// The connection to the stream's server failed: its port may be in use.
constexpr uint32_t kPortInUseCode = 0x800A03FC;
// The control's word on the run's recording (its method 99).
constexpr LONG kArchiveWritten = 1, kArchiveNothingRecorded = 2;

// The bar in the view's two colours: a themed progress control draws in
// the theme's colours whatever it is told.
LRESULT CALLBACK PaintProgressBar(HWND bar, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  if (message == WM_ERASEBKGND) return 1;
  if (message != WM_PAINT) return DefSubclassProc(bar, message, wParam, lParam);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(bar, &ps);
  RECT client;
  GetClientRect(bar, &client);
  const LONG range = static_cast<LONG>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
  const LONG position = static_cast<LONG>(SendMessageW(bar, PBM_GETPOS, 0, 0));
  RECT filled = client;
  filled.right = range > 0 ? static_cast<LONG>(static_cast<LONGLONG>(client.right) * position / range) : 0;
  RECT empty = client;
  empty.left = filled.right;
  win::FillSolid(dc, filled, kProgressColour);
  win::FillSolid(dc, empty, kProgressBackground);
  EndPaint(bar, &ps);
  return 0;
}

std::wstring Format(const wchar_t* pattern, unsigned value) {
  wchar_t text[256];
  swprintf(text, 256, pattern, value);
  return text;
}

// How a KRError code is answered. After a message (or none) the summary view
// is refreshed and the stop step runs, unless the row says otherwise.
enum class ErrorAction {
  kMessage,          // the row's text
  kMessageAndReason, // the row's text, then the reason the event's text gives on its next line
  kSilent,           // no message
  kNothing,          // nothing at all
  kOwnText,          // the event's own text
  kAudioDevice,      // once in a run, own caption
  kBadOutputName,    // message; the output name is marked invalid
  kBackToFirstKind,  // no message; states 2 and 3 go back to 1
  kNotRegistered,    // message, then the program ends
  kInternal,         // message with the low 16 bits; the frame closes
  kTempDiskFull,     // the run ends and the control stops, then the own text
  kDiskFull,         // the run ends, then the own text; no stop step
  kNoAudioDevice,    // message; no stop step
  kSizeLimits,       // message with the size limits
};

struct ErrorRow {
  uint32_t first;
  uint32_t last;
  ErrorAction action;
  const wchar_t* text;
};

constexpr wchar_t kSizeText[] =
    L"Incorrect input size.  Please select a file with dimensions greater than or equal to %d x %d and less than "
    L"or equal to %d x %d.";
constexpr wchar_t kImageSizeText[] =
    L"Incorrect image dimensions.  Please select a file with dimensions greater than or equal to %d x %d and less "
    L"than or equal to %d x %d.";

constexpr ErrorRow kErrorTable[] = {
    {0x800A03E9, 0x800A03E9, ErrorAction::kMessage, L"Scrivel cannot execute this method."},
    {0x800A03EA, 0x800A03EA, ErrorAction::kSilent, nullptr},
    {0x800A03EB, 0x800A03EB, ErrorAction::kAudioDevice, L"Audio capture device not detected. %s"},
    {0x800A03EC, 0x800A03EC, ErrorAction::kBadOutputName,
     L"Invalid file name.  Please change the file name and try again."},
    {0x800A03ED, 0x800A03ED, ErrorAction::kMessage, L"Unknown source."},
    {0x800A03EE, 0x800A03EE, ErrorAction::kMessage,
     L"The selected source cannot be used.  Please select a new source."},
    {0x800A03EF, 0x800A03EF, ErrorAction::kMessage, L"Invalid device ID.  Please specify new device ID."},
    {0x800A03F0, 0x800A03F0, ErrorAction::kMessage, L"Invalid dialog ID."},
    {0x800A03F1, 0x800A03F1, ErrorAction::kMessage, L"Interface not found."},
    {0x800A03F2, 0x800A03F2, ErrorAction::kMessage, L"Encoding not in process"},
    // A refused value's reason (a port out of its range names the range, an
    // audio rate not offered names it and the ones that are) follows the
    // row's text.
    {0x800A03F3, 0x800A03F3, ErrorAction::kMessageAndReason, L"Invalid value"},
    {0x800A03F4, 0x800A03F4, ErrorAction::kMessageAndReason, L"Bad parameter."},
    // A stop that did not end says so after.
    {0x800A03F5, 0x800A03F5, ErrorAction::kMessageAndReason, L"The function has failed."},
    {0x800A03F6, 0x800A03F6, ErrorAction::kBackToFirstKind, nullptr},
    {0x800A03F7, 0x800A03F7, ErrorAction::kSilent, nullptr},
    {0x800A03F8, 0x800A03F8, ErrorAction::kMessage, L"Invalid capture format."},
    {0x800A03F9, 0x800A03F9, ErrorAction::kNotRegistered, L"The Medlark component is not registered."},
    {0x800A03FA, 0x800A03FA, ErrorAction::kMessage,
     L"Not enough memory.  You may want to try closing other applications and try again."},
    {0x800A03FB, 0x800A03FB, ErrorAction::kMessage, L"The given string is too long."},
    {0x800A03FC, 0x800A03FC, ErrorAction::kMessage,
     L"The connection to KRServer failed.  The selected port may be in use."},
    {0x800A03FD, 0x800A03FD, ErrorAction::kMessage, L"Live capture not configured."},
    // A rate the control refuses for its range (0.2 to 35/s) says so after.
    {0x800A03FE, 0x800A03FE, ErrorAction::kMessageAndReason,
     L"Invalid minimum frame rate.  Please specify a minimum frame rate that is less than the source frame "
     L"rate."},
    {0x800A03FF, 0x800A03FF, ErrorAction::kMessageAndReason,
     L"Invalid maximum frame rate.  Please specify a maximum frame rate that is less than the source frame "
     L"rate."},
    {0x800A0400, 0x800A0400, ErrorAction::kMessage,
     L"Invalid stream type.  Please specify a different stream source."},
    {0x800A0401, 0x800A0401, ErrorAction::kMessage,
     L"Invalid source type.  Please specify a different source."},
    {0x800A0402, 0x800A0402, ErrorAction::kMessage, L"Invalid content version."},
    {0x800A0403, 0x800A0403, ErrorAction::kMessage, L"This file cannot be previewed."},
    // What of the source was not taken (a mono source's sound) follows.
    {0x800A0404, 0x800A0404, ErrorAction::kMessageAndReason,
     L"Cannot process the source format.  Please select a different source."},
    {0x800A0405, 0x800A0405, ErrorAction::kMessage,
     L"Only BMP (.bmp) or JPEG (.jpg) files may be used.  Please choose another image file."},
    {0x800A0406, 0x800A0406, ErrorAction::kSizeLimits, kSizeText},
    {0x800A0407, 0x800A0408, ErrorAction::kNothing, nullptr},
    {0x800A0409, 0x800A0409, ErrorAction::kMessage, L"Incorrect video capture configuration."},
    {0x800A040E, 0x800A0415, ErrorAction::kInternal, L"Internal error 0x%X. Application will be closed. "},
    {0x800A0416, 0x800A0416, ErrorAction::kMessage, L"The YUV12 decompressor was not found."},
    {0x800A0417, 0x800A0417, ErrorAction::kMessage, L"The capture format is not supported."},
    {0x800A041D, 0x800A041D, ErrorAction::kMessage,
     L"The source width must be greater than source height.  Please specify a new source."},
    {0x800A042F, 0x800A042F, ErrorAction::kSizeLimits, kImageSizeText},
    {0x800A041F, 0x800A0420, ErrorAction::kOwnText, nullptr},
    // The source check's own reason ("Unable to Open the Input File: ..."),
    // as the still image's check shows it.
    {0x800A0426, 0x800A0426, ErrorAction::kOwnText, nullptr},
    {0x800A042D, 0x800A042E, ErrorAction::kOwnText, nullptr},
    {0x800A0432, 0x800A0433, ErrorAction::kOwnText, nullptr},
    {0x800A044C, 0x800A0450, ErrorAction::kOwnText, nullptr},
    {0x800A1771, 0x800A1771, ErrorAction::kOwnText, nullptr},
    // An audio stream the encoder cannot give as asked: the control names it.
    {0x800A0BDA, 0x800A0BDA, ErrorAction::kOwnText, nullptr},
    {0x800A1389, 0x800A1389, ErrorAction::kTempDiskFull, nullptr},
    {0x800A138A, 0x800A138A, ErrorAction::kDiskFull, nullptr},
    {0x800A1772, 0x800A1772, ErrorAction::kMessage, L"Unable to open the input file."},
    {0x80004005, 0x80004005, ErrorAction::kNoAudioDevice, L"Audio device not available"},
};

const ErrorRow* FindError(uint32_t code) {
  for (const ErrorRow& row : kErrorTable)
    if (code >= row.first && code <= row.last) return &row;
  return nullptr;
}

}  // namespace

CEncActiveView::CEncActiveView(HINSTANCE module, EncoderFrame& frame, SummaryLink& summary)
    : appf::FormView(module, kEncoderViewTemplate),
      frame_(frame),
      summary_(summary),
      record_(std::make_unique<CSessionSettings>()) {}

CEncActiveView::~CEncActiveView() {
  for (HGDIOBJ object : {static_cast<HGDIOBJ>(font_), static_cast<HGDIOBJ>(panelBitmap_),
                         static_cast<HGDIOBJ>(idleBitmap_), static_cast<HGDIOBJ>(stillBitmap_)})
    if (object) DeleteObject(object);
}

void CEncActiveView::OnInitialUpdate() {
  HINSTANCE module = GetModuleHandleW(nullptr);
  dropTarget_ = appf::FileDropTarget::Create(this);
  dropTarget_->Register(Handle());
  MakeFont();
  panelBitmap_ = static_cast<HBITMAP>(LoadImageW(module, MAKEINTRESOURCEW(kPanelBitmap), IMAGE_BITMAP, 0, 0, 0));
  idleBitmap_ = static_cast<HBITMAP>(LoadImageW(module, MAKEINTRESOURCEW(kIdleBitmap), IMAGE_BITMAP, 0, 0, 0));
  if (!progress_) {
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    // A smooth bar: the marquee bit would make it ignore its position.
    progress_ = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE | PBS_SMOOTH, 0, 0, 0, 0, Handle(),
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kProgressBarId)), module, nullptr);
    SendMessageW(progress_, PBM_SETBARCOLOR, 0, kProgressColour);
    SendMessageW(progress_, PBM_SETBKCOLOR, 0, kProgressBackground);
    SetWindowLongPtrW(progress_, GWL_STYLE,
                      GetWindowLongPtrW(progress_, GWL_STYLE) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    SetWindowSubclass(progress_, PaintProgressBar, 0, 0);
    ShowWindow(progress_, SW_HIDE);
  }
  tip_.Create(Handle());
  On(WM_PAINT, [this](WPARAM, LPARAM) -> LRESULT {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(Handle(), &ps);
    RECT client;
    GetClientRect(Handle(), &client);
    // Double-buffered: the panel never flickers under the timer's repaints.
    win::MemoryDC memory(dc, client.right, client.bottom);
    if (memory.Valid()) {
      DrawPanel(memory.Get(), client);
      BitBlt(dc, 0, 0, client.right, client.bottom, memory.Get(), 0, 0, SRCCOPY);
    }
    EndPaint(Handle(), &ps);
    return 0;
  });
  On(WM_ERASEBKGND, [](WPARAM, LPARAM) -> LRESULT { return 1; });
  On(WM_SIZE, [this](WPARAM, LPARAM) -> LRESULT {
    if (ready_) Layout();
    return 0;
  });
  On(WM_MOUSEMOVE, [this](WPARAM, LPARAM) -> LRESULT {
    tip_.Hide();
    TRACKMOUSEEVENT track = {sizeof(track), TME_HOVER, Handle(), HOVER_DEFAULT};
    TrackMouseEvent(&track);
    return 0;
  });
  On(WM_MOUSEHOVER, [this](WPARAM, LPARAM l) -> LRESULT {
    ShowHoverTip(POINT{static_cast<SHORT>(LOWORD(l)), static_cast<SHORT>(HIWORD(l))});
    return 0;
  });

  BindControl(kControlId, &control_.Driver());
  if (SUCCEEDED(AdviseEvents(kControlId, kScrivelControlEvents, &sink_))) ConnectEvents(*sink_.Get());
  HWND host = Item(kControlId);
  if (!host || !GetWindow(host, GW_CHILD) || !control_.Driver().Get()) {
    // No control window: nothing here could work.
    ExitProcess(0);
  }
  ready_ = true;
  try {
    control_.SetEnableSkin(false);
    // Where no picture is shown the control is part of the panel, not a
    // black box.
    control_.SetBackColor(kViewBackground);
  } catch (const appf::DispatchError&) {
  }
  Layout();
  frame_.OpenCommandLineFile();
}

void CEncActiveView::OnDestroyView() {
  StopViewTimer();
  tip_.Hide();
  if (dropTarget_) dropTarget_->Revoke();
  dropTarget_.Reset();
}

DWORD CEncActiveView::OnDragFiles(const std::vector<std::wstring>& paths) {
  int effect = 0;
  for (const std::wstring& path : paths) effect = frame_.AcceptDroppedFile(path);
  return effect > 0 ? static_cast<DWORD>(effect) : DROPEFFECT_NONE;
}

void CEncActiveView::OnDropFiles(const std::vector<std::wstring>& paths) {
  for (const std::wstring& path : paths) frame_.OpenDroppedFile(path);
  if (frame_.OpenOnDrop()) {
    frame_.ClearOpenOnDrop();
    Post(kOpenAfterDrop);
  }
}

void CEncActiveView::ConnectEvents(appf::EventSink& sink) {
  sink.On(1, [this](const appf::EventArgs&) { OnStart(); });
  sink.On(2, [this](const appf::EventArgs&) { OnStop(); });
  sink.On(3, [this](const appf::EventArgs& a) { OnError(a.Long(0), a.Text(1)); });
  sink.On(4, [this](const appf::EventArgs&) {
    connected_ = true;
    playerSeen_ = true;
    streamingText_ = kStreamingText;
    RepaintStreamingArea();
  });
  sink.On(5, [this](const appf::EventArgs&) {
    connected_ = false;
    streamingText_ = kPausedText;
    RepaintStreamingArea();
  });
  sink.On(8, [this](const appf::EventArgs& a) {
    // The port comes as an SCODE, which VariantChangeType does not make a number.
    const VARIANT& port = a.At(0);
    OnPortError(V_VT(&port) == VT_ERROR ? V_ERROR(&port) : a.Long(0));
  });
  sink.On(10, [this](const appf::EventArgs&) { OnLimit(false); });
  sink.On(11, [this](const appf::EventArgs&) { OnLimit(true); });
  sink.On(12, [this](const appf::EventArgs&) { OnCaptureDimChanged(); });
  sink.On(13, [this](const appf::EventArgs& a) { OnCustom(a.Long(0)); });
  // DropFiles and the mouse events are not the view's concern.
}

// ---- Settings snapshot ----

int CEncActiveView::LoadItem(int item) {
  // A refused call has been reported by the control through KRError; it
  // must not unwind through the window procedure that runs the item.
  try {
    PushItem(item);
  } catch (const appf::DispatchError&) {
  }
  if (item == 17) ReleaseClose();
  return 1;
}

int CEncActiveView::SaveItem(int item) {
  try {
    PullItem(item);
  } catch (const appf::DispatchError&) {
  }
  return 1;
}

void CEncActiveView::PushItem(int item) {
  CSessionSettings& r = *record_;
  CScrivelControl& c = control_;
  switch (item) {
    case 0: c.SetEncWidth(static_cast<SHORT>(r.encWidth)); break;
    case 1: c.SetEncHeight(static_cast<SHORT>(r.encHeight)); break;
    case 2: c.SetNLayers(static_cast<SHORT>(r.nLayers)); break;
    case 3: c.SetBaseBitRate(r.baseBitRate); break;
    case 4: c.SetEnBitRate(r.enBitRate); break;
    case 5: c.SetBaseFrameRate(r.baseFrameRate); break;
    case 6: c.SetEnFrameRate(r.enFrameRate); break;
    case 7: c.SetIFrameInterval(static_cast<SHORT>(r.iFrameInterval)); break;
    case 8: c.SetBandwidth(r.bandwidth); break;
    case 9:
      for (int i = 0; i < mediaengine::kAudioStreamEntries; ++i) {
        const mediaengine::KRAudioStreamEntry& e = r.audio.stream[i];
        if (e.codec < 0 || e.codec >= kAudioCodecs) continue;
        c.ConfigAudioCodec(static_cast<SHORT>(i), static_cast<SHORT>(e.codec), e.enabled != 0, e.samplingRate,
                           e.bitRate, static_cast<SHORT>(e.channels));
      }
      break;
    case 10: c.SetStreamOut(static_cast<SHORT>(r.streamOut)); break;
    case 11: c.SaveProfile(TextVariant(CSessionSettings::Text(r.profilePath)).Get()); break;
    case 14: c.SetEncoding(r.encoding != 0); break;
    case 15:
      if (r.liveCapture) {
        c.SetSourceType(1);
        c.SelectVideoDevice(static_cast<SHORT>(r.videoDeviceIndex));
        if (r.audioDeviceIndex < kNoAudioDevice) c.SelectAudioDevice(static_cast<SHORT>(r.audioDeviceIndex));
      } else {
        c.SetSourceType(0);
        c.SetSrcFileName(Narrow(CSessionSettings::Text(r.inputFile)));
      }
      c.SetStreamOut(static_cast<SHORT>(r.streamOut));
      if (r.streamOut == kStillImageStream) {
        SHORT flag = 0;
        atl::Variant header;
        c.SetStillImage(TextVariant(CSessionSettings::Text(r.stillImageFile)).Get(), &flag, header.Out(), false);
      }
      break;
    case 16:
      c.SetMediaOut(static_cast<SHORT>(r.mediaOut));
      if (state_ != kPreviewing) {
        if (r.mediaOut == kFileOutput) c.SetOutputFileName(Narrow(CSessionSettings::Text(r.outputFileName)));
        if (r.mediaOut == 4) c.SetPortNumber(r.portNumber[0], r.portNumber[1], r.portNumber[2]);
      }
      break;
    case 17: StartPlaying(); break;
    case 18: c.StopPlaying(); break;
    case 19: c.SetCapWidth(static_cast<SHORT>(r.capWidth)); break;
    case 20: c.SetCapHeight(static_cast<SHORT>(r.capHeight)); break;
    case 27: {
      atl::Variant texts[kClipTextCount];
      for (int i = 0; i < kClipTextCount; ++i) texts[i] = TextVariant(CSessionSettings::Text(r.clip[i]));
      c.SetMetaData(texts[0].Get(), texts[1].Get(), texts[2].Get(), texts[3].Get(), texts[4].Get());
      break;
    }
    case 28: c.SetContentVersion(static_cast<SHORT>(r.contentVersion)); break;
    case 29: c.SetMaxSize(r.maxSize); break;
    case 30: c.SetMaxDuration(r.maxDuration); break;
    case 31: c.SetUnitDuration(static_cast<SHORT>(r.unitDuration)); break;
    case 40: c.SetProfileName(TextVariant(CSessionSettings::Text(r.profileName)).Get()); break;
    case 41: c.SetBFullSearch(static_cast<SHORT>(r.bFullSearch)); break;
    case 45: c.SetBEncodeDownloadOnly(static_cast<SHORT>(r.bEncodeDownloadOnly)); break;
    case 46: c.SetBMultiplePass(static_cast<SHORT>(r.bMultiplePass)); break;
    case 47: c.SetBEnableFixedIFrame(static_cast<SHORT>(r.bEnableFixedIFrame)); break;
    case 48: c.SetBClientNoAudio(static_cast<SHORT>(r.bClientNoAudio)); break;
    case 49: c.SetBEnableVideoRandomPositioning(static_cast<SHORT>(r.bEnableVideoRandomPositioning)); break;
    case 50: c.SetBEnableRandomPositioning(static_cast<SHORT>(r.bEnableRandomPositioning)); break;
    default: break;
  }
}

void CEncActiveView::StartPlaying() {
  // The engine's start runs this thread's messages: a close handled in it
  // destroyed the window under the start, and the program ended with the
  // output's file begun and never written (2,625 bytes, no sample).
  struct Starting {
    bool& flag;
    explicit Starting(bool& f) : flag(f) { flag = true; }
    ~Starting() { flag = false; }
  } starting(starting_);
  control_.StartPlaying();
}

bool CEncActiveView::HoldClose() {
  if (!starting_) return false;
  closeHeld_ = true;
  return true;
}

void CEncActiveView::ReleaseClose() {
  // Asked again once the start has returned: a run going on is stopped and
  // its file written, as at any close during a run (the engine's stop waits
  // for a graph that is still starting), and a start that failed has nothing
  // to wait for.
  if (!closeHeld_ || starting_) return;
  closeHeld_ = false;
  PostMessageW(frame_.FrameHandle(), WM_CLOSE, 0, 0);
}

void CEncActiveView::PullItem(int item) {
  CSessionSettings& r = *record_;
  CScrivelControl& c = control_;
  switch (item) {
    case 0: r.encWidth = c.GetEncWidth(); break;
    case 1: r.encHeight = c.GetEncHeight(); break;
    case 2: r.nLayers = c.GetNLayers(); break;
    case 3: r.baseBitRate = c.GetBaseBitRate(); break;
    case 4: r.enBitRate = c.GetEnBitRate(); break;
    case 5: r.baseFrameRate = c.GetBaseFrameRate(); break;
    case 6: r.enFrameRate = c.GetEnFrameRate(); break;
    case 7: r.iFrameInterval = c.GetIFrameInterval(); break;
    case 8: r.bandwidth = c.GetBandwidth(); break;
    case 9:
      for (int i = 0; i < mediaengine::kAudioStreamEntries; ++i) {
        mediaengine::KRAudioStreamEntry& e = r.audio.stream[i];
        SHORT codec = 0, channels = 0;
        bool enabled = false;
        LONG rate = 0, bitRate = 0;
        c.GetConfigAudioCodec(static_cast<SHORT>(i), &codec, &enabled, &rate, &bitRate, &channels);
        e.codec = codec;
        e.enabled = enabled ? 1 : 0;
        e.samplingRate = rate;
        e.bitRate = bitRate;
        e.channels = static_cast<uint16_t>(channels);
      }
      break;
    case 10: r.streamOut = c.GetStreamOut(); break;
    case 11: c.LoadProfile(TextVariant(CSessionSettings::Text(r.profilePath)).Get()); break;
    case 15: {
      r.liveCapture = c.GetSourceType() == 1 ? 1 : 0;
      SHORT video = 0, audio = 0;
      c.GetCurrentDeviceID(0, &video);
      c.GetCurrentDeviceID(1, &audio);
      r.videoDeviceIndex = video;
      r.audioDeviceIndex = static_cast<uint16_t>(audio);  // 65535: none
      r.SetInputFile(Wide(c.GetSrcFileName()));
      std::string still;
      c.GetStillImageFileName(&still);
      r.SetStillImageFile(Wide(still));
      break;
    }
    case 16: {
      r.mediaOut = c.GetMediaOut();
      r.SetOutputFileName(Wide(c.GetOutputFileName()));
      LONG ports[3] = {};
      c.GetPortNumber(&ports[0], &ports[1], &ports[2]);
      for (int i = 0; i < 3; ++i) r.portNumber[i] = ports[i];
      break;
    }
    case 22:
    case 43: {
      // The result is the elapsed time; the out value is the time the
      // control estimates to be left, which counts down.
      LONG left = 0;
      streamTime_ = c.GetStreamTime(&left);
      break;
    }
    case 27: {
      std::string texts[kClipTextCount];
      c.GetMetaData(&texts[0], &texts[1], &texts[2], &texts[3], &texts[4]);
      for (int i = 0; i < kClipTextCount; ++i) r.SetClipText(static_cast<ClipTextIndex>(i), Wide(texts[i]));
      break;
    }
    case 28: r.contentVersion = c.GetContentVersion(); break;
    case 29: r.maxSize = c.GetMaxSize(); break;
    case 30: r.maxDuration = c.GetMaxDuration(); break;
    case 31: r.unitDuration = c.GetUnitDuration(); break;
    case 32: {
      float frameRate = 0;
      LONG bitRate = 0, kbytes = 0;
      c.GetVideoEncStats(&frameRate, &bitRate, &kbytes);
      runSummary_.numbers[RunSummary::kVideoFrameRate] = frameRate;
      runSummary_.numbers[RunSummary::kVideoBitRate] = bitRate;
      kbytes = 0;
      c.GetTotalVideoKBytes(&kbytes);
      videoKBytes_ = kbytes;
      break;
    }
    case 33: {
      SHORT codec = 0;
      LONG samples = 0, bitRate = 0, bytes = 0, kbytes = 0;
      c.GetAudioEncStats(0, &codec, &samples, &bitRate, &bytes);
      runSummary_.numbers[RunSummary::kAudioBitRate] = bitRate;
      runSummary_.numbers[RunSummary::kAudioSamples] = samples;
      c.GetTotalAudioKBytes(&kbytes);
      audioKBytes_ = kbytes;
      break;
    }
    case 40: r.SetProfileName(VariantText(c.GetProfileName())); break;
    case 41: r.bFullSearch = c.GetBFullSearch(); break;
    case 45: r.bEncodeDownloadOnly = c.GetBEncodeDownloadOnly(); break;
    case 46: r.bMultiplePass = c.GetBMultiplePass(); break;
    case 47: r.bEnableFixedIFrame = c.GetBEnableFixedIFrame(); break;
    case 48: r.bClientNoAudio = c.GetBClientNoAudio(); break;
    case 49: r.bEnableVideoRandomPositioning = c.GetBEnableVideoRandomPositioning(); break;
    case 50: r.bEnableRandomPositioning = c.GetBEnableRandomPositioning(); break;
    default: break;
  }
}

void CEncActiveView::LoadAll(bool partial) {
  for (int item : LoadAllItems(*record_, partial)) LoadItem(item);
}

void CEncActiveView::SaveAll(bool partial) {
  for (int item : SaveAllItems(*record_, partial)) SaveItem(item);
}

// ---- Registry ----

LONG CEncActiveView::ApplyScratchDisk() {
  HKEY key = nullptr;
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRegistryKey, 0, KEY_ALL_ACCESS, &key);
  if (result != ERROR_SUCCESS) return result;
  wchar_t folder[kScratchChars + 2] = {};
  DWORD type = 0;
  DWORD bytes = kScratchChars * sizeof(wchar_t);
  result = RegQueryValueExW(key, L"ScratchDisk", nullptr, &type, reinterpret_cast<BYTE*>(folder), &bytes);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return result;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  // A stored string need not carry its terminator: the length read counts.
  std::wstring text(folder, bytes / sizeof(wchar_t));
  text.resize(wcsnlen(text.c_str(), text.size()));
  if (text.size() < static_cast<size_t>(kScratchChars) && (text.empty() || text.back() != L'\\')) text += L'\\';
  control_.SetScratchDisk(appf::Narrow(text.c_str(), text.size()));
  return ERROR_SUCCESS;
}

LONG CEncActiveView::ApplyNetworkTimeOuts() {
  HKEY key = nullptr;
  std::wstring path = std::wstring(kRegistryKey) + L"Network\\";
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (result != ERROR_SUCCESS) return result;
  auto read = [key](const wchar_t* name, DWORD fallback) {
    DWORD value = 0, type = 0, bytes = sizeof(value);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD)
      return fallback;
    return value;
  };
  DWORD client = read(L"ClientTimeOut", 60);
  DWORD interval = read(L"IntervalTimeOut", 60);
  DWORD report = read(L"ReportTimeOut", 1);
  RegCloseKey(key);
  control_.SetClientTimeOut(static_cast<LONG>(interval), static_cast<LONG>(report), static_cast<LONG>(client));
  return ERROR_SUCCESS;
}

// ---- Events ----

void CEncActiveView::OnStart() {
  switch (state_) {
    case kRunFirstKind: started_ = true; break;
    case kPreviewing:
      started_ = true;
      state_ = record_->liveCapture ? kReady : kRunning;
      break;
    case kRunThirdKind:
      stopRequested_ = true;
      state_ = kRunning;
      summary_.UpdateRecord();
      break;
    default: break;
  }
  summary_.RunStarted();
  summary_.Refresh();
}

void CEncActiveView::OnStop() {
  // The recording's own Stop, taken while this run's end waits for it.
  if (awaitingArchive_) return;
  // Until it returns a new run would start within this end (its box's own
  // message loop), on the file just written.
  stopDue_ = false;
  inStop_ = true;
  const bool ended = runKind_ == 1 || runKind_ == 3;
  const bool encoded = runKind_ == 3;
  bool sizeOfTheFile = false;
  if (ended) {
    if (runKind_ == 3) {
      tip_.Hide();
      summary_.UpdateRecord();
    }
    // The final read-outs. A control that has stopped has reset its time
    // and totals: the figures last read while it ran stand where it now
    // answers less.
    const LONG lastTime = streamTime_;
    const RunSummary last = runSummary_;
    UpdateRunDisplay();
    if (streamTime_ < lastTime) streamTime_ = lastTime;
    // A file run without limits that ended by itself has coded its whole
    // source; the control's time (whole pictures over the source's rate)
    // can stay a picture's time short of it.
    if (encoded && !stopPending_ && record_->maxSize <= 0 && record_->maxDuration <= 0 && !endedByError_ &&
        !record_->liveCapture && streamTime_ < record_->fileDuration)
      streamTime_ = record_->fileDuration;
    if (runSummary_.numbers[RunSummary::kTotalKBytes] < last.numbers[RunSummary::kTotalKBytes]) {
      for (int n : {RunSummary::kTotalKBytes, RunSummary::kVideoKBytes, RunSummary::kAudioKBytes})
        runSummary_.numbers[n] = last.numbers[n];
      runSummary_.sizeText = last.sizeText;
    }
    // Its rates are reset to nothing too.
    for (int n : {RunSummary::kVideoFrameRate, RunSummary::kVideoBitRate, RunSummary::kAudioBitRate,
                  RunSummary::kAudioSamples})
      if (runSummary_.numbers[n] == 0) runSummary_.numbers[n] = last.numbers[n];
    // A file output's Stop comes once the file is written: its time and
    // size are what the file holds. (After a user's Stop the last figures
    // read, at a file run's full speed, were seconds of source behind it:
    // "00:01:49, 335 KB" for 113.7 s and 426 KB.)
    nothingRecorded_ = false;
    if (encoded && record_->mediaOut == kFileOutput && !endedByError_) sizeOfTheFile = TakeRecording();
    if (encoded && record_->mediaOut != kFileOutput && !endedByError_) sizeOfTheFile = TakeStreamedRun();
    if (nothingRecorded_ && GetFileAttributesW(FileName().c_str()) != INVALID_FILE_ATTRIBUTES) TellNothingRecorded();
    // The panel takes the file's figures in place of the last ones read.
    if (sizeOfTheFile) summary_.UpdateRecord();
    // A file's start (its header and first picture) can alone pass a small
    // limit: "successfully encoded" beside "reached" said nothing of it.
    const uint64_t limitBytes = record_->maxSize > 0 ? uint64_t(record_->maxSize) * 1024 : 0;
    if (sizeOfTheFile && sizeLimit_ && limitBytes && writtenBytes_ > limitBytes)
      limitMessage_ += Format(L" The file passes it by %u bytes.", static_cast<unsigned>(writtenBytes_ - limitBytes));
    // A run that reached its duration limit ended there, whoever stopped it
    // first: the view at its range, or the source the engine ends at the
    // limit (its end came before the control's event, and the summary told
    // nothing of the limit).
    if (encoded && stopAtRange_ && limitMessage_.empty() && !endedByError_ && streamTime_ >= progressRange_)
      TellLimit(true);
    if (state_ != kRunFirstKind) SetProgressPosition(progressRange_);
    StopStep();
  }
  runKind_ = 0;
  started_ = false;
  // Busy ends with the run: the menus come back.
  stopRequested_ = false;
  LONG elapsed = streamTime_;
  // Seconds are held to a range of seconds only.
  if (!rangeIsSize_ && progressRange_ > 0 && elapsed > progressRange_) elapsed = progressRange_;
  if (elapsed < 0) elapsed = 0;
  runSummary_.timeText = FormatElapsed(elapsed);
  Repaint(false);
  summary_.Refresh();
  state_ = kStopped;
  // The panel and the hint agree with the buttons the stop gives back at
  // once, not a tick or two of the timer later.
  ShowIdle();
  // The summary reports a written file: not after the first kind's run.
  if (encoded && frame_.EncodingStatus() && !endedByError_) {
    Sleep(100);  // the control's last statistics settle
    LONG kbytes = static_cast<LONG>(runSummary_.numbers[RunSummary::kTotalKBytes]);
    // The written file's size stands as it is: a file past the limit is not
    // told as within it.
    if (!sizeOfTheFile && record_->maxSize > 0 && kbytes > record_->maxSize) kbytes = record_->maxSize;
    // Beside "Ready to Encode" the buttons of a stopped view, while it stands.
    summary_.ShowStoppedButtons();
    summary_.ShowEncodingSummary(kbytes, elapsed, limitMessage_);
  }
  // Only the encoding ends the program: the run of the first kind that
  // shows the session's source before it stops first, and closing then
  // would leave no file.
  if (encoded && frame_.QuitAfterRun() && !record_->liveCapture && record_->mediaOut == kFileOutput)
    Post(kCloseProgram);
  audioDeviceWarned_ = false;
  endedByError_ = false;
  SetProgressPosition(0);
  inStop_ = false;
  // Told here, not left to a watch of the state: the run of the first kind
  // passes through the stopped state within one tick of the timer.
  summary_.RunEnded();
}

std::wstring CEncActiveView::FileName() const {
  const std::u16string name = CSessionSettings::Text(record_->outputFileName);
  return std::wstring(name.begin(), name.end());
}

bool CEncActiveView::TakeStreamedRun() {
  // The encoders' totals are what they coded, not what anyone got: with no
  // player nothing went out (and a recording beside the stream starts with
  // the first player), though the box said "successfully encoded".
  if (!playerSeen_) {
    runSummary_.numbers[RunSummary::kTotalKBytes] = 0;
    runSummary_.sizeText = L"0 KB";
    streamTime_ = 0;
    limitMessage_ = archived_ ? L"No player connected: nothing was streamed or recorded."
                              : L"No player connected: nothing was streamed.";
    return true;
  }
  if (!archived_) return false;
  // The recording is what a user keeps: its size and length (the box said
  // 78 KB and 00:00:00 for 89,349 bytes and 8.87 s). The server finishes it
  // on its own thread as the stream stops.
  SaveItem(16);  // the name the control recorded to
  // The recorder tells how its file ended (the control passes it on): a
  // recording of nothing left the name as it was, and waiting for a newer
  // file there took the whole 5 s.
  awaitingArchive_ = true;
  LONG result = 0;
  for (int wait = 0; wait < 50 && (result = ArchiveResult()) == 0; ++wait) Sleep(100);
  awaitingArchive_ = false;
  nothingRecorded_ = result == kArchiveNothingRecorded;
  return result == kArchiveWritten && TakeWrittenFile(FileName());
}

LONG CEncActiveView::ArchiveResult() {
  try {
    return control_.GetArchiveResult();
  } catch (const appf::DispatchError&) {
    return 0;
  }
}

bool CEncActiveView::TakeRecording() {
  // The Stop of a file run comes with the recorder's word. A run that
  // recorded nothing wrote no file: what stands at the name is older, and
  // its time says nothing (a file system that keeps times to 2 s may stamp
  // a new file before the run's start).
  nothingRecorded_ = ArchiveResult() == kArchiveNothingRecorded;
  return !nothingRecorded_ && TakeWrittenFile(FileName());
}

void CEncActiveView::TellNothingRecorded() {
  // Stopped before anything reached the file, the run left the name as it
  // was: the older file there is not this run's, nor are its figures.
  runSummary_.numbers[RunSummary::kTotalKBytes] = 0;
  runSummary_.sizeText = L"0 KB";
  streamTime_ = 0;
  const std::wstring told = L"Nothing was recorded: " + FileName() + L" was left as it was.";
  limitMessage_ = limitMessage_.empty() ? told : limitMessage_ + L" " + told;
}

bool CEncActiveView::TakeWrittenFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size = {};
  WrittenFile written;
  const bool read = GetFileSizeEx(file, &size) &&
                    ReadWrittenFile(
                        [file](uint64_t offset, void* out, size_t n) {
                          LARGE_INTEGER at;
                          at.QuadPart = static_cast<LONGLONG>(offset);
                          DWORD got = 0;
                          return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
                                 ReadFile(file, out, static_cast<DWORD>(n), &got, nullptr) && got == n;
                        },
                        static_cast<uint64_t>(size.QuadPart), &written);
  CloseHandle(file);
  if (!read) return false;
  writtenBytes_ = written.bytes;
  // Whole seconds to the nearest (a 2 s clip's file may hold a hair less),
  // held to the range as the box holds them: 5.59 s under a limit of 5.59 s
  // read 6 s on the panel beside the box's 5.
  streamTime_ = static_cast<LONG>(written.seconds + 0.5);
  if (!rangeIsSize_ && progressRange_ > 0 && streamTime_ > progressRange_) streamTime_ = progressRange_;
  // The pictures' rates are the file's, where the control's count the run's
  // clock to the last picture's whole period: at a limit within it 3
  // pictures of 0.37/s in 5.59 s read 0.37/s and 21.8 kbit/s for 0.54/s
  // and 31.6 kbit/s. Over the time the file presents, not the video
  // track's alone: a Stop cuts the last picture at the clock, and 0.3 s in
  // the sound went on past it (5 pictures read 20.83/s and 101 kbit/s).
  if ((record_->streamOut == 2 || record_->streamOut == 3) && written.pictures > 0 && written.seconds > 0) {
    runSummary_.numbers[RunSummary::kVideoFrameRate] = written.pictures / written.seconds;
    runSummary_.numbers[RunSummary::kVideoBitRate] = std::floor(written.videoBytes * 8 / written.seconds);
  }
  // Whole KB, rounded up past a size limit: 8,345 bytes under 8 KB read
  // "8 KB", as if the limit held.
  const uint64_t limit = record_->maxSize > 0 ? uint64_t(record_->maxSize) * 1024 : 0;
  const LONG kbytes = static_cast<LONG>(limit && written.bytes > limit ? (written.bytes + 1023) / 1024
                                                                       : written.bytes / 1024);
  runSummary_.numbers[RunSummary::kTotalKBytes] = kbytes;
  runSummary_.numbers[RunSummary::kElapsedSeconds] = streamTime_;
  wchar_t text[32];
  swprintf(text, 32, L"%ld KB", static_cast<long>(kbytes));
  runSummary_.sizeText = text;
  return true;
}

void CEncActiveView::OnError(LONG code, const std::wstring& text) {
  // Raised by the refresh below (it asks the control about the same
  // source again): already being handled.
  if (handlingError_) return;
  lastError_ = code;
  auto refresh = [this] {
    if (loadingSession_) return;
    handlingError_ = true;
    summary_.Refresh();
    handlingError_ = false;
  };
  uint32_t value = static_cast<uint32_t>(code);
  const ErrorRow* row = FindError(value);
  bool stopStep = true;
  if ((value == kSourceFormatCode || value == kSourceRefusedCode || value == kInputFileCode) &&
      !record_->liveCapture) {
    sourceRefused_ = true;
    refusedSource_ = CSessionSettings::Text(record_->inputFile);
    summary_.SourceRefusedNow();
  }
  // A run this error ends looks ended while its box stands: the panel's
  // texts agree with the buttons, which are those of a stopped view.
  const bool ends = !row || (row->action != ErrorAction::kNothing && row->action != ErrorAction::kNoAudioDevice &&
                             row->action != ErrorAction::kBackToFirstKind);
  const bool running = state_ == kRunFirstKind || state_ == kPreviewing || state_ == kRunThirdKind || state_ == kRunning;
  if (ends && running && !(stopPending_ && record_->mediaOut == kFileOutput)) ShowIdle();
  // So do the buttons: an output that could not be written as the run
  // ended (its folder gone) showed "Ready to Encode" beside Stop, Start grey.
  if (ends && running && !SourceRefused()) summary_.ShowStoppedButtons();
  if (!row) {
    // The whole code: its upper half alone names only the facility. The
    // control's own text follows, so a known cause is never hidden.
    std::wstring message = Format(L"Unknown error 0x%08X", value);
    if (!text.empty()) message += L"\n" + text;
    ShowMessage(message, kErrorCaption, MB_ICONEXCLAMATION);
  } else {
    switch (row->action) {
      case ErrorAction::kNothing: return;
      case ErrorAction::kMessage: ShowMessage(row->text, kErrorCaption, MB_ICONEXCLAMATION); break;
      case ErrorAction::kMessageAndReason: {
        std::wstring message = row->text;
        const size_t line = text.find(L'\n');
        if (line != std::wstring::npos && line + 1 < text.size()) message += L"\n" + text.substr(line + 1);
        ShowMessage(message, kErrorCaption, MB_ICONEXCLAMATION);
        break;
      }
      case ErrorAction::kSilent: break;
      case ErrorAction::kOwnText: ShowMessage(text, kErrorCaption, MB_ICONEXCLAMATION); break;
      case ErrorAction::kAudioDevice:
        if (!audioDeviceWarned_) {
          audioDeviceWarned_ = true;
          std::wstring message = row->text;
          message.replace(message.find(L"%s"), 2, L"Audio device selection has been disabled.");
          ShowMessage(message, L"No Audio Capture Device", MB_ICONEXCLAMATION);
        }
        break;
      case ErrorAction::kBadOutputName:
        outputNameInvalid_ = true;
        ShowMessage(row->text, kErrorCaption, MB_ICONEXCLAMATION);
        break;
      case ErrorAction::kBackToFirstKind:
        if (record_->liveCapture) summary_.VideoDeviceUnavailable();
        if (state_ == kPreviewing || state_ == kRunThirdKind) {
          refresh();
          state_ = kRunFirstKind;
        }
        break;
      case ErrorAction::kNotRegistered:
        ShowMessage(row->text, kErrorCaption, MB_ICONEXCLAMATION);
        Post(kCloseProgram);
        ExitProcess(static_cast<UINT>(-1));
      case ErrorAction::kInternal:
        ShowMessage(Format(row->text, value & 0xFFFF), kErrorCaption, MB_ICONEXCLAMATION);
        Post(kCloseProgram);
        break;
      case ErrorAction::kSizeLimits: {
        wchar_t message[256];
        swprintf(message, 256, row->text, 128, 96, 800, 600);
        ShowMessage(message, kErrorCaption, MB_ICONEXCLAMATION);
        break;
      }
      case ErrorAction::kTempDiskFull:
      case ErrorAction::kDiskFull:
        runKind_ = 0;
        stopDue_ = false;
        if (record_->streamOut != kStillImageStream) stillImageShown_ = false;
        if (row->action == ErrorAction::kTempDiskFull && started_) LoadItem(18);
        state_ = kStopped;
        // One box a run: the writer's own failure follows the spool's on the
        // same full disk, and the first told only of "temporary disk space".
        if (!diskFullTold_) {
          diskFullTold_ = true;
          std::wstring message = text;
          if (row->action == ErrorAction::kTempDiskFull && record_->mediaOut == kFileOutput && record_->encoding)
            message += L"\n" + FileName() + L" could not be written: the disk is full.";
          ShowMessage(message, kErrorCaption, MB_ICONEXCLAMATION);
        }
        stopStep = row->action == ErrorAction::kTempDiskFull;
        break;
      case ErrorAction::kNoAudioDevice:
        ShowMessage(row->text, kErrorCaption, MB_ICONEXCLAMATION);
        stopStep = false;
        break;
    }
  }
  endedByError_ = true;
  refresh();
  if (stopStep) {
    StopStep();
    state_ = kStopped;
  }
}

void CEncActiveView::OnPortError(LONG port) {
  // Only an encoding run streams. Its server could not have the port, so no
  // player can ever reach it: left alone, it waited on with only Stop
  // offered until its source ran out, and nobody was told why.
  if (runKind_ != 3) return;
  lastError_ = static_cast<LONG>(kPortInUseCode);
  endedByError_ = true;
  StopRun(*record_);
  // A run the control never started has no Stop to give the buttons back.
  if (runKind_ != 0) {
    runKind_ = 0;
    started_ = false;
    ShowIdle();
    summary_.RunEnded();
  }
  std::wstring message = FindError(kPortInUseCode)->text;
  message += L"\n" + Format(
                         L"RTSP port %u could not be opened: choose another port on the Output page and "
                         L"start again.",
                         static_cast<unsigned>(port));
  ShowMessage(message, kErrorCaption, MB_ICONEXCLAMATION);
  endedByError_ = false;
  if (!loadingSession_) summary_.Refresh();
}

void CEncActiveView::TellLimit(bool duration) {
  wchar_t message[256];
  if (duration) {
    durationLimit_ = true;
    static const wchar_t* const kUnits[] = {L"", L"seconds", L"minutes", L"hours", L"days"};
    int unit = record_->unitDuration;
    const wchar_t* word = unit >= kSeconds && unit <= kDays ? kUnits[unit] : L"";
    // As the user set it: a limit of 0.5 minutes is not "0 minutes".
    wchar_t amount[32];
    swprintf(amount, 32, L"%.2f", static_cast<double>(record_->maxDuration));
    std::wstring shown = amount;
    while (!shown.empty() && shown.back() == L'0') shown.pop_back();
    if (!shown.empty() && shown.back() == L'.') shown.pop_back();
    swprintf(message, 256, L"The maximum duration %ls %ls was reached.", shown.c_str(), word);
  } else {
    sizeLimit_ = true;
    swprintf(message, 256, L"The maximum size %d KB was reached.", record_->maxSize);
  }
  limitMessage_ = message;
}

void CEncActiveView::OnLimit(bool duration) {
  // The figures at the limit: the stop resets the control's, and the
  // timer's last reading could be most of a period older.
  if (ControlRunning()) ReadRunFigures();
  TellLimit(duration);
  summary_.UpdateRecord();
  Repaint(false);
  if (stopRequested_) {
    LoadItem(18);
    AwaitStop();
  }
  Post(kLimitReached);
  state_ = kStopped;
}

void CEncActiveView::OnCaptureDimChanged() {
  if (!record_) return;
  record_->capWidth = control_.GetCapWidth();
  record_->capHeight = control_.GetCapHeight();
}

void CEncActiveView::OnCustom(LONG kind) {
  switch (kind) {
    case 1: SendMessageW(frame_.FrameHandle(), WM_COMMAND, kHelpCommand, 0); return;
    case 2: streamingText_ = kPausingText; break;
    case 3: streamingText_ = kStreamingText; break;
    default: return;
  }
  RepaintStreamingArea();
}

// ---- Timer and stop step ----

void CEncActiveView::OnTimerTick() {
  switch (state_) {
    case kReady:
      resetProgress_ = true;
      if (SourceRefused()) {
        if (!stateText_.empty()) ShowIdle();
        StopViewTimer();
      } else if (stateText_ != kReadyText && !started_ && !stopPending_ && !stopDue_) {
        frame_.SetHint(kStartHint);
        stateText_ = kReadyText;
      } else if (stateText_ == kReadyText) {
        // The run is over and the view is ready: nothing left to tick for.
        StopViewTimer();
      }
      break;
    case kRunFirstKind:
      if (started_ && !stopRequested_) {
        stopRequested_ = true;
        Sleep(100);  // the control finishes its start before it is stopped
        LoadItem(18);
      }
      UpdateRunDisplay();
      stateText_ = kReadyText;
      frame_.SetHint(kStartHint);
      state_ = kReady;
      break;
    case kPreviewing: Repaint(false); break;
    case kRunThirdKind: break;
    case kStopped:
      resetProgress_ = true;
      state_ = kReady;
      break;
    case kRunning:
      UpdateRunDisplay();
      runSummary_.stateText = stateText_;
      summary_.UpdateRecord();
      summary_.Refresh();
      Repaint(false);
      break;
    default: break;
  }
  if (!Handle()) return;
  RECT area = record_->streamOut == kStillImageStream ? StreamingArea() : StateArea();
  InvalidateRect(Handle(), &area, FALSE);
  UpdateWindow(Handle());
}

void CEncActiveView::ForgetRun() {
  if (runKind_ != 0) return;
  runSummary_ = RunSummary();
  streamTime_ = 0;
  Repaint(false);
}

bool CEncActiveView::SourceRefused() const {
  return sourceRefused_ && !record_->liveCapture && CSessionSettings::Text(record_->inputFile) == refusedSource_;
}

void CEncActiveView::ShowIdle() {
  // A refused source is not offered for encoding.
  const bool refused = SourceRefused();
  stateText_ = refused ? std::wstring() : std::wstring(kReadyText);
  frame_.SetHint(refused ? std::wstring() : std::wstring(kStartHint));
  Repaint(false);
}

void CEncActiveView::StopStep() {
  if (!stopPending_ || record_->mediaOut != kFileOutput) return;
  stateText_ = kWritingText;
  frame_.SetHint(kWritingHint);
  Repaint(true);
  summary_.Refresh();
}

void CEncActiveView::AwaitStop() {
  // Stopped synchronously (no file to write), the Stop has come already.
  if (runKind_ != 3 || record_->mediaOut != kFileOutput) return;
  stopDue_ = true;
  stateText_ = kWritingText;
  frame_.SetHint(kWritingHint);
  summary_.ShowEndingButtons();
  Repaint(true);
}

void CEncActiveView::Post(UINT message) { PostMessageW(frame_.FrameHandle(), message, 0, 0); }

void CEncActiveView::ShowMessage(const std::wstring& text, const wchar_t* caption, UINT icon) {
  if (quietErrors_) return;
  if (frame_.QuitAfterRun()) {
    frame_.EndUnattended(std::wstring(caption) + L": " + text, static_cast<UINT>(lastError_));
    return;
  }
  MessageBoxW(Handle(), text.c_str(), caption, MB_OK | icon);
}

void CEncActiveView::RepaintStreamingArea() {
  if (!Handle()) return;
  RECT area = StreamingArea();
  InvalidateRect(Handle(), &area, FALSE);
}

void CEncActiveView::Repaint(bool erase) {
  if (Handle()) InvalidateRect(Handle(), nullptr, erase ? TRUE : FALSE);
}

}  // namespace scrivel
