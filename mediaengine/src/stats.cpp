// Statistics of the running graph, and the host's verdict on a client's
// admission passed on to the streamer.
#include "streamer/streamer.h"  // first: it wants winsock2 before windows.h

#include <strmif.h>
#include <uuids.h>

#include "audioencfilter/iaudenc.h"
#include "mediaengine/errors.h"
#include "mediaengine/media.h"
#include "release.h"
#include "videoencoder/interfaces.h"

namespace mediaengine {

// GetVideoCaptureStat reads the camera's capture-category pin through IAMDroppedFrames. It works
// only when a graph exists, the engine reports state 3 and the source is live. Otherwise it traces
// the reason and returns E_FAIL.
STDMETHODIMP CImpIKRStats::GetVideoCaptureStat(void* record) {
  if (!record) return E_INVALIDARG;
  if (!engine_) return E_FAIL;
  CCustomGraph* graph = engine_->Graph();
  if (!graph || !graph->HasGraph()) {
    COKRMedia::TraceText("GetVideoCaptureStat", "No graph created !");
    return E_FAIL;
  }
  if (engine_->GraphState() != 3) {
    COKRMedia::TraceText("GetVideoCaptureStat", "The graph is stopped !");
    return E_FAIL;
  }
  if (!engine_->Live()) {
    COKRMedia::TraceText("GetVideoCaptureStat", "The graph is not live !");
    return E_FAIL;
  }
  IBaseFilter* camera = engine_->LiveSource().VideoCapture();
  if (!camera) return E_FAIL;
  IPin* pin = nullptr;
  HRESULT hr = graph->FindPinByCategory(camera, PIN_CATEGORY_CAPTURE, &pin);
  if (FAILED(hr)) return hr;
  IAMDroppedFrames* dropped = nullptr;
  hr = pin->QueryInterface(IID_IAMDroppedFrames, reinterpret_cast<void**>(&dropped));
  // The pin is released right after the query, whether or not the query succeeded. On success,
  // `dropped` holds a reference of its own.
  pin->Release();
  if (FAILED(hr)) return hr;
  auto* stat = static_cast<KRVideoCaptureStat*>(record);
  LONG lost = 0, kept = 0, average = 0;
  // None of the three getters' results is checked. A getter that writes nothing leaves its local
  // at 0, so the record gets 0 rather than garbage.
  dropped->GetNumDropped(&lost);
  dropped->GetNumNotDropped(&kept);
  dropped->GetAverageFrameSize(&average);
  dropped->Release();
  stat->dropped = lost;
  stat->notDropped = kept;
  stat->averageFrameSize = average;
  // The byte total is an estimate: the average frame size times the frames kept. It is widened to
  // 64 bits first, so 20000 bytes times 200000 frames (4e9) does not overflow a LONG.
  stat->bytes = int64_t(average) * kept;
  return S_OK;
}

// GetVideoEncoderStat fills nine 32-bit words of the caller's record from the encoder's
// IVidEncStats. With no video encoder it returns S_OK and leaves the record untouched.
STDMETHODIMP CImpIKRStats::GetVideoEncoderStat(void* record) {
  if (!record) return KRM_E_BAD_PARAMETER;
  if (!engine_) return E_FAIL;
  if (engine_->GraphState() != 3) return KRM_E_MUST_BE_PLAYING;
  IBaseFilter* encoder = engine_->VideoEncoder();
  if (!encoder) return S_OK;
  IVidEncStats* stats = nullptr;
  if (FAILED(encoder->QueryInterface(IID_IVidEncStats, reinterpret_cast<void**>(&stats))))
    return KRM_E_INTERFACE_NOT_FOUND;
  auto* w = static_cast<KRVideoEncoderStat*>(record)->word;
  // Words 2 and 3 still hold the previous call's kilobytes and bytes. They are read before being
  // overwritten so that words 4 and 5 can give the change since then. The caller must keep the
  // record between calls, because the first call's deltas count from whatever the record held.
  const uint32_t oldKilobytes = w[2], oldBytes = w[3];
  long actual = 0, target = 0;
  ULONG frames = 0, kilobytes = 0, bytes = 0, layerFrames = 0, dropped = 0;
  // The counters come one call at a time: read again while a picture was
  // coded in between, so that the pictures and their bytes belong together.
  for (int tries = 0; tries < 8; ++tries) {
    // After the eighth pass the values are used as read, even if the frame count moved again.
    ULONG after = 0;
    stats->GetBitRates(&actual, &target);
    stats->GetFrameCount(&frames);
    stats->GetCounters(-1, &kilobytes, &bytes);
    stats->GetLayerFrames(-1, &layerFrames);
    stats->GetDroppedFrames(&dropped);
    stats->GetFrameCount(&after);
    if (after == frames) break;
  }
  stats->Release();
  w[0] = uint32_t(actual);
  w[1] = uint32_t(target);
  w[2] = kilobytes;
  w[3] = bytes;
  // Worked example: going from 3 KB + 1000 bytes to 5 KB + 24 bytes gives w[4] = 2 and w[5] = 24 +
  // 1024 - 1000 = 48.
  w[4] = w[2] - oldKilobytes;
  // The bytes beyond the whole kilobytes run modulo 1024.
  w[5] = oldBytes > w[3] ? w[3] + 1024 - oldBytes : w[3] - oldBytes;
  // The encoded frame count the control samples.
  w[6] = layerFrames;
  w[7] = frames;
  w[8] = dropped;
  return S_OK;
}

// GetAudioCaptureStat clears the whole record first, so with no audio encoder it returns S_OK with
// all zeros. The counts come from the audio encoder's input side.
STDMETHODIMP CImpIKRStats::GetAudioCaptureStat(void* record) {
  if (!record) return KRM_E_BAD_PARAMETER;
  if (!engine_) return E_FAIL;
  if (engine_->GraphState() != 3) return KRM_E_MUST_BE_PLAYING;
  auto* stat = static_cast<KRAudioCaptureStat*>(record);
  *stat = {};
  IBaseFilter* encoder = engine_->AudioEncoder();
  if (!encoder) return S_OK;
  IAudEncStats* stats = nullptr;
  HRESULT hr = encoder->QueryInterface(IID_IAudEncStats, reinterpret_cast<void**>(&stats));
  if (FAILED(hr)) return hr;
  int empty = 0, kilobytes = 0, bytes = 0, samples = 0;
  stats->GetEmptyInputs(&empty);
  stats->GetInputBytes(&kilobytes, &bytes);
  stats->GetInputSamples(&samples);
  stats->Release();
  // The input byte count stays as the two values the filter reports, whole kilobytes and remaining
  // bytes.
  stat->inputBytes[0] = uint32_t(kilobytes);
  stat->inputBytes[1] = uint32_t(bytes);
  stat->inputSamples = uint32_t(samples);
  stat->emptyInputs = uint32_t(empty);
  return S_OK;
}

// GetAudioEncoderStat walks the configured audio stream entries and reads each enabled one's
// counters through that codec's getters. The record is written back in one piece only at the end.
STDMETHODIMP CImpIKRStats::GetAudioEncoderStat(void* record) {
  if (!record) return KRM_E_BAD_PARAMETER;
  if (!engine_) return E_FAIL;
  if (engine_->GraphState() != 3) return KRM_E_MUST_BE_PLAYING;
  IBaseFilter* encoder = engine_->AudioEncoder();
  if (!encoder) return S_OK;
  IKRMediaConfig* config = engine_->MediaConfig();
  if (!config) return E_FAIL;
  KRAudioEncoderConfig audio;
  config->GetConfigAudioEncoder(&audio);
  config->Release();
  IAudEncStats* stats = nullptr;
  HRESULT hr = encoder->QueryInterface(IID_IAudEncStats, reinterpret_cast<void**>(&stats));
  if (FAILED(hr)) return hr;
  // `out` starts as a copy of the caller's record. Any field not written below keeps the caller's
  // earlier value: bytes when both counters are 0, samples when 0, and everything of an entry
  // whose codec is outside 0..2.
  KRAudioEncoderStat out = *static_cast<KRAudioEncoderStat*>(record);
  out.enabled = 0;
  for (int i = 0; i < kAudioStreamEntries; ++i) {
    const KRAudioStreamEntry& entry = audio.stream[i];
    KRAudioEncoderStat::Entry& e = out.entry[i];
    // A disabled entry gets codec -1 and does not count toward `enabled`.
    if (entry.enabled != 1) {
      e.codec = -1;
      continue;
    }
    ++out.enabled;
    e.codec = entry.codec;
    // An enabled entry with a codec outside 0..2 is counted and keeps its codec number, but no
    // counters are read for it.
    if (entry.codec < 0 || entry.codec > 2) continue;
    int kilobytes = 0, bytes = 0, samples = 0, ms = 0;
    // Codecs 0, 1 and 2 select the AMR, EVRC and AAC getters; each is asked for index 0.
    if (entry.codec == 0) {
      stats->GetAMRBytes(0, &kilobytes, &bytes);
      stats->GetAMRSamples(0, &samples);
    } else if (entry.codec == 1) {
      stats->GetEVRCBytes(0, &kilobytes, &bytes);
      stats->GetEVRCSamples(0, &samples);
    } else {
      stats->GetAACBytes(0, &kilobytes, &bytes);
      stats->GetAACSamples(0, &samples);
    }
    // Kilobytes and remainder are joined into one byte count: 3 and 200 give 3 * 1024 + 200 =
    // 3272.
    if (kilobytes || bytes) e.bytes = uint32_t(kilobytes) * 1024u + uint32_t(bytes);
    if (samples) e.samples = uint32_t(samples);
    // The stream time is asked for by codec number, and its millisecond value is stored even when
    // it is 0.
    stats->GetStreamTime(short(entry.codec), 0, &ms);
    e.streamTime = uint32_t(ms);
  }
  stats->Release();
  *static_cast<KRAudioEncoderStat*>(record) = out;
  // hr here is still the successful QueryInterface result.
  return hr;
}

STDMETHODIMP CImpIKRStats::GetCurrentMediaTime(double* seconds) {
  // This passes straight through to the engine; without an engine it returns E_FAIL.
  return engine_ ? engine_->GetCurrentMediaTime(seconds) : E_FAIL;
}

// GrantConnection hands the host's verdict on client `clientId` to the streamer's control
// interface. Any `grant` other than 1 is sent as 0.
STDMETHODIMP CImpIGrantConnection::GrantConnection(LONG clientId, LONG grant) {
  if (!engine_) return E_FAIL;
  IBaseFilter* streamer = engine_->Streamer();
  if (!streamer) {
    COKRMedia::TraceText("GrantConnection", "Interface not found");
    return KRM_E_INTERFACE_NOT_FOUND;
  }
  IKRStreamerControl* control = nullptr;
  HRESULT hr = streamer->QueryInterface(IID_IKRStreamerControl, reinterpret_cast<void**>(&control));
  if (FAILED(hr)) return hr;
  // Grant's own result is dropped; the method returns the QueryInterface result.
  control->Grant(ULONG(clientId), grant == 1 ? 1 : 0);
  control->Release();
  return hr;
}

}  // namespace mediaengine
