/*
 * Judges, stores and reads back the control's numeric and text properties by dispatch id against
 * the engine's KRSettingsRecords, and holds the small tables the control uses for its context
 * menu, error texts and output size estimates. A property set is judged by CheckNumber or
 * CheckText, which return a PropertyVerdict that accepts, refuses with a code and optional reason,
 * or carries a replacement value. StoreNumber and StoreText then write without checking ranges,
 * and StoredNumber and StoredText read the same fields back. Ids the check functions do not know
 * are accepted, while the store and read functions answer them with false or an empty string.
 */
#include "ctlvane/rules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace ctlvane {

using mediaengine::KRSettingsRecords;

namespace {

// Casts a raw 32-bit code such as 0x800A0430, an unsigned literal above the int range, to HResult.
constexpr HResult E(uint32_t code) { return static_cast<HResult>(code); }

// Exact equality on doubles: 2.0 passes {1, 2}, but 1.5 or 2.0000001 does not, so fractional
// values are refused rather than truncated.
bool OneOf(double value, std::initializer_list<double> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Refuses with code, with no replacement value and an empty reason; the default PropertyVerdict{}
// returned below is the accepting one.
PropertyVerdict Refuse(HResult code) { return PropertyVerdict{code, true, 0, {}}; }

// A picture rate refused: the code's text speaks of the source's rate, which
// is not what bounds it (35.06 of a 50/s source was refused as above it).
PropertyVerdict RefuseRate(HResult code, double v, const char* range) {
  PropertyVerdict verdict = Refuse(code);
  // snprintf truncates rather than overflows if the value's digits make the text longer than 159
  // characters.
  char text[160];
  std::snprintf(text, sizeof text, "%.2f pictures/s is not coded: a session's picture rate is %s pictures/s, "
                "whatever the source's rate.", v, range);
  // Copies the ASCII text into the reason one byte to one character.
  verdict.reason.assign(text, text + std::strlen(text));
  return verdict;
}
// Not a refusal: the verdict carries code and a value to use in place of the one given, as for the
// statistics settings below.
PropertyVerdict Replace(HResult code, double value) { return PropertyVerdict{code, false, value, {}}; }

// Float properties compare in float: the member holds a float, and 35.0 or
// 0.2 written by the host are the floats nearest to them.
bool FloatIn(double value, float low, float high) {
  // The double 0.2 is slightly below the float 0.2f, so without this cast 0.2 would fail the lower
  // bound; likewise 35.00000001 rounds to 35.0f and passes.
  float f = static_cast<float>(value);
  return f >= low && f <= high;
}

std::u16string Text(const mediaengine::RecordText& text) {
  return std::u16string(text, static_cast<size_t>(mediaengine::BoundedTextLength(text)));
}

template <size_t N>
void Put(char16_t (&to)[N], std::u16string_view text) {
  // One slot is kept for the terminator: a 10-character text into a char16_t[8] copies 7, and the
  // rest of the field is zero-filled, so no earlier, longer value shows through.
  size_t n = std::min(text.size(), N - 1);
  std::copy_n(text.data(), n, to);
  std::fill(to + n, to + N, u'\0');
}

}  // namespace

// Ranges are inclusive: a width of 80 or 1280 passes, 79 or 1281 is refused.
PropertyVerdict CheckNumber(int32_t dispid, double v) {
  switch (dispid) {
    case kEncWidth: return v >= 80 && v <= 1280 ? PropertyVerdict{} : Refuse(E(0x800A0430));
    case kEncHeight: return v >= 60 && v <= 1024 ? PropertyVerdict{} : Refuse(E(0x800A0431));
    case kNLayers: return OneOf(v, {1, 2}) ? PropertyVerdict{} : Refuse(kInvalidValue);
    case kBaseBitRate:
    case kEnBitRate:
    // The two layer bit rates and the bandwidth share one range, 1 to 1,000,000, the same bounds
    // RecomputeVideoBitRates clamps to.
    case kBandwidth: return v >= 1 && v <= 1000000 ? PropertyVerdict{} : Refuse(kInvalidValue);
    case kBaseFrameRate:
      return FloatIn(v, 0.2f, 35.0f) ? PropertyVerdict{} : RefuseRate(E(0x800A03FE), v, "0.20 to 35.00");
    case kEnFrameRate:
      // Same range as the base rate, but the float 0.2 itself is excluded, so 0.2 is refused while
      // 0.21 passes.
      return FloatIn(v, 0.2f, 35.0f) && static_cast<float>(v) != 0.2f
                 ? PropertyVerdict{}
                 : RefuseRate(E(0x800A03FF), v, "above 0.20 and at most 35.00");
    // -1 and every non-negative interval pass; there is no upper bound.
    case kIFrameInterval: return v >= -1 ? PropertyVerdict{} : Refuse(kInvalidValue);
    case kMediaOut: return OneOf(v, {1, 4, 5, 12}) ? PropertyVerdict{} : Refuse(kInvalidValue);
    case kStreamOut: return OneOf(v, {1, 2, 3, 5}) ? PropertyVerdict{} : Refuse(E(0x800A0400));
    case kSourceType: return OneOf(v, {0, 1}) ? PropertyVerdict{} : Refuse(E(0x800A03EE));
    case kEncPreviewType: return OneOf(v, {0, 1, 2}) ? PropertyVerdict{} : Refuse(E(0x800A0403));
    case kCapWidth: return v >= 80 && v <= 1280 ? PropertyVerdict{} : Refuse(kInvalidValue);
    case kCapHeight: return v >= 60 && v <= 1024 ? PropertyVerdict{} : Refuse(kInvalidValue);
    case kContentVersion: return OneOf(v, {10, 20, 21, 30}) ? PropertyVerdict{} : Refuse(E(0x800A0402));
    case kMaxDuration: return FloatIn(v, 0.0f, 999.99f) ? PropertyVerdict{} : Refuse(kInvalidValue);
    case kUnitDuration: return OneOf(v, {1, 2, 3, 4}) ? PropertyVerdict{} : Refuse(kInvalidValue);
    case kMaxSize: return v >= 0 && v <= 65535 ? PropertyVerdict{} : Refuse(kInvalidValue);
    // Out-of-range statistics settings are not refused: a refresh rate of 50 gets a verdict
    // carrying 500, and a window of 999 or 3,600,001 one carrying 5000.
    case kStatRefreshRate: return v >= 100 ? PropertyVerdict{} : Replace(kBadStatRefreshRate, 500);
    case kStatWindowDuration:
      return v >= 1000 && v <= 3600000 ? PropertyVerdict{} : Replace(kBadStatWindowDuration, 5000);
    default: return PropertyVerdict{};
  }
}

// Casts once up front: i truncates toward zero (12.9 gives 12), f is the nearest float, and flag
// keeps i's low 16 bits, so 1 stores as 1 and 65537 also as 1.
bool StoreNumber(int32_t dispid, double v, KRSettingsRecords& r) {
  const auto i = static_cast<int32_t>(v);
  const auto f = static_cast<float>(v);
  const auto flag = static_cast<uint16_t>(i);
  switch (dispid) {
    // Width, height, bit rates and frame rates go to both the video and the output record, keeping
    // the pair equal; StoredNumber reads the video copy.
    case kEncWidth: r.video.width = r.output.width = i; break;
    case kNLayers:
      r.video.layers = i;
      // The output record counts the layers above the base: 2 layers store 1 and 1 layer stores 0.
      // CheckNumber admits only 1 or 2 here.
      r.output.enhancementLayers = static_cast<uint32_t>(i - 1);
      break;
    case kEncHeight: r.video.height = r.output.height = i; break;
    case kBaseBitRate:
      r.video.bitRate[0] = i;
      r.output.layerBitRate[0] = static_cast<uint32_t>(i);
      break;
    case kEnBitRate:
      r.video.bitRate[1] = i;
      r.output.layerBitRate[1] = static_cast<uint32_t>(i);
      break;
    case kBaseFrameRate: r.video.frameRate[0] = r.output.layerFrameRate[0] = f; break;
    case kEnFrameRate: r.video.frameRate[1] = r.output.layerFrameRate[1] = f; break;
    case kIFrameInterval: r.video.iFrameInterval = i; break;
    case kMediaOut: r.output.mediaOutputType = i; break;
    case kStreamOut: r.output.streamType = i; break;
    case kSourceType: r.application.liveSource = i; break;
    case kEncPreviewType: r.application.applicationMode = i; break;
    case kBandwidth: r.output.bandwidth = static_cast<uint32_t>(i); break;
    case kContentVersion: r.output.contentVersion = i; break;
    case kMaxDuration: r.application.maxDuration = f; break;
    case kUnitDuration: r.application.durationUnit = i; break;
    case kMaxSize: r.application.maxSize = static_cast<uint32_t>(i); break;
    case kBFullSearch: r.video.fullSearch = flag; break;
    case kBEnableFixedIFrame: r.video.fixedIFrameInterval = flag; break;
    case kBEncodeDownloadOnly: r.output.downloadOnly = flag; break;
    case kBFileOut: r.output.fileOutput = flag; break;
    case kEnableSecurityCheck: r.output.furtherValue1 = static_cast<uint32_t>(i); break;
    case kBMultiplePass: r.video.reserved = flag; break;
    case kBClientNoAudio: r.output.clientNoAudio = flag; break;
    case kBEnableVideoRandomPositioning: r.video.videoRandomPositioning = flag; break;
    case kBEnableRandomPositioning: r.output.randomPositioning = flag; break;
    // Ids without a numeric record field, the text ids among them, return false and leave r
    // untouched.
    default: return false;
  }
  return true;
}

// *v is left unwritten for an unknown id, which returns false.
bool StoredNumber(int32_t dispid, const KRSettingsRecords& r, double* v) {
  switch (dispid) {
    case kEncWidth: *v = r.video.width; break;
    case kNLayers: *v = r.video.layers; break;
    case kEncHeight: *v = r.video.height; break;
    case kBaseBitRate: *v = r.video.bitRate[0]; break;
    case kEnBitRate: *v = r.video.bitRate[1]; break;
    case kBaseFrameRate: *v = r.video.frameRate[0]; break;
    case kEnFrameRate: *v = r.video.frameRate[1]; break;
    case kIFrameInterval: *v = r.video.iFrameInterval; break;
    case kMediaOut: *v = r.output.mediaOutputType; break;
    case kStreamOut: *v = r.output.streamType; break;
    case kSourceType: *v = r.application.liveSource; break;
    case kEncPreviewType: *v = r.application.applicationMode; break;
    case kBandwidth: *v = r.output.bandwidth; break;
    case kContentVersion: *v = r.output.contentVersion; break;
    case kMaxDuration: *v = r.application.maxDuration; break;
    case kUnitDuration: *v = r.application.durationUnit; break;
    case kMaxSize: *v = r.application.maxSize; break;
    case kBFullSearch: *v = r.video.fullSearch; break;
    case kBEnableFixedIFrame: *v = r.video.fixedIFrameInterval; break;
    case kBEncodeDownloadOnly: *v = r.output.downloadOnly; break;
    case kBFileOut: *v = r.output.fileOutput; break;
    case kEnableSecurityCheck: *v = r.output.furtherValue1; break;
    case kBMultiplePass: *v = r.video.reserved; break;
    case kBClientNoAudio: *v = r.output.clientNoAudio; break;
    case kBEnableVideoRandomPositioning: *v = r.video.videoRandomPositioning; break;
    case kBEnableRandomPositioning: *v = r.output.randomPositioning; break;
    default: return false;
  }
  return true;
}

PropertyVerdict CheckText(int32_t dispid, std::u16string_view text) {
  // Every text goes into a record field of 256 characters with its
  // terminator.
  if (text.size() <= static_cast<size_t>(mediaengine::kRecordTextMax)) return PropertyVerdict{};
  // Only over-long texts reach the switch: file and profile names refuse with kInvalidFileName,
  // the description with kStringTooLong, any other id with kInvalidValue.
  switch (dispid) {
    case kOutputFileName:
    case kProfileName: return Refuse(kInvalidFileName);
    case kProfileDescription: return Refuse(kStringTooLong);
    default: return Refuse(kInvalidValue);
  }
}

// Put cuts a text longer than the field rather than refusing it, so the length rule is enforced
// only in CheckText.
bool StoreText(int32_t dispid, std::u16string_view text, KRSettingsRecords& r) {
  switch (dispid) {
    case kOutputFileName: Put(r.output.outputFileName, text); break;
    case kSrcFileName: Put(r.application.inputFileName, text); break;
    case kProfileName: Put(r.application.profileName, text); break;
    case kProfileDescription: Put(r.application.profileDescription, text); break;
    case kScratchDisk: Put(r.output.outputText, text); break;
    default: return false;
  }
  return true;
}

std::u16string StoredText(int32_t dispid, const KRSettingsRecords& r) {
  switch (dispid) {
    case kOutputFileName: return Text(r.output.outputFileName);
    case kSrcFileName: return Text(r.application.inputFileName);
    case kProfileName: return Text(r.application.profileName);
    case kProfileDescription: return Text(r.application.profileDescription);
    case kScratchDisk: return Text(r.output.outputText);
    // An unknown id and an empty field both give an empty string.
    default: return {};
  }
}

// settings is a bit set, 1 properties, 2 preview, 4 start and 8 stop, and the result is a set of
// kMenu bits.
unsigned ContextMenuEntries(int runState, int settings) {
  const bool properties = settings & 1, preview = settings & 2, start = settings & 4, stop = settings & 8;
  // In run states 2 and 3 the menu shrinks to Stop alone, or to nothing if bit 8 is clear; in any
  // other state Stop is not offered.
  if (runState == 2 || runState == 3) return stop ? kMenuStop : 0u;
  unsigned kept = 0;
  // Properties brings its separator: settings 1 alone gives kMenuProperties, while 3 gives
  // Properties, the separator and Preview.
  if (properties) kept |= kMenuProperties | kMenuSeparator;
  if (preview) kept |= kMenuPreview;
  if (start) kept |= kMenuStart;
  // A separator with nothing below it goes.
  if (properties && !preview && !start) kept &= ~kMenuSeparator;
  return kept;
}

// ErrorTextId searches this table linearly, and a listed code's low 16 bits are its string id.
const uint32_t kControlErrorCodes[79] = {
    0x800A03E9, 0x800A03EA, 0x800A03EB, 0x800A03EC, 0x800A03EE, 0x800A03EF, 0x800A03F0, 0x800A03F1, 0x800A03F2,
    0x800A03F3, 0x800A03F4, 0x800A03F5, 0x800A03F6, 0x800A03F7, 0x800A03F8, 0x800A03F9, 0x800A03FA, 0x800A03FB,
    0x800A03FC, 0x800A03FD, 0x800A0404, 0x800A0405, 0x800A0406, 0x800A0407, 0x800A0408, 0x800A0409, 0x800A040A,
    0x800A040B, 0x800A040C, 0x800A040D, 0x800A040E, 0x800A040F, 0x800A0410, 0x800A0411, 0x800A0412, 0x800A0413,
    0x800A0414, 0x800A0415, 0x800A0416, 0x800A0417, 0x800A041D, 0x800A041F, 0x800A0420, 0x800A0421, 0x800A0422,
    0x800A0423, 0x800A0424, 0x800A0425, 0x800A0426, 0x800A0427, 0x800A0428, 0x800A0429, 0x800A042A, 0x800A042B,
    0x800A042C, 0x800A042D, 0x800A042E, 0x800A042F, 0x800A0430, 0x800A0431, 0x800A0432, 0x800A0433, 0x800A044C,
    0x800A044D, 0x800A044E, 0x800A044F, 0x800A0450, 0x800A0BB9, 0x800A0BBA, 0x800A0BBB, 0x800A0BDA, 0x800A0BDB,
    0x800A0FA6, 0x800A0FA7, 0x800A0FA8, 0x800A1389, 0x800A138A, 0x800A1771, 0x800A1772,
};

unsigned ErrorTextId(HResult code) {
  // Example: 0x800A0430 gives 0x0430. A code not in the table gives 0, which ErrorMessage turns
  // into the unknown-error text.
  for (uint32_t listed : kControlErrorCodes)
    if (static_cast<uint32_t>(code) == listed) return listed & 0xFFFF;
  return 0;
}

std::u16string ErrorMessage(HResult code, const StringLoader& load, std::u16string_view outputFile,
                            std::u16string_view stillImage) {
  // kAbort is tested before the table, so it needs no entry there; kOpenStillImage and kDiskFull
  // reach their own handling only if ErrorTextId finds them.
  if (code == kAbort) return load(kCaptionTextId);
  const unsigned id = ErrorTextId(code);
  if (id == 0) return load(kUnknownTextId);
  std::u16string text = load(id);
  // The still image's name is appended to the loaded text as it stands.
  if (code == kOpenStillImage) return text.append(stillImage);
  if (code != kDiskFull) return text;
  // "%s could not be written to %s...": the file's name, then its folder.
  const size_t slash = outputFile.rfind(u'\\');
  // The folder keeps its trailing backslash: C:\out\a.mp4 gives the name a.mp4 and the folder
  // C:\out\. A path without a backslash gives the whole path as name and an empty folder.
  const std::u16string_view folder = slash == std::u16string_view::npos ? std::u16string_view() : outputFile.substr(0, slash + 1);
  const std::u16string_view name = slash == std::u16string_view::npos ? outputFile : outputFile.substr(slash + 1);
  const std::u16string_view args[] = {name, folder};
  std::u16string out;
  size_t used = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the first two %s are filled, name then folder. A third %s, a lone % or any other
    // conversion is copied as written.
    if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] == u's' && used < 2) {
      out.append(args[used++]);
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

uint64_t FileBytesEstimate(uint64_t sampleBytes, uint64_t pictures, uint64_t audioFrames, uint64_t amrFrames,
                           uint64_t timeEntries, uint64_t textBytes) {
  // As the suite's writer lays a file out: about 2.6 KB that do not grow
  // (file type, the clip's atoms with short texts, movie and track headers,
  // the object and scene description tracks and their samples); per picture
  // its size, its time entry where durations vary and shares of the sync
  // and chunk tables; per audio frame its size (AAC's vary) and a share of
  // the chunk table; 8 bytes per time entry. (AAC's entries left out, 8 KB
  // of AAC alone wrote 8,345 bytes.)
  constexpr uint64_t kFixedBytes = 2600, kPictureBytes = 13, kAudioFrameBytes = 4, kTimeEntryBytes = 8;
  // Time entries and text bytes add to both layouts.
  const uint64_t extra = timeEntries * kTimeEntryBytes + textBytes;
  // Example: 100,000 sample bytes, 300 pictures and 500 audio frames give 100000 + 2600 + 3900 +
  // 2000 = 108,500 bytes.
  if (pictures > 0)
    return sampleBytes + kFixedBytes + pictures * kPictureBytes + audioFrames * kAudioFrameBytes + extra;
  // Sound alone: no video track (about 2 KB that do not grow), and AMR's
  // frames of one size take only a share of the chunk tables, stored
  // without their header byte. (Counted as with pictures, 8 KB of AMR 4.75
  // stopped at a file of 5.8 KB.)
  constexpr uint64_t kSoundFixedBytes = 2000, kAmrFrameBytes = 1;
  // Capping the AMR frames at the audio frame count keeps audioFrames - amr from wrapping below
  // zero.
  const uint64_t amr = std::min(amrFrames, audioFrames);
  // One header byte per AMR frame is taken off the sample bytes, floored at 0. Example: 8,000
  // bytes in 400 AMR frames give 7600 + 2000 + 400 = 10,000.
  const uint64_t stored = sampleBytes > amr ? sampleBytes - amr : 0;
  return stored + kSoundFixedBytes + (audioFrames - amr) * kAudioFrameBytes + amr * kAmrFrameBytes + extra;
}

uint64_t AacTimeEntries(uint64_t frames, int32_t samplingRate) {
  // No frames or no usable sampling rate gives no entries.
  if (frames == 0 || samplingRate <= 0) return 0;
  // A duration of n.f ms: the rarer of n and n + 1 comes in 1 frame of
  // 1 / min(f, 1 - f), and each one of them opens an entry and closes it.
  const uint64_t rest = uint64_t{1024000} % uint64_t(samplingRate);
  // 1024000 / rate is one frame's 1024 samples in ms, and rest is that fraction's numerator. At
  // 8000 Hz rest is 0 (exactly 128 ms) and no entries are added; at 44100 Hz rest is 9700 and
  // rarer is min(9700, 34400) = 9700.
  const uint64_t rarer = std::min(rest, uint64_t(samplingRate) - rest);
  // Rounds frames * rarer / rate up and doubles it: 100 frames at 44100 Hz give ceil(970000 /
  // 44100) = 22, so 44 entries.
  return 2 * ((frames * rarer + uint64_t(samplingRate) - 1) / uint64_t(samplingRate));
}

}  // namespace ctlvane
