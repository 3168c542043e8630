// The decoder's interface: creation, per-picture driving, queries.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "vdec_internal.h"
#include "video/postfilter.h"

using namespace vdec;

namespace {

// Zeroed allocation that adds the requested bytes to memoryUsed. Once ok is false, later calls
// return null without allocating. A run of allocations can therefore be checked once, through ok,
// at the end.
template <typename T>
T* allocate(VideoDecoderState* st, size_t count, bool& ok) {
  if (!ok) return nullptr;
  T* p = static_cast<T*>(std::calloc(count, sizeof(T)));
  if (!p) {
    ok = false;
    return nullptr;
  }
  st->memoryUsed += count * sizeof(T);
  return p;
}

// The frame struct only, zeroed, with no planes. A timestamp of -1 is what the decode and reset
// paths treat as "no picture".
DecodedFrame* newFrame(VideoDecoderState* st, bool& ok) {
  DecodedFrame* f = allocate<DecodedFrame>(st, 1, ok);
  if (f) f->timestamp = -1;
  return f;
}

// One buffer holds Y, then U, then V (4:2:0). For 176x144, U starts at 25344 and V at 25344 + 6336
// = 31680, so the whole buffer is 38016 bytes, which is 176*144*3/2. A null y leaves all three
// planes null.
void setPlanes(DecodedFrame* f, uint8_t* y, int width, int height) {
  f->y = y;
  f->u = y ? y + width * height : nullptr;
  f->v = y ? f->u + width * height / 4 : nullptr;
  f->width = width;
  f->height = height;
}

// Sized from allocWidth x allocHeight, not the frame's own size. On failure, f is left untouched
// and the caller sees ok turn false.
bool allocPicture(VideoDecoderState* st, DecodedFrame* f, bool& ok) {
  const size_t bytes = size_t(st->allocWidth) * st->allocHeight * 3 / 2;
  uint8_t* y = allocate<uint8_t>(st, bytes, ok);
  if (!y) return false;
  setPlanes(f, y, st->allocWidth, st->allocHeight);
  return true;
}

// Black: luma 16, chroma 128.
void fillBlack(DecodedFrame* f) {
  // U and V are contiguous and each is luma/4 bytes, so one memset of luma/2 covers both chroma
  // planes.
  const size_t luma = size_t(f->width) * f->height;
  std::memset(f->y, 16, luma);
  std::memset(f->u, 128, luma / 2);
}

// Handles null and a partly built state, since free and delete ignore null. failCreate relies on
// this at every stage of creation. Each of cur, ref and enh frees its planes before the frame
// struct.
void freeState(VideoDecoderState* st) {
  if (!st) return;
  for (int i = 0; i < VDEC_MAX_LAYERS; ++i) {
    delete st->vol[i];
    std::free(st->input[i]);
  }
  for (DecodedFrame* f : {st->cur, st->ref, st->enh}) {
    if (f) std::free(f->y);
    std::free(f);
  }
  std::free(st->mbKind);
  std::free(st->mbCbp);
  std::free(st->mbAcPred);
  std::free(st->mbPacket);
  std::free(st->mbDc);
  std::free(st->mbQuant);
  std::free(st->mvx);
  std::free(st->mvy);
  for (int i = 0; i < 2; ++i) {
    std::free(st->blockFlags[i]);
    std::free(st->deringBuf[i]);
  }
  std::free(st->pred);
  std::free(st->blocks);
  delete st;
}

// A caller-given timestamp re-anchors the layer's stream time.
void anchorTime(VolInfo* vol, const DecodedFrame* f, int32_t t) {
  // Turns the caller's time into a tick count of floor((t+17)*30/1001), split into quotient and
  // remainder. Adding 17, about half of 1001/30, rounds to the nearest tick. For example, t=1000
  // gives r=1017, which is 1*30 + 16*30/1001 = 30 ticks.
  if (vol->shortHeader) {
    const int64_t r = int64_t(t) + 17;
    vol->tickCount = (r / 1001) * 30 + (r % 1001) * 30 / 1001;
  } else {
    // Later stream times are counted from this increment and time (see streamTimestamp).
    vol->baseIncrement = f->vop_time_increment;
    vol->baseMs = t;
  }
}

// Parses the picture header at the front of a layer's input, searching on
// to the next picture start when it fails. 0 parsed, 3 end of data.
int parsePictureHeader(VideoDecoderState* st, int layer) {
  // Each try restarts at the current position. The loop ends either on a header that parses
  // without overrun or when no further start code is found.
  VolInfo* vol = st->vol[layer];
  DecodedFrame* f = st->input[layer];
  BitReader& br = vol->br;
  for (;;) {
    const uint32_t start = br.position();
    const int r = vol->shortHeader ? decodeShortHeader(st, vol, f)
                                   : decodeVopHeader(st, vol, f, false);
    // A parser result of 0 still counts as failure if the reader ran past the buffer.
    if (r == 0 && !br.overrun()) {
      st->inputParsed[layer] = true;
      // The buffer and size are remembered so that the multi-layer path can reuse this parse while
      // the caller passes back the same input.
      st->parsedBuf[layer] = br.buf;
      st->parsedSize[layer] = int32_t(br.size);
      return 0;
    }
    // The searches step back 8 bits first; this keeps them past the start
    // code that failed.
    br.setPosition(start + 16);
    // Any nonzero search result ends the loop as end of data (3).
    const int s = vol->shortHeader ? findNextPictureStart(br) : findNextVopOrGov(br);
    if (s != 0) return 3;
  }
}

// Drops the consumed bytes from the front of the caller's buffer, so the next call finds the
// following picture at offset 0.
void consumeInput(VolInfo* vol, uint8_t* input, int32_t* size) {
  // Whole bytes read; a picture that ends on a byte boundary leaves the next
  // start code untouched.
  const uint32_t used = (vol->br.position() + 7) / 8;
  if (used < uint32_t(*size)) {
    // For example, a reader position of 1203 bits gives used = 151 bytes, and the remaining *size
    // - 151 bytes move to the front.
    std::memmove(input, input + used, size_t(*size) - used);
    *size -= int32_t(used);
  } else {
    *size = 0;
  }
}

// Copies a picture of the coded size into a caller's buffer at display size.
void cropInto(const DecodedFrame* f, int dw, int dh, uint8_t* out) {
  // The output is tightly packed at display size: Y is dw*dh, then U and V are (dw/2)*(dh/2) each.
  // Source rows are read at the coded stride. For dw=170 and dh=140, U starts at 23800 and V at
  // 23800 + 85*70 = 29750.
  const int w = f->width;
  for (int y = 0; y < dh; ++y) std::memcpy(out + size_t(y) * dw, f->y + size_t(y) * w, dw);
  uint8_t* ou = out + size_t(dw) * dh;
  uint8_t* ov = ou + size_t(dw / 2) * (dh / 2);
  for (int y = 0; y < dh / 2; ++y) {
    std::memcpy(ou + size_t(y) * (dw / 2), f->u + size_t(y) * (w / 2), dw / 2);
    std::memcpy(ov + size_t(y) * (dw / 2), f->v + size_t(y) * (w / 2), dw / 2);
  }
}

// The post-filter works on a copy so that the reference stays unfiltered.
void filterPicture(VideoDecoderState* st, const DecodedFrame* src, uint8_t* dst) {
  // The filter reads the per-macroblock quantisers and block flags left by the picture just
  // decoded, so it must run before the next decode.
  PostFilterInput in{{src->y, src->u, src->v}, src->width, src->height, st->mbQuant,
                     st->blockFlags};
  vdec_postfilter(in, dst, st->postFilter);
}

// Always returns 0 so creation paths can return it directly. It leaves dec->state null and the
// error code set.
int failCreate(VideoDecoder* dec, VideoDecoderState* st, int32_t error) {
  freeState(st);
  dec->state = nullptr;
  dec->error = error;
  return 0;
}

// One layer from each configuration header, or (config null) one
// short-header layer of width x height.
int createDecoder(VideoDecoder* dec, const uint8_t* const* config, const int32_t* sizes, int layerCount,
                  int width, int height) {
  const bool shortHeader = !config;
  dec->layerCount = layerCount;
  // Only the caller's pointers and sizes are stored; the configuration bytes are not copied here.
  for (int i = 0; i < layerCount; ++i) {
    dec->config[i] = shortHeader ? nullptr : config[i];
    dec->configSize[i] = shortHeader ? 0 : sizes[i];
  }

  VideoDecoderState* st = new (std::nothrow) VideoDecoderState;
  if (!st) return failCreate(dec, nullptr, VDEC_ERROR_NO_MEMORY);
  st->memoryUsed = sizeof *st;
  st->layerCount = layerCount;
  bool ok = true;
  st->cur = newFrame(st, ok);
  st->ref = newFrame(st, ok);
  // cur and ref are allocated first, but their planes wait until layer 0's coded size is known.
  if (!ok) return failCreate(dec, st, VDEC_ERROR_NO_MEMORY);

  for (int i = 0; i < layerCount; ++i) {
    st->input[i] = newFrame(st, ok);
    st->vol[i] = new (std::nothrow) VolInfo;
    if (!ok || !st->vol[i]) return failCreate(dec, st, VDEC_ERROR_NO_MEMORY);
    st->memoryUsed += sizeof(VolInfo);
    VolInfo* vol = st->vol[i];
    vol->br.init(i);
    if (!shortHeader) {
      vol->br.bind(config[i], uint32_t(sizes[i]));
      if (decodeVolHeader(vol) != 0 || vol->br.overrun())
        return failCreate(dec, st, VDEC_ERROR_HEADER);
      // A short-header decoder is built only through the width/height branch, so a configuration
      // header that parses as short-header is rejected.
      if (vol->shortHeader) return failCreate(dec, st, VDEC_ERROR_HEADER);
    } else {
      const int w = width, h = height;
      // Both sides must be a positive multiple of 16. For example, 176x144 passes, while 180x144
      // or 8x16 gives an argument error.
      if (w < 16 || h < 16 || w % 16 || h % 16) return failCreate(dec, st, VDEC_ERROR_ARGUMENT);
      if (w > VDEC_MAX_WIDTH || h > VDEC_MAX_HEIGHT)
        return failCreate(dec, st, VDEC_ERROR_TOO_LARGE);
      vol->shortHeader = true;
      vol->codedWidth = vol->displayWidth = w;
      vol->codedHeight = vol->displayHeight = h;
      vol->quantType = 0;
      vol->quantPrecision = 5;
      vol->resyncMarkerDisable = false;
      vol->scalability = false;
      setMacroblockGrid(vol);
    }
    // Checked for both branches, after the header has set the display size.
    if (vol->displayWidth > VDEC_MAX_WIDTH || vol->displayHeight > VDEC_MAX_HEIGHT)
      return failCreate(dec, st, VDEC_ERROR_TOO_LARGE);
    // Every frame buffer is made for the first layer; a layer of another
    // coded size would not fit them.
    if (i > 0 && (vol->codedWidth != st->vol[0]->codedWidth ||
                  vol->codedHeight != st->vol[0]->codedHeight))
      return failCreate(dec, st, VDEC_ERROR_LAYER_SIZE);
  }

  // All frame and macroblock buffers are sized from layer 0, which the layer-size check above
  // makes valid for every layer.
  const VolInfo* first = st->vol[0];
  st->allocWidth = first->codedWidth;
  st->allocHeight = first->codedHeight;
  st->mbCols = first->mbCols;
  st->mbRows = first->mbRows;
  st->mbCount = first->mbCount;
  const size_t n = size_t(st->mbCount);
  // Return values are ignored here; the ok flag carries any failure to the single check below.
  allocPicture(st, st->cur, ok);
  allocPicture(st, st->ref, ok);
  if (layerCount > 1) {
    // A separate frame for enhancement-layer pictures exists only when there is more than one
    // layer.
    st->enh = newFrame(st, ok);
    if (st->enh) allocPicture(st, st->enh, ok);
  }
  st->mbKind = allocate<uint8_t>(st, n, ok);
  st->mbCbp = allocate<uint8_t>(st, n, ok);
  st->mbAcPred = allocate<uint8_t>(st, n, ok);
  st->mbPacket = allocate<uint16_t>(st, n, ok);
  // Six entries per macroblock, one for each 8x8 block of a 4:2:0 macroblock. The motion vectors
  // keep four per macroblock.
  st->mbDc = allocate<int16_t>(st, 6 * n, ok);
  st->mbQuant = allocate<int32_t>(st, n, ok);
  st->mvx = allocate<int16_t>(st, 4 * n, ok);
  st->mvy = allocate<int16_t>(st, 4 * n, ok);
  st->blockFlags[0] = allocate<uint8_t>(st, 6 * n, ok);
  st->blockFlags[1] = allocate<uint8_t>(st, 6 * n, ok);
  st->pred = allocate<PredStore>(st, 6 * n, ok);
  // Coefficient storage for a single macroblock's six blocks, reused for every macroblock.
  st->blocks = allocate<BlockCoefs>(st, 6, ok);
  if (!ok) return failCreate(dec, st, VDEC_ERROR_NO_MEMORY);

  // Every frame starts black, so that predicted pictures before the first
  // intra picture (and enhancement pictures before the first of their layer)
  // show black rather than a green picture of zeros.
  fillBlack(st->cur);
  // The reference starts black as well.
  fillBlack(st->ref);
  if (st->enh) fillBlack(st->enh);
  st->ref->timestamp = -1;
  if (st->enh) st->enh->timestamp = -1;
  st->lastIntra = 0;
  st->lastLayer = 0;
  // The pre-increment in vdec_decode_frame numbers the first decoded picture 0.
  st->decodeCounter = -1;
  dec->state = st;
  dec->error = VDEC_OK;
  return 1;
}

}  // namespace

// dec is zeroed first, so every failure leaves state null and error set.
int vdec_create(VideoDecoder* dec, const uint8_t* const* config, const int32_t* sizes,
                int layerCount) {
  if (!dec) return 0;
  std::memset(dec, 0, sizeof *dec);
  // Every layer needs its header: a short-header decoder is made only by
  // vdec_create_single, which takes its size by name.
  bool ok = config && sizes && layerCount >= 1 && layerCount <= VDEC_MAX_LAYERS;
  // Each layer needs a non-null header of at least one byte.
  for (int i = 0; ok && i < layerCount; ++i) ok = config[i] && sizes[i] >= 1;
  if (!ok) {
    dec->error = VDEC_ERROR_ARGUMENT;
    return 0;
  }
  return createDecoder(dec, config, sizes, layerCount, 0, 0);
}

// Short-header decoder: the size is validated inside createDecoder, and no header is read until
// the first picture.
int vdec_create_single(VideoDecoder* dec, int width, int height) {
  if (!dec) return 0;
  std::memset(dec, 0, sizeof *dec);
  return createDecoder(dec, nullptr, nullptr, 1, width, height);
}

// Right after creation lastLayer is 0, so the reported size is the display size of the one layer.
int vdec_create_get_size(VideoDecoder* dec, const uint8_t* config, int32_t size, int* width,
                         int* height) {
  const uint8_t* configs[1] = {config};
  const int32_t sizes[1] = {size};
  if (!config || !vdec_create(dec, configs, sizes, 1)) return 0;
  if (width) *width = vdec_get_width(dec);
  if (height) *height = vdec_get_height(dec);
  return 1;
}

// A null dec or a repeated call is harmless: state is null after the first call, and freeState
// ignores null.
int vdec_destroy(VideoDecoder* dec) {
  if (!dec) return 1;
  freeState(dec->state);
  dec->state = nullptr;
  return 1;
}

// Drops pending parsed headers and marks the references timeless; their pixels are kept.
int vdec_reset(VideoDecoder* dec) {
  if (!dec || !dec->state) return 0;
  VideoDecoderState* st = dec->state;
  for (int i = 0; i < st->layerCount; ++i) {
    st->input[i]->timestamp = -1;
    st->inputParsed[i] = false;
  }
  st->ref->timestamp = -1;
  if (st->enh) st->enh->timestamp = -1;
  return 1;
}

// With one layer, the header is parsed on every call. With several, the layer whose next picture
// has the smallest timestamp is decoded, and only that layer's input is consumed.
int vdec_decode_frame(VideoDecoder* dec, uint8_t* const* input, int32_t* timestamps,
                      int32_t* sizes, uint8_t* output) {
  if (!dec || !dec->state || !input || !timestamps || !sizes) return 0;
  VideoDecoderState* st = dec->state;
  int layer = 0;
  bool headerFromCaller = false;  // header still to parse, anchored to the caller's time

  if (st->layerCount == 1) {
    if (sizes[0] < 1 || !input[0]) return 0;
    st->vol[0]->br.bind(input[0], uint32_t(sizes[0]));
    st->inputParsed[0] = false;
    if (parsePictureHeader(st, 0) != 0) {
      sizes[0] = 0;
      return 0;
    }
    DecodedFrame* f = st->input[0];
    // A negative caller time means the time comes from the stream. Otherwise the caller's time is
    // used and re-anchors later stream times.
    if (timestamps[0] < 0) {
      f->timestamp = streamTimestamp(st->vol[0], f);
    } else {
      f->timestamp = timestamps[0];
      anchorTime(st->vol[0], f, timestamps[0]);
    }
  } else {
    // Layers without input get -1 and drop out of the choice. For example, layer 0 at 400 and
    // layer 1 at 367 selects layer 1.
    int best = -1;
    for (int i = 0; i < st->layerCount; ++i) {
      if (sizes[i] < 1 || !input[i]) {
        timestamps[i] = -1;
        st->inputParsed[i] = false;
        continue;
      }
      // A cached parse is dropped as soon as the caller passes a different buffer or size.
      if (st->parsedBuf[i] != input[i] || st->parsedSize[i] != sizes[i]) st->inputParsed[i] = false;
      if (timestamps[i] < 0) {
        if (!st->inputParsed[i]) {
          st->vol[i]->br.bind(input[i], uint32_t(sizes[i]));
          if (parsePictureHeader(st, i) != 0) {
            sizes[i] = 0;
            timestamps[i] = -1;
            continue;
          }
          st->input[i]->timestamp = streamTimestamp(st->vol[i], st->input[i]);
        }
        timestamps[i] = st->input[i]->timestamp;
      }
      if (timestamps[i] >= 0 && (best < 0 || timestamps[i] < timestamps[best])) best = i;
    }
    if (best < 0) return 0;
    layer = best;
    // A layer chosen by the caller's timestamp has not been parsed yet, so its header is read now
    // and anchored below.
    if (!st->inputParsed[layer]) {
      headerFromCaller = true;
      st->vol[layer]->br.bind(input[layer], uint32_t(sizes[layer]));
      if (parsePictureHeader(st, layer) != 0) {
        sizes[layer] = 0;
        return 0;
      }
    }
    DecodedFrame* f = st->input[layer];
    if (headerFromCaller) {
      f->timestamp = timestamps[layer];
      anchorTime(st->vol[layer], f, timestamps[layer]);
    }
  }

  VolInfo* vol = st->vol[layer];
  DecodedFrame* in = st->input[layer];
  // The parsed header is used up here, so the next call parses afresh.
  st->inputParsed[layer] = false;

  // The header fields move into the current frame; the planes stay.
  DecodedFrame* cur = st->cur;
  // The struct copy also overwrites cur's plane pointers with the input frame's null ones, so the
  // saved y and setPlanes restore them.
  uint8_t* y = cur->y;
  *cur = *in;
  setPlanes(cur, y, vol->codedWidth, vol->codedHeight);
  cur->layerId = layer;
  in->timestamp = -1;
  st->lastTimestamp = cur->timestamp;
  st->lastLayer = layer;

  // An uncoded picture writes no output and leaves the references and outputPicture as they were.
  if (!cur->vop_coded) {
    consumeInput(vol, input[layer], &sizes[layer]);
    return 1;
  }
  // Bidirectional pictures are not part of simple profile: they are consumed
  // without output and never become a reference.
  if (cur->vop_coding_type > 1) {
    // Skips to the next picture start so that consumeInput drops the whole picture.
    findNextVopOrGov(vol->br);
    consumeInput(vol, input[layer], &sizes[layer]);
    return 0;
  }

  cur->decodeNumber = ++st->decodeCounter;
  // Layer 0's last picture is the default source. In a multi-layer P picture, ref_select_code 0
  // takes the enhancement picture when it is at least as recent. Code 1 takes it only in an
  // enhancement layer and only when it is strictly newer. For example, with both at 300, code 0
  // picks enh and code 1 picks ref.
  st->predFrom = st->ref;
  if (st->layerCount > 1 && cur->vop_coding_type == 1 && st->enh) {
    if (cur->ref_select_code == 0 && st->enh->timestamp >= st->ref->timestamp)
      st->predFrom = st->enh;
    else if (cur->ref_select_code == 1 && layer > 0 && st->enh->timestamp > st->ref->timestamp)
      st->predFrom = st->enh;
  }
  // A short-header picture may have shrunk the coded size; the reference
  // planes follow it.
  if (st->predFrom->width != vol->codedWidth || st->predFrom->height != vol->codedHeight) {
    // predFrom is held as const; only its plane layout changes, not its pixels.
    DecodedFrame* p = const_cast<DecodedFrame*>(st->predFrom);
    setPlanes(p, p->y, vol->codedWidth, vol->codedHeight);
  }

  decodeVopData(st, vol);

  // Rate counters over the last three pictures.
  const int slot = cur->decodeNumber % 3;
  st->rateBits[slot] = vol->br.position();
  st->rateTime[slot] = cur->timestamp;
  const int32_t span = cur->timestamp - st->rateTime[(cur->decodeNumber + 1) % 3];
  // The span covers the two intervals back to the picture two decodes earlier, so 20000/span is
  // ten times the rate per span unit. With millisecond times 33 apart, span is 66 and frameRate is
  // 303. A span of zero or less keeps the previous rate.
  if (span > 0) st->frameRate = 20000 / span;
  st->bitRate = int((int64_t(st->rateBits[0]) + st->rateBits[1] + st->rateBits[2]) *
                    st->frameRate / 30);

  consumeInput(vol, input[layer], &sizes[layer]);

  // Output.
  const int dw = vol->displayWidth, dh = vol->displayHeight;
  const int cw = vol->codedWidth, ch = vol->codedHeight;
  DecodedFrame* outFrame = cur;
  // The filtered copy goes straight into the caller's buffer when no cropping is needed. Otherwise
  // it goes into the layer's previous picture. That picture is no longer needed for prediction and
  // becomes the next decode target, so outputPicture there is valid only until the next decode.
  if (st->postFilter) {
    DecodedFrame* copy = layer == 0 ? st->ref : st->enh;
    if (output && dw == cw && dh == ch) {
      filterPicture(st, cur, output);
      dec->outputPicture = output;
      outFrame = nullptr;
    } else {
      // The spare frame may carry another size from an earlier resize, so its planes are re-laid
      // at the coded size.
      setPlanes(copy, copy->y, cw, ch);
      filterPicture(st, cur, copy->y);
      outFrame = copy;
      dec->outputPicture = copy->y;
    }
  } else {
    dec->outputPicture = cur->y;
  }
  // After cropping, outputPicture points at the caller's buffer. After a whole-picture copy, it
  // still points at the internal frame.
  if (output && outFrame) {
    if (dw != cw || dh != ch) {
      cropInto(outFrame, dw, dh, output);
      dec->outputPicture = output;
    } else {
      std::memcpy(output, outFrame->y, size_t(cw) * ch * 3 / 2);
    }
  }

  // The decoded picture becomes its layer's reference, and the old reference becomes the next
  // decode target.
  st->lastIntra = cur->vop_coding_type == 0;
  if (layer == 0) {
    st->cur = st->ref;
    st->ref = cur;
  } else {
    st->cur = st->enh;
    st->enh = cur;
  }
  return 1;
}

// The variadic arguments must be passed in this order and with exactly these types.
int vdec_decode(VideoDecoder* dec, ...) {
  va_list ap;
  va_start(ap, dec);
  uint8_t* const* input = va_arg(ap, uint8_t* const*);
  int32_t* timestamps = va_arg(ap, int32_t*);
  int32_t* sizes = va_arg(ap, int32_t*);
  uint8_t* output = va_arg(ap, uint8_t*);
  va_end(ap);
  return vdec_decode_frame(dec, input, timestamps, sizes, output);
}

// All times are -1, so stream times are used. The decoder is destroyed whether or not decoding
// succeeded.
int vdec_decode_once(VideoDecoder* dec, uint8_t* const* input, int32_t* sizes, uint8_t* output) {
  if (!dec || !dec->state) return 0;
  int32_t times[VDEC_MAX_LAYERS] = {-1, -1, -1, -1};
  const int r = vdec_decode_frame(dec, input, times, sizes, output);
  vdec_destroy(dec);
  return r;
}

int vdec_get_width(const VideoDecoder* dec) {
  if (!dec || !dec->state) return 0;
  // Reports the size of the layer decoded last.
  return dec->state->vol[dec->state->lastLayer]->displayWidth;
}

int vdec_get_height(const VideoDecoder* dec) {
  if (!dec || !dec->state) return 0;
  return dec->state->vol[dec->state->lastLayer]->displayHeight;
}

int vdec_get_timestamp(const VideoDecoder* dec) {
  return dec && dec->state ? dec->state->lastTimestamp : -1;
}

int vdec_get_current_layer(const VideoDecoder* dec) {
  return dec && dec->state ? dec->state->lastLayer : 0;
}

uint8_t* vdec_get_output_frame(const VideoDecoder* dec) { return dec ? dec->outputPicture : nullptr; }

int vdec_is_intra(const VideoDecoder* dec) {
  return dec && dec->state ? dec->state->lastIntra : 0;
}

int vdec_set_postfilter(VideoDecoder* dec, int flags) {
  if (!dec || !dec->state) return 0;
  VideoDecoderState* st = dec->state;
  // Only the two low flag bits are kept. Dering buffers are allocated once, on first request, and
  // kept afterwards.
  st->postFilter = flags & 3;
  if (flags & VDEC_POSTFILTER_DERING) {
    const size_t n = size_t(st->mbCount) * 6;
    for (int i = 0; i < 2; ++i) {
      if (st->deringBuf[i]) continue;
      st->deringBuf[i] = static_cast<uint8_t*>(std::calloc(n, 1));
      if (!st->deringBuf[i]) return 0;
      st->memoryUsed += n;
    }
  }
  return 1;
}

// Changes the mode without allocating the dering buffers.
int vdec_set_postfilter_mode(VideoDecoder* dec, int flags) {
  if (!dec || !dec->state) return 0;
  dec->state->postFilter = flags & 3;
  return 1;
}

int vdec_get_frame_rate(const VideoDecoder* dec) {
  return dec && dec->state ? dec->state->frameRate : 0;
}

int vdec_get_bitrate(const VideoDecoder* dec) { return dec && dec->state ? dec->state->bitRate : 0; }

int vdec_get_memory_used(const VideoDecoder* dec) {
  return dec && dec->state ? int(dec->state->memoryUsed) : 0;
}

int vdec_get_mode(const VideoDecoder* dec) {
  if (!dec || !dec->state) return 0;
  const VolInfo* vol = dec->state->vol[0];
  if (vol->shortHeader) return VDEC_MODE_SHORT_HEADER;
  if (vol->dataPartitioned) return VDEC_MODE_DATA_PARTITIONED;
  return vol->resyncMarkerDisable ? VDEC_MODE_NO_RESYNC : VDEC_MODE_RESYNC;
}

// Returns 2 with the coded size for a configuration header. For a short-header stream, it returns
// 1 with the display size that the first picture header gives.
int vdec_probe_size(const uint8_t* data, int32_t size, int* width, int* height) {
  if (!data || size < 1) return 0;
  VolInfo vol;
  vol.br.bind(data, uint32_t(size));
  if (decodeVolHeader(&vol) != 0 || vol.br.overrun()) return 0;
  if (!vol.shortHeader) {
    if (width) *width = vol.codedWidth;
    if (height) *height = vol.codedHeight;
    return 2;
  }
  // Short header: the first picture header tells the source format.
  VideoDecoderState st;
  vol.codedWidth = 1408;
  vol.codedHeight = 1152;
  vol.br.bind(data, uint32_t(size));
  DecodedFrame f = {};
  if (decodeShortHeader(&st, &vol, &f) != 0) return 0;
  if (width) *width = vol.displayWidth;
  if (height) *height = vol.displayHeight;
  return 1;
}

// Needs the 00 00 01 prefix. A group-of-VOP code (B3) gives 0, and a VOP code (B6) gives the top
// two bits of the next byte: 0x40 gives 1. Anything else gives 3.
int vdec_frame_type(const uint8_t* data, int32_t length) {
  if (!data || length < 4 || data[0] || data[1] || data[2] != 1) return 3;
  if (data[3] == 0xB3) return 0;
  if (data[3] == 0xB6 && length >= 5) return data[4] >> 6;
  return 3;
}

// Returns the offset of the first VOP or group-of-VOP start code, or -1 when none is found.
int vdec_find_vop_start(const uint8_t* data, int32_t length) {
  if (!data) return -1;
  for (int32_t i = 0; i < length - 4; ++i)
    if (!data[i] && !data[i + 1] && data[i + 2] == 1 && (data[i + 3] == 0xB6 || data[i + 3] == 0xB3))
      return i;
  return -1;
}

// A match needs two zero bytes followed by a byte whose top six bits are 100000.
int vdec_find_picture_start(const uint8_t* data, int32_t length) {
  if (!data) return -1;
  for (int32_t i = 0; i < length - 4; ++i)
    if (!data[i] && !data[i + 1] && (data[i + 2] & 0xFC) == 0x80) return i;
  return -1;
}

// Short-header data copies at most 32 bytes. Otherwise, the bytes before the first VOP or
// group-of-VOP code are copied and *size becomes that offset, which is at least 1 because byte 3
// was checked. When no such code exists, everything is copied but 0 is returned and *size is left
// unchanged.
int vdec_parse_config(const uint8_t* data, uint8_t* out, int32_t* size) {
  if (!data || !out || !size || *size < 4) return 0;
  const int32_t n = *size;
  if (!data[0] && !data[1] && (data[2] & 0xFC) == 0x80) {
    const int32_t len = n < 32 ? n : 32;
    std::memcpy(out, data, size_t(len));
    *size = len;
    return 1;
  }
  if (data[0] || data[1] || data[2] != 1 || !(data[3] == 0xB0 || data[3] <= 0x1F)) return 0;
  const int off = vdec_find_vop_start(data, n);
  if (off < 0) {
    std::memcpy(out, data, size_t(n));
    return 0;
  }
  std::memcpy(out, data, size_t(off));
  *size = off;
  return 1;
}
