// The encoder view as the main frame, the session model and the summary
// view see it: the property sheet, session and profile files, input files
// and still images, the defaults, snapshots, device lists, the source's
// facts, run starts and stops, each carried out through the view's control
// and setting items on the record it is handed. A change reaches that
// record only where the control took it.
#pragma once

#include <string>
#include <vector>

#include "scrivel/enc_active_view.h"
#include "scrivel/summary_view.h"

namespace scrivel {

// The main frame's folders ("Paths"), handed to the control's sheet and
// read back from it.
struct Folders {
  std::wstring input, output, profiles, sessions, image;
};

class EncoderHost : public SummaryEncoder {
 public:
  EncoderHost(CEncActiveView& view, Folders& folders) : view_(view), folders_(folders) {}

  bool Running() const override { return view_.Started(); }
  bool SourceRefused() const override { return view_.SourceRefused(); }
  void ForgetRun() override { view_.ForgetRun(); }
  bool RunEnding() const override { return view_.RunEnding(); }
  bool Encoding() const override { return view_.Encoding(); }
  bool Busy() const override { return view_.StopRequested(); }
  bool Started() const override { return view_.Started(); }
  void StopPreview() override;
  int EditSettings(int mode, std::u16string_view path, CSessionSettings& record) override;
  int LoadSession(std::u16string_view path, CSessionSettings& record) override;
  int SaveSession(std::u16string_view path, CSessionSettings& record) override;
  int LoadProfile(CSessionSettings& record) override;
  int SaveProfile(CSessionSettings& record) override;
  void StartRun(int kind, CSessionSettings& record) override;
  void StopRun(CSessionSettings& record) override;
  void StartPreview(CSessionSettings& record) override;
  void SelectSummaryPanel(int panel) override { panel_ = panel; }
  bool StillImageInfo(std::u16string_view path, int32_t* width, int32_t* height, int32_t* bits) override;

  LONG ValidateOutput(std::wstring* text) override;
  std::wstring StreamRecording() override;
  int OpenInputFile(const std::wstring& path, CSessionSettings& record) override;
  int OpenStillImage(const std::wstring& path, CSessionSettings& record) override;
  void RepaintPanel() override;
  // For the summary's panel: the control's device lists, the input file's
  // facts, the capture's size and rate, the figures of the run.
  std::vector<std::wstring> DeviceNames(bool video) override;
  LONG ReadFileInfo(const std::wstring& path, CSessionSettings& record) override;
  LONG ReadCaptureInfo(CSessionSettings& record) override;
  // On success the device is the session's.
  bool ChooseVideoDevice(int device, CSessionSettings& record) override;
  const RunSummary* RunFigures() const override { return &view_.Summary(); }

  // Resets the control to its defaults and re-applies the machine's
  // scratch folder and network time-outs.
  void ResetToDefaults();
  // Snapshot: grab a frame, then save it or drop it.
  void PrepareSnapshot();
  void CancelSnapshot();
  LONG TakeSnapshot(const std::wstring& path);
  // While a modal dialog runs the view takes no input.
  void SetModal(bool modal);

  int Panel() const { return panel_; }
  // The sheet's page asked for by the next EditSettings (6: output), 0 none.
  void SetPendingPage(int page) { pendingPage_ = page; }

 private:
  void HandFolders();
  void ReadFolders();

  CEncActiveView& view_;
  Folders& folders_;
  int panel_ = 0;
  int pendingPage_ = 0;
  atl::Variant image_;  // the grabbed snapshot until it is saved or dropped
  bool imageHeld_ = false;
};

}  // namespace scrivel
