// The SSR analysis filter bank: four bands of a quarter of the rate each,
// from the 96-tap prototype of the standard (generated from the shared
// tables), in polyphase form: 8 phases of 12 taps, the taps of a phase
// alternating in sign, then a 4 x 8 cosine modulation.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "aac_psy_tables.h"
#include "mp4aenc/ssr.h"

static const char kPqfModule[] = "mp4AEnc/mp4AACCore/src/psych/pqf_chan";

ErrorRecord* pqf_create(Pqf** out) {
  *out = nullptr;
  auto* p = static_cast<Pqf*>(std::calloc(1, sizeof(Pqf)));
  if (!p) return error_create(kPqfModule, __LINE__, nullptr, "out of memory");
  for (int j = 0; j < 48; ++j) p->prototype[j] = p->prototype[95 - j] = kSsrPqfPrototype[j];
  const double pi = 3.14159265358979323846;
  for (int b = 0; b < kSsrBands; ++b)
    for (int r = 0; r < 8; ++r) p->modulation[b][r] = std::cos((2 * b + 1) * (2 * r - 3) * pi / 16.0);
  *out = p;
  return nullptr;
}

void pqf_free(Pqf* p) { std::free(p); }

void pqf_analysis(Pqf* p, const float* in, float bands[kSsrBands][kSsrBandLines]) {
  float* x = p->input;  // x[95 + t] is input sample t of this frame
  std::memcpy(x + 95, in, sizeof(float) * 1024);
  for (int n = 0; n < kSsrBandLines; ++n) {
    // y_B(n) = sum_i Q_B(i) x(4n - 95 + i), i = 8m + r.
    const float* at = x + 4 * n;
    double phase[8];
    for (int r = 0; r < 8; ++r) {
      double s = 0.0;
      for (int m = 0; m < 12; ++m) {
        const double v = p->prototype[8 * m + r] * double(at[8 * m + r]);
        s += (m & 1) ? -v : v;
      }
      phase[r] = s;
    }
    for (int b = 0; b < kSsrBands; ++b) {
      double y = 0.0;
      for (int r = 0; r < 8; ++r) y += p->modulation[b][r] * phase[r];
      bands[b][n] = float(0.25 * y);
    }
  }
  std::memmove(x, x + 1024, sizeof(float) * 95);
}
