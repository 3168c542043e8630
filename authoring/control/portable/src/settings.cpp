/*
 * Keeps the control's settings as two KRSettingsRecords, working and committed, and moves them
 * between the property pages, the source checks and the engine. ReloadWorkingSettings copies
 * committed into working; the page Set methods, FitEncodingSize and the stream-type and bandwidth
 * rules edit working; CommitSettings copies working back, together with the source information for
 * a media file. ValidateInputSource runs that chain in order: reload, open or measure the source,
 * fit the encoding size, choose an audio device, snap frame rates, build the output name and
 * commit. Work on files and devices goes through SettingsHost, while free helpers format messages,
 * judge file names and list frame rates.
 */
#include "ctlvane/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "mediaengine/commit.h"

namespace ctlvane {

using mediaengine::KRAudioStreamEntry;
using mediaengine::kAudioStreamEntries;

// Candidate encoding sizes, smallest first; EncodingSizeList keeps the ones FitsInside accepts
// against the current bound.
const std::array<Size, 8> kEncodingSizes = {
    Size{128, 96}, Size{160, 112}, Size{160, 120}, Size{176, 144},
    Size{192, 144}, Size{320, 224}, Size{320, 240}, Size{352, 288},
};

namespace {

// Widens each byte to one character, which is enough for the ASCII digits snprintf writes in
// Convert.
std::u16string Ascii(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

std::u16string RecordString(const mediaengine::RecordText& text) {
  return std::u16string(text, static_cast<size_t>(mediaengine::BoundedTextLength(text)));
}

// Copies at most kRecordTextMax characters and zero-fills the field up to kRecordTextChars, so a
// longer text is cut and no earlier value remains after it.
void PutRecord(mediaengine::RecordText& to, std::u16string_view text) {
  const size_t n = std::min(text.size(), static_cast<size_t>(mediaengine::kRecordTextMax));
  std::copy_n(text.data(), n, to);
  std::fill(to + n, to + mediaengine::kRecordTextChars, u'\0');
}

// The match is case-sensitive, which is why the extension lists below spell each suffix in lower
// and in upper case; .Avi matches neither.
bool EndsWith(std::u16string_view text, std::u16string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool EndsWithAny(std::u16string_view name, std::initializer_list<const char16_t*> ends) {
  return std::any_of(ends.begin(), ends.end(), [name](const char16_t* e) { return EndsWith(name, e); });
}

// One printf conversion of the formatter: flags, width, precision and the
// `l` size are read; the argument decides how it is written.
std::u16string Convert(char kind, const std::string& spec, const MessageArg* arg, const StringLoader& load) {
  // More conversions than arguments write nothing for the extra ones.
  if (!arg) return {};
  char buffer[64];
  if (kind == 's') {
    if (const auto* s = std::get_if<std::u16string>(arg)) return *s;
    // A Nested argument formats its own message id with its name as the only argument, through
    // FormatText again. An id of 0, as FileErrorTextId gives for an unknown cause, yields an empty
    // string.
    if (const auto* n = std::get_if<Nested>(arg))
      return n->id ? FormatText(Message{n->id, {n->name}}, load) : std::u16string();
    return {};
  }
  if (kind == 'd') {
    long long v = 0;
    if (const auto* i = std::get_if<int64_t>(arg)) v = *i;
    else if (const auto* d = std::get_if<double>(arg)) v = static_cast<long long>(*d);
    // Every integer prints as long long, whatever size the format gave; a double passed to %d is
    // truncated, so 2.9 prints as 2.
    std::snprintf(buffer, sizeof buffer, (spec + "lld").c_str(), v);
    return Ascii(buffer);
  }
  // The remaining kind is f, and an integer argument is widened to double. Output beyond 63
  // characters is cut by snprintf.
  double v = 0;
  if (const auto* d = std::get_if<double>(arg)) v = *d;
  else if (const auto* i = std::get_if<int64_t>(arg)) v = static_cast<double>(*i);
  std::snprintf(buffer, sizeof buffer, (spec + "f").c_str(), v);
  return Ascii(buffer);
}

// An entry counts only when enabled is exactly 1 and its codec is not -1.
bool Enabled(const KRAudioStreamEntry& e) { return e.enabled == 1 && e.codec != -1; }

}  // namespace

std::u16string FormatText(const Message& message, const StringLoader& load) {
  // Arguments are taken in order, one per d, s or f conversion in the loaded format.
  const std::u16string format = load(message.id);
  std::u16string out;
  size_t used = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != u'%') {
      out.push_back(format[i]);
      continue;
    }
    // %% writes a single %.
    if (i + 1 < format.size() && format[i + 1] == u'%') {
      out.push_back(u'%');
      ++i;
      continue;
    }
    // Flags, width and precision are kept (they are ASCII); `l` is dropped.
    std::string spec = "%";
    size_t j = i + 1;
    // The spec stops growing at 12 characters, the % included; a longer run of flag characters
    // then fails the test below and is not treated as a conversion.
    while (j < format.size() && spec.size() < 12 && std::u16string_view(u"-+ #0123456789.").find(format[j]) != std::u16string_view::npos)
      spec.push_back(static_cast<char>(format[j++]));
    while (j < format.size() && format[j] == u'l') ++j;
    // An unknown conversion such as %x writes only the % and leaves i where it was, so the
    // characters after it, x included, are copied as ordinary text.
    if (j >= format.size() || (format[j] != u'd' && format[j] != u's' && format[j] != u'f')) {
      out.push_back(u'%');  // not a conversion this table uses
      continue;
    }
    // used advances even when no argument is left, so later conversions find none either.
    const MessageArg* arg = used < message.args.size() ? &message.args[used] : nullptr;
    ++used;
    // For %s the spec is dropped, so width and flags do not pad strings.
    out += Convert(static_cast<char>(format[j]), format[j] == u's' ? std::string() : spec, arg, load);
    i = j;
  }
  return out;
}

// Maps a file error cause to a message id; any other cause, 0 included, gives 0.
unsigned FileErrorTextId(int cause) {
  switch (cause) {
    case 2: return kMsgFileNotFound;
    case 3: return kMsgBadPath;
    case 4: return kMsgTooManyOpenFiles;
    case 5: return kMsgAccessDenied;
    case 6: return kMsgInvalidFile;
    case 8: return kMsgDirectoryFull;
    case 9: return kMsgBadSeek;
    case 10: return kMsgHardwareError;
    case 11: return kMsgSharingViolation;
    case 12: return kMsgLockViolation;
    case 13: return kMsgDiskFull;
    case 14: return kMsgEndOfFile;
    default: return 0;
  }
}

std::u16string FileNamePart(std::u16string_view path) {
  // Paths of 255 characters or more give an empty name rather than their last part.
  if (path.size() >= 255) return {};
  // Example: C:\clips\news.avi gives news.avi; a path without a backslash is returned whole.
  const size_t slash = path.rfind(u'\\');
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

bool IsMediaFileName(std::u16string_view name, Message* message) {
  // Only the listed extensions, in all lower or all upper case, pass. On refusal *message is
  // written, so message must not be null.
  if (EndsWithAny(name, {u".avi", u".AVI", u".mpg", u".MPG", u".mpeg", u".MPEG", u".wav", u".WAV", u".mp3", u".MP3",
                         u".qt", u".QT", u".mov", u".MOV"}))
    return true;
  *message = Message{kMsgUnsupportedFormat, {}};
  return false;
}

bool IsStillImageName(std::u16string_view name, Message* message) {
  if (EndsWithAny(name, {u".jpg", u".JPG", u".jpeg", u".JPEG", u".bmp", u".BMP"})) return true;
  *message = Message{kMsgNotAnImage, {}};
  return false;
}

HResult JudgeStillImageSize(Size fileSize, Message* why) {
  const mediaengine::StillImageRefusal refusal =
      mediaengine::StillImageSizeRefusal(fileSize.width, fileSize.height);
  // A zero refusal code means the engine accepts the size; otherwise its code is returned as the
  // HResult.
  if (!refusal.code) return kOk;
  // The message puts its own full stop after the reason.
  std::u16string reason = refusal.reason;
  if (!reason.empty() && reason.back() == u'.') reason.pop_back();
  *why = Message{kMsgUnusableStillImage, {reason}};
  return static_cast<HResult>(refusal.code);
}

bool IsProfileFileName(std::u16string_view name) { return EndsWithAny(name, {u".krp", u".KRP"}); }

int CheckSourceDimensions(const SourceInfo& s, Message* message) {
  // A source without a picture passes. The checks run in order: 480x640 is refused for its shape
  // before its size is judged, 100x80 is too small, 1024x768 too large, and 640x480 or 800x600
  // passes.
  if (!s.HasPicture()) return 1;
  if (s.width < s.height) {
    *message = Message{kMsgWidthBelowHeight, {}};
    return 0;
  }
  if (s.width < 128 || s.height < 96) {
    *message = Message{kMsgSourceTooSmall, {int64_t{128}, int64_t{96}}};
    return 0;
  }
  if (s.width > 800 || s.height > 600) {
    *message = Message{kMsgSourceTooLarge, {int64_t{800}, int64_t{600}}};
    return 0;
  }
  return 1;
}

bool FixOutputExtension(int32_t mediaOutputType, std::u16string* name) {
  // Other output types leave the name alone and pass.
  if (mediaOutputType != kFileOutput) return true;
  // An empty name, or one ending in a backslash, names no file and fails.
  if (name->empty() || name->back() == u'\\') return false;
  const size_t slash = name->rfind(u'\\');
  const size_t dot = name->rfind(u'.');
  // A dot counts as an extension only after the last backslash: in out.v2\clip the dot belongs to
  // the folder.
  const bool hasExtension = dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash);
  // Anything but .mp4 or .MP4 gets .mp4 appended: clip gives clip.mp4, clip.avi gives
  // clip.avi.mp4, and clip.MP4 stays as it is.
  if (!hasExtension || (!EndsWith(*name, u".mp4") && !EndsWith(*name, u".MP4"))) *name += u".mp4";
  return true;
}

std::vector<int32_t> EncoderFrameRates(float sourceRate) {
  std::vector<int32_t> list;
  // Rates beyond what any source delivers would only make a long list.
  if (!(sourceRate > 0) || sourceRate > 1000) return list;
  // The list works in hundredths of a picture per second. The 0.001 nudge keeps float error from
  // losing one: 29.97f is 29.96999…, which alone would truncate to 2996 but here gives 2997.
  const auto n = static_cast<int32_t>((static_cast<double>(sourceRate) + 0.001) * 100.0);
  double last = 0;
  bool lastIsOne = false;
  for (int32_t d = 1; d <= n; ++d) {
    // Keeps only divisors d of 10n, so n / d has at most one decimal: for n = 1500, d = 8 gives
    // 187.5 and is kept, while d = 16 would give 93.75 and is skipped.
    if ((10LL * n) % d != 0) continue;
    const double candidate = static_cast<double>(n) / d;
    const auto text = static_cast<int32_t>(candidate + 0.001);
    // A candidate is kept when it lies at least 5 hundredths from the last kept one, or when it is
    // the first to truncate to 1. For 15 pictures/s the list runs 1500, 750, 500, 375, 300, 250,
    // 187, 150, 125, 100, 75, 62, 50, 37, 30, 25, 20, 15, 10, 5, 1, and 60 is dropped because it
    // lies 2.5 from 62.5.
    if (std::fabs(candidate - last) >= 5 || (text == 1 && !lastIsOne)) {
      list.push_back(text);
      last = candidate;
      lastIsOne = text == 1;
    }
  }
  return list;
}

float SnapFrameRate(float rate, float sourceRate) {
  const std::vector<int32_t> list = EncoderFrameRates(sourceRate);
  // An empty list, from a source rate of 0 or below, above 1000, or NaN, leaves the rate as asked.
  if (list.empty()) return rate;
  // Above the source's rate (the list's first entry) nothing more can be
  // coded; below it the encoder keeps the asked rate by dropping pictures,
  // so it stays as asked. (Taken down to the next listed rate, 11 of 12
  // pictures/s coded 6, and 14 of 15 coded 7.5.)
  const auto hundredths = static_cast<int32_t>(static_cast<double>(rate) * 100.0 + 0.001);
  // Example with a 15 pictures/s source, whose list starts at 1500: 20 becomes 15, 15 stays 15,
  // and 14 stays 14.
  if (hundredths >= list.front()) return static_cast<float>(list.front() / 100.0);
  return rate;
}

bool DurationLimitSeconds(float maxDuration, int32_t unit, int64_t* seconds) {
  static const int64_t factor[] = {1, 60, 3600, 86400};
  // Units 1 to 4 scale by 1, 60, 3600 and 86400. Any other unit returns false and leaves *seconds
  // as it was. The float 1.15 times 60 is 68.99999857 before the nudge.
  if (unit < 1 || unit > 4) return false;
  // A little above the float's value, so that 1.15 minutes are 69 seconds.
  *seconds = static_cast<int64_t>(static_cast<double>(maxDuration) * static_cast<double>(factor[unit - 1]) + 1e-3);
  return true;
}

bool DurationLimitExactSeconds(float maxDuration, int32_t unit, double* seconds) {
  static const double factor[] = {1, 60, 3600, 86400};
  // For 1.15f minutes, 68.99999857 s times 1000 rounds to 69000, giving 69.000 s; an invalid unit
  // returns false with *seconds untouched.
  if (unit < 1 || unit > 4) return false;
  // To the millisecond: the float's 1.15 is a hair under it.
  *seconds = std::round(static_cast<double>(maxDuration) * factor[unit - 1] * 1000.0) / 1000.0;
  return true;
}

// ---- working and committed sets ----------------------------------------------

void SettingsModel::ReloadWorkingSettings() {
  // Drops working edits not yet committed and forgets the measured still image size, which
  // ValidateInputSource measures again.
  working = committed;
  workingSource = source;
  workingSourceKnown = sourceValid;
  stillImage = {};
}

void SettingsModel::CommitSettings(SettingsHost& host) {
  captureSize = {};
  auto& out = working.output;
  // A still image with audio but no still image named: the host is told, and the stream falls back
  // to audio only before the copy, so the copy below does not carry that combination.
  if (out.streamType == kStillWithAudio && out.stillImageFileName[0] == u'\0') {
    host.Show({Message{kMsgStillImageMissing, {}}}, 0, true);
    out.streamType = kAudioOnly;
  }
  committed = working;
  // The source information follows only for a media file source; for capture the committed source
  // stays as it was.
  if (working.application.liveSource == kMediaFileSource) {
    source = workingSource;
    sourceValid = workingSourceKnown;
  }
  // For capture with video, captureSize becomes the smallest listed size that FitsInside accepts
  // for the encoding size. A later size replaces the choice only if it is smaller in both width
  // and height: with 160x120, 640x480 and 320x240 listed and FitsInside taking the last two,
  // 320x240 is chosen. With no list, or no size fitting, it stays empty.
  if (working.application.liveSource == kCaptureSource &&
      (out.streamType == kVideoOnly || out.streamType == kAudioVideo)) {
    const Size encoding{working.video.width, working.video.height};
    Size chosen;
    auto list = captureLists_.find(SelectedVideoDevice());
    if (list != captureLists_.end()) {
      for (const Size& s : list->second) {
        if (!FitsInside(encoding, s)) continue;
        if (chosen == Size{} || (s.width < chosen.width && s.height < chosen.height)) chosen = s;
      }
    }
    captureSize = chosen;
  }
  // The lists are dropped, so the next validation asks the host for each device's sizes again.
  captureLists_.clear();
}

// ---- source checks -----------------------------------------------------------

bool SettingsModel::OpenInputFile(SettingsHost& host, std::u16string_view path) {
  SourceInfo info;
  // If the host cannot read the file, the working source is left as it was and false is returned.
  if (!host.FileInfo(path, &info)) return false;
  info.fileName = std::u16string(path);
  workingSource = info;
  workingSourceKnown = true;
  return true;
}

void SettingsModel::AdjustStreamTypeToSource(Message* message) {
  int32_t& type = working.output.streamType;
  if (working.application.liveSource == kCaptureSource) {
    // A capture source without an audio device drops to video only.
    if (working.application.audioDeviceIndex == kNoAudioDevice && type != kVideoOnly) {
      type = kVideoOnly;
      *message = Message{kMsgNoAudioDevice, {}};
    }
    return;
  }
  // For a media file nothing is adjusted until OpenInputFile has succeeded.
  if (!workingSourceKnown) return;
  const SourceInfo& s = workingSource;
  const std::u16string name = FileNamePart(s.fileName);
  // A file with video but no audio forces video only. One with audio but no video forces audio
  // only, unless a still image carries the picture. *message is written, with the file's name,
  // only when the type changes.
  if (s.audioStreams == 0 && s.videoStreams > 0 && type != kVideoOnly) {
    type = kVideoOnly;
    *message = Message{kMsgVideoOnlyFile, {name}};
  } else if (s.audioStreams > 0 && s.videoStreams == 0 && type != kAudioOnly && type != kStillWithAudio) {
    type = kAudioOnly;
    *message = Message{kMsgAudioOnlyFile, {name}};
  }
}

bool SettingsModel::BuildCaptureSizeList(SettingsHost& host, int device) {
  // One query per device until the lists are cleared. A failed query stores nothing, so it is
  // retried next time, while an empty answer is kept.
  if (captureLists_.count(device)) return true;
  std::vector<Size> sizes;
  if (!host.CaptureSizes(device, &sizes)) return false;
  captureLists_[device] = std::move(sizes);
  return true;
}

Size SettingsModel::LargestCaptureSize() const {
  Size largest;
  auto list = captureLists_.find(SelectedVideoDevice());
  if (list == captureLists_.end()) return largest;
  // A size replaces the current largest only if it is larger in both width and height: after
  // 640x480, 800x400 does not. An unlisted device gives Size{}.
  for (const Size& s : list->second)
    if (s.width > largest.width && s.height > largest.height) largest = s;
  return largest;
}

// Changes the working encoding size only when the current one does not fit the bound of its
// source, and then returns true with a message. For a still image or a capture device the size
// falls to wanted if that fits, else to kFallbackSize; for a media file it falls to the file's own
// picture size instead of wanted.
bool SettingsModel::FitEncodingSize(int32_t sourceKind, bool stillImageFlag, Size wanted, Message* message) {
  const Size encoding{working.video.width, working.video.height};
  Size fitted = encoding;
  bool noPicture = false;
  if (stillImageFlag) {
    if (!FitsInside(encoding, stillImage)) fitted = FitsInside(wanted, stillImage) ? wanted : kFallbackSize;
  } else if (working.output.streamType == kAudioOnly) {
    return false;
  } else if (sourceKind == kMediaFileSource) {
    // A media file not yet opened, or one without a picture, leaves the size alone.
    if (!workingSourceKnown || !workingSource.HasPicture()) return false;
    const Size picture{workingSource.width, workingSource.height};
    if (!FitsInside(encoding, picture)) fitted = FitsInside(wanted, picture) ? picture : kFallbackSize;
  } else if (sourceKind == kCaptureSource) {
    const Size largest = LargestCaptureSize();
    // No capture sizes at all means no camera; this changes the message, not the new size.
    noPicture = largest == Size{};
    if (!FitsInside(encoding, largest)) fitted = FitsInside(wanted, largest) ? wanted : kFallbackSize;
  }
  // Nothing to do when the size already fits, and message is left untouched.
  if (fitted == encoding) return false;
  // The video and output records get the same size, as StoreNumber keeps them.
  working.video.width = working.output.width = fitted.width;
  working.video.height = working.output.height = fitted.height;
  *message = noPicture ? Message{kMsgCameraNotPluggedIn, {}}
                       : Message{kMsgEncodingSizeChanged, {int64_t{fitted.width}, int64_t{fitted.height}}};
  return true;
}

std::vector<Size> SettingsModel::EncodingSizeList() const {
  Size bound;
  // The bound is the still image, else the largest capture size, else a known media file's
  // picture; with none of these it stays Size{}.
  if (working.output.streamType == kStillWithAudio) bound = stillImage;
  else if (working.application.liveSource == kCaptureSource) bound = LargestCaptureSize();
  else if (working.application.liveSource == kMediaFileSource && workingSourceKnown && workingSource.HasPicture())
    bound = {workingSource.width, workingSource.height};
  std::vector<Size> sizes;
  for (const Size& s : kEncodingSizes)
    if (FitsInside(s, bound)) sizes.push_back(s);
  return sizes;
}

void SettingsModel::RecheckCaptureSize(SettingsHost& host, Message* message) {
  if (working.application.liveSource != kCaptureSource) return;
  // The cached list is erased so that the host is asked again. If that fails, the largest size is
  // Size{} and FitEncodingSize reports a missing camera when the size must change. Because wanted
  // is kFallbackSize, any change goes to kFallbackSize.
  captureLists_.erase(SelectedVideoDevice());
  BuildCaptureSizeList(host, SelectedVideoDevice());
  FitEncodingSize(kCaptureSource, false, kFallbackSize, message);
}

HResult SettingsModel::ValidateInputSource(SettingsHost& host, Message* message) {
  // Starts from the committed settings, so edits not yet committed are discarded before checking.
  ReloadWorkingSettings();
  *message = {};
  // Every failure reports to the host with its reason and returns kValidateInputFailed before
  // CommitSettings is reached.
  const auto fail = [&](Message m) {
    *message = std::move(m);
    host.ReportWithReason(kValidateInputFailed, *message);
    return kValidateInputFailed;
  };
  const int32_t kind = working.application.liveSource;
  const std::u16string file = RecordString(working.application.inputFileName);
  if (kind == kMediaFileSource && !OpenInputFile(host, file)) return fail(Message{kMsgOpenInputFile, {file}});

  bool fitted = false;
  const std::u16string still = RecordString(working.output.stillImageFileName);
  // Still image with audio is handled here for a capture source or a named still image. Only for a
  // media file source is the image read, refused if taller than wide or if the engine judges its
  // size unusable, and the encoding size fitted to it.
  if (working.output.streamType == kStillWithAudio && (kind == kCaptureSource || !still.empty())) {
    if (kind == kMediaFileSource) {
      if (!host.StillImageSize(still, &stillImage)) return fail(Message{kMsgOpenStillImage, {still}});
      if (stillImage.height > stillImage.width) return fail(Message{kMsgWidthBelowHeight, {}});
      Message refusal;
      if (JudgeStillImageSize(stillImage, &refusal) != kOk) return fail(refusal);
      FitEncodingSize(kind, true, kFallbackSize, message);
    }
    // fitted skips the capture-list and source-dimension checks below, for capture too.
    fitted = true;
  }
  if (!fitted) {
    if (kind == kCaptureSource) {
      // Capture needs its device's size list; a media file must pass the dimension checks and may
      // have its stream type changed.
      if (!BuildCaptureSizeList(host, SelectedVideoDevice())) return fail(Message{kMsgVideoDeviceUnavailable, {}});
    } else {
      Message m;
      if (!CheckSourceDimensions(workingSource, &m)) return fail(m);
      AdjustStreamTypeToSource(message);
    }
    Message fit;
    // A size change message replaces any stream-type message from AdjustStreamTypeToSource.
    if (FitEncodingSize(kind, false, kFallbackSize, &fit)) *message = fit;
  }

  int32_t& type = working.output.streamType;
  const int16_t audio = working.application.audioDeviceIndex;
  // For capture with sound, the working audio device is tried first, then the committed one if it
  // differs and is set.
  if (kind == kCaptureSource && (type == kAudioOnly || type == kAudioVideo || type == kStillWithAudio) &&
      audio != kNoAudioDevice) {
    const int16_t stored = committed.application.audioDeviceIndex;
    const bool selected =
        host.SelectAudioDevice(audio) || (stored != audio && stored != kNoAudioDevice && host.SelectAudioDevice(stored));
    if (!selected) {
      // Audio only and still with audio cannot run without sound and fail; audio with video goes
      // on as video only.
      if (type != kAudioVideo) return fail(Message{kMsgNoAudioForAudioOnly, {}});
      // The run goes on without sound.
      type = kVideoOnly;
      host.Report(kNoAudioDeviceVideoOnly);
      *message = Message{kMsgNoAudioDevice, {}};
    }
  }
  SnapFrameRates();
  Message name;
  // The output name's message is kept only when no earlier message was set, and a name that is too
  // long does not fail validation.
  if (!BuildOutputFileName(&name) && message->Empty()) *message = name;
  // Commit comes last, so a returned failure leaves committed unchanged.
  CommitSettings(host);
  return kOk;
}

// ---- output file -------------------------------------------------------------

bool SettingsModel::CheckOutputFile(SettingsHost& host, int32_t mediaOutputType, std::u16string* name, Message* message) {
  // The checks run in order: empty name, too long, a name ending in a backslash for file output,
  // too long once .mp4 is added, then a trial create by the host. *name changes only on success.
  if (name->empty()) {
    *message = Message{kMsgTypeFileName, {}};
    return false;
  }
  if (name->size() > static_cast<size_t>(mediaengine::kRecordTextMax)) {
    *message = Message{kMsgOutputNameTooLong, {*name}};
    return false;
  }
  std::u16string fixed = *name;
  if (!FixOutputExtension(mediaOutputType, &fixed)) {
    *message = Message{kMsgBadOutputFile, {Nested{kMsgBadPath, *name}}};
    return false;
  }
  // The added .mp4 can push a name over the limit: a name of kRecordTextMax - 2 characters without
  // .mp4 ends up 2 too long.
  if (fixed.size() > static_cast<size_t>(mediaengine::kRecordTextMax)) {
    *message = Message{kMsgOutputNameTooLong, {fixed}};
    return false;
  }
  // TrialCreate returns a nonzero cause on failure, and FileErrorTextId turns it into the nested
  // reason, which is empty for an unknown cause.
  if (const int cause = host.TrialCreate(fixed)) {
    *message = Message{kMsgBadOutputFile, {Nested{FileErrorTextId(cause), fixed}}};
    return false;
  }
  *name = fixed;
  return true;
}

HResult SettingsModel::ValidateOutputFile(SettingsHost& host, Message* message) {
  *message = {};
  const auto& out = committed.output;
  // Reads the committed record, not working, so only committed settings are judged.
  if (!OutputGoesToFile(out)) return kOk;
  std::u16string name = RecordString(out.outputFileName);
  // The extension rule is that of a file output, whatever else is streamed.
  if (CheckOutputFile(host, kFileOutput, &name, message)) return kOk;
  // On failure the host gets kInvalidFileName, and the reason is in *message from CheckOutputFile.
  host.Report(kInvalidFileName);
  return kInvalidFileName;
}

bool SettingsModel::BuildOutputFileName(Message* message) {
  const std::u16string current = RecordString(working.output.outputFileName);
  const size_t slash = current.rfind(u'\\');
  // The folder is that of the current name without its last backslash, or folders[kOutputFolder]
  // when the name has no backslash.
  const std::u16string folder = slash != std::u16string::npos ? current.substr(0, slash) : folders[kOutputFolder];
  // A name part holds none of the characters a file name cannot.
  const auto part = [](std::u16string text) {
    for (char16_t& c : text)
      if (c < 32 || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos) c = u'_';
    return text;
  };
  // Capture sources are titled Live. A media file gives its file name without the last extension,
  // and a name whose only dot is at position 0 is kept whole.
  std::u16string title = u"Live";
  if (working.application.liveSource == kMediaFileSource) {
    title = FileNamePart(RecordString(working.application.inputFileName));
    const size_t dot = title.rfind(u'.');
    if (dot != std::u16string::npos && dot > 0) title.resize(dot);
  }
  // Example: a current name D:\enc\old.mp4, profile Web 1 and source C:\clips\news.avi give
  // D:\enc\Web 1_news.mp4. The folder itself is not passed through part.
  const std::u16string name =
      folder + u"\\" + part(RecordString(working.application.profileName)) + u"_" + part(title) + u".mp4";
  // A name over the limit leaves the field unchanged and returns false with the message.
  if (name.size() > static_cast<size_t>(mediaengine::kRecordTextMax)) {
    *message = Message{kMsgOutputNameTooLong, {name}};
    return false;
  }
  PutRecord(working.output.outputFileName, name);
  return true;
}

// ---- audio entries, bandwidth and stream type -----------------------------------

HResult SettingsModel::ConfigAudioCodec(SettingsHost& host, mediaengine::KRAudioEncoderConfig& audio, int index,
                                        const AudioEntry& e) {
  const auto refuse = [&host](HResult code) {
    host.Report(code);
    return code;
  };
  // An index outside the stream table is reported as kBadParameter before anything is read.
  if (index < 0 || index >= kAudioStreamEntries) return refuse(kBadParameter);
  bool allowed = true;
  // Codec 0 takes 4750 or 12200 bit/s at 8000 Hz, codec 1 only 9200 at 8000, and codec 2 four bit
  // rates at any sampling rate. A disabled entry passes with any rates.
  switch (e.codec) {
    case 0: allowed = !e.enabled || ((e.bitRate == 4750 || e.bitRate == 12200) && e.samplingRate == 8000); break;
    case 1: allowed = !e.enabled || (e.bitRate == 9200 && e.samplingRate == 8000); break;
    case 2:
      allowed = !e.enabled || e.bitRate == 16000 || e.bitRate == 32000 || e.bitRate == 64000 || e.bitRate == 96000;
      break;
    // Any other codec returns kInvalidAudioCodec without writing the entry.
    default: return kInvalidAudioCodec;  // not reported
  }
  if (!allowed) {
    // The code alone says "Bad parameter": the reason names what was asked
    // and what is offered.
    const double kilo = e.bitRate / 1000.0, kHz = e.samplingRate / 1000.0;
    // Rates go into the reason in kilo units: 4750 bit/s shows as 4.75 and 8000 Hz as 8.
    const Message reason = e.codec == 0   ? Message{kMsgAmrRateNotOffered, {kilo, kHz}}
                           : e.codec == 1 ? Message{kMsgEvrcRateNotOffered, {kilo, kHz}}
                                          : Message{kMsgAacRateNotOffered, {kilo}};
    host.ReportWithReason(kBadParameter, reason);
    return kBadParameter;
  }
  // Writes into the configuration passed in, which need not be working's; enabled is stored as 0
  // or 1.
  KRAudioStreamEntry& entry = audio.stream[index];
  entry.codec = e.codec;
  entry.enabled = e.enabled ? 1 : 0;
  entry.samplingRate = e.samplingRate;
  entry.bitRate = e.bitRate;
  entry.channels = static_cast<uint16_t>(e.channels);
  return kOk;
}

HResult SettingsModel::GetConfigAudioCodec(SettingsHost& host, const mediaengine::KRAudioEncoderConfig& audio, int index,
                                           AudioEntry* e) {
  if (index < 0 || index >= kAudioStreamEntries) {
    host.Report(kBadParameter);
    return kBadParameter;
  }
  // An entry reads as enabled only when its field is exactly 1.
  const KRAudioStreamEntry& entry = audio.stream[index];
  *e = AudioEntry{entry.codec, entry.enabled == 1, entry.samplingRate, entry.bitRate,
                  static_cast<int16_t>(entry.channels)};
  return kOk;
}

int32_t SettingsModel::LargestEnabledAudioRate() const {
  int32_t largest = 0;
  // 0 when no entry is enabled, which leaves the whole bandwidth to video.
  for (const KRAudioStreamEntry& e : working.audio.stream)
    if (Enabled(e)) largest = std::max(largest, e.bitRate);
  return largest;
}

void SettingsModel::SetBandwidth(uint32_t bandwidth) {
  working.output.bandwidth = bandwidth;
  // Changing the bandwidth always recomputes the layer bit rates that depend on it.
  RecomputeVideoBitRates();
}

void SettingsModel::RecomputeVideoBitRates() {
  auto& v = working.video;
  // A bit rate stays within what the engine takes, however large the audio.
  const auto rate = static_cast<int32_t>(std::clamp<int64_t>(AvailableVideoBitRate(1), 1, 1000000));
  const int32_t previous0 = v.bitRate[0], previous1 = v.bitRate[1];
  v.bitRate[0] = v.bitRate[1] = rate;
  // With two layers the enhancement gets the full rate and the base a third, at least 1, unless
  // the enhancement already held this rate, in which case the base keeps its value. Example: a
  // 64000 bandwidth with audio and video and a 12200 audio entry gives 51800 and 17266, and a
  // second call with nothing changed keeps 17266.
  if (v.layers == 2) v.bitRate[0] = rate != previous1 ? std::max(rate / 3, 1) : previous0;
  // The output record's copies follow the video record.
  working.output.layerBitRate[0] = static_cast<uint32_t>(v.bitRate[0]);
  working.output.layerBitRate[1] = static_cast<uint32_t>(v.bitRate[1]);
}

bool SettingsModel::AudioRateFitsBandwidth(int32_t audioRate) const {
  const int64_t bandwidth = working.output.bandwidth;
  switch (working.output.streamType) {
    case kAudioOnly:
    // Audio alone needs the bandwidth to cover the audio rate, and audio with video needs 1000
    // bit/s left over: 64000 of audio fits a 64000 bandwidth alone but not a 64500 one with video.
    case kStillWithAudio: return bandwidth >= audioRate;
    case kAudioVideo: return bandwidth - audioRate >= 1000;
    default: return true;
  }
}

bool SettingsModel::CheckBandwidth(uint32_t candidate, unsigned* messageId, uint32_t* suggested) const {
  const int32_t type = working.output.streamType;
  // Video alone needs its 1000 bit/s with or without an audio entry.
  if (type == kVideoOnly && candidate < 1000) {
    *messageId = kMsgBandwidthTooLow;
    *suggested = 1000;
    return false;
  }
  // Each enabled entry is checked, and the first that fails sets the suggestion: for audio with
  // video, a 12200 entry and a candidate of 13000 leave 800, so 13200 is suggested.
  for (const KRAudioStreamEntry& e : working.audio.stream) {
    if (!Enabled(e)) continue;
    // A negative bit rate counts as 0.
    const int64_t rate = std::max(e.bitRate, 0);
    if (type == kAudioVideo && int64_t{candidate} - rate < 1000) {
      *messageId = kMsgBandwidthTooLow;
      *suggested = static_cast<uint32_t>(rate + 1000);
      return false;
    }
    if ((type == kAudioOnly || type == kStillWithAudio) && int64_t{candidate} < rate) {
      *messageId = kMsgBandwidthBelowAudio;
      *suggested = static_cast<uint32_t>(rate);
      return false;
    }
  }
  *messageId = kMsgNone;
  return true;
}

int32_t SettingsModel::AvailableVideoBitRate(int32_t layers) const {
  int64_t rate = working.output.bandwidth;
  // Only audio with video shares the bandwidth with audio; the largest enabled audio rate is taken
  // off.
  if (working.output.streamType == kAudioVideo) rate -= LargestEnabledAudioRate();
  // Two layers get a third of what is left, and the result is clamped into int32.
  if (layers == 2) rate /= 3;
  return static_cast<int32_t>(std::clamp<int64_t>(rate, INT32_MIN, INT32_MAX));
}

bool SettingsModel::AcceptStreamType(int32_t type, int32_t audioRate, unsigned* messageId) const {
  *messageId = kMsgNone;
  const bool needsAudio = type == kAudioOnly || type == kAudioVideo || type == kStillWithAudio;
  const bool needsVideo = type == kVideoOnly || type == kAudioVideo;
  // A type that needs neither audio nor video, such as an unknown value, is refused.
  bool accepted = needsAudio || needsVideo;
  // For a media file, the opened source must hold the streams the type needs; for other sources
  // only the audio device is checked.
  if (working.application.liveSource == kMediaFileSource) {
    if (needsAudio && !(workingSourceKnown && workingSource.audioStreams > 0)) accepted = false;
    if (needsVideo && !(workingSourceKnown && workingSource.videoStreams > 0)) accepted = false;
  } else if (needsAudio && working.application.audioDeviceIndex == kNoAudioDevice) {
    accepted = false;
  }
  if (!accepted) {
    *messageId = kMsgCannotChangeStreamType;
    return false;
  }
  // The type is still accepted, but an audio rate above the bandwidth sets kMsgAudioRateChanged.
  if (needsAudio && int64_t{audioRate} > int64_t{working.output.bandwidth}) *messageId = kMsgAudioRateChanged;
  return true;
}

bool SettingsModel::RestrictForStreaming(SettingsHost& host) {
  auto& out = working.output;
  // File output keeps everything. Streaming allows one audio entry, no AAC, and none of the three
  // flags below.
  if (out.mediaOutputType == kFileOutput) return false;
  bool changed = false;
  bool oneEnabled = false;
  for (KRAudioStreamEntry& e : working.audio.stream) {
    // Each enabled codec 2 entry is disabled with its own host report.
    if (e.codec == 2 && e.enabled) {
      e.enabled = 0;
      changed = true;
      host.Report(kAacDisabledForStream);
    }
    // Any nonzero enabled counts here, whatever the codec, and every enabled entry after the first
    // is turned off.
    if (!e.enabled) continue;
    if (oneEnabled) {
      e.enabled = 0;
      changed = true;
    }
    oneEnabled = true;
  }
  // The flags are cleared whether set or not, but only the set ones count as a change.
  for (uint16_t* flag : {&out.downloadOnly, &working.video.videoRandomPositioning, &out.randomPositioning}) {
    if (*flag) changed = true;
    *flag = 0;
  }
  return changed;
}

void SettingsModel::SnapFrameRates() {
  auto& v = working.video;
  // A known media file's own rate above zero bounds the list; otherwise the record's source rate
  // does.
  const float sourceRate =
      working.application.liveSource == kMediaFileSource && workingSourceKnown && workingSource.frameRate > 0
          ? workingSource.frameRate
          : v.sourceFrameRate;
  // Snaps one or two layers, with a layer count outside that range clamped to it, and writes both
  // records.
  for (int layer = 0; layer < std::clamp(v.layers, 1, 2); ++layer)
    working.output.layerFrameRate[layer] = v.frameRate[layer] = SnapFrameRate(v.frameRate[layer], sourceRate);
}

std::vector<int32_t> SettingsModel::SettingPageFrameRates() const {
  const float sourceRate =
      working.application.liveSource == kMediaFileSource && workingSourceKnown && workingSource.frameRate > 0
          ? workingSource.frameRate
          : working.video.sourceFrameRate;
  std::vector<int32_t> list = EncoderFrameRates(sourceRate);
  // EncoderFrameRates lists from the source rate down; the page shows them ascending, still in
  // hundredths.
  std::reverse(list.begin(), list.end());
  return list;
}

void SettingsModel::SetDurationLimit(float maxDuration, int32_t unit) {
  int64_t seconds = 0;
  // An invalid unit leaves durationLimit unchanged.
  if (DurationLimitSeconds(maxDuration, unit, &seconds)) durationLimit = seconds;
}

void SettingsModel::ApplyProfileChanges(SettingsHost& host) {
  std::vector<Message> notes;
  const auto note = [&notes](Message m) {
    if (!m.Empty()) notes.push_back(std::move(m));
  };
  // The order matters: the stream type is settled first, the streaming limits then change the
  // audio entries, the bit rates are recomputed from what remains, and the encoding size is fitted
  // last against the final stream type.
  if (working.application.liveSource == kMediaFileSource) {
    Message m;
    AdjustStreamTypeToSource(&m);
    note(m);
  }
  RestrictForStreaming(host);
  RecomputeVideoBitRates();
  int32_t& type = working.output.streamType;
  // Still image with audio needs a measured still image; without one the type becomes audio only.
  if (type == kStillWithAudio && stillImage == Size{}) type = kAudioOnly;
  Message fit;
  FitEncodingSize(working.application.liveSource, type == kStillWithAudio, kFallbackSize, &fit);
  note(fit);
  // All collected notes go to the host in one Show call, and nothing is shown if none was
  // collected.
  if (!notes.empty()) host.Show(notes, kMsgChangedProperties, false);
}

// ---- page field transfers --------------------------------------------------------

CodecPageFields SettingsModel::GetCodecPage() const {
  CodecPageFields f{};
  // The page gets a copy of every audio entry, and the source picture only when it is known.
  std::copy(std::begin(working.audio.stream), std::end(working.audio.stream), f.audio);
  f.encWidth = working.video.width;
  f.encHeight = working.video.height;
  f.streamType = working.output.streamType;
  f.mediaOutputType = working.output.mediaOutputType;
  f.sourceKind = working.application.liveSource;
  f.pictureKnown = workingSourceKnown && workingSource.HasPicture();
  if (f.pictureKnown) f.picture = {workingSource.width, workingSource.height};
  return f;
}

void SettingsModel::SetCodecPage(const CodecPageFields& f) {
  std::copy(std::begin(f.audio), std::end(f.audio), working.audio.stream);
  working.video.width = working.output.width = f.encWidth;
  working.video.height = working.output.height = f.encHeight;
  working.output.streamType = f.streamType;
  working.output.mediaOutputType = f.mediaOutputType;
  // Only audio-only and video-only types clear clientNoAudio and recompute the bit rates here.
  if (f.streamType == kAudioOnly || f.streamType == kVideoOnly) {
    working.output.clientNoAudio = 0;
    RecomputeVideoBitRates();
  }
}

SettingPageFields SettingsModel::GetSettingPage() const {
  const auto& v = working.video;
  return SettingPageFields{{v.bitRate[0], v.bitRate[1]},
                           v.layers,
                           {v.frameRate[0], v.frameRate[1]},
                           v.fullSearch,
                           v.fixedIFrameInterval,
                           v.iFrameInterval,
                           v.videoRandomPositioning,
                           working.output.randomPositioning,
                           working.output.streamType,
                           working.application.liveSource,
                           working.output.downloadOnly,
                           working.output.clientNoAudio,
                           working.output.mediaOutputType};
}

void SettingsModel::SetSettingPage(const SettingPageFields& f) {
  auto& v = working.video;
  auto& out = working.output;
  // Both layers are written, whatever the layer count.
  for (int layer = 0; layer < 2; ++layer) {
    v.bitRate[layer] = f.bitRate[layer];
    out.layerBitRate[layer] = static_cast<uint32_t>(f.bitRate[layer]);
    v.frameRate[layer] = out.layerFrameRate[layer] = f.frameRate[layer];
  }
  v.layers = f.layers;
  // A layer count below 1 stores 0 enhancement layers instead of going negative.
  out.enhancementLayers = static_cast<uint32_t>(std::max(f.layers - 1, 0));
  v.fullSearch = f.fullSearch;
  v.fixedIFrameInterval = f.fixedIFrameInterval;
  v.iFrameInterval = f.iFrameInterval;
  v.videoRandomPositioning = f.videoRandomPositioning;
  out.randomPositioning = f.randomPositioning;
  out.downloadOnly = f.downloadOnly;
  out.clientNoAudio = f.clientNoAudio;
  // Rates typed on the page are then snapped, so one above the source's rate drops to it.
  SnapFrameRates();
}

namespace {
// Returns a reference to one of the five clip text fields. auto& needs all five to share one type,
// and any value not listed selects the rating.
template <class Output>
auto& ClipField(Output& out, ClipText which) {
  switch (which) {
    case kClipTitle: return out.title;
    case kClipAuthor: return out.author;
    case kClipCopyright: return out.copyright;
    case kClipDescription: return out.description;
    default: return out.rating;
  }
}
}  // namespace

std::u16string SettingsModel::GetClipText(ClipText which) const {
  return RecordString(ClipField(working.output, which));
}

void SettingsModel::SetClipText(ClipText which, std::u16string_view text) {
  PutRecord(ClipField(working.output, which), text);
}

InputPageFields SettingsModel::GetInputPage() const {
  const auto& app = working.application;
  return InputPageFields{app.liveSource,
                         app.videoDeviceIndex,
                         app.audioDeviceIndex,
                         RecordString(app.inputFileName),
                         RecordString(working.output.stillImageFileName),
                         working.output.streamType,
                         working.output.mediaOutputType};
}

void SettingsModel::SetInputPage(const InputPageFields& f) {
  auto& app = working.application;
  // A changed source name marks the source unknown, so it must be opened again; a changed still
  // image name forgets the measured size. Both compare before the new names are written.
  if (f.sourceFileName != RecordString(app.inputFileName)) workingSourceKnown = false;
  if (f.stillImageFileName != RecordString(working.output.stillImageFileName)) stillImage = {};
  app.liveSource = f.sourceKind;
  app.videoDeviceIndex = f.videoDevice;
  app.audioDeviceIndex = f.audioDevice;
  PutRecord(app.inputFileName, f.sourceFileName);
  PutRecord(working.output.stillImageFileName, f.stillImageFileName);
  working.output.mediaOutputType = f.mediaOutputType;
  working.output.streamType = f.streamType;
  // A still image name forces still image with audio, and clearing the name turns that type into
  // audio only.
  if (!f.stillImageFileName.empty()) working.output.streamType = kStillWithAudio;
  else if (working.output.streamType == kStillWithAudio) working.output.streamType = kAudioOnly;
}

OutputPageFields SettingsModel::GetOutputPage() const {
  const auto& out = working.output;
  const auto& app = working.application;
  return OutputPageFields{out.mediaOutputType, out.rtspPort,       RecordString(out.outputFileName), app.maxSize,
                          app.maxDuration,     app.durationUnit, out.downloadOnly};
}

void SettingsModel::SetOutputPage(const OutputPageFields& f) {
  auto& out = working.output;
  auto& app = working.application;
  out.mediaOutputType = f.mediaOutputType;
  // The file output flag follows the output type, and the duration limit is recomputed below from
  // the new duration and unit.
  out.fileOutput = f.mediaOutputType == kFileOutput ? 1 : 0;
  out.rtspPort = f.rtspPort;
  PutRecord(out.outputFileName, f.outputFileName);
  app.maxSize = f.maxSize;
  app.maxDuration = f.maxDuration;
  app.durationUnit = f.durationUnit;
  out.downloadOnly = f.downloadOnly;
  SetDurationLimit(f.maxDuration, f.durationUnit);
}

ProfilePageFields SettingsModel::GetProfilePage() const {
  return ProfilePageFields{RecordString(working.application.profileName), profilePath, working.output.bandwidth,
                           working.audio, working.video, working.output};
}

bool SettingsModel::SetProfile(std::u16string_view name, std::u16string_view path, Message* message) {
  // A nonempty path must end in .krp or .KRP or nothing changes; an empty path is accepted.
  if (!path.empty() && !IsProfileFileName(path)) return false;
  PutRecord(working.application.profileName, name);
  profilePath = std::u16string(path);
  // The output name is rebuilt from the new profile name. If it is too long the message is set,
  // but SetProfile still succeeds.
  BuildOutputFileName(message);
  return true;
}

}  // namespace ctlvane
