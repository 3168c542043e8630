/*
 * Saves settings records to a PropertyStore as text key/value pairs and loads them back. Writer
 * and Reader wrap the store: once a put or get fails, later ones are skipped and the first failure
 * is kept. On reading, a missing key is only counted, and its field takes a per-key default.
 * SaveProfile writes the profile keys and SaveSession writes those plus the session keys.
 * LoadProfile and LoadSession load a file, read it through ReadProfileKeys and close the store on
 * each path out. A profile must hold both FileInfo keys, or it is refused before any field is
 * read.
 */
#include "mediaengine/profile.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mediaengine/errors.h"

namespace mediaengine {

namespace {

// Widens each byte to one char16_t unit, so only ASCII text comes through unchanged; here it
// carries digits from to_string.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Any unit of 128 or above becomes '?', which ends a number, so strtoll and from_chars only ever
// see ASCII.
std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 128 ? char(c) : '?';
  return out;
}

// Stops at the terminator but takes at most kRecordTextMax units, so an overlong or unterminated
// field is cut.
std::u16string FieldText(const RecordText& field) {
  const int n = BoundedTextLength(field);
  return std::u16string(field, size_t(n > kRecordTextMax ? kRecordTextMax : n));
}

// Writes a terminator at index n, which can be kRecordTextMax, so the field must hold
// kRecordTextMax + 1 units.
void SetField(RecordText& field, const std::u16string& text) {
  const size_t n = text.size() > size_t(kRecordTextMax) ? size_t(kRecordTextMax) : text.size();
  std::memcpy(field, text.data(), n * sizeof(char16_t));
  field[n] = 0;
}

// Leading decimal digits, as scanf reads them; false when there are none.
bool ReadLong(const std::u16string& text, long long* value) {
  const std::string s = Narrow(text);
  const char* p = s.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  char* end = nullptr;
  // strtoll takes an optional sign and stops at the first non-digit: "12abc" reads as 12 and "abc"
  // reads as nothing.
  const long long v = std::strtoll(p, &end, 10);
  // No digits leave end at p, so the caller falls back to its default.
  if (end == p) return false;
  *value = v;
  return true;
}

// Clamp(7, 1, 2) is 2 and Clamp(-3, 0, 4) is 0.
int Clamp(long long v, int low, int high) { return v < low ? low : v > high ? high : int(v); }

// ---- writing ----

class Writer {
 public:
  explicit Writer(PropertyStore& store) : store_(store) {}
  // Once a put fails, nothing more is put; the failure is kept.
  void Text(const char16_t* key, const std::u16string& value) {
    // A result of 0 means success; after the first nonzero result no further key is put.
    if (result_ == 0) result_ = store_.Put(key, value);
  }
  // Only the low 16 bits are kept, as a signed number: 70000 is written as "4464" and 40000 as
  // "-25536".
  void Short(const char16_t* key, int32_t value) { Text(key, Wide(std::to_string(int16_t(uint16_t(value))))); }
  void Long(const char16_t* key, int32_t value) { Text(key, Wide(std::to_string(value))); }
  void Unsigned(const char16_t* key, uint32_t value) { Text(key, Wide(std::to_string(value))); }
  void Float(const char16_t* key, float value) { Text(key, FloatText(value)); }
  // Written as "1" or "0"; reading treats only a value of 1 as on.
  void Flag(const char16_t* key, bool on) { Text(key, on ? u"1" : u"0"); }
  int32_t Result() const { return result_; }

 private:
  PropertyStore& store_;
  int32_t result_ = 0;
};

// Bounds of the arrays the records hold.
constexpr int kLayers = 2;
// Session loading clamps device indices to 0..kDevices-1.
constexpr int kDevices = 5;

// Bounds the loops over the two-entry bitRate and frameRate arrays: 0 becomes 1, and 3 becomes 2.
int LayersInUse(int32_t layers) { return Clamp(layers, 1, kLayers); }

// One row per codec number 0..2; the columns are the on flag, bit rate, sampling rate and
// channels, in the order keys[0..3] are used when writing and reading.
const char16_t* const kCodecKeys[3][4] = {
    {u"EncAudio_GSMAMRInstances", u"EncAudio_GSMAMRBitRate", u"EncAudio_GSMAMRSampling", u"EncAudio_GSMAMRChannel"},
    {u"EncAudio_EVRCInstances", u"EncAudio_EVRCBitRate", u"EncAudio_EVRCSampling", u"EncAudio_EVRCChannel"},
    {u"EncAudio_AACInstances", u"EncAudio_AACBitRate", u"EncAudio_AACSampling", u"EncAudio_AACChannel"},
};
// Defaults of a codec's bit rate, sampling rate and channels.
const int32_t kCodecDefaults[3][3] = {{4750, 8000, 1}, {9200, 8000, 1}, {16000, 11025, 2}};

// "EncVideo_BitrateLayer" with layer 1 gives "EncVideo_BitrateLayer1".
std::u16string LayerKey(const char16_t* base, int layer) { return base + Wide(std::to_string(layer)); }

// Writes every key that ReadProfileKeys reads back, using the same layer clamp and codec table, so
// a saved profile loads without missing keys.
void WriteProfileKeys(Writer& w, const KRSettingsRecords& r, const uint32_t version[3]) {
  const KRVideoEncoderConfig& v = r.video;
  // The first two version numbers form "major.minor" and the third is the build: {3, 1, 250} gives
  // "3.1" and "250".
  w.Text(u"FileInfo_Version", Wide(std::to_string(int32_t(version[0])) + "." + std::to_string(int32_t(version[1]))));
  w.Text(u"FileInfo_BuildNum", Wide(std::to_string(int32_t(version[2]))));
  w.Short(u"EncVideo_Width", v.width);
  w.Short(u"EncVideo_Height", v.height);
  w.Short(u"EncVideo_Layers", v.layers);
  w.Short(u"EncVideo_FrameInterval", v.iFrameInterval);
  for (int l = 0; l < LayersInUse(v.layers); ++l) {
    w.Long(LayerKey(u"EncVideo_BitrateLayer", l).c_str(), v.bitRate[l]);
    w.Float(LayerKey(u"EncVideo_FramerateLayer", l).c_str(), v.frameRate[l]);
  }
  for (const KRAudioStreamEntry& e : r.audio.stream) {
    // Entries whose codec is outside 0..2, or that are disabled, write nothing; two enabled
    // entries with the same codec write the same keys.
    if (e.codec < 0 || e.codec > 2 || !e.enabled) continue;
    const char16_t* const* keys = kCodecKeys[e.codec];
    // Only enabled entries get here, so the flag is always "1"; on reading, an absent flag counts
    // as off.
    w.Flag(keys[0], true);
    w.Long(keys[1], e.bitRate);
    w.Long(keys[2], e.samplingRate);
    w.Short(keys[3], e.channels);
  }
  w.Unsigned(u"Output_Bandwidth", r.output.bandwidth);
  w.Short(u"Output_StreamType", r.output.streamType);
  w.Text(u"UserStatus_ProfileName", FieldText(r.application.profileName));
  w.Text(u"UserStatus_ProfileDescription", FieldText(r.application.profileDescription));
  w.Short(u"EncVideo_EnableFixedFrame", v.fixedIFrameInterval);
  w.Short(u"Output_EnableDownloadOnly", r.output.downloadOnly);
  w.Short(u"Output_EnableRandomPositioning", r.output.randomPositioning);
  w.Short(u"Output_ClientNoAudio", r.output.clientNoAudio);
  w.Short(u"EncVideo_EnableVideoRandomPosition", v.videoRandomPositioning);
}

// Keys that only a session holds; SaveSession calls this after WriteProfileKeys on the same
// Writer.
void WriteSessionKeys(Writer& w, const KRSettingsRecords& r) {
  const KROutputConfig& o = r.output;
  const KRApplicationConfig& a = r.application;
  w.Short(u"UserStatus_LiveSource", a.liveSource);
  w.Text(u"Output_ImageFileName", FieldText(o.stillImageFileName));
  w.Text(u"UserStatus_InputFileName", FieldText(a.inputFileName));
  w.Short(u"UserStatus_VideoDeviceID", a.videoDeviceIndex);
  w.Short(u"UserStatus_AudioDeviceID", a.audioDeviceIndex);
  w.Text(u"Output_Author", FieldText(o.author));
  w.Text(u"Output_Copyright", FieldText(o.copyright));
  w.Text(u"Output_Description", FieldText(o.description));
  w.Text(u"Output_Rating", FieldText(o.rating));
  w.Text(u"Output_Title", FieldText(o.title));
  w.Short(u"Output_MediaOutType", o.mediaOutputType);
  w.Text(u"Output_OutputFileName", FieldText(o.outputFileName));
  w.Short(u"Output_FileOut", o.fileOutput);
  w.Float(u"UserStatus_MaxDuration", a.maxDuration);
  w.Short(u"UserStatus_DurationUnit", a.durationUnit);
  // Written through Short, so only the low 16 bits survive, as a signed number: 65535 is written
  // as "-1".
  w.Short(u"UserStatus_MaxSize", int32_t(a.maxSize));
  w.Long(u"UserStatus_PortNum_RTSP", o.rtspPort);
  // The cast to int32_t makes values above INT32_MAX appear as negative numbers.
  w.Long(u"UserStatus_PortNum_RTP", int32_t(o.rtpPort));
  w.Long(u"UserStatus_PortNum_RTCP", int32_t(o.rtcpPort));
  w.Short(u"EncVideo_FullSearch", r.video.fullSearch);
  w.Long(u"Output_ContentVersion", o.contentVersion);
}

// ---- reading ----

class Reader {
 public:
  explicit Reader(PropertyStore& store) : store_(store) {}
  // The key's text; false when it is missing (counted) or the get failed
  // (kept: it ends the reading).
  bool Get(const char16_t* key, std::u16string* text, bool counted = true) {
    // After a failure every later get returns false without asking the store, so the remaining
    // fields take their defaults.
    if (failure_) return false;
    const int32_t r = store_.Get(key, text);
    // A missing key is not a failure; `counted` decides whether Result reports it.
    if (r == KRM_E_MISSING_IDENTIFIER) {
      if (counted) missing_ = true;
      return false;
    }
    if (r != 0) {
      failure_ = r;
      return false;
    }
    return true;
  }
  void Text(const char16_t* key, RecordText& field) {
    std::u16string t;
    // A missing key or a failed get empties the field.
    SetField(field, Get(key, &t) ? t : std::u16string());
  }
  // "%hd": the low 16 bits of the field; a wider field keeps its upper half.
  template <class Field>
  void Short(const char16_t* key, Field& field, int16_t missing) {
    std::u16string t;
    long long v;
    // Text that does not start with a number gives the default; a number is cut to 16 bits, so
    // "70000" is stored as 4464.
    const uint16_t low = Get(key, &t) && ReadLong(t, &v) ? uint16_t(v) : uint16_t(missing);
    // A 4-byte field keeps its upper 16 bits: 0x00010005 reading 7 becomes 0x00010007.
    if constexpr (sizeof(Field) == 4)
      field = Field((uint32_t(field) & 0xFFFF0000u) | low);
    else
      field = Field(low);
  }
  template <class Field>
  void Long(const char16_t* key, Field& field, Field missing) {
    std::u16string t;
    long long v;
    // The conversion Field(v) does not clamp, so a value outside Field's range is not limited to
    // it.
    field = Get(key, &t) && ReadLong(t, &v) ? Field(v) : missing;
  }
  void Float(const char16_t* key, float& field, float missing) {
    std::u16string t;
    float v;
    field = Get(key, &t) && ReadFloat(t, &v) ? v : missing;
  }
  bool Missing() const { return missing_; }
  int32_t Failure() const { return failure_; }
  // A failure takes precedence over missing keys; with only missing keys the result is
  // KRM_E_MISSING_IDENTIFIER.
  int32_t Result() const { return failure_ ? failure_ : missing_ ? KRM_E_MISSING_IDENTIFIER : 0; }

 private:
  PropertyStore& store_;
  bool missing_ = false;
  int32_t failure_ = 0;
};

// Returns early only when a FileInfo key is absent or a get fails; otherwise every field is set,
// from the file or from its default.
int32_t ReadProfileKeys(Reader& rd, KRSettingsRecords& r) {
  KRVideoEncoderConfig& v = r.video;
  KROutputConfig& o = r.output;
  std::u16string t;
  for (const char16_t* key : {u"FileInfo_Version", u"FileInfo_BuildNum"}) {
    // These two keys are fetched uncounted and never parsed; either one absent marks the file as
    // no profile, unless a get failed.
    if (!rd.Get(key, &t, false)) return rd.Failure() ? rd.Failure() : KRM_E_INVALID_PROFILE_FILE;
  }
  rd.Short(u"EncVideo_Width", v.width, 128);
  rd.Short(u"EncVideo_Height", v.height, 96);
  rd.Short(u"EncVideo_Layers", v.layers, 1);
  // The count indexes two-entry arrays.
  v.layers = LayersInUse(v.layers);
  // The output record mirrors the video size and layer count: two layers give enhancementLayers 1.
  o.width = v.width;
  o.height = v.height;
  o.enhancementLayers = uint32_t(v.layers - 1);
  rd.Short(u"EncVideo_FrameInterval", v.iFrameInterval, 10);
  for (int l = 0; l < v.layers; ++l) {
    rd.Long(LayerKey(u"EncVideo_BitrateLayer", l).c_str(), v.bitRate[l], int32_t(18290));
    rd.Float(LayerKey(u"EncVideo_FramerateLayer", l).c_str(), v.frameRate[l], l == 0 ? 5.0f : 10.0f);
    o.layerBitRate[l] = uint32_t(v.bitRate[l]);
    o.layerFrameRate[l] = v.frameRate[l];
  }
  // Every entry is cleared to codec -1 first, so streams absent from the file do not survive from
  // the old records.
  for (KRAudioStreamEntry& e : r.audio.stream) e = {-1, 0, 0, 0, 0};
  int next = 0;
  // Enabled codecs fill consecutive entries in codec order: if only the AAC flag is on, entry 0
  // gets codec 2.
  for (int codec = 0; codec < 3 && !rd.Failure(); ++codec) {
    const char16_t* const* keys = kCodecKeys[codec];
    long long on = 0;
    // The flag counts as on only when its low 16 bits equal 1; an absent flag is not counted as
    // missing.
    if (!rd.Get(keys[0], &t, false) || !ReadLong(t, &on) || int16_t(on) != 1) continue;
    // Enabled codecs beyond the number of entries are dropped.
    if (next >= kAudioStreamEntries) break;
    KRAudioStreamEntry& e = r.audio.stream[next++];
    e.codec = codec;
    e.enabled = 1;
    rd.Long(keys[1], e.bitRate, kCodecDefaults[codec][0]);
    rd.Long(keys[2], e.samplingRate, kCodecDefaults[codec][1]);
    rd.Short(keys[3], e.channels, int16_t(kCodecDefaults[codec][2]));
  }
  rd.Long(u"Output_Bandwidth", o.bandwidth, uint32_t(23040));
  rd.Short(u"Output_StreamType", o.streamType, 3);
  rd.Text(u"UserStatus_ProfileName", r.application.profileName);
  rd.Text(u"UserStatus_ProfileDescription", r.application.profileDescription);
  rd.Short(u"EncVideo_EnableFixedFrame", v.fixedIFrameInterval, 1);
  rd.Short(u"Output_EnableDownloadOnly", o.downloadOnly, 0);
  rd.Short(u"Output_EnableRandomPositioning", o.randomPositioning, 1);
  rd.Short(u"Output_ClientNoAudio", o.clientNoAudio, 1);
  // The default depends on the fixedIFrameInterval value just read.
  rd.Short(u"EncVideo_EnableVideoRandomPosition", v.videoRandomPositioning, v.fixedIFrameInterval ? 1 : 0);
  return rd.Result();
}

}  // namespace

// 5.0f gives "5.000000"; to_chars does not depend on the locale, so the point is always '.'.
std::u16string FloatText(float value) {
  // "%f" of the value, always with a point: to_chars ignores the locale.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, double(value), std::chars_format::fixed, 6);
  return Wide(std::string(buf, res.ptr));
}

// Spaces, tabs and one '+' are skipped first, since from_chars accepts none of them; the longest
// float prefix is read, so "5.5fps" gives 5.5.
bool ReadFloat(const std::u16string& text, float* value) {
  const std::string s = Narrow(text);
  const char* p = s.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '+') ++p;
  double d;
  const auto res = std::from_chars(p, s.c_str() + s.size(), d);
  // Text with no number, or a value out of double's range, returns false, and the caller uses its
  // default.
  if (res.ec != std::errc()) return false;
  *value = float(d);
  return true;
}

int32_t SaveProfile(PropertyStore& store, const KRSettingsRecords& records, const uint32_t version[3],
                    const std::u16string& fileName) {
  Writer w(store);
  WriteProfileKeys(w, records, version);
  // Keys already put stay in the store, so it is closed before returning the put's error.
  if (w.Result()) {
    // The keys already put would go into the next file saved.
    store.Close();
    return w.Result();
  }
  // Close runs even after a failed save; the save's error takes precedence over the close's.
  const int32_t saved = store.Save(fileName);
  const int32_t closed = store.Close();
  return saved ? saved : closed;
}

int32_t SaveSession(PropertyStore& store, const KRSettingsRecords& records, const uint32_t version[3],
                    const std::u16string& fileName) {
  Writer w(store);
  WriteProfileKeys(w, records, version);
  WriteSessionKeys(w, records);
  if (w.Result()) {
    store.Close();
    return w.Result();
  }
  // A failed save is reported as KRM_E_FUNCTION_FAILED rather than with the store's own code.
  if (store.Save(fileName)) {
    store.Close();
    return KRM_E_FUNCTION_FAILED;
  }
  return store.Close();
}

// Even when the result is KRM_E_MISSING_IDENTIFIER, the records have been filled, with defaults
// for the missing keys.
int32_t LoadProfile(PropertyStore& store, KRSettingsRecords& records, const std::u16string& fileName) {
  const int32_t loaded = store.Load(fileName);
  if (loaded) {
    store.Close();
    return loaded;
  }
  Reader rd(store);
  const int32_t read = ReadProfileKeys(rd, records);
  const int32_t closed = store.Close();
  return read ? read : closed;
}

int32_t LoadSession(PropertyStore& store, KRSettingsRecords& records, const std::u16string& fileName,
                    const FileProbe& canOpen) {
  // The store is closed before loading.
  store.Close();
  if (store.Load(fileName)) {
    store.Close();
    // A file that opens but is no session (cut short, or another kind of
    // text) is told as such, not as a name to change.
    return canOpen(fileName) ? KRM_E_INVALID_SESSION_FILE : KRM_E_INVALID_FILE_NAME;
  }
  Reader rd(store);
  const int32_t profile = ReadProfileKeys(rd, records);
  // A file without the FileInfo keys is reported as no session; a failed get ends the load;
  // missing keys alone let reading go on.
  if (profile == KRM_E_INVALID_PROFILE_FILE || (profile && profile != KRM_E_MISSING_IDENTIFIER)) {
    store.Close();
    return profile == KRM_E_INVALID_PROFILE_FILE ? KRM_E_INVALID_SESSION_FILE : profile;
  }
  KROutputConfig& o = records.output;
  KRApplicationConfig& a = records.application;
  // The two file names are read before any other session field so they can be checked first; an
  // error here leaves the profile fields already replaced.
  rd.Text(u"Output_ImageFileName", o.stillImageFileName);
  rd.Text(u"UserStatus_InputFileName", a.inputFileName);
  if (rd.Failure()) {
    store.Close();
    return rd.Failure();
  }
  const std::u16string image = FieldText(o.stillImageFileName), input = FieldText(a.inputFileName);
  // An empty name is not checked; a name that cannot be opened ends the load with its own error.
  if (!image.empty() && !canOpen(image)) {
    store.Close();
    return KRM_E_OPEN_STILL_IMAGE;
  }
  if (!input.empty() && !canOpen(input)) {
    store.Close();
    return KRM_E_OPEN_INPUT_FILE;
  }
  rd.Short(u"UserStatus_LiveSource", a.liveSource, 0);
  rd.Short(u"UserStatus_VideoDeviceID", a.videoDeviceIndex, 0);
  rd.Short(u"UserStatus_AudioDeviceID", a.audioDeviceIndex, 0);
  // Device indices pick from the device tables.
  a.videoDeviceIndex = int16_t(Clamp(a.videoDeviceIndex, 0, kDevices - 1));
  a.audioDeviceIndex = int16_t(Clamp(a.audioDeviceIndex, 0, kDevices - 1));
  rd.Text(u"Output_Author", o.author);
  rd.Text(u"Output_Copyright", o.copyright);
  rd.Text(u"Output_Description", o.description);
  rd.Text(u"Output_Rating", o.rating);
  rd.Text(u"Output_Title", o.title);
  rd.Short(u"Output_MediaOutType", o.mediaOutputType, 1);
  rd.Short(u"Output_FileOut", o.fileOutput, 0);
  rd.Text(u"Output_OutputFileName", o.outputFileName);
  rd.Float(u"UserStatus_MaxDuration", a.maxDuration, 0.0f);
  rd.Short(u"UserStatus_DurationUnit", a.durationUnit, 1);
  rd.Short(u"UserStatus_MaxSize", a.maxSize, 0);
  rd.Long(u"UserStatus_PortNum_RTSP", o.rtspPort, int32_t(7070));
  rd.Long(u"UserStatus_PortNum_RTP", o.rtpPort, uint32_t(0));
  rd.Long(u"UserStatus_PortNum_RTCP", o.rtcpPort, uint32_t(0));
  rd.Short(u"EncVideo_FullSearch", records.video.fullSearch, 0);
  rd.Long(u"Output_ContentVersion", o.contentVersion, int32_t(30));
  // The store is closed before any result is chosen, so it is closed on every path.
  const int32_t closed = store.Close();
  if (rd.Failure()) return rd.Failure();
  // Missing keys in either part give KRM_E_MISSING_IDENTIFIER, which takes precedence over a close
  // error.
  return rd.Missing() || profile == KRM_E_MISSING_IDENTIFIER ? KRM_E_MISSING_IDENTIFIER : closed;
}

}  // namespace mediaengine
