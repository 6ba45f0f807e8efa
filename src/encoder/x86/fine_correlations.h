// SPDX-License-Identifier: Apache-2.0
// The parts of the fine search's wide forms that are the same at every
// register width: the frame in double with zeros past its end (read only by
// unused lanes), each lag's own tail and the head energies in scalar code
// after the wide sums, and the lag ranges a 12-lag form takes.
#pragma once

#include "records/frame_params.h"

namespace nb57::fine_search {

constexpr int kLags = 12;  // lags lo .. lo + 11 in one pass

// Whether a wide form takes lags lo .. hi of an n-sample frame.
inline bool fits(int n, int lo, int hi) { return lo >= 0 && hi - lo < kLags && hi < n && n <= kFrameSamples; }

// yd[0..n) = y widened, yd[n..n+16) = 0.
inline void widen(const float* y, int n, double* yd) {
  for (int i = 0; i < n; ++i) yd[i] = static_cast<double>(y[i]);
  for (int i = n; i < n + 16; ++i) yd[i] = 0.0;
}

// accR and accT hold lag lo + j's correlation and tail energy over the first
// `common` = n - hi terms, prefix the sum of those terms' squares: each lag's
// own remaining terms are added in index order, then the head energies are
// read off the running sum as it passes each lag's length.
inline void finish(const double* yd, int n, int lo, int hi, const double* accR, const double* accT, double prefix,
                   float* r, float* head, float* tail) {
  const int common = n - hi;
  for (int k = lo; k <= hi; ++k) {
    double a = accR[k - lo];
    double e = accT[k - lo];
    for (int i = common; i < n - k; ++i) {
      a += yd[i] * yd[i + k];
      e += yd[k + i] * yd[k + i];
    }
    r[k] = static_cast<float>(a);
    tail[k] = static_cast<float>(e);
  }
  // prefix is now the sum of the first n - hi squares: hi's head; each
  // further square gives the head of the next shorter lag.
  head[hi] = static_cast<float>(prefix);
  for (int i = common; i < n - lo; ++i) {
    prefix += yd[i] * yd[i];
    head[n - (i + 1)] = static_cast<float>(prefix);
  }
}

}  // namespace nb57::fine_search
