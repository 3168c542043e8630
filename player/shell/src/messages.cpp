/*
 * Shows the player's user messages and writes its optional instrument log. ShowMessage turns a
 * string resource id and an argument into text, or takes the argument as the text when the id is
 * 0. It then shows that text in a message box, or, while instrument logging is on, writes it as
 * one log line instead and returns 0. Logging is on only while the kInstrumentTesting setting
 * holds a non-empty file name, which every log write reads again. The message box function can be
 * replaced for tests through an atomic pointer.
 */
#include "shell/messages.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "shell/portable/message_text.h"
#include "shell/portable/settings_values.h"
#include "shell/settings_store.h"
#include "shell/win_api_table.h"

namespace {

// Null means the real MessageBoxW is used; SetMessageBoxForTesting swaps in another function.
std::atomic<MessageBoxFunction> g_messageBox{nullptr};

int Box(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style) {
  MessageBoxFunction f = g_messageBox.load();
  return (f ? f : &MessageBoxW)(owner, text, caption, style);
}

std::string Utf8(const wchar_t* text) {
  // The first call only measures, and the count includes the terminator, so 1 or less means empty
  // text or a failed conversion.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return std::string();
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  // Drops the terminator that the second call wrote into the string's own characters.
  out.pop_back();
  return out;
}

// InstrumentLogText adds no line end of its own, so every ShowMessage log entry gets one here.
void LogLine(HINSTANCE instance, const wchar_t* text) {
  std::wstring line(text);
  line += L'\n';
  InstrumentLogText(instance, line.c_str());
}

}  // namespace

HWND PlayerMainWindow(HINSTANCE instance) {
  wchar_t className[64];
  // The main window's class name is string resource 3 of the module; if it cannot be loaded, boxes
  // get no owner.
  if (WinApi().LoadStringW(instance, 3, className, 64) <= 0) return nullptr;
  return WinApi().FindWindowW(className, nullptr);
}

int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style) {
  return Box(owner, text, caption, style);
}

void SetMessageBoxForTesting(MessageBoxFunction function) { g_messageBox.store(function); }

int IsInstrumentLogOn(HINSTANCE instance) {
  wchar_t name[kSettingStringCapacity] = {};
  return ReadSettingStringById(instance, shell::kInstrumentTesting, name) && name[0] != 0 ? 1 : 0;
}

void InstrumentLogText(HINSTANCE instance, const wchar_t* text) {
  wchar_t name[kSettingStringCapacity] = {};
  if (!text || !ReadSettingStringById(instance, shell::kInstrumentTesting, name) || name[0] == 0) return;
  // The file is opened and closed on every call, so each line reaches the file at once and the
  // setting can change between calls.
  FILE* file = _wfopen(name, L"a+");
  if (!file) return;
  // A lone line break is written bare, with no time prefix.
  if (text[0] == L'\n' && text[1] == 0) {
    std::fputs("\n", file);
  } else {
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    char prefix[20];
    shell::FormatLogTimePrefix(now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
                               prefix);
    std::fputs(prefix, file);
    std::fputs(Utf8(text).c_str(), file);
  }
  std::fclose(file);
}

void InstrumentLog(HINSTANCE instance, const wchar_t* format, ...) {
  if (!format || !IsInstrumentLogOn(instance)) return;
  // A lone line break skips formatting so that InstrumentLogText writes it without a timestamp.
  if (format[0] == L'\n' && format[1] == 0) {
    InstrumentLogText(instance, format);
    return;
  }
  wchar_t text[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vswprintf(text, 1024, format, args);
  va_end(args);
  // A line longer than the buffer is cut, never left unterminated.
  if (n < 0) text[1023] = 0;
  InstrumentLogText(instance, text);
}

int ShowMessage(HINSTANCE instance, UINT id, const wchar_t* argument, UINT style) {
  const bool logOn = IsInstrumentLogOn(instance) != 0;
  // Id 0 means the argument is already the final text, and it gets no caption.
  if (id == 0) {
    if (logOn) {
      LogLine(instance, argument ? argument : L"");
      return 0;
    }
    return Box(PlayerMainWindow(instance), argument, nullptr, style);
  }
  const shell::MessageLook look = shell::MessageLookFor(id, style);
  wchar_t caption[shell::kMessageCapacity] = {};
  // A caption that fails to load falls back to an empty one rather than to no caption.
  if (look.captionId != 0 && WinApi().LoadStringW(instance, look.captionId, caption, shell::kMessageCapacity) <= 0)
    caption[0] = 0;

  wchar_t pattern[shell::kMessageCapacity] = {};
  wchar_t text[shell::kMessageCapacity] = {};
  const bool found = WinApi().LoadStringW(instance, id, pattern, shell::kMessageCapacity) > 0;
  if (!found && shell::IsServerStatusId(id)) {
    // A server status without a text of its own: named, with the server's reason.
    shell::FormatServerStatusText(id, reinterpret_cast<const char16_t*>(argument), reinterpret_cast<char16_t*>(text),
                                  shell::kMessageCapacity);
    if (logOn) {
      LogLine(instance, text);
      return 0;
    }
    return Box(PlayerMainWindow(instance), text, look.captionId ? caption : nullptr, look.style | MB_SETFOREGROUND);
  }
  if (!found) {
    // An id with no string resource is still shown, as generated text under a debug caption and
    // without MB_SETFOREGROUND.
    shell::FormatMissingStringText(id, reinterpret_cast<char16_t*>(text), shell::kMessageCapacity);
    if (logOn) {
      LogLine(instance, text);
      return 0;
    }
    return Box(PlayerMainWindow(instance), text, L"!! Debug Message !!", look.style);
  }
  // The loaded string is a pattern that the argument is placed into.
  shell::FormatMessageText(reinterpret_cast<const char16_t*>(pattern), reinterpret_cast<const char16_t*>(argument),
                           reinterpret_cast<char16_t*>(text), shell::kMessageCapacity);
  if (logOn) {
    LogLine(instance, text);
    return 0;
  }
  return Box(PlayerMainWindow(instance), text, look.captionId ? caption : nullptr, look.style | MB_SETFOREGROUND);
}
