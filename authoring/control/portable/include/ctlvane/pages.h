// What the Input, Clip information, Codec and Profile pages decide without
// a window: the audio option tables and their labels, the completion of the
// audio entries, the Codec page's state and its answers to each choice,
// the device fallback and availability messages of the Input page, and the
// Profile page's baseline with its modified flag. The pages only mirror
// these states into their controls and show the messages they return.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ctlvane/settings.h"

namespace ctlvane {

// String ids of the pages' own texts.
enum PageTextId : unsigned {
  kTextStreamAudioOnly = 372,  // 373 video only, 374 audio & video, 375 still video/audio
  kTextVideoCodec = 379,       // "KR MP4"
  kTextInvalidProperties = 504,
  kTextInvalidProfile = 535,        // caption
  kTextNotAProfile = 536,           // the path
  kTextProfileLoadFailed = 537,     // the engine's message
  kTextProfileSaveFailed = 539,     // the engine's message
  kTextStereo = 588,
  kTextMono = 589,
  kTextSameAsSource = 590,          // the size
  kTextVideoAudioUnavailable = 523, // caption; 526 its text
  kTextVideoUnavailable = 524,      // caption; 527 its text
  kTextAudioUnavailable = 525,      // caption; 528 its text
  kTextSelectInputFile = 518,
  kTextSelectStillImage = 531,
  // The Codec page's texts, which have no number of their own elsewhere.
  kTextRateTooLow = 2201,           // "... too low to use this audio rate ..."
  kTextCodecTooLow = 2202,          // "... too low to use this audio codec ..."
  kTextOneStreamedCodec = 2204,     // "Only one Audio Codec may be streamed."
  kTextNeedAudioCodec = 2205,       // "Please specify an audio codec ..."
  kTextKbps = 2206,
  kTextKhz = 2207,
};

// ---- audio options -----------------------------------------------------------------

enum AudioCodec : int { kGsmAmr = 0, kEvrc = 1, kAac = 2 };
constexpr int kAudioCodecs = 3;
constexpr int32_t kStreamedOutput = 4;  // the media output on which AAC never goes

struct AudioOption {
  int32_t bitRate;
  int32_t samplingRate;
  int16_t channels;
};
// The options of a codec's list, in list order (none for another codec).
const std::vector<AudioOption>& AudioOptions(int codec);
// "4.75 kbps, 8.00 kHz, Mono": the rates in thousands with two decimals.
std::u16string AudioOptionText(const AudioOption& option, const StringLoader& load);
// The first option with this bit rate; 0 when none has it.
int OptionIndexOfBitRate(int codec, int32_t bitRate);

// The stream type list: index 0..3 holds the codes 1, 2, 3, 5.
constexpr std::array<int32_t, 4> kStreamTypeOfIndex = {kAudioOnly, kVideoOnly, kAudioVideo, kStillWithAudio};
// The list index of a stream type code; -1 for a code without an entry.
int StreamTypeIndex(int32_t code);

using AudioEntries = std::array<mediaengine::KRAudioStreamEntry, mediaengine::kAudioStreamEntries>;
// The entry that stands for a codec: its first enabled entry, else its
// first entry; -1 when the codec has none.
int CodecEntry(const AudioEntries& entries, int codec);
// Every codec gets an entry: a codec without one takes the first entry
// neither enabled nor another codec's, off, at its default rate (GSM-AMR
// 4750 bit/s at 8000 Hz mono, EVRC 9200 at 8000 mono, AAC 16000 at 11025
// stereo). A codec for which no entry is left stays without.
void CompleteAudioEntries(AudioEntries& entries);

// The video size list: "%d x %d" of each size the model offers; for a
// source that is not a capture device, the source's own size reads "%s
// same as source".
std::vector<std::u16string> VideoSizeTexts(const std::vector<Size>& sizes, bool liveSource, Size source, bool sourceKnown,
                                           const StringLoader& load);
// The size a list entry names by its leading "W x H"; false for none of
// the offered sizes.
bool SizeOfText(std::u16string_view text, Size* size);

// A message box a page shows: the text under its caption, warning or
// information icon.
struct PageNotice {
  Message text;
  unsigned caption = 0;
  bool warning = true;
};
using PageNotices = std::vector<PageNotice>;

// The Codec page: the audio entries it edits and what its controls show.
// Every accepted choice is stored in the model's working settings at once
// (Cancel discards the working set as a whole).
class CodecPageState {
 public:
  AudioEntries entries{};
  std::array<bool, kAudioCodecs> checked{};
  std::array<bool, kAudioCodecs> boxEnabled{};
  std::array<bool, kAudioCodecs> listEnabled{};
  std::array<int, kAudioCodecs> option{-1, -1, -1};
  int32_t streamType = kAudioVideo;
  bool videoEnabled = true;
  std::vector<Size> sizes;
  int sizeIndex = -1;
  Size encoded;
  int32_t mediaOutput = kFileOutput;
  bool liveSource = false;
  Size source;
  bool sourceKnown = false;

  // Reads the working settings and shows them.
  void Refresh(const SettingsModel& model);
  // A rate option chosen in a codec's list.
  PageNotices ChooseOption(SettingsModel& model, int codec, int index);
  // A codec's box clicked to `on`.
  PageNotices SetCodec(SettingsModel& model, int codec, bool on);
  // A stream type chosen by list index.
  PageNotices ChooseStreamType(SettingsModel& model, int index);
  // A video size chosen by list index (its text `text`).
  void ChooseSize(SettingsModel& model, int index, std::u16string_view text);
  // Leaving the page: false with the refusal when no codec is checked
  // where audio is carried; else the entries are stored.
  bool Leave(SettingsModel& model, PageNotice* refusal);

 private:
  void ApplyStreamType(const SettingsModel& model);
  void ShowCodec(const SettingsModel& model, int codec);
  void Store(SettingsModel& model) const;
  int32_t LargestCheckedRate() const;
};

// ---- Input page --------------------------------------------------------------------

// The device to use: `selected` when available, else the first available
// one in list order; -1 when none is.
int ChooseAvailableDevice(int selected, int count, const std::function<bool(int)>& available);
// The availability message for a device choice that failed (video and
// audio availability, the selected names); an empty text when both are.
PageNotice DeviceUnavailableNotice(bool videoAvailable, bool audioAvailable, const std::u16string& videoName,
                                   const std::u16string& audioName);

// ---- Profile page ------------------------------------------------------------------

// The settings the Profile page compares with the loaded profile.
struct ProfileValues {
  uint32_t bandwidth = 0;
  AudioEntries audio{};
  int32_t streamType = 0, encWidth = 0, encHeight = 0;
  SettingPageFields setting{};
  static ProfileValues Of(const SettingsModel& model);
};

// The baseline and the modified flag: a change sets the flag; only a new
// baseline clears it (a change undone still counts).
class ProfileTracker {
 public:
  void SetBaseline(const ProfileValues& values) {
    baseline_ = values;
    modified_ = false;
  }
  void BandwidthChanged(uint32_t bandwidth);
  void CodecChanged(const AudioEntries& audio, int32_t streamType, int32_t width, int32_t height);
  void SettingsChanged(const SettingPageFields& setting);
  bool Modified() const { return modified_; }
  const ProfileValues& Baseline() const { return baseline_; }

 private:
  ProfileValues baseline_;
  bool modified_ = false;
};

// Embedded page index (0 Bandwidth, 1 Codec, 2 Setting) of a start code
// 3..5; the Codec page for any other.
inline int EmbeddedPageOfStartCode(int code) { return code == 3 ? 0 : code == 5 ? 2 : 1; }
inline int StartCodeOfEmbeddedPage(int index) { return index + 3; }

}  // namespace ctlvane
