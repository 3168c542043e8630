// The version-3 writer object the converter drives: a dual class over our
// MP4 file writer. Every call is logged (see README.md).
#pragma once

#include <cstdio>
#include <memory>
#include <map>

#include "atl/dispatch.h"
#include "atl/object.h"
#include "fileformat/mp4_writer_api.h"
#include "mpeg4_file_v3.h"

// A single-threaded COM object behind a dual interface. It holds at most one writer at a time,
// made by createMP4File and dropped by close, by a new createMP4File or by FinalRelease.
class Mpeg4FileV3Object : public atl::ObjectRoot<atl::SingleThreaded>, public atl::Dual<IIMpeg4FileV3> {
 public:
  // Lists the interfaces the object answers for: IIMpeg4FileV3 and IDispatch.
  static const atl::InterfaceEntry* Interfaces();
  // Opens the log when the environment names a file; it never fails.
  HRESULT FinalConstruct();
  void FinalRelease();

  STDMETHODIMP setVersion(BSTR text) override;
  STDMETHODIMP setTitle(BSTR text) override;
  STDMETHODIMP setAuthor(BSTR text) override;
  STDMETHODIMP setCopyright(BSTR text) override;
  STDMETHODIMP setDescription(BSTR text) override;
  STDMETHODIMP setRating(BSTR text) override;
  STDMETHODIMP setCreationTime(BSTR text) override;
  STDMETHODIMP createMP4File(int fileType, int scalability, BSTR tempFolder, BSTR tempName) override;
  // Interface methods this object does not carry out; each returns E_NOTIMPL and logs nothing.
  STDMETHODIMP unused9() override { return E_NOTIMPL; }
  STDMETHODIMP unused10() override { return E_NOTIMPL; }
  STDMETHODIMP unused11() override { return E_NOTIMPL; }
  STDMETHODIMP unused12() override { return E_NOTIMPL; }
  STDMETHODIMP unused13() override { return E_NOTIMPL; }
  STDMETHODIMP unused14() override { return E_NOTIMPL; }
  STDMETHODIMP unused15() override { return E_NOTIMPL; }
  STDMETHODIMP unused16() override { return E_NOTIMPL; }
  STDMETHODIMP setDecoderConfig(unsigned char* header, int length, LONG track) override;
  STDMETHODIMP writeMP4File(BSTR path) override;
  STDMETHODIMP addTrack(ULONG handler, int kind, LONG* track) override;
  STDMETHODIMP addSample(LONG track, unsigned char* data, int count, ULONG timestamp, unsigned char flags) override;
  STDMETHODIMP setTrackDependency(LONG track, LONG baseTrack) override;
  STDMETHODIMP setTrackBitrate(LONG track, ULONG bitrate) override;
  STDMETHODIMP setTrackTimescale(LONG track, ULONG timescale) override;
  STDMETHODIMP unused24() override { return E_NOTIMPL; }
  STDMETHODIMP unused25() override { return E_NOTIMPL; }
  STDMETHODIMP unused26() override { return E_NOTIMPL; }
  STDMETHODIMP unused27() override { return E_NOTIMPL; }
  STDMETHODIMP unused28() override { return E_NOTIMPL; }
  STDMETHODIMP unused29() override { return E_NOTIMPL; }
  STDMETHODIMP unused30() override { return E_NOTIMPL; }
  STDMETHODIMP unused31() override { return E_NOTIMPL; }
  STDMETHODIMP unused32() override { return E_NOTIMPL; }
  STDMETHODIMP unused33() override { return E_NOTIMPL; }
  STDMETHODIMP unused34() override { return E_NOTIMPL; }
  STDMETHODIMP unused35() override { return E_NOTIMPL; }
  STDMETHODIMP setFileFlagA(int value) override;
  STDMETHODIMP setFileMode(int major, int minor) override;
  STDMETHODIMP setTrackMode(LONG track, int major, int minor) override;
  STDMETHODIMP setVideoOnlyAllowed(int allowed) override;
  STDMETHODIMP setFileFlagB(int value) override;
  STDMETHODIMP unused41() override { return E_NOTIMPL; }
  STDMETHODIMP close() override;
  STDMETHODIMP setTrackReserved(LONG track, int value) override;
  STDMETHODIMP setFileReserved(int value) override;

 private:
  void Log(const char* format, ...);
  // Shared by the seven text setters: n picks the writer's content text, 1 to 7.
  HRESULT SetText(int n, BSTR text);

  // Sets track ends from tracks_; writeMP4File calls it just before writing.
  void EndTracks();

  // Null before createMP4File and after close; every method that reaches the writer checks it
  // first.
  std::unique_ptr<fileformat::MP4WriterApi> writer_;
  // Null when logging is off, which makes Log do nothing.
  std::FILE* log_ = nullptr;
  // Each track's time scale and last two stamps, which tell where it ends.
  struct TrackTimes {
    // Ticks per second, 1000 until setTrackTimescale gives another value.
    uint32_t scale = 1000;
    // last and before are the two latest stamps in ticks, and samples counts the accepted samples.
    uint32_t samples = 0, last = 0, before = 0;
    // Set by addTrack from the handler and kind: amr for a sound track of kind 1, still for a
    // video track of kind 3.
    bool amr = false, still = false;
  };
  // Keyed by the writer's track id; only the nonzero ids returned by addTrack are entered.
  std::map<LONG, TrackTimes> tracks_;
};
