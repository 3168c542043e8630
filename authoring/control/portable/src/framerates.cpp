#include "ctlvane/framerates.h"

#include "ctlvane/settings.h"

namespace ctlvane {

HResult MakeEncFrameRateList(float sourceRate, EncFrameRateList* list) {
  *list = EncFrameRateList{};
  // Checked as a real number first: no count is made from a value the
  // host could pick to exhaust memory, and NaN fails every comparison.
  const double hundredths = (static_cast<double>(sourceRate) + 0.001) * 100.0;
  if (hundredths >= kMostFrameRateHundredths + 1.0) return kBadParameter;
  if (!(hundredths >= 1.0)) return kOk;
  const int32_t n = static_cast<int32_t>(hundredths);
  list->elements = n;
  double last = 0;
  for (int32_t d = 1; d <= n; ++d) {
    if ((10 * n) % d != 0) continue;
    const double candidate = static_cast<double>(n) / d;
    const bool step = last - candidate >= 5.0 || candidate - last >= 5.0;
    if (!step && !(candidate == 1.0 && last != 1.0)) continue;
    list->texts.push_back(std::to_string(static_cast<int32_t>(candidate + 0.001)));
    last = candidate;
  }
  return kOk;
}

}  // namespace ctlvane
