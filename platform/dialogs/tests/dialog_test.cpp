// Modal dialogs from a template driven as a user would: fields loaded,
// edited and saved on OK; refused values keep the dialog open with the
// focus on them; Escape discards; message boxes by string id; the file
// dialog centred and refusing a name.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "dialog_driver.h"
#include "dialogs/controls.h"
#include "dialogs/dialog.h"
#include "dialogs/file_dialog.h"
#include "helpers.h"
#include "resource.h"
#include "window/gdi.h"

using namespace dlgtests;

namespace {

// WaitForWindow finds the form by this caption, so it must match the caption the IDD_FORM template
// gives the dialog.
const wchar_t kFormCaption[] = L"Dialog exchange";

class Form : public dlg::Dialog {
 public:
  // The field values below are what the controls show when the dialog opens, and OK writes the
  // edited values back into them.
  Form() : Dialog(TestModule(), IDD_FORM) {}
  std::wstring name = L"clip";
  long count = 12;
  double rate = 2.5;
  int loop = BST_CHECKED;
  int level = 1;
  int codec = 2;

 protected:
  // The entries are added before the base call. The test expects codec 2 to be selected when the
  // dialog shows, and that needs the entries to exist.
  bool OnInitDialog() override {
    dlg::Combo codecs;
    codecs.Attach(Handle(), IDC_CODEC);
    for (const wchar_t* text : {L"GSM-AMR", L"EVRC", L"AAC"}) codecs.Add(text);
    return Dialog::OnInitDialog();
  }
  // Limits: at most 10 characters for the name, 1 to 999 for count, 0.5 to 100 for rate. The radio
  // group is counted from IDC_LOW, so level 1 checks IDC_MID and pressing IDC_HIGH gives level 2.
  void DoDataExchange(dlg::DataExchange& dx) override {
    dx.Text(IDC_NAME, name, 10);
    dx.Number(IDC_COUNT, count, 1, 999);
    dx.Decimal(IDC_RATE, rate, 0.5, 100.0);
    dx.Check(IDC_LOOP, loop);
    dx.Radio(IDC_LOW, level);
    dx.ComboIndex(IDC_CODEC, codec);
  }
};

TEST(ModalDialog, LoadsItsFieldsCentredOverADisabledOwnerAndSavesThemOnOK) {
  Owner owner;
  Form form;
  bool ownerEnabled = true;
  RECT shown = {};
  std::wstring name, count, rate;
  int loop = -1, mid = -1, codec = -2;
  // The script runs on its own thread, while DoModal below blocks this thread in the dialog's
  // modal loop. The captured locals are written there and may only be read here after Join.
  dlgtest::Script script([&] {
    HWND w = dlgtest::WaitForWindow(kFormCaption);
    if (!w) return;
    // Read while the modal loop is running; the check below, after the dialog has closed, expects
    // the owner to be enabled again.
    ownerEnabled = IsWindowEnabled(owner.Handle());
    shown = WindowRect(w);
    name = dlgtest::Text(w, IDC_NAME);
    count = dlgtest::Text(w, IDC_COUNT);
    rate = dlgtest::Text(w, IDC_RATE);
    loop = dlgtest::CheckState(w, IDC_LOOP);
    mid = dlgtest::CheckState(w, IDC_MID);
    codec = dlgtest::Selection(w, IDC_CODEC);
    EXPECT_TRUE(dlgtest::Type(w, IDC_NAME, L"take two"));
    // The spaces around the number are typed on purpose; the exchange must still read 345.
    EXPECT_TRUE(dlgtest::Type(w, IDC_COUNT, L" 345 "));
    EXPECT_TRUE(dlgtest::Type(w, IDC_RATE, L"7.25"));
    EXPECT_TRUE(dlgtest::Press(w, IDC_LOOP));
    EXPECT_TRUE(dlgtest::Press(w, IDC_HIGH));
    EXPECT_TRUE(dlgtest::Choose(w, IDC_CODEC, 0));
    // Choose only queues the pick. Waiting until the selection has landed keeps OK from saving the
    // old index.
    EXPECT_TRUE(dlgtest::WaitFor([&] { return dlgtest::Selection(w, IDC_CODEC) == 0; }));
    EXPECT_TRUE(dlgtest::Press(w, IDOK));
    EXPECT_TRUE(dlgtest::WaitUntilGone(w));
  });
  EXPECT_EQ(form.DoModal(owner.Handle()), IDOK);
  // Join first, so every value the script thread wrote is complete before it is checked.
  script.Join();
  EXPECT_FALSE(ownerEnabled) << "the owner takes no input while the dialog runs";
  EXPECT_TRUE(IsWindowEnabled(owner.Handle()));
  // A tolerance of 1 pixel on each axis allows for rounding when the widths or heights differ by
  // an odd number.
  POINT a = Centre(shown), b = Centre(WindowRect(owner.Handle()));
  EXPECT_LE(std::abs(a.x - b.x), 1);
  EXPECT_LE(std::abs(a.y - b.y), 1);
  EXPECT_EQ(name, L"clip");
  EXPECT_EQ(count, L"12");
  // The dialog shows the rate with two decimals, so 2.5 appears as "2.50".
  EXPECT_EQ(rate, L"2.50");
  EXPECT_EQ(loop, BST_CHECKED);
  EXPECT_EQ(mid, BST_CHECKED);
  EXPECT_EQ(codec, 2);
  EXPECT_EQ(form.name, L"take two");
  EXPECT_EQ(form.count, 345);
  EXPECT_DOUBLE_EQ(form.rate, 7.25);
  EXPECT_EQ(form.loop, BST_UNCHECKED);
  EXPECT_EQ(form.level, 2);
  EXPECT_EQ(form.codec, 0);
}

// One refused input: the control typed into, the text typed, and the message the refusal box must
// show.
struct Refusal {
  int control;
  const wchar_t* typed;
  const wchar_t* message;
};

class ModalDialogRefusal : public ::testing::TestWithParam<Refusal> {};

// The name is changed first, so the test also shows that Escape drops values that passed the
// check, not only the refused one.
TEST_P(ModalDialogRefusal, MovesTheFocusToTheValueKeepsTheDialogOpenAndEscapeDiscardsEverything) {
  const Refusal& c = GetParam();
  Owner owner;
  Form form;
  std::wstring message;
  bool stayed = false;
  int focused = 0;
  dlgtest::Script script([&] {
    HWND w = dlgtest::WaitForWindow(kFormCaption);
    if (!w) return;
    EXPECT_TRUE(dlgtest::Type(w, IDC_NAME, L"changed"));
    EXPECT_TRUE(dlgtest::Type(w, c.control, c.typed));
    EXPECT_TRUE(dlgtest::Press(w, IDOK));
    HWND box = dlgtest::WaitForWindow(L"Invalid Value");
    if (!box) return;
    message = dlgtest::MessageText(box);
    dlgtest::Press(box, IDOK);
    EXPECT_TRUE(dlgtest::WaitUntilGone(box));
    // The wait's result is not asserted; a focus that never arrives shows up instead as a mismatch
    // in the check on focused.
    dlgtest::WaitFor([&] { return dlgtest::FocusedId(w) == c.control; });
    focused = dlgtest::FocusedId(w);
    stayed = IsWindowVisible(w);
    dlgtest::Key(w, VK_ESCAPE);
    EXPECT_TRUE(dlgtest::WaitUntilGone(w));
  });
  EXPECT_EQ(form.DoModal(owner.Handle()), IDCANCEL);
  script.Join();
  EXPECT_EQ(message, c.message);
  EXPECT_TRUE(stayed);
  EXPECT_EQ(focused, c.control);
  // Escape saves nothing, not even the values before the refused one.
  EXPECT_EQ(form.name, L"clip");
  EXPECT_EQ(form.count, 12);
  EXPECT_DOUBLE_EQ(form.rate, 2.5);
}

// The cases cover letters after digits, just above the range, empty, too large for a long, not a
// number, just below the range, "nan", and 11 characters against a limit of 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModalDialogRefusal,
    ::testing::Values(Refusal{IDC_COUNT, L"12a", L"Please enter a whole number between 1 and 999."},
                      Refusal{IDC_COUNT, L"1000", L"Please enter a whole number between 1 and 999."},
                      Refusal{IDC_COUNT, L"", L"Please enter a whole number between 1 and 999."},
                      Refusal{IDC_COUNT, L"99999999999999999999", L"Please enter a whole number between 1 and 999."},
                      Refusal{IDC_RATE, L"abc", L"Please enter a number between 0.5 and 100."},
                      Refusal{IDC_RATE, L"0.4", L"Please enter a number between 0.5 and 100."},
                      Refusal{IDC_RATE, L"nan", L"Please enter a number between 0.5 and 100."},
                      Refusal{IDC_NAME, L"eleven char", L"Please enter no more than 10 characters."}));

// A box shown from text and caption strings, or, when byId is set, from string ids; the strings
// are then left empty and unused.
struct Box {
  std::wstring text;
  std::wstring caption;
  bool byId;
};

TEST(MessageBoxes, ShowTextsFromTheStringTableFilledPrintfStyle) {
  Owner owner;
  const std::vector<Box> cases = {
      {dlg::FormatText(TestModule(), IDS_PORT_RANGE, 1, 7999), win::LoadText(TestModule(), IDS_PORT_CAPTION), false},
      {dlg::FormatText(TestModule(), IDS_NOT_PROFILE, L"C:\\Profiles\\\x03A9mega.krp"), L"Invalid Profile", false},
      {L"", L"", true},
  };
  // Matched to cases by index. The second string is the caption the script waits for, so a wrong
  // caption leaves seen empty.
  const std::vector<std::pair<std::wstring, std::wstring>> expected = {
      {L"Please specify a port number between 1 and 7999.", L"Invalid Port Number"},
      {L"C:\\Profiles\\\x03A9mega.krp is not a valid profile. Please select another profile.", L"Invalid Profile"},
      {L"You must type a file name.", L"Invalid Property"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::wstring seen;
    // A new script for each case, joined before the next one starts, so only one box is up at a
    // time.
    dlgtest::Script script([&] {
      HWND box = dlgtest::WaitForWindow(expected[i].second);
      if (!box) return;
      seen = dlgtest::MessageText(box);
      dlgtest::Press(box, IDOK);
    });
    // The box runs its own modal loop on this thread until the script presses OK.
    int answer = cases[i].byId ? dlg::MessageBoxId(owner.Handle(), TestModule(), IDS_TYPE_NAME, IDS_INVALID_PROPERTY,
                                                   MB_OK | MB_ICONWARNING)
                               : dlg::MessageBoxText(owner.Handle(), cases[i].text, cases[i].caption,
                                                     MB_OK | MB_ICONWARNING);
    script.Join();
    EXPECT_EQ(answer, IDOK) << i;
    EXPECT_EQ(seen, expected[i].first) << i;
  }
}

// Refuses names that begin with a point, as the authoring control's
// output browser must.
class NamedFileDialog : public dlg::FileDialog {
 public:
  NamedFileDialog() : FileDialog(false, L"mp4", L"", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, L"MPEG-4 Files (*.mp4)|*.mp4|") {
    SetTitle(L"Choose output");
  }
  std::atomic<int> refused{0};

 protected:
  // The name is whatever follows the last slash or backslash; with none, npos + 1 wraps to 0 and
  // the whole path is used. For C:\dir\.mp4 the name is ".mp4", which starts with a point and is
  // refused. An empty name is refused too. The box is owned by the file dialog, and returning
  // false keeps that dialog open.
  bool Accept(const std::wstring& path) override {
    std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
    if (!name.empty() && name[0] != L'.') return true;
    ++refused;
    dlg::MessageBoxId(Window(), TestModule(), IDS_TYPE_NAME, IDS_INVALID_PROPERTY, MB_OK | MB_ICONWARNING);
    return false;
  }
};

TEST(FileDialog, CentresOnItsOwnerAndStaysOpenWhenItRefusesTheName) {
  Owner owner;
  wchar_t folder[MAX_PATH] = L"";
  // The dialog starts in the working folder, which is why the expected path below is that folder
  // plus \clip.mp4.
  GetCurrentDirectoryW(MAX_PATH, folder);
  NamedFileDialog dialog;
  dialog.SetInitialFolder(folder);
  dlgtest::FileNameRefusal seen;
  dlgtest::Script script(
      [&] { seen = dlgtest::RefuseThenAcceptFileName(L"Choose output", L".mp4", L"Invalid Property", L"clip"); });
  EXPECT_EQ(dialog.DoModal(owner.Handle()), IDOK);
  script.Join();
  EXPECT_EQ(seen.message, L"You must type a file name.");
  EXPECT_TRUE(seen.stayed);
  EXPECT_TRUE(seen.closed);
  // Exactly one refusal: "clip" was accepted on the first try.
  EXPECT_EQ(dialog.refused, 1);
  EXPECT_EQ(dialog.Path(), std::wstring(folder) + L"\\clip.mp4");
  EXPECT_EQ(dialog.FileTitle(), L"clip");
  EXPECT_EQ(dialog.Extension(), L"mp4");
  POINT a = Centre(seen.shown), b = Centre(WindowRect(owner.Handle()));
  EXPECT_LE(std::abs(a.x - b.x), 1);
  EXPECT_LE(std::abs(a.y - b.y), 1);
}

}  // namespace
