// The engine double's exports as a test program reaches them: the module
// COM loads for "KRMedia.KRMedia.1", the same process and globals.
#pragma once

#include <windows.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine_double.h"
#include "peers.h"

// The double's exports, in the module COM loads.
struct Double {
  HMODULE module = LoadLibraryA(WindowsPath(ENGINE_DOUBLE_DLL).c_str());
  template <class F>
  F Export(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  EngineDoubleResetFn Reset = Export<EngineDoubleResetFn>("EngineDoubleReset");
  EngineDoubleSetFactsFn SetFacts = Export<EngineDoubleSetFactsFn>("EngineDoubleSetFacts");
  EngineDoubleAnswerFn Answer = Export<EngineDoubleAnswerFn>("EngineDoubleAnswer");
  EngineDoubleQueueEventFn QueueEvent = Export<EngineDoubleQueueEventFn>("EngineDoubleQueueEvent");
  EngineDoubleReadLogFn ReadLog = Export<EngineDoubleReadLogFn>("EngineDoubleReadLog");
  EngineDoubleReadSeenFn ReadSeen = Export<EngineDoubleReadSeenFn>("EngineDoubleReadSeen");
  EngineDoubleSetStatsFn SetStats = Export<EngineDoubleSetStatsFn>("EngineDoubleSetStats");

  bool Loaded() const {
    return module && Reset && SetFacts && Answer && QueueEvent && ReadLog && ReadSeen && SetStats;
  }
  // The calls since the last read, without the empty event queue's answers.
  std::vector<std::string> Calls() {
    std::string text(static_cast<size_t>(ReadLog(nullptr, 0, FALSE)), '\0');
    ReadLog(text.data(), static_cast<LONG>(text.size()), TRUE);
    std::vector<std::string> lines;
    std::istringstream in(text.c_str());
    for (std::string line; std::getline(in, line);)
      if (line.find("GetDSEvent none") == std::string::npos) lines.push_back(line);
    return lines;
  }
  EngineDoubleSeen Seen() {
    auto seen = std::make_unique<EngineDoubleSeen>();
    ReadSeen(seen.get());
    return *seen;
  }
};
