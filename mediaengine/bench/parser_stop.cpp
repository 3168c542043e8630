// Opens a media file in a graph of Wine's own filters as the engine's
// preview does (its source filter, rendered), runs it for a while and
// stops it; a stop that has not returned within 15 s counts as hung and
// ends the process. With --split each stream after the first gets a
// parser of its own, as the engine's preview has them.
// usage: medlark_parser_stop FILE RUN_MS|end [--split]
// (end: runs to the file's end, 60 s at most, and says how long it took)
// exit code: 0 stopped, 3 hung, 2 the file could not be played.
#include <dshow.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "source_streams.h"

namespace {

HANDLE stopped = nullptr;

DWORD WINAPI Watch(void*) {
  if (WaitForSingleObject(stopped, 15000) == WAIT_OBJECT_0) return 0;
  std::printf("hung\n");
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 3);
  return 0;
}

// Runs this thread's messages for `ms`: the video renderer's window is ours.
void Pump(DWORD ms) {
  const DWORD until = GetTickCount() + ms;
  for (int left; (left = int(until - GetTickCount())) > 0;) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(left), QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: medlark_parser_stop FILE RUN_MS|end [--split]\n");
    return 2;
  }
  std::wstring file(std::strlen(argv[1]) + 1, L'\0');
  file.resize(size_t(MultiByteToWideChar(CP_ACP, 0, argv[1], -1, file.data(), int(file.size()))));
  const bool toEnd = std::strcmp(argv[2], "end") == 0;
  const DWORD runMs = DWORD(std::strtoul(argv[2], nullptr, 10));
  const bool split = argc > 3 && std::strcmp(argv[3], "--split") == 0;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IGraphBuilder* graph = nullptr;
  IBaseFilter* source = nullptr;
  IPin* out = nullptr;
  IMediaControl* control = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&graph))) ||
      FAILED(graph->AddSourceFilter(file.c_str(), L"Media file filter", &source)) ||
      FAILED(source->FindPin(L"Output", &out)) || FAILED(graph->Render(out)) ||
      (split && FAILED(mediaengine::GiveStreamsParsersOfTheirOwn(graph, source, file.c_str()))) ||
      FAILED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))) ||
      FAILED(control->Run())) {
    std::fprintf(stderr, "%s could not be played\n", argv[1]);
    return 2;
  }
  int filters = 0;
  IEnumFilters* all = nullptr;
  if (SUCCEEDED(graph->EnumFilters(&all))) {
    for (IBaseFilter* filter = nullptr; all->Next(1, &filter, nullptr) == S_OK; ++filters) filter->Release();
    all->Release();
  }
  std::printf("%d filters\n", filters);
  const DWORD runFrom = GetTickCount();
  if (toEnd) {
    IMediaEvent* events = nullptr;
    long code = 0;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events)))) {
      // Waited for in steps: the renderer's window is answered meanwhile.
      while (events->WaitForCompletion(50, &code) == E_ABORT && GetTickCount() - runFrom < 60000) Pump(1);
      events->Release();
    }
    std::printf("ran to the end (event %ld) in %lu ms\n", code,
                static_cast<unsigned long>(GetTickCount() - runFrom));
  } else {
    Pump(runMs);
  }
  stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(CreateThread(nullptr, 0, Watch, nullptr, 0, nullptr));
  const DWORD stopFrom = GetTickCount();
  control->Stop();
  SetEvent(stopped);
  std::printf("stopped in %lu ms\n", static_cast<unsigned long>(GetTickCount() - stopFrom));
  control->Release();
  out->Release();
  source->Release();
  graph->Release();
  CoUninitialize();
  return 0;
}
