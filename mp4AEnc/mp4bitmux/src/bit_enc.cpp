// Frame bit allocation and the raw data block.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mp4aenc/bitmux.h"
#include "mp4aenc/chanmap.h"
#include "mp4aenc/ms_stereo.h"
#include "mp4aenc/noiseless.h"
#include "mp4aenc/param.h"

namespace {
const char kModule[] = "mp4AEnc/mp4bitmux/src/bit_enc";
}

struct AacBitmux {
  AacBitmuxConfig config;
  AacChannelMap map;
  int samplingIndex;
  BitRes* res;
  BitResCtrl longCtrl, shortCtrl;
  int adapt;
  AacFramingHeader* framing;
  AacThrInfo thr;
  AacHyperStore* hyper;
  BitBuffer* out;
  BitBuffer* scratch;  // the frame's elements, counted before the fill is known
  long loopBitrate;    // "loop-br"; 0: the stream's
  // This frame.
  long grantedBits;    // from the reservoir, header included
  long headerBits;
  long sideBits;       // the allocation's estimate
  long elementBits;    // elements as written to the scratch buffer
  long payloadFloor;   // least raw block the header update asks for (0: none)
  long fillBits;
  const AacChannelResult* results[kAacMaxChannels];
};

int aac_bitmux_sampling_index(long rate) { return aac_sampling_index(rate); }

ErrorRecord* aac_bitmux_create(AacBitmux** out, const AacBitmuxConfig* c) {
  *out = nullptr;
  if (!c || !c->map) return error_create(kModule, __LINE__, nullptr, "invalid procedure parameters");
  if (c->channels > kAacMaxChannels) return error_create(kModule, __LINE__, nullptr, "number of channels too large");
  auto* m = static_cast<AacBitmux*>(std::calloc(1, sizeof(AacBitmux)));
  if (!m) return error_create(kModule, __LINE__, nullptr, "out of memory");
  m->config = *c;
  m->map = *c->map;
  m->map.header.elements = m->map.elements;
  BitResCtrlCreate(&m->longCtrl, 0, c->sampleRate, c->bitrate);
  BitResCtrlCreate(&m->shortCtrl, 2, c->sampleRate, c->bitrate);
  const int range = 10000;
  param_get_int("peMin", 0, range, "bitres tuning: pe Min long block ", nullptr, &m->longCtrl.peMin);
  param_get_int("peMax", 0, range, "bitres tuning: pe Max long block ", nullptr, &m->longCtrl.peMax);
  param_get_float("minBitSp", -1000.0f, 10000.0f, "bitres tuning: minBitSpend long block ", nullptr,
                  &m->longCtrl.minBitSpend);
  param_get_float("maxBitSp", 0.0f, 10000.0f, "bitres tuning: maxBitSpend  long block", nullptr,
                  &m->longCtrl.maxBitSpend);
  param_get_float("minBitSv", -1000.0f, 10000.0f, "bitres tuning: minBitSave long block ", nullptr,
                  &m->longCtrl.minBitSave);
  param_get_float("maxBitSv", 0.0f, 10000.0f, "bitres tuning: maxBitSave  long block", nullptr,
                  &m->longCtrl.maxBitSave);
  param_get_int("peMin_s", 0, range, "bitres tuning: pe Min short block ", nullptr, &m->shortCtrl.peMin);
  param_get_int("peMax_s", 0, range, "bitres tuning: pe Max short block ", nullptr, &m->shortCtrl.peMax);
  param_get_float("minBitSp_s", -1000.0f, 10000.0f, "bitres tuning: minBitSpend  short block", nullptr,
                  &m->shortCtrl.minBitSpend);
  param_get_float("maxBitSp_s", 0.0f, 10000.0f, "bitres tuning: maxBitSpend short block", nullptr,
                  &m->shortCtrl.maxBitSpend);
  ErrorRecord* err = nullptr;
  m->samplingIndex = aac_bitmux_sampling_index(c->sampleRate);
  if (m->samplingIndex < 0) err = error_create(kModule, __LINE__, nullptr, "invalid sample rate");
  if (c->loopBitrate) {
    m->loopBitrate = *c->loopBitrate;
  } else {
    int loopBitrate = 0;
    param_get_int("loop-br", 0, 1000000, "loop bitrate",
                  "For debugging purpose only: this allows you to use a different bitrate for loops/bitstream-encoder",
                  &loopBitrate);
    m->loopBitrate = loopBitrate;
  }
  const long bitrate = m->loopBitrate > 0 ? m->loopBitrate : c->bitrate;
  int noBra = 0;
  param_get_flag("noBra", "do not adjust bitRes over time",
                 "by default the peMin and peMax parameters of the bitRes control are dynamically adjusted over time",
                 &noBra);
  m->adapt = !noBra;
  char thr[257] = "";
  param_get_string("thr", "Write threshold and nmr-values to bitstream and/or a file i.e.:FILE= ~/thresh.txt BITSTREAM NMR",
                   nullptr, thr, sizeof thr);
  aac_thr_info_open(thr, &m->thr);
  if (!err)
    err = BitResInit(&m->res, bitrate, bitrate, c->channels, aac_channel_map_buffer_channels(&m->map),
                     c->sampleRate, c->frameLength,
                     c->reservoirFactor, 0);
  if (!err && c->framing == 2) err = aac_framing_create(&m->framing);
  if (!err) {
    const long bits = 8L * (long(c->channels) * 6144 + 1024);
    m->out = bitbuf_create(bits * 4);  // room for the frames the caller has not drained yet
    m->scratch = bitbuf_create(bits);
    if (!m->out || !m->scratch) err = error_create(kModule, __LINE__, nullptr, "out of memory");
  }
  int hyper = 0, drm = 0;
  param_get_int("hyper", 0, 10, "use hyperframing", nullptr, &hyper);
  param_get_flag("drm", "use DRM hyperframing", "needed in addition to -hyper for DRM", &drm);
  if (!err && hyper > 0) err = aac_hyper_create(&m->hyper, hyper, c->channels, drm);
  if (err) {
    aac_bitmux_free(m);
    return err;
  }
  *out = m;
  return nullptr;
}

void aac_bitmux_free(AacBitmux* m) {
  if (!m) return;
  BitResFree(m->res);
  aac_framing_free(m->framing);
  aac_thr_info_close(&m->thr);
  aac_hyper_free(m->hyper);
  bitbuf_free(m->out);
  bitbuf_free(m->scratch);
  std::free(m);
}

BitBuffer* aac_bitmux_buffer(AacBitmux* m) { return m ? m->out : nullptr; }
long aac_bitmux_fill(const AacBitmux* m) { return m && m->res ? m->res->fill : 0; }
long aac_bitmux_reservoir_size(const AacBitmux* m) { return m && m->res ? m->res->maxFill : 0; }
const AacHyperStore* aac_bitmux_hyper(const AacBitmux* m) { return m ? m->hyper : nullptr; }
long aac_bitmux_last_fill_bits(const AacBitmux* m) { return m ? m->fillBits : 0; }
long aac_bitmux_side_bits(const AacBitmux* m) { return m ? m->sideBits : 0; }
long aac_bitmux_loop_bitrate(const AacBitmux* m) {
  return !m ? 0 : m->loopBitrate > 0 ? m->loopBitrate : m->config.bitrate;
}

namespace {

long tns_bits(const TnsInfo* t, int blockType) {
  if (!t || !t->active) return 0;
  const bool isShort = blockType == 2;
  long n = 0;
  for (int w = 0; w < (isShort ? 8 : 1); ++w) n += aac_bitmux_tns_window_bits(&t->window[w], isShort);
  return n;
}

long ics_info_bits(int blockType) { return blockType == 2 ? 15 : 11; }

// Threshold information of an element's first or second channel; without
// the band count, for the most bands the block type has (49 long, 8 x 14
// short).
long thr_bits(const AacBitmux* m, int blockType, const int* bandCount, int channel, int second) {
  if (!m->thr.toBitstream) return 0;
  const long bands = bandCount ? bandCount[channel] : blockType == 2 ? 8 * 14 : 49;
  return (bands * 8 + (second ? 16 : 39)) * (m->thr.withNmr ? 2 : 1);
}

}  // namespace

long aac_bitmux_element_bits(const AacChannelElement* el, const AacChannelMap* map, const int* blockType,
                             int sharedWindow) {
  // id 3, tag 4; per channel global_gain 8 and the pulse, TNS and gain
  // control present bits 3.
  const int a = el->first, b = el->second;
  switch (el->kind) {
    case kAacSingle:
    case kAacLfe: return 18 + ics_info_bits(blockType[a]);
    case kAacPair:  // and common_window 1
      return 30 + ics_info_bits(blockType[a]) + (sharedWindow ? 2 : ics_info_bits(blockType[b]));
    case kAacCoupling: return 3 + aac_coupling_gain_bits(el, map) + 11;
    default: return -1;
  }
}

long aac_bitmux_tns_window_bits(const TnsWindow* win, int isShort) {
  long n = isShort ? 1 : 2;
  if (!win->nFilters) return n;
  ++n;
  for (int f = 0; f < win->nFilters; ++f) {
    const TnsFilter& fl = win->filter[f];
    n += isShort ? 7 : 11;
    if (fl.order) n += 2 + long(fl.order) * fl.resolution;
  }
  return n;
}

long aac_bitmux_least_band_bits(void) {
  // A band above the first sends a zero section under it and its own.
  const int kQuad = 4;
  const int one[kQuad] = {1, 0, 0, 0};
  int bits[12];
  aac_count_all_books(one, kQuad, 1, bits);
  const long values = *std::min_element(bits + 1, bits + 12);
  return 2 * aac_section_side_bits(1, 0) + aac_scf_len(0) + values;
}

ErrorRecord* aac_bitmux_allocate(AacBitmux* m, const float* pe, const int* blockType, const TnsInfo* const* tns,
                                 long headerBits, long* granted, const long* toolBits, const int* bands,
                                 const int* commonWindow, const long* msMaskBits) {
  if (!m || !pe || !blockType || !granted)
    return error_create(kModule, __LINE__, nullptr, "invalid procedure parameters");
  BitResFrameInfo info;
  m->grantedBits = BitResFrameBits(m->res, &info);
  m->headerBits = headerBits + aac_framing_bits(m->framing);
  const long average = m->grantedBits - m->headerBits;
  // Side information of every element.
  long side = 3;  // END
  long sideOf[kAacMaxChannels] = {0};
  for (int e = 0; e < m->map.header.elementCount; ++e) {
    const AacChannelElement& el = m->map.elements[e];
    const int a = el.first, b = el.second;
    // A shared window sends ics_info once, then ms_mask_present and the
    // mask; separate windows send an ics_info in each channel.
    const bool shared = el.kind == kAacPair && commonWindow && commonWindow[a] && commonWindow[b];
    const long fields = aac_bitmux_element_bits(&el, &m->map, blockType, shared);
    if (fields < 0) return error_create(kModule, __LINE__, nullptr, "unknown element type");
    if (el.kind == kAacLfe && blockType[a] != 0)
      return error_create(kModule, __LINE__, nullptr, "encoder error: LFE must be long window");
    sideOf[a] = fields + (el.kind == kAacLfe ? 0 : tns_bits(tns[a], blockType[a]));
    if (el.kind == kAacSingle || el.kind == kAacPair) sideOf[a] += thr_bits(m, blockType[a], bands, a, 0);
    if (el.kind == kAacPair)
      sideOf[b] = (shared && msMaskBits ? msMaskBits[a] : 0) + tns_bits(tns[b], blockType[b]) +
                  thr_bits(m, blockType[b], bands, b, 1);
  }
  const int n = m->config.channels;
  for (int c = 0; c < n; ++c) side += sideOf[c] += toolBits ? toolBits[c] : 0;
  m->sideBits = side;
  // Side information may take a whole frame's share (at 64 and 88.2 kHz
  // the lowest rates leave a frame little past its header): the frame then
  // draws on the reservoir, and the loops write it empty once that is spent.
  const long available = average - side;
  const long fill = m->res->fill;
  // One factor per channel group (a channel, or a pair sharing its
  // window): the group's mean entropy with its share of the frame's side
  // information decides it, so both channels of a pair spend alike.
  int group[kAacMaxChannels];
  for (int c = 0; c < n; ++c) group[c] = c;
  for (int e = 0; e < m->map.header.elementCount; ++e) {
    const AacChannelElement& el = m->map.elements[e];
    if (el.kind == kAacPair && commonWindow && commonWindow[el.first] && commonWindow[el.second])
      group[el.second] = el.first;
  }
  float factor[kAacMaxChannels];
  bool first = true;
  for (int g = 0; g < n; ++g) {
    int size = 0;
    float peSum = 0.0f;
    for (int c = 0; c < n; ++c) {
      if (group[c] != g) continue;
      if (blockType[c] != blockType[g]) return error_create(kModule, __LINE__, nullptr, "blockType mismatch");
      ++size;
      peSum += pe[c];
    }
    if (!size) continue;
    const float commonPe = float(side) * 0.75f * float(size) / float(n) + peSum / float(size);
    const float f = m->res->maxBits ? BitResCtrlFactor(fill, m->res->maxBits, commonPe * float(n), &m->longCtrl,
                                                       &m->shortCtrl, blockType[g], m->adapt && first)
                                    : 1.0f;
    first = false;
    for (int c = 0; c < n; ++c)
      if (group[c] == g) factor[c] = f;
  }
  long sum = 0;
  for (int c = 0; c < n; ++c) {
    double p = double(average) * factor[c];
    p = std::min(p, 0.9 * double(fill) + double(available));
    granted[c] = std::max(0L, long(p / n));
    sum += granted[c];
  }
  const long room = std::max(0L, available + fill);
  if (sum > room) {
    const double scale = double(room) / double(sum);
    sum = 0;
    for (int c = 0; c < n; ++c) sum += (granted[c] = long(double(granted[c]) * scale));
  }
  if (sum > room) return error_create(kModule, __LINE__, nullptr, "granted bits overflow");
  return nullptr;
}

namespace {

// The channel elements in map order.
ErrorRecord* write_elements(AacBitmux* m, BitBuffer* b) {
  for (int e = 0; e < m->map.header.elementCount; ++e) {
    const AacChannelElement& el = m->map.elements[e];
    const AacChannelResult* r = m->results[el.first];
    switch (el.kind) {
      case kAacSingle:
      case kAacLfe:
        if (el.kind == kAacSingle && m->thr.toBitstream) aac_write_thr_info(b, &r, 1, m->thr.withNmr);
        bitbuf_write_bits(b, el.kind == kAacLfe ? 3u : 0u, 3);
        bitbuf_crc_set_region(b, 192);
        bitbuf_write_bits(b, uint32_t(el.tag), 4);
        aac_write_ics(b, r, 0);
        bitbuf_crc_close_region(b);
        break;
      case kAacPair: {
        const AacChannelResult* s = m->results[el.second];
        if (r->commonWindow != s->commonWindow)
          return error_create(kModule, __LINE__, nullptr, "commonWindow mismatch");
        if (m->thr.toBitstream) {
          const AacChannelResult* both[2] = {r, s};
          aac_write_thr_info(b, both, 2, m->thr.withNmr);
        }
        bitbuf_write_bits(b, 1, 3);
        bitbuf_crc_set_region(b, 192);
        bitbuf_write_bits(b, uint32_t(el.tag), 4);
        bitbuf_write_bits(b, uint32_t(r->commonWindow), 1);
        if (r->commonWindow) {
          aac_write_ics_info(b, r, s);
          // ms_used: M/S bands, intensity bands coded with M/S, and noise
          // bands whose noise is the same in both channels.
          int msUsed[kAacMaxGroupBands], intensity = 0;
          for (int i = 0; i < kAacMaxGroupBands; ++i) {
            msUsed[i] = aac_ms_used(r->jsFlags[i]);
            intensity |= s->book[i] == kAacIntensityBook || s->book[i] == kAacIntensityBook2;
          }
          aac_write_ms_mask(b, r->groups, r->maxSfb, msUsed, intensity);
        }
        aac_write_ics(b, r, r->commonWindow);
        bitbuf_crc_close_region(b);
        bitbuf_crc_set_region(b, 128);
        aac_write_ics(b, s, s->commonWindow);
        bitbuf_crc_close_region(b);
        break;
      }
      case kAacCoupling: {
        bitbuf_write_bits(b, 2, 3);
        bitbuf_crc_set_region(b, 192);
        if (ErrorRecord* err = aac_write_coupling(b, &el, &m->map, m->results, nullptr))
          return error_add_trace(kModule, __LINE__, "coupling_channel_element", err);
        bitbuf_crc_close_region(b);
        break;
      }
      default: return error_create(kModule, __LINE__, nullptr, "unknown element type");
    }
  }
  return nullptr;
}

}  // namespace

ErrorRecord* aac_bitmux_update(AacBitmux* m, const AacChannelResult* const* results) {
  if (!m || !results) return error_create(kModule, __LINE__, nullptr, "invalid procedure parameters");
  for (int c = 0; c < m->config.channels; ++c) {
    if (!results[c]) return error_create(kModule, __LINE__, nullptr, "wrong no of channels");
    m->results[c] = results[c];
  }
  bitbuf_reset(m->scratch);
  if (ErrorRecord* err = write_elements(m, m->scratch)) return err;
  if (m->scratch->overflow) return error_create(kModule, __LINE__, nullptr, "frame does not fit its buffer");
  m->elementBits = long(bitbuf_bit_position(m->scratch));
  m->payloadFloor = 0;
  aac_thr_info_frame(&m->thr, m->results, m->config.channels);
  return nullptr;
}

namespace {

// The fill of the raw block after the counted elements for a frame whose
// headers take headerBits: what the reservoir passes back (its overflow, the
// stuffing up to the payload floor). Books the frame in `res`.
long book_fill(const AacBitmux* m, BitRes* res, long headerBits) {
  const long used = headerBits + m->elementBits + 3;
  const long usedBytes = (std::max(used, headerBits + m->payloadFloor) + 7) / 8;
  long fill = BitResUpdate(res, m->grantedBits, usedBytes) - used;
  // Formats whose header is not whole bytes still get a byte-aligned block.
  const long raw = m->elementBits + 3 + fill;
  if (raw % 8) fill += 8 - raw % 8;
  return fill;
}

// The raw block's length for those headers, the reservoir left as it is.
long raw_bits_for(const AacBitmux* m, long headerBits) {
  BitRes probe = *m->res;
  return m->elementBits + 3 + book_fill(m, &probe, headerBits);
}

}  // namespace

ErrorRecord* aac_bitmux_update_header(AacBitmux* m, long (*size)(const void* arg, long rawBits), const void* arg,
                                      long* headerBits, int* corrections) {
  if (!m || !size) return error_create(kModule, __LINE__, nullptr, "invalid procedure parameters");
  int changes = 0;
  const long framing = aac_framing_bits(m->framing);
  long header = m->headerBits - framing;
  // The header grows with the block, and a full reservoir shrinks the block
  // as the header grows: each change asks again, and a third fails.
  for (int pass = 1;; ++pass) {
    const long asked = size(arg, raw_bits_for(m, header + framing));
    if (asked == header) break;
    if (pass == 3) return error_create(kModule, __LINE__, nullptr, "Error while updating header bits");
    if (asked < header) {
      const long below = raw_bits_for(m, asked + framing);
      if (size(arg, below) > asked) {
        m->payloadFloor = below;  // stuffed up to the step its header is sized for
        continue;
      }
    }
    header = asked;
    ++changes;
  }
  m->headerBits = header + framing;
  if (headerBits) *headerBits = header;
  if (corrections) *corrections = changes;
  return nullptr;
}

ErrorRecord* aac_bitmux_write(AacBitmux* m) {
  BitBuffer* b = m->out;
  m->fillBits = book_fill(m, m->res, m->headerBits);
  const int64_t start = bitbuf_bit_position(b);
  if (m->framing) {
    const long bytes = (m->headerBits + m->elementBits + 3 + m->fillBits) / 8;
    if (ErrorRecord* err = aac_framing_write(m->framing, b, bytes, m->samplingIndex, m->config.channels))
      return error_add_trace(kModule, __LINE__, "framing header", err);
  }
  if (m->config.streamType != 0 && m->config.streamType != 3 && m->config.streamType != 4)
    return error_create(kModule, __LINE__, nullptr, "wrong AAC stream type");
  // The counted elements, copied from the scratch buffer.
  bitbuf_copy_from(b, m->scratch, m->elementBits);
  const long fillWritten = aac_write_fill(b, m->fillBits);
  bitbuf_write_bits(b, 7, 3);  // END
  const long align = m->fillBits - fillWritten;
  if (align >= 8 || align < 0) return error_create(kModule, __LINE__, nullptr, "alignment bits >= 8");
  bitbuf_write_bits(b, 0, int(align));
  const long bits = long(bitbuf_bit_position(b) - start);
  if (m->framing) aac_framing_close(m->framing, b);
  if (b->overflow) return error_create(kModule, __LINE__, nullptr, "bit buffer full");
  if (bits != m->elementBits + 3 + m->fillBits + aac_framing_bits(m->framing))
    return error_create(kModule, __LINE__, nullptr, "no of counted and calculated Bits differ");
  return bitbuf_push_count(b, bits);
}
