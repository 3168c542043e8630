/*
 * Builds the player's message texts into caller-supplied UTF-16 buffers, and answers a few lookups
 * that go with them. Every formatter writes through BoundedWriter. It keeps one unit for the
 * terminator, so output is cut at capacity - 1 and the returned length is the count actually
 * written. FormatMessageText substitutes at most one argument. Server-status ids map to a status
 * number by subtracting kServerStatusBase. MessageLookFor picks a caption id and style from an
 * id's decade and unit digit. The log helpers build a fixed 19-character time prefix and map a
 * pixel y to a 14-pixel row.
 */
#include "shell/portable/message_text.h"

namespace shell {
namespace {

// Appends to a buffer without ever writing past capacity. It always leaves room for the terminator
// that Finish stores.
class BoundedWriter {
 public:
  BoundedWriter(char16_t* out, size_t capacity) : out_(out), capacity_(capacity) {}
  void Put(char16_t c) {
    // The test `length_ + 1 < capacity_` holds the last slot for the terminator. Characters beyond
    // it are dropped silently. With capacity 5, "abc" followed by "defgh" keeps only "abcd".
    if (capacity_ != 0 && length_ + 1 < capacity_) out_[length_++] = c;
  }
  // A null string puts nothing, so a null argument vanishes from the output.
  void Put(const char16_t* s) {
    while (s && *s) Put(*s++);
  }
  size_t Finish() {
    // With capacity 0 nothing is ever written, not even the terminator, and the length stays 0.
    if (capacity_ != 0) out_[length_] = 0;
    return length_;
  }

 private:
  char16_t* out_;
  size_t capacity_;
  size_t length_ = 0;
};

}  // namespace

// Expands "%%" to "%" and the first "%s" to arg. Every other character, including a later "%s" or
// "%d", is copied as text. Example: "%s and %s" with "x" gives "x and %s".
size_t FormatMessageText(const char16_t* pattern, const char16_t* arg, char16_t* out,
                         size_t capacity) {
  BoundedWriter w(out, capacity);
  bool argUsed = false;
  for (const char16_t* p = pattern; p && *p; ++p) {
    // p[1] is read only after p[0] matched '%'. A lone trailing '%' therefore meets the terminator
    // here, falls to the else branch and is copied as is.
    if (p[0] == u'%' && p[1] == u'%') {
      w.Put(u'%');
      // Skips the second character of the pair; the loop's own ++p then moves past it.
      ++p;
    } else if (p[0] == u'%' && p[1] == u's' && !argUsed) {
      w.Put(arg);
      argUsed = true;
      ++p;
    } else {
      w.Put(*p);
    }
  }
  return w.Finish();
}

namespace {
// Collects decimal digits least significant first, then writes them back in reverse. The do-while
// makes 0 print as "0". 12 slots cover the 10 digits of the largest uint32_t.
void PutNumber(BoundedWriter& w, uint32_t value) {
  char16_t digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) w.Put(digits[--n]);
}
}  // namespace

size_t FormatMissingStringText(uint32_t id, char16_t* out, size_t capacity) {
  BoundedWriter w(out, capacity);
  w.Put(u"Unknown Error - No String in RC File: id=");
  PutNumber(w, id);
  return w.Finish();
}

// The subtraction is unsigned, so an id below kServerStatusBase wraps to a huge value and fails
// the range. In the tests, 50503 gives status 503.
bool IsServerStatusId(uint32_t id) {
  const uint32_t status = id - kServerStatusBase;
  return status >= 201 && status <= 599;
}

size_t FormatServerStatusText(uint32_t id, const char16_t* reason, char16_t* out, size_t capacity) {
  BoundedWriter w(out, capacity);
  const uint32_t status = id - kServerStatusBase;
  // A null or empty reason falls to the "Status N." wording instead.
  if (reason && *reason) {
    w.Put(u"Request denied by the server.  ");
    w.Put(reason);
    w.Put(u" (");
    PutNumber(w, status);
    w.Put(u").");
  } else {
    w.Put(u"Request denied by the server.  Status ");
    PutNumber(w, status);
    w.Put(u'.');
  }
  return w.Finish();
}

// Example: 51211 has unit 1 and decade 51210, so its caption is 59210 and the caller's style is
// kept. 51231 also gets caption 59231 - 1 = 59230 but with kExclamation. Units 0 and 9 never take
// a caption.
MessageLook MessageLookFor(uint32_t id, uint32_t callerStyle) {
  constexpr uint32_t kExclamation = 0x30;
  if (id == 50051) return {0, kExclamation};
  // 51181 through 51188 keep no caption and drop the caller's style to 0.
  if (id > 51180 && id < 51189) return {0, 0};
  const uint32_t unit = id % 10;
  const uint32_t decade = id - unit;
  if (unit >= 1 && unit <= 8) {
    if (decade == 51200 || decade == 51210 || decade == 51220) return {decade + 8000, callerStyle};
    if (decade == 51230) return {decade + 8000, kExclamation};
  }
  return {0, callerStyle};
}

// Writes exactly 20 chars: "MM/DD hh:mm:ss:mmm " and a terminator, so out needs 20 slots. Each
// two-digit field keeps only its last two digits. Milliseconds take three digits, e.g. 45 gives
// "045".
void FormatLogTimePrefix(unsigned month, unsigned day, unsigned hour, unsigned minute,
                         unsigned second, unsigned millisecond, char* out) {
  auto two = [&](unsigned v, char* at) {
    at[0] = static_cast<char>('0' + v / 10 % 10);
    at[1] = static_cast<char>('0' + v % 10);
  };
  two(month, out);
  out[2] = '/';
  two(day, out + 3);
  out[5] = ' ';
  two(hour, out + 6);
  out[8] = ':';
  two(minute, out + 9);
  out[11] = ':';
  two(second, out + 12);
  out[14] = ':';
  out[15] = static_cast<char>('0' + millisecond / 100 % 10);
  two(millisecond % 100, out + 16);
  out[18] = ' ';
  out[19] = 0;
}

// Rows are 14 pixels apart. y 0, 14, … 84 give rows 0 through 6, so 28 gives 2. Any other y, such
// as 15 or 98, gives -1.
int LogWindowRow(uint32_t y) {
  if (y > 84 || y % 14 != 0) return -1;
  return static_cast<int>(y / 14);
}

}  // namespace shell
