// The test-open of a file with
// the text of its failure.
#pragma once

#include <windows.h>

#include <string>

namespace scrivel {

// The failure cause of opening `path` for reading (others may read, not
// write) or, with `write`, for writing (made when missing, not truncated);
// 0 when it opened.
int TestOpen(const std::wstring& path, bool write);
// The text of a failed open ("%s could not be located." ...), empty for a
// cause without one.
std::wstring FileFailureText(HINSTANCE module, int cause, const std::wstring& path);

}  // namespace scrivel
