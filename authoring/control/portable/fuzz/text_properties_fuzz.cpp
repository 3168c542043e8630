// libFuzzer target: the texts a script hands the control (it is marked safe
// for scripting, so any page may set them). The first byte picks the road
// (low three bits) and the property or clip text (the bits above), the rest is the text as UTF-16LE (a profile's path follows its name after
// a NUL): a text property through its rule into the records, a clip text,
// the file name checks and the output name's extension, the profile.
// An accepted property reads back as written (up to a NUL, as the record
// is a C string); a refused one leaves the records as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ctlvane/rules.h"
#include "ctlvane/settings.h"

using namespace ctlvane;

namespace {

const int32_t kTextProperties[] = {kOutputFileName, kSrcFileName, kProfileName, kProfileDescription, kScratchDisk};

std::u16string UpToNul(const std::u16string& text) { return text.substr(0, text.find(u'\0')); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t road = data[0];
  std::u16string text;
  for (size_t i = 1; i + 1 < size; i += 2) text.push_back(char16_t(data[i] | data[i + 1] << 8));
  SettingsModel model;
  Message message;
  switch (road & 7) {
    case 0: {
      const int32_t id = kTextProperties[(road >> 3) % 5];
      mediaengine::KRSettingsRecords& records = model.committed;
      StoreText(id, u"before", records);
      const PropertyVerdict verdict = CheckText(id, text);
      if (verdict.Accepted()) {
        if (!StoreText(id, text, records) || StoredText(id, records) != UpToNul(text)) std::abort();
      } else if (StoredText(id, records) != u"before") {
        std::abort();
      }
      break;
    }
    case 1: {
      const auto which = static_cast<ClipText>((road >> 3) % 5);
      model.SetClipText(which, text);
      if (model.GetClipText(which).size() > UpToNul(text).size()) std::abort();
      break;
    }
    case 2:
      FileNamePart(text);
      IsMediaFileName(text, &message);
      IsStillImageName(text, &message);
      IsProfileFileName(text);
      break;
    case 3: {
      std::u16string name = text;
      const int32_t type = (road >> 3) & 1 ? 4 : 1;
      if (FixOutputExtension(type, &name) && type == 1) {
        const std::u16string end = name.size() >= 4 ? name.substr(name.size() - 4) : u"";
        if (end != u".mp4" && end != u".MP4") std::abort();
      }
      break;
    }
    default: {
      const size_t nul = text.find(u'\0');
      const std::u16string name = text.substr(0, nul), path = nul == std::u16string::npos ? u"" : text.substr(nul + 1);
      model.SetProfile(name, path, &message);
      model.GetProfilePage();
      break;
    }
  }
  return 0;
}
