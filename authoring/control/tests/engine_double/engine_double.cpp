/*
 * Stands in for the media engine as an in-process COM class whose behaviour a test scripts through
 * the exported EngineDouble functions. Each interface call the control makes appends a line to the
 * log and returns the next HRESULT queued under that call's name, or S_OK when none is left. All
 * the engine's parts read and write the one process-wide State `g`: set calls record what the
 * control sent, and get calls hand back the figures the test supplied. Queued events are pulled by
 * the control through GetDSEvent and handed back through FreeDSEvent, and EngineDoubleReset clears
 * everything between tests.
 */
#include "engine_double.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <string>

#include "atl/module.h"
#include "atl/server_exports.h"
#include "mediaengine/records.h"

namespace {

// One event waiting for GetDSEvent; when block is non-empty, TakeEvent hands out a fresh heap copy
// of its bytes in place of p1.
struct QueuedEvent {
  LONG code;
  LONG_PTR p1, p2;
  std::string block;  // empty: no block
};

// The whole script of the process: one engine at a time is enough for the
// control's tests, which make one control at a time.
struct State {
  // A queue of answers for each call name such as "File.Stop", used first in, first out: with
  // E_FAIL then S_FALSE queued, the first Stop returns E_FAIL, the second S_FALSE, and every later
  // one S_OK.
  std::map<std::string, std::deque<HRESULT>> answers;
  // Newline-ended lines in call order, read back through EngineDoubleReadLog.
  std::string log;
  std::deque<QueuedEvent> events;
  // Figures the test supplies and the double reports back: source file info, capture config and
  // sizes, image header.
  EngineDoubleFacts facts{};
  // What the control told the engine (encoder, output and application records, event window and
  // message), plus blocksHeld, the count of event blocks handed out and not yet freed.
  EngineDoubleSeen seen{};
  // Figures copied out by the Scripted statistics and time calls.
  EngineDoubleStats stats{};
} g;


// vsnprintf cuts a formatted line at 511 characters before the newline is added.
void Log(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  g.log += line;
  g.log += '\n';
}

// Pops one scripted answer, so a call that is never scripted, or has used up its queue, succeeds.
HRESULT Answer(const char* call) {
  auto it = g.answers.find(call);
  if (it == g.answers.end() || it->second.empty()) return S_OK;
  const HRESULT hr = it->second.front();
  it->second.pop_front();
  return hr;
}

// Copies the scripted figures when the call answers success.
template <class T>
HRESULT Scripted(const char* call, void* to, const T& from) {
  // The answer is consumed even when `to` is null; on success sizeof(T) bytes are copied, so the
  // caller's record must be at least that large.
  const HRESULT hr = Answer(call);
  if (SUCCEEDED(hr) && to) std::memcpy(to, &from, sizeof from);
  return hr;
}

// Keeps the log ASCII: each wide character at or above 128 becomes '?', and a null pointer gives
// an empty string.
std::string Narrow(const wchar_t* text) {
  std::string s;
  for (; text && *text; ++text) s += *text < 128 ? static_cast<char>(*text) : '?';
  return s;
}

// A start that moves the capture to the size the test gave.
HRESULT StartAnswer(const char* call) {
  // Only this exact scripted code, with a movedCapture whose width is non-zero, replaces the
  // capture, so a later GetConfigVideoCapture reports the moved size.
  const HRESULT hr = Answer(call);
  if (hr == static_cast<HRESULT>(0x800A041E) && g.facts.movedCapture.width)
    g.facts.capture = g.facts.movedCapture;
  return hr;
}

// Null out pointers fail with E_POINTER without consuming an event; an empty queue logs "none" and
// answers E_ABORT.
HRESULT TakeEvent(const char* side, LONG* code, LONG_PTR* p1, LONG_PTR* p2) {
  if (!code || !p1 || !p2) return E_POINTER;
  if (g.events.empty()) {
    Log("%s.GetDSEvent none", side);
    return E_ABORT;
  }
  QueuedEvent e = g.events.front();
  g.events.pop_front();
  *code = e.code;
  *p1 = e.p1;
  *p2 = e.p2;
  // The copy is made with new[] and counted in blocksHeld so a test can check that FreeDSEvent
  // returned each one.
  if (!e.block.empty()) {
    char* copy = new char[e.block.size()];
    std::memcpy(copy, e.block.data(), e.block.size());
    *p1 = reinterpret_cast<LONG_PTR>(copy);
    ++g.seen.blocksHeld;
  }
  Log("%s.GetDSEvent %ld", side, e.code);
  return S_OK;
}

// Every call is logged, but memory is released only for codes 32774 to 32776 with a non-null p1
// and a positive p2; any other event is just logged.
HRESULT FreeEvent(const char* side, LONG code, LONG_PTR p1, LONG_PTR p2) {
  Log("%s.FreeDSEvent %ld", side, code);
  // Only the blocks the double copied, as the engine does.
  if (code >= 32774 && code <= 32776 && p1 && p2 > 0) {
    delete[] reinterpret_cast<char*>(p1);
    --g.seen.blocksHeld;
  }
  return S_OK;
}

class Engine;

// The nested interfaces forward IUnknown to the engine.
template <class I>
class Part : public I {
 public:
  explicit Part(Engine* owner) : owner_(owner) {}
  // IUnknown on any part goes to the owning Engine, so one reference count covers all parts and
  // QueryInterface from one part reaches every other.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

 protected:
  Engine* owner_;
};

// Each Config call stores its record in g.seen.records, and the matching GetConfig call copies
// back the last one stored (defaults after a reset), whatever answer is scripted.
class Config : public Part<IKRMediaConfig> {
 public:
  using Part::Part;
  STDMETHODIMP ConfigVideoEncoder(mediaengine::KRVideoEncoderConfig* c) override {
    Log("Config.ConfigVideoEncoder %dx%d", c->width, c->height);
    g.seen.records.video = *c;
    return Answer("Config.ConfigVideoEncoder");
  }
  STDMETHODIMP GetConfigVideoEncoder(mediaengine::KRVideoEncoderConfig* c) override {
    *c = g.seen.records.video;
    return Answer("Config.GetConfigVideoEncoder");
  }
  STDMETHODIMP ConfigAudioEncoder(mediaengine::KRAudioEncoderConfig* c) override {
    Log("Config.ConfigAudioEncoder");
    g.seen.records.audio = *c;
    return Answer("Config.ConfigAudioEncoder");
  }
  STDMETHODIMP GetConfigAudioEncoder(mediaengine::KRAudioEncoderConfig* c) override {
    *c = g.seen.records.audio;
    return Answer("Config.GetConfigAudioEncoder");
  }
  STDMETHODIMP ConfigOutput(mediaengine::KROutputConfig* c) override {
    Log("Config.ConfigOutput %d %dx%d", c->mediaOutputType, c->width, c->height);
    g.seen.records.output = *c;
    return Answer("Config.ConfigOutput");
  }
  STDMETHODIMP GetConfigOutput(mediaengine::KROutputConfig* c) override {
    *c = g.seen.records.output;
    return Answer("Config.GetConfigOutput");
  }
  STDMETHODIMP ConfigApplication(mediaengine::KRApplicationConfig* c) override {
    Log("Config.ConfigApplication");
    g.seen.records.application = *c;
    return Answer("Config.ConfigApplication");
  }
  STDMETHODIMP GetConfigApplication(mediaengine::KRApplicationConfig* c) override {
    *c = g.seen.records.application;
    return Answer("Config.GetConfigApplication");
  }
  // The log writes "owner" when `a` equals the window handle cut to a LONG, and -1 for each edge
  // when no rectangle is passed.
  STDMETHODIMP SetDestinationWindow(HWND owner, RECT* r, LONG a, LONG b) override {
    // The third value names the window again: "owner" when it does.
    const bool sameWindow = owner && a == static_cast<LONG>(reinterpret_cast<LONG_PTR>(owner));
    Log("Config.SetDestinationWindow %s %ld,%ld,%ld,%ld %s 0x%lX", owner ? "window" : "null",
        r ? r->left : -1L, r ? r->top : -1L, r ? r->right : -1L, r ? r->bottom : -1L,
        sameWindow ? "owner" : std::to_string(a).c_str(), static_cast<unsigned long>(b));
    return Answer("Config.SetDestinationWindow");
  }
  STDMETHODIMP GetDestinationWindow(KRDestinationWindow*) override { return E_NOTIMPL; }
  // Remembered so that EngineDoubleQueueEvent can post this message to the window for each queued
  // event.
  STDMETHODIMP SetEventWindow(HWND window, LONG message) override {
    Log("Config.SetEventWindow %s 0x%lX", window ? "window" : "null", static_cast<unsigned long>(message));
    g.seen.eventWindow = window;
    g.seen.eventMessage = message;
    return Answer("Config.SetEventWindow");
  }
  STDMETHODIMP GetEventWindow(KREventWindow*) override { return E_NOTIMPL; }
  STDMETHODIMP SaveProfile(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP LoadProfile(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP SaveSession(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP LoadSession(LPCWSTR) override { return E_NOTIMPL; }
  // Puts g.seen.records back to the engine defaults, the same ones ResetState applies.
  STDMETHODIMP ResetToDefaults() override {
    Log("Config.ResetToDefaults");
    mediaengine::ResetToDefaults(g.seen.records);
    return Answer("Config.ResetToDefaults");
  }
  STDMETHODIMP SetVersionInfo(DWORD*) override { return E_NOTIMPL; }
};

class File : public Part<IGenFromFile> {
 public:
  using Part::Part;
  STDMETHODIMP SetSourceFileName(LPCWSTR name) override {
    Log("File.SetSourceFileName %s", Narrow(name).c_str());
    return Answer("File.SetSourceFileName");
  }
  // On success the info comes from facts, with fileName overwritten by the name asked for, copied
  // up to 255 wide characters.
  STDMETHODIMP GetSourceFileInfo(LPCWSTR name, KRSourceFileInfo* info) override {
    Log("File.GetSourceFileInfo %s", Narrow(name).c_str());
    const HRESULT hr = Answer("File.GetSourceFileInfo");
    if (SUCCEEDED(hr)) {
      *info = g.facts.sourceInfo;
      wcsncpy(info->fileName, name, 255);
    }
    return hr;
  }
  STDMETHODIMP StartEncode(LONG run) override {
    Log("File.StartEncode %ld", run);
    return StartAnswer("File.StartEncode");
  }
  STDMETHODIMP StartPreview(LONG run) override {
    Log("File.StartPreview %ld", run);
    return StartAnswer("File.StartPreview");
  }
  STDMETHODIMP GetDSEvent(LONG* code, LONG_PTR* p1, LONG_PTR* p2) override {
    return TakeEvent("File", code, p1, p2);
  }
  STDMETHODIMP GetDSEventHandle(HANDLE*) override { return E_NOTIMPL; }
  STDMETHODIMP FreeDSEvent(LONG code, LONG_PTR p1, LONG_PTR p2) override {
    return FreeEvent("File", code, p1, p2);
  }
  STDMETHODIMP Stop() override {
    Log("File.Stop");
    return Answer("File.Stop");
  }
  STDMETHODIMP SetPreviewType(LONG type) override {
    Log("File.SetPreviewType %ld", type);
    return Answer("File.SetPreviewType");
  }
  // Zeroed first so a scripted failure still leaves 0 in the caller's value.
  STDMETHODIMP GetStreamTime(double* seconds) override {
    *seconds = 0;
    return Scripted("File.GetStreamTime", seconds, g.stats.fileStreamTime);
  }
  STDMETHODIMP GetImgInfo(LPCWSTR, LONG*, BITMAPINFOHEADER**, LONG*) override { return E_NOTIMPL; }
  // The header comes from facts; no pixel data is ever returned.
  STDMETHODIMP GetDecodedImg(BITMAPINFOHEADER* header, BYTE** data) override {
    Log("File.GetDecodedImg");
    *header = g.facts.image;
    *data = nullptr;
    return Answer("File.GetDecodedImg");
  }
  STDMETHODIMP SaveImgFile(LPCWSTR, LONG, BYTE*) override { return E_NOTIMPL; }
};

class Live : public Part<IGenFromLive> {
 public:
  using Part::Part;
  // The capture facts change only when the scripted answer succeeds, so GetConfigVideoCapture then
  // reports the new size.
  STDMETHODIMP ConfigVideoCapture(void* capture) override {
    auto* c = static_cast<KRVideoCaptureConfig*>(capture);
    Log("Live.ConfigVideoCapture %dx%d", c->width, c->height);
    const HRESULT hr = Answer("Live.ConfigVideoCapture");
    if (SUCCEEDED(hr)) g.facts.capture = *c;
    return hr;
  }
  STDMETHODIMP GetConfigVideoCapture(void* capture) override {
    Log("Live.GetConfigVideoCapture");
    *static_cast<KRVideoCaptureConfig*>(capture) = g.facts.capture;
    return Answer("Live.GetConfigVideoCapture");
  }
  // Grows caps->sizes with realloc one entry at a time, so the pointer passed in must be null or
  // come from the malloc family; with captureSizeCount 20 the count stops at 16, and a failed
  // answer leaves it at 0 while highestFrameRate is still set.
  STDMETHODIMP GetVideoCaptureCapabilities(void* record) override {
    auto* caps = static_cast<KRVideoCaptureCapabilities*>(record);
    Log("Live.GetVideoCaptureCapabilities %d", caps->count);
    const HRESULT hr = Answer("Live.GetVideoCaptureCapabilities");
    caps->count = 0;
    for (int32_t i = 0; SUCCEEDED(hr) && i < g.facts.captureSizeCount && i < 16; ++i) {
      // If growing fails, E_OUTOFMEMORY is returned with count still telling how many entries were
      // filled.
      void* grown = realloc(caps->sizes, sizeof caps->sizes[0] * static_cast<size_t>(i + 1));
      if (!grown) return E_OUTOFMEMORY;
      caps->sizes = static_cast<int32_t(*)[2]>(grown);
      caps->sizes[i][0] = g.facts.captureSizes[i][0];
      caps->sizes[i][1] = g.facts.captureSizes[i][1];
      caps->count = i + 1;
    }
    caps->highestFrameRate = g.facts.highestFrameRate;
    return hr;
  }
  STDMETHODIMP DisplayVideoCaptureDlg(LONG id, HWND parent) override {
    Log("Live.DisplayVideoCaptureDlg %ld %s", id, parent ? "window" : "null");
    return Answer("Live.DisplayVideoCaptureDlg");
  }
  STDMETHODIMP DisplayVidCaptureDlg(LONG, HWND) override { return E_NOTIMPL; }
  STDMETHODIMP SelectDevice(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP GetDeviceNames(LONG, void*, void*) override { return E_NOTIMPL; }
  STDMETHODIMP StartEncode(LONG run) override {
    Log("Live.StartEncode %ld", run);
    return StartAnswer("Live.StartEncode");
  }
  STDMETHODIMP StartPreview(LONG build, LONG run) override {
    Log("Live.StartPreview %ld %ld", build, run);
    return StartAnswer("Live.StartPreview");
  }
  STDMETHODIMP GetDSEvent(LONG* code, LONG_PTR* p1, LONG_PTR* p2) override {
    return TakeEvent("Live", code, p1, p2);
  }
  STDMETHODIMP GetDSEventHandle(HANDLE*) override { return E_NOTIMPL; }
  STDMETHODIMP FreeDSEvent(LONG code, LONG_PTR p1, LONG_PTR p2) override {
    return FreeEvent("Live", code, p1, p2);
  }
  STDMETHODIMP Stop(SHORT mode) override {
    Log("Live.Stop %d", mode);
    return Answer("Live.Stop");
  }
  STDMETHODIMP SetPreviewType(LONG type) override {
    Log("Live.SetPreviewType %ld", type);
    return Answer("Live.SetPreviewType");
  }
  STDMETHODIMP GetCurrentMediaTime(double* seconds) override {
    *seconds = 0;
    return Scripted("Live.GetCurrentMediaTime", seconds, g.stats.mediaTime);
  }
  STDMETHODIMP GetCurrentImage(LONG*, BYTE**) override { return E_NOTIMPL; }
  STDMETHODIMP InitLive() override { return E_NOTIMPL; }
};

// GetAudioCaptureStat only answers and copies nothing into its record.
class Stats : public Part<IKRStats> {
 public:
  using Part::Part;
  STDMETHODIMP GetVideoCaptureStat(void* r) override {
    return Scripted("Stats.GetVideoCaptureStat", r, g.stats.capture);
  }
  STDMETHODIMP GetVideoEncoderStat(void* r) override {
    return Scripted("Stats.GetVideoEncoderStat", r, g.stats.video);
  }
  STDMETHODIMP GetAudioCaptureStat(void*) override { return Answer("Stats.GetAudioCaptureStat"); }
  STDMETHODIMP GetAudioEncoderStat(void* r) override {
    return Scripted("Stats.GetAudioEncoderStat", r, g.stats.audio);
  }
  STDMETHODIMP GetClientStatus(void* r) override { return Scripted("Stats.GetClientStatus", r, g.stats.clients); }
  STDMETHODIMP GetOutputStat(LONG, void* r) override { return Scripted("Stats.GetOutputStat", r, g.stats.output); }
  STDMETHODIMP GetCurrentMediaTime(double* seconds) override {
    *seconds = 0;
    return Scripted("Stats.GetCurrentMediaTime", seconds, g.stats.mediaTime);
  }
};

class Grant : public Part<IGrantConnection> {
 public:
  using Part::Part;
  STDMETHODIMP GrantConnection(LONG client, LONG grant) override {
    Log("Grant.GrantConnection %ld %ld", client, grant);
    return Answer("Grant.GrantConnection");
  }
};

// Counts itself among the module's live objects, so the module stays loaded while any engine
// exists.
class Engine : public IUnknown {
 public:
  Engine() { atl::CurrentModule().AddObject(); }
  virtual ~Engine() { atl::CurrentModule().RemoveObject(); }
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown has no call name, so a script can never refuse it; the other entries consume one
    // answer for their name on each request.
    const struct {
      const IID* iid;
      const char* call;
      IUnknown* part;
    } parts[] = {{&IID_IUnknown, nullptr, this},
                 {&IID_IKRMediaConfig, "QueryInterface.Config", &config_},
                 {&IID_IGenFromFile, "QueryInterface.File", &file_},
                 {&IID_IGenFromLive, "QueryInterface.Live", &live_},
                 {&IID_IKRStats, "QueryInterface.Stats", &stats_},
                 {&IID_IGrantConnection, "QueryInterface.Grant", &grant_}};
    for (const auto& p : parts) {
      if (!IsEqualIID(iid, *p.iid)) continue;
      // A test may take an interface away for one request.
      if (p.call && FAILED(Answer(p.call))) return E_NOINTERFACE;
      *out = p.part;
      // The engine's count is raised, not the part's, since every part shares it.
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

 private:
  // Starts at zero; CreateEngine takes the first reference.
  volatile LONG refs_ = 0;
  // Parts are members built with `this`, so they live and die with the engine.
  Config config_{this};
  File file_{this};
  Live live_{this};
  Stats stats_{this};
  Grant grant_{this};
};

template <class I>
STDMETHODIMP Part<I>::QueryInterface(REFIID iid, void** out) {
  return owner_->QueryInterface(iid, out);
}
template <class I>
STDMETHODIMP_(ULONG)
Part<I>::AddRef() {
  return owner_->AddRef();
}
template <class I>
STDMETHODIMP_(ULONG)
Part<I>::Release() {
  return owner_->Release();
}

// Holding a temporary reference across QueryInterface means a refused interface brings the count
// back to zero and deletes the engine, while success leaves the caller the only reference;
// "Engine.Created" is logged either way.
HRESULT CreateEngine(IUnknown* outer, REFIID iid, void** out) {
  if (outer) return CLASS_E_NOAGGREGATION;
  Engine* engine = new (std::nothrow) Engine;
  if (!engine) return E_OUTOFMEMORY;
  engine->AddRef();
  Log("Engine.Created");
  const HRESULT hr = engine->QueryInterface(iid, out);
  engine->Release();
  return hr;
}

// The one class the module serves, registered for CLSID_KRMedia with the Both threading model.
const atl::ClassEntry kClasses[] = {{
    .clsid = &CLSID_KRMedia,
    .create = &CreateEngine,
    .name = "KRMedia test double",
    .progId = "KRMedia.KRMedia.1",
    .versionIndependentProgId = "KRMedia.KRMedia",
    .threading = atl::ThreadingModel::Both,
}};

const atl::ModuleInfo kModule = {.classes = kClasses, .classCount = 1};

// Replaces all answers, log, events, facts, seen records and stats, then fills the records with
// engine defaults so a get before any set reports them.
void ResetState() {
  g = State{};
  mediaengine::ResetToDefaults(g.seen.records);
}

}  // namespace

ATL_SERVER_EXPORTS(kModule)

extern "C" void WINAPI EngineDoubleReset() {
  ResetState();
}

// Copied whole; takes effect on the next call that reads facts.
extern "C" void WINAPI EngineDoubleSetFacts(const EngineDoubleFacts* facts) {
  g.facts = *facts;
}

// Added behind any answers already queued for that name.
extern "C" void WINAPI EngineDoubleAnswer(const char* call, HRESULT answer) {
  g.answers[call].push_back(answer);
}

// The block bytes are copied at once, so the caller may free its buffer; a message with zero
// parameters is posted only after the control has set an event window.
extern "C" void WINAPI EngineDoubleQueueEvent(LONG code, LONG_PTR p1, LONG_PTR p2, const void* block,
                                              LONG blockBytes) {
  QueuedEvent e{code, p1, p2, {}};
  if (block && blockBytes > 0)
    e.block.assign(static_cast<const char*>(block), static_cast<size_t>(blockBytes));
  g.events.push_back(e);
  if (g.seen.eventWindow) PostMessageW(g.seen.eventWindow, static_cast<UINT>(g.seen.eventMessage), 0, 0);
}

// Returns the bytes needed including the terminator and copies only when `size` is large enough,
// clearing only then: with log "A\n", needed is 3, so a size of 2 copies nothing and returns 3.
extern "C" LONG WINAPI EngineDoubleReadLog(char* text, LONG size, BOOL clear) {
  const LONG needed = static_cast<LONG>(g.log.size() + 1);
  if (text && size >= needed) {
    std::memcpy(text, g.log.c_str(), static_cast<size_t>(needed));
    if (clear) g.log.clear();
  }
  return needed;
}

// Copies the current seen records and blocksHeld count into the caller's struct.
extern "C" void WINAPI EngineDoubleReadSeen(EngineDoubleSeen* seen) {
  *seen = g.seen;
}

// Copied whole; read by the Scripted statistics and media-time calls that follow.
extern "C" void WINAPI EngineDoubleSetStats(const EngineDoubleStats* stats) {
  g.stats = *stats;
}
