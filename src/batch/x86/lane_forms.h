// SPDX-License-Identifier: Apache-2.0
// The lane forms of the batch's kernels, written once for any register
// width: V (defined by each instruction set's file) holds V::kLanes floats,
// one per stream, with add / sub / mul / set1 / load / store, and an
// accumulator of one double per lane (Acc, acc_add_square). Each lane runs
// exactly the single-stream operations in their order; samples move
// between the streams' buffers and the lane-major work arrays in plain
// loops around the recursion.
#pragma once

#include <cstdint>

#include "base/float_math.h"
#include "batch/batch_kernels.h"
#include "quant/quant_kernels.h"

namespace nb57::lanes {

// dc_block_high_pass (encoder/encoder_input.cpp) for up to V::kLanes
// streams: the DC blocker, the offset, the order-4 high-pass and its energy
// in double. Lanes from `count` on run on zeros and are dropped.
template <typename V>
void encoder_input(int count, InputLane* lane) {
  constexpr int L = V::kLanes;
  constexpr int N = kLaneFrame;
  alignas(64) float x[N * L];
  alignas(64) float blocked[N * L];
  alignas(64) float high[N * L];
  alignas(64) float p[L] = {}, y[L] = {}, pole[L] = {};
  alignas(64) float b[5][L] = {}, a[5][L] = {}, s[4][L] = {};
  for (int l = 0; l < count; ++l) {
    DcBlocker* dc = lane[l].dc;
    // As the single-stream blocker does at the start of every frame.
    // (|v| < 0.00001, written without a library call: this header is
    // compiled with several instruction sets.)
    const float v = dc->previousOutput;
    if (v < 0.00001f && v > -0.00001f) dc->previousOutput = 0.0f;
    p[l] = dc->previousInput;
    y[l] = dc->previousOutput;
    pole[l] = dc->pole;
    const float* c = lane[l].tracker->highPassCoefficients;
    for (int i = 0; i <= 4; ++i) b[i][l] = c[i];
    for (int i = 1; i <= 4; ++i) a[i][l] = c[4 + i];
    for (int i = 0; i < 4; ++i) s[i][l] = lane[l].tracker->highPassMemory[i];
  }
  for (int n = 0; n < N; ++n) {
    for (int l = 0; l < count; ++l) x[n * L + l] = static_cast<float>(lane[l].pcm[n]);
    for (int l = count; l < L; ++l) x[n * L + l] = 0.0f;
  }

  using F = typename V::F;
  F P = V::load(p), Y = V::load(y);
  const F POLE = V::load(pole);
  const F B0 = V::load(b[0]), B1 = V::load(b[1]), B2 = V::load(b[2]), B3 = V::load(b[3]), B4 = V::load(b[4]);
  const F A1 = V::load(a[1]), A2 = V::load(a[2]), A3 = V::load(a[3]), A4 = V::load(a[4]);
  F S0 = V::load(s[0]), S1 = V::load(s[1]), S2 = V::load(s[2]), S3 = V::load(s[3]);
  const F OFFSET = V::set1(kPitchInputOffset);
  typename V::Acc energy = V::acc_zero();
  for (int n = 0; n < N; ++n) {
    const F in = V::load(x + n * L);
    // o = x - p + pole * y
    const F o = V::add(V::sub(in, P), V::mul(POLE, Y));
    P = in;
    Y = o;
    V::store(blocked + n * L, o);
    const F u = V::add(o, OFFSET);
    // FixedIir<4>::step
    const F h = V::add(V::mul(B0, u), S0);
    S0 = V::add(V::sub(V::mul(B1, u), V::mul(A1, h)), S1);
    S1 = V::add(V::sub(V::mul(B2, u), V::mul(A2, h)), S2);
    S2 = V::add(V::sub(V::mul(B3, u), V::mul(A3, h)), S3);
    S3 = V::sub(V::mul(B4, u), V::mul(A4, h));
    V::store(high + n * L, h);
    V::acc_add_square(energy, h);
  }
  V::store(p, P);
  V::store(y, Y);
  V::store(s[0], S0);
  V::store(s[1], S1);
  V::store(s[2], S2);
  V::store(s[3], S3);
  alignas(64) double e[L];
  V::acc_store(e, energy);

  for (int l = 0; l < count; ++l) {
    InputLane& t = lane[l];
    t.dc->previousInput = p[l];
    t.dc->previousOutput = y[l];
    for (int i = 0; i < 4; ++i) t.tracker->highPassMemory[i] = s[i][l];
    t.energy = static_cast<float>(e[l]);
    for (int n = 0; n < N; ++n) {
      t.blocked[n] = blocked[n * L + l];
      t.highPassed[n] = high[n * L + l];
    }
  }
}

// autocorrelate at lags 0 .. 10 (dsp/kernels.h) for up to V::kLanes
// segments of the same length n: per lag the products of the samples in
// double, summed from 0 in index order, first the terms every lag has, then
// each lag's own last ones (as the single-stream blocks do); rounded to
// float. One group of V::kDoubles lanes at a time, its eleven sums in
// registers.
template <typename V>
void autocorrelate11(const DspKernels&, int count, int n, const float* const* x, float* const* r) {
  constexpr int L = V::kLanes;
  constexpr int W = V::kDoubles;
  constexpr int G = L / W;
  constexpr int K = kLaneLags;
  alignas(64) double xd[kLaneSegment * L];
  alignas(64) double sums[K][L];
  for (int i = 0; i < n; ++i) {
    for (int l = 0; l < L; ++l) xd[i * L + l] = l < count ? static_cast<double>(x[l][i]) : 0.0;
  }
  const int common = n - (K - 1);
  for (int g = 0; g < G; ++g) {
    const double* base = xd + g * W;
    typename V::D acc[K];
    for (int j = 0; j < K; ++j) acc[j] = V::zeroD();
    for (int i = 0; i < common; ++i) {
      const typename V::D xi = V::loadD(base + i * L);
      for (int j = 0; j < K; ++j) acc[j] = V::addD(acc[j], V::mulD(xi, V::loadD(base + (i + j) * L)));
    }
    for (int j = 0; j < K; ++j) {
      for (int i = common; i < n - j; ++i) {
        acc[j] = V::addD(acc[j], V::mulD(V::loadD(base + i * L), V::loadD(base + (i + j) * L)));
      }
      V::storeD(&sums[j][g * W], acc[j]);
    }
  }
  for (int l = 0; l < count; ++l) {
    for (int j = 0; j < K; ++j) r[l][j] = static_cast<float>(sums[j][l]);
  }
}

// flatten_run (encoder/pitch_tracker.cpp) for up to V::kLanes streams: each
// 60-sample subframe through the order-10 flattening filter of its plan,
// each output straight through the order-3 low-pass (FixedIir<10> then
// FixedIir<3>, as the single-stream cascade runs them).
template <typename V>
void flatten_run(int count, FlattenLane* lane) {
  constexpr int L = V::kLanes;
  constexpr int N = kLaneFrame;
  constexpr int P = kLpcOrder;
  using F = typename V::F;
  alignas(64) float x[N * L];
  alignas(64) float s1[P][L] = {}, s2[3][L] = {};
  alignas(64) float c[4][L] = {}, d[4][L] = {};
  alignas(64) float b[3][P + 1][L] = {}, a[3][P + 1][L] = {};
  for (int l = 0; l < count; ++l) {
    const PitchTrackerState* t = lane[l].tracker;
    for (int i = 0; i < P; ++i) s1[i][l] = t->whiteningMemory[i];
    for (int i = 0; i < 3; ++i) s2[i][l] = t->lowPassMemory[i];
    for (int i = 0; i <= 3; ++i) c[i][l] = t->lowPassCoefficients[i];
    for (int i = 1; i <= 3; ++i) d[i][l] = t->lowPassCoefficients[3 + i];
    for (int k = 0; k < 3; ++k) {
      const float* coeffs = lane[l].plan->coeffs[k];
      for (int i = 0; i <= P; ++i) b[k][i][l] = coeffs[i];
      for (int i = 1; i <= P; ++i) a[k][i][l] = coeffs[P + i];
    }
  }
  for (int n = 0; n < N; ++n) {
    for (int l = 0; l < count; ++l) x[n * L + l] = lane[l].f[n];
    for (int l = count; l < L; ++l) x[n * L + l] = 0.0f;
  }

  F S1[P];
  for (int i = 0; i < P; ++i) S1[i] = V::load(s1[i]);
  F S2[3] = {V::load(s2[0]), V::load(s2[1]), V::load(s2[2])};
  const F C0 = V::load(c[0]), C1 = V::load(c[1]), C2 = V::load(c[2]), C3 = V::load(c[3]);
  const F D1 = V::load(d[1]), D2 = V::load(d[2]), D3 = V::load(d[3]);
  for (int k = 0; k < 3; ++k) {
    F B[P + 1];
    F A[P + 1];
    for (int i = 0; i <= P; ++i) B[i] = V::load(b[k][i]);
    for (int i = 1; i <= P; ++i) A[i] = V::load(a[k][i]);
    for (int n = k * kFlattenSubframe; n < (k + 1) * kFlattenSubframe; ++n) {
      const F u = V::load(x + n * L);
      const F y = V::add(V::mul(B[0], u), S1[0]);
      for (int i = 1; i < P; ++i) S1[i - 1] = V::add(V::sub(V::mul(B[i], u), V::mul(A[i], y)), S1[i]);
      S1[P - 1] = V::sub(V::mul(B[P], u), V::mul(A[P], y));
      const F z = V::add(V::mul(C0, y), S2[0]);
      S2[0] = V::add(V::sub(V::mul(C1, y), V::mul(D1, z)), S2[1]);
      S2[1] = V::add(V::sub(V::mul(C2, y), V::mul(D2, z)), S2[2]);
      S2[2] = V::sub(V::mul(C3, y), V::mul(D3, z));
      V::store(x + n * L, z);
    }
  }
  for (int i = 0; i < P; ++i) V::store(s1[i], S1[i]);
  for (int i = 0; i < 3; ++i) V::store(s2[i], S2[i]);

  for (int l = 0; l < count; ++l) {
    PitchTrackerState* t = lane[l].tracker;
    for (int i = 0; i < P; ++i) t->whiteningMemory[i] = s1[i][l];
    for (int i = 0; i < 3; ++i) t->lowPassMemory[i] = s2[i][l];
    for (int n = 0; n < N; ++n) lane[l].f[n] = x[n * L + l];
  }
}

// synthesis_filter_run (decoder/spectral_envelope.cpp) for up to V::kLanes
// decoders whose steps have the same length (at most 180): per output the
// ten feedback products summed in double from 0 in the filter_block order
// (oldest output first), rounded to float and added to the excitation.
// V::D holds V::kDoubles doubles, V::H as many floats: lanes g * kDoubles
// .. (g + 1) * kDoubles - 1 are the g-th of each.
template <typename V>
void synthesis_run(int count, const SynthesisPlan* const* plan, float* const* work) {
  constexpr int L = V::kLanes;
  constexpr int W = V::kDoubles;
  constexpr int G = L / W;
  constexpr int P = kLpcOrder;
  const int length = plan[0]->length;
  alignas(64) double past[(P + kLaneFrame) * L];
  alignas(64) float x[kLaneFrame * L];
  alignas(64) double feedback[5][P][L];
  for (int l = 0; l < L; ++l) {
    const bool used = l < count;
    for (int i = 0; i < P; ++i) past[i * L + l] = used ? static_cast<double>(work[l][i]) : 0.0;
    for (int n = 0; n < length; ++n) x[n * L + l] = used ? work[l][P + n] : 0.0f;
    for (int b = 0; b < 5; ++b) {
      for (int i = 0; i < P; ++i) feedback[b][i][l] = used ? plan[l]->feedback[b][i] : 0.0;
    }
  }

  int m = 0;
  for (int b = 0; b < 5; ++b) {
    typename V::D f[P][G];
    for (int i = 0; i < P; ++i) {
      for (int g = 0; g < G; ++g) f[i][g] = V::loadD(&feedback[b][i][g * W]);
    }
    const int end = m + plan[0]->blockLength[b];
    for (int t = m; t < end; ++t) {
      const double* h = past + t * L;
      for (int g = 0; g < G; ++g) {
        typename V::D acc = V::zeroD();
        for (int i = 0; i < P; ++i) acc = V::addD(acc, V::mulD(V::loadD(h + i * L + g * W), f[i][g]));
        const typename V::H y = V::addH(V::loadH(x + t * L + g * W), V::toFloat(acc));
        V::storeH(x + t * L + g * W, y);
        V::storeD(past + (t + P) * L + g * W, V::toDouble(y));
      }
    }
    m = end;
  }

  for (int l = 0; l < count; ++l) {
    for (int n = 0; n < length; ++n) work[l][P + n] = x[n * L + l];
  }
}

// lsf_to_lpc10_plain (quant/lsf_convert.cpp) with its ten cosines in the
// double lanes of V::kDoubles-wide vectors: per lane the lane cosine of
// base/float_math.h (cosine_lanes: the reduction, both series, the choice
// by quadrant and the rounding interval); a lane outside its range or not
// settled takes cos_to_float itself. The lanes past the ten
// run on zero and are dropped. The polynomials then as the plain form.
template <typename V>
void lsf_to_lpc10(const float* f, float period, float* a) {
  constexpr int W = V::kDoubles;
  constexpr int kCos = 10;
  constexpr int G = (kCos + W - 1) / W;
  using namespace cosine_lanes;
  const float w = 6.2831855f * period;            // radians per Hz
  alignas(64) double x[G * W] = {};
  alignas(64) float lo[G * W];
  for (int i = 0; i < kCos; ++i) x[i] = static_cast<double>(w) * static_cast<double>(f[i]);
  unsigned settled = 0;  // bit i: lane i's cosine is in lo[i]
  for (int g = 0; g < G; ++g) {
    using D = typename V::D;
    const D xv = V::loadD(x + g * W);
    const D shift = V::set1D(kShift);
    // t = x 2/pi + 1.5 2^52 holds k in its low bits (k & 3 the quadrant).
    const D t = V::addD(V::mulD(xv, V::set1D(kTwoOverPi)), shift);
    const D k = V::subD(t, shift);
    const D r = V::subD(V::subD(xv, V::mulD(k, V::set1D(kHalfPiHi))), V::mulD(k, V::set1D(kHalfPiLo)));
    const D r2 = V::mulD(r, r);
    D c = V::set1D(kCosTerms[0]);
    D s = V::set1D(kSinTerms[0]);
    for (int i = 1; i < kTerms; ++i) {
      c = V::addD(V::set1D(kCosTerms[i]), V::mulD(r2, c));
      s = V::addD(V::set1D(kSinTerms[i]), V::mulD(r2, s));
    }
    c = V::addD(V::set1D(1.0), V::mulD(r2, c));
    s = V::addD(r, V::mulD(V::mulD(r, r2), s));
    const D v = V::quadrant_select(t, c, s);
    const D e = V::addD(V::mulD(V::absD(v), V::set1D(kErrorScale)), V::set1D(kErrorFloor));
    unsigned ok = V::settle(V::subD(v, e), V::addD(v, e), lo + g * W);
    ok &= V::fast_range(xv);
    settled |= ok << (g * W);
  }
  float c[kCos];
  for (int i = 0; i < kCos; ++i) {
    c[i] = -2.0f * ((settled >> i & 1u) != 0 ? lo[i] : cos_to_float(x[i]));
  }
  lsf_cosines_to_lpc10(c, a);
}

}  // namespace nb57::lanes
