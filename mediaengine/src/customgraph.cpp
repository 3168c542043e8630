#include "mediaengine/customgraph.h"

#include <process.h>
#include <algorithm>
#include <uuids.h>

#include <new>
#include <utility>
#include <vector>

#include "dshow/file_reader.h"
#include "mediaengine/engine_clock.h"
#include "mediaengine/errors.h"
#include "release.h"
#include "mediaengine/trace.h"

namespace mediaengine {

namespace {

void FreeMediaType(AM_MEDIA_TYPE* mt) {
  if (mt->cbFormat) CoTaskMemFree(mt->pbFormat);
  if (mt->pUnk) mt->pUnk->Release();
  CoTaskMemFree(mt);
}

// The filter's pins in enumeration order, each with a reference.
std::vector<IPin*> Pins(IBaseFilter* filter, size_t most, HRESULT* result) {
  std::vector<IPin*> pins;
  IEnumPins* pinEnum = nullptr;
  *result = filter->EnumPins(&pinEnum);
  if (FAILED(*result) || !pinEnum) {
    *result = E_FAIL;
    return pins;
  }
  IPin* pin = nullptr;
  while (pins.size() < most && pinEnum->Next(1, &pin, nullptr) == S_OK) pins.push_back(pin);
  pinEnum->Release();
  return pins;
}

void ReleasePins(std::vector<IPin*>& pins) {
  for (IPin* p : pins) p->Release();
  pins.clear();
}

// Whether one of the filter's pins of that direction is connected.
bool ConnectedOn(IBaseFilter* filter, PIN_DIRECTION side) {
  HRESULT hr;
  std::vector<IPin*> pins = Pins(filter, SIZE_MAX, &hr);
  bool connected = false;
  for (IPin* pin : pins) {
    PIN_DIRECTION direction;
    IPin* other = nullptr;
    if (!connected && SUCCEEDED(pin->QueryDirection(&direction)) && direction == side &&
        SUCCEEDED(pin->ConnectedTo(&other)) && other) {
      other->Release();
      connected = true;
    }
  }
  ReleasePins(pins);
  return connected;
}

// Rendering takes a filter already in the graph before any it would make:
// offered the plain video renderer, a video stream is drawn with GDI. The
// renderer the graph picks by itself presents through Direct3D, which
// shows nothing but black where the display has no 3D support. One that
// took no stream leaves again, so that no idle renderer holds back the
// graph's end of the run. A render given up leaves the graph alone: every
// call on it waits on the render.
template <class Rendering>
HRESULT RenderWithPlainRenderer(IGraphBuilder* graph, Rendering render) {
  IBaseFilter* renderer = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                 reinterpret_cast<void**>(&renderer))) &&
      FAILED(graph->AddFilter(renderer, L"Video Renderer"))) {
    renderer->Release();
    renderer = nullptr;
  }
  const HRESULT hr = render();
  if (renderer) {
    if (hr != kGraphGaveUp && !ConnectedOn(renderer, PINDIR_INPUT)) graph->RemoveFilter(renderer);
    renderer->Release();
  }
  return hr;
}

HRESULT StopNow(IMediaControl* control) {
  control->Pause();
  OAFilterState state;
  control->GetState(500, &state);
  return control->Stop();
}

// A graph call on a thread of its own, which the caller can give up on:
// Wine's file parser, stopped while it still reads a large file from the
// disk, may wait for its reading threads for ever, or connected to a file
// cut short, for data it never asks for, and the program's window waited
// with it.
struct GraphCall {
  std::function<HRESULT()> call;
  std::vector<IUnknown*> uses;
  HANDLE done = nullptr;
  HRESULT result = E_FAIL;
  LONG references = 2;  // the caller's and the calling thread's

  void Release() {
    if (InterlockedDecrement(&references) != 0) return;
    for (IUnknown* used : uses) used->Release();
    if (done) CloseHandle(done);
    delete this;
  }
  static unsigned __stdcall Run(void* self) {
    GraphCall* c = static_cast<GraphCall*>(self);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    c->result = c->call();
    SetEvent(c->done);
    c->Release();
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
  }
};

// Waits for `event` up to `ms`, answering what other threads send to this
// one meanwhile (a renderer asks its owner window); true when it came.
// Posted messages wait: a timer's handler must not stop the run again
// inside its own stop.
bool WaitAnsweringSentMessages(HANDLE event, DWORD ms) {
  const DWORD until = GetTickCount() + ms;
  for (;;) {
    const int left = int(until - GetTickCount());
    if (left <= 0) return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    const DWORD woke = MsgWaitForMultipleObjects(1, &event, FALSE, DWORD(left), QS_SENDMESSAGE);
    if (woke == WAIT_OBJECT_0) return true;
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

}  // namespace

HRESULT CallGivingUp(std::function<HRESULT()> call, std::initializer_list<IUnknown*> uses, DWORD waitMs,
                     CFileReaderFilter* watched) {
  GraphCall* c = new (std::nothrow) GraphCall;
  if (!c) return call();
  c->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  c->call = std::move(call);
  for (IUnknown* used : uses) {
    if (!used) continue;
    used->AddRef();
    c->uses.push_back(used);
  }
  const uintptr_t thread = c->done ? _beginthreadex(nullptr, 0, GraphCall::Run, c, 0, nullptr) : 0;
  if (!thread) {
    const HRESULT hr = c->call();
    c->references = 1;
    c->Release();
    return hr;
  }
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  bool ended = false;
  if (!watched) {
    ended = WaitAnsweringSentMessages(c->done, waitMs);
  } else {
    LONGLONG read = watched->Progress();
    DWORD quietSince = GetTickCount();
    for (;;) {
      const DWORD quiet = GetTickCount() - quietSince;
      if (quiet >= waitMs) break;
      ended = WaitAnsweringSentMessages(c->done, std::min<DWORD>(waitMs - quiet, 250));
      if (ended) break;
      const LONGLONG now = watched->Progress();
      if (now != read) {
        read = now;
        quietSince = GetTickCount();
      }
    }
    // A parser that asks for more after all is refused it: its call may
    // then end and let its thread go.
    if (!ended) watched->Abandon();
  }
  const HRESULT hr = ended ? c->result : kGraphGaveUp;
  c->Release();
  return hr;
}

CCustomGraph::~CCustomGraph() {
  SafeRelease(builder_);
  SafeRelease(graph_);
}

void CCustomGraph::TraceFailure(HRESULT code) const {
  Trace("DBG:CCustomGraph ERROR: " + DirectShowErrorText(code));
}

HRESULT CCustomGraph::Create(LONG withBuilder) {
  Destroy();
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph_));
  if (FAILED(hr)) {
    TraceFailure(hr);
    graph_ = nullptr;
    return hr;
  }
  if (withBuilder != 1) return hr;
  hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC, IID_ICaptureGraphBuilder2,
                        reinterpret_cast<void**>(&builder_));
  if (FAILED(hr)) {
    TraceFailure(hr);
    builder_ = nullptr;
    return hr;
  }
  hr = builder_->SetFiltergraph(graph_);
  if (FAILED(hr)) TraceFailure(hr);
  return hr;
}

void CCustomGraph::LeaveGraph() {
  graph_ = nullptr;
  builder_ = nullptr;
  videoOwner_ = nullptr;
  notifyWindow_ = nullptr;
  notifyMessage_ = 0;
}

// Only our own reference goes: whoever queried the graph keeps theirs.
HRESULT CCustomGraph::Destroy() {
  SafeRelease(builder_);
  SafeRelease(graph_);
  notifyWindow_ = nullptr;
  notifyMessage_ = 0;
  videoOwner_ = nullptr;
  return S_OK;
}

HRESULT CCustomGraph::QueryGraph(REFIID iid, void** out) {
  if (!graph_) return -1;
  HRESULT hr = graph_->QueryInterface(iid, out);
  if (FAILED(hr)) TraceFailure(hr);
  return hr;
}

HRESULT CCustomGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  if (!graph_) return KRM_E_FUNCTION_FAILED;
  return graph_->AddFilter(filter, name);
}

HRESULT CCustomGraph::RemoveFilter(IBaseFilter* filter) {
  if (!filter) return KRM_E_BAD_PARAMETER;
  if (!graph_) return S_OK;
  return graph_->RemoveFilter(filter);
}

HRESULT CCustomGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
  if (!graph_) return KRM_E_FUNCTION_FAILED;
  return graph_->FindFilterByName(name, filter);
}

HRESULT CCustomGraph::AddSourceFilter(LPCWSTR fileName, LPCWSTR name, IBaseFilter** filter) {
  if (!graph_) return KRM_E_FUNCTION_FAILED;
  return graph_->AddSourceFilter(fileName, name, filter);
}

HRESULT CCustomGraph::AddReadSourceFilter(LPCWSTR fileName, LPCWSTR name, IBaseFilter** filter,
                                          CFileReaderFilter** watched) {
  if (!watched) return KRM_E_BAD_PARAMETER;
  *watched = nullptr;
  HRESULT hr = AddSourceFilter(fileName, name, filter);
  if (FAILED(hr)) return hr;
  // The system's file source chose the type (the file's first bytes, its
  // extension); only where it chose its plain reader does ours stand in.
  CLSID clsid = {};
  if (FAILED((*filter)->GetClassID(&clsid)) || !IsEqualCLSID(clsid, CLSID_AsyncReader)) return S_OK;
  IFileSourceFilter* system = nullptr;
  if (FAILED((*filter)->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&system)))) return S_OK;
  AM_MEDIA_TYPE type = {};
  LPOLESTR loaded = nullptr;
  hr = system->GetCurFile(&loaded, &type);
  system->Release();
  if (loaded) CoTaskMemFree(loaded);
  if (FAILED(hr)) return S_OK;
  CFileReaderFilter* reader = CFileReaderFilter::Open(fileName, type, &hr);
  if (type.cbFormat) CoTaskMemFree(type.pbFormat);
  if (type.pUnk) type.pUnk->Release();
  if (!reader) return S_OK;
  graph_->RemoveFilter(*filter);
  hr = graph_->AddFilter(reader, name);
  if (FAILED(hr)) {
    // The system's reader goes back: the file is read as it was before.
    reader->Release();
    graph_->AddFilter(*filter, name);
    return S_OK;
  }
  (*filter)->Release();
  *filter = reader;
  *watched = reader;
  return S_OK;
}

HRESULT CCustomGraph::Connect(IPin* outPin, IPin* inPin) {
  if (!graph_) return KRM_E_FUNCTION_FAILED;
  return graph_->Connect(outPin, inPin);
}

HRESULT CCustomGraph::Render(IPin* pin) {
  if (!graph_) return KRM_E_FUNCTION_FAILED;
  return RenderWithPlainRenderer(graph_, [&] { return graph_->Render(pin); });
}

HRESULT CCustomGraph::RenderGivingUp(IPin* pin, CFileReaderFilter* watched, DWORD waitMs) {
  if (!graph_) return KRM_E_FUNCTION_FAILED;
  IGraphBuilder* graph = graph_;
  const HRESULT hr = RenderWithPlainRenderer(graph, [&] {
    return CallGivingUp([graph, pin] { return graph->Render(pin); }, {graph, pin, static_cast<IBaseFilter*>(watched)},
                        waitMs, watched);
  });
  if (hr == kGraphGaveUp) LeaveGraph();
  return hr;
}

HRESULT CCustomGraph::FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid,
                                    void** out) {
  if (!builder_) return S_OK;
  return builder_->FindInterface(category, type, filter, iid, out);
}

HRESULT CCustomGraph::RenderStream(const GUID* category, const GUID* type, IUnknown* source,
                                   IBaseFilter* intermediate, IBaseFilter* sink) {
  if (!builder_) return KRM_E_FUNCTION_FAILED;
  if (sink || !graph_) return builder_->RenderStream(category, type, source, intermediate, sink);
  return RenderWithPlainRenderer(graph_,
                                 [&] { return builder_->RenderStream(category, type, source, intermediate, sink); });
}

HRESULT CCustomGraph::Stop(DWORD waitMs) {
  if (!graph_) return KRM_E_FUNCTION_FAILED;
  IMediaControl* control = nullptr;
  HRESULT hr = graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  if (FAILED(hr)) return hr;
  hr = CallGivingUp([control] { return StopNow(control); }, {control}, waitMs);
  control->Release();
  if (hr == kGraphGaveUp) {
    // Every call on that graph would wait on its stop; the next run builds
    // a graph of its own.
    LeaveGraph();
    return kGraphDidNotStop;
  }
  // A stopped renderer keeps no picture and repaints its window black: the
  // owner's own window shows instead until the next run shows it again.
  IVideoWindow* video = nullptr;
  if (SUCCEEDED(graph_->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&video)))) {
    video->put_Visible(0 /* OAFALSE */);
    video->Release();
  }
  // The rewind is best effort: a graph that cannot seek (every live capture
  // graph) has still stopped.
  IMediaPosition* position = nullptr;
  if (SUCCEEDED(graph_->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)))) {
    position->put_CurrentPosition(0.0);
    position->Release();
  }
  return hr;
}

HRESULT CCustomGraph::SetClock(bool clocked) {
  if (!graph_) return KRM_E_FUNCTION_FAILED;
  IMediaFilter* timing = nullptr;
  HRESULT hr = graph_->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&timing));
  if (FAILED(hr)) return hr;
  IReferenceClock* clock = clocked ? CreateEngineClock() : nullptr;
  hr = clocked && !clock ? E_OUTOFMEMORY : timing->SetSyncSource(clock);
  if (clock) clock->Release();
  timing->Release();
  if (FAILED(hr)) TraceFailure(hr);
  return hr;
}

HRESULT CCustomGraph::SetNotifyWindow(HWND window, UINT message) {
  if (message == 0) return S_OK;
  if (!window) return KRM_E_BAD_PARAMETER;
  notifyWindow_ = window;
  if (!graph_) return KRM_E_FUNCTION_FAILED;
  IMediaEventEx* events = nullptr;
  HRESULT hr = graph_->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
  if (FAILED(hr)) return hr;
  hr = events->SetNotifyWindow(reinterpret_cast<OAHWND>(window), message, 0);
  events->Release();
  notifyMessage_ = message;
  return hr;
}

HRESULT CCustomGraph::SetVideoWindow(HWND owner, const RECT* rect, LONG style, HWND messageDrain, UINT message) {
  if (!graph_) return KRM_E_FUNCTION_FAILED;
  if (!rect) return KRM_E_BAD_PARAMETER;
  videoOwner_ = owner;
  IVideoWindow* video = nullptr;
  HRESULT hr = graph_->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&video));
  if (FAILED(hr)) return hr;
  hr = video->put_Owner(reinterpret_cast<OAHWND>(owner));
  if (SUCCEEDED(hr)) hr = video->put_MessageDrain(reinterpret_cast<OAHWND>(messageDrain));
  if (SUCCEEDED(hr)) hr = video->put_WindowStyle(style);
  if (SUCCEEDED(hr)) hr = video->SetWindowPosition(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  video->Release();
  if (SUCCEEDED(hr) && message != 0) hr = SetNotifyWindow(owner, message);
  return hr;
}

HRESULT CCustomGraph::ResetWindows() {
  if (!graph_) return KRM_E_FUNCTION_FAILED;
  IVideoWindow* video = nullptr;
  // A graph without a video renderer has no window to detach.
  if (SUCCEEDED(graph_->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&video)))) {
    video->put_Owner(0);
    video->put_Visible(0)  /* OAFALSE */;
    video->Release();
  }
  videoOwner_ = nullptr;
  HRESULT hr = S_OK;
  if (notifyWindow_) {
    IMediaEventEx* events = nullptr;
    hr = graph_->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
    if (SUCCEEDED(hr)) {
      hr = events->SetNotifyWindow(0, notifyMessage_, 0);
      events->Release();
    }
    notifyWindow_ = nullptr;
  }
  return hr;
}

HRESULT CCustomGraph::RemoveAllFilters(LONG* count, IBaseFilter* keep1, IBaseFilter* keep2) {
  if (count) *count = 0;
  if (!graph_) return KRM_E_FUNCTION_FAILED;
  IEnumFilters* filterEnum = nullptr;
  HRESULT hr = graph_->EnumFilters(&filterEnum);
  if (FAILED(hr)) return hr;
  // Every filter is collected first: removing while enumerating would put
  // the enumerator out of step with the graph.
  std::vector<IBaseFilter*> filters;
  IBaseFilter* filter = nullptr;
  while (filterEnum->Next(1, &filter, nullptr) == S_OK) filters.push_back(filter);
  filterEnum->Release();
  if (count) *count = static_cast<LONG>(filters.size());
  std::vector<IBaseFilter*> remaining;
  for (IBaseFilter* f : filters)
    if (f != keep1 && f != keep2) remaining.push_back(f);
  // Downstream filters go first: a parser whose input is cut while its
  // outputs are still connected (Wine's) pulls its pins from under them. The
  // graph's RemoveFilter disconnects both ends of each connection.
  hr = S_OK;
  while (!remaining.empty()) {
    size_t pick = 0;
    while (pick < remaining.size() && ConnectedOn(remaining[pick], PINDIR_OUTPUT)) ++pick;
    if (pick == remaining.size()) pick = 0;
    HRESULT removed = graph_->RemoveFilter(remaining[pick]);
    if (FAILED(removed)) hr = removed;
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(pick));
  }
  // The kept filters stay, disconnected.
  for (IBaseFilter* kept : {keep1, keep2}) {
    if (!kept) continue;
    HRESULT pinsResult;
    std::vector<IPin*> pins = Pins(kept, SIZE_MAX, &pinsResult);
    for (IPin* pin : pins) {
      IPin* other = nullptr;
      if (SUCCEEDED(pin->ConnectedTo(&other)) && other) {
        graph_->Disconnect(other);
        graph_->Disconnect(pin);
        other->Release();
      }
    }
    ReleasePins(pins);
  }
  for (IBaseFilter* f : filters) f->Release();
  return hr;
}

HRESULT CCustomGraph::FindPinByDirection(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin) {
  if (!filter || !pin) return KRM_E_BAD_PARAMETER;
  *pin = nullptr;
  HRESULT hr;
  std::vector<IPin*> pins = Pins(filter, SIZE_MAX, &hr);
  if (FAILED(hr)) return hr;
  for (IPin* p : pins) {
    PIN_INFO info;
    if (!*pin && SUCCEEDED(p->QueryPinInfo(&info))) {
      if (info.pFilter) info.pFilter->Release();
      if (info.dir == direction) {
        *pin = p;
        p->AddRef();
      }
    }
  }
  ReleasePins(pins);
  return *pin ? S_OK : E_FAIL;
}

HRESULT CCustomGraph::FindPinByCategory(IBaseFilter* filter, REFGUID category, IPin** pin) {
  if (!filter || !pin) return KRM_E_BAD_PARAMETER;
  *pin = nullptr;
  HRESULT hr;
  std::vector<IPin*> pins = Pins(filter, SIZE_MAX, &hr);
  if (FAILED(hr)) return hr;
  for (IPin* p : pins) {
    IKsPropertySet* properties = nullptr;
    if (*pin || FAILED(p->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&properties)))) continue;
    GUID pinCategory = {};
    DWORD returned = 0;
    if (SUCCEEDED(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &pinCategory,
                                  sizeof pinCategory, &returned)) &&
        returned == sizeof pinCategory && IsEqualGUID(pinCategory, category)) {
      *pin = p;
      p->AddRef();
    }
    properties->Release();
  }
  ReleasePins(pins);
  return *pin ? S_OK : E_FAIL;
}

HRESULT CCustomGraph::GetPinMajorType(IBaseFilter* filter, LPCWSTR pinId, LONG* kind) {
  if (!filter) return KRM_E_BAD_PARAMETER;
  if (!kind) return E_POINTER;
  *kind = 0;
  IPin* pin = nullptr;
  if (FAILED(filter->FindPin(pinId, &pin)) || !pin) return E_FAIL;
  IEnumMediaTypes* types = nullptr;
  HRESULT hr = pin->EnumMediaTypes(&types);
  pin->Release();
  if (FAILED(hr) || !types) return E_FAIL;
  AM_MEDIA_TYPE* mt = nullptr;
  hr = types->Next(1, &mt, nullptr);
  types->Release();
  if (hr != S_OK || !mt) return E_FAIL;
  if (IsEqualGUID(mt->majortype, MEDIATYPE_Video))
    *kind = 1;
  else if (IsEqualGUID(mt->majortype, MEDIATYPE_Audio))
    *kind = 2;
  FreeMediaType(mt);
  return S_OK;
}

HRESULT CCustomGraph::ConnectByPinIds(IBaseFilter* filterA, IBaseFilter* filterB, LPCWSTR idA, LPCWSTR idB) {
  if (!filterA || !filterB) return KRM_E_BAD_PARAMETER;
  if (!graph_) return KRM_E_FUNCTION_FAILED;
  IPin* a = nullptr;
  IPin* b = nullptr;
  HRESULT hr = filterA->FindPin(idA, &a);
  if (SUCCEEDED(hr)) hr = filterB->FindPin(idB, &b);
  if (SUCCEEDED(hr)) hr = graph_->Connect(a, b);
  if (a) a->Release();
  if (b) b->Release();
  return hr;
}

HRESULT CCustomGraph::ConnectPinsByIndex(IBaseFilter* filterA, IBaseFilter* filterB, int indexA, int indexB) {
  return ConnectPinsByIndexWith(filterA, filterB, indexA, indexB, [this](IPin* a, IPin* b) { return graph_->Connect(a, b); });
}

HRESULT CCustomGraph::ConnectPinsByIndexGivingUp(IBaseFilter* filterA, IBaseFilter* filterB, int indexA, int indexB,
                                                 CFileReaderFilter* watched, DWORD waitMs) {
  IGraphBuilder* graph = graph_;
  const HRESULT hr =
      ConnectPinsByIndexWith(filterA, filterB, indexA, indexB, [graph, watched, waitMs](IPin* a, IPin* b) {
        return CallGivingUp([graph, a, b] { return graph->Connect(a, b); },
                            {graph, a, b, static_cast<IBaseFilter*>(watched)}, waitMs, watched);
      });
  if (hr == kGraphGaveUp) LeaveGraph();
  return hr;
}

HRESULT CCustomGraph::ConnectPinsByIndexWith(IBaseFilter* filterA, IBaseFilter* filterB, int indexA, int indexB,
                                             const std::function<HRESULT(IPin*, IPin*)>& connect) {
  if (!graph_) return KRM_E_FUNCTION_FAILED;
  if (!filterA || !filterB) return KRM_E_BAD_PARAMETER;
  HRESULT hrA, hrB;
  std::vector<IPin*> pinsA = Pins(filterA, 3, &hrA);
  std::vector<IPin*> pinsB = Pins(filterB, 3, &hrB);
  HRESULT hr = E_INVALIDARG;
  if (FAILED(hrA) || FAILED(hrB))
    hr = E_FAIL;
  else if (indexA >= 1 && size_t(indexA) <= pinsA.size() && indexB >= 1 && size_t(indexB) <= pinsB.size())
    hr = connect(pinsA[size_t(indexA) - 1], pinsB[size_t(indexB) - 1]);
  ReleasePins(pinsA);
  ReleasePins(pinsB);
  return hr;
}

HRESULT CCustomGraph::GetStreamConfig(IBaseFilter* filter, IAMStreamConfig** config) {
  if (!builder_ || !filter) return KRM_E_FUNCTION_FAILED;
  HRESULT hr = builder_->FindInterface(&PIN_CATEGORY_CAPTURE, nullptr, filter, IID_IAMStreamConfig,
                                       reinterpret_cast<void**>(config));
  if (FAILED(hr)) {
    TraceFailure(hr);
    return KRM_E_VIDEO_DEVICE_NOT_AVAILABLE;
  }
  return hr;
}

void CCustomGraph::ReleaseArray(int count, IUnknown** items) {
  for (int i = 0; i < count; ++i)
    if (items[i]) items[i]->Release();
}

}  // namespace mediaengine
