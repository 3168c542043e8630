// Resource and command ids of the Scrivel program (src/scrivel.rc).
#pragma once

namespace scrivel {

constexpr unsigned kMainResource = 128;  // menu, accelerators, icon, document string
// The start-up bitmap that CMyAnimatedBitmap loads and shows over the frame, at most once per
// process.
constexpr unsigned kStartupBitmap = 107;
constexpr unsigned kAboutBitmap = 197;
constexpr unsigned kAboutSmall = 100;
// Same id as kAboutBitmap, so both names refer to the one resource 197; changing either value
// separates them.
constexpr unsigned kAboutLarge = 197;
constexpr unsigned kOptionsDialog = 166;
constexpr unsigned kSnapshotDialog = 168;  // in the resources; nothing opens it
constexpr unsigned kEncodingSummaryDialog = 190;
constexpr unsigned kSummarySmall = 478;
constexpr unsigned kSummaryLarge = 479;

// Commands.
constexpr unsigned kCmdProperties = 32772;
// Menu and accelerator commands handled by the main frame; 32779 is not assigned in this range.
constexpr unsigned kCmdOpen = 32773;
constexpr unsigned kCmdSave = 32774;
constexpr unsigned kCmdSaveAs = 32775;
constexpr unsigned kCmdSnapshot = 32776;
constexpr unsigned kCmdOptions = 32777;
constexpr unsigned kCmdUnused = 32778;
constexpr unsigned kCmdNew = 32780;
constexpr unsigned kCmdHelp = 57670;

// Summary view controls.
constexpr unsigned kTabs = 1227;
// The summary view's four buttons; it enables and disables them as a run starts, ends or is still
// being handled, so Start and Stop are never offered together by the shown code paths.
constexpr unsigned kButtonProperties = 1121;
constexpr unsigned kButtonPreview = 1122;
constexpr unsigned kButtonStart = 1077;
constexpr unsigned kButtonStop = 1078;

// Options dialog controls.
constexpr unsigned kOptionsProfileLabel = 1162;
constexpr unsigned kOptionsReset = 1168;
constexpr unsigned kOptionsSelect = 1050;
constexpr unsigned kOptionsOverwrite = 1180;
constexpr unsigned kOptionsSummary = 1182;

// Encoding summary dialog controls.
constexpr unsigned kSummaryStatus = 1171;
constexpr unsigned kSummaryReach = 1178;

// Strings.
constexpr unsigned kStrSelectNewOrOpen = 146;
constexpr unsigned kStrInvalidProfile = 172;
constexpr unsigned kStrSelectProfile = 178;
constexpr unsigned kStrInvalidFile = 184;
constexpr unsigned kStrStopped = 194;
constexpr unsigned kStrUntitled = 202;
constexpr unsigned kStrInvalidSession = 203;
constexpr unsigned kStrNotSession = 204;
constexpr unsigned kStrSelectSession = 205;
constexpr unsigned kStrSaveFailed = 207;
constexpr unsigned kStrDefaultProfile = 224;
constexpr unsigned kStrImageFilter = 264;
constexpr unsigned kStrSessionFilter = 265;
constexpr unsigned kStrProfileFilter = 266;
constexpr unsigned kStrInvalidImage = 281;
constexpr unsigned kStrOutputName = 284;
constexpr unsigned kStrSessionOffered = 316;
constexpr unsigned kStrMp4 = 367;
constexpr unsigned kStrKB = 384;
constexpr unsigned kStrUseProfile = 385;
constexpr unsigned kStrOriginalDefault = 395;
constexpr unsigned kStrOverwrite = 415;
constexpr unsigned kStrFileExists = 419;
constexpr unsigned kStrSuccess = 425;
constexpr unsigned kStrNotProfile = 482;
// The four tab labels in the order of CMySummaryPanel::Tab (Input, Clip Info, Encoding, Output);
// the ids are not consecutive (the fourth is 488), so a label cannot be found by adding the tab
// index to 483.
constexpr unsigned kStrTabInput = 483;
constexpr unsigned kStrTabClip = 484;
constexpr unsigned kStrTabEncoding = 485;
constexpr unsigned kStrTabOutput = 488;
constexpr unsigned kStrMinWidth = 491;
constexpr unsigned kStrMinHeight = 492;
constexpr unsigned kStrSummaryHeight = 493;
constexpr unsigned kStrVideo = 495;
constexpr unsigned kStrAudio = 496;
constexpr unsigned kStrEncodedSize = 497;
constexpr unsigned kStrEncodedTime = 498;
// The caption (439) and message (442) of the box that CSummaryView::VideoDeviceUnavailable shows
// when the live session's video device cannot be used.
constexpr unsigned kStrVideoDeviceCaption = 439;
constexpr unsigned kStrVideoDeviceBusy = 442;

}  // namespace scrivel
