// What the host's settings dialogs ask of the control, on the engine
// double: the encoding frame-rate list, the capture sizes as texts (the
// double's array freed by the control), the driver's dialogs, a media
// file's facts (the current source's without the engine), the still image
// name before any image, and the still bitmap made from a header whose
// image size claims more than its block holds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "atl/module.h"
#include "run_testing.h"

namespace {

using namespace ctlvane;

class Stills : public Run {
 protected:
  void SetUp() override {
    Run::SetUp();
    ASSERT_NO_FATAL_FAILURE(Start());
  }
  // Method `id` with `in`, then `outs` out VARIANTs, then `after`; its
  // long result.
  LONG Call(DISPID id, std::vector<VARIANT> in, Outs* outs, std::vector<VARIANT> after = {}) {
    return CallMethod(D(), id, std::move(in), outs, std::move(after));
  }
  static VARIANT Rate(float rate) {
    VARIANT v;
    V_VT(&v) = VT_R4;
    V_R4(&v) = rate;
    return v;
  }
  // The codes of the KRError events fired since the last look.
  std::vector<uint32_t> Errors() { return TakeErrors(&sink_); }
};

TEST_F(Stills, EncodingFrameRatesForASourceRate) {
  const std::wstring thirty = L"3000,1500,1000,750,600,500,375,300,250,200,187,150,125,120,100,75,62,50,40,30,25,"
                              L"20,15,10,5,1";
  const struct {
    float rate;
    uint32_t result;
    std::wstring count;
    size_t elements;  // of the list; its first `count` items are the texts
    std::wstring texts;
    std::vector<uint32_t> errors;
  } rows[] = {
      {30.0f, 0, L"26", 3000, thirty, {}},
      {0.0f, 0, L"0", 0, L"", {}},
      {-2.0f, 0, L"0", 0, L"", {}},
      // Above 120 frames/s: refused before a list of that many elements is made.
      {120.01f, 0x800A03F4, L"0", 0, L"", {0x800A03F4}},
      {3.0e9f, 0x800A03F4, L"0", 0, L"", {0x800A03F4}},
  };
  for (const auto& r : rows) {
    Outs outs(2);
    EXPECT_EQ(static_cast<uint32_t>(Call(70, {Rate(r.rate)}, &outs, {V(1)})), r.result) << r.rate;
    EXPECT_EQ(VariantText(outs.held[0].Get()), r.count) << r.rate;
    EXPECT_EQ(Errors(), r.errors) << r.rate;
    if (r.result) {
      EXPECT_EQ(outs.held[1].Type(), VT_EMPTY) << r.rate;
      continue;
    }
    ASSERT_EQ(outs.held[1].Type(), VT_ARRAY | VT_BSTR) << r.rate;
    SAFEARRAY* list = V_ARRAY(&outs.held[1].Get());
    LONG lower = -1, upper = -2;
    SafeArrayGetLBound(list, 1, &lower);
    SafeArrayGetUBound(list, 1, &upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper + 1, static_cast<LONG>(r.elements)) << r.rate;
    std::wstring texts;
    for (LONG i = 0; i <= upper; ++i) {
      BSTR item = nullptr;
      ASSERT_EQ(SafeArrayGetElement(list, &i, &item), S_OK);
      const std::wstring text = item ? item : L"";
      SysFreeString(item);
      if (i < std::stol(r.count))
        texts += (i ? L"," : L"") + text;
      else
        EXPECT_EQ(text, L"") << "element " << i << " stays empty";
    }
    EXPECT_EQ(texts, r.texts) << r.rate;
  }
}

TEST_F(Stills, TheFrameRateListTypeChangesNothing) {
  for (LONG type : {0L, 1L, 7L}) {
    Outs outs(2);
    EXPECT_EQ(Call(70, {Rate(1.0f)}, &outs, {V(type)}), S_OK) << type;
    EXPECT_EQ(VariantText(outs.held[0].Get()), L"7") << type;
    EXPECT_EQ(ArrayText(outs.held[1].Get()).substr(0, 18), L"100,50,25,20,12,5,") << type;
  }
}

// Fifteen sizes from the engine: the first twelve as texts; the engine's
// array (its realloc) is freed by the control; all nine probes asked for.
TEST_F(Stills, CaptureSizesAsTextsAtMostTwelve) {
  EngineDoubleFacts facts = {};
  facts.captureSizeCount = 15;
  for (int i = 0; i < 15; ++i) {
    facts.captureSizes[i][0] = 128 + 16 * i;
    facts.captureSizes[i][1] = 96 + 12 * i;
  }
  facts.highestFrameRate = 29.5f;
  double_.SetFacts(&facts);
  Outs outs(3);
  EXPECT_EQ(Call(60, {}, &outs), S_OK);
  std::wstring expected;
  for (int i = 0; i < 12; ++i)
    expected += (i ? L"," : L"") + std::to_wstring(128 + 16 * i) + L"x" + std::to_wstring(96 + 12 * i);
  EXPECT_EQ(ArrayText(outs.held[1].Get()), expected);
  EXPECT_EQ(VariantText(outs.held[0].Get()), L"12");
  EXPECT_EQ(VariantText(outs.held[2].Get()), L"29.5");
  EXPECT_EQ(double_.Calls(), (Log{"Live.GetVideoCaptureCapabilities 0"}));
  EXPECT_TRUE(Errors().empty());

  // Two sizes: both; a refusal of the engine: reported, outputs at zero.
  facts.captureSizeCount = 2;
  double_.SetFacts(&facts);
  Outs two(3);
  EXPECT_EQ(Call(60, {}, &two), S_OK);
  EXPECT_EQ(ArrayText(two.held[1].Get()), L"128x96,144x108");
  EXPECT_EQ(VariantText(two.held[0].Get()), L"2");
  double_.Answer("Live.GetVideoCaptureCapabilities", static_cast<HRESULT>(0x800A0424));
  Outs refused(3);
  EXPECT_EQ(static_cast<uint32_t>(Call(60, {}, &refused)), 0x800A0424u);
  EXPECT_EQ(VariantText(refused.held[0].Get()), L"0");
  EXPECT_EQ(refused.held[1].Type(), VT_EMPTY);
  EXPECT_EQ(VariantText(refused.held[2].Get()), L"0");
  EXPECT_EQ(Errors(), std::vector<uint32_t>{0x800A0424u});
}

TEST_F(Stills, CaptureSizesAndDialogsWaitForTheEncodingToStop) {
  Control()->SetRunState(3);
  Outs outs(3);
  EXPECT_EQ(static_cast<uint32_t>(Call(60, {}, &outs)), 0x800A0407u);
  Outs none(0);
  EXPECT_EQ(static_cast<uint32_t>(Call(53, {V(1)}, &none)), 0x800A0407u);
  EXPECT_EQ(Errors(), (std::vector<uint32_t>{0x800A0407u, 0x800A0407u}));
  EXPECT_TRUE(double_.Calls().empty());
  Control()->SetRunState(1);
}

// Only the driver's source, format and display dialogs; after one the
// capture size the engine took becomes capWidth and capHeight.
TEST_F(Stills, DriverDialogsOneTwoAndFourOnly) {
  EngineDoubleFacts facts = {};
  facts.capture = {320, 240, 24, 15.0f};
  double_.SetFacts(&facts);
  const struct {
    LONG dialog;
    uint32_t result;
  } rows[] = {{3, 0x800A03F0}, {0, 0x800A03F0}, {5, 0x800A03F0}, {-1, 0x800A03F0}, {1, 0}, {2, 0}, {4, 0}};
  for (const auto& r : rows) {
    Outs none(0);
    EXPECT_EQ(static_cast<uint32_t>(Call(53, {V(r.dialog)}, &none)), r.result) << r.dialog;
    if (r.result) {
      EXPECT_EQ(Errors(), std::vector<uint32_t>{r.result}) << r.dialog;
      EXPECT_TRUE(double_.Calls().empty()) << r.dialog;
    } else {
      EXPECT_TRUE(Errors().empty()) << r.dialog;
      EXPECT_EQ(double_.Calls(), (Log{"Live.DisplayVideoCaptureDlg " + std::to_string(r.dialog) + " window",
                                      "Live.GetConfigVideoCapture"}));
    }
  }
  EXPECT_EQ(Get(D(), kCapWidth), L"320");
  EXPECT_EQ(Get(D(), kCapHeight), L"240");
  // A dialog the driver fails: reported, the size left alone.
  facts.capture = {176, 144, 24, 15.0f};
  double_.SetFacts(&facts);
  double_.Answer("Live.DisplayVideoCaptureDlg", E_FAIL);
  Outs none(0);
  EXPECT_EQ(Call(53, {V(2)}, &none), E_FAIL);
  EXPECT_EQ(Errors(), std::vector<uint32_t>{static_cast<uint32_t>(E_FAIL)});
  EXPECT_EQ(Get(D(), kCapWidth), L"320");
}

// The current source's facts come from what the srcFileName check kept;
// another file goes to the engine, and a name no filter opens is reported
// as an invalid file name with the engine's code returned.
TEST_F(Stills, FileFactsOfTheSourceWithoutTheEngineAndOfOtherFilesFromIt) {
  ASSERT_NO_FATAL_FAILURE(FileOf(176, 144, 12));
  double_.Calls();
  sink_.events.clear();
  Outs facts(7);
  EXPECT_EQ(Call(56, {VText(clip_)}, &facts), S_OK);
  EXPECT_EQ(facts.Text(), L"176,144,24,15,12,1,1");
  EXPECT_TRUE(double_.Calls().empty()) << "the engine left alone";
  EXPECT_EQ(CollectionText(D(), 91, {VText(clip_)}).substr(0, 11), L"176,144,24,") << "the collection alike";
  EXPECT_TRUE(double_.Calls().empty());

  const atl::Bstr other(L"C:\\clips\\other.mpg");
  Outs asked(7);
  EXPECT_EQ(Call(56, {VText(other)}, &asked), S_OK);
  EXPECT_EQ(double_.Calls(), (Log{"File.GetSourceFileInfo C:\\clips\\other.mpg"}));
  EXPECT_TRUE(Errors().empty());

  const struct {
    uint32_t engine, reported;
  } refusals[] = {{0x80040216, 0x800A03EC}, {0x800A03EC, 0x800A03EC}, {0x800A0404, 0x800A0404}, {0x80004005, 0x80004005}};
  for (const auto& r : refusals) {
    double_.Answer("File.GetSourceFileInfo", static_cast<HRESULT>(r.engine));
    Outs outs(7);
    EXPECT_EQ(static_cast<uint32_t>(Call(56, {VText(other)}, &outs)), r.engine);
    EXPECT_EQ(Errors(), std::vector<uint32_t>{r.reported}) << std::hex << r.engine;
    for (const atl::Variant& out : outs.held) EXPECT_EQ(out.Type(), VT_EMPTY) << "no outputs";
  }
  Outs notText(7);
  EXPECT_EQ(static_cast<uint32_t>(Call(56, {V(5)}, &notText)), 0x800A03F4u);
  EXPECT_EQ(Errors(), std::vector<uint32_t>{0x800A03F4u});
}

TEST_F(Stills, StillImageNameBeforeAnyImage) {
  // A control without an engine has none: the host's string stays.
  atl::ComPtr<IDispatch> bare;
  ASSERT_EQ(atl::Creator<CKRActiveCtrl>::Create(nullptr, IID_IDispatch, bare.OutVoid()), S_OK);
  BSTR held = SysAllocString(L"the host's own");
  VARIANT ref;
  V_VT(&ref) = VT_BYREF | VT_BSTR;
  V_BSTRREF(&ref) = &held;
  ::Call c;
  Invoke(bare.Get(), 68, DISPATCH_METHOD, {ref}, &c);
  EXPECT_EQ(Result(c), S_OK);
  EXPECT_EQ(std::wstring(held), L"the host's own");
  SysFreeString(held);
  // The defaults name the logo beside the module that holds the control.
  wchar_t module[MAX_PATH] = {};
  GetModuleFileNameW(atl::CurrentModule().Instance(), module, MAX_PATH);
  std::wstring folder(module);
  folder.resize(folder.find_last_of(L'\\'));
  Outs name(1);
  EXPECT_EQ(Call(68, {}, &name), S_OK);
  EXPECT_EQ(name.Text(), folder + L"\\KRlogo.bmp");
}

// The still bitmap copies no more than its block holds, whatever the
// header's image size says: the block ends at an inaccessible page.
TEST_F(Stills, StillBitmapCopiesOnlyWhatTheBlockHolds) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const size_t page = system.dwPageSize;
  auto* pages = static_cast<BYTE*>(VirtualAlloc(nullptr, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(pages, nullptr);
  DWORD was = 0;
  ASSERT_TRUE(VirtualProtect(pages + page, page, PAGE_NOACCESS, &was));
  const size_t held = 100;
  BYTE* bytes = pages + page - held;
  for (size_t i = 0; i < held; ++i) bytes[i] = static_cast<BYTE>(i + 1);
  BITMAPINFOHEADER header = {sizeof header, 176, 144, 1, 24, BI_RGB, 10000000, 0, 0, 0, 0};
  EXPECT_EQ(Control()->SetStillBitmap(&header, bytes, held), S_OK);
  HBITMAP bitmap = Control()->ShownStill();
  ASSERT_NE(bitmap, nullptr);
  DIBSECTION section = {};
  ASSERT_EQ(GetObjectW(bitmap, sizeof section, &section), static_cast<int>(sizeof section));
  const auto* bits = static_cast<const BYTE*>(section.dsBm.bmBits);
  EXPECT_EQ(std::memcmp(bits, bytes, held), 0);
  size_t nonZero = 0;
  for (size_t i = held; i < 176u * 3u * 144u; ++i) nonZero += bits[i] != 0;
  EXPECT_EQ(nonZero, 0u);
  // A header no section is made of: no bitmap, no report; null: reported.
  BITMAPINFOHEADER none = {sizeof none, 0, 0, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  EXPECT_EQ(static_cast<uint32_t>(Control()->SetStillBitmap(&none, bytes, held)), 0x800A03F5u);
  EXPECT_EQ(Control()->ShownStill(), nullptr);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(static_cast<uint32_t>(Control()->SetStillBitmap(nullptr, bytes, held)), 0x800A03F4u);
  EXPECT_EQ(Errors(), std::vector<uint32_t>{0x800A03F4u});
  VirtualFree(pages, 0, MEM_RELEASE);
}

// Arguments that are not what the methods take: reported, nothing asked.
TEST_F(Stills, StillImageArgumentsThatAreNoNameOrNoImage) {
  const atl::Bstr jpeg(L"C:\\out\\still.jpg"), png(L"C:\\out\\still.png"), none(L"C:\\out\\still");
  const std::wstring longName(256, L'a');
  const atl::Bstr tooLong(longName.c_str());
  BYTE block[64] = {};
  VARIANT image;
  V_VT(&image) = VT_UI1 | VT_BYREF;
  V_UI1REF(&image) = block;
  VARIANT nullImage = image;
  V_UI1REF(&nullImage) = nullptr;
  const struct {
    const char* what;
    DISPID id;
    std::vector<VARIANT> in;
    size_t outs;
    uint32_t result;
  } rows[] = {
      {"save: a number for a name", 66, {V(1), image}, 0, 0x800A03F4},
      {"save: no image", 66, {VText(jpeg), None()}, 0, 0x800A03F4},
      {"save: a null image", 66, {VText(jpeg), nullImage}, 0, 0x800A03F4},
      {"save: a byte for an image", 66, {VText(jpeg), V(7)}, 0, 0x800A03F4},
      {"save: png", 66, {VText(png), image}, 0, 0x800A0405},
      {"save: no extension", 66, {VText(none), image}, 0, 0x800A0405},
      {"still: a number for a name", 67, {V(1)}, 2, 0x800A03F4},
      {"still: 256 characters", 67, {VText(tooLong)}, 2, 0x800A03EC},
  };
  for (const auto& r : rows) {
    Outs outs(r.outs);
    std::vector<VARIANT> after;
    if (r.id == 67) after.push_back(VBool(false));
    EXPECT_EQ(static_cast<uint32_t>(Call(r.id, r.in, &outs, after)), r.result) << r.what;
    EXPECT_EQ(Errors(), std::vector<uint32_t>{r.result}) << r.what;
  }
  EXPECT_TRUE(double_.Calls().empty());
}

}  // namespace
