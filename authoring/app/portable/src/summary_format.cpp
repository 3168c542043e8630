/*
 * Turns a session record into the summary panel's strings, turns a run's measured figures into the
 * session's actual texts, and places the Encoding tab's columns. FormatSummaryValues builds a
 * fresh SummaryValues on each call from the record, the device name lists and the panel width.
 * Paths are shortened only when the caller supplies a compactor. The stream type decides which
 * groups are filled: video size, frame rate and target rates for types 2 and 3, target codec and
 * size also for still images, and audio slots for types 1, 3 and still images.
 */
#include "scrivel/summary_format.h"

#include <cmath>

#include "scrivel/locale_rules.h"
#include "scrivel/text.h"

namespace scrivel {

namespace {

// A device name by the record's index; an index outside the list shows
// nothing rather than reading past it.
std::u16string NameAt(const std::vector<std::u16string>& names, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= names.size()) return std::u16string();
  return names[static_cast<size_t>(index)];
}

std::u16string Size(int32_t width, int32_t height) { return FormatAscii("%d x %d", width, height); }

std::u16string Rate(float rate, const std::u16string& fps) {
  return FormatAscii("%.2f ", static_cast<double>(rate)) + fps;
}

std::u16string Shorten(const SummarySources& s, std::u16string_view path, int width) {
  if (!s.compact) return std::u16string(path);
  return ShortenPath(path, width, s.compact);
}

void TakeStillImage(const CSessionSettings& r, const SummarySources& s, SummaryValues& v) {
  v.VideoSource = CSessionSettings::Text(r.stillImageFile);
  v.VideoSourceShort = Shorten(s, v.VideoSource, s.panelWidth * 9 / 10);
  v.VideoSize = Size(r.stillImageWidth, r.stillImageHeight);
  v.FrameRate.clear();
}

}  // namespace

int64_t MaxDurationSeconds(const CSessionSettings& r) {
  // Any unit other than minutes, hours or days, seconds included, is read as seconds. For example,
  // 1.5 hours gives 5400 and 0.75 minutes gives 45.
  double seconds = r.maxDuration;
  switch (r.unitDuration) {
    case kMinutes: seconds *= 60; break;
    case kHours: seconds *= 3600; break;
    case kDays: seconds *= 86400; break;
    default: break;
  }
  return static_cast<int64_t>(std::trunc(seconds));
}

SummaryValues FormatSummaryValues(const CSessionSettings& r, const SummarySources& s, const PanelTexts& t) {
  SummaryValues v;
  // Source paths are shortened to nine tenths of the panel, so 400 pixels gives 360.
  const int shortWidth = s.panelWidth * 9 / 10;
  const bool videoShown = r.streamOut == 2 || r.streamOut == 3;

  // A zero or negative limit shows the dashes; a positive size is filled in with the KB word.
  v.MaxSizeText = r.maxSize > 0 ? FillText(u"%ld %s", {FormatAscii("%ld", static_cast<long>(r.maxSize)), t.kb})
                                : t.dashes;
  v.MaxDurationText = r.maxDuration > 0 ? FormatTimeSpan(MaxDurationSeconds(r), t.timeSeparator) : t.dashes;

  if (r.liveCapture) {
    // kNoAudioDevice shows the dashes, and an index outside the device list shows an empty name.
    v.AudioSource = r.audioDeviceIndex == kNoAudioDevice ? t.dashes : NameAt(s.audioDeviceNames, r.audioDeviceIndex);
    v.AudioSourceShort = v.AudioSource;
    // A live still-image session takes its video source, size and empty frame rate from the still
    // image rather than from a capture device.
    if (r.streamOut == kStillImageStream) {
      TakeStillImage(r, s, v);
    } else {
      v.VideoSource = NameAt(s.videoDeviceNames, r.videoDeviceIndex);
      v.VideoSourceShort = v.VideoSource;
      if (videoShown) {
        v.VideoSize = Size(r.capWidth, r.capHeight);
        v.FrameRate = Rate(r.captureFrameRate, t.fps);
      }
    }
  } else {
    const std::u16string input = CSessionSettings::Text(r.inputFile);
    if (r.fileHasAudio) {
      v.AudioSource = input;
      v.AudioSourceShort = Shorten(s, input, shortWidth);
    } else {
      v.AudioSource = v.AudioSourceShort = t.none;
    }
    if (r.fileHasVideo) {
      v.VideoSource = input;
      v.VideoSourceShort = Shorten(s, input, shortWidth);
      // The input's name shows whenever the file has video, but its size and frame rate appear
      // only when the stream carries video.
      if (videoShown) {
        v.VideoSize = Size(r.fileWidth, r.fileHeight);
        v.FrameRate = Rate(r.fileFrameRate, t.fps);
      }
    } else {
      v.VideoSource = v.VideoSourceShort = t.none;
    }
    // For a file source, the still image overwrites the video fields set just above.
    if (r.streamOut == kStillImageStream) TakeStillImage(r, s, v);
  }

  if (r.mediaOut == kFileOutput) {
    v.DestinationLabel = t.archive;
    v.Destination = CSessionSettings::Text(r.outputFileName);
    // The destination is shortened to the full panel width, unlike the sources' nine tenths.
    v.DestinationShort = Shorten(s, v.Destination, s.panelWidth);
  } else {
    v.DestinationLabel = t.streaming;
    // Only the first of the three ports is shown, filled into the broadcast text.
    v.Destination = FillText(t.broadcast, {FormatAscii("%d", r.portNumber[0])});
    v.DestinationShort = v.Destination;
  }

  if (videoShown || r.streamOut == kStillImageStream) {
    v.TargetCodec = t.krMp4;
    v.TargetSize = Size(r.encWidth, r.encHeight);
  }
  if (videoShown) {
    // With two layers, the enhancement layer's rates are the targets; any other layer count uses
    // the base layer's. For example, an enBitRate of 384000 shows "384.000".
    const bool two = r.nLayers == 2;
    v.TargetFrameRate = FormatAscii("%.2f", static_cast<double>(two ? r.enFrameRate : r.baseFrameRate));
    v.TargetBitRate = FormatAscii("%.3f", (two ? r.enBitRate : r.baseBitRate) * 0.001);
  }
  if (r.streamOut == 1 || r.streamOut == 3 || r.streamOut == kStillImageStream) {
    for (const auto& entry : r.audio.stream) {
      if (!entry.enabled) continue;
      // Four slots for five entries: the fifth enabled entry is not listed.
      if (v.AudioCount == kAudioSlots) break;
      const int slot = v.AudioCount++;
      // An unknown codec type gets no name (not the slot's earlier one).
      v.AudioCodecNames[slot] = entry.codec == 0 ? t.gsmAmr : entry.codec == 1 ? t.evrc : entry.codec == 2 ? t.aac
                                                                                                           : u"";
      // A bit rate of 12200 shows "12.20".
      v.AudioBitRates[slot] = FormatAscii("%.2f", entry.bitRate * 0.001);
    }
  }
  return v;
}

void TakeRunFigures(CSession& session, double videoBitRate, double videoFrameRate, int32_t audioCodec,
                    double audioBitRate) {
  session.actualBitRate = FormatAscii("%.3f", videoBitRate * 0.001);
  session.actualFrameRate = FormatAscii("%.2f", videoFrameRate);
  // Only the first measured slot is written, and the other four keep their values.
  session.measured[0] = MeasuredRate{audioCodec, static_cast<int32_t>(audioBitRate)};
}

std::vector<std::u16string> ActualAudioTexts(const CSession& session) {
  std::vector<std::u16string> texts;
  for (const auto& entry : session.Settings().audio.stream) {
    if (!entry.enabled) continue;
    // This matches FormatSummaryValues: it uses the same skip of disabled entries and the same cap
    // of four, so each actual text lines up with its listed entry.
    if (texts.size() == kAudioSlots) break;
    texts.push_back(session.BitRateText(entry.codec));
  }
  return texts;
}

std::u16string ShortenPath(std::u16string_view path, int width, const PathCompactor& compact) {
  constexpr size_t kMaxPath = 259;
  // Input longer than 259 characters is cut before any compaction.
  const std::u16string start(path.substr(0, kMaxPath));
  for (size_t length = start.size();; --length) {
    std::u16string buffer = start.substr(0, length);
    // Each failed compaction drops one character, down to two, and the last attempt is returned
    // even if it failed. An empty or one-character path returns after a single call.
    if (compact(buffer, width) || length <= 2) return buffer;
  }
}

std::u16string ColumnHeader(std::u16string_view word) {
  // Two runs of ten blanks make the twenty.
  const std::u16string ten(10, u' ');
  return FillText(u"%s%s%s", {word, ten, ten});
}

EncodingColumns ComputeEncodingColumns(const PanelTexts& t, const TextLength& length) {
  auto len = [&](std::u16string_view text) {
    // Without a measure, a text's length is its character count.
    return length ? length(text) : static_cast<int>(text.size());
  };
  const int lv = len(ColumnHeader(t.videoWord));
  const int la = len(ColumnHeader(t.audioWord));
  const int lt = len(ColumnHeader(t.target));
  const int lac = len(ColumnHeader(t.actual));
  const int lk = len(t.kbps);
  // Each column sits at twice the summed lengths of the headers before it plus a fixed gap, and
  // the audio row starts after the whole video row. With the defaults, the headers for Video,
  // Audio, Target and Actual measure 25, 25, 26 and 26 and "kbps" measures 4. So a =
  // 2*(4+26+25+26)+150 = 312, and videoTarget = 90.
  const int a = 2 * (lk + lac + lv + lt) + 150;
  return EncodingColumns{10,
                         2 * lv + 40,
                         2 * (lt + lv) + 70,
                         2 * (lac + lt + lv) + 70,
                         a,
                         a + 2 * la + 30,
                         a + 2 * (lt + la) + 60,
                         a + 2 * (lt + la) + 115};
}

}  // namespace scrivel
