/*
 * Checks whether a file can be opened for reading or writing and reports the cause if it cannot,
 * then turns such a cause into message text drawn from the module's string resources.
 */
#include "scrivel/app_text.h"

#include "appframe/file.h"
#include "scrivel/command_line.h"
#include "window/gdi.h"

namespace scrivel {

int TestOpen(const std::wstring& path, bool write) {
  appf::File file;
  appf::FileError error;
  // Writing creates a missing file but keeps the contents of an existing one. Reading lets others
  // read the file but not write it while it is open.
  const unsigned mode = write ? appf::File::kWrite | appf::File::kCreate | appf::File::kNoTruncate
                              : appf::File::kRead | appf::File::kShareDenyWrite;
  if (file.Open(path, mode, &error)) return 0;
  // A successful open returns 0. A failed one returns the error's cause as an int.
  return static_cast<int>(error.cause);
}

std::wstring FileFailureText(HINSTANCE module, int cause, const std::wstring& path) {
  // The path and each resource string are copied unit by unit into UTF-16 for FileErrorText, which
  // fetches its texts by id through this lambda.
  const std::u16string text = FileErrorText(cause, std::u16string(path.begin(), path.end()), [module](unsigned id) {
    const std::wstring s = win::LoadText(module, id);
    return std::u16string(s.begin(), s.end());
  });
  return std::wstring(text.begin(), text.end());
}

}  // namespace scrivel
