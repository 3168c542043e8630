// CCustomGraph: the engine's thin layer over a DirectShow filter graph
// manager and capture graph builder. Every graph operation of the engine goes
// through it, and every failing DirectShow call gets one trace.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <control.h>

#include <functional>
#include <initializer_list>

class CFileReaderFilter;

namespace mediaengine {

// Runs `call` on a thread of its own and waits for it up to `waitMs`,
// answering meanwhile what other threads send to the caller's windows (a
// renderer asks its owner window); a call not ended by then is given up,
// `kGraphGaveUp`. With `watched`, the wait is `waitMs` after the file's
// reader last read more of it: a parser reading a large file from a slow
// disk is not taken for one that stopped, and a given-up one is read no
// more. Each of `uses` is referenced until the call ends, which may be
// never: the call captures by value, and nothing it uses is released under
// it.
HRESULT CallGivingUp(std::function<HRESULT()> call, std::initializer_list<IUnknown*> uses, DWORD waitMs,
                     CFileReaderFilter* watched = nullptr);
constexpr HRESULT kGraphGaveUp = static_cast<HRESULT>(0x80070102);  // HRESULT_FROM_WIN32(WAIT_TIMEOUT)

class CCustomGraph {
 public:
  CCustomGraph() = default;
  virtual ~CCustomGraph();
  CCustomGraph(const CCustomGraph&) = delete;
  CCustomGraph& operator=(const CCustomGraph&) = delete;

  // withBuilder 1 also creates the capture graph builder over the graph.
  HRESULT Create(LONG withBuilder);
  // Releases the graph manager and the capture graph builder.
  HRESULT Destroy();
  // QueryInterface on the graph manager; no graph: -1.
  HRESULT QueryGraph(REFIID iid, void** out);
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name);
  HRESULT RemoveFilter(IBaseFilter* filter);
  HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter);
  HRESULT AddSourceFilter(LPCWSTR fileName, LPCWSTR name, IBaseFilter** filter);
  // The file's source as AddSourceFilter adds it, except that where that is
  // the system's plain file reader, one whose reads the giving-up calls
  // below can watch stands in for it (`*watched`, also `*filter`; else null).
  HRESULT AddReadSourceFilter(LPCWSTR fileName, LPCWSTR name, IBaseFilter** filter, CFileReaderFilter** watched);
  HRESULT Connect(IPin* outPin, IPin* inPin);
  HRESULT Render(IPin* pin);
  // Render on a thread of its own, given up as a stop is (kGraphGaveUp, no
  // graph held after it): Wine's parser, connected to a file cut short,
  // may wait for ever for data it never asks for.
  HRESULT RenderGivingUp(IPin* pin, CFileReaderFilter* watched = nullptr, DWORD waitMs = kGraphWaitMs);
  HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid, void** out);
  HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* intermediate,
                       IBaseFilter* sink);
  // Pause, stop and rewind. A stop that has not ended within `waitMs`
  // answers kGraphDidNotStop, and the graph is given up: the wrapper holds
  // none until the next Create.
  HRESULT Stop(DWORD waitMs = kGraphWaitMs);
  static constexpr DWORD kGraphWaitMs = 20000;
  static constexpr DWORD kStopWaitMs = kGraphWaitMs;
  static constexpr HRESULT kGraphDidNotStop = kGraphGaveUp;
  // The graph's reference clock: the engine's own (clocked), or none, when
  // the graph runs as fast as its filters go.
  HRESULT SetClock(bool clocked);
  HRESULT SetNotifyWindow(HWND window, UINT message);
  HRESULT SetVideoWindow(HWND owner, const RECT* rect, LONG style, HWND messageDrain, UINT message);
  HRESULT ResetWindows();
  // Disconnects every filter of the graph and removes all but the two kept
  // ones; delivers the number of filters found.
  HRESULT RemoveAllFilters(LONG* count, IBaseFilter* keep1, IBaseFilter* keep2);
  HRESULT FindPinByDirection(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin);
  HRESULT FindPinByCategory(IBaseFilter* filter, REFGUID category, IPin** pin);
  // 1 video, 2 audio, 0 anything else: the kind of the pin's first media type.
  HRESULT GetPinMajorType(IBaseFilter* filter, LPCWSTR pinId, LONG* kind);
  HRESULT ConnectByPinIds(IBaseFilter* filterA, IBaseFilter* filterB, LPCWSTR idA, LPCWSTR idB);
  // Pin numbers count from 1 among the first three pins of each filter.
  HRESULT ConnectPinsByIndex(IBaseFilter* filterA, IBaseFilter* filterB, int indexA, int indexB);
  // The same on a thread of its own, given up as a stop is (kGraphGaveUp,
  // no graph held after it): Wine's parser, connected to a file whose index
  // points away from its data, waits for ever for streams it never finds.
  HRESULT ConnectPinsByIndexGivingUp(IBaseFilter* filterA, IBaseFilter* filterB, int indexA, int indexB,
                                     CFileReaderFilter* watched = nullptr, DWORD waitMs = kGraphWaitMs);
  HRESULT GetStreamConfig(IBaseFilter* filter, IAMStreamConfig** config);
  static void ReleaseArray(int count, IUnknown** items);

  bool HasGraph() const { return graph_ != nullptr; }
  HWND NotifyWindow() const { return notifyWindow_; }
  UINT NotifyMessage() const { return notifyMessage_; }

 private:
  void TraceFailure(HRESULT code) const;
  HRESULT ConnectPinsByIndexWith(IBaseFilter* filterA, IBaseFilter* filterB, int indexA, int indexB,
                                 const std::function<HRESULT(IPin*, IPin*)>& connect);
  // Forgets a graph whose call was given up: it stays with that call's
  // thread, our references too (the last release would wait on it).
  void LeaveGraph();

  IGraphBuilder* graph_ = nullptr;
  ICaptureGraphBuilder2* builder_ = nullptr;
  HWND videoOwner_ = nullptr;
  HWND notifyWindow_ = nullptr;
  UINT notifyMessage_ = 0;
};

}  // namespace mediaengine
