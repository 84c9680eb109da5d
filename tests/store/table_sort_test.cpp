// Tests of the table order: sortByKey at every size, stable, with or without
// its scratch storage.
#include "store/table_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/testing/fault_seam.h"
#include "store/key.h"
#include "tests/support/fixtures.h"
#include "tests/support/store_saves.h"
#include "tests/support/threads_refused.h"
#include "tests/support/unit_helpers.h"

namespace {

using fixtures::star;
using store_saves::appendSorted;
using unit::makeTable;
using unit::starsWithKeys;
using unit::tableBytes;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NAN_KEY = std::numeric_limits<double>::quiet_NaN();

// The records of a table as sorted byte strings, to compare multisets.
std::vector<std::string> recordSet(const StarmapTable& table) {
  std::vector<std::string> set;
  for (std::int64_t i = 0; i < table.count; ++i) {
    set.emplace_back(reinterpret_cast<const char*>(&table.records[i]),
                     sizeof(StarmapEntry));
  }
  std::sort(set.begin(), set.end());
  return set;
}

// Numbers ascending (-0 and +0 equal) and every NaN after the last number.
void expectSorted(const StarmapTable& table, const std::string& label) {
  bool nanSeen = false;
  for (std::int64_t i = 0; i < table.count; ++i) {
    double key = keyAsNumber(table.records[i].key);
    if (std::isnan(key)) {
      nanSeen = true;
      continue;
    }
    EXPECT_FALSE(nanSeen) << label << ": number after a NaN at " << i;
    if (i > 0 && !std::isnan(keyAsNumber(table.records[i - 1].key))) {
      EXPECT_LE(keyAsNumber(table.records[i - 1].key), key)
          << label << ": at " << i;
    }
  }
}

TEST(SortByKey, OrdersNumbersPutsNaNsLastAndKeepsEveryRecord) {
  struct Case {
    const char* label;
    std::vector<std::string> keys;
  };
  using fixtures::keyBytes;
  using unit::keyFromBits;
  const std::string nan = keyBytes(NAN_KEY);
  const std::string negativeNan = keyFromBits(0xFFF8000000000000);
  const std::string signallingNan = keyFromBits(0x7FF0000000000001);
  const Case cases[] = {
      {"out of order", {keyBytes(3), keyBytes(1), keyBytes(2)}},
      {"zeros of both signs",
       {keyBytes(0.0), keyBytes(1), keyBytes(-0.0), keyBytes(-1), keyBytes(0.0),
        keyBytes(-0.0)}},
      {"NaNs first", {nan, negativeNan, keyBytes(2), keyBytes(-1)}},
      {"NaNs between",
       {keyBytes(5), nan, keyBytes(-INF), signallingNan, keyBytes(INF),
        keyBytes(0.0), negativeNan, keyBytes(-0.0)}},
      {"only NaNs", {nan, signallingNan, negativeNan}},
      {"equal keys", {keyBytes(7), keyBytes(7), keyBytes(7), keyBytes(6)}},
      {"Removed: among zeros", {"Removed:", keyBytes(0.0), keyBytes(1e-30)}},
  };
  for (const Case& c : cases) {
    std::vector<StarmapEntry> records;
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      records.push_back(star(c.keys[i], "r" + std::to_string(i)));
    }
    StarmapTable table = makeTable(records, std::ssize(records));
    StarmapTable original = makeTable(records, std::ssize(records));
    sortByKey(table);
    EXPECT_EQ(recordSet(table), recordSet(original)) << c.label;
    expectSorted(table, c.label);
  }
}

TEST(SortByKey, SurvivesManyRandomKeysWithNaNs) {
  std::mt19937_64 pick(20240601);
  std::vector<StarmapEntry> records;
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = pick();
    if (i % 7 == 0) bits |= 0x7FF0000000000001;   // a NaN, any sign
    if (i % 11 == 0) bits &= 0x8000000000000000;  // a zero, any sign
    records.push_back(star(unit::keyFromBits(bits), std::to_string(i)));
  }
  StarmapTable table = makeTable(records, std::ssize(records));
  StarmapTable original = makeTable(records, std::ssize(records));
  sortByKey(table);
  EXPECT_EQ(recordSet(table), recordSet(original));
  expectSorted(table, "random");
}

TEST(SortByKey, LeavesTheSlotsAboveCountAlone) {
  StarmapTable table = makeTable(starsWithKeys({3, 2, 1, 0}), 4);
  table.count = 2;  // records 2 and 3 are now spare slots
  sortByKey(table);
  EXPECT_EQ(tableBytes(table),
            fixtures::bytesOf({star(2, "record 1"), star(3, "record 0")}));
  table.count = 4;
  EXPECT_EQ(keyAsNumber(table.records[2].key), 1.0);
  EXPECT_EQ(keyAsNumber(table.records[3].key), 0.0);
}

// Stability is what makes the order check at load and the linear merge
// exact: a sorted table stays as it is, ties keep their order.
TEST(SortByKey, KeepsTheOrderOfEqualKeysAtEverySize) {
  std::mt19937_64 pick(7);
  for (int n : {5, 64, 65, 3000}) {
    std::vector<StarmapEntry> records;
    for (int i = 0; i < n; ++i) {
      std::uint64_t bits =
          std::bit_cast<std::uint64_t>(static_cast<double>(pick() % 20) - 10.0);
      if (pick() % 5 == 0) bits = 0x7FF8000000000000 + pick() % 3;  // NaNs
      if (pick() % 5 == 0) bits = pick() % 2 ? 0 : 0x8000000000000000;
      records.push_back(star(unit::keyFromBits(bits), std::to_string(i)));
    }
    std::vector<StarmapEntry> expected = records;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const StarmapEntry& a, const StarmapEntry& b) {
                       return sortImage(a.key) < sortImage(b.key);
                     });
    StarmapTable table = makeTable(records, std::ssize(records));
    sortByKey(table);
    EXPECT_EQ(tableBytes(table), fixtures::bytesOf(expected)) << n;
    EXPECT_TRUE(isSortedByKey(table)) << n;

    // Appending a batch and merging it in gives what a stable sort of the
    // appended table gives, capacity included.
    StarmapTable merged = makeTable(expected, std::ssize(expected) + 1024);
    StarmapTable added = makeTable(records, std::ssize(records));
    StarmapTable plain = makeTable(expected, std::ssize(expected) + 1024);
    ASSERT_TRUE(appendEntries(plain, records.data(), std::ssize(records)));
    std::stable_sort(plain.records, plain.records + plain.count,
                     [](const StarmapEntry& a, const StarmapEntry& b) {
                       return sortImage(a.key) < sortImage(b.key);
                     });
    ASSERT_TRUE(appendSorted(merged, added, isSortedByKey(merged)));
    EXPECT_EQ(tableBytes(merged), tableBytes(plain)) << n;
    EXPECT_EQ(merged.capacity, plain.capacity) << n;

    // Onto a table out of order too: the appended table, sorted.
    std::vector<StarmapEntry> twice = records;
    twice.insert(twice.end(), records.begin(), records.end());
    std::stable_sort(twice.begin(), twice.end(),
                     [](const StarmapEntry& a, const StarmapEntry& b) {
                       return sortImage(a.key) < sortImage(b.key);
                     });
    StarmapTable unsorted = makeTable(records, std::ssize(records));
    StarmapTable again = makeTable(records, std::ssize(records));
    ASSERT_TRUE(appendSorted(unsorted, again, isSortedByKey(unsorted)));
    EXPECT_EQ(tableBytes(unsorted), fixtures::bytesOf(twice)) << n;
  }
}

// A table in order but for a few records, as a saved section 2 with
// records keyed "Removed:" among the others: the sort lifts those out and
// merges them back, and must give the stable order all the same, ties
// between a lifted record and the others included.
TEST(SortByKey, GivesTheStableOrderOfAMostlySortedTable) {
  std::mt19937_64 pick(99);
  auto image = [](const StarmapEntry& a, const StarmapEntry& b) {
    return sortImage(a.key) < sortImage(b.key);
  };
  struct Case {
    int n;
    int strayEvery;  // about 1 record in this many is out of place
    bool bigFirst;   // the largest key first, so that nearly all stray
  };
  const Case cases[] = {{65, 30, false},     {100, 25, false},
                        {3000, 30, false},   {100000, 40, false},
                        {100000, 100, true}, {3000, 1, false}};
  for (const Case& c : cases) {
    std::vector<StarmapEntry> records;
    for (int i = 0; i < c.n; ++i) {
      // Few distinct keys, so that equal keys meet across the strays.
      double key = static_cast<double>(i / 7);
      std::string bytes = fixtures::keyBytes(key);
      if (pick() % c.strayEvery == 0) {
        switch (pick() % 4) {
          case 0:
            bytes = "Removed:";
            break;
          case 1:
            bytes = fixtures::keyBytes(-0.0);
            break;
          case 2:
            bytes =
                fixtures::keyBytes(static_cast<double>(pick() % (i / 7 + 1)));
            break;
          default:
            bytes = fixtures::keyBytes(key + 1);
            break;  // too big
        }
      }
      // NaNs last, and in a large table one near the end, behind which
      // the rest stray.
      if ((c.n > 1000 && i == c.n - 10) || i >= c.n - 3)
        bytes = fixtures::keyBytes(NAN_KEY);
      if (c.bigFirst && i == 0) bytes = fixtures::keyBytes(INF);
      records.push_back(star(bytes, std::to_string(i)));
    }
    std::vector<StarmapEntry> expected = records;
    std::stable_sort(expected.begin(), expected.end(), image);
    StarmapTable table = makeTable(records, std::ssize(records) + 5);
    sortByKey(table);
    EXPECT_EQ(tableBytes(table), fixtures::bytesOf(expected)) << c.n;
  }
}

#if defined(STARMAP_FAULT_SEAM)
// The sort's scratch storage is a help, not a need: with each of its
// allocations refused in turn it gives the same stable order, for a table
// that is one run but for a few records (one below every other) and for
// one in no order at all.
TEST(SortByKey, GivesTheSameOrderWhicheverAllocationIsRefused) {
  std::mt19937_64 pick(5);
  std::vector<StarmapEntry> mostly;
  std::vector<StarmapEntry> shuffled;
  for (int i = 0; i < 300; ++i) {
    // Two strays: one equal to records before it, one below them all.
    double key = i == 250 ? -5.0 : i == 100 ? 10.0 : i / 3;
    mostly.push_back(star(key, std::to_string(i)));
    shuffled.push_back(
        star(static_cast<double>(pick() % 50), std::to_string(i)));
  }
  for (const auto* records : {&mostly, &shuffled}) {
    const char* label = records == &mostly ? "mostly sorted" : "shuffled";
    std::vector<StarmapEntry> expected = *records;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const StarmapEntry& a, const StarmapEntry& b) {
                       return sortImage(a.key) < sortImage(b.key);
                     });
    StarmapTable clean = makeTable(*records, std::ssize(*records));
    fault_seam::arm({});
    sortByKey(clean);
    std::uint64_t allocations = fault_seam::allocationCount();
    EXPECT_EQ(tableBytes(clean), fixtures::bytesOf(expected)) << label;
    ASSERT_GT(allocations, 0U) << label;
    for (std::uint64_t n = 1; n <= allocations; ++n) {
      StarmapTable table = makeTable(*records, std::ssize(*records));
      fault_seam::Plan plan;
      plan.refuseAllocation = n;
      fault_seam::arm(plan);
      sortByKey(table);
      fault_seam::disarm();
      EXPECT_TRUE(fault_seam::fired()) << label << ", allocation " << n;
      EXPECT_EQ(tableBytes(table), fixtures::bytesOf(expected))
          << label << ", allocation " << n;
    }
  }
}
#endif

}  // namespace

namespace {

// A large table is checked in parts on threads of their own: a pair out of
// order is found wherever it lies, also across the border of two parts,
// with threads and without.
TEST(IsSortedByKey, FindsOnePairOutOfOrderAnywhereInALargeTable) {
  constexpr std::int64_t N = (std::int64_t{1} << 22) + 3;  // four parts
  StarmapTable table = makeTable(std::vector<StarmapEntry>{}, N);
  for (std::int64_t i = 0; i < N; ++i)
    table.records[i] = star(static_cast<double>(i), "");
  table.count = N;
  for (bool refused : unit::threadModes()) {
    unit::ThreadsRefused threads(refused);
    EXPECT_TRUE(isSortedByKey(table)) << refused;
    // Each border between parts (k * N / 4), both sides of it, and inside.
    for (std::int64_t at : {std::int64_t{1}, N / 4 - 1, N / 4, N / 4 + 1, N / 2,
                            3 * N / 4, N / 3, N - 1}) {
      StarmapEntry kept = table.records[at];
      table.records[at] = star(-1.0, "");
      EXPECT_FALSE(isSortedByKey(table)) << at << " " << refused;
      table.records[at] = kept;
    }
  }
}

}  // namespace

namespace {

// A large table is split by the highest byte that differs among its keys
// and sorted in parts at once: the stable order all the same, whatever
// byte that is and however unevenly the records fall into its buckets.
TEST(SortByKey, SortsALargeTableInPartsInTheStableOrder) {
  constexpr int N = 300'000;
  std::mt19937_64 pick(99);
  struct Pattern {
    const char* name;
    std::uint64_t (*bits)(std::mt19937_64&, int);
  };
  const Pattern PATTERNS[] = {
      {"any bits, NaNs and zeros",
       [](std::mt19937_64& g, int i) -> std::uint64_t {
         std::uint64_t bits = g();
         if (i % 7 == 0) bits |= 0x7FF0000000000001;
         if (i % 11 == 0) bits &= 0x8000000000000000;
         return bits;
       }},
      {"a narrow range with repeats",
       [](std::mt19937_64& g, int) -> std::uint64_t {
         return std::bit_cast<std::uint64_t>(1e6 +
                                             static_cast<double>(g() % 5000));
       }},
      {"one key but for a few",
       [](std::mt19937_64& g, int) -> std::uint64_t {
         return std::bit_cast<std::uint64_t>(g() % 1000 == 0 ? 3.0 : 2.0);
       }},
      {"one key",
       [](std::mt19937_64&, int) -> std::uint64_t {
         return std::bit_cast<std::uint64_t>(2.0);
       }},
  };
  for (const Pattern& pattern : PATTERNS) {
    std::vector<StarmapEntry> records;
    records.reserve(N);
    for (int i = 0; i < N; ++i) {
      records.push_back(
          star(unit::keyFromBits(pattern.bits(pick, i)), std::to_string(i)));
    }
    std::vector<StarmapEntry> expected = records;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const StarmapEntry& a, const StarmapEntry& b) {
                       return sortImage(a.key) < sortImage(b.key);
                     });
    for (bool refused : unit::threadModes()) {
      unit::ThreadsRefused threads(refused);
      StarmapTable table = makeTable(records, N);
      sortByKey(table);
      // The first record out of place, rather than 9.6 MB of bytes.
      auto sorted = std::span(table.records, N);
      auto [got, want] =
          std::mismatch(sorted.begin(), sorted.end(), expected.begin(),
                        [](const StarmapEntry& x, const StarmapEntry& y) {
                          return std::memcmp(&x, &y, sizeof x) == 0;
                        });
      EXPECT_EQ(got - sorted.begin(), N)
          << pattern.name << (refused ? ", threads refused" : "");
    }
  }
}

}  // namespace
