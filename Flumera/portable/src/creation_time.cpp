/*
 * Formats a UtcTime as the archive's ISO 8601 basic UTC stamp, every field zero-padded.
 */
#include "flumera/creation_time.h"

#include <cstdio>

namespace flumera {

std::string CreationStamp(const UtcTime& t) {
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%04u%02u%02uT%02u%02u%02u.%03uZ", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.milliseconds);
  return stamp;
}

}  // namespace flumera
