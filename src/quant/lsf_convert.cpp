// SPDX-License-Identifier: Apache-2.0
// LPC <-> LSF conversion.
//
// lpc_to_lsf searches the roots of the sum and difference polynomials in the
// variable x = 2 cos(w): Newton iterations with deflation for the largest
// roots, then Ferrari's closed form for the two remaining quartics. Everything
// is single precision except the cos/acos calls themselves, which run in
// double; their results are rounded to float before any further arithmetic.
#include "quant/lsf_convert.h"

#include <cmath>
#include <type_traits>

#include "base/float_math.h"
#include "quant/quant_kernels.h"

namespace nb57 {
namespace {

// Largest even order the fixed stack arrays hold (callers use 10).
constexpr int kMaxOrder = 20;
constexpr int kMaxHalf = kMaxOrder / 2;

constexpr int kNewtonRounds = 15;
constexpr float kNewtonStep = 0.000001f;     // convergence bound on the signed step
constexpr float kNewtonResidual = 0.01f;     // |p(x0)| at or above this fails the search
constexpr float kInvTwoPi = 0.15915494f;

void write_fallback(int order, float rate, float* f) {
  // Equally spaced over 0..rate/2, half a step in: 200, 600, ..., 3800 Hz at 8 kHz.
  for (int i = 1; i <= order; ++i) {
    f[i - 1] = ((static_cast<float>(i) - 0.5f) * (rate / 2.0f)) / static_cast<float>(order);
  }
}

// One Newton search for a root of h[0..degree] (h[degree] leading), starting
// from *x and leaving the final estimate there. On return h[0..degree-1]
// holds the quotient of p by (x - x0) from the last evaluation. Returns true
// when the search converged with a small residual.
//
// Degree is int, or std::integral_constant for a degree fixed at compile
// time (the same operations, unrolled).
template <typename Degree>
bool newton_root(float* h, Degree degree_arg, float* x) {
  const int degree = degree_arg;
  float b[kMaxHalf + 1];
  float value = 0.0f;
  bool converged = false;
  float x0 = *x;
  for (int round = 0; round < kNewtonRounds; ++round) {
    // Horner: b[k-1] = h[k] + x0 * b[k], p(x0) = h[0] + x0 * b[0]; the
    // derivative is the quotient evaluated at x0.
    b[degree - 1] = h[degree];
    float slope = 0.0f;
    for (int k = degree - 1; k >= 0; --k) {
      slope = slope * x0 + b[k];
      if (k > 0) {
        b[k - 1] = h[k] + x0 * b[k];
      } else {
        value = h[0] + x0 * b[0];
      }
    }
    if (slope == 0.0f) break;
    const float step = value / slope;
    x0 = x0 - step;
    // The step is compared with its sign: any step that moves the estimate
    // upwards ends the search as well.
    if (step <= kNewtonStep) {
      converged = true;
      break;
    }
  }
  *x = x0;
  for (int k = 0; k < degree; ++k) h[k] = b[k];
  return converged && std::fabs(value) < kNewtonResidual;
}

// Ferrari's method for the monic form of h[0..4]; roots in the order the
// output interleaving expects (largest first when all four are real).
void quartic_roots(const float* h, float* root) {
  const float g3 = h[3] / h[4];
  const float g2 = h[2] / h[4];
  const float g1 = h[1] / h[4];
  const float g0 = h[0] / h[4];

  // Resolvent cubic y^3 - g2 y^2 + e1 y + e0 = 0, largest real root by the
  // trigonometric form.
  const float e1 = g3 * g1 - 4.0f * g0;
  const float e0 = 4.0f * g2 * g0 - g3 * g3 * g0 - g1 * g1;
  const float t = -g2 / 3.0f;
  const float alpha = e1 - g2 * g2 / 3.0f;
  const float beta = 2.0f * t * t * t - e1 * t + e0;
  const float sigma = std::sqrt(-alpha / 3.0f);
  const float cos_arg = 3.0f * beta / (2.0f * sigma * alpha);
  const float angle = static_cast<float>(std::acos(static_cast<double>(cos_arg))) / 3.0f;
  const float y = 2.0f * sigma * static_cast<float>(std::cos(static_cast<double>(angle))) - t;

  const float r = std::sqrt(g3 * g3 / 4.0f - g2 + y);
  const float e = (g3 * y / 2.0f - g1) / r;
  const float u = r - g3 / 2.0f;
  const float v = r + g3 / 2.0f;
  const float su = std::sqrt(u * u - 2.0f * (y - e));
  const float sv = std::sqrt(v * v - 2.0f * (y + e));
  root[0] = (u + su) / 2.0f;
  root[1] = (u - su) / 2.0f;
  root[2] = (-v + sv) / 2.0f;
  root[3] = (-v - sv) / 2.0f;
}

// Coefficients of x^0..x^m of F[m] + sum_{p=1..m} F[m-p] C_p(x), where
// C_p(2 cos w) = 2 cos(p w). Terms are added in ascending p and zero
// Chebyshev coefficients are skipped, so that for m = 5 the sums are exactly
// d0 - 2 d2 + 2 d4, d1 - 3 d3 + 5 d5, d2 - 4 d4, d3 - 5 d5, d4, d5.
//
// For m = 5 the same sums are written out (chebyshev_expand5), each term
// in the order the loop adds it, starting from the same 0 for k >= 1.
void chebyshev_expand5(const float* big_f, float* g) {
  g[0] = big_f[5];
  g[1] = 0.0f + big_f[4] * 1.0f;
  g[0] = g[0] + big_f[3] * -2.0f;
  g[2] = 0.0f + big_f[3] * 1.0f;
  g[1] = g[1] + big_f[2] * -3.0f;
  g[3] = 0.0f + big_f[2] * 1.0f;
  g[0] = g[0] + big_f[1] * 2.0f;
  g[2] = g[2] + big_f[1] * -4.0f;
  g[4] = 0.0f + big_f[1] * 1.0f;
  g[1] = g[1] + big_f[0] * 5.0f;
  g[3] = g[3] + big_f[0] * -5.0f;
  g[5] = 0.0f + big_f[0] * 1.0f;
}

void chebyshev_expand(const float* big_f, int m, float* g) {
  float prev[kMaxHalf + 1] = {};  // C_{p-1}
  float cur[kMaxHalf + 1] = {};   // C_p
  float next[kMaxHalf + 1];
  prev[0] = 2.0f;                 // C_0 = 2
  cur[1] = 1.0f;                  // C_1 = x
  for (int k = 0; k <= m; ++k) g[k] = 0.0f;
  g[0] = big_f[m];
  for (int p = 1; p <= m; ++p) {
    const float d = big_f[m - p];
    for (int k = 0; k <= p; ++k) {
      if (cur[k] != 0.0f) g[k] = g[k] + d * cur[k];
    }
    // C_{p+1} = x C_p - C_{p-1}
    for (int k = 0; k <= m; ++k) {
      const float shifted = k > 0 ? cur[k - 1] : 0.0f;
      next[k] = shifted - prev[k];
    }
    for (int k = 0; k <= m; ++k) {
      prev[k] = cur[k];
      cur[k] = next[k];
    }
  }
}

// Order is int, or std::integral_constant for the order fixed at compile
// time, which also takes the written-out Chebyshev sums.
template <typename Order>
constexpr bool fixed_order_ten() {
  if constexpr (std::is_same_v<Order, int>) {
    return false;
  } else {
    return Order::value == 10;
  }
}

template <typename Order>
int lpc_to_lsf_form(const float* a, Order order_arg, float rate, float* f) {
  constexpr bool kTen = fixed_order_ten<Order>();
  const int order = order_arg;
  if (order <= 0) return 1;
  if (order % 2 != 0 || order > kMaxOrder) {
    write_fallback(order, rate, f);
    return 1;
  }
  const int n = order;
  const int m = n / 2;

  // Sum and difference polynomials with their trivial roots at z = -1 and
  // z = 1 divided out; only the first half of each symmetric quotient.
  float f1[kMaxHalf + 1];
  float f2[kMaxHalf + 1];
  f1[0] = 1.0f;
  f2[0] = 1.0f;
  for (int k = 1; k <= m; ++k) {
    f1[k] = a[k] + a[n + 1 - k] - f1[k - 1];
    f2[k] = a[k] - a[n + 1 - k] + f2[k - 1];
  }

  float g1[kMaxHalf + 1];
  float g2[kMaxHalf + 1];
  if constexpr (kTen) {
    chebyshev_expand5(f1, g1);
    chebyshev_expand5(f2, g2);
  } else {
    chebyshev_expand(f1, m, g1);
    chebyshev_expand(f2, m, g2);
  }

  // Roots as x = 2 cos(w), descending (ascending frequency), alternating
  // between the two polynomials.
  float x_out[kMaxOrder];
  bool failed = false;
  int out = 0;
  const bool closed_form = n >= 8 && n <= 14;
  const int c_min = closed_form ? 4 : 1;
  float x = 2.0f;  // one running estimate, carried from search to search
  if constexpr (kTen) {
    // One round of the loop below: degree 5 down to the quartics.
    constexpr std::integral_constant<int, 5> kFive{};
    if (!newton_root(g1, kFive, &x)) failed = true;
    x_out[out++] = x;
    if (!newton_root(g2, kFive, &x)) failed = true;
    x_out[out++] = x;
  } else {
    for (int c = m; c > c_min; --c) {
      if (!newton_root(g1, c, &x)) failed = true;
      x_out[out++] = x;
      if (!newton_root(g2, c, &x)) failed = true;
      x_out[out++] = x;
    }
  }
  if (closed_form) {
    float r1[4];
    float r2[4];
    quartic_roots(g1, r1);
    quartic_roots(g2, r2);
    for (int k = 0; k < 4; ++k) {
      x_out[out++] = r1[k];
      x_out[out++] = r2[k];
    }
  } else {
    if (g1[1] == 0.0f || g2[1] == 0.0f) failed = true;
    x_out[out++] = -g1[0] / g1[1];
    x_out[out++] = -g2[0] / g2[1];
  }

  if (x_out[0] >= 2.0f || x_out[n - 1] <= -2.0f) failed = true;
  for (int i = 0; i < n; ++i) {
    // A quartic without four real roots gives NaN from its square roots or
    // the inverse cosine; the order checks below cannot see those.
    if (!std::isfinite(x_out[i])) failed = true;
    if (i > 0 && x_out[i] > x_out[i - 1]) failed = true;
  }
  if (failed) {
    write_fallback(n, rate, f);
    return 1;
  }
  const float hz_per_radian = rate * kInvTwoPi;
  for (int i = 0; i < n; ++i) {
    f[i] = static_cast<float>(std::acos(static_cast<double>(x_out[i] / 2.0f))) * hz_per_radian;
  }
  return 0;
}

// A(z) (a: order + 1 floats) from c[i] = -2 cos(w f[i]) of an even order
// of at most kMaxOrder.
template <typename Order>
void poly_from_cosines(const float* c, Order order_arg, float* a) {
  const int n = order_arg;
  const int m = n / 2;
  a[0] = 1.0f;
  // Half polynomials of the products of (1 + c z^-1 + z^-2) over the odd
  // (P) and even (Q) frequencies; the upper halves follow by symmetry.
  float p[kMaxHalf + 1] = {};
  float q[kMaxHalf + 1] = {};
  p[0] = 1.0f;
  p[1] = c[0];
  q[0] = 1.0f;
  q[1] = c[1];
  for (int k = 1; k < m; ++k) {
    const float cp = c[2 * k];
    const float cq = c[2 * k + 1];
    p[k + 1] = cp * p[k] + 2.0f * p[k - 1];
    q[k + 1] = cq * q[k] + 2.0f * q[k - 1];
    for (int j = k; j >= 2; --j) {
      p[j] = cp * p[j - 1] + p[j] + p[j - 2];
      q[j] = cq * q[j - 1] + q[j] + q[j - 2];
    }
    p[1] = p[1] + cp;
    q[1] = q[1] + cq;
  }

  // Put back the trivial roots: P times (1 + z^-1), Q times (1 - z^-1).
  for (int k = m; k >= 1; --k) {
    p[k] = p[k] + p[k - 1];
    q[k] = q[k] - q[k - 1];
  }
  for (int k = 1; k <= m; ++k) {
    a[k] = (p[k] + q[k]) * 0.5f;
    a[n + 1 - k] = (p[k] - q[k]) * 0.5f;
  }
}

template <typename Order>
void lsf_to_lpc_form(const float* f, Order order_arg, float period, float* a) {
  const int order = order_arg;
  if (order <= 0) return;
  a[0] = 1.0f;
  if (order % 2 != 0 || order > kMaxOrder) {
    // No symmetric split exists for these orders: leave a flat envelope.
    for (int k = 1; k <= order; ++k) a[k] = 0.0f;
    return;
  }
  const int n = order;
  const float w = 6.2831855f * period;  // radians per Hz

  float c[kMaxOrder];
  for (int i = 0; i < n; ++i) {
    // The product of two floats is exact in double; cos_to_float rounds
    // the library's cosine, and doubling before or after is exact.
    c[i] = -2.0f * cos_to_float(static_cast<double>(w) * static_cast<double>(f[i]));
  }
  poly_from_cosines(c, order_arg, a);
}

}  // namespace

int lpc_to_lsf(const float* a, int order, float rate, float* f) {
  if (order == 10) return lpc_to_lsf_form(a, std::integral_constant<int, 10>{}, rate, f);
  return lpc_to_lsf_form(a, order, rate, f);
}

void lsf_to_lpc(const float* f, int order, float period, float* a) {
  if (order == 10) {
    lsf_to_lpc_form(f, std::integral_constant<int, 10>{}, period, a);
    return;
  }
  lsf_to_lpc_form(f, order, period, a);
}

void lsf_cosines_to_lpc10(const float* c, float* a) { poly_from_cosines(c, std::integral_constant<int, 10>{}, a); }

void lsf_to_lpc10_plain(const float* f, float period, float* a) {
  lsf_to_lpc_form(f, std::integral_constant<int, 10>{}, period, a);
}

int lpc_to_lsf_general(const float* a, int order, float rate, float* f) { return lpc_to_lsf_form(a, order, rate, f); }

void lsf_to_lpc_general(const float* f, int order, float period, float* a) { lsf_to_lpc_form(f, order, period, a); }

}  // namespace nb57
