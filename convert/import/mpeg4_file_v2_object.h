// The import server's one class: a dual object over one version-2.0 file,
// each method forwarding to the version-2 reader it owns.
#pragma once

#include <memory>

#include "atl/dispatch.h"
#include "atl/object.h"
#include "importane.h"
#include "v2reader/mpeg4_file_v2_reader.h"

// Takes reference counting and interface lookup from the single-threaded object root;
// IIMpeg4FileV2 comes through atl::Dual, while IIMpeg4FileV2Tracks is inherited directly.
class Mpeg4FileV2Object : public atl::ObjectRoot<atl::SingleThreaded>,
                          public atl::Dual<IIMpeg4FileV2>,
                          public IIMpeg4FileV2Tracks {
 public:
  static const atl::InterfaceEntry* Interfaces();

  STDMETHODIMP readMP4File(BSTR filename) override;
  STDMETHODIMP getVersion(BSTR* version) override;
  STDMETHODIMP getTitle(BSTR* title) override;
  STDMETHODIMP getAuthor(BSTR* author) override;
  STDMETHODIMP getCopyright(BSTR* copyright) override;
  STDMETHODIMP getDescription(BSTR* description) override;
  STDMETHODIMP getRating(BSTR* rating) override;
  STDMETHODIMP getFileType(int* fileType) override;
  STDMETHODIMP getScalability(int* scalability) override;
  STDMETHODIMP getMpegVOLHeader(int layer, unsigned char* header, int size) override;
  // On the reader side this is video track layer's decoder-specific information, null past the
  // video tracks.
  STDMETHODIMP getMpegVOLHeaderSize(int layer, int* size) override;
  STDMETHODIMP resetPlayback() override;
  // The reader's per-track time scales give 0xFFFFFFFF for a track that does not exist, while its
  // buffer sizes, bitrates, durations and counts give 0.
  STDMETHODIMP getPresentationTimescale(ULONG* timescale) override;
  STDMETHODIMP getVideoStreamTimescale(int track, ULONG* timescale) override;
  STDMETHODIMP getAudioStreamTimescale(int track, ULONG* timescale) override;
  STDMETHODIMP getMaxVideoBufferSizeDB(int track, ULONG* size) override;
  STDMETHODIMP getMaxAudioBufferSizeDB(int track, ULONG* size) override;
  STDMETHODIMP getPresentationDuration(ULONG* duration) override;
  STDMETHODIMP getVideoStreamDuration(int track, ULONG* duration) override;
  STDMETHODIMP getAudioStreamDuration(int track, ULONG* duration) override;
  // A reader read gives the sample size, 0 at the end, or minus the size when the buffer is too
  // small, and in that last case the same sample is offered next.
  STDMETHODIMP getNextVideoSample(unsigned char* buf, int size, int* retCode) override;
  // The reader reads the layer's track straight through, ignoring hint records, on the same cursor
  // that getNextVideoSample moves for that layer.
  STDMETHODIMP getNextLayeredVideoSample(int layer, unsigned char* buf, int size, int* retCode) override;
  STDMETHODIMP getTimestampForCurrentVideoSample(ULONG* timestamp) override;
  STDMETHODIMP getTimestampForCurrentLayeredVideoSample(int layer, ULONG* timestamp) override;
  STDMETHODIMP getSampleNumberForCurrentVideoSample(ULONG* sample) override;
  STDMETHODIMP getNextAudioSample(unsigned char* buf, int size, int track, int* retCode) override;
  STDMETHODIMP getAudioSampleAtTime(ULONG ts, unsigned char* buf, int size, ULONG track, int* retCode) override;
  STDMETHODIMP getAudioSampleAt(double ts, unsigned char* buf, int size, ULONG track, int* retCode) override;
  STDMETHODIMP getTimestampForCurrentAudioSample(ULONG track, ULONG* ts) override;
  STDMETHODIMP getSampleNumberForCurrentAudioSample(ULONG track, ULONG* sample) override;
  STDMETHODIMP containsVideoHintTrack(ULONG protocol, ULONG track, LONG* contains) override;
  STDMETHODIMP containsAudioHintTrack(ULONG protocol, ULONG track, LONG* contains) override;
  STDMETHODIMP Destroy() override;
  STDMETHODIMP getNextVideoHintSampleFlagsAndLayer(ULONG protocol, unsigned char* flags, unsigned char* layer) override;
  STDMETHODIMP getVideoStreamBitrate(int track, ULONG* bitrate) override;
  STDMETHODIMP getAudioStreamBitrate(int track, ULONG* bitrate) override;

  // IIMpeg4FileV2Tracks
  STDMETHODIMP getVideoStreamSampleCount(int track, ULONG* count) override;
  STDMETHODIMP getAudioStreamSampleCount(int track, ULONG* count) override;
  STDMETHODIMP getAudioStreamObjectType(int track, ULONG* objectType) override;
  STDMETHODIMP getAudioDecoderConfigSize(int track, int* size) override;
  STDMETHODIMP getAudioDecoderConfig(int track, unsigned char* config, int size) override;
  // The reader caps this at 0xFFFFFFFF; a count below the sample count means the later samples
  // have no time of their own.
  STDMETHODIMP getVideoStreamTimedSampleCount(int track, ULONG* count) override;
  STDMETHODIMP getAudioStreamTimedSampleCount(int track, ULONG* count) override;

 private:
  HRESULT CopyText(int n, BSTR* out) const;
  // Closed: every answer is zero. Open: the reader's answer.
  template <class T, class F>
  HRESULT Answer(T* out, F&& ask) const {
    // A null out pointer fails before anything is written.
    if (!out) return E_POINTER;
    *out = reader_ ? static_cast<T>(ask(*reader_)) : T(0);
    // A closed object still returns S_OK, so the return code alone does not tell zero from no
    // file.
    return S_OK;
  }

  // Null until a file is read; destroying it releases every track, and each track's sample table
  // closes its open file.
  std::unique_ptr<v2reader::CMpeg4FileV2Reader> reader_;
};
