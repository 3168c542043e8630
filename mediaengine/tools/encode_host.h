// A host that plays the authoring control's part on the media engine: it
// creates "KRMedia.KRMedia.1" by ProgID, hands it the records and its event
// window, starts the file source and pumps 0x5F4 and GetDSEvent until the
// run ends. Shared by the engine's tests and the medlark_encode tool.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "mediaengine/interfaces.h"

// Registers the COM servers found beside the program (each one's
// DllRegisterServer); answers the names that failed, empty when all went.
std::vector<std::string> RegisterCompanions(const std::vector<std::string>& dlls);

struct EncodeJob {
  std::wstring input, output;
  LONG streamType = 3;  // 1 audio, 2 video, 3 both
  LONG outputType = 1;  // 1 file; 4, 5, 12 streams
  LONG amrBitRate = 12200;  // 0: no AMR stream
  LONG aacBitRate = 0;  // beside the AMR stream when not 0 (two channels asked)
  LONG aacRate = 0;     // the AAC stream's rate asked; 0 asks none
  LONG previewType = 0;
  int width = 176, height = 144;
  // 0: the source file's own rate (RunFileEncode reads it; 15 when the file
  // tells none).
  float sourceRate = 15.0f, layerRate = 15.0f;
  LONG videoBitRate = 64000;
  LONG rtspPort = 0;  // 0: the default
  // The file's size limit in KB (0: none): the run ends where the engine
  // says the file holds what fits.
  LONG maxSizeKB = 0;
  // The file's duration limit in seconds (0: none), the source ending there.
  float maxDurationSeconds = 0;
  // A user's Stop once the stream time reaches this many seconds (0: none).
  double stopAtStreamSeconds = 0;
  // The still image (BMP or JPEG) of stream type 5.
  std::wstring stillImage;
  // The still image is refused where the control refuses it (taller than
  // wide, outside 128 x 96 to 800 x 600), judged and named by the file's
  // own size, as medlark_encode asks; the engine itself codes any size.
  bool stillSizesAsTheControl = false;
  // The longest the run is waited for (0: no limit).
  DWORD timeoutMs = 120000;
  // Where not 0, the run is given up once the engine's stream time has not
  // moved for this long: a long source is waited for while it is coded.
  DWORD stallMs = 0;
};

struct EncodeResult {
  HRESULT created = E_FAIL;  // creation by ProgID
  HRESULT started = E_FAIL;  // StartEncode(1)
  HRESULT stopped = E_FAIL;  // Stop after EC_COMPLETE
  bool complete = false;     // EC_COMPLETE arrived, or the size limit's event
  bool sizeReached = false;  // the engine's size limit event arrived
  bool archived = false;     // 32778 arrived after the stop
  // Its first parameter said the recording held no sample: no file was
  // written, and an older one at the name was left as it was.
  bool nothingRecorded = false;
  bool stoppedByUser = false;  // the job's Stop came before the source's end
  bool stalled = false;        // given up: the stream time stood `stallMs`
  int notices = 0;           // 0x5F4 messages
  std::vector<LONG> events;  // codes in order
  std::vector<double> streamTimes;  // GetStreamTime while running
  double wallSeconds = 0;    // start to EC_COMPLETE (or to the error)
  double totalSeconds = 0;   // start to the end of the host's wait
  // The error event that ended the run (EC_ERRORABORT, EC_STREAM_ERROR_STOPPED,
  // or the suite's 32788 from the streamer or the audio encoder filter) and
  // its code; 0 and S_OK when none came.
  LONG errorEvent = 0;
  HRESULT errorCode = S_OK;
  // Why the engine refused the start, where it tells (a source's sound the
  // audio encoder does not take); empty otherwise.
  std::wstring startReason;
  // Why the stop failed, where the engine tells it.
  std::wstring stopReason;
  // Where the job's rate was the source's own and a session cannot code it:
  // the rate coded instead, for a person.
  std::string rateNotice;
  // How the engine codes the job's AAC stream once started (its own rate
  // and channels, whatever was asked); 0 where none was coded.
  LONG aacCodedRate = 0, aacCodedChannels = 0;
};

// The whole run on an engine made for it; the engine is released at the end.
void RunFileEncode(const EncodeJob& job, EncodeResult* result);

// The records a job asks for, on an engine's configuration.
// The job's audio streams in a record whose other entries are left as they
// are: AMR in entry 0 (disabled at bit rate 0), AAC in entry 1 when asked,
// the rest disabled.
void JobAudioStreams(const EncodeJob& job, mediaengine::KRAudioEncoderConfig* audio);
HRESULT ApplyJob(IKRMediaConfig* config, const EncodeJob& job);

// Where a host takes its events from and hands them back.
struct EventCalls {
  std::function<HRESULT(LONG*, LONG_PTR*, LONG_PTR*)> get;
  std::function<HRESULT(LONG, LONG_PTR, LONG_PTR)> free;
};
// The file source's own event operations.
EventCalls FileEvents(IGenFromFile* source);

// Pumps the window's 0x5F4 until `wanted` comes (true; EC_COMPLETE is also
// met by the engine's size limit event, which ends a run as well), an error event
// comes (false, the event and its code in the result) or the time is up;
// each event is handed back. While waiting, `tick` runs every 50 ms.
bool PumpEvents(const EventCalls& events, HWND window, LONG wanted, DWORD ms, EncodeResult* result,
                const std::function<void()>& tick);
inline bool PumpEvents(IGenFromFile* source, HWND window, LONG wanted, DWORD ms, EncodeResult* result,
                       const std::function<void()>& tick) {
  return PumpEvents(FileEvents(source), window, wanted, ms, result, tick);
}

// A window for the engine's notices (destroyed by the caller).
HWND MakeEventWindow();

// A code's name and text for a person: "KRM_E_DISK_FULL: the output file
// could not be written, the disk is full", or the system's or DirectShow's
// text.
std::string EngineErrorText(HRESULT code);
