// The authoring control at work: hosted by Wine's AtlAxWin with an event
// sink (the property table, mouse buttons and the context menu, dropped
// files, ports and time-outs, AboutBox), and
// inside the test program (ReportError's table through KRError, the copies
// in the engine's records, the engine's interfaces). The tests run in a
// Wine prefix of their own (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <shlobj.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "atl/module.h"
#include "atl/object.h"
#include "com_client.h"
#include "command.h"
#include "control.h"
#include "control_testing.h"
#include "host_testing.h"
#include "peers.h"

namespace {

using atl::Bstr;
using atl::ComPtr;
using E = EventSink::Event;

// One HRESULT and the exact text that ReportError must fire for it.
struct ErrorRow {
  uint32_t code;
  const wchar_t* text;
};

// The ControlError table as the control's hosts read it.
const ErrorRow kControlErrors[] = {
    {0x800A03E9, L"Bad state to execute this method"},
    {0x800A03EA, L"Video capture device not detected"},
    {0x800A03EB, L"Audio capture device not detected"},
    {0x800A03EC, L"Invalid file name"},
    {0x800A03EE, L"Bad source selection"},
    {0x800A03EF, L"Invalid device ID"},
    {0x800A03F0, L"Invalid dialog id"},
    {0x800A03F1, L"Interface not found"},
    {0x800A03F2, L"Encoding must be selected"},
    {0x800A03F3, L"Invalid value"},
    {0x800A03F4, L"Bad parameter"},
    {0x800A03F5, L"The function failed"},
    {0x800A03F6, L"Video device not available"},
    {0x800A03F7, L"Audio device not available"},
    {0x800A03F8, L"Invalid capture format"},
    {0x800A03F9, L"The Medlark component is not registered"},
    {0x800A03FA, L"Not enough memory to allocate component"},
    {0x800A03FB, L"The given string is too long"},
    {0x800A03FC, L"Connection to KRServer failed, selected port number might be already in use"},
    {0x800A03FD, L"Live capture not configured"},
    {0x800A0404, L"Cannot process the media source format"},
    {0x800A0405, L"Wrong image format"},
    {0x800A0406, L"Wrong input dimensions"},
    {0x800A0407, L"The control must be stopped, it should not be playing"},
    {0x800A0408, L"The control must be playing, it should not be stopped"},
    {0x800A0409, L"Wrong video capture config"},
    {0x800A040A, L"Error passing the SECURITY CHECK event"},
    {0x800A040B, L"Error passing the CLIENT STATUS event"},
    {0x800A040C, L"Error passing the PORT ERROR event"},
    {0x800A040D, L"Obsolete method, this function has been replaced"},
    {0x800A040E, L"Cannot create video encoder"},
    {0x800A040F, L"Cannot create audio encoder"},
    {0x800A0410, L"Cannot create output filter"},
    {0x800A0411, L"Cannot create network filter"},
    {0x800A0412, L"Cannot create preprocessor"},
    {0x800A0413, L"Cannot create frame grabber"},
    {0x800A0414, L"Cannot create streamer filter"},
    {0x800A0415, L"Cannot create Mux filter"},
    {0x800A0416, L"The YUV12 decompressor was not found"},
    {0x800A0417, L"The capture format is not supported"},
    {0x800A041D, L"The source width must be greater than source height.  Please specify a new source."},
    {0x800A041F, L"Unable to find valid Capture Size for device.  Try making the Encoding Size smaller."},
    {0x800A0420, L"Unable to set Capture Size on Device."},
    {0x800A0421, L"Invalid audio codec"},
    {0x800A0422, L"Audio codec is already configure to GSM ARM"},
    {0x800A0423, L"Audio codec is already configure to EVRC"},
    {0x800A0424, L"Audio codec is already configure to AAC"},
    {0x800A0425, L"Cannot display properties pages"},
    {0x800A0426, L"Validate input source failed"},
    {0x800A0427, L"Wrong statistic refresh rate value"},
    {0x800A0428, L"Wrong statistics window duration"},
    {0x800A0429, L"Invalid connected client ID"},
    {0x800A042A, L"Invalid output statistic ID"},
    {0x800A042B, L"Invalid stream time"},
    {0x800A042C, L"No client connected"},
    {0x800A042D, L"Session file is invalid and cannot be loaded."},
    {0x800A042E, L"Profile file is invalid and cannot be loaded."},
    {0x800A042F, L"Invalid input image dimensions."},
    {0x800A0430, L"Invalid encoding width."},
    {0x800A0431, L"Invalid encoding height."},
    {0x800A0432, L"No audio capture device detected.  The encoding stream type will be changed to video only."},
    {0x800A0433, L"Since output is set to Stream, AAC has been disabled."},
    {0x800A044C, L"A requested identifier is not present in the file.  Possibly corrupt File."},
    {0x800A044D, L"An identifier contains forbidden characters"},
    {0x800A044E, L"The file cannot be created because of memory or an invalid path"},
    {0x800A044F, L"The file cannot be opened because of memory or an invalid path"},
    {0x800A0450, L"A duplicate Identifier was submitted"},
    {0x800A0BB9, L"Invalid codec ID"},
    {0x800A0BBA, L"Invalid instance number"},
    {0x800A0BBB, L"Invalid audio bitrate"},
    {0x800A0BDA, L"Invalid audio configuration"},
    {0x800A0BDB, L"Use default codec"},
    {0x800A0FA6, L"Invalid encoding dimensions"},
    {0x800A0FA7, L"Invalid still image dimension"},
    {0x800A0FA8, L"Still image cannot be enlarged"},
    {0x800A1389, L"Unable to write file.  Insufficient temporary disk space."},
    {0x800A138A, L"%s could not be written to %s.  The disk is full.  Try removing files from the destination, or choosing a different output destination."},
    {0x800A1771, L"Unable to open the still image: "},
    {0x800A1772, L"Unable to open the input file."},
};

// Registers the control's DLL, or unregisters it when `unregister` is true. The return value is
// the registration tool's exit code, with 0 meaning success.
DWORD Regsvr32(bool unregister) { return ::Regsvr32(WindowsPath(CTLVANE_DLL), unregister); }

// Each call adds a Bstr that lives until the program ends. VARIANTs built from it inside the
// property table's lambdas therefore stay valid after the lambda returns.
const Bstr& Chars(size_t n, wchar_t c) {
  // Holding unique_ptrs keeps each Bstr at a fixed address while the vector grows, so a reference
  // returned by an earlier call stays valid.
  static std::vector<std::unique_ptr<Bstr>> kept;
  kept.push_back(std::make_unique<Bstr>(std::wstring(n, c).c_str()));
  return *kept.back();
}

class Hosted : public testing::Test {
 protected:
  // The control's window needs an engine: the double stands in for it.
  static void SetUpTestSuite() {
    // The control is registered first and the engine double second. TearDownTestSuite undoes them
    // in the reverse order.
    ASSERT_EQ(Regsvr32(false), 0u);
    ASSERT_EQ(::Regsvr32(WindowsPath(ENGINE_DOUBLE_DLL), false), 0u);
  }
  // EXPECT rather than ASSERT lets the control's unregistration run even when the double's
  // unregistration fails.
  static void TearDownTestSuite() {
    EXPECT_EQ(::Regsvr32(WindowsPath(ENGINE_DOUBLE_DLL), true), 0u);
    EXPECT_EQ(Regsvr32(true), 0u);
  }
  // Away from where other tests on a shared display take screenshots.
  void SetUp() override {
    // com_ was set by OleInitialize in its member initializer, before SetUp ran. A failure there
    // stops the test before a control is created.
    ASSERT_TRUE(SUCCEEDED(com_));
    container_ = std::make_unique<Container>(L"KRACTIVE.KRActiveCtrl.1", RECT{700, 560, 1060, 820},
                                             RECT{20, 20, 340, 240}, RGB(0xE0, 0xD0, 0x40));
    ASSERT_NE(container_->Dispatch(), nullptr);
    // Connects sink_ to the control's event interface. From here on, each fired event is appended
    // to sink_.events.
    connection_ = std::make_unique<Connection>(container_->Control(), DIID__DScrivelControlEvents, &sink_);
    ASSERT_TRUE(connection_->Connected());
  }
  void TearDown() override {
    // The connection is dropped while the control still exists. The container goes next, and COM
    // is uninitialized last, only if it was initialized.
    connection_.reset();
    container_.reset();
    if (SUCCEEDED(com_)) CoUninitialize();
  }
  IDispatch* D() { return container_->Dispatch(); }
  // InitNew returns every property to its new-control value. Clearing the events then lets each
  // property row start with an empty record.
  void Reset() {
    ComPtr<IPersistStreamInit> persist;
    ASSERT_EQ(container_->Control()->QueryInterface(IID_IPersistStreamInit, persist.OutVoid()), S_OK);
    ASSERT_EQ(persist->InitNew(), S_OK);
    sink_.events.clear();
  }
  // Reports whether IsDirty answers S_OK. A missing IPersistStreamInit counts as not modified.
  bool Modified() {
    ComPtr<IPersistStreamInit> persist;
    container_->Control()->QueryInterface(IID_IPersistStreamInit, persist.OutVoid());
    return persist && persist->IsDirty() == S_OK;
  }

  HRESULT com_ = OleInitialize(nullptr);
  // Declared before container_ and connection_, so sink_ is destroyed after both of them and never
  // while the control can still fire into it.
  EventSink sink_{DIID__DScrivelControlEvents};
  std::unique_ptr<Container> container_;
  std::unique_ptr<Connection> connection_;
};

// Each row starts from the reset control; `before` is written first when
// given, then `value`; `read` is read back (default: the same property).
struct PropertyCase {
  const char* what;
  DISPID id;
  // A row whose `before` returns an empty VARIANT writes nothing first.
  std::function<VARIANT()> before;
  std::function<VARIANT()> value;
  // The text Get returns for the read property after the writes.
  std::wstring after;
  std::vector<E> errors;
  // A value of 0 means the row reads back the property it wrote.
  DISPID read = 0;
};

TEST_F(Hosted, PropertyTable) {
  // Returns an empty VARIANT, which the loop takes as "no before value".
  auto none = [] { return None(); };
  // 255 characters is the longest profileName kept; the 256-character row is refused.
  const std::wstring profile = std::wstring(255, L'p');
  // Refused rows read back the `before` value, or the default when there is none (capWidth 79
  // gives 160). Some rows replace the input with a default instead: statRefreshRate 99 gives 500,
  // not the 1000 written before it. The guiMode rows trace bit 1. Clearing it from the default 15
  // gives 14, and enableSkin FALSE leaves 1.
  const PropertyCase cases[] = {
      {"encWidth 79 refused", 1, [] { return V(320); }, [] { return V(79); }, L"320",
       {KRError(0x800A0430, L"Invalid encoding width.")}},
      {"encWidth 80", 1, none, [] { return V(80); }, L"80", {}},
      {"encWidth 1280", 1, none, [] { return V(1280); }, L"1280", {}},
      {"encWidth 1281 refused", 1, [] { return V(320); }, [] { return V(1281); }, L"320",
       {KRError(0x800A0430, L"Invalid encoding width.")}},
      {"encHeight 59 refused", 3, [] { return V(240); }, [] { return V(59); }, L"240",
       {KRError(0x800A0431, L"Invalid encoding height.")}},
      {"nLayers 3 refused", 2, [] { return V(2); }, [] { return V(3); }, L"2", {KRError(0x800A03F3, L"Invalid value")}},
      {"baseBitRate 0 refused", 4, [] { return V(64000); }, [] { return V(0); }, L"64000",
       {KRError(0x800A03F3, L"Invalid value")}},
      {"baseFrameRate 35.0", 6, none, [] { return VDouble(35.0); }, L"35", {}},
      // A refused picture rate says what bounds it: the code's text speaks of
      // the source's rate (35.06 of a 50/s source was refused as above it).
      {"baseFrameRate 35.01 refused", 6, [] { return VDouble(10); }, [] { return VDouble(35.01); }, L"10",
       {KRError(0x800A03FE, L"Error unknown\n35.01 pictures/s is not coded: a session's picture rate is 0.20 to "
                            L"35.00 pictures/s, whatever the source's rate.")}},
      {"baseFrameRate 0.2", 6, none, [] { return VDouble(0.2); }, L"0.2", {}},
      {"enFrameRate 0.2 refused", 7, [] { return VDouble(10); }, [] { return VDouble(0.2); }, L"10",
       {KRError(0x800A03FF, L"Error unknown\n0.20 pictures/s is not coded: a session's picture rate is above 0.20 "
                            L"and at most 35.00 pictures/s, whatever the source's rate.")}},
      {"enFrameRate 49.01 refused", 7, [] { return VDouble(10); }, [] { return VDouble(49.01); }, L"10",
       {KRError(0x800A03FF, L"Error unknown\n49.01 pictures/s is not coded: a session's picture rate is above 0.20 "
                            L"and at most 35.00 pictures/s, whatever the source's rate.")}},
      {"iFrameInterval -2 refused", 8, [] { return V(-1); }, [] { return V(-2); }, L"-1",
       {KRError(0x800A03F3, L"Invalid value")}},
      {"mediaOut 2 refused", 9, [] { return V(12); }, [] { return V(2); }, L"12",
       {KRError(0x800A03F3, L"Invalid value")}},
      {"streamOut 4 refused", 10, [] { return V(5); }, [] { return V(4); }, L"5",
       {KRError(0x800A0400, L"Error unknown")}},
      {"OutputFileName of 256 characters refused", 11, [] { return VText(Chars(1, L'o')); },
       [] { return VText(Chars(256, L'o')); }, L"o", {KRError(0x800A03EC, L"Invalid file name")}},
      {"sourceType 2 refused", 12, [] { return V(1); }, [] { return V(2); }, L"1",
       {KRError(0x800A03EE, L"Bad source selection")}},
      {"encPreviewType 3 refused", 13, [] { return V(2); }, [] { return V(3); }, L"2",
       {KRError(0x800A0403, L"Error unknown")}},
      {"encPreviewType 0 clears guiMode's display bit", 13, [] { return V(2); }, [] { return V(0); }, L"14", {}, 32},
      {"encoding", 14, none, [] { return VBool(true); }, L"true", {}},
      {"capWidth 79 refused", 15, none, [] { return V(79); }, L"160", {KRError(0x800A03F3, L"Invalid value")}},
      {"capHeight 1025 refused", 16, [] { return V(480); }, [] { return V(1025); }, L"480",
       {KRError(0x800A03F3, L"Invalid value")}},
      {"srcFileName of 256 characters refused", 17, [] { static const Bstr name(L"a.avi"); return VText(name); },
       [] { return VText(Chars(256, L's')); }, L"a.avi", {KRError(0x800A03F3, L"Invalid value")}},
      {"enableSkin FALSE sets guiMode 1", 18, none, [] { return VBool(false); }, L"1", {}, 32},
      {"bandwidth 1000001 refused", 19, [] { return V(56000); }, [] { return V(1000001); }, L"56000",
       {KRError(0x800A03F3, L"Invalid value")}},
      {"contentVersion 22 refused", 20, [] { return V(30); }, [] { return V(22); }, L"30",
       {KRError(0x800A0402, L"Error unknown")}},
      {"maxDuration 999.99", 21, none, [] { return VDouble(999.99); }, L"999.99", {}},
      {"maxDuration 1000 refused", 21, [] { return VDouble(5); }, [] { return VDouble(1000); }, L"5",
       {KRError(0x800A03F3, L"Invalid value")}},
      {"unitDuration 5 refused", 22, [] { return V(2); }, [] { return V(5); }, L"2",
       {KRError(0x800A03F3, L"Invalid value")}},
      {"maxSize 65536 refused", 23, [] { return V(100); }, [] { return V(65536); }, L"100",
       {KRError(0x800A03F3, L"Invalid value")}},
      {"profileName of 255 characters", 24, none, [profile] { return VText(Chars(255, L'p')); }, profile, {}},
      {"profileName of 256 characters refused", 24, none, [] { return VText(Chars(256, L'p')); },
       L"Factory Defaults", {KRError(0x800A03EC, L"Invalid file name")}},
      {"profileDescription of 256 characters refused", 26, [] { return VText(Chars(2, L'd')); },
       [] { return VText(Chars(256, L'd')); }, L"dd", {KRError(0x800A03FB, L"The given string is too long")}},
      {"flags take any value", 28, none, [] { return V(-3); }, L"-3", {}},
      {"guiMode without the display sets encPreviewType 0", 32, [] { return V(15); }, [] { return V(14); }, L"0",
       {}, 13},
      {"backColor", 35, none, [] { return V(0xFF); }, L"255", {}},
      {"statRefreshRate 99 becomes 500", 39, [] { return V(1000); }, [] { return V(99); }, L"500",
       {KRError(0x800A0427, L"Wrong statistic refresh rate value")}},
      {"statRefreshRate 100", 39, none, [] { return V(100); }, L"100", {}},
      {"statWindowDuration 999 becomes 5000", 40, [] { return V(2000); }, [] { return V(999); }, L"5000",
       {KRError(0x800A0428, L"Wrong statistics window duration")}},
      {"statWindowDuration 3600001 becomes 5000", 40, [] { return V(2000); }, [] { return V(3600001); }, L"5000",
       {KRError(0x800A0428, L"Wrong statistics window duration")}},
      {"scratchDisk of 256 characters refused", 42, [] { return VText(Chars(4, L'k')); },
       [] { return VText(Chars(256, L'k')); }, L"kkkk", {KRError(0x800A03F3, L"Invalid value")}},
  };
  for (const PropertyCase& row : cases) {
    SCOPED_TRACE(row.what);
    // Every row starts from a fresh control, so no row depends on an earlier one.
    Reset();
    VARIANT before = row.before();
    if (V_VT(&before) != VT_EMPTY) {
      ASSERT_EQ(Put(D(), row.id, before), S_OK);
      // The setup write must raise nothing. Any event in the row's errors column then comes from
      // the tested write alone.
      ASSERT_TRUE(sink_.events.empty());
    }
    // A refusal is never an HRESULT failure. The host learns of it only through the KRError events
    // checked below.
    EXPECT_EQ(Put(D(), row.id, row.value()), S_OK) << "a refusal never fails the call";
    // Rows whose only write is refused, such as capWidth 79, still expect the control to report
    // itself modified.
    EXPECT_TRUE(Modified());
    EXPECT_EQ(Get(D(), row.read ? row.read : row.id), row.after);
    EXPECT_EQ(sink_.events, row.errors);
  }
}

// The control's own defaults, and the engine's (encWidth, baseFrameRate) as
// its window's creation took them from the engine.
TEST_F(Hosted, DefaultsFromConstruction) {
  const struct {
    DISPID id;
    std::wstring value;
  } defaults[] = {{14, L"false"}, {15, L"160"},  {16, L"120"},   {18, L"true"},  {31, L"false"},
                  {32, L"15"},    {33, L"15"},   {34, L"7"},     {35, L"0"},     {36, L"true"},
                  {39, L"500"},   {40, L"5000"}, {24, L"Factory Defaults"}, {1, L"128"}, {6, L"5"}};
  // Get renders values as text, with booleans as "true" and "false" and doubles without trailing
  // zeros.
  for (const auto& d : defaults) EXPECT_EQ(Get(D(), d.id), d.value) << d.id;
  // OutputFileName's folder depends on the machine, so the test checks only the file name at its
  // end.
  const std::wstring output = Get(D(), 11);
  EXPECT_GE(output.size(), std::wstring(L"\\Output_default.mp4").size());
  // 19 is the length of "\Output_default.mp4". The check just above guarantees the subtraction
  // cannot wrap.
  EXPECT_EQ(output.substr(output.size() - 19), L"\\Output_default.mp4");
}

// The menu of this process while it is shown: its entries, then closed.
struct MenuSeen {
  // The menu's item ids in order.
  std::vector<UINT> ids;  // 0 for the separator
  // True once a visible menu window was found.
  bool shown = false;
};

// Polls every 20 ms for up to `ms` milliseconds for a visible popup menu window, class "#32768".
// It records the items of the first menu it finds, then closes that menu.
std::thread WatchMenu(MenuSeen* seen, DWORD ms) {
  return std::thread([seen, ms] {
    for (DWORD waited = 0; waited < ms; waited += 20, Sleep(20)) {
      HWND menu = FindWindowW(L"#32768", nullptr);
      if (!menu || !IsWindowVisible(menu)) continue;
      seen->shown = true;
      // Asks the menu window for its HMENU so the items can be read without clicking.
      HMENU handle = reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0));
      for (int i = 0; handle && i < GetMenuItemCount(handle); ++i) seen->ids.push_back(GetMenuItemID(handle, i));
      // Posts Escape every 20 ms, at most 50 times (about one second), until the menu is hidden.
      // This lets the modal menu, and so the SendMessage that opened it, return.
      for (int i = 0; i < 50 && IsWindowVisible(menu); ++i, Sleep(20)) PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
      return;
    }
  });
}

TEST_F(Hosted, MouseButtonsFireClickAndDblClickAndTheRightButtonOpensTheMenu) {
  HWND w = container_->ControlWindow();
  ASSERT_NE(w, nullptr);
  // The event rows are DISPID -600 (Click) or -601 (DblClick), with arguments for button, shift, x
  // and y. Shift counts only when it is held without Ctrl.
  struct Case {
    const char* what;
    UINT message;
    WPARAM keys;
    int menuSettings;
    std::vector<E> events;
    std::vector<UINT> menu;  // empty: no menu
  } const cases[] = {
      {"left", WM_LBUTTONDOWN, MK_LBUTTON, 15, {{-600, {L"1", L"0", L"10", L"20"}}}, {}},
      {"left with Shift", WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, 15, {{-600, {L"1", L"1", L"10", L"20"}}}, {}},
      {"left with Shift and Ctrl", WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT | MK_CONTROL, 15,
       {{-600, {L"1", L"0", L"10", L"20"}}}, {}},
      {"right with Shift: no menu", WM_RBUTTONDOWN, MK_RBUTTON | MK_SHIFT, 15, {{-600, {L"2", L"1", L"10", L"20"}}},
       {}},
      {"right: the menu while stopped", WM_RBUTTONDOWN, MK_RBUTTON, 15, {{-600, {L"2", L"0", L"10", L"20"}}},
       {32771, 0, 32772, 32773}},
      {"right: the menu with property sheet and Start", WM_RBUTTONDOWN, MK_RBUTTON, 1 | 4,
       {{-600, {L"2", L"0", L"10", L"20"}}}, {32771, 0, 32773}},
      {"right: nothing allowed, no menu", WM_RBUTTONDOWN, MK_RBUTTON, 0, {{-600, {L"2", L"0", L"10", L"20"}}}, {}},
      {"left double click", WM_LBUTTONDBLCLK, MK_LBUTTON, 15, {{-601, {L"1", L"0", L"10", L"20"}}}, {}},
      {"right double click with Shift", WM_RBUTTONDBLCLK, MK_RBUTTON | MK_SHIFT, 15,
       {{-601, {L"2", L"1", L"10", L"20"}}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Property 33 is written before each row and sets which menu entries may appear. A value of 0
    // shows no menu at all.
    ASSERT_EQ(Put(D(), 33, V(c.menuSettings)), S_OK);
    sink_.events.clear();
    MenuSeen seen;
    // A row that expects no menu waits only 300 ms, which keeps the run short. A row that expects
    // one gets 5 s for the menu to appear.
    std::thread watcher = WatchMenu(&seen, c.menu.empty() ? 300 : 5000);
    // SendMessageW blocks while a menu is open, until the watcher closes it. The point (10, 20)
    // comes back as the events' last two arguments.
    SendMessageW(w, c.message, c.keys, MAKELPARAM(10, 20));
    // Joining before the checks means `seen` is complete and no longer written by the watcher.
    watcher.join();
    EXPECT_EQ(sink_.events, c.events);
    EXPECT_EQ(seen.shown, !c.menu.empty());
    EXPECT_EQ(seen.ids, c.menu);
  }
}

// Builds a WM_DROPFILES block in movable global memory. The wide file list follows the header
// directly, so pFiles is the header's size and pt is the drop point. GHND zeroes the block.
HGLOBAL Drop(const wchar_t* files, size_t bytes, POINT at) {
  HGLOBAL drop = GlobalAlloc(GHND, sizeof(DROPFILES) + bytes);
  auto* header = static_cast<DROPFILES*>(GlobalLock(drop));
  header->pFiles = sizeof(DROPFILES);
  header->pt = at;
  header->fWide = TRUE;
  memcpy(header + 1, files, bytes);
  GlobalUnlock(drop);
  return drop;
}

TEST_F(Hosted, DroppedFilesFireDropFilesCountingDownOnlyWhenEnabled) {
  HWND w = container_->ControlWindow();
  ASSERT_NE(w, nullptr);
  // Each name ends in its own null, and the literal adds one more, so the list ends in the double
  // null the format needs. sizeof counts every one of them.
  const wchar_t files[] = L"C:\\clips\\a.mp4\0C:\\b c.avi\0D:\\still.bmp\0";
  PostMessageW(w, WM_DROPFILES, reinterpret_cast<WPARAM>(Drop(files, sizeof(files), {30, 40})), 0);
  // Pumping lets the posted message reach the control's window on this thread before the events
  // are checked.
  Pump(100);
  EXPECT_TRUE(sink_.events.empty()) << "enableDragandDrop is FALSE";
  // Drag and drop is off by default, so the window does not take the accept-files style.
  EXPECT_FALSE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);

  // Turning property 31 on sets WS_EX_ACCEPTFILES at once, because the window already exists.
  ASSERT_EQ(Put(D(), 31, VBool(true)), S_OK);
  EXPECT_TRUE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
  PostMessageW(w, WM_DROPFILES, reinterpret_cast<WPARAM>(Drop(files, sizeof(files), {30, 40})), 0);
  Pump(100);
  // Event 9 fires once per file, counting down the files still to come (2, 1, 0), with the name
  // and the drop point 30, 40.
  EXPECT_EQ(sink_.events, (std::vector<E>{{9, {L"2", L"C:\\clips\\a.mp4", L"30", L"40"}},
                                          {9, {L"1", L"C:\\b c.avi", L"30", L"40"}},
                                          {9, {L"0", L"D:\\still.bmp", L"30", L"40"}}}));

  ASSERT_EQ(Put(D(), 31, VBool(false)), S_OK);
  EXPECT_FALSE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
}

TEST_F(Hosted, PortsAndTimeOuts) {
  Call c;
  Invoke(D(), 72, DISPATCH_METHOD, {V(554), V(6970), V(6971)}, &c);
  EXPECT_EQ(Result(c), S_OK);
  // 8000, 0 and -1 each fall outside 1 to 7999. The call still succeeds, but its result is
  // 0x800A03F3 and the event text names the range.
  for (LONG refused : {8000L, 0L, -1L}) {
    sink_.events.clear();
    Invoke(D(), 72, DISPATCH_METHOD, {V(refused), V(1), V(2)}, &c);
    EXPECT_EQ(c.hr, S_OK);
    EXPECT_EQ(static_cast<uint32_t>(Result(c)), 0x800A03F3u) << refused;
    // The range follows the code's text: "Invalid value" alone named none.
    EXPECT_EQ(sink_.events,
              (std::vector<E>{
                  KRError(0x800A03F3, L"Invalid value\nPlease specify a port number between 1 and 7999.")}));
  }
  Invoke(D(), 72, DISPATCH_METHOD, {V(7999), V(7000), V(7001)}, &c);
  EXPECT_EQ(Result(c), S_OK) << "7999 is the last port taken";
  Outs ports(3);
  // Method 73 returns the three ports through out slots, in the order method 72 took them.
  Invoke(D(), 73, DISPATCH_METHOD, ports.refs, &c);
  EXPECT_EQ(Result(c), S_OK);
  EXPECT_EQ(ports.Text(), L"7999,7000,7001");

  Invoke(D(), 74, DISPATCH_METHOD, {V(5), V(3), V(60)}, &c);
  EXPECT_EQ(Result(c), S_OK);
}

TEST_F(Hosted, AboutBoxIsModalUntilClosed) {
  // Watches for the dialog with this title for up to 10 s and closes it. Without this, the modal
  // dialog would block the invoke below indefinitely.
  DialogCloser user(L"About Scrivel Control", 10000);
  Call c;
  // -552 is the standard about-box DISPID. The invoke returns only after the dialog is closed.
  Invoke(D(), -552, DISPATCH_METHOD, {}, &c);
  EXPECT_TRUE(user.Seen()) << "no About dialog";
  EXPECT_EQ(c.hr, S_OK);
}

using InProcess = InProcessControl;

TEST_F(InProcess, ReportErrorFiresKRErrorWithEveryTextOfTheTable) {
  // The count guards the table, so that a row dropped from it fails here instead of going
  // untested.
  ASSERT_EQ(std::size(kControlErrors), 79u);
  for (const ErrorRow& row : kControlErrors) {
    // The texts of these two codes take names from the control's settings. The next test covers
    // them.
    if (row.code == 0x800A138A || row.code == 0x800A1771) continue;  // formatted below
    sink_.events.clear();
    control_->ReportError(static_cast<HRESULT>(row.code));
    EXPECT_EQ(sink_.events, (std::vector<E>{KRError(row.code, row.text)})) << std::hex << row.code;
  }
  const struct {
    uint32_t code;
    const wchar_t* text;
  } others[] = {{0x80004004, L"Error occurred in KRActive"}, {0, L"Error unknown"},
                {1, L"Error unknown"},                       {0x800A03ED, L"Error unknown"},
                {0x800A03FE, L"Error unknown"},              {0x800A041E, L"Error unknown"},
                {0x800A0434, L"Error unknown"},              {0x80004005, L"Error unknown"}};
  for (const auto& o : others) {
    sink_.events.clear();
    control_->ReportError(static_cast<HRESULT>(o.code));
    EXPECT_EQ(sink_.events, (std::vector<E>{KRError(o.code, o.text)})) << std::hex << o.code;
  }
}

TEST_F(InProcess, DiskFullAndStillImageTextsTakeTheNamesAsArguments) {
  const struct {
    const wchar_t* output;
    std::wstring text;
  } cases[] = {
      {L"C:\\out\\clip.mp4",
       L"clip.mp4 could not be written to C:\\out\\.  The disk is full.  Try removing files from the destination, "
       L"or choosing a different output destination."},
      {L"C:\\100%\\%s%d.mp4",
       L"%s%d.mp4 could not be written to C:\\100%\\.  The disk is full.  Try removing files from the destination, "
       L"or choosing a different output destination."},
  };
  for (const auto& c : cases) {
    Bstr name(c.output);
    // ReportError splits OutputFileName into a file name and a folder that keeps its trailing
    // backslash, so "C:\out\clip.mp4" gives "clip.mp4" and "C:\out\".
    ASSERT_EQ(Put(dispatch_.Get(), 11, VText(name)), S_OK);
    sink_.events.clear();
    // The second row's %s and %d appear literally in the text. The names are inserted as data, not
    // read as a format.
    control_->ReportError(static_cast<HRESULT>(0x800A138A));
    EXPECT_EQ(sink_.events, (std::vector<E>{KRError(0x800A138A, c.text)}));
  }
  const wchar_t still[] = L"D:\\images\\logo 5%s.bmp";
  // Writes the still name straight into the records' fixed array, copying its terminating null too
  // (sizeof includes it).
  memcpy(control_->Records().output.stillImageFileName, still, sizeof(still));
  sink_.events.clear();
  control_->ReportError(static_cast<HRESULT>(0x800A1771));
  EXPECT_EQ(sink_.events,
            (std::vector<E>{KRError(0x800A1771, L"Unable to open the still image: D:\\images\\logo 5%s.bmp")}));
}

// Each accepted property lands in every record that holds it. Width and height go to both video
// and output, and 2 layers become 1 enhancement layer.
TEST_F(InProcess, AcceptedValuesReachTheEngineRecordsAndRefusedOnesDoNot) {
  IDispatch* d = dispatch_.Get();
  ASSERT_EQ(Put(d, 1, V(352)), S_OK);
  ASSERT_EQ(Put(d, 3, V(288)), S_OK);
  ASSERT_EQ(Put(d, 2, V(2)), S_OK);
  ASSERT_EQ(Put(d, 6, VDouble(7.5)), S_OK);
  ASSERT_EQ(Put(d, 9, V(4)), S_OK);
  ASSERT_EQ(Put(d, 12, V(1)), S_OK);
  Bstr scratch(L"D:\\scratch\\"), profile(L"Clip profile");
  ASSERT_EQ(Put(d, 42, VText(scratch)), S_OK);
  ASSERT_EQ(Put(d, 24, VText(profile)), S_OK);
  const mediaengine::KRSettingsRecords& r = control_->Records();
  EXPECT_EQ(r.video.width, 352);
  EXPECT_EQ(r.output.width, 352);
  EXPECT_EQ(r.video.height, 288);
  EXPECT_EQ(r.output.height, 288);
  EXPECT_EQ(r.video.layers, 2);
  EXPECT_EQ(r.output.enhancementLayers, 1u);
  EXPECT_EQ(r.video.frameRate[0], 7.5f);
  EXPECT_EQ(r.output.layerFrameRate[0], 7.5f);
  EXPECT_EQ(r.output.mediaOutputType, 4);
  EXPECT_EQ(r.application.liveSource, 1);
  EXPECT_STREQ(reinterpret_cast<const wchar_t*>(r.output.outputText), L"D:\\scratch\\");
  EXPECT_STREQ(reinterpret_cast<const wchar_t*>(r.application.profileName), L"Clip profile");

  // A byte copy of all the records, compared whole after the refused writes.
  const auto before = r;
  ASSERT_EQ(Put(d, 1, V(1281)), S_OK);
  ASSERT_EQ(Put(d, 6, VDouble(36)), S_OK);
  // 1281 is above the encWidth limit of 1280, 36 above the 35 pictures/s rate, and 256 characters
  // too long for scratchDisk.
  ASSERT_EQ(Put(d, 42, VText(Chars(256, L'z'))), S_OK);
  EXPECT_EQ(memcmp(&before, &r, sizeof(r)), 0) << "a refused value changes no record";
}

// The engine's configuration and grant interfaces, as far as these
// methods use them.
class FakeEngine : public IKRMediaConfig, public IGrantConnection {
 public:
  // The last grant's arguments. A verdict of -1 means no grant has been made yet.
  LONG grantedClient = 0, grantedVerdict = -1;
  // What GrantConnection returns, set by the test to check that the control passes it through.
  HRESULT grantAnswer = S_OK;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    // Both interfaces come from one object. IUnknown maps to the IKRMediaConfig base, so every
    // query for IUnknown gives the same pointer.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IKRMediaConfig)) {
      *out = static_cast<IKRMediaConfig*>(this);
    } else if (IsEqualIID(iid, IID_IGrantConnection)) {
      *out = static_cast<IGrantConnection*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // Fixed counts: the object lives on the test's stack, and Release never deletes it.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // Fills the three client fields with 11, 12 and 13 and returns S_FALSE. The control's result and
  // out values can then be told apart from its own defaults.
  STDMETHODIMP GetConfigOutput(mediaengine::KROutputConfig* config) override {
    config->clientInterval = 11;
    config->clientReportCount = 12;
    config->clientIdleTime = 13;
    return S_FALSE;
  }
  STDMETHODIMP GrantConnection(LONG client, LONG verdict) override {
    grantedClient = client;
    grantedVerdict = verdict;
    return grantAnswer;
  }
  // Methods these tests never reach just return E_NOTIMPL.
  STDMETHODIMP ConfigVideoEncoder(mediaengine::KRVideoEncoderConfig*) override { return E_NOTIMPL; }
  STDMETHODIMP GetConfigVideoEncoder(mediaengine::KRVideoEncoderConfig*) override { return E_NOTIMPL; }
  STDMETHODIMP ConfigAudioEncoder(mediaengine::KRAudioEncoderConfig*) override { return E_NOTIMPL; }
  STDMETHODIMP GetConfigAudioEncoder(mediaengine::KRAudioEncoderConfig*) override { return E_NOTIMPL; }
  STDMETHODIMP ConfigOutput(mediaengine::KROutputConfig*) override { return E_NOTIMPL; }
  STDMETHODIMP ConfigApplication(mediaengine::KRApplicationConfig*) override { return E_NOTIMPL; }
  STDMETHODIMP GetConfigApplication(mediaengine::KRApplicationConfig*) override { return E_NOTIMPL; }
  STDMETHODIMP SetDestinationWindow(HWND, RECT*, LONG, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP GetDestinationWindow(KRDestinationWindow*) override { return E_NOTIMPL; }
  STDMETHODIMP SetEventWindow(HWND, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP GetEventWindow(KREventWindow*) override { return E_NOTIMPL; }
  STDMETHODIMP SaveProfile(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP LoadProfile(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP SaveSession(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP LoadSession(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP ResetToDefaults() override { return E_NOTIMPL; }
  STDMETHODIMP SetVersionInfo(DWORD*) override { return E_NOTIMPL; }
};

TEST_F(InProcess, TimeOutAndGrantGoThroughTheEngine) {
  Outs none(3);
  Call c;
  // With no engine, method 75 and method 71 both return 0x800A03F1, and each raises its own
  // KRError.
  Invoke(dispatch_.Get(), 75, DISPATCH_METHOD, none.refs, &c);
  EXPECT_EQ(static_cast<uint32_t>(Result(c)), 0x800A03F1u) << "no engine";
  Invoke(dispatch_.Get(), 71, DISPATCH_METHOD, {V(12), VBool(true)}, &c);
  EXPECT_EQ(static_cast<uint32_t>(Result(c)), 0x800A03F1u);
  EXPECT_EQ(sink_.events, (std::vector<E>{KRError(0x800A03F1, L"Interface not found"),
                                          KRError(0x800A03F1, L"Interface not found")}));
  sink_.events.clear();

  FakeEngine engine;
  // The fake lives on this stack frame. SetEngine(nullptr) at the end detaches it before it goes
  // out of scope.
  control_->SetEngine(static_cast<IKRMediaConfig*>(&engine));
  Outs timeOut(3);
  Invoke(dispatch_.Get(), 75, DISPATCH_METHOD, timeOut.refs, &c);
  EXPECT_EQ(Result(c), S_FALSE) << "the engine's result";
  EXPECT_EQ(timeOut.Text(), L"11,12,13") << "the output record as the engine refreshed it";
  engine.grantAnswer = static_cast<HRESULT>(0x800A0429);
  Invoke(dispatch_.Get(), 71, DISPATCH_METHOD, {V(42), VBool(true)}, &c);
  // The engine's failure code is returned to the host unchanged, and the empty event list below
  // shows it is not reported as a KRError.
  EXPECT_EQ(static_cast<uint32_t>(Result(c)), 0x800A0429u);
  EXPECT_EQ(engine.grantedClient, 42);
  // The VBool(true) argument reaches the engine as TRUE.
  EXPECT_EQ(engine.grantedVerdict, TRUE);
  EXPECT_TRUE(sink_.events.empty());
  control_->SetEngine(nullptr);
}

}  // namespace
