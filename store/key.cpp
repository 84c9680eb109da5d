// Key comparisons. The handling of NaN and -0.0 is decided here, once.
#include "store/key.h"

#include <cmath>
#include <limits>

namespace {

// The system forms the near difference in double-extended precision.
// Where long double has no 64-bit significand (MSVC), binary64 is used;
// the results differ only for keys both below about 2e-5 in magnitude whose
// exact difference lies within one binary64 step of the tolerance.
using NearFloat =
    std::conditional_t<std::numeric_limits<long double>::digits >= 64,
                       long double, double>;

}  // namespace

int compareKeyExact(const StarmapEntry& a, const StarmapEntry& b) {
  double x = keyAsNumber(a.key);
  double y = keyAsNumber(b.key);
  if (x < y) return -1;
  if (x > y) return 1;
  return 0;
}

int compareKeyNearExtended(double key, double element) {
  NearFloat d = static_cast<NearFloat>(key) - static_cast<NearFloat>(element);
  if (d < 0) d = -d;
  // A NaN difference fails both tests below and gives -1.
  if (d < static_cast<NearFloat>(KEY_TOLERANCE)) return 0;
  if (key > element) return 1;
  return -1;
}
