// The program's own dialogs: About, Options (the default profile and two
// notifications), the encoding summary after a run, and the Take Snapshot
// command with its image file dialog.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "dialogs/dialog.h"
#include "dialogs/file_dialog.h"

namespace scrivel {

class EncoderHost;

// Template 100, or 197 on a display of 120 logical pixels per inch or more.
class CAboutDlg : public dlg::Dialog {
 public:
  CAboutDlg(HINSTANCE module, bool largeFonts);
  ~CAboutDlg() override;

 protected:
  bool OnInitDialog() override;

 private:
  HFONT normal_ = nullptr;
  HFONT bold_ = nullptr;
};

class COptionsDlg : public dlg::Dialog {
 public:
  explicit COptionsDlg(HINSTANCE module);
  ~COptionsDlg() override;

  bool overwriteProtection = true;
  bool encodingStatus = true;
  // The current session's profile name (shown), the profiles folder (the
  // file dialog's start).
  std::wstring profileName;
  std::wstring profilesFolder;
  // What the user chose: a new default profile, or the original default.
  std::wstring chosenProfile;
  bool resetRequested = false;

  // The Select button's file dialog, replaceable by a test: the chosen
  // path, or empty for Cancel.
  std::wstring (*choose)(HWND owner, const std::wstring& folder) = nullptr;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(dlg::DataExchange& dx) override;

 private:
  void OnReset();
  void OnSelect();
  void SetLabel(const std::wstring& name);
  HFONT normal_ = nullptr;
  HFONT bold_ = nullptr;
};

// Template 190: the texts of the end-of-run summary.
class CEncodingSummaryDlg : public dlg::Dialog {
 public:
  // The labels and values in the order the summary view builds them:
  // video, audio, destination, size, time (label and value each), the
  // limit message, the status text (empty: the success text).
  CEncodingSummaryDlg(HINSTANCE module, std::vector<std::wstring> texts);
  ~CEncodingSummaryDlg() override;

 protected:
  bool OnInitDialog() override;

 private:
  std::vector<std::wstring> texts_;
  HFONT normal_ = nullptr;
  HFONT bold_ = nullptr;
};

// The snapshot's save dialog: a name without a point gets ".bmp"; any
// other extension than bmp and jpg/jpeg shows "Wrong image format" and the
// dialog stays.
class SnapshotFileDialog : public dlg::FileDialog {
 public:
  SnapshotFileDialog(HINSTANCE module, const std::wstring& folder);
  const std::wstring& Chosen() const { return chosen_; }

 protected:
  bool Accept(const std::wstring& path) override;

 private:
  HINSTANCE module_;
  std::wstring chosen_;
};

// Take Snapshot: prepare, ask for the file, take or cancel. `imageFolder`
// becomes the chosen path.
void TakeSnapshotCommand(HINSTANCE module, HWND owner, EncoderHost& host, std::wstring& imageFolder);

// The dialog fonts: the system's message face at weight 500 and 700.
HFONT DialogFont(LONG weight);

}  // namespace scrivel
