// The stop positions of a media file source's streams.
#include "source_streams.h"

#include <uuids.h>

#include <algorithm>

namespace mediaengine {

namespace {

// Calls `visit` with the seeking interface of each output pin of `filter`
// that has one; true when one of the calls answered true.
template <class Visit>
bool VisitSeekablePins(IBaseFilter* filter, Visit visit) {
  bool any = false;
  IEnumPins* pins = nullptr;
  if (!filter || FAILED(filter->EnumPins(&pins)) || !pins) return false;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    IMediaSeeking* seeking = nullptr;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT &&
        SUCCEEDED(pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking))) && seeking) {
      if (visit(seeking)) any = true;
      seeking->Release();
    }
    pin->Release();
  }
  pins->Release();
  return any;
}

// The source itself where it splits, else the parser behind each of its pins.
template <class Visit>
bool VisitStreams(IBaseFilter* source, Visit visit) {
  if (VisitSeekablePins(source, visit)) return true;
  bool any = false;
  IEnumPins* pins = nullptr;
  if (!source || FAILED(source->EnumPins(&pins)) || !pins) return false;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    IPin* peer = nullptr;
    if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
      PIN_INFO info = {};
      if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
        if (VisitSeekablePins(info.pFilter, visit)) any = true;
        info.pFilter->Release();
      }
      peer->Release();
    }
    pin->Release();
  }
  pins->Release();
  return any;
}

}  // namespace

bool StopSourceStreamsAt(IBaseFilter* source, REFERENCE_TIME stop) {
  return VisitStreams(source, [stop](IMediaSeeking* seeking) {
    REFERENCE_TIME at = stop;
    return SUCCEEDED(seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &at, AM_SEEKING_AbsolutePositioning));
  });
}

void ReadSourceStreamsToTheirEnds(IBaseFilter* source) {
  REFERENCE_TIME longest = 0;
  VisitStreams(source, [&longest](IMediaSeeking* seeking) {
    REFERENCE_TIME duration = 0;
    if (FAILED(seeking->GetDuration(&duration))) return false;
    longest = std::max(longest, duration);
    return true;
  });
  // A day past the longest: a stream whose data runs past the length its
  // header gives is read to its last sample too.
  constexpr REFERENCE_TIME kDay = 864000000000;
  StopSourceStreamsAt(source, longest + kDay);
}

}  // namespace mediaengine
