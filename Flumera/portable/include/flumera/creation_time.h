// The archive's recording stamp, the creation time its file's content texts
// carry: ISO 8601 basic form in UTC, "20020315T091502.007Z".
#pragma once

#include <string>

namespace flumera {

struct UtcTime {
  unsigned year, month, day, hour, minute, second, milliseconds;
};

// Milliseconds in three digits: ".7Z" for 007 would read as 700 ms.
std::string CreationStamp(const UtcTime& t);

}  // namespace flumera
