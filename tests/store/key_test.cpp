// Tests of the two key comparisons and the sort image.
#include "store/key.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include "tests/support/fixtures.h"
#include "tests/support/unit_helpers.h"

namespace {

using fixtures::star;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NAN_KEY = std::numeric_limits<double>::quiet_NaN();

struct CompareCase {
  const char* label;
  double a;
  double b;
  int expected;
};

TEST(CompareKeyExact, OrdersNumbersAndTreatsZerosAndNaNsAsEqual) {
  const CompareCase cases[] = {
      {"1 vs 2", 1.0, 2.0, -1},
      {"2 vs 1", 2.0, 1.0, 1},
      {"+0 vs -0", 0.0, -0.0, 0},
      {"-0 vs +0", -0.0, 0.0, 0},
      {"NaN vs 1", NAN_KEY, 1.0, 0},
      {"1 vs NaN", 1.0, NAN_KEY, 0},
      {"NaN vs NaN", NAN_KEY, NAN_KEY, 0},
      {"-inf vs +inf", -INF, INF, -1},
      {"+inf vs +inf", INF, INF, 0},
      {"keys 1e-06 apart are not equal", 1.0, 1.000001, -1},
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(compareKeyExact(star(c.a, "x"), star(c.b, "y")), c.expected)
        << c.label;
  }
}

TEST(CompareKeyNear, IsZeroOnlyStrictlyWithinTheTolerance) {
  const CompareCase cases[] = {
      {"half the tolerance", 0.000005, 0.0, 0},
      {"exactly the tolerance above", 1e-05, 0.0, 1},
      {"exactly the tolerance below", 0.0, 1e-05, -1},
      {"+0 vs -0", 0.0, -0.0, 0},
      {"near at 10", 10.000011, 10.000008, 0},
      {"far above", 2.0, 1.0, 1},
      {"far below", 1.0, 2.0, -1},
      {"+inf vs +inf", INF, INF, -1},
      {"-inf vs -inf", -INF, -INF, -1},
      {"+inf vs 1", INF, 1.0, 1},
      {"1 vs +inf", 1.0, INF, -1},
      {"NaN key", NAN_KEY, 1.0, -1},
      {"NaN element", 1.0, NAN_KEY, -1},
      {"NaN vs NaN", NAN_KEY, NAN_KEY, -1},
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(compareKeyNear(star(c.a, "x"), star(c.b, "y")), c.expected)
        << c.label;
  }
}

TEST(CompareKeyNear, ReadsOnlyTheKeys) {
  EXPECT_EQ(compareKeyNear(star(3.0, "one label"), star(3.0, "another")), 0);
  EXPECT_EQ(compareKeyExact(star(3.0, "one label"), star(3.0, "another")), 0);
}

TEST(CompareKeyNear, RemovedMarkerIsNearZero) {
  StarmapEntry removed = star("Removed:", "gone");
  EXPECT_EQ(compareKeyNear(star(0.0, ""), removed), 0) << "+0";
  EXPECT_EQ(compareKeyNear(star(-0.0, ""), removed), 0) << "-0";
  EXPECT_EQ(compareKeyNear(star(0.000009, ""), removed), 0) << "9e-06";
  EXPECT_EQ(compareKeyNear(star(1.0, ""), removed), 1) << "1";
}

// Two keys below 2e-5 whose exact difference lies just under the tolerance
// while the difference rounded to binary64 is the tolerance itself.
TEST(CompareKeyNear, FormsTheDifferenceInExtendedPrecision) {
  if (std::numeric_limits<long double>::digits < 64) {
    GTEST_SKIP() << "long double has no 64-bit significand here";
  }
  const double key = 0x1.a36e2eb1c432dp-17;      // about 1.25e-05
  const double element = 0x1.4f8b588e368f1p-19;  // about 2.5e-06
  ASSERT_GE(key - element, KEY_TOLERANCE) << "binary64 difference";
  ASSERT_LT(static_cast<long double>(key) - static_cast<long double>(element),
            static_cast<long double>(KEY_TOLERANCE))
      << "extended difference";
  EXPECT_EQ(compareKeyNear(star(key, ""), star(element, "")), 0);
  EXPECT_EQ(compareKeyNear(star(element, ""), star(key, "")), 0);
}

// The near test formed wholly in double-extended precision, as the system
// defines it: the reference for compareKeyNear's binary64 shortcut.
int extendedNear(double x, double y) {
  long double d = static_cast<long double>(x) - static_cast<long double>(y);
  if (d < 0) d = -d;
  if (d < static_cast<long double>(KEY_TOLERANCE)) return 0;
  return x > y ? 1 : -1;
}

// The same rule with the difference rounded to binary64 first.
int binary64Near(double x, double y) {
  double d = x - y;
  if (d < 0) d = -d;
  if (d < KEY_TOLERANCE) return 0;
  return x > y ? 1 : -1;
}

double stepsFrom(double value, int steps) {
  double toward = steps < 0 ? -INF : INF;
  for (int i = 0; i < (steps < 0 ? -steps : steps); ++i)
    value = std::nextafter(value, toward);
  return value;
}

// Pairs around the tolerance boundary, where the two precisions part: for
// keys of many magnitudes, both signs and mixed signs, elements a few
// binary64 steps either side of key - tolerance and key + tolerance.
TEST(CompareKeyNear, AgreesWithTheExtendedRuleAtTheToleranceBoundary) {
  if (std::numeric_limits<long double>::digits < 64) {
    GTEST_SKIP() << "long double has no 64-bit significand here";
  }
  const double keys[] = {0.0,     1e-300,   3e-06,     5e-06,
                         7.3e-06, 9.99e-06, 1e-05,     1.25e-05,
                         1.7e-05, 1.99e-05, 2e-05,     2.01e-05,
                         3e-05,   1.0,      10.000011, 1e10};
  int parted = 0;  // pairs on which binary64 alone would decide otherwise
  for (double magnitude : keys) {
    for (double key : {magnitude, -magnitude}) {
      for (double offset : {KEY_TOLERANCE, -KEY_TOLERANCE}) {
        double centre = key - offset;
        for (int steps = -4; steps <= 4; ++steps) {
          double element = stepsFrom(centre, steps);
          for (auto [x, y] :
               {std::pair{key, element}, std::pair{element, key}}) {
            int expected = extendedNear(x, y);
            parted += binary64Near(x, y) != expected;
            EXPECT_EQ(compareKeyNear(star(x, ""), star(y, "")), expected)
                << std::hexfloat << x << " vs " << y;
          }
        }
      }
    }
  }
  EXPECT_GT(parted, 0) << "the table holds no pair where precision matters";
}

// Millions of pairs, most of them within a few binary64 steps of the
// boundary at magnitudes where the precisions part, the rest arbitrary bit
// patterns: compareKeyNear gives the extended rule's result on every one.
TEST(CompareKeyNear, AgreesWithTheExtendedRuleOnRandomPairs) {
  if (std::numeric_limits<long double>::digits < 64) {
    GTEST_SKIP() << "long double has no 64-bit significand here";
  }
  std::mt19937_64 pick(12);
  std::uniform_real_distribution<double> small(-3e-05, 3e-05);
  constexpr int PAIRS = 4000000;
  int mismatches = 0;
  int parted = 0;
  for (int i = 0; i < PAIRS; ++i) {
    double x;
    double y;
    switch (i % 4) {
      case 0:  // arbitrary bits: NaNs, infinities, subnormals, huge values
        x = std::bit_cast<double>(pick());
        y = std::bit_cast<double>(pick());
        break;
      case 1:  // arbitrary bits near each other
        x = std::bit_cast<double>(pick());
        y = std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) ^
                                  (pick() >> (pick() % 64)));
        break;
      default: {  // small keys, the element near key -+ tolerance
        x = small(pick);
        double offset = pick() % 2 ? KEY_TOLERANCE : -KEY_TOLERANCE;
        y = stepsFrom(x - offset, static_cast<int>(pick() % 9) - 4);
        if (pick() % 2) std::swap(x, y);
        break;
      }
    }
    int expected = extendedNear(x, y);
    parted += binary64Near(x, y) != expected;
    if (compareKeyNear(star(x, ""), star(y, "")) != expected &&
        ++mismatches <= 10) {
      ADD_FAILURE() << std::hexfloat << x << " vs " << y;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(parted, 1000) << "too few pairs where precision matters";
}

struct ImageKey {
  const char* label;
  std::string bytes;
};

// Keys in ascending sort order; a key marked `sameAsPrevious` sorts equal
// to the one before it.
TEST(SortImage, OrdersInfinitiesNumbersZerosAndNaNs) {
  struct Step {
    ImageKey key;
    bool sameAsPrevious;
  };
  using fixtures::keyBytes;
  using unit::keyFromBits;
  const Step steps[] = {
      {{"-inf", keyBytes(-INF)}, false},
      {{"-max", keyBytes(-std::numeric_limits<double>::max())}, false},
      {{"-1", keyBytes(-1.0)}, false},
      {{"-denormal min", keyBytes(-std::numeric_limits<double>::denorm_min())},
       false},
      {{"-0", keyBytes(-0.0)}, false},
      {{"+0", keyBytes(0.0)}, true},
      {{"+denormal min", keyBytes(std::numeric_limits<double>::denorm_min())},
       false},
      {{"Removed:", "Removed:"}, false},
      {{"1", keyBytes(1.0)}, false},
      {{"next above 1", keyBytes(std::nextafter(1.0, 2.0))}, false},
      {{"+max", keyBytes(std::numeric_limits<double>::max())}, false},
      {{"+inf", keyBytes(INF)}, false},
      {{"quiet NaN", keyFromBits(0x7FF8000000000000)}, false},
      {{"signalling NaN", keyFromBits(0x7FF0000000000001)}, true},
      {{"negative NaN", keyFromBits(0xFFF8000000000000)}, true},
      {{"all ones", keyFromBits(0xFFFFFFFFFFFFFFFF)}, true},
  };
  for (std::size_t i = 1; i < std::size(steps); ++i) {
    const Step& before = steps[i - 1];
    const Step& now = steps[i];
    std::uint64_t a = sortImage(star(before.key.bytes, "").key);
    std::uint64_t b = sortImage(star(now.key.bytes, "").key);
    std::string label =
        std::string(before.key.label) + " then " + now.key.label;
    if (now.sameAsPrevious) {
      EXPECT_EQ(a, b) << label;
    } else {
      EXPECT_LT(a, b) << label;
    }
  }
}

TEST(SortImage, AgreesWithCompareKeyExactOnNumbers) {
  const double keys[] = {-INF,   -1e300, -2.5, -1e-300, -0.0, 0.0,
                         1e-310, 1e-05,  3.0,  1e300,   INF};
  for (double a : keys) {
    for (double b : keys) {
      std::uint64_t x = sortImage(star(a, "").key);
      std::uint64_t y = sortImage(star(b, "").key);
      int byImage = x < y ? -1 : (x > y ? 1 : 0);
      EXPECT_EQ(byImage, compareKeyExact(star(a, ""), star(b, "")))
          << a << " vs " << b;
    }
  }
}

}  // namespace
