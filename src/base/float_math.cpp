// SPDX-License-Identifier: Apache-2.0
#include "base/float_math.h"

#include <cmath>

namespace nb57 {
namespace float_math_detail {

float library_cos(double x) { return static_cast<float>(std::cos(x)); }

}  // namespace float_math_detail
}  // namespace nb57
