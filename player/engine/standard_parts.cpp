/*
 * Builds the engine's parts for the Windows player: a tick clock, one of three media sources
 * chosen by kind, the audio decoder binding and the video playout thread. Each source is paired
 * with a host object that turns the source's requests into calls on the PlayerContext it was made
 * for and, where present, on the shell services. The host is a private base of the source wrapper,
 * so it exists before the source's constructor receives its address. The download and stream hosts
 * add settings, free storage, user agent, network and device text, and factories for their HTTP
 * download and stream session objects. The shell pointer may be null; host calls that need it then
 * do nothing, return false or fall back to a fixed value.
 */
#include "standard_parts.h"

#include <windows.h>

#include "audio_decoder_binding.h"
#include "download_source.h"
#include "file_source.h"
#include "player_context.h"
#include "shell/engine_services.h"
#include "source_host.h"
#include "player_controller.h"
#include "streaming/http_download.h"
#include "streaming/scheduler.h"
#include "streaming/stream_session.h"
#include "stream_source.h"
#include "video_playout_thread.h"

namespace {

// What a source asks of the player, answered from the context and the shell.
template <class Base>
class ContextHost : public Base {
 public:
  // Neither pointer is deleted here; context must outlive the host, while shell may be null.
  ContextHost(PlayerContext* c, PlayerShellServices* s) : context(c), shell(s) {}
  uint32_t GetEngineState() override { return context->GetEngineState(); }
  void ReportError(uint32_t id, const char16_t* argument) override { context->ReportError(id, argument, 0, true); }
  void SetStatusText(uint32_t id) override { context->SetStatusText(id); }
  void SetPosition(uint32_t ms) override { context->SetPosition(ms); }
  uint32_t GetPosition() override { return context->GetPosition(); }
  void OpenResult(uint32_t code) override { context->OpenComplete(code); }
  void Log(const char16_t* line) override {
    // With no shell the line is dropped.
    if (shell) shell->InstrumentLog(context->GetInstance(), line);
  }
  void LoadText(uint32_t id, char16_t* buffer, uint32_t units) override {
    // Cleared first so the caller sees an empty string when the resource is missing and
    // LoadStringW returns 0; units is the buffer's size in UTF-16 units.
    buffer[0] = 0;
    if (LoadStringW(context->GetInstance(), id, reinterpret_cast<LPWSTR>(buffer), static_cast<int>(units)) <= 0)
      buffer[0] = 0;
  }
  // Without a shell a fixed fallback value stands in for the shell's answer.
  uint32_t GetSettingsVersion() override { return shell ? shell->GetSettingsVersion() : 0x300; }
  bool TakeRepeat() override { return context->TakeRepeat(); }

 protected:
  PlayerContext* context;
  PlayerShellServices* shell;
};
using ContextSourceHost = ContextHost<SourceHost>;

// Takes ownership of a buffer allocated with new[], copies it and frees it; a null pointer gives
// an empty string. Each Build* result below passes through here so its buffer is released after
// the copy.
std::string TakeText(char* text) {
  std::string s(text ? text : "");
  delete[] text;
  return s;
}

class ContextDownloadHost : public ContextHost<DownloadHost> {
 public:
  using ContextHost::ContextHost;
  bool ReadSettingDword(uint32_t id, uint32_t* v) override {
    // With no shell this returns false without touching *v.
    return shell && shell->ReadSettingDwordById(context->GetInstance(), id, v);
  }
  bool ReadSettingString(uint32_t id, char16_t* buffer) override {
    return shell && shell->ReadSettingStringById(context->GetInstance(), id, buffer);
  }
  void WriteSettingDword(uint32_t id, uint32_t v) override {
    if (shell) shell->WriteSettingDwordById(context->GetInstance(), id, v);
  }
  void WriteSettingString(uint32_t id, const char16_t* t) override {
    if (shell) shell->WriteSettingStringById(context->GetInstance(), id, t);
  }
  void EnableCommand(uint32_t id, uint32_t on) override { context->EnableCommand(id, on); }
  void SetPlayerState(uint32_t state, bool alsoEngine) override { context->SetPlayerState(state, alsoEngine); }
  uint32_t Notify(uint32_t part) override { return context->StreamFinished(part); }
  uint32_t SelectCodec(const char16_t* codec, uint32_t start, uint32_t end, uint32_t track) override {
    return context->SelectCodec(codec, start, end, track);
  }
  uint32_t Play(int32_t position) override { return context->Play(position); }
  void SetText(const char16_t* text) override { context->SetText(text); }
  void DownloadFinished() override { context->ReleaseDownloadLock(); }
  void GetEntryInfo(uint32_t* ready, uint32_t* flags) override {
    // Zero-initialised, so any field GetStatus leaves unset reads as 0 in the two values copied
    // out.
    ClipEntryInfo info{};
    context->GetStatus(&info);
    *ready = info.entryFlagBit2;
    *flags = info.entryMode;
  }
  std::string UserAgent() override { return TakeText(context->BuildUserAgent()); }
  std::string UserNetwork() override { return TakeText(context->BuildNetworkType()); }
  std::string DeviceInfo() override { return TakeText(context->BuildDeviceInfo()); }
  bool FreeStorage(const char16_t* folder, uint64_t* bytes) override {
    ULARGE_INTEGER free{};
    // Asks for the bytes free to the calling user on the volume holding folder; on failure *bytes
    // keeps its old value and false is returned.
    if (!GetDiskFreeSpaceExW(reinterpret_cast<LPCWSTR>(folder), &free, nullptr, nullptr)) return false;
    *bytes = free.QuadPart;
    return true;
  }
  HttpDownload* NewHttpDownload() override { return new streaming::HttpDownload; }
};

class ContextStreamHost : public ContextHost<StreamHost> {
 public:
  using ContextHost::ContextHost;
  bool ReadSettingDword(uint32_t id, uint32_t* v) override {
    return shell && shell->ReadSettingDwordById(context->GetInstance(), id, v);
  }
  void SetPlayerState(uint32_t state, bool alsoEngine) override { context->SetPlayerState(state, alsoEngine); }
  uint32_t Notify(uint32_t part) override { return context->StreamFinished(part); }
  // Only an exact return of 1 from CheckConnection counts as connected.
  bool ConnectionUp() override { return context->CheckConnection(1) == 1; }
  void SetBufferLevel(uint32_t percent) override { context->SetBufferLevel(percent); }
  bool FreeStorage(uint64_t* bytes) override {
    ULARGE_INTEGER free{};
    // A null path asks about the disk of the current directory, where the download host asks about
    // a given folder.
    if (!GetDiskFreeSpaceExW(nullptr, &free, nullptr, nullptr)) return false;
    *bytes = free.QuadPart;
    return true;
  }
  // Qualified so it reaches the Win32 Sleep rather than calling this override again.
  void Sleep(uint32_t ms) override { ::Sleep(ms); }
  std::string UserAgent() override { return TakeText(context->BuildUserAgent()); }
  std::string UserNetwork() override { return TakeText(context->BuildNetworkType()); }
  std::string DeviceInfo() override { return TakeText(context->BuildDeviceInfo()); }
  StreamSession* NewSession() override { return new streaming::StreamSession; }
};

// The host lives as long as the source: it is a base constructed first.
struct HostHolder {
  HostHolder(PlayerContext* c, PlayerShellServices* s) : ownHost(c, s) {}
  ContextSourceHost ownHost;
};

// Bases are built in the order listed, so ownHost exists before FileSource is given its address,
// and destroyed in reverse, so it stays valid while FileSource's destructor runs; listing
// FileSource first would hand it a pointer to an unbuilt host.
class PlayerFileSource : private HostHolder, public FileSource {
 public:
  PlayerFileSource(PlayerContext* c, PlayerShellServices* s) : HostHolder(c, s), FileSource(c, &ownHost) {}
};

struct DownloadHostHolder {
  DownloadHostHolder(PlayerContext* c, PlayerShellServices* s) : ownHost(c, s) {}
  ContextDownloadHost ownHost;
};

// Same base order as PlayerFileSource, for the same reason: the download host is built first and
// destroyed last.
class PlayerDownloadSource : private DownloadHostHolder, public DownloadSource {
 public:
  PlayerDownloadSource(PlayerContext* c, PlayerShellServices* s)
      : DownloadHostHolder(c, s), DownloadSource(c, &ownHost) {}
};

struct StreamHostHolder {
  StreamHostHolder(PlayerContext* c, PlayerShellServices* s) : ownHost(c, s) {}
  ContextStreamHost ownHost;
};

// Same base order again, so the stream host outlives the StreamSource that points at it.
class PlayerStreamSource : private StreamHostHolder, public StreamSource {
 public:
  PlayerStreamSource(PlayerContext* c, PlayerShellServices* s) : StreamHostHolder(c, s), StreamSource(c, &ownHost) {}
};

}  // namespace

StandardEngineParts::StandardEngineParts(PlayerShellServices* s, WaveOutApi* a) : shell(s), api(a) {}

TickClock* StandardEngineParts::NewClock() { return new streaming::TickClock; }

// Each known kind gets its wrapper with a matching host; any other value returns null.
MediaSource* StandardEngineParts::NewSource(uint32_t kind, PlayerContext* context) {
  if (kind == kSourceFile) return new PlayerFileSource(context, shell);
  if (kind == kSourceStream) return new PlayerStreamSource(context, shell);
  if (kind == kSourceDownload) return new PlayerDownloadSource(context, shell);
  return nullptr;
}

AudioDecoder* StandardEngineParts::NewAudioDecoder(PlayerContext* context, MediaSource* source) {
  // api is forwarded unchanged, null included.
  return new AudioDecoderBinding(context, source, shell, api);
}

VideoThread* StandardEngineParts::NewVideoThread(PlayerContext* context, MediaSource* source) {
  return new VideoPlayoutThread(context, source, shell);
}

// Milliseconds since system start; the value wraps after about 49.7 days, so intervals must be
// taken as unsigned differences.
uint32_t StandardEngineParts::TickCount() { return GetTickCount(); }
