// The graph events the control takes and the records it reads from them:
// always within the event's length and each field's size (ASan watches the
// reads natively; every block here is allocated at its exact length).
#include "ctlvane/events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace ctlvane;

// Each row pairs an event code with whether IsHandledEvent takes it; accepted codes sit next to
// refused ones on both sides, and a negative code is included, so a range check that is off by one
// fails a row.
TEST(GraphEvents, HandledCodes) {
  const struct {
    int32_t code;
    bool handled;
  } rows[] = {{0, true},     {1, true},      {2, false},     {32771, false}, {32772, true},
              {32779, true}, {32780, false}, {32781, true},  {32782, false}, {32787, false},
              {32788, true}, {32790, true},  {32791, true},  {32792, false}, {-1, false}};
  // The code goes into the failure message so a failing row names itself.
  for (const auto& r : rows) EXPECT_EQ(IsHandledEvent(r.code), r.handled) << r.code;
}

// A block of exactly `bytes` bytes on the heap, so a read past it is seen.
std::unique_ptr<unsigned char[]> Block(const std::vector<unsigned char>& bytes) {
  auto b = std::make_unique<unsigned char[]>(bytes.size());
  // memcpy with a null source is undefined even for zero bytes, and an empty vector's data() may
  // be null, so the copy is skipped for an empty block.
  if (!bytes.empty()) std::memcpy(b.get(), bytes.data(), bytes.size());
  return b;
}

// Layout of the record: a 4-byte word at 0 in host byte order, a 32-byte address field at 4 and a
// 256-byte text field at 36, 292 bytes in all; total cuts it shorter or pads it with zeros.
std::vector<unsigned char> Record(uint32_t word, const std::string& address, const std::string& text,
                                  size_t total = 292) {
  // Built at 292 or more so the copies at fixed offsets stay in bounds, then cut: total 10 keeps
  // the word and the address bytes "127.0." only.
  std::vector<unsigned char> r(total < 292 ? 292 : total, 0);
  std::memcpy(r.data(), &word, 4);
  // An address or text of a field's full size leaves that field with no zero byte.
  std::memcpy(r.data() + 4, address.data(), address.size() < 32 ? address.size() : 32);
  std::memcpy(r.data() + 36, text.data(), text.size() < 256 ? text.size() : 256);
  r.resize(total);
  return r;
}

// The expected fields follow the length: 39 bytes leave 39 - 36 = 3 text bytes, "abc"; 4 bytes
// give the word alone; 3 bytes cannot hold the word and are refused.
TEST(GraphEvents, ClientRecordsAreReadWithinTheirLengthAndFields) {
  const std::string unterminatedAddress(32, '7');  // fills its field, no zero
  const std::string longText(256, 'x');            // fills its field, no zero
  const struct {
    const char* what;
    std::vector<unsigned char> bytes;
    bool read;
    uint32_t word;
    std::string address, text;
  } rows[] = {
      {"the streamer's record", Record(12, "127.0.0.1", "ID: user=ann;pw=secret\n"), true, 12, "127.0.0.1",
       "ID: user=ann;pw=secret\n"},
      {"address filling its field", Record(3, unterminatedAddress, "pw"), true, 3, unterminatedAddress, "pw"},
      {"text filling its field, no terminator", Record(4, "10.0.0.2", longText), true, 4, "10.0.0.2",
       longText},
      {"status record of 36 bytes", Record(2, "192.168.1.9", "", 36), true, 2, "192.168.1.9", ""},
      {"cut inside the address", Record(5, "127.0.0.1", "", 10), true, 5, "127.0.", ""},
      {"cut inside the text", Record(6, "1.2.3.4", "abcdef", 39), true, 6, "1.2.3.4", "abc"},
      {"only the word", Record(7, "1.2.3.4", "", 4), true, 7, "", ""},
      {"too short for the word", Record(8, "", "", 3), false, 0, "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto block = Block(r.bytes);
    ClientRecord record;
    // ASSERT ends the test on a wrong result, so fields of a record that was wrongly read or
    // refused are never compared.
    ASSERT_EQ(ReadClientRecord(block.get(), r.bytes.size(), &record), r.read);
    if (!r.read) continue;
    EXPECT_EQ(record.word, r.word);
    EXPECT_EQ(record.address, r.address);
    EXPECT_EQ(record.text, r.text);
  }
  ClientRecord record;
  // A null block and a real block of length 0 must both be refused.
  EXPECT_FALSE(ReadClientRecord(nullptr, 292, &record)) << "no block";
  auto block = Block(Record(1, "1.1.1.1", ""));
  EXPECT_FALSE(ReadClientRecord(block.get(), 0, &record)) << "length 0";
}

// The port is the run of leading digits, so "8000 busy" gives 8000; text with no digit, a value
// past the long range or twenty digits is refused.
TEST(GraphEvents, PortTextIsReadWithinItsLength) {
  const struct {
    const char* what;
    std::string bytes;  // exactly what the block holds
    bool read;
    int32_t port;
  } rows[] = {
      {"terminated", std::string("7070", 5), true, 7070},
      {"no terminator", "554", true, 554},
      {"length cuts the digits", "80", true, 80},
      {"digits then other text", "8000 busy", true, 8000},
      {"no digit", "port", false, 0},
      {"empty text", std::string(1, '\0'), false, 0},
      {"larger than a long", "99999999999", false, 0},
      {"only 15 digits looked at", std::string(20, '1'), false, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto block = Block(std::vector<unsigned char>(r.bytes.begin(), r.bytes.end()));
    // Set to -1 before each call; it is compared only when the read succeeds.
    int32_t port = -1;
    ASSERT_EQ(ReadPortText(block.get(), r.bytes.size(), &port), r.read);
    if (r.read) {
      EXPECT_EQ(port, r.port);
    }
  }
  int32_t port = 0;
  EXPECT_FALSE(ReadPortText(nullptr, 5, &port));
  auto block = Block({'7', '0'});
  EXPECT_FALSE(ReadPortText(block.get(), 0, &port));
}

}  // namespace
