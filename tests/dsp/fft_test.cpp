// SPDX-License-Identifier: Apache-2.0
#include "dsp/fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "base/alloc.h"
#include "dsp/fft_tables.h"
#include "support/kernel_tables.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

// Accuracy against a double-precision DFT, for every length 2..4096:
//   SNR = 10 log10(sum ref^2 / sum (out - ref)^2) at least kMinSnrDb, and
//   max |out - ref| at most kMaxErrOverRms times the RMS of the reference.
// A float transform of these lengths lands near 130-140 dB; a wrong twiddle
// or a swapped bin costs far more than the margin.
constexpr double kMinSnrDb = 115.0;
// The peak bound catches a single bad value that the SNR averages away. With N = 4096, one float
// off by 1e-4 RMS among 4098 gives 10 log10(4098 / 1e-8), about 116 dB, which passes the SNR limit
// but fails this one by a factor of ten.
constexpr double kMaxErrOverRms = 1e-5;

// e^(sign j 2 pi i / n) for i = 0..n-1, in double.
struct Roots {
  // Both tables hold the positive angle; callers apply the exponent sign to s alone, because
  // cosine is even and sine is odd.
  std::vector<double> c, s;
  explicit Roots(std::size_t n) : c(n), s(n) {
    for (std::size_t i = 0; i < n; ++i) {
      const double angle = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
      c[i] = std::cos(angle);
      s[i] = std::sin(angle);
    }
  }
};

// Bins 0..N/2 of sum x[t] e^(sign j 2 pi k t / N), as (re, im) pairs.
std::vector<double> dft_forward(const std::vector<float>& x, std::size_t n, int sign) {
  const Roots w(n);
  // N/2 + 1 complex bins take N + 2 doubles, the same layout that the transform writes in place.
  std::vector<double> out(n + 2);
  for (std::size_t k = 0; k <= n / 2; ++k) {
    double re = 0.0, im = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
      // The exponential repeats every n steps, so the product k t is reduced to a table index in
      // integers with no rounding of the angle. With n = 8, k = 3 and t = 5, 15 % 8 selects root
      // 7.
      const std::size_t i = (k * t) % n;
      re += static_cast<double>(x[t]) * w.c[i];
      im += static_cast<double>(x[t]) * sign * w.s[i];
    }
    out[2 * k] = re;
    out[2 * k + 1] = im;
  }
  return out;
}

// x[t] = X[0] + X[N/2] (-1)^t + 2 sum_{k=1}^{N/2-1} Re(X[k] e^(sign j 2 pi k t / N)).
std::vector<double> dft_inverse(const std::vector<float>& spec, std::size_t n, int sign) {
  const Roots w(n);
  std::vector<double> out(n);
  for (std::size_t t = 0; t < n; ++t) {
    // DC and Nyquist have no separate conjugate partner, so they count once and only their real
    // parts are read. For n = 2 the loop below is empty and this line is the whole sum.
    double acc = static_cast<double>(spec[0]) + static_cast<double>(spec[n]) * ((t % 2 == 0) ? 1.0 : -1.0);
    for (std::size_t k = 1; k < n / 2; ++k) {
      const std::size_t i = (k * t) % n;
      // Real part of (re + j im)(c + j sign s). The factor 2 stands for bin N - k, the conjugate
      // of bin k in the spectrum of a real signal, whose contribution has the same real part.
      acc += 2.0 * (static_cast<double>(spec[2 * k]) * w.c[i] - sign * static_cast<double>(spec[2 * k + 1]) * w.s[i]);
    }
    out[t] = acc;
  }
  return out;
}

struct Accuracy {
  double snr_db;
  double max_err_over_rms;
};

// Needs count above zero and at least one nonzero reference value, because both results are
// relative to the reference energy.
Accuracy compare(const float* out, const std::vector<double>& ref, std::size_t count) {
  double sig = 0.0, noise = 0.0, max_err = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double e = static_cast<double>(out[i]) - ref[i];
    sig += ref[i] * ref[i];
    noise += e * e;
    max_err = std::max(max_err, std::fabs(e));
  }
  const double rms = std::sqrt(sig / static_cast<double>(count));
  // An exact match has no noise to divide by; 400 dB stands for infinity and keeps the running
  // minimum finite.
  const double snr = noise == 0.0 ? 400.0 : 10.0 * std::log10(sig / noise);
  return {snr, max_err / rms};
}

// The generator is taken by reference and advances, so successive calls give different data, and
// the order of calls in a test decides which values each one gets.
std::vector<float> random_floats(std::mt19937& rng, std::size_t count) {
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(count);
  for (float& f : v) f = dist(rng);
  return v;
}

// Taking buf by value gives the in-place transform a private copy, so the caller's vector remains
// the unmodified input for the reference or for another run. The vector must hold N + 2 floats for
// N = 2^a.
std::vector<float> forward_copy(std::vector<float> buf, int a, unsigned flags) {
  real_fft_forward(test::dsp(), buf.data(), a, flags);
  return buf;
}

std::vector<float> inverse_copy(std::vector<float> buf, int a, unsigned flags) {
  real_fft_inverse(test::dsp(), buf.data(), a, flags);
  return buf;
}

// Stricter than comparing floats with ==: 0.0 and -0.0 differ here, while NaNs with equal bits
// match.
bool same_bits(const std::vector<float>& x, const std::vector<float>& y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
}

TEST(RealFft, MatchesDoublePrecisionDftForEveryLength) {
  std::mt19937 rng = test::seeded_rng(5701);
  double worst_snr = 1e9, worst_err = 0.0;
  for (int a = 1; a <= 12; ++a) {
    const std::size_t n = std::size_t{1} << a;
    for (int sign : {-1, +1}) {
      // FFT_FORWARD picks the exponent sign, not the direction of conversion: real_fft_forward
      // goes from samples to half spectrum and real_fft_inverse goes back, and each accepts either
      // sign.
      const unsigned dir = sign < 0 ? FFT_FORWARD : 0u;
      SCOPED_TRACE(::testing::Message() << "N = " << n << ", exponent sign " << sign);

      // Forward: random samples; the two floats past the samples are output only.
      std::vector<float> x = random_floats(rng, n + 2);
      x[n] = x[n + 1] = 12345.0f;
      const std::vector<float> fwd = forward_copy(x, a, dir);
      const Accuracy f = compare(fwd.data(), dft_forward(x, n, sign), n + 2);
      EXPECT_GE(f.snr_db, kMinSnrDb);
      EXPECT_LE(f.max_err_over_rms, kMaxErrOverRms);
      // Exact zeros are required here, not small values: for real input the sine terms vanish at
      // DC and at Nyquist, so neither bin has an imaginary part to round.
      EXPECT_EQ(fwd[1], 0.0f);
      EXPECT_EQ(fwd[n + 1], 0.0f);

      // Inverse: a random half spectrum; the imaginary parts of DC and
      // Nyquist carry garbage that the transform must ignore.
      std::vector<float> spec = random_floats(rng, n + 2);
      spec[1] = 777.0f;
      spec[n + 1] = -999.0f;
      const std::vector<float> inv = inverse_copy(spec, a, dir);
      // Only the n samples are compared; the last two floats of the buffer are not samples.
      const Accuracy i = compare(inv.data(), dft_inverse(spec, n, sign), n);
      EXPECT_GE(i.snr_db, kMinSnrDb);
      EXPECT_LE(i.max_err_over_rms, kMaxErrOverRms);

      worst_snr = std::min({worst_snr, f.snr_db, i.snr_db});
      worst_err = std::max({worst_err, f.max_err_over_rms, i.max_err_over_rms});
    }
  }
  std::printf("[ accuracy ] worst SNR %.1f dB, worst max error / RMS %.3g\n", worst_snr, worst_err);
}

TEST(RealFft, UnitImpulseGivesFlatSpectrum) {
  std::vector<float> buf(514, 0.0f);
  buf[0] = 1.0f;
  real_fft_forward(test::dsp(), buf.data(), 9, FFT_FORWARD);
  // Every bin of an impulse at t = 0 is 1 * e^0, and everything else added is zero, so exact
  // equality is a fair demand. 512 points give bins 0..256.
  for (int k = 0; k <= 256; ++k) {
    EXPECT_EQ(buf[2 * k], 1.0f) << "bin " << k;
    EXPECT_EQ(buf[2 * k + 1], 0.0f) << "bin " << k;
  }
  EXPECT_EQ(buf[512], 1.0f);
  EXPECT_EQ(buf[513], 0.0f);
}

TEST(RealFft, ConstantInputHasOnlyDc) {
  for (int a : {2, 3, 6, 9, 12}) {
    const std::size_t n = std::size_t{1} << a;
    std::vector<float> buf(n + 2, 1.0f);
    real_fft_forward(test::dsp(), buf.data(), a, FFT_FORWARD);
    // The sum of n ones is a small integer that float represents exactly, hence the equality.
    EXPECT_EQ(buf[0], static_cast<float>(n)) << "N = " << n;
    // The limit grows with N because the cancelling terms do. The range also covers the imaginary
    // part of DC and the two floats past the samples, which started as 1 and must have been
    // overwritten.
    for (std::size_t i = 1; i < n + 2; ++i) ASSERT_LE(std::fabs(buf[i]), 1e-6f * static_cast<float>(n)) << "N = " << n << " float " << i;
  }
}

TEST(RealFft, InverseOfFirstHarmonicIsTwiceACosine) {
  std::vector<float> buf(258, 0.0f);
  // buf[2] is the real part of bin 1. Its implied conjugate at bin 255 adds the same cosine again,
  // which gives the amplitude of 2.
  buf[2] = 1.0f;
  real_fft_inverse(test::dsp(), buf.data(), 8, FFT_NO_SCALE);
  for (int t = 0; t < 256; ++t) {
    const double expect = 2.0 * std::cos(2.0 * std::numbers::pi * t / 256.0);
    EXPECT_NEAR(buf[t], expect, 1e-6) << "sample " << t;
  }
}

TEST(RealFft, ForwardThenInverseGivesNTimesTheInput) {
  std::mt19937 rng = test::seeded_rng(5702);
  // 13 and 14 go beyond the lengths that the DFT comparison covers, where a direct O(N^2)
  // reference would be slow.
  for (int a : {2, 5, 8, 9, 11, 13, 14}) {
    const std::size_t n = std::size_t{1} << a;
    for (unsigned dir : {unsigned{FFT_FORWARD}, 0u}) {
      std::vector<float> x = random_floats(rng, n + 2);
      std::vector<float> buf = x;
      real_fft_forward(test::dsp(), buf.data(), a, dir);
      // Using the same sign twice would return the samples in reversed time order, N x[(N - t) %
      // N], so the flag is toggled.
      real_fft_inverse(test::dsp(), buf.data(), a, dir ^ FFT_FORWARD);  // the opposite exponent sign
      double max_err = 0.0;
      for (std::size_t t = 0; t < n; ++t) {
        max_err = std::max(max_err, std::fabs(static_cast<double>(buf[t]) / static_cast<double>(n) - x[t]));
      }
      EXPECT_LE(max_err, 2e-6) << "N = " << n << " flags " << dir;
    }
  }
}

TEST(RealFft, ScaleFlagsDivideByNUnlessNoScaleIsSet) {
  std::mt19937 rng = test::seeded_rng(5703);
  for (int a : {1, 2, 6, 9}) {
    const std::size_t n = std::size_t{1} << a;
    const float inv_n = 1.0f / static_cast<float>(n);
    const std::vector<float> x = random_floats(rng, n + 2);

    // Forward: all N + 2 floats scaled (a power-of-two scale is exact).
    const std::vector<float> plain = forward_copy(x, a, FFT_FORWARD);
    const std::vector<float> scaled = forward_copy(x, a, FFT_FORWARD | FFT_SCALE);
    for (std::size_t i = 0; i < n + 2; ++i) ASSERT_EQ(scaled[i], plain[i] * inv_n) << "N = " << n << " float " << i;
    // FFT_NO_SCALE wins when both scale flags are set, and alone it changes nothing.
    EXPECT_TRUE(same_bits(forward_copy(x, a, FFT_FORWARD | FFT_SCALE | FFT_NO_SCALE), plain));
    EXPECT_TRUE(same_bits(forward_copy(x, a, FFT_FORWARD | FFT_NO_SCALE), plain));

    // Inverse: the N samples scaled; the two floats past them left alone.
    const std::vector<float> iplain = inverse_copy(x, a, 0);
    const std::vector<float> iscaled = inverse_copy(x, a, FFT_SCALE);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(iscaled[i], iplain[i] * inv_n) << "N = " << n << " sample " << i;
    EXPECT_EQ(iscaled[n], x[n]);
    EXPECT_EQ(iscaled[n + 1], x[n + 1]);
    // The comparison spans all N + 2 floats, so it also covers the two past the samples.
    EXPECT_TRUE(same_bits(inverse_copy(x, a, FFT_SCALE | FFT_NO_SCALE), iplain));
  }
}

TEST(RealFft, ScaledForwardThenUnscaledInverseRestoresTheInput) {
  std::mt19937 rng = test::seeded_rng(5704);
  const std::vector<float> x = random_floats(rng, 514);
  std::vector<float> buf = x;
  // Scaling by 1/N on the way in cancels the factor N that the unscaled pair would leave, so the
  // samples come back at their own size.
  real_fft_forward(test::dsp(), buf.data(), 9, FFT_FORWARD | FFT_SCALE);
  real_fft_inverse(test::dsp(), buf.data(), 9, 0);
  for (int t = 0; t < 512; ++t) EXPECT_NEAR(buf[t], x[t], 2e-6f) << "sample " << t;
}

TEST(RealFft, LengthsOneAndTwo) {
  // a = 0 leaves the buffer alone in both directions.
  std::vector<float> buf = {3.0f, 5.0f, 7.0f};
  real_fft_forward(test::dsp(), buf.data(), 0, FFT_FORWARD | FFT_SCALE);
  real_fft_inverse(test::dsp(), buf.data(), 0, FFT_SCALE);
  EXPECT_EQ(buf, (std::vector<float>{3.0f, 5.0f, 7.0f}));

  // a = 1: X[0] = x0 + x1, X[1] = x0 - x1, both real; either sign.
  for (unsigned dir : {unsigned{FFT_FORWARD}, 0u}) {
    buf = {3.0f, 5.0f, 99.0f, 99.0f};
    real_fft_forward(test::dsp(), buf.data(), 1, dir);
    // 3 + 5 = 8 and 3 - 5 = -2; the two 99s are replaced by the Nyquist bin.
    EXPECT_EQ(buf, (std::vector<float>{8.0f, 0.0f, -2.0f, 0.0f}));
    // The same flags serve both ways here, since for N = 2 the only roots are 1 and -1 and the
    // sign makes no difference. The result is 8 + (-2) = 6 and 8 - (-2) = 10, twice the input.
    real_fft_inverse(test::dsp(), buf.data(), 1, dir);
    EXPECT_EQ(buf[0], 6.0f);
    EXPECT_EQ(buf[1], 10.0f);
  }
  buf = {3.0f, 5.0f, 0.0f, 0.0f};
  real_fft_forward(test::dsp(), buf.data(), 1, FFT_FORWARD | FFT_SCALE);
  EXPECT_EQ(buf, (std::vector<float>{4.0f, 0.0f, -1.0f, 0.0f}));
  real_fft_inverse(test::dsp(), buf.data(), 1, FFT_SCALE);
  // The forward scale has already halved the bins to 4 and -1; halving again on the way back gives
  // (4 - 1) / 2 = 1.5 and (4 + 1) / 2 = 2.5.
  EXPECT_EQ(buf[0], 1.5f);
  EXPECT_EQ(buf[1], 2.5f);
}

// The cache tests below count mem_alloc calls; each starts from empty caches.
class FftTables : public ::testing::Test {
 protected:
  // Tables outlive a transform, so those left by an earlier test would make the allocation counts
  // too low. The release in TearDown keeps this test's tables from reaching the next one.
  void SetUp() override { fft_release_tables(); }
  void TearDown() override { fft_release_tables(); }
};

TEST_F(FftTables, SecondTransformOfASizeAllocatesNothing) {
  std::vector<float> buf(514, 0.5f);
  std::uint64_t before = alloc_hooks::calls();
  real_fft_forward(test::dsp(), buf.data(), 9, FFT_FORWARD);
  EXPECT_EQ(alloc_hooks::calls() - before, 2u);  // twiddles and bit reversal of 256 points

  before = alloc_hooks::calls();
  real_fft_forward(test::dsp(), buf.data(), 9, FFT_FORWARD);
  real_fft_inverse(test::dsp(), buf.data(), 9, FFT_NO_SCALE);
  real_fft_forward(test::dsp(), buf.data(), 9, 0);
  // One pair of tables serves both directions and both exponent signs of a size, so none of these
  // three calls may allocate.
  EXPECT_EQ(alloc_hooks::calls() - before, 0u);
}

TEST_F(FftTables, TablesOnlyBuildsTheTwiddlesAndLeavesTheBuffer) {
  std::vector<float> buf(66, 0.25f);
  buf[3] = -4.0f;
  const std::vector<float> orig = buf;
  std::uint64_t before = alloc_hooks::calls();
  // FFT_TABLES_ONLY takes precedence over the transform and over FFT_SCALE: one table is built and
  // the samples stay bit for bit.
  real_fft_forward(test::dsp(), buf.data(), 6, FFT_FORWARD | FFT_TABLES_ONLY | FFT_SCALE);
  EXPECT_EQ(alloc_hooks::calls() - before, 1u);
  EXPECT_TRUE(same_bits(buf, orig));

  before = alloc_hooks::calls();
  real_fft_forward(test::dsp(), buf.data(), 6, FFT_TABLES_ONLY);
  EXPECT_EQ(alloc_hooks::calls() - before, 0u);
  real_fft_forward(test::dsp(), buf.data(), 6, FFT_FORWARD);  // only the bit-reversal table is missing
  // The count still runs from before the previous call; that call was just shown to add nothing,
  // so the 1 belongs to this transform.
  EXPECT_EQ(alloc_hooks::calls() - before, 1u);
  EXPECT_FALSE(same_bits(buf, orig));
}

TEST_F(FftTables, ReleaseFreesEverySizeAndTheNextTransformRebuilds) {
  std::mt19937 rng = test::seeded_rng(5705);
  const std::vector<float> x = random_floats(rng, 514);
  const std::int64_t live_empty = alloc_hooks::live_blocks();
  const std::vector<float> first512 = forward_copy(x, 9, FFT_FORWARD);
  const std::vector<float> first64 = forward_copy(x, 6, FFT_FORWARD);
  const std::vector<float> first256 = inverse_copy(x, 8, FFT_NO_SCALE);
  // Three sizes with two tables each. The comparison is against a baseline, because other blocks
  // may already be live.
  EXPECT_EQ(alloc_hooks::live_blocks() - live_empty, 6);

  fft_release_tables();
  EXPECT_EQ(alloc_hooks::live_blocks(), live_empty);
  fft_release_tables();  // releasing empty caches is harmless
  EXPECT_EQ(alloc_hooks::live_blocks(), live_empty);

  const std::uint64_t before = alloc_hooks::calls();
  EXPECT_TRUE(same_bits(forward_copy(x, 9, FFT_FORWARD), first512));
  EXPECT_TRUE(same_bits(forward_copy(x, 6, FFT_FORWARD), first64));
  EXPECT_TRUE(same_bits(inverse_copy(x, 8, FFT_NO_SCALE), first256));
  EXPECT_EQ(alloc_hooks::calls() - before, 6u);
}

TEST_F(FftTables, FailedAllocationLeavesTheBufferAndTheNextCallSucceeds) {
  std::mt19937 rng = test::seeded_rng(5706);
  const std::vector<float> x = random_floats(rng, 514);
  const std::vector<float> expect = forward_copy(x, 9, FFT_FORWARD);
  const std::vector<float> expect_inv = inverse_copy(x, 9, FFT_NO_SCALE);

  // Fail the twiddle allocation, then the bit-reversal one, in each direction.
  for (std::uint64_t nth : {1u, 2u}) {
    for (bool forward : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "failing allocation " << nth << (forward ? " forward" : " inverse"));
      // Each pass needs empty caches; with tables already cached there would be no allocation to
      // fail.
      fft_release_tables();
      const std::int64_t live = alloc_hooks::live_blocks();
      std::vector<float> buf = x;
      {
        // The inner block ends the injected failure before the checks, so the retry below
        // allocates normally.
        test::FailNthAlloc fail(nth);
        if (forward) {
          real_fft_forward(test::dsp(), buf.data(), 9, FFT_FORWARD);
        } else {
          real_fft_inverse(test::dsp(), buf.data(), 9, FFT_NO_SCALE);
        }
      }
      EXPECT_TRUE(same_bits(buf, x));
      // The twiddle table survives when only the bit-reversal table failed.
      EXPECT_EQ(alloc_hooks::live_blocks() - live, static_cast<std::int64_t>(nth - 1));
      EXPECT_TRUE(same_bits(forward ? forward_copy(x, 9, FFT_FORWARD) : inverse_copy(x, 9, FFT_NO_SCALE),
                            forward ? expect : expect_inv));
    }
  }
  // TABLES_ONLY with a failed allocation also leaves the slot empty.
  fft_release_tables();
  {
    test::FailNthAlloc fail(1);
    // A null buffer is allowed with FFT_TABLES_ONLY because the samples are not touched.
    real_fft_forward(test::dsp(), nullptr, 9, FFT_TABLES_ONLY);
  }
  const std::uint64_t before = alloc_hooks::calls();
  real_fft_forward(test::dsp(), nullptr, 9, FFT_TABLES_ONLY);
  // One allocation shows that the failed call cached nothing; a filled slot would give 0.
  EXPECT_EQ(alloc_hooks::calls() - before, 1u);
}

// A release while a transform is using its tables leaves them to that
// transform; its thread's next transform gives them back and fills the
// shared slots afresh, so that another thread finds the tables built.
TEST_F(FftTables, TablesInUseDuringAReleaseAreReplacedByTheNextTransform) {
  std::mt19937 rng = test::seeded_rng(5707);
  const std::vector<float> x = random_floats(rng, 514);
  const std::vector<float> expect = forward_copy(x, 9, FFT_FORWARD);
  fft_release_tables();
  const std::int64_t live_empty = alloc_hooks::live_blocks();

  FftBorrow in_use;
  // The size passed is 8 and not 9: a 512-point real transform works on 256 complex points.
  ASSERT_TRUE(fft_borrow(8, true, &in_use));  // a 512-point transform under way
  EXPECT_EQ(alloc_hooks::live_blocks() - live_empty, 2);
  fft_release_tables();
  EXPECT_EQ(alloc_hooks::live_blocks() - live_empty, 2) << "tables in use are not freed";
  fft_give_back(&in_use);

  EXPECT_TRUE(same_bits(forward_copy(x, 9, FFT_FORWARD), expect));  // frees the old pair, builds a new one
  // Two blocks, not four: the retired pair has gone and only the new pair is live.
  EXPECT_EQ(alloc_hooks::live_blocks() - live_empty, 2);
  std::uint64_t calls_elsewhere = 0;
  std::thread other([&] {
    const std::uint64_t before = alloc_hooks::calls();
    EXPECT_TRUE(same_bits(forward_copy(x, 9, FFT_FORWARD), expect));
    calls_elsewhere = alloc_hooks::calls() - before;
  });
  // The join must come before calls_elsewhere is read, since the other thread writes it through a
  // reference.
  other.join();
  EXPECT_EQ(calls_elsewhere, 0u) << "the other thread found the tables in the cache";
  fft_release_tables();
  EXPECT_EQ(alloc_hooks::live_blocks(), live_empty);
}

TEST_F(FftTables, OutOfRangeLengthsAreLeftAlone) {
  std::vector<float> buf = {1.0f, 2.0f, 3.0f, 4.0f};
  const std::uint64_t before = alloc_hooks::calls();
  // These exponents have to be rejected before any table is built or any sample is touched; the
  // buffer holds only four floats, and shifting a 64-bit value by -1 or 64 is undefined.
  for (int a : {-1, 33, 64}) {
    real_fft_forward(test::dsp(), buf.data(), a, FFT_FORWARD);
    real_fft_inverse(test::dsp(), buf.data(), a, 0);
  }
  EXPECT_EQ(buf, (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}));
  EXPECT_EQ(alloc_hooks::calls() - before, 0u);
}

}  // namespace
}  // namespace nb57
