// SPDX-License-Identifier: Apache-2.0
// lpc_to_lsf on arbitrary polynomials: the result is either ten ascending
// finite frequencies inside 0..4000 Hz (status 0) or exactly the fallback
// set (status 1). The first input byte picks how the ten coefficients are
// made: raw float bit patterns (non-finite ones included), or small integers
// scaled into the range real envelopes have, which reaches the root search
// more often than random bits. A found set converts back to a finite
// polynomial.
#include <cmath>

#include "fuzz_support.h"
#include "quant/lsf_convert.h"

namespace {

using namespace nb57;
using namespace nb57::fuzz;

}  // namespace

NB57_FUZZ_TARGET(lsf) {
  ByteReader in(data, size);
  const std::uint8_t form = in.byte();
  float a[kLpcOrder + 1];
  a[0] = (form & 0x80) != 0 ? in.f32() : 1.0f;  // never read: any value will do
  const float scale = static_cast<float>(1 + (form >> 1 & 0x3F)) / 8.0f;  // 1/8 .. 8
  for (int k = 1; k <= kLpcOrder; ++k) {
    if ((form & 1) == 0) {
      a[k] = in.f32();
    } else {
      a[k] = static_cast<float>(static_cast<std::int16_t>(in.u16())) / 32768.0f * scale;
    }
  }
  float f[kLpcOrder];
  for (float& x : f) x = NAN;
  const int status = lpc_to_lsf(a, kLpcOrder, kSampleRate, f);
  FUZZ_CHECK(status == 0 || status == 1, "status %d", status);
  if (status == 1) {
    for (int i = 0; i < kLpcOrder; ++i) {
      const float expected = (static_cast<float>(i) + 0.5f) * 400.0f;
      FUZZ_CHECK(f[i] == expected, "fallback lsf[%d] = %g, expected %g", i, static_cast<double>(f[i]),
                 static_cast<double>(expected));
    }
  }
  check_lsf(f, status == 0 ? "found set" : "fallback set");
  float back[kLpcOrder + 1];
  lsf_to_lpc(f, kLpcOrder, 1.0f / kSampleRate, back);
  FUZZ_CHECK(back[0] == 1.0f && finite_all(back, kLpcOrder + 1), "lsf_to_lpc gave a non-finite polynomial");
  return 0;
}
