/*
 * Checks the table of entry points that WinApi() returns. For each mode set by ScopedApiMode,
 * every slot must be the system's wide function or its ANSI counterpart. Calls made through the
 * table are then run in both modes: registry values, window texts, modules and files, fonts,
 * list-view items and file dialogs. String loading and the UI language are checked directly. The
 * parameterised tests run once with false (Unicode) and once with true (Win9x). The file-dialog
 * test runs the modal call on the test thread while a helper thread answers it.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <string>
#include <thread>

#include "shell/font_linking.h"
#include "shell/win_api_table.h"
#include "shell_test_support.h"
#include "win_api_ansi.h"

namespace {

// Holds one expected slot: its name for failure messages, and the address the slot must hold in
// each mode.
struct SlotRow {
  const char* name;
  const void* unicode;
  const void* ansi;
};

// Casts any function pointer to const void*, so entries with different signatures can be compared
// in one table.
template <typename F>
const void* Address(F f) {
  return reinterpret_cast<const void*>(f);
}

// Stringises the name and takes the global ::name as the Unicode entry. Rows whose ANSI entry is
// the same function expect the slot not to change between modes.
#define SLOT(name, ansi) {#name, Address(&::name), Address(ansi)}

// Rows are compared by index, so their order must follow the table's slot order. Sizing the array
// by kWinApiSlotCount makes extra rows a compile error; missing rows are zero and fail the checks.
const SlotRow kSlots[kWinApiSlotCount] = {
    SLOT(DialogBoxParamW, &AnsiDialogBoxParam),
    SLOT(RegisterClassExW, &AnsiRegisterClassEx),
    SLOT(DragQueryFileW, &AnsiDragQueryFile),
    SLOT(PropertySheetW, &::PropertySheetA),
    SLOT(LoadStringW, &LoadStringForLanguage),
    SLOT(GetTextFaceW, &AnsiGetTextFace),
    SLOT(GetWindowTextW, &AnsiGetWindowText),
    SLOT(RegisterClassW, &AnsiRegisterClass),
    SLOT(GetDlgItemTextW, &AnsiGetDlgItemText),
    SLOT(CreateDialogParamCompat, &CreateDialogParamCompat),
    SLOT(CreateWindowExW, &AnsiCreateWindowEx),
    SLOT(FindWindowW, &AnsiFindWindow),
    SLOT(InsertMenuW, &AnsiInsertMenu),
    SLOT(ShellExecuteExW, &AnsiShellExecuteEx),
    SLOT(ShellExecuteW, &AnsiShellExecute),
    SLOT(CopyFileW, &AnsiCopyFile),
    SLOT(MoveFileW, &AnsiMoveFile),
    SLOT(GetOpenFileNameW, &AnsiGetOpenFileName),
    SLOT(GetSaveFileNameW, &AnsiGetSaveFileName),
    SLOT(SetWindowTextW, &AnsiSetWindowText),
    SLOT(DeleteFileW, &AnsiDeleteFile),
    SLOT(SetDlgItemTextW, &AnsiSetDlgItemText),
    SLOT(CreateProcessW, &AnsiCreateProcess),
    SLOT(RegOpenKeyExW, &AnsiRegOpenKeyEx),
    SLOT(RegQueryValueExW, &AnsiRegQueryValueEx),
    SLOT(RegSetValueExW, &AnsiRegSetValueEx),
    SLOT(RegQueryInfoKeyW, &AnsiRegQueryInfoKey),
    SLOT(RegCreateKeyExW, &AnsiRegCreateKeyEx),
    SLOT(RegDeleteKeyW, &AnsiRegDeleteKey),
    SLOT(LoadIconW, &AnsiLoadIcon),
    SLOT(LoadMenuW, &AnsiLoadMenu),
    SLOT(CreateFontIndirectW, &AnsiCreateFontIndirect),
    SLOT(GetModuleFileNameW, &AnsiGetModuleFileName),
    SLOT(GetModuleHandleW, &AnsiGetModuleHandle),
    SLOT(LoadAcceleratorsW, &::LoadAcceleratorsA),
    SLOT(CreateFileW, &AnsiCreateFile),
    SLOT(LoadImageW, &AnsiLoadImage),
    SLOT(CreateEventW, &AnsiCreateEvent),
    SLOT(CreateMutexW, &AnsiCreateMutex),
    SLOT(LoadCursorW, &AnsiLoadCursor),
    SLOT(LoadLibraryW, &AnsiLoadLibrary),
    SLOT(GetProcAddressW, &GetProcAddressW),
    SLOT(TranslateAcceleratorW, &::TranslateAcceleratorA),
    SLOT(IsDialogMessageW, &::IsDialogMessageA),
    SLOT(GetMessageW, &::GetMessageA),
    SLOT(PeekMessageW, &::PeekMessageA),
    SLOT(PostMessageW, &::PostMessageA),
    SLOT(SetWindowLongPtrW, &::SetWindowLongPtrA),
    SLOT(DispatchMessageW, &::DispatchMessageA),
    SLOT(SendMessageW, &::SendMessageA),
    SLOT(CallWindowProcW, &::CallWindowProcA),
    SLOT(DefWindowProcW, &::DefWindowProcA),
    SLOT(GetWindowLongPtrW, &::GetWindowLongPtrA),
};

// In each mode, every slot must be non-null and equal to its row. Messages number slots from 1.
TEST(WinApiTable, EverySlotInBothModes) {
  for (bool win9x : {false, true}) {
    ScopedApiMode mode(win9x);
    ASSERT_EQ(IsWin9xMode(), win9x);
    for (size_t i = 0; i < kWinApiSlotCount; ++i) {
      const void* want = win9x ? kSlots[i].ansi : kSlots[i].unicode;
      EXPECT_NE(WinApiSlot(WinApi(), i), nullptr) << "slot " << i + 1;
      EXPECT_EQ(WinApiSlot(WinApi(), i), want) << "slot " << i + 1 << " " << kSlots[i].name << " 9x=" << win9x;
    }
  }
}

TEST(WinApiTable, PlatformFromTheSystemVersion) {
  // Without the switch the mode is the system's: Wine reports NT unless it
  // is told to be Windows 98.
  SetEnvironmentVariableA("ORLOMER_WIN9X_MODE", nullptr);
  // Detection reruns only after the switch is cleared, so the mode comes from the system version.
  DetectPlatform();
  OSVERSIONINFOA v = {};
  v.dwOSVersionInfoSize = sizeof(v);
  ASSERT_TRUE(GetVersionExA(&v));
  EXPECT_EQ(IsWin9xMode(), v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS);
}

class ApiModes : public ::testing::TestWithParam<bool> {};

// In the Win9x mode the table converts text, yet the reported size must still count UTF-16 bytes.
// The 9-character text with 'é' plus terminator is 20 bytes.
TEST_P(ApiModes, RegistryStringRoundTripCountsUtf16Bytes) {
  ScopedApiMode mode(GetParam());
  const WinApiTable& api = WinApi();
  const wchar_t* keyName = L"Software\\Apps\\Kestrune\\ShellApiTest";
  HKEY key = nullptr;
  ASSERT_EQ(api.RegCreateKeyExW(HKEY_CURRENT_USER, keyName, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t text[] = L"Clip-é 12";  // 9 characters
  ASSERT_EQ(api.RegSetValueExW(key, L"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)),
            ERROR_SUCCESS);
  // Non-string values must pass through with their exact 4-byte size.
  const DWORD number = 0x12345678;
  ASSERT_EQ(api.RegSetValueExW(key, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
            ERROR_SUCCESS);

  wchar_t back[256] = {};
  DWORD size = sizeof(back), type = 0;
  ASSERT_EQ(api.RegQueryValueExW(key, L"Name", nullptr, &type, reinterpret_cast<BYTE*>(back), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, sizeof(text));  // 10 UTF-16 units with the terminator
  EXPECT_STREQ(back, text);

  DWORD n = 0;
  size = sizeof(n);
  ASSERT_EQ(api.RegQueryValueExW(key, L"Number", nullptr, &type, reinterpret_cast<BYTE*>(&n), &size), ERROR_SUCCESS);
  EXPECT_EQ(n, number);
  EXPECT_EQ(size, 4u);

  size = sizeof(back);
  // A missing value must return an error code, not success.
  EXPECT_NE(api.RegQueryValueExW(key, L"Missing", nullptr, &type, reinterpret_cast<BYTE*>(back), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(api.RegDeleteKeyW(HKEY_CURRENT_USER, keyName), ERROR_SUCCESS);
}

// The default handling goes through the table, so it matches the class registered in that mode.
LRESULT CALLBACK PlainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return WinApi().DefWindowProcW(w, m, wp, lp); }

TEST_P(ApiModes, WindowTextsInAndOut) {
  ScopedApiMode mode(GetParam());
  const WinApiTable& api = WinApi();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // Each mode uses its own class name, so the two runs never share a registration.
  const std::wstring cls = GetParam() ? L"ShellTextA" : L"ShellTextW";
  WNDCLASSW wc = {};
  wc.lpfnWndProc = PlainProc;
  wc.hInstance = instance;
  wc.hIcon = api.LoadIconW(instance, MAKEINTRESOURCEW(101));  // identifier passed unchanged
  wc.hCursor = api.LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = cls.c_str();
  EXPECT_NE(wc.hIcon, nullptr);
  EXPECT_NE(wc.hCursor, nullptr);
  ASSERT_NE(api.RegisterClassW(&wc), 0);
  HWND w = api.CreateWindowExW(0, cls.c_str(), L"Café title", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                               instance, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(api.FindWindowW(cls.c_str(), nullptr), w);  // a null title reaches the system as null
  wchar_t text[64] = {};
  // The count excludes the terminator: "Café title" is 10.
  EXPECT_EQ(api.GetWindowTextW(w, text, 64), 10);
  EXPECT_STREQ(text, L"Café title");
  // A short buffer is cut and terminated.
  EXPECT_EQ(api.GetWindowTextW(w, text, 5), 4);
  // Capacity 5 holds the 4 characters "Café" plus the terminator.
  EXPECT_STREQ(text, L"Café");
  EXPECT_TRUE(api.SetWindowTextW(w, L"Ünïcode"));
  // "Ünïcode" is 7 characters.
  EXPECT_EQ(api.GetWindowTextW(w, text, 64), 7);
  EXPECT_STREQ(text, L"Ünïcode");
  DestroyWindow(w);
  UnregisterClassW(cls.c_str(), instance);
}

TEST_P(ApiModes, ModulesFilesAndProcedures) {
  ScopedApiMode mode(GetParam());
  const WinApiTable& api = WinApi();
  wchar_t path[MAX_PATH] = {}, direct[MAX_PATH] = {};
  // The table's result is checked against a direct wide call, both for the text and for the length
  // returned.
  const DWORD n = api.GetModuleFileNameW(nullptr, path, MAX_PATH);
  GetModuleFileNameW(nullptr, direct, MAX_PATH);
  EXPECT_EQ(n, wcslen(direct));
  EXPECT_STREQ(path, direct);
  // A failing call gives 0, not a huge length.
  EXPECT_EQ(api.GetModuleFileNameW(reinterpret_cast<HMODULE>(static_cast<UINT_PTR>(0x1230)), path, MAX_PATH), 0u);

  HMODULE kernel = api.GetModuleHandleW(L"kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  // GetProcAddressW takes a wide name and must find the same address as the ANSI GetProcAddress.
  // An unknown export gives null.
  EXPECT_EQ(reinterpret_cast<const void*>(api.GetProcAddressW(kernel, L"GetTickCount")),
            reinterpret_cast<const void*>(GetProcAddress(kernel, "GetTickCount")));
  EXPECT_EQ(api.GetProcAddressW(kernel, L"NoSuchExport"), nullptr);

  // File names outside ASCII pass through the table's conversion in each mode.
  const std::wstring a = TempPath(L"copy_ä.txt"), b = TempPath(L"copy_ö.txt"), c = TempPath(L"moved.txt");
  HANDLE f = api.CreateFileW(a.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(f, "abc", 3, &written, nullptr);
  CloseHandle(f);
  EXPECT_TRUE(api.CopyFileW(a.c_str(), b.c_str(), TRUE));
  // With bFailIfExists TRUE, copying onto the b just made fails.
  EXPECT_FALSE(api.CopyFileW(a.c_str(), b.c_str(), TRUE));  // exists
  EXPECT_TRUE(api.MoveFileW(b.c_str(), c.c_str()));
  EXPECT_EQ(ReadFileBytes(c), "abc");
  EXPECT_TRUE(api.DeleteFileW(a.c_str()));
  EXPECT_TRUE(api.DeleteFileW(c.c_str()));
  // A second delete fails because c is gone.
  EXPECT_FALSE(api.DeleteFileW(c.c_str()));

  // An unnamed manual-reset event, initially unsignalled: the null name must reach the system.
  HANDLE e = api.CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_NE(e, nullptr);
  CloseHandle(e);
}

// The Unicode entry is the system's own; the ANSI one copies the face.
TEST(WinApiTable, Win9xFontRecordFaceIsCutToFit) {
  ScopedApiMode mode(true);
  LOGFONTW lf = {};
  lf.lfHeight = -13;
  for (int i = 0; i < LF_FACESIZE; ++i) lf.lfFaceName[i] = L'F';  // no terminator
  // The 32-unit face has no terminator. It comes back as 31 characters and terminated.
  HFONT font = WinApi().CreateFontIndirectW(&lf);
  ASSERT_NE(font, nullptr);
  LOGFONTW back = {};
  ASSERT_GT(GetObjectW(font, sizeof(back), &back), 0);
  EXPECT_EQ(back.lfHeight, -13);
  EXPECT_EQ(wcslen(back.lfFaceName), static_cast<size_t>(LF_FACESIZE - 1));
  DeleteObject(font);
}

TEST_P(ApiModes, ListViewTextsRoundTrip) {
  ScopedApiMode mode(GetParam());
  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&icc);
  // The control is created with the wide class directly; only the compat wrappers differ by mode.
  HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_POPUP | LVS_REPORT, 0, 0, 200, 100, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(list, nullptr);
  wchar_t title[] = L"Title";
  LVCOLUMNW column = {};
  column.mask = LVCF_TEXT | LVCF_WIDTH;
  column.cx = 100;
  column.pszText = title;
  EXPECT_EQ(ListViewInsertColumnCompat(list, 0, &column), 0);
  wchar_t clip[] = L"Crème brûlée";
  LVITEMW item = {};
  item.mask = LVIF_TEXT | LVIF_PARAM;
  item.pszText = clip;
  item.lParam = 77;
  EXPECT_EQ(ListViewInsertItemCompat(list, &item), 0);

  // The '#' in the buffer shows whether any copy happened.
  wchar_t back[64] = {L'#'};
  LVITEMW get = {};
  get.mask = LVIF_TEXT | LVIF_PARAM;
  get.pszText = back;
  get.cchTextMax = 64;
  EXPECT_TRUE(ListViewGetItemCompat(list, &get));
  EXPECT_STREQ(back, clip);
  EXPECT_EQ(get.lParam, 77);
  // The item's text pointer must still be the caller's buffer after the call.
  EXPECT_EQ(get.pszText, back);
  // Cut to a short buffer.
  get.cchTextMax = 6;
  EXPECT_TRUE(ListViewGetItemCompat(list, &get));
  // Capacity 6 gives the 5 characters "Crème" plus the terminator.
  EXPECT_STREQ(back, L"Crème");
  DestroyWindow(list);
}

INSTANTIATE_TEST_SUITE_P(Modes, ApiModes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Win9x" : "Unicode"; });

// The return is the number of characters copied without the terminator. The result is 0 for a
// missing string in an existing block and -1 when the block does not exist.
TEST(WinApiTable, LoadStringForLanguageCopyRules) {
  wchar_t out[16] = {};
  // "Buffering" is 9 characters: capacity 5 copies 4 and the terminator.
  EXPECT_EQ(LoadStringForLanguage(nullptr, 60130, out, 5), 4);
  EXPECT_STREQ(out, L"Buff");
  EXPECT_EQ(LoadStringForLanguage(nullptr, 60130, out, 16), 9);
  EXPECT_STREQ(out, L"Buffering");
  // "Connecting..." is 13 characters.
  EXPECT_EQ(LoadStringForLanguage(nullptr, 60131, out, 16), 13);  // "Connecting..."
  // A string missing from a block that exists; a block that does not exist.
  EXPECT_EQ(LoadStringForLanguage(nullptr, 60132, out, 16), 0);
  EXPECT_EQ(LoadStringForLanguage(nullptr, 12345, out, 16), -1);
}

// InitUiLanguage sets uiLanguage and uiCodePage from the module's version resource. String lookups
// then use that language's table.
TEST(WinApiTable, UiLanguageFollowsTheVersionResource) {
  HMODULE japanese = LoadLibraryW(BesideTest(UI_LANGUAGE_1041_DLL).c_str());
  ASSERT_NE(japanese, nullptr);
  InitUiLanguage(japanese);
  EXPECT_EQ(WinApiLayer().uiLanguage, 1041);
  EXPECT_EQ(WinApiLayer().uiCodePage, 932u);
  wchar_t out[64] = {};
  EXPECT_EQ(LoadStringForLanguage(japanese, 60130, out, 64), 21);
  EXPECT_STREQ(out, L"Buffering in Japanese");
  // The program's own strings are English: not found in the Japanese table.
  EXPECT_EQ(LoadStringForLanguage(nullptr, 60130, out, 64), -1);

  // Resets to the program's own module before freeing the library, so later tests see English and
  // hold no handle to the freed module.
  InitUiLanguage(GetModuleHandleW(nullptr));
  EXPECT_EQ(WinApiLayer().uiLanguage, 1033);
  EXPECT_EQ(WinApiLayer().uiCodePage, 1252u);
  FreeLibrary(japanese);
}

// Runs a file dialog on this thread while a helper thread plays the user:
// it waits until the dialog shows, records where it stands then and again
// just before it answers, then types a name and presses Open, or presses
// Cancel.
struct DialogUser {
  std::wstring typed;  // empty: cancel
  // Where the dialog stood when it first became visible and again just before the answer.
  RECT shownRect = {};
  RECT answeredRect = {};
  bool sawDialog = false;
  HWND dialog = nullptr;
  // Records which control received the typed text, for the failure messages.
  int boxId = 0;
};

void PlayUser(DialogUser* user, const wchar_t* title) {
  // The window is found as soon as it exists, hidden while it initialises
  // (a loaded machine takes over a second); where it stands counts from
  // when the user can see it.
  for (int i = 0; i < 1000 && !(user->dialog && IsWindowVisible(user->dialog)); ++i) {
    Sleep(10);
    if (!user->dialog) user->dialog = FindWindowW(L"#32770", title);
  }
  // If the dialog never shows, sawDialog stays false and the test's ASSERT fails.
  if (!user->dialog || !IsWindowVisible(user->dialog)) return;
  user->sawDialog = true;
  GetWindowRect(user->dialog, &user->shownRect);
  Sleep(300);  // a user's pause, in which the dialog must stay where it showed
  GetWindowRect(user->dialog, &user->answeredRect);
  if (user->typed.empty()) {
    // A posted IDCANCEL closes the dialog as the Cancel button does.
    PostMessageW(user->dialog, WM_COMMAND, IDCANCEL, 0);
    return;
  }
  // Typed into the file-name box, whichever of the two boxes the dialog has.
  HWND box = GetDlgItem(user->dialog, 1148);
  // When control 1148 holds an Edit child, the text goes into that child, and boxId then records
  // the child's id.
  if (HWND edit = box ? FindWindowExW(box, nullptr, L"Edit", nullptr) : nullptr) box = edit;
  if (!box) box = GetDlgItem(user->dialog, 1152);
  user->boxId = box ? GetDlgCtrlID(box) : 0;
  SetWindowTextW(box, user->typed.c_str());
  // IDOK acts as pressing Open with the typed name.
  PostMessageW(user->dialog, WM_COMMAND, IDOK, 0);
}

TEST_P(ApiModes, FileDialogCancelAndOpen) {
  ScopedApiMode mode(GetParam());
  // The owner spans 200..800 by 150..650, so its centre is (500, 400), the point the checks below
  // expect.
  HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP | WS_VISIBLE, 200, 150, 600, 500, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(owner, nullptr);
  const wchar_t* title = GetParam() ? L"Open 9x" : L"Open W";
  for (bool cancel : {true, false}) {
    // On cancel this preset text must come back untouched.
    wchar_t file[260] = L"initial.mp4";
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner;
    // Each filter is a description and a pattern, and the list ends with a double terminator.
    ofn.lpstrFilter = L"Clips\0*.mp4\0All files\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = 260;
    ofn.lpstrTitle = title;
    ofn.Flags = OFN_EXPLORER | OFN_ENABLEHOOK;
    ofn.lpfnHook = FileDialogHookProc;
    DialogUser user;
    const std::wstring chosen = TempPath(L"chosen_é.mp4");
    if (!cancel) user.typed = chosen;
    // The helper starts first because GetOpenFileNameW blocks this thread until the dialog closes.
    // It is joined once the call has returned.
    std::thread helper(PlayUser, &user, title);
    const BOOL result = WinApi().GetOpenFileNameW(&ofn);
    helper.join();
    ASSERT_TRUE(user.sawDialog);
    if (cancel) {
      EXPECT_FALSE(result);
      EXPECT_STREQ(file, L"initial.mp4");
    } else {
      EXPECT_TRUE(result) << user.boxId;
      EXPECT_STREQ(file, chosen.c_str()) << user.boxId;
      // nFileOffset points just past the last backslash, at the bare file name.
      EXPECT_EQ(std::wstring(file + ofn.nFileOffset), chosen.substr(chosen.rfind(L'\\') + 1));
    }
    // The hook centred the dialog over its owner before it showed, and it
    // stayed there.
    const struct {
      const char* when;
      RECT rect;
    } seen[] = {{"shown", user.shownRect}, {"answered", user.answeredRect}};
    for (const auto& s : seen) {
      // The centre is (left+right)/2; for example, a dialog spanning 300..700 gives 500, within
      // the 2-pixel tolerance.
      EXPECT_NEAR((s.rect.left + s.rect.right) / 2, 500, 2) << s.when << (cancel ? ", cancel" : ", open");
      EXPECT_NEAR((s.rect.top + s.rect.bottom) / 2, 400, 2) << s.when << (cancel ? ", cancel" : ", open");
    }
  }
  DestroyWindow(owner);
}

}  // namespace
