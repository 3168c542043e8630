// A refused start's reason, for a host: the engine answers StartEncode with
// a code alone and leaves why (a source's sound the audio encoder does not
// take) as the thread's error information.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

namespace mediaengine {

// Before the start: what an earlier call left is not this start's reason.
inline void ClearStartReason() { SetErrorInfo(0, nullptr); }

// After a refused start: the reason the engine left, or empty.
inline std::wstring TakeStartReason() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return {};
  std::wstring reason;
  BSTR source = nullptr, description = nullptr;
  if (SUCCEEDED(info->GetSource(&source)) && source && std::wstring(source) == L"KRMedia.KRMedia.1" &&
      SUCCEEDED(info->GetDescription(&description)) && description)
    reason = description;
  SysFreeString(source);
  SysFreeString(description);
  info->Release();
  return reason;
}

}  // namespace mediaengine
