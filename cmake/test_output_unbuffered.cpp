// Linked into every Windows test program: stdout goes out as it is written,
// so a program that dies (a crash, or Wine ending it) keeps what it printed.
#include <cstdio>

namespace {

struct Unbuffered {
  Unbuffered() { std::setvbuf(stdout, nullptr, _IONBF, 0); }
} const unbuffered;

}  // namespace
