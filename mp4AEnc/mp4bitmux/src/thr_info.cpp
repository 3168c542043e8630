// Threshold information: the model's thresholds (and the result's
// noise-to-mask ratios) of each frame, in the stream and in a text file,
// for a transcoder that wants to reuse them.
#include <cmath>
#include <cstring>
#include <string>

#include "mp4aenc/bitmux.h"

namespace {

// The extension type of the fill element: one the standard leaves
// reserved, which decoders skip. The types that carry decoder data (SBR at
// 13 and 14, dynamic range at 11) would be read as such.
constexpr int kThrExtension = 8;

// Half-decibel steps, 0..255.
int half_db(float value) {
  // Zero, negative and NaN values all give 0, since every comparison with NaN is false.
  if (!(value > 0.0f)) return 0;
  const double v = 10.0 * std::log10(double(value));
  const double whole = std::floor(v);
  // The floor of the decibel value gives the whole steps and the remainder adds one half step.
  // 1000 gives 30 dB, code 60; 2 gives about 3.01 dB, code 6.
  const int code = 2 * int(whole) + (v - whole >= 0.5 ? 1 : 0);
  return code < 0 ? 0 : code > 255 ? 255 : code;
}

int grouping_bits(const AacChannelResult* r) {
  // Only short blocks have a grouping. It uses the same pattern as ics_info, and g + k skips the
  // first window.
  if (r->blockType != 2) return 0;
  int bits = 0;
  for (int g = 0; g < r->groups; ++g)
    for (int k = 0; k < r->groupLength[g]; ++k)
      if (g + k) bits = (bits << 1) | (k ? 1 : 0);
  return bits;
}

bool equal_thresholds(const AacChannelResult* a, const AacChannelResult* b) {
  if (a->groups != b->groups || a->maxSfb != b->maxSfb) return false;
  for (int g = 0; g < a->groups; ++g)
    for (int s = 0; s < a->maxSfb; ++s)
      if (a->threshold[g * kPsyMaxBands + s] != b->threshold[g * kPsyMaxBands + s]) return false;
  return true;
}

long payload_bytes(const AacChannelResult* const* ch, int n, int withNmr) {
  long s = 0;
  // Each channel takes one byte per band (two with NMR) plus its grouping and type/max_sfb bytes.
  // The final byte holds the extension type and pair nibbles. A long channel with 40 bands and NMR
  // takes 82 bytes.
  for (int c = 0; c < n; ++c) s += long(ch[c]->groups) * ch[c]->maxSfb * (withNmr ? 2 : 1) + 2;
  return s + 1;
}

}  // namespace

void aac_thr_info_open(const char* spec, AacThrInfo* info) {
  std::memset(info, 0, sizeof *info);
  if (!spec || !*spec) return;
  // Keywords count anywhere in the spec. The file name runs after "FILE=" up to the next keyword
  // or the end, with spaces trimmed: "BITSTREAM FILE= thr.txt NMR" gives "thr.txt".
  info->toBitstream = std::strstr(spec, "BITSTREAM") != nullptr;
  info->withNmr = std::strstr(spec, "NMR") != nullptr;
  const char* name = std::strstr(spec, "FILE=");
  if (!name) return;
  name += 5;
  while (*name == ' ') ++name;
  const char* end = name + std::strlen(name);
  for (const char* word : {"BITSTREAM", "NMR"}) {
    const char* at = std::strstr(name, word);
    if (at && at < end) end = at;
  }
  while (end > name && end[-1] == ' ') --end;
  const std::string path(name, end);
  // If the file cannot be opened, file stays null and every later per-frame write is skipped.
  if (path.empty() || !(info->file = std::fopen(path.c_str(), "w"))) return;
  std::fputs("###   This file contains information about the estimated thresholds   ###\n"
             "###   of every frame; a transcoding tool reads them back from here    ###\n"
             "###\n"
             "###              Please do NOT alter or delete this file!             ###\n\n",
             info->file);
}

void aac_thr_info_close(AacThrInfo* info) {
  if (info && info->file) std::fclose(info->file);
  // Nulling file makes a second close harmless.
  if (info) info->file = nullptr;
}

long aac_write_thr_info(BitBuffer* b, const AacChannelResult* const* ch, int n, int withNmr) {
  // A pair whose data pass the 269 bytes a fill element holds (short
  // windows with ratios) goes as one element per channel.
  if (n == 2 && payload_bytes(ch, 2, withNmr) > 269)
    return aac_write_thr_info(b, ch, 1, withNmr) + aac_write_thr_info(b, ch + 1, 1, withNmr);
  const long bytes = payload_bytes(ch, n, withNmr);
  // Beyond 14 bytes the count escapes: 15, then bytes - 14 in 8 bits, so at most 269 bytes fit.
  const long count = bytes < 15 ? bytes : 15;
  long bits = 7;
  bitbuf_write_bits(b, 6, 3);  // ID_FIL
  bitbuf_write_bits(b, uint32_t(count), 4);
  if (count == 15) bitbuf_write_bits(b, uint32_t(bytes - 14), 8), bits += 8;
  // These two nibbles form the payload's first byte, the extra one counted in payload_bytes.
  bitbuf_write_bits(b, kThrExtension, 4);
  bitbuf_write_bits(b, n == 2 ? 1u : 0u, 4);
  const bool equal = n == 2 && equal_thresholds(ch[0], ch[1]);
  for (int c = 0; c < n; ++c) {
    const AacChannelResult* r = ch[c];
    // The 128 bit flags equal thresholds, above the at most 7 grouping bits. Both channels'
    // thresholds are still written.
    bitbuf_write_bits(b, uint32_t(grouping_bits(r) + (equal ? 128 : 0)), 8);
    // blockType fills the top two bits and maxSfb the low six, as long as maxSfb stays below 64.
    bitbuf_write_bits(b, uint32_t(r->blockType * 64 + r->maxSfb), 8);
    for (const float* values : {r->threshold, withNmr ? r->nmr : nullptr}) {
      if (!values) continue;
      for (int g = 0; g < r->groups; ++g)
        for (int s = 0; s < r->maxSfb; ++s) bitbuf_write_bits(b, uint32_t(half_db(values[g * kPsyMaxBands + s])), 8);
    }
  }
  // Equals what was written: 7 or 15 head bits plus the payload bytes.
  return bits + 8 * bytes;
}

void aac_thr_info_frame(AacThrInfo* info, const AacChannelResult* const* ch, int n) {
  if (!info || !info->file) return;
  FILE* f = info->file;
  // The frame counter advances only while a file is open.
  std::fprintf(f, "###   Frame %i:\n", info->frame++);
  std::fprintf(f, "### NMR transmitted: %d\n", info->withNmr && info->toBitstream ? 1 : 0);
  for (int c = 0; c < n; ++c) {
    const AacChannelResult* r = ch[c];
    std::fprintf(f, "### Channel %i:\n", c);
    std::fprintf(f, "### BlockType %i\n", r->blockType);
    std::fprintf(f, "### Grouping %i %i", r->groups, r->maxSfb);
    for (int g = 0; g < r->groups; ++g) std::fprintf(f, " %i", r->groupLength[g]);
    std::fputs("\n### Thresholds:\n", f);
    for (int g = 0; g < r->groups; ++g)
      for (int s = 0; s < r->maxSfb; ++s) std::fprintf(f, "%13.2f\t", double(r->threshold[g * kPsyMaxBands + s]));
    std::fputc('\n', f);
    if (!info->withNmr) continue;
    std::fputs("### NMR:\n", f);
    for (int g = 0; g < r->groups; ++g)
      for (int s = 0; s < r->maxSfb; ++s) std::fprintf(f, "%13.10f\t", double(r->nmr[g * kPsyMaxBands + s]));
    std::fputc('\n', f);
  }
}
