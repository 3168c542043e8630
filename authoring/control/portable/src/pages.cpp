/*
 * Page state and helpers for the codec, input and profile settings pages. Audio stream entries are
 * looked up per codec by CodecEntry, which prefers an enabled entry. CompleteAudioEntries gives
 * each codec that has no entry a default one in a free slot. CodecPageState copies the working
 * audio entries, encoded size and stream type out of the model in Refresh, and edits them through
 * ChooseOption, SetCodec, ChooseStreamType and ChooseSize. It writes them back with Store after
 * each change and returns PageNotices for refusals and rate changes. ProfileTracker compares later
 * values with a ProfileValues baseline and sets a modified flag on any difference.
 */
#include "ctlvane/pages.h"

#include <algorithm>
#include <cstdio>

namespace ctlvane {

using mediaengine::KRAudioStreamEntry;

namespace {

std::u16string Ascii(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

// The "W x H" text is both shown in the list and matched by SizeOfText, so the two must use the
// same format.
std::u16string SizeText(Size s) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%d x %d", static_cast<int>(s.width), static_cast<int>(s.height));
  return Ascii(buffer);
}

// The default rate of an entry made for a codec that had none.
KRAudioStreamEntry DefaultEntry(int codec) {
  // Any codec other than GSM-AMR and EVRC gets the AAC entry.
  switch (codec) {
    case kGsmAmr: return {kGsmAmr, 0, 8000, 4750, 1};
    case kEvrc: return {kEvrc, 0, 8000, 9200, 1};
    default: return {kAac, 0, 11025, 16000, 2};
  }
}

// What a codec falls back to when its rate does not fit on checking it.
KRAudioStreamEntry FallbackEntry(int codec) {
  // As with DefaultEntry, every codec but GSM-AMR and EVRC falls back to the AAC values.
  switch (codec) {
    case kGsmAmr: return {kGsmAmr, 1, 8000, 4750, 1};
    case kEvrc: return {kEvrc, 1, 8000, 9200, 1};
    default: return {kAac, 1, 22050, 16000, 1};
  }
}

PageNotice TooLow(int codec) {
  return PageNotice{Message{codec == kEvrc ? kTextCodecTooLow : kTextRateTooLow, {}}, kTextInvalidProperties, true};
}

PageNotice RateChanged(int32_t bitRate) {
  // The rate is shown in kilobits, so 4750 becomes 4.75, with the kbps text nested as the second
  // argument.
  return PageNotice{Message{kMsgAudioRateChanged, {bitRate / 1000.0, Nested{kTextKbps, {}}}}, kMsgChangedProperties,
                    false};
}

// Fields such as streamType, sourceKind and mediaOutputType are not compared, so a change to them
// alone never marks the profile modified. Frame rates compare as exact floats, and RecordRate
// keeps an untouched rate's original float so that it still compares equal here.
bool SameSetting(const SettingPageFields& a, const SettingPageFields& b) {
  return a.bitRate[0] == b.bitRate[0] && a.bitRate[1] == b.bitRate[1] && a.layers == b.layers &&
         a.frameRate[0] == b.frameRate[0] && a.frameRate[1] == b.frameRate[1] && a.fullSearch == b.fullSearch &&
         a.fixedIFrameInterval == b.fixedIFrameInterval && a.iFrameInterval == b.iFrameInterval &&
         a.videoRandomPositioning == b.videoRandomPositioning && a.randomPositioning == b.randomPositioning &&
         a.downloadOnly == b.downloadOnly && a.clientNoAudio == b.clientNoAudio;
}

bool SameEntry(const KRAudioStreamEntry& a, const KRAudioStreamEntry& b) {
  return a.codec == b.codec && a.enabled == b.enabled && a.samplingRate == b.samplingRate && a.bitRate == b.bitRate &&
         a.channels == b.channels;
}

}  // namespace

// ---- audio options -----------------------------------------------------------------

const std::vector<AudioOption>& AudioOptions(int codec) {
  static const std::vector<AudioOption> gsmAmr = {{4750, 8000, 1}, {12200, 8000, 1}};
  static const std::vector<AudioOption> evrc = {{9200, 8000, 1}};
  static const std::vector<AudioOption> aac = {
      {16000, 22050, 1}, {32000, 22050, 2}, {64000, 44100, 2}, {96000, 44100, 2}};
  static const std::vector<AudioOption> none;
  switch (codec) {
    case kGsmAmr: return gsmAmr;
    case kEvrc: return evrc;
    case kAac: return aac;
    default: return none;
  }
}

// For example, {16000, 22050, 1} reads as "16.00 <kbps>, 22.05 <kHz>, <mono>" with the loaded unit
// texts.
std::u16string AudioOptionText(const AudioOption& o, const StringLoader& load) {
  char rate[32], sampling[32];
  std::snprintf(rate, sizeof rate, "%.2f", o.bitRate / 1000.0);
  std::snprintf(sampling, sizeof sampling, "%.2f", o.samplingRate / 1000.0);
  return Ascii(rate) + u" " + load(kTextKbps) + u", " + Ascii(sampling) + u" " + load(kTextKhz) + u", " +
         load(o.channels == 2 ? kTextStereo : kTextMono);
}

// An unmatched rate, or a codec without options, gives 0, so the first option shows as chosen
// rather than none.
int OptionIndexOfBitRate(int codec, int32_t bitRate) {
  const auto& options = AudioOptions(codec);
  for (size_t i = 0; i < options.size(); ++i)
    if (options[i].bitRate == bitRate) return static_cast<int>(i);
  return 0;
}

int StreamTypeIndex(int32_t code) {
  for (size_t i = 0; i < kStreamTypeOfIndex.size(); ++i)
    if (kStreamTypeOfIndex[i] == code) return static_cast<int>(i);
  return -1;
}

// An enabled entry of the codec wins; otherwise the first disabled one is used. The result is -1
// when the codec has no entry at all.
int CodecEntry(const AudioEntries& entries, int codec) {
  int first = -1;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].codec != codec) continue;
    if (entries[i].enabled) return static_cast<int>(i);
    if (first < 0) first = static_cast<int>(i);
  }
  return first;
}

// Works in two passes. First every enabled entry and each codec's own entry is marked taken. Then
// each codec still without an entry gets its default in the first untaken slot. When no slot is
// free, the codec stays without an entry, and CodecEntry keeps returning -1 for it.
void CompleteAudioEntries(AudioEntries& entries) {
  // An entry is taken when it is enabled or stands for a codec already.
  std::array<bool, mediaengine::kAudioStreamEntries> taken{};
  for (size_t i = 0; i < entries.size(); ++i) taken[i] = entries[i].enabled != 0;
  for (int codec = 0; codec < kAudioCodecs; ++codec) {
    const int own = CodecEntry(entries, codec);
    if (own >= 0) taken[static_cast<size_t>(own)] = true;
  }
  for (int codec = 0; codec < kAudioCodecs; ++codec) {
    if (CodecEntry(entries, codec) >= 0) continue;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (taken[i]) continue;
      entries[i] = DefaultEntry(codec);
      taken[i] = true;
      break;
    }
  }
}

// Only a file source of known size gets the same-as-source wording on its matching size; live
// capture sizes are always shown plain.
std::vector<std::u16string> VideoSizeTexts(const std::vector<Size>& sizes, bool liveSource, Size source,
                                           bool sourceKnown, const StringLoader& load) {
  std::vector<std::u16string> texts;
  for (const Size& s : sizes) {
    std::u16string text = SizeText(s);
    if (!liveSource && sourceKnown && s == source) text = FormatText(Message{kTextSameAsSource, {text}}, load);
    texts.push_back(std::move(text));
  }
  return texts;
}

// Only sizes in kEncodingSizes are recognized. The first one in that order whose text leads the
// input wins.
bool SizeOfText(std::u16string_view text, Size* size) {
  for (const Size& s : kEncodingSizes) {
    const std::u16string name = SizeText(s);
    // "160 x 120" must not match "160 x 1200": the name ends the text or a word.
    if (text.substr(0, name.size()) == name && (text.size() == name.size() || text[name.size()] == u' ')) {
      *size = s;
      return true;
    }
  }
  return false;
}

// ---- Codec page -------------------------------------------------------------------

void CodecPageState::Refresh(const SettingsModel& model) {
  const auto& w = model.working;
  std::copy(std::begin(w.audio.stream), std::end(w.audio.stream), entries.begin());
  encoded = {w.video.width, w.video.height};
  streamType = w.output.streamType;
  mediaOutput = w.output.mediaOutputType;
  liveSource = w.application.liveSource == kCaptureSource;
  // The source size counts as known only when the model both knows the source and that source has
  // a picture.
  sourceKnown = model.workingSourceKnown && model.workingSource.HasPicture();
  source = sourceKnown ? Size{model.workingSource.width, model.workingSource.height} : Size{};
  checked = {};
  // An option of -1 means no option is shown for the codec.
  option = {-1, -1, -1};
  boxEnabled = {true, true, true};
  for (const KRAudioStreamEntry& e : entries)
    if (e.enabled && e.codec >= 0 && e.codec < kAudioCodecs) checked[static_cast<size_t>(e.codec)] = true;
  // ShowCodec runs with every box enabled. ApplyStreamType then narrows the boxes for video-only
  // or streamed output, and the size list is read last.
  for (int codec = 0; codec < kAudioCodecs; ++codec) ShowCodec(model, codec);
  ApplyStreamType(model);
  sizes = model.EncodingSizeList();
  const auto at = std::find(sizes.begin(), sizes.end(), encoded);
  // A sizeIndex of -1 means the encoded size is not in the list.
  sizeIndex = at == sizes.end() ? -1 : static_cast<int>(at - sizes.begin());
}

// A codec's list is enabled only when it is both checked and enabled. Its option follows the
// bitrate of the codec's entry, or is -1 when the codec has no entry.
void CodecPageState::ShowCodec(const SettingsModel&, int codec) {
  const auto c = static_cast<size_t>(codec);
  const int e = CodecEntry(entries, codec);
  listEnabled[c] = checked[c] && boxEnabled[c];
  option[c] = e >= 0 ? OptionIndexOfBitRate(codec, entries[static_cast<size_t>(e)].bitRate) : -1;
}

void CodecPageState::ApplyStreamType(const SettingsModel& model) {
  // Video-only disables every audio box and list but leaves the entries and checked as they are.
  // Any other type completes the missing entries and enables the boxes again.
  videoEnabled = streamType != kAudioOnly;
  if (streamType == kVideoOnly) {
    boxEnabled = {};
    listEnabled = {};
  } else {
    CompleteAudioEntries(entries);
    boxEnabled = {true, true, true};
    for (int codec = 0; codec < kAudioCodecs; ++codec) ShowCodec(model, codec);
  }
  // AAC is never streamed to players alone.
  if (mediaOutput == kStreamedOutput) {
    // This runs after either branch, so AAC stays off for streamed output even right after the
    // boxes are enabled again.
    for (KRAudioStreamEntry& e : entries)
      if (e.codec == kAac) e.enabled = 0;
    checked[kAac] = boxEnabled[kAac] = listEnabled[kAac] = false;
  }
}

void CodecPageState::Store(SettingsModel& model) const {
  // Starts from the model's own record, so fields that are not on this page are kept.
  CodecPageFields f = model.GetCodecPage();
  std::copy(entries.begin(), entries.end(), f.audio);
  f.encWidth = encoded.width;
  f.encHeight = encoded.height;
  f.streamType = streamType;
  model.SetCodecPage(f);
}

// Only checked codecs that have an entry count, and the result is 0 when none is checked.
// ChooseStreamType passes it to AcceptStreamType.
int32_t CodecPageState::LargestCheckedRate() const {
  int32_t largest = 0;
  for (int codec = 0; codec < kAudioCodecs; ++codec) {
    const int e = CodecEntry(entries, codec);
    if (checked[static_cast<size_t>(codec)] && e >= 0) largest = std::max(largest, entries[static_cast<size_t>(e)].bitRate);
  }
  return largest;
}

PageNotices CodecPageState::ChooseOption(SettingsModel& model, int codec, int index) {
  const auto& options = AudioOptions(codec);
  const int e = CodecEntry(entries, codec);
  // For an out-of-range index, or a codec without an entry, nothing changes and no notice is
  // returned.
  if (index < 0 || static_cast<size_t>(index) >= options.size() || e < 0) return {};
  const AudioOption& o = options[static_cast<size_t>(index)];
  if (!model.AudioRateFitsBandwidth(o.bitRate)) return {TooLow(codec)};  // the previous option stays
  KRAudioStreamEntry& entry = entries[static_cast<size_t>(e)];
  entry.bitRate = o.bitRate;
  // The option's label names its channels too, so the entry takes them.
  if (codec == kAac) {
    entry.samplingRate = o.samplingRate;
    entry.channels = static_cast<uint16_t>(o.channels);
  }
  option[static_cast<size_t>(codec)] = index;
  // Each change is written to the model at once, so leaving the page never has to collect them.
  Store(model);
  return {};
}

PageNotices CodecPageState::SetCodec(SettingsModel& model, int codec, bool on) {
  if (codec < 0 || codec >= kAudioCodecs) return {};
  const auto c = static_cast<size_t>(codec);
  // A disabled box ignores the call, as is the case for every codec under video-only and for AAC
  // under streamed output.
  if (!boxEnabled[c]) return {};
  PageNotices notices;
  if (!on) {
    // Turning a codec off disables every entry of that codec, not only the one CodecEntry picks.
    for (KRAudioStreamEntry& e : entries)
      if (e.codec == codec) e.enabled = 0;
    checked[c] = listEnabled[c] = false;
    Store(model);
    return notices;
  }
  // Completing the entries first gives the codec an entry to enable. With no free slot, the call
  // returns without changing anything.
  CompleteAudioEntries(entries);
  const int e = CodecEntry(entries, codec);
  if (e < 0) return notices;
  KRAudioStreamEntry& entry = entries[static_cast<size_t>(e)];
  // The entry's own rate is tried first. If the bandwidth cannot carry it, the codec's fallback
  // replaces the whole entry, and a rate-changed notice follows for every codec but GSM-AMR.
  if (!model.AudioRateFitsBandwidth(entry.bitRate)) {
    const KRAudioStreamEntry fallback = FallbackEntry(codec);
    if (!model.AudioRateFitsBandwidth(fallback.bitRate)) {
      // Not even the lowest rate fits: the codec stays off rather than
      // being enabled at a rate the bandwidth cannot carry.
      entry.enabled = 0;
      checked[c] = listEnabled[c] = false;
      Store(model);
      return {TooLow(codec)};
    }
    entry = fallback;
    if (codec != kGsmAmr) notices.push_back(RateChanged(fallback.bitRate));
  }
  entry.enabled = 1;
  checked[c] = listEnabled[c] = true;
  option[c] = OptionIndexOfBitRate(codec, entry.bitRate);
  // A stream to players carries one audio codec.
  const int other = codec == kGsmAmr ? kEvrc : codec == kEvrc ? kGsmAmr : -1;
  if (mediaOutput == kStreamedOutput && other >= 0 && checked[static_cast<size_t>(other)]) {
    for (KRAudioStreamEntry& x : entries)
      if (x.codec == other) x.enabled = 0;
    checked[static_cast<size_t>(other)] = listEnabled[static_cast<size_t>(other)] = false;
    notices.push_back(PageNotice{Message{kTextOneStreamedCodec, {}}, kTextInvalidProperties, true});
  }
  Store(model);
  return notices;
}

PageNotices CodecPageState::ChooseStreamType(SettingsModel& model, int index) {
  if (index < 0 || static_cast<size_t>(index) >= kStreamTypeOfIndex.size()) return {};
  const int32_t code = kStreamTypeOfIndex[static_cast<size_t>(index)];
  // Choosing the current type does nothing: no check is made and no notice is returned.
  if (code == streamType) return {};
  unsigned answer = kMsgNone;
  // When the model answers kMsgAudioRateChanged, only GSM-AMR is kept, reset to its fallback
  // entry, and the notice's 4750 matches that entry's rate.
  if (!model.AcceptStreamType(code, LargestCheckedRate(), &answer))
    return {PageNotice{Message{kMsgCannotChangeStreamType, {}}, kTextInvalidProperties, true}};
  PageNotices notices;
  if (answer == kMsgAudioRateChanged) {
    CompleteAudioEntries(entries);
    for (KRAudioStreamEntry& e : entries)
      if (e.codec == kEvrc || e.codec == kAac) e.enabled = 0;
    checked[kEvrc] = checked[kAac] = false;
    const int g = CodecEntry(entries, kGsmAmr);
    if (g >= 0) {
      entries[static_cast<size_t>(g)] = FallbackEntry(kGsmAmr);
      checked[kGsmAmr] = true;
    }
    notices.push_back(RateChanged(4750));
  }
  // Order matters here. The type is applied and stored before FitEncodingSize is asked about the
  // size, and Refresh then rebuilds the whole page from the model to pick up whatever it now
  // holds.
  streamType = code;
  ApplyStreamType(model);
  Store(model);
  Message fit;
  if (model.FitEncodingSize(model.working.application.liveSource, code == kStillWithAudio, encoded, &fit))
    notices.push_back(PageNotice{fit, kMsgChangedProperties, false});
  Refresh(model);
  return notices;
}

void CodecPageState::ChooseSize(SettingsModel& model, int index, std::u16string_view text) {
  Size s;
  // The size stored comes from the text, not from the index, and the text must name a known
  // encoding size.
  if (index < 0 || !SizeOfText(text, &s)) return;
  encoded = s;
  sizeIndex = index;
  Store(model);
}

bool CodecPageState::Leave(SettingsModel& model, PageNotice* refusal) {
  const bool any = checked[kGsmAmr] || checked[kEvrc] || checked[kAac];
  // Video-only needs no audio. Any other stream type needs at least one checked codec before the
  // page can be left.
  if (streamType != kVideoOnly && !any) {
    *refusal = PageNotice{Message{kTextNeedAudioCodec, {}}, kTextInvalidProperties, true};
    return false;
  }
  Store(model);
  return true;
}

// ---- Input page --------------------------------------------------------------------

int ChooseAvailableDevice(int selected, int count, const std::function<bool(int)>& available) {
  // The selected device is kept while it is available; otherwise the first other available device
  // is used, or -1 when there is none.
  if (selected >= 0 && selected < count && available(selected)) return selected;
  for (int i = 0; i < count; ++i)
    if (i != selected && available(i)) return i;
  return -1;
}

PageNotice DeviceUnavailableNotice(bool videoAvailable, bool audioAvailable, const std::u16string& videoName,
                                   const std::u16string& audioName) {
  // When both devices are unavailable, one notice names both. When both are available, an empty
  // notice is returned.
  if (!videoAvailable && !audioAvailable)
    return PageNotice{Message{526, {videoName, audioName}}, kTextVideoAudioUnavailable, true};
  if (!videoAvailable) return PageNotice{Message{527, {videoName}}, kTextVideoUnavailable, true};
  if (!audioAvailable) return PageNotice{Message{528, {audioName}}, kTextAudioUnavailable, true};
  return {};
}

// ---- Profile page ------------------------------------------------------------------

ProfileValues ProfileValues::Of(const SettingsModel& model) {
  // Taken from the working settings and the setting page's record. ProfileTracker's baseline is a
  // value of this type.
  ProfileValues v;
  const auto& w = model.working;
  v.bandwidth = w.output.bandwidth;
  std::copy(std::begin(w.audio.stream), std::end(w.audio.stream), v.audio.begin());
  v.streamType = w.output.streamType;
  v.encWidth = w.video.width;
  v.encHeight = w.video.height;
  v.setting = model.GetSettingPage();
  return v;
}

void ProfileTracker::BandwidthChanged(uint32_t bandwidth) {
  // modified_ only ever turns on in these methods; changing a value back to its baseline does not
  // clear it.
  if (bandwidth != baseline_.bandwidth) modified_ = true;
}

void ProfileTracker::CodecChanged(const AudioEntries& audio, int32_t streamType, int32_t width, int32_t height) {
  // Entries compare slot by slot, so the same entries in another order still count as modified.
  for (size_t i = 0; i < audio.size(); ++i)
    if (!SameEntry(audio[i], baseline_.audio[i])) modified_ = true;
  if (streamType != baseline_.streamType || width != baseline_.encWidth || height != baseline_.encHeight)
    modified_ = true;
}

void ProfileTracker::SettingsChanged(const SettingPageFields& setting) {
  if (!SameSetting(setting, baseline_.setting)) modified_ = true;
}

}  // namespace ctlvane
