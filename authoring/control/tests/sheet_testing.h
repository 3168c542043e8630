// What the settings sheet's tests share: the control hosted over the
// engine's double, the sheet opened by ShowPropDlgEx while a script works
// it, and what the script reads of tabs and pages.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "atl/module.h"
#include "com_client.h"
#include "control.h"
#include "control_testing.h"
#include "dialog_driver.h"
#include "host_testing.h"
#include "peers.h"
#include "screen_shot.h"
#include "window/window.h"

using E = EventSink::Event;

inline constexpr wchar_t kSheetCaption[] = L"Clip Properties";
inline constexpr int kTabsId = 0x3020;       // a sheet's tab strip
inline constexpr int kEmbeddedSheetId = 1300;  // the Profile page's sheet

inline int CurrentTab(HWND tabs) {
  DWORD_PTR index = static_cast<DWORD_PTR>(-1);
  SendMessageTimeoutW(tabs, TCM_GETCURSEL, 0, 0, SMTO_NORMAL, 5000, &index);
  return static_cast<int>(static_cast<LRESULT>(index));
}

inline std::wstring TabText(HWND tabs, int index) {
  wchar_t text[64] = L"";
  TCITEMW item = {};
  item.mask = TCIF_TEXT;
  item.pszText = text;
  item.cchTextMax = 64;
  // One process: the strip's thread fills the item in place.
  SendMessageTimeoutW(tabs, TCM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item), SMTO_NORMAL,
                      5000, nullptr);
  return text;
}

// The shown page of a sheet (the top level's, or an embedded sheet's).
inline HWND PageWindow(HWND sheet) {
  for (HWND w = GetWindow(sheet, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
    wchar_t name[16] = L"";
    GetClassNameW(w, name, 16);
    if (IsWindowVisible(w) && std::wstring(name) == L"#32770") return w;
  }
  return nullptr;
}

inline void PrintTo(const EventSink::Event& e, std::ostream* out) {
  *out << e.id << "(";
  for (size_t i = 0; i < e.args.size(); ++i) *out << (i ? ", " : "") << testing::PrintToString(e.args[i]);
  *out << ")";
}

// The engine's double registered for the whole program: the control's
// window needs an engine.
class DoubleRegistration : public testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(Regsvr32(WindowsPath(ENGINE_DOUBLE_DLL), false), 0u); }
  void TearDown() override { EXPECT_EQ(Regsvr32(WindowsPath(ENGINE_DOUBLE_DLL), true), 0u); }
};

class SheetTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(com_));
    ASSERT_TRUE(factory_.Registered());
  }
  void TearDown() override {
    factory_.connection.reset();
    container_.reset();
    if (SUCCEEDED(com_)) CoUninitialize();
  }
  // The control hosted, its window made with the engine's defaults.
  void Start() {
    container_ = std::make_unique<Container>(kProgramControlClass, RECT{600, 500, 960, 760}, RECT{20, 20, 340, 240},
                                             RGB(0x40, 0xA0, 0xD0));
    ASSERT_NE(Control(), nullptr);
    ASSERT_NE(container_->ControlWindow(), nullptr);
    sink_.events.clear();
    // A hidden window of the sheet's thread that takes the focus from
    // every window when told to (a script's thread cannot).
    focusDropper_.On(WM_APP, [](WPARAM, LPARAM) -> LRESULT {
      SetFocus(nullptr);
      return 0;
    });
    ASSERT_TRUE(focusDropper_.Create(L"KrSheetTestFocus", WS_POPUP, 0, nullptr, RECT{0, 0, 10, 10}, L""));
  }
  // From a script: nothing of the sheet's thread keeps the focus.
  bool ClearFocus(HWND sheet) {
    PostMessageW(focusDropper_.Handle(), WM_APP, 0, 0);
    return dlgtest::WaitFor([&] { return dlgtest::Focused(sheet) == nullptr; });
  }
  CKRActiveCtrl* Control() { return factory_.made; }
  IDispatch* D() { return container_->Dispatch(); }

  // ShowPropDlgEx(code, text) while `steps` work the sheet (given its
  // window); the method's result. What the script leaves open is closed.
  HRESULT Open(int code, const std::function<void(HWND)>& steps, const wchar_t* text = L"") {
    dlgtest::Script script([&] {
      if (HWND w = dlgtest::WaitForWindow(kSheetCaption)) {
        // Shown first, then the first control gets the focus.
        EXPECT_TRUE(dlgtest::WaitFor([&] { return dlgtest::Focused(w) != nullptr; }));
        steps(w);
        EXPECT_TRUE(dlgtest::WaitUntilGone(w)) << "the sheet stayed open";
      } else {
        ADD_FAILURE() << "no sheet";
      }
    });
    atl::Bstr name(text);
    Call c;
    Invoke(D(), 82, DISPATCH_METHOD, {V(code), VText(name)}, &c);
    script.Join();
    EXPECT_EQ(c.hr, S_OK);
    return static_cast<HRESULT>(Result(c));
  }

  // The committed records, to compare byte for byte.
  std::vector<unsigned char> Committed() {
    const auto& r = Control()->Settings().committed;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
    return std::vector<unsigned char>(bytes, bytes + sizeof(r));
  }

  HRESULT com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  EventSink sink_{DIID__DScrivelControlEvents};
  ProgramControl factory_{&sink_};
  std::unique_ptr<Container> container_;
  win::Window focusDropper_;
};
