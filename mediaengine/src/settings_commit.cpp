// Committing the settings records to the filters.
#include "streamer/streamer.h"  // first: it wants winsock2 before windows.h

#include <oleauto.h>
#include <amvideo.h>
#include <dvdmedia.h>
#include <uuids.h>

#include "audioencfilter/iaudenc.h"
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mediaengine/commit.h"
#include "mediaengine/errors.h"
#include "mediaengine/imgfile.h"
#include "mediaengine/media.h"
#include "release.h"
#include "videoencoder/interfaces.h"

namespace mediaengine {

// The new encoder gets its reference before the old one is released, so passing the encoder
// already held keeps it alive. The member owns one reference, and null clears it.
void COKRMedia::SetAudioEncoder(IBaseFilter* encoder) {
  if (encoder) encoder->AddRef();
  if (audioEncoder_) audioEncoder_->Release();
  audioEncoder_ = encoder;
}

// Returns a new reference that the caller must Release, or null when there is no config object or
// it lacks IKRMediaConfig. Each commit below starts from this call.
IKRMediaConfig* COKRMedia::MediaConfig() {
  IKRMediaConfig* config = nullptr;
  if (!config_ || FAILED(config_->QueryInterface(IID_IKRMediaConfig, reinterpret_cast<void**>(&config))))
    return nullptr;
  return config;
}

// Reads the audio record, resets the encoder, then sets each stream in the order AudioCommitOrder
// gives: codec 0 goes to SetAMR, 1 to SetEVRC, 2 to SetAAC, and any other value is skipped. The
// first failure ends the loop and is returned. Once taken, the config and encoder references are
// released on every path.
HRESULT COKRMedia::CommitAudioEncoderSettings() {
  IKRMediaConfig* config = MediaConfig();
  if (!config) {
    TraceError("CommitAudioEncoderSettings", KRM_E_INTERFACE_NOT_FOUND);
    return KRM_E_INTERFACE_NOT_FOUND;
  }
  KRAudioEncoderConfig audio;
  config->GetConfigAudioEncoder(&audio);
  // The encoder filter must already have been given through SetAudioEncoder. The config reference
  // is dropped before this error returns.
  if (!audioEncoder_) {
    config->Release();
    TraceText("CommitAudioEncoderSettings", "Cannot create audio encoder");
    return KRM_E_CREATE_AUDIO_ENCODER;
  }
  IAudEncCfg* encoder = nullptr;
  HRESULT hr = audioEncoder_->QueryInterface(IID_IAudEncCfg, reinterpret_cast<void**>(&encoder));
  if (FAILED(hr)) {
    config->Release();
    TraceError("CommitAudioEncoderSettings", hr);
    return hr;
  }
  // Each commit starts the encoder from Reset and then sets its streams one by one.
  encoder->Reset();
  // hr starts at S_OK, so a record whose entries are all skipped commits as a success.
  hr = S_OK;
  for (const AudioStreamCommit& commit : AudioCommitOrder(audio)) {
    KRAudioStreamEntry& entry = audio.stream[commit.entry];
    const short id = short(commit.streamId);
    if (commit.codec == 0) {
      hr = encoder->SetAMR(0, entry.enabled, id, entry.samplingRate, entry.bitRate);
    } else if (commit.codec == 1) {
      hr = encoder->SetEVRC(0, entry.enabled, id, entry.samplingRate, entry.bitRate);
    } else if (commit.codec == 2) {
      // asked keeps the requested rate, because SetAAC writes its own values back through the
      // rate, bit rate and channel pointers. AacRateRefused then compares the rate asked with the
      // rate granted.
      const int asked = entry.samplingRate;
      int rate = entry.samplingRate, bitRate = entry.bitRate;
      short channels = short(entry.channels);
      hr = encoder->SetAAC(0, entry.enabled, id, &rate, &bitRate, &channels);
      if (SUCCEEDED(hr) && AacRateRefused(asked, rate)) {
        // The filter codes AAC at its bit rate's own rate: a stream asking
        // another would be written at a rate it did not ask for.
        const std::u16string why = AacRateRefusalText(asked, entry.bitRate, rate, channels);
        // Each UTF-16 unit is cut to a char for the trace, so only ASCII text reads as written.
        TraceText("CommitAudioEncoderSettings", std::string(why.begin(), why.end()).c_str());
        hr = KRM_E_INVALID_AUDIO_CONFIG;
      } else if (SUCCEEDED(hr)) {
        // The filter's own rate, bit rate and channels go back to the record.
        entry.samplingRate = rate;
        entry.bitRate = bitRate;
        entry.channels = uint16_t(channels);
        // The whole record is stored again after each AAC stream. If a later stream fails,
        // corrections already made to earlier streams stay stored.
        config->ConfigAudioEncoder(&audio);
      }
    } else {
      // A skipped codec also skips the error checks below. hr keeps the result of the stream set
      // before it.
      continue;
    }
    // The refusal was already traced above, so the loop ends without a second trace.
    if (hr == KRM_E_INVALID_AUDIO_CONFIG) break;
    if (FAILED(hr)) {
      if (hr == AUDENC_E_AAC_BUSY) {
        TraceText("CommitAudioEncoderSettings", "Only one instance of the AAC encoder allowed");
      } else if (hr == KRM_E_REFUSED_AUDIO_BITRATE) {
        // The rate asked and the ones coded, not the code alone.
        const std::u16string why = BitRateRefusalText(entry.codec, entry.bitRate);
        TraceText("CommitAudioEncoderSettings", std::string(why.begin(), why.end()).c_str());
      } else {
        TraceError("CommitAudioEncoderSettings", hr);
      }
      // Any failure ends the loop, and the streams later in the order are not set.
      break;
    }
  }
  // hr is the result of the last stream that was set, or of the one that failed.
  encoder->Release();
  config->Release();
  return hr;
}

// Copies the three records and releases the config object, checks the content version, then opens
// a streamer batch and fills it with output values, metadata and the stream table. The batch is
// applied here only for stream type 1 when holdOutput_ is clear. For any other type, the batch
// stays open for CommitEncodingParamToOutput to add to and apply.
HRESULT COKRMedia::CommitOutputSettings() {
  IKRMediaConfig* config = MediaConfig();
  if (!config) return KRM_E_INTERFACE_NOT_FOUND;
  KROutputConfig output;
  KRVideoEncoderConfig video;
  KRAudioEncoderConfig audio;
  config->GetConfigOutput(&output);
  config->GetConfigVideoEncoder(&video);
  config->GetConfigAudioEncoder(&audio);
  // The records are local copies, so the config object can go before the streamer is used.
  config->Release();

  // An unknown content version fails before the streamer is touched.
  std::u16string versionText;
  if (!ContentVersionText(output.contentVersion, version_[2], &versionText)) {
    TraceError("CommitOutputSettings", KRM_E_CONTENT_VERSION);
    return KRM_E_CONTENT_VERSION;
  }
  if (!streamer_) {
    TraceText("CommitOutputSettings", "KRStreamer filter not instantiated");
    return KRM_E_CREATE_STREAMER;
  }
  IKRStreamerControl* streamer = nullptr;
  HRESULT hr = streamer_->QueryInterface(IID_IKRStreamerControl, reinterpret_cast<void**>(&streamer));
  if (FAILED(hr)) {
    TraceError("CommitOutputSettings", hr);
    return hr;
  }

  // number passes a value with length 0. text passes a pointer to UTF-16 characters with a length
  // of 2 bytes per character, as counted by BoundedTextLength.
  auto number = [&](ULONG id, LONG_PTR value) { streamer->SetParam(id, value, 0); };
  auto text = [&](ULONG id, const char16_t* chars) {
    streamer->SetParam(id, reinterpret_cast<LONG_PTR>(chars), ULONG(BoundedTextLength(chars) * 2));
  };
  // Every SetParam from here until an ApplyBatch, in this commit or a later one, joins the same
  // batch.
  streamer->OpenBatch();
  number(5, LONG_PTR(output.furtherValue1));
  number(6, LONG_PTR(output.furtherValue1));
  number(37, LONG_PTR(output.clientIdleTime) * 1000);
  number(38, output.clientInterval);
  number(39, output.clientReportCount);
  // Parameter 49 is set to 1 here and to 2 after the stream table, so it brackets the values this
  // commit sends.
  number(49, 1);
  number(7, output.rtspPort);
  number(8, LONG_PTR(output.rtpPort));
  number(9, LONG_PTR(output.rtcpPort));
  text(10, output.outputFileName);
  text(36, output.outputText);
  // The BSTR copy is freed as soon as SetParam returns, so its pointer is valid only during that
  // call.
  BSTR version = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(versionText.c_str()), UINT(versionText.size()));
  streamer->SetParam(12, reinterpret_cast<LONG_PTR>(version), ULONG(versionText.size() * 2));
  SysFreeString(version);
  text(13, output.title);
  text(14, output.description);
  text(15, output.author);
  text(16, output.copyright);
  text(17, output.rating);
  number(18, output.width);
  number(19, output.height);
  number(31, StreamerOutputType(output.mediaOutputType, output.fileOutput));
  number(23, output.streamType);
  number(24, LONG_PTR(output.enhancementLayers));
  // The two layer rates are passed by the address of a local array, each with length
  // sizeof(float). These addresses are valid only during the call.
  float rates[2] = {output.layerFrameRate[0], output.layerFrameRate[1]};
  streamer->SetParam(27, reinterpret_cast<LONG_PTR>(&rates[0]), sizeof(float));
  streamer->SetParam(28, reinterpret_cast<LONG_PTR>(&rates[1]), sizeof(float));
  number(42, static_cast<int16_t>(output.downloadOnly));
  // The flag is inverted: a randomPositioning of 0 sends 1, and any other value sends 0.
  number(43, output.randomPositioning == 0 ? 1 : 0);
  number(44, VersionWord(version_[0], version_[1]));
  // Sends 1 for stream type 2 or when clientNoAudio is set, and 0 otherwise.
  number(45, output.streamType == 2 || output.clientNoAudio ? 1 : 0);
  number(46, 0);
  // Uses the same rule as the video commit: the fixed interval when it is set, else -1.
  number(47, video.fixedIFrameInterval ? video.iFrameInterval : -1);

  // encoder can stay null, because there is no audio encoder or it lacks IAudEncCfg. The table is
  // still built, and the callback then answers false.
  IAudEncCfg* encoder = nullptr;
  if (audioEncoder_ && FAILED(audioEncoder_->QueryInterface(IID_IAudEncCfg, reinterpret_cast<void**>(&encoder))))
    encoder = nullptr;
  // Offers the encoder up to 64 bytes. It answers false when there is no encoder, when
  // GetAACConfig fails, or when the returned length is negative; otherwise it stores the length.
  AacConfigSource aac = [encoder](uint8_t* configBytes, uint32_t* length) {
    int n = 64;
    if (!encoder || FAILED(encoder->GetAACConfig(0, configBytes, &n)) || n < 0) return false;
    *length = uint32_t(n);
    return true;
  };
  // The header and table are members, so the address handed to the streamer outlives this call.
  // LeaveOutAudioStreams later shrinks this same header.
  streamTableHeader_.first = streamTable_;
  streamTableHeader_.count =
      BuildStreamTable(output, audio, VersionWord(version_[0], version_[1]), aac, streamTable_);
  // The reference is released only after BuildStreamTable, the one call given the callback that
  // uses it.
  if (encoder) encoder->Release();
  streamer->SetParam(48, reinterpret_cast<LONG_PTR>(&streamTableHeader_), sizeof streamTableHeader_);
  number(49, 2);
  // For the other stream types a later commit adds to the batch and applies it.
  if (output.streamType == 1 && !holdOutput_) streamer->ApplyBatch();
  streamer->Release();
  return S_OK;
}

// Adds no parameters and only applies the batch the streamer has open.
HRESULT COKRMedia::ApplyOutputBatch() {
  IKRStreamerControl* streamer = nullptr;
  if (!streamer_ || FAILED(streamer_->QueryInterface(IID_IKRStreamerControl, reinterpret_cast<void**>(&streamer)))) {
    TraceText("StartEncode", "KRStreamer filter not instantiated");
    return KRM_E_CREATE_STREAMER;
  }
  streamer->ApplyBatch();
  streamer->Release();
  return S_OK;
}

namespace {

// The picture rate of the stream connected to the video encoder's input, as
// its format tells it; 0 where it tells none.
double PictureRateInto(IBaseFilter* encoder) {
  // Returns 0 when there is no encoder, no pin named "Video in", or no connection type.
  IPin* in = nullptr;
  if (!encoder || FAILED(encoder->FindPin(L"Video in", &in)) || !in) return 0;
  // Zeroed so that the cleanup below sees null pbFormat and pUnk when ConnectionMediaType leaves
  // them unset.
  AM_MEDIA_TYPE mt = {};
  double rate = 0;
  if (SUCCEEDED(in->ConnectionMediaType(&mt))) {
    REFERENCE_TIME perPicture = 0;
    // VIDEOINFOHEADER2 places AvgTimePerFrame at another offset than VIDEOINFOHEADER. Each format
    // type is therefore read through its own header, and only when cbFormat covers it. The MPEG
    // format blocks begin with the matching header.
    if ((IsEqualGUID(mt.formattype, FORMAT_VideoInfo) || IsEqualGUID(mt.formattype, FORMAT_MPEGVideo)) &&
        mt.cbFormat >= sizeof(VIDEOINFOHEADER) && mt.pbFormat)
      perPicture = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
    else if ((IsEqualGUID(mt.formattype, FORMAT_VideoInfo2) || IsEqualGUID(mt.formattype, FORMAT_MPEG2Video)) &&
             mt.cbFormat >= sizeof(VIDEOINFOHEADER2) && mt.pbFormat)
      perPicture = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->AvgTimePerFrame;
    // AvgTimePerFrame is in 100 ns units: 200000 gives 1e7/200000 = 50/s, and 333667 gives about
    // 29.97/s. A period of 0 or less leaves the rate at 0.
    if (perPicture > 0) rate = 1e7 / double(perPicture);
    // ConnectionMediaType gives the caller ownership of the format block and of pUnk, so both are
    // freed here.
    if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
    if (mt.pUnk) mt.pUnk->Release();
  }
  in->Release();
  return rate;
}

}  // namespace

// Sets the frame size and reads back the size the encoder grants, resizes the preview destination
// to it, then sets the layers, writes a changed size back to the record, and sets the source rate,
// per-layer rates and bit rates and the I-frame interval. Only SetIFrameInterval's result is
// returned. The source rate and layer 0's rate are kept in members.
HRESULT COKRMedia::CommitVideoEncoderSettings() {
  IKRMediaConfig* config = MediaConfig();
  if (!config) return E_FAIL;
  KRVideoEncoderConfig video;
  KROutputConfig output;
  config->GetConfigVideoEncoder(&video);
  config->GetConfigOutput(&output);
  long width = video.width, height = video.height;
  IVidEncCfg* encoder = nullptr;
  HRESULT hr = videoEncoder_ ? videoEncoder_->QueryInterface(IID_IVidEncCfg, reinterpret_cast<void**>(&encoder))
                             : KRM_E_CREATE_VIDEO_ENCODER;
  if (FAILED(hr)) {
    TraceError("CommitVideoEncoderSettings", hr);
    config->Release();
    return hr;
  }
  // Set, then Get: from here on, width and height hold the size the encoder grants, which can
  // differ from the record's.
  encoder->SetFrameSize(&width, &height);
  encoder->GetFrameSize(&width, &height);
  // For preview type 2, the destination rectangle becomes the encoded size at the origin, and the
  // window and its other values are kept.
  if (previewType_ == 2) {
    KRDestinationWindow destination = {};
    if (SUCCEEDED(config->GetDestinationWindow(&destination))) {
      RECT rect = {0, 0, LONG(width), LONG(height)};
      config->SetDestinationWindow(destination.window, &rect, destination.a, destination.b);
    }
  }
  if (output.downloadOnly) {
    encoder->SetRateMode(3);
    encoder->SetPacketMode(2);
  }
  // layers goes by pointer, and the encoder can change it. The value it leaves decides how many
  // layers are set below.
  long layers = video.layers;
  encoder->SetLayerCount(&layers);
  // The record is written only when the granted size differs. It is then read back, so video holds
  // what the config stored.
  if (width != video.width || height != video.height) {
    // Only the size changes: the user's flags and I-frame interval stay.
    video.width = int32_t(width);
    video.height = int32_t(height);
    config->ConfigVideoEncoder(&video);
    config->GetConfigVideoEncoder(&video);
  }
  config->Release();
  encoder->SetFrameSize(&width, &height);
  // The record holds a source rate up to 35/s: pictures that come faster (a
  // 50/s file) are told by their own period, from which the encoder picks the
  // one nearest each due time (taken as 30/s, it kept pictures up to 16.7 ms
  // early where half a 50/s period is 10 ms).
  float sourceRate = video.sourceFrameRate;
  const double arriving = PictureRateInto(videoEncoder_);
  // A 50/s file gives 50, which is above kHighestRecordFrameRate, so 50 is used. A 25/s file, or a
  // source with no readable rate (0), keeps the record's rate.
  if (arriving > kHighestRecordFrameRate) sourceRate = float(arriving);
  encoder->SetSourceFrameRate(&sourceRate);
  // At most two layers are set: a count of 3 sets 2, and 0 or 1 sets 1.
  const long inUse = layers >= 2 ? 2 : 1;
  for (long layer = 0; layer < inUse; ++layer) {
    float rate = video.frameRate[layer];
    encoder->SetLayerFrameRate(layer, &rate);
    // layerFrameRate_ takes layer 0's rate after the encoder may have changed it through the
    // pointer.
    if (layer == 0) layerFrameRate_ = rate;
  }
  for (long layer = 0; layer < inUse; ++layer) {
    long bitRate = video.bitRate[layer];
    encoder->SetLayerBitRate(layer, &bitRate);
  }
  long interval = video.fixedIFrameInterval ? video.iFrameInterval : -1;
  hr = encoder->SetIFrameInterval(&interval);
  // fullSearch is narrowed to int16_t and then widened to long.
  encoder->SetFullSearch(long(int16_t(video.fullSearch)));
  encoder->Release();
  // The file source's stream time divides by the rates the encoder kept.
  sourceFrameRate_ = sourceRate;
  return hr;
}

// Shrinks the stream table to its leading video entries, sets parameter 23 to 2 (the stream type
// the output commit treats as without audio), and hands the same header to the streamer again.
HRESULT COKRMedia::LeaveOutAudioStreams() {
  if (!streamer_) return KRM_E_CREATE_STREAMER;
  IKRStreamerControl* streamer = nullptr;
  HRESULT hr = streamer_->QueryInterface(IID_IKRStreamerControl, reinterpret_cast<void**>(&streamer));
  if (FAILED(hr)) return hr;
  // The video entries lead the table.
  LONG video = 0;
  // Counting stops at the first entry whose kind is neither 1 nor 2. For kinds 1, 2, 3, 1 the
  // count becomes 2, and the final video entry is dropped as well.
  while (video < streamTableHeader_.count) {
    uint32_t kind;
    // Entries are raw bytes at a stride of kStreamEntryBytes, so the kind is copied out rather
    // than read through a cast pointer.
    std::memcpy(&kind, streamTable_ + video * kStreamEntryBytes, sizeof kind);
    if (kind != 1 && kind != 2) break;
    ++video;
  }
  streamTableHeader_.count = video;
  streamer->SetParam(23, 2, 0);
  streamer->SetParam(48, reinterpret_cast<LONG_PTR>(&streamTableHeader_), sizeof streamTableHeader_);
  streamer->Release();
  return S_OK;
}

// For stream types 2 and 3, gathers each layer's decoder configuration from the video encoder into
// a record, then hands it and the decode buffer size to the streamer and applies the batch. Other
// types apply the batch with nothing added.
HRESULT COKRMedia::CommitEncodingParamToOutput() {
  IKRMediaConfig* config = MediaConfig();
  if (!config) return E_FAIL;
  KRVideoEncoderConfig video;
  KROutputConfig output;
  config->GetConfigVideoEncoder(&video);
  config->GetConfigOutput(&output);
  config->Release();

  const bool withVideo = output.streamType == 2 || output.streamType == 3;
  KRDecoderConfigRecord record = {};
  // record points into these buffers and is passed by address, so they must live until SetParam
  // returns.
  std::vector<BYTE> buffers[2];
  long bufferSize = 0;
  if (withVideo) {
    IVidEncCfg* encoder = nullptr;
    HRESULT hr = videoEncoder_ ? videoEncoder_->QueryInterface(IID_IVidEncCfg, reinterpret_cast<void**>(&encoder))
                               : KRM_E_CREATE_VIDEO_ENCODER;
    if (FAILED(hr)) {
      TraceError("CommitEncodingParamToOutput", hr);
      return hr;
    }
    record.layerCount = ULONG(video.layers >= 2 ? 2 : 1);
    for (ULONG layer = 0; layer < record.layerCount; ++layer) {
      // Each layer gets 50 zeroed bytes, the most its size can record.
      buffers[layer].assign(50, 0);
      long size = 50;
      hr = encoder->GetDecoderConfig(long(layer), buffers[layer].data(), &size);
      if (FAILED(hr)) {
        TraceError("CommitEncodingParamToOutput", hr);
        encoder->Release();
        return hr;
      }
      // Never more than the buffer holds, whatever the encoder says.
      record.size[layer] = ULONG(size < 0 ? 0 : size > 50 ? 50 : size);
      record.data[layer] = buffers[layer].data();
      // Read once per layer, so the value from the last layer is the one kept.
      encoder->GetDecodeBufferSize(&bufferSize);
    }
    encoder->Release();
  }
  // The streamer is checked only after the encoder work. Without a streamer, the gathered
  // configuration is dropped.
  if (!streamer_) {
    TraceText("CommitEncodingParamToOutput", "KRStreamer filter not instantiated");
    return KRM_E_CREATE_STREAMER;
  }
  IKRStreamerControl* streamer = nullptr;
  HRESULT hr = streamer_->QueryInterface(IID_IKRStreamerControl, reinterpret_cast<void**>(&streamer));
  if (FAILED(hr)) {
    TraceError("CommitEncodingParamToOutput", hr);
    return hr;
  }
  if (withVideo) {
    streamer->SetParam(40, reinterpret_cast<LONG_PTR>(&record), 0);
    // Sent only when the encoder reported a positive size, so audio-only types never send it.
    if (bufferSize > 0) streamer->SetParam(41, bufferSize, 0);
  }
  // Also closes the batch the output commit opened.
  streamer->ApplyBatch();
  streamer->Release();
  return S_OK;
}

// Turns the encoder's reconstructed 4:2:0 picture into a 24-bit bottom-up DIB held in stillPixels_
// and stillHeader_. The Y plane is width×height bytes, followed by the U and V planes at a quarter
// of that each. For 176×144, U starts at 25344 and V at 31680.
void COKRMedia::KeepStillPicture(const BYTE* yuv, int width, int height) {
  // row is the padded DIB row, while the converted rows are unpadded at width×3 bytes.
  const size_t row = RowSize24(width);
  std::vector<BYTE> rows(size_t(width) * 3 * size_t(height));
  const size_t ySize = size_t(width) * size_t(height);
  Yuv420ToRgb24(yuv, yuv + ySize, yuv + ySize + ySize / 4, rows.data(), width, height);
  // A DIB: padded rows, bottom-up.
  stillPixels_.assign(row * size_t(height), 0);
  // The picture's top row y goes to DIB row height−1−y, counted from the bottom.
  for (int y = 0; y < height; ++y)
    std::memcpy(stillPixels_.data() + row * size_t(height - 1 - y), rows.data() + size_t(y) * width * 3,
                size_t(width) * 3);
  stillHeader_ = {};
  stillHeader_.biSize = sizeof stillHeader_;
  stillHeader_.biWidth = width;
  stillHeader_.biHeight = height;
  stillHeader_.biPlanes = 1;
  stillHeader_.biBitCount = 24;
  stillHeader_.biCompression = BI_RGB;
  stillHeader_.biSizeImage = DWORD(stillPixels_.size());
}

// Loads the still image named in the output record, then sets the encoder to one layer at 1/s with
// every picture an I-frame. It builds an even-sized working picture, encodes it once, keeps the
// reconstruction, and hands the coded frame and decoder configuration to the streamer. Once
// encoding has run, the video encoder is removed whatever the streamer step gives.
HRESULT COKRMedia::ConfigStillImage(std::string* unread) {
  KROutputConfig output;
  KRVideoEncoderConfig video;
  IKRMediaConfig* config = MediaConfig();
  if (!config) {
    TraceError("ConfigStillImage", KRM_E_INTERFACE_NOT_FOUND);
    return KRM_E_INTERFACE_NOT_FOUND;
  }
  config->GetConfigOutput(&output);
  config->GetConfigVideoEncoder(&video);
  config->Release();

  CImgFile image;
  BITMAPINFOHEADER header;
  const BYTE* pixels = nullptr;
  // A length above kRecordTextMax gives an empty name, so Load is handed an empty path.
  const int length = BoundedTextLength(output.stillImageFileName);
  std::wstring name(reinterpret_cast<const wchar_t*>(output.stillImageFileName),
                    size_t(length > kRecordTextMax ? 0 : length));
  HRESULT hr = image.Load(name.c_str(), &header, &pixels);
  if (FAILED(hr)) {
    TraceError("ConfigStillImage", hr);
    // unread is filled only for an image format the reader refuses, with the reader's own text.
    if (unread && hr == KRM_E_WRONG_IMAGE_FORMAT) *unread = image.LastError();
    return hr;
  }
  if (!videoEncoder_) {
    TraceText("ConfigStillImage", "Video encoder filter not instantiated");
    return KRM_E_FUNCTION_FAILED;
  }
  IVidEncCfg* encoder = nullptr;
  hr = videoEncoder_->QueryInterface(IID_IVidEncCfg, reinterpret_cast<void**>(&encoder));
  if (FAILED(hr)) {
    TraceText("ConfigStillImage", "Interface IID_IVidEncCfg not found in Encoder filter V3!");
    return hr;
  }
  long major = 0, minor = 0;
  encoder->ResetEncoder(&major, &minor);
  long layers = 1;
  encoder->SetLayerCount(&layers);
  // The encoder codes even sizes from its least one up: an odd side is asked
  // one larger, so no line of the image is lost; the size it grants is used.
  long width = (header.biWidth + 1) & ~1L, height = (header.biHeight + 1) & ~1L;
  encoder->SetFrameSize(&width, &height);
  float one = 1.0f;
  encoder->SetSourceFrameRate(&one);
  // Reset before reuse, because SetSourceFrameRate takes a pointer and may write through it.
  one = 1.0f;
  encoder->SetLayerFrameRate(0, &one);
  long bitRate = video.bitRate[0];
  encoder->SetLayerBitRate(0, &bitRate);
  long interval = 1;
  encoder->SetIFrameInterval(&interval);
  encoder->Release();

  // The working picture at the size the encoder codes, bottom-up as the
  // image: its top row at the image's top row, cut beyond the encoder's
  // size; where that size passes the image (an odd side, a side under the
  // encoder's least) the last line and column are repeated, not black.
  const int w = int(width), h = int(height);
  const int imageWidth = int(header.biWidth), imageHeight = int(header.biHeight);
  const size_t imageRow = RowSize24(imageWidth);
  const int own = std::min(w, imageWidth);
  std::vector<BYTE> working(size_t(w) * 3 * size_t(h));
  for (int top = 0; top < h; ++top) {
    const BYTE* from = pixels + imageRow * size_t(imageHeight - 1 - std::min(top, imageHeight - 1));
    // The working picture is unpadded and bottom-up as well, so its top row is stored last.
    BYTE* to = working.data() + size_t(h - 1 - top) * size_t(w) * 3;
    std::memcpy(to, from, size_t(own) * 3);
    // Each column past the image repeats the row's last pixel.
    for (int x = own; x < w; ++x) std::memcpy(to + size_t(x) * 3, from + size_t(own - 1) * 3, 3);
  }
  // pixels belongs to image, so it is freed only after the copy.
  image.Free();

  IVidEncTool* tool = nullptr;
  hr = videoEncoder_->QueryInterface(IID_IVidEncTool, reinterpret_cast<void**>(&tool));
  if (FAILED(hr)) {
    TraceText("ConfigStillImage", "Interface IID_IVidEncTool not found in Encoder filter V3!");
    return hr;
  }
  BYTE* frame = nullptr;
  BYTE* recon = nullptr;
  long frameLength = 0;
  BYTE decoderConfig[50] = {};
  long configSize = sizeof decoderConfig;
  hr = tool->EncodeStill(VIDENC_STILL_BGR24, working.data(), &frame, &frameLength, &recon, decoderConfig,
                         &configSize);
  // The encoder's copies live until its next call: take them now.
  std::vector<BYTE> coded;
  // Copied at once, before any other encoder call can replace the buffer.
  if (SUCCEEDED(hr) && frame && frameLength > 0) coded.assign(frame, frame + frameLength);
  // The reconstruction has the encoder's size, w×h, not the image's.
  if (SUCCEEDED(hr) && recon) KeepStillPicture(recon, w, h);
  tool->Release();
  // Held to 0..50, so the streamer is never told more bytes than decoderConfig holds.
  if (configSize < 0 || configSize > long(sizeof decoderConfig)) configSize = 0;

  HRESULT result = S_OK;
  // Without a streamer, the state is only traced and the result stays S_OK.
  if (!streamer_) {
    TraceText("ConfigStillImage", "KRStreamer filter not instantiated");
  } else if (coded.empty()) {
    TraceText("ConfigStillImage", "No I-Frame generated");
    result = KRM_E_FUNCTION_FAILED;
  } else {
    IKRStreamerControl* streamer = nullptr;
    if (FAILED(streamer_->QueryInterface(IID_IKRStreamerControl, reinterpret_cast<void**>(&streamer)))) {
      TraceText("ConfigStillImage", "IID_IKRStreamerControl interface not found in KRStreamer filter");
      result = KRM_E_INTERFACE_NOT_FOUND;
    } else {
      streamer->SetParam(34, reinterpret_cast<LONG_PTR>(coded.data()), ULONG(coded.size()));
      streamer->SetParam(35, reinterpret_cast<LONG_PTR>(decoderConfig), ULONG(configSize));
      streamer->ApplyBatch();
      streamer->Release();
    }
  }
  // Runs on every path that reaches this point, including when no frame was coded.
  RemoveVideoEncoder();
  return result;
}

// An empty name fails as KRM_E_INVALID_FILE_NAME without any load, and success returns unchanged.
// Other errors are traced and returned. The name and format errors become KRM_E_OPEN_STILL_IMAGE,
// with a reason passed to TellStartReason.
HRESULT COKRMedia::StartStillImage(const char* operation) {
  KROutputConfig output = {};
  // Without a config object the record stays zeroed, so the name comes out empty.
  if (IKRMediaConfig* config = MediaConfig()) {
    config->GetConfigOutput(&output);
    config->Release();
  }
  const int length = BoundedTextLength(output.stillImageFileName);
  const std::u16string name(output.stillImageFileName, size_t(length > kRecordTextMax ? 0 : length));
  std::string unread;
  HRESULT hr = name.empty() ? KRM_E_INVALID_FILE_NAME : ConfigStillImage(&unread);
  if (SUCCEEDED(hr)) return hr;
  if (hr != KRM_E_INVALID_FILE_NAME && hr != KRM_E_WRONG_IMAGE_FORMAT) {
    TraceError(operation, hr);
    return hr;
  }
  // The control names the image beside this code; the reason says it to
  // any other host too.
  const std::u16string why = u"Stream type 5 shows a still image beside the sound, and ";
  // What of a picture the reader does not take (a depth, a compression).
  const std::u16string detail = unread.empty() ? u"" : u": " + std::u16string(unread.begin(), unread.end());
  // An empty name gives "Stream type 5 shows a still image beside the sound, and none is named."
  TellStartReason(operation, why + (name.empty() ? u"none is named."
                                                 : u"the still image " + name + u" cannot be opened" + detail + u"."));
  return KRM_E_OPEN_STILL_IMAGE;
}

}  // namespace mediaengine
