// The control on the engine double in the run tests' program: the
// double's exports and the fixture that hosts a fresh control on it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "com_client.h"
#include "command.h"
#include "control.h"
#include "control_testing.h"
#include "engine_double.h"
#include "engine_double_client.h"
#include "host_testing.h"
#include "peers.h"

using E = EventSink::Event;
using Log = std::vector<std::string>;

inline DWORD RegisterDouble(bool unregister) {
  return ::Regsvr32(WindowsPath(ENGINE_DOUBLE_DLL), unregister);
}

// The event sink with the host's answer given from within an event, as
// Scrivel stops a run from within its limit's event.
class AnsweringSink : public EventSink {
 public:
  using EventSink::EventSink;
  std::function<void(DISPID)> answer;
  STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* e,
                      UINT* arg) override {
    const HRESULT hr = EventSink::Invoke(id, iid, lcid, flags, p, result, e, arg);
    if (answer) answer(id);
    return hr;
  }
};

class Run : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(com_));
    ASSERT_TRUE(double_.Loaded());
    double_.Reset();
    ASSERT_TRUE(factory_.Registered());
  }
  void TearDown() override {
    factory_.connection.reset();
    container_.reset();
    double_.Reset();
    if (SUCCEEDED(com_)) CoUninitialize();
  }
  // The control in its host; its window made (or refused) on the way.
  void Host() {
    container_ = std::make_unique<Container>(kProgramControlClass, RECT{700, 560, 1060, 820},
                                             RECT{20, 20, 340, 240}, RGB(0x40, 0xA0, 0xD0));
  }
  // Hosted with the engine, the creation's calls and events put aside.
  void Start() {
    Host();
    ASSERT_NE(Control(), nullptr);
    ASSERT_NE(container_->ControlWindow(), nullptr);
    double_.Calls();
    sink_.events.clear();
  }
  CKRActiveCtrl* Control() { return factory_.made; }
  IDispatch* D() { return container_->Dispatch(); }
  HRESULT Method(DISPID id) {
    Call c;
    Invoke(D(), id, DISPATCH_METHOD, {}, &c);
    EXPECT_EQ(c.hr, S_OK);
    return static_cast<HRESULT>(Result(c));
  }
  // A media file source of this size (15 frames/s, 10 s unless given,
  // audio and video).
  void FileOf(int width, int height, int seconds = 10) {
    EngineDoubleFacts facts = {};
    facts.sourceInfo.width = width;
    facts.sourceInfo.height = height;
    facts.sourceInfo.bitsPerPixel = 24;
    facts.sourceInfo.frameRate = 15.0f;
    facts.sourceInfo.duration = seconds;
    facts.sourceInfo.audioStreams = 1;
    facts.sourceInfo.videoStreams = 1;
    double_.SetFacts(&facts);
    ASSERT_EQ(Put(D(), 12, V(0)), S_OK);
    ASSERT_EQ(Put(D(), 17, VText(clip_)), S_OK);
  }
  void Capture(int width, int height, int movedWidth = 0, int movedHeight = 0) {
    EngineDoubleFacts facts = {};
    facts.capture = {width, height, 24, 15.0f};
    facts.movedCapture = {movedWidth, movedHeight, 24, 15.0f};
    double_.SetFacts(&facts);
    ASSERT_EQ(Put(D(), 12, V(1)), S_OK);
  }

  HRESULT com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Double double_;
  AnsweringSink sink_{DIID__DScrivelControlEvents};
  ProgramControl factory_{&sink_};
  std::unique_ptr<Container> container_;
  atl::Bstr clip_{L"C:\\clips\\clip.avi"};
};

inline const E kStart{1, {}};
inline const E kStop{2, {}};
