// SPDX-License-Identifier: Apache-2.0
// The spectral envelope's kernels in 256-bit registers (compiled with
// -mavx2): the output clamp eight samples at a time.
#include <immintrin.h>

#include <limits>

#include "decoder/decoder_kernels.h"
#include "decoder/x86/decoder_x86.h"

namespace nb57 {
namespace {

constexpr float kClamp = 32000.0f;

// As the 128-bit form: a value whose magnitude is not below infinity (an
// infinity or not a number) is masked to +0, then the two limits; the last
// one to seven samples go to the 128-bit form.
void clamp_samples_avx2(float* x, int count) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256 infinity = _mm256_set1_ps(std::numeric_limits<float>::infinity());
  const __m256 low = _mm256_set1_ps(-kClamp);
  const __m256 high = _mm256_set1_ps(kClamp);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256 v = _mm256_loadu_ps(x + i);
    v = _mm256_and_ps(v, _mm256_cmp_ps(_mm256_and_ps(v, magnitude), infinity, _CMP_LT_OS));
    _mm256_storeu_ps(x + i, _mm256_min_ps(_mm256_max_ps(v, low), high));
  }
  clamp_samples_sse2(x + i, count - i);
}

}  // namespace

void spectral_envelope_fill_avx2(DecoderKernels* kernels) { kernels->clampSamples = clamp_samples_avx2; }

}  // namespace nb57
