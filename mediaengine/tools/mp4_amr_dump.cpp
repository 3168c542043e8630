// mp4_amr_dump IN.mp4 OUT.amr: the GSM-AMR track of an MP4 content file as
// an AMR storage file ("#!AMR\n" and the frames) that another decoder can
// judge. The frames are the ones the player hands its AMR decoder library:
// the reader's IF2 frames, packed back into storage form by the encoder
// library's own packer, so the file shows what a decoder would hear.
// Prints the frame count.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "amrenc/amrenc.h"
#include "platform/os.h"
#include "reader/mp4_file.h"

using namespace reader;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mp4_amr_dump IN.mp4 OUT.amr\n");
    return 2;
  }
  SharedWideString* path = SharedWideString::Create(platform::utf8ToUtf16(argv[1]));
  std::unique_ptr<Mp4File> f(Mp4File::OpenFile(path));
  path->Release();
  if (!f || !f->ok()) {
    std::fprintf(stderr, "mp4_amr_dump: cannot read %s\n", argv[1]);
    return 1;
  }
  uint32_t ids[16];
  const uint32_t n = f->GetTrackIds(ids, 16);
  for (uint32_t i = 0; i < n; ++i) {
    SharedWideString* name = f->GetTrackCodecName(ids[i]);
    const std::string codec = name ? platform::utf16ToUtf8(name->view()) : "";
    if (name) name->Release();
    if (codec != "AMR") continue;
    FILE* out = std::fopen(argv[2], "wb");
    if (!out) return 1;
    std::fputs("#!AMR\n", out);
    // IF2 frames are at most 31 bytes; the reader wants room for the stored
    // sample as well.
    std::vector<uint8_t> if2(f->GetMaxSampleSize(ids[i]) + 64);
    int32_t got;
    unsigned frames = 0;
    while ((got = f->ReadSample(ids[i], if2.data(), uint32_t(if2.size()), nullptr)) > 0) {
      uint8_t storage[32];
      const int type = if2[0] & 0x0F;
      if (got != amr_if2_frame_bytes(type)) {
        std::fprintf(stderr, "mp4_amr_dump: frame %u: %d IF2 bytes do not make a frame of type %d\n", frames, got,
                     type);
        got = -1;
        break;
      }
      const int bytes = amr_if2_to_storage(if2.data(), storage);
      std::fwrite(storage, 1, size_t(bytes), out);
      ++frames;
    }
    std::fclose(out);
    std::printf("%u AMR frames\n", frames);
    return got < 0 ? 1 : 0;
  }
  std::fprintf(stderr, "mp4_amr_dump: %s has no AMR track\n", argv[1]);
  return 1;
}
