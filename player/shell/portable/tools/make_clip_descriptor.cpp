// make_clip_descriptor OUT URL [TITLE]: writes a clip descriptor file that
// names the clip at URL. Handed to the player in place of an address, an
// http:// one starts a download of the clip, which plays as it arrives; an
// rtsp:// or file:// one plays that stream or file. The player deletes the
// file once it has read it.
#include <cstdio>
#include <fstream>
#include <string>

#include "shell/portable/clip_descriptor.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: make_clip_descriptor OUT URL [TITLE]\n");
    return 2;
  }
  const std::string out = argv[1], url = argv[2];
  const std::string title = argc > 3 ? argv[3] : "Example clip";
  const shell::ClipDescriptor d = shell::ClipDescriptorFor(url, title);
  if (d.urlKind == shell::kUrlOther) {
    std::fprintf(stderr, "make_clip_descriptor: %s is no http://, rtsp:// or file:// address\n", url.c_str());
    return 1;
  }
  const std::string bytes = shell::ComposeClipDescriptor(d);
  // What the player would make of it: refused files are not written.
  shell::ClipDescriptor read;
  if (bytes.size() < 2 ||
      shell::ParseClipDescriptor(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2, 0x300,
                                 &read) != shell::kDescriptorOk) {
    std::fprintf(stderr, "make_clip_descriptor: the title (at most 256 bytes) or the address is too long\n");
    return 1;
  }
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "make_clip_descriptor: cannot write %s\n", out.c_str());
    return 1;
  }
  static const char* const kKinds[] = {"", "a local file", "an RTSP stream", "a download"};
  std::printf("%s: a clip descriptor for %s, %s (%zu bytes)\n", out.c_str(), url.c_str(), kKinds[d.urlKind],
              bytes.size());
  return 0;
}
