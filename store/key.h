// The two ways in which starmap keys are compared as numbers, and the sort
// order built on them.
#pragma once

#include <cstdint>

#include "store/record.h"

// The tolerance within which two starmap keys are one key: the
// binary64 value nearest to 10^-5.
inline constexpr double KEY_TOLERANCE = 1e-05;

// The sort comparison: -1 when a's key < b's key, 1 when greater, 0 when
// equal (+0.0 and -0.0 included) and whenever either key is a NaN. Reads
// only the keys.
int compareKeyExact(const StarmapEntry& a, const StarmapEntry& b);

// Equality within KEY_TOLERANCE: 0 when |key - element| < KEY_TOLERANCE,
// else 1 when key > element, else -1 (also for every NaN difference: a NaN
// key, or both keys the same infinity). The difference is formed in the x87
// 80-bit extended format where long double is that format, and compared
// with the binary64 tolerance without rounding; elsewhere it is formed in
// binary64. Reads only the keys.
int compareKeyNear(const StarmapEntry& key, const StarmapEntry& element);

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
