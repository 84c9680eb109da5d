// The two ways in which starmap keys are compared as numbers, and the sort
// order built on them.
#pragma once

#include <bit>
#include <cstdint>

#include "store/record.h"

// The tolerance within which two starmap keys are one key: the
// binary64 value nearest to 10^-5.
inline constexpr double KEY_TOLERANCE = 1e-05;

// The sort comparison: -1 when a's key < b's key, 1 when greater, 0 when
// equal (+0.0 and -0.0 included) and whenever either key is a NaN. Reads
// only the keys.
int compareKeyExact(const StarmapEntry& a, const StarmapEntry& b);

// compareKeyNear for keys whose binary64 difference in magnitude is exactly
// KEY_TOLERANCE: the difference formed in the x87 80-bit extended format
// where long double is that format (in binary64 elsewhere), compared with
// the tolerance without rounding.
int compareKeyNearExtended(double key, double element);

// Equality within KEY_TOLERANCE: 0 when |key - element| < KEY_TOLERANCE,
// else 1 when key > element, else -1 (also for every NaN difference: a NaN
// key, or both keys the same infinity). The difference is formed in the x87
// 80-bit extended format where long double is that format, and compared
// with the binary64 tolerance without rounding; elsewhere it is formed in
// binary64. Reads only the keys.
//
// Inline, and decided in binary64 wherever binary64 decides it. Both
// roundings of the exact difference D are monotonic and the tolerance T is
// a value of both formats. A binary64 difference above T means D > T. One
// below T means D < T and D at most halfway from the binary64 value below T
// to T; that halfway point is a value of the extended format, so the
// extended difference lies below T as well. Only a binary64 difference of
// exactly T leaves the extended one open.
inline int compareKeyNear(const StarmapEntry& key,
                          const StarmapEntry& element) {
  double x = keyAsNumber(key.key);
  double y = keyAsNumber(element.key);
  double d = x - y;
  if (d < 0) d = -d;
  if (d < KEY_TOLERANCE) return 0;
  if (d == KEY_TOLERANCE) return compareKeyNearExtended(x, y);
  // Also a NaN difference, which gives -1 as x > y is false.
  return x > y ? 1 : -1;
}

// An unsigned image of a key whose integer order is the sort order: numbers
// ascending, -0.0 and +0.0 one value, every NaN one value after all numbers.
// It agrees with compareKeyExact on every pair without a NaN. Inline: the
// sort, the order check and the merge compute it for every record.
inline std::uint64_t sortImage(const std::uint8_t* key) {
  constexpr std::uint64_t SIGN = std::uint64_t{1} << 63;
  constexpr std::uint64_t INFINITY_BITS = std::uint64_t{0x7FF} << 52;
  std::uint64_t bits = loadLittleEndian64(key);
  std::uint64_t magnitude = bits & ~SIGN;
  // Above the bits of +infinity lie only NaNs.
  if (magnitude > INFINITY_BITS) return ~std::uint64_t{0};  // after all
  if (magnitude == 0) return SIGN;  // -0.0 sorts as +0.0
  // Negative numbers: flip all bits so larger magnitudes come first;
  // positive numbers: set the sign bit so they follow every negative one.
  // +infinity maps to 0xFFF0..., below the NaN image.
  return (bits & SIGN) ? ~bits : (bits | SIGN);
}

// The number that the sort image `image` of a number stands for (both
// zeros as +0.0, which every comparison treats as -0.0): the inverse of
// sortImage on numbers. Not for the NaN image.
inline double queryKey(std::uint64_t image) {
  constexpr std::uint64_t SIGN = std::uint64_t{1} << 63;
  return std::bit_cast<double>((image & SIGN) ? image ^ SIGN : ~image);
}
