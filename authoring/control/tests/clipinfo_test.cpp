// The clip texts, device ids and selections, the refusals of the profile
// and session methods, and the collections, on the control inside the test
// program (no engine: what needs one runs on the real engine in the road
// test).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "control_testing.h"

namespace {

using E = EventSink::Event;

// Runs the control inside the test program with no engine attached. Every helper goes through the
// control's IDispatch by DISPID, so the tests exercise the same argument checks a host reaches.
class ClipInfo : public InProcessControl {
 protected:
  IDispatch* D() { return dispatch_.Get(); }
  // A method's long result; `outs` (if any) follow `in`.
  LONG Method(DISPID id, std::vector<VARIANT> in, Outs* outs = nullptr) {
    // The by-reference out slots go after the caller's inputs, so a method that takes values and
    // returns values gets them all in one argument list.
    if (outs)
      for (VARIANT& ref : outs->refs) in.push_back(ref);
    Call c;
    Invoke(D(), id, DISPATCH_METHOD, std::move(in), &c);
    // The call itself is expected to succeed even when the control refuses the input. A refusal
    // shows only in the returned long and in a KRError event.
    EXPECT_EQ(c.hr, S_OK) << id;
    // This long is the method's own result, such as 0x800A03FB. Callers cast it to uint32_t so it
    // compares with the hex codes in the tables.
    return Result(c);
  }
  // Renders the returned collection as comma-joined text. The tests below expect "null" where the
  // control refuses the request.
  std::wstring Collection(DISPID id, std::vector<VARIANT> in) { return CollectionText(D(), id, std::move(in)); }
  std::wstring MetaData() {
    // Method 63 fills five out texts. Outs::Text joins them with commas, so two empty texts show
    // as ",," in "PG,,Title,,(c) 2026".
    Outs outs(5);
    EXPECT_EQ(Method(63, {}, &outs), S_OK);
    return outs.Text();
  }
};

TEST_F(ClipInfo, SetMetaDataStoresEachTextOrRefusesTheCall) {
  const atl::Bstr title(L"Title"), copyright(L"(c) 2026"), description(L"A clip"), rating(L"PG");
  const atl::Bstr longest(std::wstring(255, L'a').c_str()), tooLong(std::wstring(300, L'b').c_str()), empty(L"");
  // The rows run in order on one control. A refused row stores nothing, so its stored column
  // repeats what the row before it left.
  const struct {
    const char* name;
    std::vector<VARIANT> args;
    uint32_t result;
    std::vector<E> events;
    std::wstring stored;
  } cases[] = {
      {"all five", {VText(title), VText(longest), VText(copyright), VText(description), VText(rating)}, 0, {},
       L"Title," + std::wstring(255, L'a') + L",(c) 2026,A clip,PG"},
      {"a 300-character author is stored empty, the others go in",
       {VText(rating), VText(tooLong), VText(title), VText(empty), VText(copyright)}, 0x800A03FB,
       {KRError(0x800A03FB, L"The given string is too long")}, L"PG,,Title,,(c) 2026"},
      {"a number as rating stores nothing",
       {VText(title), VText(title), VText(title), VText(title), V(5)}, 0x800A03F4,
       {KRError(0x800A03F4, L"Bad parameter")}, L"PG,,Title,,(c) 2026"},
      {"a missing text (empty VARIANT) stores nothing",
       {None(), VText(title), VText(title), VText(title), VText(title)}, 0x800A03F4,
       {KRError(0x800A03F4, L"Bad parameter")}, L"PG,,Title,,(c) 2026"},
  };
  // Clearing the events per row means each row's expectation holds only the events that its own
  // call raised.
  for (const auto& c : cases) {
    sink_.events.clear();
    EXPECT_EQ(static_cast<uint32_t>(Method(62, c.args)), c.result) << c.name;
    EXPECT_EQ(sink_.events, c.events) << c.name;
    EXPECT_EQ(MetaData(), c.stored) << c.name;
  }
  // The collection: the same texts in the same order, its own copies.
  EXPECT_EQ(Collection(87, {}), L"PG,,Title,,(c) 2026");
}

TEST_F(ClipInfo, DeviceIdsAndSelectionsRefuseWhatIsOutOfRange) {
  // Seeds the device indices that method 64 reads back. Index 0 gives the video index "3" and
  // index 1 gives the audio index "1".
  control_->Records().application.videoDeviceIndex = 3;
  control_->Records().application.audioDeviceIndex = 1;
  const struct {
    DISPID id;
    LONG value;
    uint32_t result;
    const wchar_t* out;  // null: no out parameter
    const wchar_t* report;
  } cases[] = {
      {64, 0, 0, L"3", nullptr},
      {64, 1, 0, L"1", nullptr},
      {64, 2, 0x800A03F3, L"", L"Invalid value"},
      {64, -1, 0x800A03F3, L"", L"Invalid value"},
      {52, 5, 0x800A03EF, nullptr, L"Invalid device ID"},
      {51, -1, 0x800A03EF, nullptr, L"Invalid device ID"},
      // In range: the engine is asked, and there is none.
      {52, 4, 0x800A03F1, nullptr, L"Interface not found"},
  };
  for (const auto& c : cases) {
    sink_.events.clear();
    // An out slot is added only for rows that read back. The select rows (51, 52) get Outs(0), so
    // the call carries the value alone.
    Outs outs(c.out ? 1 : 0);
    EXPECT_EQ(static_cast<uint32_t>(Method(c.id, {V(c.value)}, &outs)), c.result) << c.id << " " << c.value;
    if (c.out) {
      EXPECT_EQ(outs.Text(), c.out) << c.value;
    }
    // Rows with a report expect exactly one KRError carrying the row's own code. Rows without a
    // report expect no events.
    const std::vector<E> expected =
        c.report ? std::vector<E>{KRError(c.result, c.report)} : std::vector<E>{};
    EXPECT_EQ(sink_.events, expected) << c.id << " " << c.value;
  }
  // A refused selection changes nothing.
  EXPECT_EQ(control_->Records().application.audioDeviceIndex, 1);
  // The read returns "3,1", the two indices seeded above. This shows that none of the refused rows
  // moved either index.
  EXPECT_EQ(Collection(92, {V(4), V(0), V(0)}), L"3,1");
}

TEST_F(ClipInfo, ProfileAndSessionMethodsRefuseBeforeTheEngine) {
  const atl::Bstr name(L"C:\\settings\\job.krs");
  // The rows show the order of checks. A wrong argument type is refused first, then a running
  // state (3), and only then is the missing engine reported.
  const struct {
    DISPID id;
    VARIANT name;
    int runState;
    uint32_t result;
    const wchar_t* report;
  } cases[] = {
      {57, V(3), 0, 0x800A03F4, L"Bad parameter"},
      {55, None(), 0, 0x800A03F4, L"Bad parameter"},
      {54, V(1), 0, 0x800A03F4, L"Bad parameter"},
      {54, VText(name), 3, 0x800A0407, L"The control must be stopped, it should not be playing"},
      {58, VText(name), 3, 0x800A0407, L"The control must be stopped, it should not be playing"},
      {57, VText(name), 3, 0x800A03F1, L"Interface not found"},  // a save may run during a run
      {58, VText(name), 0, 0x800A03F1, L"Interface not found"},
  };
  for (const auto& c : cases) {
    sink_.events.clear();
    // The run state is set directly, so no engine is needed to put the control into a run.
    control_->SetRunState(c.runState);
    EXPECT_EQ(static_cast<uint32_t>(Method(c.id, {c.name})), c.result) << c.id;
    EXPECT_EQ(sink_.events, (std::vector<E>{KRError(c.result, c.report)})) << c.id;
  }
  // Sets the state back to 0, the state used by the rows that expect no run.
  control_->SetRunState(0);
}

TEST_F(ClipInfo, ConfigurationCollectionsPackTheirGroup) {
  // Stores three ports. The row with id 5 reads them back as "7070,5004,5005".
  ASSERT_EQ(Method(72, {V(7070), V(5004), V(5005)}), S_OK);
  auto& entry = control_->Records().audio.stream[2];
  // The stream entry's enabled field of 1 comes back as -1 in the row with id 3 and first 2.
  entry = {2, 1, 11025, 16000, 2};  // AAC, enabled
  const struct {
    LONG id, first;
    const wchar_t* items;
    uint32_t code;
    const wchar_t* report;
  } cases[] = {
      {5, 0, L"7070,5004,5005", 0, nullptr},
      {3, 2, L"2,-1,11025,16000,2", 0, nullptr},
      {1, 0, L"null", 0x800A03F4, L"Bad parameter"},
      {2, 0, L"null", 0x800A03F4, L"Bad parameter"},
      {6, 0, L"null", 0x800A03F4, L"Bad parameter"},
      {0, 0, L"null", 0x800A03F1, L"Interface not found"},  // the capture format needs the engine
  };
  for (const auto& c : cases) {
    sink_.events.clear();
    // Each read passes the group id and the first index, with the third argument always 0.
    EXPECT_EQ(Collection(92, {V(c.id), V(c.first), V(0)}), c.items) << c.id;
    const std::vector<E> expected = c.report ? std::vector<E>{KRError(c.code, c.report)} : std::vector<E>{};
    EXPECT_EQ(sink_.events, expected) << c.id;
  }
  sink_.events.clear();
  // Id 2 here is refused with Invalid device ID, and the collection comes back as "null".
  EXPECT_EQ(Collection(86, {V(2)}), L"null");
  EXPECT_EQ(sink_.events, (std::vector<E>{KRError(0x800A03EF, L"Invalid device ID")}));
}

}  // namespace
