// The settings pages Input, Clip information, Codec, Profile (with Bandwidth
// and Setting) and Output driven as a user drives them (the dialog layer's
// driver types, clicks and reads the message boxes), with the real media
// engine behind the control: files of
// ffmpeg's, profiles through the properties-file stand-in, and the engine's
// fake capture devices, of which the first camera listed cannot be opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <strmif.h>
#include <uuids.h>

#include "command.h"
#include "control.h"
#include "control_testing.h"
#include "ctlvane/output_page.h"
#include "ctlvane/pages.h"
#include "ctlvane/rate_pages.h"
#include "dialog_driver.h"
#include "encode_host.h"  // first: it brings windows.h
#include <commctrl.h>
#include "fakecapture.h"
#include "host_testing.h"
#include "peers.h"
#include "resource.h"
#include "screen_shot.h"
#include "text.h"

namespace {

std::string Dir() { return TestDir() + "ctlpages\\"; }
constexpr int kTabsId = 0x3020;  // a sheet's tab strip
std::wstring WideOf(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A camera whose class is registered nowhere: listed, never opened.
const GUID kMissingCamera = {0x6B3E2AFF, 0x8C44, 0x4F1D, {0x9E, 0x27, 0x3A, 0x5C, 0x0B, 0x7D, 0x1E, 0x01}};

// The capture devices of the prefix: the camera that cannot be opened
// first, then the engine's fake camera and microphone.
void RegisterDevices() {
  IFilterMapper2* mapper = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                             reinterpret_cast<void**>(&mapper)),
            S_OK);
  REGFILTER2 data = {};
  data.dwVersion = 1;
  data.dwMerit = MERIT_DO_NOT_USE;
  const struct {
    const GUID* category;
    const GUID& clsid;
    const wchar_t* name;
  } devices[] = {{&CLSID_VideoInputDeviceCategory, kMissingCamera, L"Kestrune camera in use"},
                 {&CLSID_VideoInputDeviceCategory, CLSID_FakeVideoCapture, L"Kestrune fake camera 1"},
                 {&CLSID_AudioInputDeviceCategory, CLSID_FakeAudioCapture, L"Kestrune fake microphone 1"}};
  for (const auto& d : devices) {
    mapper->UnregisterFilter(d.category, d.name, d.clsid);
    EXPECT_EQ(mapper->RegisterFilter(d.clsid, d.name, nullptr, d.category, d.name, &data), S_OK);
  }
  mapper->Release();
}

std::string problem;

// A message box's text once it shows (by caption), then closed with OK.
std::wstring Dismiss(const std::wstring& caption, DWORD ms = 5000) {
  HWND box = dlgtest::WaitForWindow(caption, ms);
  if (!box) return L"(no box \"" + caption + L"\")";
  std::wstring text = dlgtest::MessageText(box);
  dlgtest::Press(box, IDOK);
  dlgtest::WaitUntilGone(box);
  return text;
}

std::wstring Text(unsigned id) { return Wide(LoadText(id)); }

class Pages : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::vector<std::string> failed =
        RegisterCompanions({"Medlark.dll", "KRVideoEncoder.dll", "KRStreamMux.dll", "KRStreamer.dll",
                            "KRFrameGrabber.dll", "Tonquill.dll", "KRPropertiesFile.dll", "KRFakeCapture.dll"});
    ASSERT_TRUE(failed.empty()) << failed[0] << " did not register";
    RegisterDevices();
    CreateDirectoryA(Dir().c_str(), nullptr);
    const Ran avi = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=15 "
                            "-f lavfi -i sine=frequency=440:sample_rate=8000 -c:a pcm_s16le -t 1 "
                            "-c:v rawvideo -pix_fmt bgr24 " + UnixPath(Dir() + "clip.avi"),
                            "ffmpeg-pages-avi", 60000);
    const Ran wav = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000 "
                            "-c:a pcm_s16le -t 1 " + UnixPath(Dir() + "tone.wav"),
                            "ffmpeg-pages-wav", 60000);
    if (avi.exitCode != 0 || wav.exitCode != 0) problem = "ffmpeg could not make the inputs: " + avi.output + wav.output;
  }
  void SetUp() override {
    if (!problem.empty()) GTEST_SKIP() << problem;
    ASSERT_TRUE(program_.Registered());
    container_ = std::make_unique<Container>(kProgramControlClass, RECT{700, 560, 1060, 820},
                                             RECT{20, 20, 340, 240}, RGB(0x30, 0x60, 0x30));
    ASSERT_NE(container_->ControlWindow(), nullptr) << "no engine";
  }
  void TearDown() override {
    program_.connection.reset();
    container_.reset();
  }
  IDispatch* D() { return container_->Dispatch(); }
  CKRActiveCtrl& C() { return *program_.made; }
  mediaengine::KRSettingsRecords& Committed() { return C().Settings().committed; }
  mediaengine::KRSettingsRecords& Working() { return C().Settings().working; }

  // The sheet opened on `page` while `steps` drive it from the script's
  // thread; the method's result (0 for OK, 0x800A0425 for Cancel).
  LONG Open(int page, const std::function<void(HWND)>& steps, const wchar_t* file = L"") {
    dlgtest::Script script([&] {
      HWND sheet = dlgtest::WaitForWindow(Text(456), 20000);
      if (sheet) steps(sheet);
    });
    const atl::Bstr text(file);
    Call c;
    Invoke(D(), 82, DISPATCH_METHOD, {V(page), VText(text)}, &c);
    script.Join();
    EXPECT_EQ(c.hr, S_OK);
    return Result(c);
  }
  static void Close(HWND sheet, int button) {
    EXPECT_TRUE(dlgtest::Press(sheet, button));
    EXPECT_TRUE(dlgtest::WaitUntilGone(sheet));
  }
  // A file source of the test's folder, committed.
  void UseFile(const char* name) {
    const atl::Bstr source(WideOf(Dir() + name).c_str());
    ASSERT_EQ(Put(D(), 12, V(0)), S_OK);
    ASSERT_EQ(Put(D(), 17, VText(source)), S_OK);
  }

  EventSink sink_{DIID__DScrivelControlEvents};
  ProgramControl program_{&sink_};
  std::unique_ptr<Container> container_;
};

// ---- Clip information ---------------------------------------------------------------

TEST_F(Pages, ClipInformation) {
  const std::wstring greek = L"\x0391\x03b8\x03ae\x03bd\x03b1";  // Athens
  const std::wstring japanese = L"\x6771\x4eac\x90fd";          // Tokyo
  struct Row {
    int edit;
    std::wstring typed;
    size_t kept;  // characters the edit keeps
  } rows[] = {{IDC_CLIP_AUTHOR, std::wstring(256, L'a'), 255},
              {IDC_CLIP_TITLE, greek, greek.size()},
              {IDC_CLIP_DESCRIPTION, japanese, japanese.size()}};
  std::u16string seenBeforeLeaving;
  const auto before = Committed();
  // Typed, seen in the working settings while the page is still shown, then
  // dropped by Cancel.
  EXPECT_NE(Open(2, [&](HWND sheet) {
              EXPECT_TRUE(dlgtest::Type(sheet, IDC_CLIP_RATING, L"PG"));
              dlgtest::WaitFor([&] { return RecordText(Working().output.rating) == u"PG"; });
              seenBeforeLeaving = RecordText(Working().output.rating);
              Close(sheet, IDCANCEL);
            }),
            0);
  EXPECT_EQ(seenBeforeLeaving, u"PG");
  EXPECT_EQ(std::memcmp(&before, &Committed(), sizeof before), 0) << "Cancel keeps the records";

  std::vector<std::wstring> shown;
  EXPECT_EQ(Open(2, [&](HWND sheet) {
              for (const Row& r : rows) {
                // The driver says false when the edit kept less than typed.
                dlgtest::Type(sheet, r.edit, r.typed);
                shown.push_back(dlgtest::Text(sheet, r.edit));
              }
              Close(sheet, IDOK);
            }),
            0);
  ASSERT_EQ(shown.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(shown[i].size(), rows[i].kept) << i;
  EXPECT_EQ(RecordText(Committed().output.author), std::u16string(255, u'a'));
  EXPECT_EQ(Wide(RecordText(Committed().output.title)), greek);
  EXPECT_EQ(Wide(RecordText(Committed().output.description)), japanese);
  // And back into the edits on the next opening.
  std::wstring titleAgain;
  Open(2, [&](HWND sheet) {
    titleAgain = dlgtest::Text(sheet, IDC_CLIP_TITLE);
    Close(sheet, IDCANCEL);
  });
  EXPECT_EQ(titleAgain, greek);
}

}  // namespace

// ---- Codec ---------------------------------------------------------------------------

// The Codec page inside the Profile page, opened with start code 4.
TEST_F(Pages, Codec) {
  UseFile("clip.avi");
  struct Row {
    const char* name;
    int mediaOut;
    uint32_t bandwidth;
    std::function<void(HWND)> steps;
  };
  bool aacBoxEnabled = true;
  int aacChecked = -1, amrAfterEvrc = -1, evrcListEnabled = -1, aacSelection = -1;
  std::wstring oneCodec, tooLow;
  bool audioGreyed = false;
  const Row rows[] = {
      {"streamed: no AAC, AMR or EVRC", 4, 121600,
       [&](HWND sheet) {
         aacBoxEnabled = dlgtest::Enabled(sheet, IDC_CODEC_AAC);
         aacChecked = dlgtest::CheckState(sheet, IDC_CODEC_AAC);
         if (dlgtest::CheckState(sheet, IDC_CODEC_AMR) != BST_CHECKED) dlgtest::Press(sheet, IDC_CODEC_AMR);
         dlgtest::Press(sheet, IDC_CODEC_EVRC);
         oneCodec = Dismiss(Text(ctlvane::kTextInvalidProperties));
         dlgtest::WaitFor([&] { return dlgtest::CheckState(sheet, IDC_CODEC_AMR) == BST_UNCHECKED; });
         amrAfterEvrc = dlgtest::CheckState(sheet, IDC_CODEC_AMR);
         Close(sheet, IDCANCEL);
       }},
      {"a completed AAC entry", 1, 121600,
       [&](HWND sheet) {
         aacSelection = dlgtest::Selection(sheet, IDC_CODEC_AAC_RATE);
         Close(sheet, IDCANCEL);
       }},
      {"EVRC below the bandwidth", 1, 7680,
       [&](HWND sheet) {
         dlgtest::Press(sheet, IDC_CODEC_EVRC);
         tooLow = Dismiss(Text(ctlvane::kTextInvalidProperties));
         evrcListEnabled = dlgtest::Enabled(sheet, IDC_CODEC_EVRC_RATE);
         Close(sheet, IDCANCEL);
       }},
  };
  for (const Row& r : rows) {
    ASSERT_EQ(Put(D(), 9, V(r.mediaOut)), S_OK) << r.name;
    Committed().output.bandwidth = r.bandwidth;
    // GSM-AMR 4750 alone: the AAC entry is made by completion.
    for (auto& e : Committed().audio.stream) e = {-1, 0, 0, 0, 0};
    Committed().audio.stream[0] = {0, 1, 8000, 4750, 1};
    Open(4, r.steps);
  }
  EXPECT_FALSE(aacBoxEnabled);
  EXPECT_EQ(aacChecked, BST_UNCHECKED);
  EXPECT_EQ(oneCodec, L"Only one Audio Codec may be streamed.");
  EXPECT_EQ(amrAfterEvrc, BST_UNCHECKED);
  EXPECT_EQ(aacSelection, 0) << "the 16000 bit/s option";
  EXPECT_EQ(tooLow,
            L"The specified bandwidth is too low to use this audio codec.  Please increase your bandwidth and try again.");
  EXPECT_EQ(evrcListEnabled, 0);

  // The AAC entry completion made: 11025 Hz, stereo, while the list shows
  // the 16000 bit/s option. Seen in the working settings once a choice is
  // stored.
  Committed().output.bandwidth = 121600;
  ASSERT_EQ(Put(D(), 9, V(1)), S_OK);
  mediaengine::KRAudioStreamEntry aac = {};
  Open(4, [&](HWND sheet) {
    dlgtest::Choose(sheet, IDC_CODEC_AMR_RATE, 1);
    dlgtest::WaitFor([&] { return Working().audio.stream[0].bitRate == 12200; });
    for (const auto& e : Working().audio.stream)
      if (e.codec == 2) aac = e;
    // Video only: every audio control greyed, and OK needs no codec.
    dlgtest::Choose(sheet, IDC_CODEC_STREAM_TYPE, 1);
    // The page greys them one by one on its own thread: wait for the last.
    audioGreyed = dlgtest::WaitFor([&] {
      for (int id : {IDC_CODEC_AMR, IDC_CODEC_AMR_RATE, IDC_CODEC_EVRC, IDC_CODEC_EVRC_RATE, IDC_CODEC_AAC,
                     IDC_CODEC_AAC_RATE})
        if (dlgtest::Enabled(sheet, id)) return false;
      return true;
    });
    dlgtest::Press(sheet, IDC_CODEC_AMR);  // greyed: nothing happens
    Close(sheet, IDOK);
  });
  EXPECT_EQ(aac.samplingRate, 11025);
  EXPECT_EQ(aac.channels, 2);
  EXPECT_EQ(aac.bitRate, 16000);
  EXPECT_TRUE(audioGreyed);
  EXPECT_EQ(Committed().output.streamType, 2);
}

// ---- Profile -------------------------------------------------------------------------

bool Shown(HWND sheet, int id) {
  HWND item = dlgtest::Find(sheet, id);
  return item && IsWindowVisible(item);
}

// The embedded sheet's shown tab, -1 when the Profile page is not shown.
int EmbeddedTab(HWND sheet) {
  HWND inner = dlgtest::Find(sheet, IDC_PROFILE_SHEET);
  if (!inner || !IsWindowVisible(inner)) return -1;
  DWORD_PTR index = static_cast<DWORD_PTR>(-1);
  SendMessageTimeoutW(GetDlgItem(inner, kTabsId), TCM_GETCURSEL, 0, 0, SMTO_NORMAL, 5000, &index);
  return static_cast<int>(static_cast<LRESULT>(index));
}

TEST_F(Pages, Profile) {
  UseFile("clip.avi");
  for (auto& e : Committed().audio.stream) e = {-1, 0, 0, 0, 0};
  Committed().audio.stream[0] = {0, 1, 8000, 4750, 1};
  Committed().output.bandwidth = 121600;
  int openedOn = -1, closedOn = -1;
  bool saveBefore = true, saveAfterUndo = false;
  std::wstring notAProfile;
  const std::string notes = Dir() + "notes.txt";
  // Start code 5: the Setting page inside the Profile page. Then Codec,
  // where a change and its undo keep Save offered, a file without ".krp"
  // is refused, and OK closes the sheet.
  EXPECT_EQ(Open(5, [&](HWND sheet) {
              dlgtest::WaitFor([&] { return EmbeddedTab(sheet) == 2; });
              openedOn = EmbeddedTab(sheet);
              dlgtest::ClickTab(GetDlgItem(dlgtest::Find(sheet, IDC_PROFILE_SHEET), kTabsId), 1);
              dlgtest::WaitFor([&] { return Shown(sheet, IDC_CODEC_AMR); });
              saveBefore = dlgtest::Enabled(sheet, IDC_PROFILE_SAVE);
              dlgtest::Choose(sheet, IDC_CODEC_AMR_RATE, 1);
              dlgtest::WaitFor([&] { return Working().audio.stream[0].bitRate == 12200; });
              dlgtest::Choose(sheet, IDC_CODEC_AMR_RATE, 0);
              dlgtest::WaitFor([&] { return Working().audio.stream[0].bitRate == 4750; });
              saveAfterUndo = dlgtest::Enabled(sheet, IDC_PROFILE_SAVE);
              dlgtest::Press(sheet, IDC_PROFILE_LOAD);
              if (HWND files = dlgtest::WaitForWindow(L"Open", 20000)) {
                const int field = dlgtest::Find(files, 0x47c) ? 0x47c : 0x480;
                dlgtest::WaitFor([&] { return dlgtest::Focused(files) != nullptr; });
                dlgtest::Type(files, field, WideOf(notes));
                dlgtest::Press(files, IDOK);
                notAProfile = Dismiss(Text(ctlvane::kTextInvalidProfile));
              }
              Close(sheet, IDOK);
            }),
            0);
  EXPECT_EQ(openedOn, 2);
  EXPECT_FALSE(saveBefore);
  EXPECT_TRUE(saveAfterUndo) << "the flag stays once set";
  EXPECT_EQ(notAProfile, WideOf(notes) + L" is not a valid profile. Please select another profile.");
  // A code that names no page: the Profile page again, on Codec.
  Open(0, [&](HWND sheet) {
    dlgtest::WaitFor([&] { return EmbeddedTab(sheet) == 1; });
    closedOn = EmbeddedTab(sheet);
    Close(sheet, IDCANCEL);
  });
  EXPECT_EQ(closedOn, 1);
}

// ---- Bandwidth -----------------------------------------------------------------------

constexpr int kBandwidthRows[] = {IDC_BANDWIDTH_ROW0, IDC_BANDWIDTH_ROW1, IDC_BANDWIDTH_ROW2, IDC_BANDWIDTH_ROW3,
                                  IDC_BANDWIDTH_ROW4, IDC_BANDWIDTH_ROW5, IDC_BANDWIDTH_CUSTOM};

// The checked radio button's row, -1 when none is.
int CheckedRow(HWND sheet) {
  for (size_t row = 0; row < std::size(kBandwidthRows); ++row)
    if (dlgtest::CheckState(sheet, kBandwidthRows[row]) == BST_CHECKED) return static_cast<int>(row);
  return -1;
}

// Typed into the focused edit: the text, or an empty edit.
void Replace(HWND sheet, int id, const std::wstring& text) {
  if (!text.empty()) {
    dlgtest::Type(sheet, id, text);
    return;
  }
  dlgtest::Type(sheet, id, L"x");
  dlgtest::Key(sheet, VK_BACK);
  dlgtest::WaitFor([&] { return dlgtest::Text(sheet, id).empty(); });
}

// The Bandwidth page inside the Profile page, opened with start code 3.
TEST_F(Pages, Bandwidth) {
  UseFile("clip.avi");
  // GSM-AMR at 4750 alone: every custom rate from 7700 leaves video room.
  for (auto& e : Committed().audio.stream) e = {-1, 0, 0, 0, 0};
  Committed().audio.stream[0] = {0, 1, 8000, 4750, 1};
  wchar_t separator[8] = {};
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, 8);
  const std::wstring range = std::wstring(L"Please specify a bandwidth between 7") + separator + L"700 and 1" + separator +
                             L"000" + separator + L"000.";
  struct Arrow {
    bool up;
    const wchar_t* shows;  // the edit after the step
  };
  struct Row {
    const char* name;
    uint32_t bandwidth;
    int row;                // checked on opening
    const wchar_t* typed;   // into Custom's edit; null for none
    std::vector<Arrow> arrows;
    int button;             // then pressed
    std::wstring message;   // the box it brings (caption 505), empty for none
    const wchar_t* retyped; // after the box, then OK; null: Cancel
    uint32_t committed;     // afterwards
  };
  const Row rows[] = {
      {"32000 is row 3", 32000, 3, nullptr, {}, IDOK, L"", nullptr, 32000},
      {"40000 is Custom", 40000, 6, nullptr, {}, IDOK, L"", nullptr, 40000},
      {"7699 refused, 7700 taken", 32000, 3, L"7699", {}, IDOK, range, L"7700", 7700},
      {"1000000 taken", 32000, 3, L"1000000", {}, IDOK, L"", nullptr, 1000000},
      {"an empty edit refused", 32000, 3, L"", {}, IDOK, range, nullptr, 32000},
      {"12a and Cancel: no message", 32000, 3, L"12a", {}, IDCANCEL, L"", nullptr, 32000},
      // The clamped step is proved by the next one, which starts from it.
      {"arrows at the top", 1000000, 6, nullptr, {{true, L"1000000"}, {false, L"999900"}}, IDCANCEL, L"", nullptr,
       1000000},
      {"arrows at the bottom", 1000000, 6, L"150", {{false, L"50"}, {false, L"1"}, {false, L"1"}, {true, L"101"}},
       IDOK, range, nullptr, 1000000},
  };
  for (const Row& r : rows) {
    Committed().output.bandwidth = r.bandwidth;
    int opened = -1;
    std::wstring label, shown, message;
    std::vector<std::wstring> steps;
    bool closed = false;
    Open(3, [&](HWND sheet) {
      dlgtest::WaitFor([&] { return Shown(sheet, IDC_BANDWIDTH_EDIT); });
      opened = CheckedRow(sheet);
      label = dlgtest::Text(sheet, IDC_BANDWIDTH_ROW3);
      shown = dlgtest::Text(sheet, IDC_BANDWIDTH_EDIT);
      if (r.typed) {
        if (opened != 6) dlgtest::Press(sheet, IDC_BANDWIDTH_CUSTOM);
        dlgtest::WaitFor([&] { return dlgtest::Enabled(sheet, IDC_BANDWIDTH_EDIT); });
        Replace(sheet, IDC_BANDWIDTH_EDIT, r.typed);
      }
      for (const Arrow& a : r.arrows) {
        dlgtest::SpinClick(sheet, IDC_BANDWIDTH_SPIN, a.up);
        dlgtest::WaitFor([&] { return dlgtest::Text(sheet, IDC_BANDWIDTH_EDIT) == a.shows; });
        steps.push_back(dlgtest::Text(sheet, IDC_BANDWIDTH_EDIT));
      }
      dlgtest::Press(sheet, r.button);
      if (!r.message.empty()) {
        message = Dismiss(Text(ctlvane::kTextInvalidBandwidth));
        if (r.retyped) {
          Replace(sheet, IDC_BANDWIDTH_EDIT, r.retyped);
          dlgtest::Press(sheet, IDOK);
        } else {
          dlgtest::Press(sheet, IDCANCEL);
        }
      }
      closed = dlgtest::WaitUntilGone(sheet);
    });
    EXPECT_EQ(opened, r.row) << r.name;
    EXPECT_EQ(label, std::wstring(L"40") + separator + L"000bps (32" + separator + L"000 actual)") << r.name;
    EXPECT_EQ(shown, std::to_wstring(r.bandwidth)) << r.name;
    ASSERT_EQ(steps.size(), r.arrows.size()) << r.name;
    for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i], r.arrows[i].shows) << r.name << " step " << i;
    EXPECT_EQ(message, r.message) << r.name;
    EXPECT_TRUE(closed) << r.name << ": the sheet stayed (a message box left?)";
    EXPECT_EQ(Committed().output.bandwidth, r.committed) << r.name;
  }
}

// ---- Setting -------------------------------------------------------------------------

// A drop-down's entries.
std::vector<std::wstring> Entries(HWND sheet, int id) {
  std::vector<std::wstring> texts;
  HWND list = dlgtest::Find(sheet, id);
  const int count = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    wchar_t text[64] = {};
    if (SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) < 63)
      SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    texts.push_back(text);
  }
  return texts;
}

// The Setting page inside the Profile page, opened with start code 5, in
// variable rate on a 15 frames per second file.
TEST_F(Pages, Setting) {
  UseFile("clip.avi");
  auto& video = Committed().video;
  Committed().output.bandwidth = 32000;
  Committed().output.streamType = 2;
  video.layers = 2;
  video.bitRate[0] = 10000;
  video.bitRate[1] = 32000;
  video.frameRate[0] = 5.0f;
  video.frameRate[1] = 15.0f;
  video.fixedIFrameInterval = 1;
  video.iFrameInterval = 10;
  std::wstring maximum, tooHigh, noIFrames, intervalAfter;
  std::vector<std::wstring> rates, maxRates, intervalMessages;
  int32_t minimumTaken = 0;
  bool intervalGreyed = false;
  const wchar_t* intervals[] = {L"0", L"65536", L"1e3"};
  EXPECT_EQ(Open(5, [&](HWND sheet) {
              dlgtest::WaitFor([&] { return Shown(sheet, IDC_SETTING_MIN_BITRATE); });
              maximum = dlgtest::Text(sheet, IDC_SETTING_MAX_BITRATE);
              rates = Entries(sheet, IDC_SETTING_MIN_RATE);
              maxRates = Entries(sheet, IDC_SETTING_MAX_RATE);
              // Above the bound: refused when the edit is left.
              dlgtest::Type(sheet, IDC_SETTING_MIN_BITRATE, L"16000");
              dlgtest::Focus(sheet, IDC_SETTING_MAX_RATE);
              tooHigh = Dismiss(Text(ctlvane::kTextInvalidProperties));
              dlgtest::Type(sheet, IDC_SETTING_MIN_BITRATE, L"15999");
              dlgtest::Focus(sheet, IDC_SETTING_MAX_RATE);
              dlgtest::WaitFor([&] { return Working().video.bitRate[0] == 15999; });
              minimumTaken = Working().video.bitRate[0];
              for (const wchar_t* typed : intervals) {
                dlgtest::Type(sheet, IDC_SETTING_INTERVAL, typed);
                dlgtest::Focus(sheet, IDC_SETTING_MAX_RATE);
                intervalMessages.push_back(Dismiss(Text(ctlvane::kTextInvalidIFrameInterval)));
              }
              // Emptied, then the I-frames box: the warning all the same,
              // and the last accepted interval back in the greyed edit.
              Replace(sheet, IDC_SETTING_INTERVAL, L"");
              dlgtest::Press(sheet, IDC_SETTING_IFRAMES);
              noIFrames = Dismiss(Text(ctlvane::kTextNoIFramesCaption));
              dlgtest::WaitFor([&] { return !dlgtest::Enabled(sheet, IDC_SETTING_INTERVAL); });
              intervalGreyed = !dlgtest::Enabled(sheet, IDC_SETTING_INTERVAL);
              intervalAfter = dlgtest::Text(sheet, IDC_SETTING_INTERVAL);
              Close(sheet, IDOK);
            }),
            0);
  EXPECT_EQ(maximum, L"32000");
  // 0.01 to 0.15 frames per second are not listed; 0.20 is the first.
  ASSERT_FALSE(rates.empty());
  EXPECT_EQ(rates.front(), L"0.20");
  EXPECT_EQ(rates.size(), 17u);
  EXPECT_EQ(rates.back(), L"15.00");
  EXPECT_EQ(maxRates, (std::vector<std::wstring>{L"7.50", L"15.00"})) << "above 5.00 + 1/10";
  EXPECT_EQ(tooHigh, L"The minimum bitrate must be greater than the minimum frame rate and less than or equal to 15999.");
  EXPECT_EQ(minimumTaken, 15999);
  for (const std::wstring& m : intervalMessages)
    EXPECT_EQ(m, L"Please specify an I-frame interval between 1 and 65535 using numerals only.");
  EXPECT_EQ(intervalMessages.size(), std::size(intervals));
  EXPECT_EQ(noIFrames, L"Not using I-frames may cause a long delay for random positioning and for users connecting to "
                       L"a live stream.");
  EXPECT_TRUE(intervalGreyed);
  EXPECT_EQ(intervalAfter, L"10");
  EXPECT_EQ(Committed().video.bitRate[0], 15999);
  EXPECT_EQ(Committed().video.layers, 2);
  EXPECT_EQ(Committed().video.fixedIFrameInterval, 0);
  EXPECT_EQ(Committed().video.iFrameInterval, 10);
}

// ---- Input ---------------------------------------------------------------------------

TEST_F(Pages, Input) {
  UseFile("clip.avi");
  int stillAfterWav = -1, stillAfterAvi = -1, stillCheckedAfterAvi = -1, videoChosen = -1;
  std::wstring audioOnly, selectFile;
  Open(1, [&](HWND sheet) {
    // An audio-only file offers the still image; a video file takes it back.
    dlgtest::Type(sheet, IDC_INPUT_PATH, WideOf(Dir() + "tone.wav"));
    dlgtest::Focus(sheet, IDC_INPUT_BROWSE);
    audioOnly = Dismiss(Text(ctlvane::kMsgChangedProperties));
    dlgtest::WaitFor([&] { return dlgtest::Enabled(sheet, IDC_INPUT_STILL); });
    stillAfterWav = dlgtest::Enabled(sheet, IDC_INPUT_STILL);
    dlgtest::Press(sheet, IDC_INPUT_STILL);
    dlgtest::Type(sheet, IDC_INPUT_PATH, WideOf(Dir() + "clip.avi"));
    dlgtest::Focus(sheet, IDC_INPUT_BROWSE);
    dlgtest::WaitFor([&] { return !dlgtest::Enabled(sheet, IDC_INPUT_STILL); });
    stillAfterAvi = dlgtest::Enabled(sheet, IDC_INPUT_STILL);
    stillCheckedAfterAvi = dlgtest::CheckState(sheet, IDC_INPUT_STILL);
    // Devices: the first camera cannot be opened, the second is chosen.
    dlgtest::Press(sheet, IDC_INPUT_DEVICES);
    dlgtest::WaitFor([&] { return dlgtest::Selection(sheet, IDC_INPUT_VIDEO) == 1; });
    videoChosen = dlgtest::Selection(sheet, IDC_INPUT_VIDEO);
    // File with an empty path is refused on leaving.
    dlgtest::Press(sheet, IDC_INPUT_FILE);
    dlgtest::WaitFor([&] { return dlgtest::Enabled(sheet, IDC_INPUT_PATH); });
    dlgtest::Type(sheet, IDC_INPUT_PATH, L"x");
    dlgtest::Key(sheet, VK_BACK);
    dlgtest::WaitFor([&] { return dlgtest::Text(sheet, IDC_INPUT_PATH).empty(); });
    dlgtest::Press(sheet, IDOK);
    selectFile = Dismiss(Text(ctlvane::kTextInvalidProperties));
    Close(sheet, IDCANCEL);
  });
  EXPECT_EQ(audioOnly.find(L"tone.wav is an audio only file."), 0u) << std::string(audioOnly.begin(), audioOnly.end());
  EXPECT_EQ(stillAfterWav, 1);
  EXPECT_EQ(stillAfterAvi, 0);
  EXPECT_EQ(stillCheckedAfterAvi, BST_UNCHECKED);
  EXPECT_EQ(videoChosen, 1);
  EXPECT_EQ(selectFile, Text(ctlvane::kTextSelectInputFile));
}

// A still image typed on the Input page is judged by the file's own size
// and refused naming it: the engine's picture has a 127-pixel BMP row as
// 128 and 1600 x 1200 scaled to 1280 x 1024, and the page took the image
// at that size.
TEST_F(Pages, InputStillImageJudgedByTheFilesOwnSize) {
  const struct {
    int width, height;
    bool taken;
  } sizes[] = {{127, 96, false},  {128, 95, false},  {800, 600, true},   {128, 96, true},
               {801, 600, false}, {800, 601, false}, {1600, 1200, false}};
  struct Row {
    std::wstring image;
    ctlvane::Size size;
    bool taken;
    std::wstring told;  // the refusal's box, or "taken" once the model holds the size
  };
  std::vector<Row> rows;
  for (const char* kind : {"bmp", "jpg"})
    for (const auto& z : sizes) {
      const std::string size = std::to_string(z.width) + "x" + std::to_string(z.height);
      const std::string path = Dir() + "still_" + size + "." + kind;
      const Ran made = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + size +
                                   " -frames:v 1 -pix_fmt " +
                                   (std::string(kind) == "bmp" ? "bgr24 " : "yuvj444p ") + UnixPath(path),
                               "ffmpeg-pages-still", 60000);
      ASSERT_EQ(made.exitCode, 0) << made.output;
      rows.push_back({WideOf(path), ctlvane::Size{z.width, z.height}, z.taken, L""});
    }
  UseFile("clip.avi");
  std::wstring audioOnly;
  Open(1, [&](HWND sheet) {
    dlgtest::Type(sheet, IDC_INPUT_PATH, WideOf(Dir() + "tone.wav"));
    dlgtest::Focus(sheet, IDC_INPUT_BROWSE);
    audioOnly = Dismiss(Text(ctlvane::kMsgChangedProperties));
    if (!dlgtest::WaitFor([&] { return dlgtest::Enabled(sheet, IDC_INPUT_STILL); })) return;
    dlgtest::Press(sheet, IDC_INPUT_STILL);
    dlgtest::WaitFor([&] { return dlgtest::Enabled(sheet, IDC_INPUT_IMAGE); });
    for (Row& row : rows) {
      // Typed, then left for the path's edit.
      dlgtest::Type(sheet, IDC_INPUT_IMAGE, row.image);
      dlgtest::Focus(sheet, IDC_INPUT_PATH);
      if (!row.taken) {
        row.told = Dismiss(Text(ctlvane::kTextInvalidProperties));
        continue;
      }
      if (dlgtest::WaitFor([&] { return C().Settings().stillImage == row.size; })) row.told = L"taken";
      // An encoding size larger than the image is brought down to it.
      if (HWND box = dlgtest::WaitForWindow(Text(ctlvane::kMsgChangedProperties), 1500)) {
        dlgtest::Press(box, IDOK);
        dlgtest::WaitUntilGone(box);
      }
    }
    Close(sheet, IDCANCEL);
  });
  EXPECT_EQ(audioOnly.find(L"tone.wav is an audio only file."), 0u)
      << std::string(audioOnly.begin(), audioOnly.end());
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.image.begin(), row.image.end()));
    if (row.taken)
      EXPECT_EQ(row.told, L"taken");
    else
      EXPECT_EQ(
          row.told,
          L"The still image is " + std::to_wstring(row.size.width) + L" x " +
              std::to_wstring(row.size.height) +
              L"; still images are taken from 128 x 96 to 800 x 600.  Please select another still image.");
  }
}

// ---- Output --------------------------------------------------------------------------

// The focus moved to a control of a page as a click would, without waiting
// for it to stay there (a check may pull it back).
void MoveFocus(HWND sheet, int id) {
  HWND to = dlgtest::Find(sheet, id);
  if (to) PostMessageW(GetParent(to), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(to), TRUE);
}

class OutputPage : public Pages {
 protected:
  // A file output in the test's folder without limits, committed.
  void FileOutput() {
    ASSERT_EQ(Put(D(), 9, V(1)), S_OK);
    const atl::Bstr out(WideOf(Dir() + "out.mp4").c_str());
    ASSERT_EQ(Put(D(), 11, VText(out)), S_OK);
    auto& app = Committed().application;
    app.maxSize = 0;
    app.maxDuration = 0;
    app.durationUnit = 1;
  }
  // Shows the Output page, then `steps`.
  LONG OpenOutput(const std::function<void(HWND)>& steps) {
    return Open(6, [&](HWND sheet) {
      if (!dlgtest::WaitFor([&] { return Shown(sheet, IDC_OUTPUT_PATH); })) return;
      steps(sheet);
    });
  }
};

TEST_F(OutputPage, RefusesValuesOutOfRange) {
  struct Row {
    const char* name;
    std::function<void(HWND)> steps;  // they end on the check
    unsigned caption;
    std::wstring message;
    int focus;  // where the focus goes back
  };
  const auto typeOn = [](HWND sheet, int box, int edit, const wchar_t* text) {
    if (box) dlgtest::Press(sheet, box);
    dlgtest::WaitFor([&] { return dlgtest::Enabled(sheet, edit); });
    dlgtest::Type(sheet, edit, text);
  };
  const Row rows[] = {
      {"port 8000, on OK",
       [&](HWND sheet) {
         typeOn(sheet, IDC_OUTPUT_STREAM, IDC_OUTPUT_PORT, L"8000");
         dlgtest::Press(sheet, IDOK);
       },
       ctlvane::kTextInvalidPort, L"Please specify a port number between 1 and 7999.", IDC_OUTPUT_PORT},
      {"size 4, on OK",
       [&](HWND sheet) {
         typeOn(sheet, IDC_OUTPUT_SIZE_ON, IDC_OUTPUT_MAX_SIZE, L"4");
         dlgtest::Press(sheet, IDOK);
       },
       ctlvane::kTextInvalidMaxSize, L"Please specify a maximum size between 5 and 65535.", IDC_OUTPUT_MAX_SIZE},
      {"4.99 seconds, as the focus leaves the edit",
       [&](HWND sheet) {
         typeOn(sheet, IDC_OUTPUT_DURATION_ON, IDC_OUTPUT_MAX_DURATION, L"4.99");
         MoveFocus(sheet, IDC_OUTPUT_BROWSE);
       },
       ctlvane::kTextInvalidMaxDuration, L"Please specify a maximum duration between 5.00 and 999.99.",
       IDC_OUTPUT_MAX_DURATION},
      {"an empty output file, on another tab",
       [&](HWND sheet) {
         dlgtest::Type(sheet, IDC_OUTPUT_PATH, L"x");
         dlgtest::Key(sheet, VK_BACK);
         dlgtest::WaitFor([&] { return dlgtest::Text(sheet, IDC_OUTPUT_PATH).empty(); });
         dlgtest::ClickTab(GetDlgItem(sheet, kTabsId), 1);
       },
       ctlvane::kTextInvalidOutputFile, L"Please select an output file.", IDC_OUTPUT_PATH},
  };
  for (const Row& r : rows) {
    FileOutput();
    const auto before = Committed();
    std::wstring message;
    int focus = -1;
    bool stayed = false;
    EXPECT_NE(OpenOutput([&](HWND sheet) {
                r.steps(sheet);
                message = Dismiss(Text(r.caption));
                dlgtest::WaitFor([&] { return dlgtest::FocusedId(sheet) == r.focus; });
                focus = dlgtest::FocusedId(sheet);
                stayed = IsWindowVisible(sheet) && Shown(sheet, IDC_OUTPUT_PATH);
                Close(sheet, IDCANCEL);
              }),
              0)
        << r.name;
    EXPECT_EQ(message, r.message) << r.name;
    EXPECT_EQ(focus, r.focus) << r.name;
    EXPECT_TRUE(stayed) << r.name << ": the page stays";
    EXPECT_EQ(std::memcmp(&before, &Committed(), sizeof before), 0) << r.name;
  }
}

TEST_F(OutputPage, TakesValuesInRange) {
  struct Row {
    const char* name;
    std::function<void(HWND)> steps;
    std::function<void()> check;
  };
  const auto& out = Committed().output;
  const auto& app = Committed().application;
  const Row rows[] = {
      {"65535 KB",
       [](HWND sheet) {
         dlgtest::Press(sheet, IDC_OUTPUT_SIZE_ON);
         dlgtest::WaitFor([&] { return dlgtest::Enabled(sheet, IDC_OUTPUT_MAX_SIZE); });
         dlgtest::Type(sheet, IDC_OUTPUT_MAX_SIZE, L"65535");
       },
       [&] {
         EXPECT_EQ(app.maxSize, 65535u);
         EXPECT_EQ(out.mediaOutputType, 1);
         EXPECT_EQ(out.fileOutput, 1);
       }},
      {"1.00 minutes",
       [](HWND sheet) {
         dlgtest::Press(sheet, IDC_OUTPUT_DURATION_ON);
         dlgtest::WaitFor([&] { return dlgtest::Enabled(sheet, IDC_OUTPUT_UNIT); });
         dlgtest::Choose(sheet, IDC_OUTPUT_UNIT, 1);
         dlgtest::Type(sheet, IDC_OUTPUT_MAX_DURATION, L"1.00");
       },
       [&] {
         EXPECT_EQ(app.maxDuration, 1.0f);
         EXPECT_EQ(app.durationUnit, 2);
         EXPECT_EQ(C().Settings().durationLimit, 60);
       }},
      {"a stream on port 7999",
       [](HWND sheet) {
         dlgtest::Press(sheet, IDC_OUTPUT_STREAM);
         dlgtest::WaitFor([&] { return dlgtest::Enabled(sheet, IDC_OUTPUT_PORT); });
         dlgtest::Type(sheet, IDC_OUTPUT_PORT, L"7999");
       },
       [&] {
         EXPECT_EQ(out.mediaOutputType, 4);
         EXPECT_EQ(out.fileOutput, 0);
         EXPECT_EQ(out.rtspPort, 7999);
       }},
      {"a typed name without extension",
       [&](HWND sheet) { dlgtest::Type(sheet, IDC_OUTPUT_PATH, WideOf(Dir() + "typed")); },
       [&] { EXPECT_EQ(Wide(RecordText(out.outputFileName)), WideOf(Dir() + "typed.mp4")); }},
  };
  for (const Row& r : rows) {
    FileOutput();
    EXPECT_EQ(OpenOutput([&](HWND sheet) {
                r.steps(sheet);
                Close(sheet, IDOK);
              }),
              0)
        << r.name;
    SCOPED_TRACE(r.name);
    r.check();
  }
}

TEST_F(OutputPage, ArrowsAndLimitBoxes) {
  FileOutput();
  std::wstring durationOn, sizeOn, sizeUpPast, sizeDownPast, durationUp;
  OpenOutput([&](HWND sheet) {
    const auto shows = [&](int edit, const wchar_t* text) {
      dlgtest::WaitFor([&] { return dlgtest::Text(sheet, edit) == text; });
      return dlgtest::Text(sheet, edit);
    };
    // Switched on at 0: the smallest of each.
    dlgtest::Press(sheet, IDC_OUTPUT_DURATION_ON);
    durationOn = shows(IDC_OUTPUT_MAX_DURATION, L"5.00");
    dlgtest::Press(sheet, IDC_OUTPUT_SIZE_ON);
    sizeOn = shows(IDC_OUTPUT_MAX_SIZE, L"5");
    // A step up past 65535 wraps to 5, a step down from 5 to 65535.
    dlgtest::Type(sheet, IDC_OUTPUT_MAX_SIZE, L"65535");
    dlgtest::SpinClick(sheet, IDC_OUTPUT_SIZE_SPIN, true);
    sizeUpPast = shows(IDC_OUTPUT_MAX_SIZE, L"5");
    dlgtest::SpinClick(sheet, IDC_OUTPUT_SIZE_SPIN, false);
    sizeDownPast = shows(IDC_OUTPUT_MAX_SIZE, L"65535");
    dlgtest::SpinClick(sheet, IDC_OUTPUT_DURATION_SPIN, true);
    durationUp = shows(IDC_OUTPUT_MAX_DURATION, L"6.00");
    Close(sheet, IDCANCEL);
  });
  EXPECT_EQ(durationOn, L"5.00");
  EXPECT_EQ(sizeOn, L"5");
  EXPECT_EQ(sizeUpPast, L"5");
  EXPECT_EQ(sizeDownPast, L"65535");
  EXPECT_EQ(durationUp, L"6.00");
}

// Each pair of arrows belongs to its edit: the arrow keys typed in the edit
// step what was typed there, as a click on the arrows does, and the focus
// stays in the edit.
TEST_F(OutputPage, ArrowKeysInTheEditsStepTheTypedValues) {
  struct Row {
    const char* name;
    int edit, spin;
    const wchar_t* typed;
    UINT key;
    const wchar_t* shown;
  };
  const Row rows[] = {
      {"size up", IDC_OUTPUT_MAX_SIZE, IDC_OUTPUT_SIZE_SPIN, L"300", VK_UP, L"400"},
      {"size down", IDC_OUTPUT_MAX_SIZE, IDC_OUTPUT_SIZE_SPIN, L"300", VK_DOWN, L"200"},
      {"size up past the top", IDC_OUTPUT_MAX_SIZE, IDC_OUTPUT_SIZE_SPIN, L"65500", VK_UP, L"5"},
      {"duration up", IDC_OUTPUT_MAX_DURATION, IDC_OUTPUT_DURATION_SPIN, L"7.25", VK_UP, L"8.25"},
      {"duration down to the floor", IDC_OUTPUT_MAX_DURATION, IDC_OUTPUT_DURATION_SPIN, L"5.50", VK_DOWN, L"5.00"},
  };
  FileOutput();
  struct Seen {
    bool buddy = false;
    std::wstring shown;
    int focus = 0;
  };
  std::vector<Seen> seen(std::size(rows));
  OpenOutput([&](HWND sheet) {
    dlgtest::Press(sheet, IDC_OUTPUT_SIZE_ON);
    dlgtest::Press(sheet, IDC_OUTPUT_DURATION_ON);
    dlgtest::WaitFor([&] {
      return dlgtest::Enabled(sheet, IDC_OUTPUT_MAX_SIZE) && dlgtest::Enabled(sheet, IDC_OUTPUT_MAX_DURATION);
    });
    for (size_t i = 0; i < std::size(rows); ++i) {
      const Row& r = rows[i];
      seen[i].buddy = reinterpret_cast<HWND>(SendMessageW(dlgtest::Find(sheet, r.spin), UDM_GETBUDDY, 0, 0)) ==
                      dlgtest::Find(sheet, r.edit);
      dlgtest::Type(sheet, r.edit, r.typed);
      dlgtest::WaitFor([&] { return dlgtest::Text(sheet, r.edit) == r.typed; });
      dlgtest::Key(sheet, r.key);
      dlgtest::WaitFor([&] { return dlgtest::Text(sheet, r.edit) == r.shown; });
      seen[i].shown = dlgtest::Text(sheet, r.edit);
      seen[i].focus = dlgtest::FocusedId(sheet);
    }
    Close(sheet, IDCANCEL);
  });
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_TRUE(seen[i].buddy);
    EXPECT_EQ(seen[i].shown, rows[i].shown);
    EXPECT_EQ(seen[i].focus, rows[i].edit);
  }
}

// Browse: names through the page's file dialog, which refuses a name that
// begins with "."; the extension rule on what it accepts.
TEST_F(OutputPage, BrowseNames) {
  FileOutput();
  struct Row {
    const wchar_t* typed;
    std::wstring path;
  } const rows[] = {{L"clip", WideOf(Dir() + "clip.mp4")},
                    {L"clip.MP4", WideOf(Dir() + "clip.MP4")},
                    {L"clip.avi", WideOf(Dir() + "clip.avi.mp4")}};
  std::vector<dlgtest::FileNameRefusal> seen;
  std::vector<std::wstring> shown;
  EXPECT_EQ(OpenOutput([&](HWND sheet) {
              for (const Row& r : rows) {
                dlgtest::Press(sheet, IDC_OUTPUT_BROWSE);
                seen.push_back(dlgtest::RefuseThenAcceptFileName(L"Save As", L".mp4", Text(504), r.typed));
                dlgtest::WaitFor([&] { return dlgtest::Text(sheet, IDC_OUTPUT_PATH) == r.path; });
                shown.push_back(dlgtest::Text(sheet, IDC_OUTPUT_PATH));
              }
              Close(sheet, IDOK);
            }),
            0);
  ASSERT_EQ(shown.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(shown[i], rows[i].path) << i;
    EXPECT_EQ(seen[i].message, L"You must type a file name.") << i;
    EXPECT_TRUE(seen[i].stayed) << i;
    EXPECT_TRUE(seen[i].closed) << i;
  }
  EXPECT_EQ(Wide(RecordText(Committed().output.outputFileName)), rows[2].path);
}

// ---- Cancel after edits on every page ---------------------------------------------

TEST_F(Pages, CancelAfterEditsKeepsTheRecordsByteForByte) {
  UseFile("clip.avi");
  const mediaengine::KRSettingsRecords before = Committed();
  bool outputWritten = false;
  // The profile's pages first, while the file still has video to rate.
  Open(5, [&](HWND sheet) {
    dlgtest::WaitFor([&] { return Shown(sheet, IDC_SETTING_VARIABLE); });
    dlgtest::Press(sheet, IDC_SETTING_VARIABLE);
    dlgtest::Type(sheet, IDC_SETTING_INTERVAL, L"25");
    dlgtest::Focus(sheet, IDC_SETTING_MAX_RATE);
    dlgtest::WaitFor([&] { return Working().video.iFrameInterval == 25; });
    HWND innerTabs = GetDlgItem(dlgtest::Find(sheet, IDC_PROFILE_SHEET), kTabsId);
    dlgtest::ClickTab(innerTabs, 0);
    dlgtest::WaitFor([&] { return Shown(sheet, IDC_BANDWIDTH_ROW5); });
    dlgtest::Press(sheet, IDC_BANDWIDTH_ROW5);
    dlgtest::ClickTab(innerTabs, 1);
    dlgtest::WaitFor([&] { return Shown(sheet, IDC_CODEC_AMR); });
    dlgtest::WaitFor([&] { return Working().output.bandwidth == 121600; });
    dlgtest::Choose(sheet, IDC_CODEC_AMR_RATE, 1);
    HWND tabs = GetDlgItem(sheet, kTabsId);
    dlgtest::ClickTab(tabs, 0);
    dlgtest::WaitFor([&] { return Shown(sheet, IDC_INPUT_PATH); });
    dlgtest::Type(sheet, IDC_INPUT_PATH, WideOf(Dir() + "tone.wav"));
    dlgtest::Focus(sheet, IDC_INPUT_BROWSE);
    Dismiss(Text(ctlvane::kMsgChangedProperties));
    dlgtest::ClickTab(tabs, 1);
    dlgtest::WaitFor([&] { return Shown(sheet, IDC_CLIP_TITLE); });
    dlgtest::Type(sheet, IDC_CLIP_TITLE, L"Changed");
    // Output: limits, then a stream on another port, written into the
    // working settings as the page is left for another.
    dlgtest::ClickTab(tabs, 3);
    dlgtest::WaitFor([&] { return Shown(sheet, IDC_OUTPUT_STREAM); });
    dlgtest::Press(sheet, IDC_OUTPUT_SIZE_ON);
    dlgtest::WaitFor([&] { return dlgtest::Enabled(sheet, IDC_OUTPUT_MAX_SIZE); });
    dlgtest::Type(sheet, IDC_OUTPUT_MAX_SIZE, L"300");
    dlgtest::Press(sheet, IDC_OUTPUT_STREAM);
    dlgtest::WaitFor([&] { return dlgtest::Enabled(sheet, IDC_OUTPUT_PORT); });
    dlgtest::Type(sheet, IDC_OUTPUT_PORT, L"7001");
    dlgtest::ClickTab(tabs, 1);
    outputWritten = dlgtest::WaitFor([&] { return Working().output.rtspPort == 7001; });
    Close(sheet, IDCANCEL);
  });
  EXPECT_TRUE(outputWritten);
  EXPECT_EQ(std::memcmp(&before, &Committed(), sizeof before), 0);
}

// ---- what a person sees ----------------------------------------------------------------

RECT ScreenRect(HWND w) {
  RECT r = {};
  GetWindowRect(w, &r);
  return r;
}

// A point inside an edit, away from its text (which starts on the left).
// The colour most of a box's inside shows, whatever text it holds (a long
// path fills an edit from end to end).
COLORREF BackgroundOf(const dlgtest::Grab& g, const RECT& at, const RECT& box) {
  std::map<COLORREF, int> seen;
  for (LONG y = box.top + 3; y < box.bottom - 3; ++y)
    for (LONG x = box.left + 3; x < box.right - 3; ++x) ++seen[g.At(x - at.left, y - at.top)];
  if (seen.empty()) return CLR_INVALID;
  return std::max_element(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

TEST_F(Pages, ScreenshotsOfThePages) {
  UseFile("clip.avi");
  dlgtest::Grab input, profile, output, bandwidth, setting;
  RECT inputAt = {}, profileAt = {}, outputAt = {}, outputPath = {}, port = {};
  RECT bandwidthAt = {}, settingAt = {}, custom = {}, description = {}, minimum = {}, interval = {};
  RECT embedded = {}, page = {}, tab = {}, path = {}, image = {};
  LONG_PTR tabStyle = 0;
  Open(1, [&](HWND sheet) {
    dlgtest::WaitFor([&] { return Shown(sheet, IDC_INPUT_PATH); });
    Sleep(300);
    dlgtest::PaintNow(sheet);
    inputAt = ScreenRect(sheet);
    input = dlgtest::ScreenShot(inputAt, dlgtest::TestFolder() + "ctlvane-input-page.png");
    path = ScreenRect(dlgtest::Find(sheet, IDC_INPUT_PATH));
    image = ScreenRect(dlgtest::Find(sheet, IDC_INPUT_IMAGE));
    HWND tabs = GetDlgItem(sheet, kTabsId);
    dlgtest::ClickTab(tabs, 1);
    dlgtest::WaitFor([&] { return Shown(sheet, IDC_CLIP_TITLE); });
    Sleep(300);
    dlgtest::PaintNow(sheet);
    dlgtest::ScreenShot(ScreenRect(sheet), dlgtest::TestFolder() + "ctlvane-clipinfo-page.png");
    dlgtest::ClickTab(tabs, 2);
    dlgtest::WaitFor([&] { return Shown(sheet, IDC_CODEC_AMR); });
    Sleep(300);
    dlgtest::PaintNow(sheet);
    profileAt = ScreenRect(sheet);
    profile = dlgtest::ScreenShot(profileAt, dlgtest::TestFolder() + "ctlvane-profile-codec-page.png");
    HWND inner = dlgtest::Find(sheet, IDC_PROFILE_SHEET);
    embedded = ScreenRect(inner);
    page = ScreenRect(GetParent(inner));
    HWND innerTabs = GetDlgItem(inner, kTabsId);
    tabStyle = GetWindowLongPtrW(innerTabs, GWL_STYLE);
    SendMessageTimeoutW(innerTabs, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&tab), SMTO_NORMAL, 5000, nullptr);
    MapWindowPoints(innerTabs, nullptr, reinterpret_cast<POINT*>(&tab), 2);
    // Bandwidth on a preset row, Setting at a constant rate.
    dlgtest::ClickTab(innerTabs, 0);
    dlgtest::WaitFor([&] { return Shown(sheet, IDC_BANDWIDTH_EDIT); });
    Sleep(300);
    dlgtest::PaintNow(sheet);
    bandwidthAt = ScreenRect(sheet);
    bandwidth = dlgtest::ScreenShot(bandwidthAt, dlgtest::TestFolder() + "ctlvane-profile-bandwidth-page.png");
    custom = ScreenRect(dlgtest::Find(sheet, IDC_BANDWIDTH_EDIT));
    description = ScreenRect(dlgtest::Find(sheet, IDC_BANDWIDTH_DESCRIPTION));
    dlgtest::ClickTab(innerTabs, 2);
    dlgtest::WaitFor([&] { return Shown(sheet, IDC_SETTING_MIN_BITRATE); });
    Sleep(300);
    dlgtest::PaintNow(sheet);
    settingAt = ScreenRect(sheet);
    setting = dlgtest::ScreenShot(settingAt, dlgtest::TestFolder() + "ctlvane-profile-setting-page.png");
    minimum = ScreenRect(dlgtest::Find(sheet, IDC_SETTING_MIN_BITRATE));
    interval = ScreenRect(dlgtest::Find(sheet, IDC_SETTING_INTERVAL));
    dlgtest::ClickTab(tabs, 3);
    dlgtest::WaitFor([&] { return Shown(sheet, IDC_OUTPUT_PATH); });
    Sleep(300);
    dlgtest::PaintNow(sheet);
    outputAt = ScreenRect(sheet);
    output = dlgtest::ScreenShot(outputAt, dlgtest::TestFolder() + "ctlvane-output-page.png");
    outputPath = ScreenRect(dlgtest::Find(sheet, IDC_OUTPUT_PATH));
    port = ScreenRect(dlgtest::Find(sheet, IDC_OUTPUT_PORT));
    Close(sheet, IDCANCEL);
  });
  // The Input page: the greyed image edit on the 3-D face colour, the file
  // edit on the window colour.
  ASSERT_TRUE(input.Complete());
  EXPECT_TRUE(dlgtest::Near(BackgroundOf(input, inputAt, image), GetSysColor(COLOR_3DFACE)));
  EXPECT_TRUE(dlgtest::Near(BackgroundOf(input, inputAt, path), GetSysColor(COLOR_WINDOW)));
  // The embedded sheet's tabs along its bottom edge, in the lower part of
  // the Profile page.
  EXPECT_TRUE(tabStyle & TCS_BOTTOM);
  EXPECT_GE(tab.top, (embedded.top + embedded.bottom) / 2);
  EXPECT_LE(embedded.bottom - tab.bottom, 8);
  EXPECT_GE(tab.left, embedded.left);
  // The whole embedded sheet lies on the Profile page, so none of its tabs
  // is cut off, and its tabs run along the page's lower part.
  EXPECT_GE(embedded.left, page.left);
  EXPECT_GE(embedded.top, page.top);
  EXPECT_LE(embedded.right, page.right);
  EXPECT_LE(embedded.bottom, page.bottom);
  EXPECT_GE(tab.top, (page.top + page.bottom) / 2);
  EXPECT_LE(page.bottom - tab.bottom, 40);
  ASSERT_TRUE(profile.Complete());
  // The Output page on a file: its path editable, the stream's port greyed.
  ASSERT_TRUE(output.Complete());
  EXPECT_TRUE(dlgtest::Near(BackgroundOf(output, outputAt, port), GetSysColor(COLOR_3DFACE)));
  EXPECT_TRUE(dlgtest::Near(BackgroundOf(output, outputAt, outputPath), GetSysColor(COLOR_WINDOW)));
  // Bandwidth: the custom edit greyed beside a preset, the description's
  // text drawn in its box.
  ASSERT_TRUE(bandwidth.Complete());
  EXPECT_TRUE(dlgtest::Near(BackgroundOf(bandwidth, bandwidthAt, custom), GetSysColor(COLOR_3DFACE)));
  int dark = 0;
  for (int y = description.top + 2; y < description.bottom - 2; ++y)
    for (int x = description.left + 2; x < description.right - 2; ++x) {
      const COLORREF c = bandwidth.At(x - bandwidthAt.left, y - bandwidthAt.top);
      if (c != CLR_INVALID && GetRValue(c) < 80 && GetGValue(c) < 80 && GetBValue(c) < 80) ++dark;
    }
  EXPECT_GT(dark, 50) << "the row's description is shown";
  // Setting at a constant rate: the minimum bitrate greyed, the I-frame
  // interval editable.
  ASSERT_TRUE(setting.Complete());
  EXPECT_TRUE(dlgtest::Near(BackgroundOf(setting, settingAt, minimum), GetSysColor(COLOR_3DFACE)));
  EXPECT_TRUE(dlgtest::Near(BackgroundOf(setting, settingAt, interval), GetSysColor(COLOR_WINDOW)));
}
