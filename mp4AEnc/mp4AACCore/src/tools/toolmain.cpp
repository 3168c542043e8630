/*
 * Builds and drives the coding tools of every channel element. tool_control_create reads the tool
 * parameters and creates each tool's state through the core's stage table, according to the
 * element's kind and switches. Each state is held as an opaque pointer in the element's slots (0
 * for the first channel, 1 for the second), and a null slot means the tool is off. Per frame,
 * tool_control_frame updates the workload, sums each channel's perceptual entropy, runs the stages
 * in a fixed order per element and smooths the total. tool_control_post then runs the prediction
 * and long-term prediction updates, and tool_control_free releases every slot.
 */
#include "mp4aenc/toolmain.h"

#include <cmath>
#include <cstdlib>

#include "mp4aenc/param.h"

namespace {

const char kModule[] = "mp4AEnc/mp4AACCore/src/tools/toolmain";
// Used by the workload mapping between [0, 1) and tangent space.
const double kPi = 3.14159265358979323846;

// Creates one tool through its stage; a stage the inner encoder does not
// have is a failure naming it.
ErrorRecord* create_tool(const AacToolStage& stage, const char* name, void** state, AacCore* core,
                         int element, int channel, const AacToolControl* control = nullptr) {
  // A tool switched on whose stage has no create step fails with the stage named, rather than
  // running without it.
  if (!stage.create)
    return error_create(kModule, __LINE__, nullptr, "AAC core stage %s_create is not built", name);
  // Creation always gets joint 0 and phase 0. Only the tools that read settings at creation are
  // given the control.
  const AacToolContext context = {core, element, channel, 0, control, 0};
  return stage.create(state, &context);
}

ErrorRecord* run_tool(const AacToolStage& stage, const char* name, void* state, AacCore* core, int element,
                      int channel, int joint, int phase = 0) {
  // A null state means the tool was never created, so it is skipped without error.
  if (!state) return nullptr;
  if (!stage.frame) return error_create(kModule, __LINE__, nullptr, "AAC core stage %s_frame is not built", name);
  // Frame steps get the core's tool control and the phase that tells two-pass stages which half to
  // run.
  const AacToolContext context = {core, element, channel, joint, core->tools, phase};
  return stage.frame(state, &context);
}

ErrorRecord* update_tool(const AacToolStage& stage, void* state, AacCore* core, int element, int channel) {
  // The update step is optional, so stages without one are skipped.
  if (!state || !stage.update) return nullptr;
  const AacToolContext context = {core, element, channel, 0, core->tools, 0};
  return stage.update(state, &context);
}

void free_tool(const AacToolStage& stage, void*& state) {
  // The slot is nulled after freeing, so slots never created stay null and are skipped on
  // teardown.
  if (state && stage.free) stage.free(state);
  state = nullptr;
}

// This system has no backward-adaptive predictor: without a stage for it,
// switching it on fails.
ErrorRecord* create_prediction(AacToolControl* c, void** state, AacCore* core, int element, int channel) {
  if (!c->stages->pred.create)
    return error_create(kModule, __LINE__, nullptr, "no prediction tool available");
  return create_tool(c->stages->pred, "pred", state, core, element, channel);
}

// The single-channel steps: loudness cut, prediction, long-term prediction,
// noise substitution, each when switched on.
ErrorRecord* create_channel_tools(AacToolControl* c, AacCore* core, int e, int slot, int channel,
                                  const AacToolSwitches& sw) {
  AacToolElement& el = c->elements[e];
  const AacCoreStages& s = *c->stages;
  ErrorRecord* err = nullptr;
  // The loudness cut follows the control's switch, not the element's. Creation stops at the first
  // error.
  if (c->cutLdns) err = create_tool(s.ldns, "ldns", &el.ldns[slot], core, e, channel, c);
  if (!err && sw.prediction) err = create_prediction(c, &el.pred[slot], core, e, channel);
  if (!err && sw.ltp) err = create_tool(s.ltp, "ltp", &el.ltp[slot], core, e, channel);
  if (!err && sw.pns) err = create_tool(s.pns, "pns", &el.pns[slot], core, e, channel, c);
  return err;
}

}  // namespace

float tool_workload_update(float workload, long workCounter, float frameTime) {
  // The penalty grows with the logarithm of the work counter and falls with frame time.
  const double penalty = 0.01 * std::log10(double(workCounter) + 1.0) - 0.1 * double(frameTime);
  // The workload is mapped into tangent space, the penalty is added, the result is clamped at 0
  // and mapped back, so the workload stays in [0, 1). For example, 0.5 with counter 99 and frame
  // time 0.1 gives t = 1 + 0.02 - 0.01 = 1.01 and a result of about 0.5032.
  const double t = std::tan(double(workload) * kPi / 2.0) + penalty;
  return float(std::atan(t > 0.0 ? t : 0.0) * 2.0 / kPi);
}

float tool_smooth_pe(float smoothed, float total) {
  // Rises fast and falls slowly. For example, from 1000 a total of 2000 gives 1100, while a total
  // of 0 gives 970.
  return total > smoothed ? 0.9f * smoothed + 0.1f * total : 0.97f * smoothed + 0.03f * total;
}

ErrorRecord* tool_control_create(AacToolControl** out, AacCore* core) {
  if (!out || !core || !core->map || !core->stages)
    return error_create(kModule, __LINE__, nullptr, "invalid procedure parameters");
  *out = nullptr;
  auto* c = static_cast<AacToolControl*>(std::calloc(1, sizeof(AacToolControl)));
  if (!c) return error_create(kModule, __LINE__, nullptr, "out of memory");
  c->stages = core->stages;
  c->channels = core->channels;
  c->elementCount = core->map->header.elementCount;
  c->samplingIndex = core->samplingIndex;
  // Default 8 frames; the parameter may override it within 0 to 8.
  c->predDelay = 8;
  param_get_int("pred_delay", 0, 8, "frames between two consecutive prediction resets", nullptr, &c->predDelay);
  param_get_flag("cutLdns", "cut bands by loudness", nullptr, &c->cutLdns);
  c->ldnsMin = 0.02f;
  c->ldnsMax = 0.08f;
  c->ldnsAvg = 0.4f;
  // The loudness bounds are read only when the loudness cut is on; otherwise the defaults above
  // remain.
  if (c->cutLdns) {
    param_get_float("ldnsMin", 0.0f, 1.0f, nullptr, nullptr, &c->ldnsMin);
    param_get_float("ldnsMax", 0.0f, 1.0f, nullptr, nullptr, &c->ldnsMax);
    param_get_float("ldnsAvg", 0.0f, 1.0f, nullptr, nullptr, &c->ldnsAvg);
  }

  ErrorRecord* err = nullptr;
  // An unknown sample rate sets the error, so the element loop below never runs and the cleanup
  // frees the control.
  if (aac_sampling_index(core->sampleRate) < 0)
    err = error_create(kModule, __LINE__, nullptr, "wrong sample frequency");
  const AacCoreStages& s = *c->stages;
  for (int e = 0; e < c->elementCount && !err; ++e) {
    AacToolElement& el = c->elements[e];
    // The element description is copied so that frame, post and free use the control's own copy.
    el.element = core->map->elements[e];
    const AacChannelElement& me = el.element;
    // Super starving is created for every element, with no channel.
    err = create_tool(s.superstarv, "superstarv", &el.superstarv, core, e, -1, c);
    if (err) break;
    switch (me.kind) {
      case kAacSingle:
      case kAacCoupling:
      case kAacLfe:
        // Single, coupling and LFE elements use slot 0 and the left switches.
        err = create_channel_tools(c, core, e, 0, me.first, me.left);
        break;
      case kAacPair:
        // Both channels of a pair must agree on prediction.
        if (me.left.prediction != me.right.prediction) {
          err = error_create(kModule, __LINE__, nullptr, "wrong predictor on/off initialization");
          break;
        }
        // For pairs, loudness cut and prediction are created for both channels first, then
        // mid/side and intensity, then long-term prediction and noise substitution.
        for (int slot = 0; slot < 2 && !err; ++slot) {
          const int channel = slot ? me.second : me.first;
          if (c->cutLdns) err = create_tool(s.ldns, "ldns", &el.ldns[slot], core, e, channel, c);
          if (!err && (slot ? me.right : me.left).prediction)
            err = create_prediction(c, &el.pred[slot], core, e, channel);
        }
        if (!err && me.ms) {
          // A scalable layer's mode takes the place of the "msDeb" parameter, which is limited to
          // 0 to 2 here.
          if (core->layerMsDebug)
            c->msDebug = *core->layerMsDebug;  // the scalable coder's, with its modes 3 and 4
          else
            param_get_int("msDeb", 0, 2, "ms debug mode: 0: no debug 1: all sfb ms on 2: half of sfb ms on", nullptr,
                          &c->msDebug);
          param_get_flag("no-ms-mask", "disable the ms-mask feature",
                         "the ms mask feature tries to use msAllOn or msAllOff instead of using a msMask when "
                         "appropriate",
                         &c->noMsMask);
          // Created after msDebug and noMsMask are stored, because ms_create reads them from the
          // control.
          err = create_tool(s.ms, "ms", &el.ms, core, e, -1, c);
        }
        if (!err && me.intensity) err = create_tool(s.is, "is", &el.is, core, e, -1, c);
        for (int slot = 0; slot < 2 && !err; ++slot) {
          const int channel = slot ? me.second : me.first;
          const AacToolSwitches& sw = slot ? me.right : me.left;
          if (sw.ltp) err = create_tool(s.ltp, "ltp", &el.ltp[slot], core, e, channel);
          if (!err && sw.pns) err = create_tool(s.pns, "pns", &el.pns[slot], core, e, channel, c);
        }
        break;
      default:
        err = error_create(kModule, __LINE__, nullptr, "unhandled element type");
    }
  }
  if (err) {
    // Frees everything created so far. Slots never reached are still zero from calloc.
    tool_control_free(c);
    return error_add_trace(kModule, __LINE__, "tool_control_create", err);
  }
  *out = c;
  return nullptr;
}

ErrorRecord* tool_control_frame(AacToolControl* c, AacCore* core, float frameTime) {
  const AacCoreStages& s = *c->stages;
  if (!s.psy_channel || !s.band_pe)
    return error_create(kModule, __LINE__, nullptr, "AAC core stage psy_channel is not built");
  // 1. Workload from the first channel's analysis work.
  const AacPsyChannel* first = s.psy_channel(core->psy, 0);
  if (!first) return error_create(kModule, __LINE__, nullptr, "no analysis of channel 0");
  // The workload comes from channel 0's counter alone and is copied to every channel.
  c->workload = tool_workload_update(c->workload, first->workCounter, frameTime);
  for (int ch = 0; ch < c->channels; ++ch) c->channelWorkload[ch] = c->workload;

  // 2. Perceptual entropy per channel over every window group and band.
  float total = 0.0f;
  for (int ch = 0; ch < c->channels; ++ch) {
    const AacPsyChannel* p = s.psy_channel(core->psy, ch);
    if (!p) return error_create(kModule, __LINE__, nullptr, "no analysis of channel %d", ch);
    float pe = 0.0f;
    for (int g = 0; g < p->groups; ++g)
      for (int b = 0; b < p->bands; ++b) {
        float bandPe = 0.0f;
        // The analysis arrays here use a stride of p->bands per group, not kPsyMaxBands.
        ErrorRecord* err = s.band_pe(p->energy[g * p->bands + b], p->threshold[g * p->bands + b], p->width[g * p->bands + b],
                                     &bandPe);
        if (err) return error_add_trace(kModule, __LINE__, "tool_control_frame", err);
        pe += bandPe;
      }
    // Each channel's entropy is stored and added to the frame total before any tool changes it.
    c->pe[ch] = pe;
    total += pe;
  }

  // 3. The element tools in map order.
  for (int e = 0; e < c->elementCount; ++e) {
    AacToolElement& el = c->elements[e];
    const AacChannelElement& me = el.element;
    ErrorRecord* err = nullptr;
    switch (me.kind) {
      case kAacSingle:
      case kAacCoupling:
        // Single and coupling order: loudness cut, noise detection (phase 0), long-term
        // prediction, prediction, noise substitution (phase 1), super starving.
        err = run_tool(s.ldns, "ldns", el.ldns[0], core, e, me.first, 0);
        if (!err) err = run_tool(s.pns, "pns", el.pns[0], core, e, me.first, 0, 0);
        if (!err) err = run_tool(s.ltp, "ltp", el.ltp[0], core, e, me.first, 0);
        if (!err) err = run_tool(s.pred, "pred", el.pred[0], core, e, me.first, 0);
        if (!err) err = run_tool(s.pns, "pns", el.pns[0], core, e, me.first, 0, 1);
        if (!err) err = run_tool(s.superstarv, "superstarv", el.superstarv, core, e, -1, 0);
        break;
      case kAacPair: {
        // Loudness cut, noise detection, intensity analysis (on the spectra
        // before prediction takes anything out of them), prediction,
        // mid/side, intensity border and application, then the pair's noise
        // resolution and substitution, super starving last.
        for (int slot = 0; slot < 2 && !err; ++slot)
          err = run_tool(s.ldns, "ldns", el.ldns[slot], core, e, slot ? me.second : me.first, 0);
        for (int slot = 0; slot < 2 && !err; ++slot)
          err = run_tool(s.pns, "pns", el.pns[slot], core, e, slot ? me.second : me.first, 0, 0);
        if (!err) err = run_tool(s.is, "is", el.is, core, e, -1, 0, 0);
        // Long-term prediction runs jointly only when both channels have it.
        const int joint = el.ltp[0] && el.ltp[1];
        for (int slot = 0; slot < 2 && !err; ++slot)
          err = run_tool(s.ltp, "ltp", el.ltp[slot], core, e, slot ? me.second : me.first, joint);
        for (int slot = 0; slot < 2 && !err; ++slot)
          err = run_tool(s.pred, "pred", el.pred[slot], core, e, slot ? me.second : me.first, 0);
        if (!err) err = run_tool(s.ms, "ms", el.ms, core, e, -1, 0);
        // Intensity phase 1 runs after mid/side, so it sees the mid/side stage's decision.
        if (!err) err = run_tool(s.is, "is", el.is, core, e, -1, 0, 1);
        for (int slot = 0; slot < 2 && !err; ++slot)
          err = run_tool(s.pns, "pns", el.pns[slot], core, e, slot ? me.second : me.first, 0, 1);
        if (!err) err = run_tool(s.superstarv, "superstarv", el.superstarv, core, e, -1, 0);
        break;
      }
      case kAacLfe:
        // LFE elements run no tools here.
        break;
      default:
        err = error_create(kModule, __LINE__, nullptr, "unhandled element type");
    }
    if (err) return error_add_trace(kModule, __LINE__, "tool_control_frame", err);
  }

  // 4. Smoothed total entropy; the first channel's figure stays at least 350.
  c->smoothedPe = tool_smooth_pe(c->smoothedPe, total);
  // A floor of 350 on channel 0's smoothed figure, applied only when the analysis exposes it.
  if (first->smoothedPe && *first->smoothedPe < 350.0f) *first->smoothedPe = 350.0f;
  return nullptr;
}

ErrorRecord* tool_control_post(AacToolControl* c, AacCore* core, int /*decoderWritesFile*/) {
  const AacCoreStages& s = *c->stages;
  for (int e = 0; e < c->elementCount; ++e) {
    AacToolElement& el = c->elements[e];
    // At most two slots, bounded by the element's channel count.
    for (int slot = 0; slot < el.element.channels && slot < 2; ++slot) {
      const int channel = slot ? el.element.second : el.element.first;
      ErrorRecord* err = update_tool(s.pred, el.pred[slot], core, e, channel);
      if (!err) err = update_tool(s.ltp, el.ltp[slot], core, e, channel);
      if (err) return error_add_trace(kModule, __LINE__, "tool_control_post", err);
    }
  }
  return nullptr;
}

void tool_control_free(AacToolControl* c) {
  if (!c) return;
  const AacCoreStages& s = *c->stages;
  // Walks every element slot, not just elementCount, relying on calloc having left unused slots
  // null.
  for (int e = 0; e < kAacMaxElements; ++e) {
    AacToolElement& el = c->elements[e];
    for (int slot = 0; slot < 2; ++slot) {
      free_tool(s.ldns, el.ldns[slot]);
      free_tool(s.pred, el.pred[slot]);
      free_tool(s.ltp, el.ltp[slot]);
      free_tool(s.pns, el.pns[slot]);
    }
    free_tool(s.ms, el.ms);
    free_tool(s.is, el.is);
    free_tool(s.superstarv, el.superstarv);
  }
  std::free(c);
}
