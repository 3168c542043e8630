// CCustomGraph on Wine's filter graph manager with the platform's test
// filters and a source that offers one media type of a given major type.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "dshow/base.h"
#include "dshow/file_reader.h"
#include "mediaengine/customgraph.h"
#include "mediaengine/errors.h"
#include "test_filters.h"
#include "test_util.h"

using namespace mediaengine;

namespace {

// {5C1A0D10-2F6B-4E39-9A57-6B1D0C6E1A01}
const GUID CLSID_TypedSource = {0x5C1A0D10, 0x2F6B, 0x4E39, {0x9A, 0x57, 0x6B, 0x1D, 0x0C, 0x6E, 0x1A, 0x01}};

// A source whose only pin "Out" offers one media type of the given major type.
class TypedSource : public CBaseFilter {
 public:
  explicit TypedSource(const GUID& major) : CBaseFilter("typed source", nullptr, &lock_, CLSID_TypedSource) {
    HRESULT hr = S_OK;
    pin_ = new Pin(this, &hr, major);
  }
  ~TypedSource() override { delete pin_; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }

 private:
  class Pin : public CBaseOutputPin {
   public:
    Pin(TypedSource* f, HRESULT* hr, const GUID& major)
        : CBaseOutputPin("typed source pin", f, &f->lock_, hr, L"Out"), major_(major) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
      return IsEqualGUID(mt->majortype, major_) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
      if (position != 0) return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
      mt->SetType(&major_);
      mt->SetSubtype(&GUID_NULL);
      mt->SetFormatType(&GUID_NULL);
      return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }

   private:
    GUID major_;
  };
  CCritSec lock_;
  Pin* pin_;
};

// Owns one reference on each filter made for a test.
class Filters {
 public:
  ~Filters() {
    for (CBaseFilter* f : filters_) f->NonDelegatingRelease();
  }
  template <class T>
  T* Add(T* filter) {
    filter->NonDelegatingAddRef();
    filters_.push_back(filter);
    return filter;
  }

 private:
  std::vector<CBaseFilter*> filters_;
};

bool Connected(IBaseFilter* filter, LPCWSTR pinId) {
  IPin* pin = nullptr;
  if (FAILED(filter->FindPin(pinId, &pin))) return false;
  IPin* other = nullptr;
  bool connected = SUCCEEDED(pin->ConnectedTo(&other)) && other;
  if (other) other->Release();
  pin->Release();
  return connected;
}

bool InGraph(CCustomGraph& graph, LPCWSTR name) {
  IBaseFilter* found = nullptr;
  HRESULT hr = graph.FindFilterByName(name, &found);
  if (found) found->Release();
  return SUCCEEDED(hr);
}

// A filter that, where it is stuck, first asks a window of the calling
// program's thread (as a renderer asks its owner) and then waits until it
// is let go: in its Stop, as Wine's file parser waited for ever for its
// reading threads while it still read a large file, or in the connection
// of its input, as Wine's parser waited for ever connected to a file cut
// short. Its input takes text.
class StuckFilter : public CBaseFilter {
 public:
  enum Where { kNowhere, kStop, kConnect };
  StuckFilter(HWND asked, Where stuck)
      : CBaseFilter("stuck filter", nullptr, &lock_, CLSID_TypedSource), asked_(asked), stuck_(stuck) {
    HRESULT hr = S_OK;
    pin_ = new Pin(this, &hr);
  }
  ~StuckFilter() override {
    delete pin_;
    CloseHandle(letGo_);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }
  STDMETHODIMP Stop() override {
    if (stuck_ == kStop) Wait();
    return CBaseFilter::Stop();
  }
  void LetGo() { SetEvent(letGo_); }
  LONG Answered() const { return answered_; }

  static constexpr UINT kQuestion = WM_APP + 1;
  static constexpr LONG kAnswer = 42;

 private:
  class Pin : public CBaseInputPin {
   public:
    Pin(StuckFilter* f, HRESULT* hr) : CBaseInputPin("stuck pin", f, &f->lock_, hr, L"In"), owner_(f) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
      return IsEqualGUID(mt->majortype, MEDIATYPE_Text) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CompleteConnect(IPin* from) override {
      if (owner_->stuck_ == kConnect) owner_->Wait();
      return CBaseInputPin::CompleteConnect(from);
    }

   private:
    StuckFilter* owner_;
  };
  void Wait() {
    answered_ = LONG(SendMessageW(asked_, kQuestion, 0, 0));
    WaitForSingleObject(letGo_, 60000);
  }
  CCritSec lock_;
  Pin* pin_;
  HWND asked_;
  Where stuck_;
  HANDLE letGo_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  volatile LONG answered_ = 0;
};

LRESULT CALLBACK AnswerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return message == StuckFilter::kQuestion ? StuckFilter::kAnswer : DefWindowProcW(window, message, wParam, lParam);
}

// Runs the graph and waits until it runs.
void RunGraph(CCustomGraph& graph) {
  IMediaControl* control = nullptr;
  ASSERT_EQ(graph.QueryGraph(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
  EXPECT_TRUE(SUCCEEDED(control->Run()));
  OAFilterState state = State_Stopped;
  control->GetState(2000, &state);
  EXPECT_EQ(state, State_Running);
  control->Release();
}

class CustomGraphTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(com_.Result(), S_OK); }
  ComScope com_;
};

TEST_F(CustomGraphTest, WithoutAGraph) {
  CCustomGraph graph;
  Filters filters;
  TestSink* sink = filters.Add(new TestSink(MEDIATYPE_Audio));
  RECT rect = {0, 0, 10, 10};
  LONG count = -1;
  void* out = nullptr;
  EXPECT_EQ(graph.AddFilter(sink, L"Sink"), KRM_E_FUNCTION_FAILED);
  EXPECT_EQ(graph.Connect(nullptr, nullptr), KRM_E_FUNCTION_FAILED);
  EXPECT_EQ(graph.Stop(), KRM_E_FUNCTION_FAILED);
  EXPECT_EQ(graph.SetVideoWindow(nullptr, &rect, 0, nullptr, 0), KRM_E_FUNCTION_FAILED);
  EXPECT_EQ(graph.RemoveAllFilters(&count, nullptr, nullptr), KRM_E_FUNCTION_FAILED);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(graph.ConnectPinsByIndex(sink, sink, 1, 1), KRM_E_FUNCTION_FAILED);
  EXPECT_EQ(graph.GetStreamConfig(sink, nullptr), KRM_E_FUNCTION_FAILED);
  EXPECT_EQ(graph.QueryGraph(IID_IMediaControl, &out), -1);
  EXPECT_EQ(graph.RemoveFilter(nullptr), KRM_E_BAD_PARAMETER);
  EXPECT_EQ(graph.RemoveFilter(sink), S_OK);
  EXPECT_EQ(graph.FindInterface(nullptr, nullptr, sink, IID_IAMStreamConfig, &out), S_OK);
  EXPECT_EQ(out, nullptr);
}

TEST_F(CustomGraphTest, NotifyWindowRegistration) {
  CCustomGraph graph;
  HWND window = CreateWindowExW(0, L"STATIC", L"events", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(graph.SetNotifyWindow(window, 0), S_OK);
  EXPECT_EQ(graph.NotifyWindow(), nullptr) << "message 0 registers nothing";
  EXPECT_EQ(graph.SetNotifyWindow(nullptr, 0x5F4), KRM_E_BAD_PARAMETER);
  EXPECT_EQ(graph.SetNotifyWindow(window, 0x5F4), KRM_E_FUNCTION_FAILED) << "no graph yet";

  ASSERT_EQ(graph.Create(1), S_OK);
  EXPECT_EQ(graph.SetNotifyWindow(window, 0x5F4), S_OK);
  EXPECT_EQ(graph.NotifyWindow(), window);
  EXPECT_EQ(graph.NotifyMessage(), 0x5F4u);
  EXPECT_EQ(graph.ResetWindows(), S_OK);
  EXPECT_EQ(graph.NotifyWindow(), nullptr);
  DestroyWindow(window);
}

TEST_F(CustomGraphTest, RemoveAllFiltersKeepsTwoDisconnected) {
  CCustomGraph graph;
  ASSERT_EQ(graph.Create(1), S_OK);
  Filters filters;
  TestPcmSource* source = filters.Add(new TestPcmSource(8000, 1, 0));
  TestSink* sink = filters.Add(new TestSink(MEDIATYPE_Audio));
  TestSink* other = filters.Add(new TestSink(MEDIATYPE_Audio));
  ASSERT_EQ(graph.AddFilter(source, L"Source"), S_OK);
  ASSERT_EQ(graph.AddFilter(sink, L"Sink"), S_OK);
  ASSERT_EQ(graph.AddFilter(other, L"Other"), S_OK);
  ASSERT_EQ(graph.ConnectByPinIds(source, sink, L"Out", L"In"), S_OK);
  ASSERT_TRUE(Connected(source, L"Out"));

  LONG count = 0;
  EXPECT_EQ(graph.RemoveAllFilters(&count, source, sink), S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(InGraph(graph, L"Source"));
  EXPECT_TRUE(InGraph(graph, L"Sink"));
  EXPECT_FALSE(InGraph(graph, L"Other"));
  EXPECT_FALSE(Connected(source, L"Out"));
  EXPECT_FALSE(Connected(sink, L"In"));
}

TEST_F(CustomGraphTest, RemoveAllFiltersTakesMoreThanTen) {
  CCustomGraph graph;
  ASSERT_EQ(graph.Create(0), S_OK);
  Filters filters;
  for (int i = 0; i < 12; ++i) {
    wchar_t name[16];
    swprintf(name, 16, L"Sink %d", i);
    ASSERT_EQ(graph.AddFilter(filters.Add(new TestSink(MEDIATYPE_Audio)), name), S_OK);
  }
  LONG count = 0;
  EXPECT_EQ(graph.RemoveAllFilters(&count, nullptr, nullptr), S_OK);
  EXPECT_EQ(count, 12);
  for (const wchar_t* name : {L"Sink 0", L"Sink 10", L"Sink 11"}) EXPECT_FALSE(InGraph(graph, name)) << name;
}

TEST_F(CustomGraphTest, PinMajorTypes) {
  CCustomGraph graph;
  Filters filters;
  struct {
    IBaseFilter* filter;
    LPCWSTR pin;
    HRESULT result;
    LONG kind;
  } cases[] = {
      {filters.Add(new TypedSource(MEDIATYPE_Video)), L"Out", S_OK, 1},
      {filters.Add(new TestPcmSource(8000, 2, 0)), L"Out", S_OK, 2},
      {filters.Add(new TypedSource(MEDIATYPE_Text)), L"Out", S_OK, 0},
      {filters.Add(new TypedSource(MEDIATYPE_Video)), L"Nope", E_FAIL, 0},
      {filters.Add(new TestSink(MEDIATYPE_Audio)), L"In", E_FAIL, 0},  // offers no type
      {nullptr, L"Out", KRM_E_BAD_PARAMETER, -1},
  };
  for (const auto& c : cases) {
    LONG kind = -1;
    EXPECT_EQ(graph.GetPinMajorType(c.filter, c.pin, &kind), c.result);
    EXPECT_EQ(kind, c.kind);
  }
}

TEST_F(CustomGraphTest, PinsByDirectionAndConnectionByIndex) {
  CCustomGraph graph;
  ASSERT_EQ(graph.Create(1), S_OK);
  Filters filters;
  TestPcmSource* source = filters.Add(new TestPcmSource(8000, 2, 0));
  TestSink* sink = filters.Add(new TestSink(MEDIATYPE_Audio));
  ASSERT_EQ(graph.AddFilter(source, L"Source"), S_OK);
  ASSERT_EQ(graph.AddFilter(sink, L"Sink"), S_OK);

  IPin* pin = nullptr;
  EXPECT_EQ(graph.FindPinByDirection(sink, PINDIR_OUTPUT, &pin), E_FAIL);
  EXPECT_EQ(pin, nullptr);
  ASSERT_EQ(graph.FindPinByDirection(source, PINDIR_OUTPUT, &pin), S_OK);
  LPWSTR id = nullptr;
  ASSERT_EQ(pin->QueryId(&id), S_OK);
  EXPECT_STREQ(id, L"Out");
  CoTaskMemFree(id);
  pin->Release();
  EXPECT_EQ(graph.FindPinByCategory(source, PIN_CATEGORY_CAPTURE, &pin), E_FAIL) << "the pin has no category";

  EXPECT_EQ(graph.ConnectPinsByIndex(source, sink, 2, 1), E_INVALIDARG);
  EXPECT_EQ(graph.ConnectPinsByIndex(source, sink, 1, 1), S_OK);
  EXPECT_TRUE(Connected(sink, L"In"));

  // A stopped graph stops again and rewinds.
  EXPECT_EQ(graph.Stop(), S_OK);
  EXPECT_EQ(graph.Destroy(), S_OK);
  EXPECT_FALSE(graph.HasGraph());
  EXPECT_EQ(graph.Create(0), S_OK) << "the wrapper can be created again";
}

}  // namespace

// A stop, a render or a connection that does not end within its bound is
// given up: the call answers kGraphGaveUp, what other threads send to the
// caller's windows is answered meanwhile, and the wrapper holds no graph
// (every call on that one would wait on the stuck call). The next graph
// stops, renders or connects as any other.
TEST_F(CustomGraphTest, AGraphCallThatDoesNotEndIsGivenUp) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = AnswerProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"CustomGraphTestAnswers";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  Filters filters;
  // Each call on a graph of the stuck filter and a text source.
  struct Call {
    const char* what;
    StuckFilter::Where stuck;
    void (*ready)(CCustomGraph&);
    HRESULT (*call)(CCustomGraph&, IPin* sourceOut);
  };
  const Call calls[] = {
      {"stop", StuckFilter::kStop, [](CCustomGraph& g) { RunGraph(g); },
       [](CCustomGraph& g, IPin*) { return g.Stop(500); }},
      {"render", StuckFilter::kConnect, [](CCustomGraph&) {},
       [](CCustomGraph& g, IPin* out) { return g.RenderGivingUp(out, nullptr, 500); }},
      {"connection", StuckFilter::kConnect, [](CCustomGraph&) {},
       [](CCustomGraph& g, IPin* out) {
         PIN_INFO from = {};
         IBaseFilter* to = nullptr;
         if (FAILED(out->QueryPinInfo(&from)) || FAILED(g.FindFilterByName(L"stuck", &to))) return E_FAIL;
         const HRESULT hr = g.ConnectPinsByIndexGivingUp(from.pFilter, to, 1, 1, nullptr, 500);
         from.pFilter->Release();
         to->Release();
         return hr;
       }},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    for (const StuckFilter::Where stuck : {c.stuck, StuckFilter::kNowhere}) {
      StuckFilter* filter = filters.Add(new StuckFilter(window, stuck));
      TypedSource* source = filters.Add(new TypedSource(MEDIATYPE_Text));
      CCustomGraph graph;
      ASSERT_EQ(graph.Create(0), S_OK);
      ASSERT_EQ(graph.AddFilter(filter, L"stuck"), S_OK);
      ASSERT_EQ(graph.AddFilter(source, L"source"), S_OK);
      ASSERT_NO_FATAL_FAILURE(c.ready(graph));
      IPin* out = nullptr;
      ASSERT_EQ(source->FindPin(L"Out", &out), S_OK);
      const DWORD began = GetTickCount();
      const HRESULT hr = c.call(graph, out);
      const DWORD took = GetTickCount() - began;
      out->Release();
      if (stuck == StuckFilter::kNowhere) {
        EXPECT_EQ(hr, S_OK);
        EXPECT_TRUE(graph.HasGraph());
        if (c.stuck == StuckFilter::kStop) {
          FILTER_STATE state = State_Running;
          EXPECT_EQ(filter->GetState(0, &state), S_OK);
          EXPECT_EQ(state, State_Stopped);
        } else {
          EXPECT_TRUE(Connected(filter, L"In"));
        }
        graph.RemoveAllFilters(nullptr, nullptr, nullptr);
        graph.Destroy();
        continue;
      }
      std::printf("a %s that did not end was given up after %lu ms\n", c.what, static_cast<unsigned long>(took));
      EXPECT_EQ(hr, kGraphGaveUp);
      EXPECT_GE(took, 450u);
      EXPECT_LT(took, 20000u) << "the call waited past its bound";
      EXPECT_EQ(filter->Answered(), StuckFilter::kAnswer) << "the window did not answer while the call waited";
      EXPECT_FALSE(graph.HasGraph());
      void* none = nullptr;
      EXPECT_EQ(graph.QueryGraph(IID_IMediaControl, &none), -1);
      EXPECT_EQ(graph.Stop(500), KRM_E_FUNCTION_FAILED);
      EXPECT_EQ(graph.RenderGivingUp(nullptr, nullptr, 500), KRM_E_FUNCTION_FAILED);
      // Its call ends on its own thread once the filter is let go.
      filter->LetGo();
    }
  }
  DestroyWindow(window);
}

namespace {

// A file of `size` bytes, each told from its place, and its name; removed
// with the object.
class PatternFile {
 public:
  explicit PatternFile(size_t size, const char* tag) : size_(size) {
    wchar_t dir[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, dir);
    path_ = std::wstring(dir) + L"customgraph-" + std::wstring(tag, tag + strlen(tag)) + L"-" +
            std::to_wstring(GetCurrentProcessId()) + L".bin";
    std::vector<BYTE> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = At(i);
    HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD wrote = 0;
    written_ = file != INVALID_HANDLE_VALUE && WriteFile(file, bytes.data(), DWORD(size), &wrote, nullptr) &&
               wrote == size;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  ~PatternFile() { DeleteFileW(path_.c_str()); }
  static BYTE At(size_t i) { return BYTE(i * 7 + i / 251); }
  bool Written() const { return written_; }
  LPCWSTR Path() const { return path_.c_str(); }
  size_t Size() const { return size_; }
  // Whether `bytes` are the file's from `from` on.
  static bool Holds(const BYTE* bytes, size_t from, size_t count) {
    for (size_t i = 0; i < count; ++i)
      if (bytes[i] != At(from + i)) return false;
    return true;
  }

 private:
  size_t size_;
  std::wstring path_;
  bool written_ = false;
};

CMediaType StreamType() {
  CMediaType type;
  type.SetType(&MEDIATYPE_Stream);
  type.SetSubtype(&MEDIASUBTYPE_Avi);
  return type;
}

}  // namespace

// The counting reader hands out the bytes asked, in a read of its own or a
// queued request, says where the file ends, and hands a flushed request
// back unread.
TEST_F(CustomGraphTest, TheFileReaderReadsTheBytesAskedAndSaysWhereTheFileEnds) {
  const PatternFile file(300000, "reads");
  ASSERT_TRUE(file.Written());
  HRESULT hr = E_FAIL;
  CFileReaderFilter* reader = CFileReaderFilter::Open(file.Path(), StreamType(), &hr);
  ASSERT_NE(reader, nullptr) << std::hex << hr;
  IAsyncReader* async = nullptr;
  ASSERT_EQ(reader->GetPin(0)->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&async)), S_OK);
  LONGLONG total = 0, available = 0;
  EXPECT_EQ(async->Length(&total, &available), S_OK);
  EXPECT_EQ(total, LONGLONG(file.Size()));
  EXPECT_EQ(available, total);
  std::vector<BYTE> bytes(8192);
  EXPECT_EQ(async->SyncRead(1000, 5000, bytes.data()), S_OK);
  EXPECT_TRUE(PatternFile::Holds(bytes.data(), 1000, 5000));
  // The file's last 100 bytes: short of what was asked.
  EXPECT_EQ(async->SyncRead(LONGLONG(file.Size()) - 100, 4096, bytes.data()), S_FALSE);
  EXPECT_TRUE(PatternFile::Holds(bytes.data(), file.Size() - 100, 100));
  EXPECT_EQ(reader->Progress(), 5100);

  ALLOCATOR_PROPERTIES props = {2, 8192, 1, 0};
  IMemAllocator* allocator = nullptr;
  ASSERT_EQ(async->RequestAllocator(nullptr, &props, &allocator), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* first = nullptr;
  IMediaSample* second = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(allocator->GetBuffer(&second, nullptr, nullptr, 0), S_OK);
  const LONGLONG kUnits = 10000000;
  REFERENCE_TIME start = 3000 * kUnits, stop = (3000 + 8192) * kUnits;
  first->SetTime(&start, &stop);
  second->SetTime(&start, &stop);
  EXPECT_EQ(async->Request(first, 7), S_OK);
  IMediaSample* done = nullptr;
  DWORD_PTR user = 0;
  EXPECT_EQ(async->WaitForNext(1000, &done, &user), S_OK);
  EXPECT_EQ(done, first);
  EXPECT_EQ(user, DWORD_PTR(7));
  BYTE* data = nullptr;
  ASSERT_EQ(first->GetPointer(&data), S_OK);
  EXPECT_EQ(first->GetActualDataLength(), 8192);
  EXPECT_TRUE(PatternFile::Holds(data, 3000, 8192));
  if (done) done->Release();

  EXPECT_EQ(async->Request(second, 9), S_OK);
  EXPECT_EQ(async->BeginFlush(), S_OK);
  EXPECT_EQ(async->Request(first, 11), VFW_E_WRONG_STATE);
  done = nullptr;
  EXPECT_EQ(async->WaitForNext(1000, &done, &user), VFW_E_WRONG_STATE);
  EXPECT_EQ(done, second);
  EXPECT_EQ(user, DWORD_PTR(9));
  if (done) done->Release();
  EXPECT_EQ(async->EndFlush(), S_OK);
  done = nullptr;
  EXPECT_EQ(async->WaitForNext(0, &done, &user), VFW_E_TIMEOUT);
  EXPECT_EQ(done, nullptr);
  EXPECT_EQ(reader->Progress(), 5100 + 8192);

  first->Release();
  second->Release();
  allocator->Decommit();
  allocator->Release();
  async->Release();
  reader->Release();
}

// A call watched through the file's reader is given up only once the file
// has been read no more for the bound: one reading slowly past the bound
// ends as it would, one that stops reading is given up that long after its
// last read, and so is one going round the same bytes; a given-up call's
// reads fail from then on, so a parser still reading lets its thread go.
TEST_F(CustomGraphTest, AWatchedCallIsGivenUpOnlyOnceItsFileIsReadNoMore) {
  const PatternFile file(1 << 20, "watched");
  ASSERT_TRUE(file.Written());
  constexpr DWORD kBoundMs = 700;
  const struct Case {
    const char* what;
    DWORD readingMs;  // 4 KB every 100 ms, for that long
    bool goesRound;   // 64 KB at the file's start again and again, as fast as it can
    bool thenStops;   // waits without reading once done, until let go
    HRESULT expected;
  } kCases[] = {
      {"reads slowly past the bound", 2500, false, false, S_OK},
      {"stops reading", 500, false, true, kGraphGaveUp},
      {"goes round the same bytes", 0, true, false, kGraphGaveUp},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    HRESULT hr = E_FAIL;
    CFileReaderFilter* reader = CFileReaderFilter::Open(file.Path(), StreamType(), &hr);
    ASSERT_NE(reader, nullptr) << std::hex << hr;
    struct Reading {
      IAsyncReader* async = nullptr;
      HANDLE letGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      HRESULT last = S_OK;
    } reading;
    ASSERT_EQ(reader->GetPin(0)->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reading.async)), S_OK);
    const size_t size = file.Size();
    Reading* r = &reading;
    const DWORD began = GetTickCount();
    const HRESULT answered = CallGivingUp(
        [r, c, size] {
          std::vector<BYTE> bytes(65536);
          const DWORD from = GetTickCount();
          size_t at = 0;
          HRESULT read = S_OK;
          // Going round ends only as its reads fail (30 s at most).
          while (GetTickCount() - from < (c.goesRound ? 30000 : c.readingMs)) {
            read = r->async->SyncRead(c.goesRound ? 0 : LONGLONG(at), c.goesRound ? 65536 : 4096, bytes.data());
            if (FAILED(read) || (!c.goesRound && WaitForSingleObject(r->letGo, 100) == WAIT_OBJECT_0)) break;
            at = (at + 4096) % size;
          }
          r->last = read;
          if (c.thenStops) WaitForSingleObject(r->letGo, INFINITE);
          SetEvent(r->ended);
          return S_OK;
        },
        {static_cast<IBaseFilter*>(reader)}, kBoundMs, reader);
    const DWORD took = GetTickCount() - began;
    std::printf("%s: answered 0x%08lX after %lu ms\n", c.what, static_cast<unsigned long>(answered),
                static_cast<unsigned long>(took));
    EXPECT_EQ(answered, c.expected);
    if (c.expected == S_OK) {
      EXPECT_GE(took, c.readingMs - 50) << "the call ended before its reading did";
      EXPECT_EQ(reading.last, S_OK);
    } else {
      // Given up the bound after the last read (up to 100 ms before the
      // reading's end), not the bound after the start.
      EXPECT_GE(took, c.readingMs + kBoundMs - 150);
      EXPECT_LT(took, c.readingMs + kBoundMs + 15000) << "the call waited long past its bound";
      BYTE byte = 0;
      EXPECT_EQ(reading.async->SyncRead(0, 1, &byte), E_ABORT) << "a given-up call's file is still read";
    }
    SetEvent(reading.letGo);
    EXPECT_EQ(WaitForSingleObject(reading.ended, 10000), WAIT_OBJECT_0);
    if (c.goesRound) {
      EXPECT_EQ(reading.last, E_ABORT);
      EXPECT_EQ(reader->Progress(), 4 * LONGLONG(size) + (64 << 20)) << "the bytes read again were all counted";
    }
    reading.async->Release();
    CloseHandle(reading.letGo);
    CloseHandle(reading.ended);
    reader->Release();
  }
}
