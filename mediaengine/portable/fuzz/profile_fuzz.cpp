// libFuzzer target: profile and session reading. The input is a properties
// file as the properties-file object keeps it (UTF-16LE, "key=value" lines
// ending CR LF); the first byte says profile or session, and which files the
// session names can be opened. Whatever is read, the records it leaves save
// again and read back as the same records. Built with -DPROFILE_FUZZ_WRITER
// it writes the seeds instead: a default profile and session, and one of
// changed settings (make_corpus.sh).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "mediaengine/errors.h"
#include "mediaengine/profile.h"
#include "mediaengine/records.h"

using namespace mediaengine;

namespace {

// The set of one file: keys in the order first put, and their values.
class TextStore : public PropertyStore {
 public:
  std::u16string file;  // the text Load reads and Save writes
  int32_t Put(const std::u16string& key, const std::u16string& value) override {
    if (!values_.count(key)) order_.push_back(key);
    values_[key] = value;
    return 0;
  }
  int32_t Get(const std::u16string& key, std::u16string* value) override {
    auto it = values_.find(key);
    if (it == values_.end()) {
      value->clear();
      return KRM_E_MISSING_IDENTIFIER;
    }
    *value = it->second;
    return 0;
  }
  int32_t Save(const std::u16string&) override {
    file.clear();
    for (const auto& k : order_) file += k + u"=" + values_[k] + u"\r\n";
    return 0;
  }
  int32_t Load(const std::u16string&) override {
    order_.clear();
    values_.clear();
    size_t at = 0;
    while (at < file.size()) {
      size_t end = file.find(u"\r\n", at);
      if (end == std::u16string::npos) end = file.size();
      const std::u16string line = file.substr(at, end - at);
      at = end + 2;
      const size_t eq = line.find(u'=');
      if (eq == std::u16string::npos || eq == 0) continue;
      Put(line.substr(0, eq), line.substr(eq + 1));
    }
    return 0;
  }
  int32_t Close() override {
    order_.clear();
    values_.clear();
    return 0;
  }

 private:
  std::vector<std::u16string> order_;
  std::map<std::u16string, std::u16string> values_;
};

const uint32_t kVersion[3] = {2, 0, 1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  TextStore store;
  for (size_t i = 1; i + 1 < size; i += 2) store.file.push_back(char16_t(data[i] | data[i + 1] << 8));
  KRSettingsRecords records;
  ResetToDefaults(records);
  const bool session = mode & 1;
  const FileProbe probe = [mode](const std::u16string&) { return (mode & 2) != 0; };
  const int32_t rc = session ? LoadSession(store, records, u"in.krs", probe) : LoadProfile(store, records, u"in.krp");
  if (rc != 0) return 0;
  // What was taken saves and reads back unchanged.
  TextStore again;
  FuzzCheck((session ? SaveSession(again, records, kVersion, u"out.krs") : SaveProfile(again, records, kVersion, u"out.krp")) == 0);
  KRSettingsRecords back;
  ResetToDefaults(back);
  const FileProbe yes = [](const std::u16string&) { return true; };
  FuzzCheck((session ? LoadSession(again, back, u"out.krs", yes) : LoadProfile(again, back, u"out.krp")) == 0);
  // The file keeps a frame rate to six decimals: 5.0000003 comes back as 5.
  for (float& rate : records.video.frameRate) FuzzCheck(ReadFloat(FloatText(rate), &rate));
  FuzzCheck(std::memcmp(&back.video, &records.video, sizeof back.video) == 0);
  // Field by field: each entry's tail padding holds whatever the stack did.
  for (int i = 0; i < kAudioStreamEntries; ++i) {
    const KRAudioStreamEntry& a = back.audio.stream[i];
    const KRAudioStreamEntry& b = records.audio.stream[i];
    FuzzCheck(a.codec == b.codec && a.enabled == b.enabled && a.samplingRate == b.samplingRate &&
              a.bitRate == b.bitRate && a.channels == b.channels);
  }
  return 0;
}

#ifdef PROFILE_FUZZ_WRITER
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto write = [&](const char* name, uint8_t mode, bool session, const KRSettingsRecords& r) {
    TextStore s;
    if ((session ? SaveSession(s, r, kVersion, u"x.krs") : SaveProfile(s, r, kVersion, u"x.krp")) != 0) return false;
    std::FILE* f = std::fopen((std::string(argv[1]) + "/" + name).c_str(), "wb");
    if (!f) return false;
    std::fputc(mode, f);
    for (char16_t c : s.file) {
      std::fputc(c & 0xFF, f);
      std::fputc(c >> 8, f);
    }
    return std::fclose(f) == 0;
  };
  KRSettingsRecords r;
  ResetToDefaults(r);
  bool ok = write("profile_default", 0, false, r) && write("session_default", 3, true, r) &&
            write("session_missing_files", 1, true, r);
  r.video.frameRate[0] = 12.5f;
  r.video.bitRate[0] = 64000;
  r.video.width = 176;
  r.video.height = 144;
  r.audio.stream[0].codec = 2;
  ok = ok && write("profile_changed", 0, false, r) && write("session_changed", 3, true, r);
  return ok ? 0 : 1;
}
#endif
