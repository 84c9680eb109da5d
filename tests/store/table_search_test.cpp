// Tests of the lookups: findNear's probe path and the batched
// findNearManyInBoth.
#include "store/table_search.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/testing/fault_seam.h"
#include "store/key.h"
#include "store/table_sort.h"
#include "tests/support/fixtures.h"
#include "tests/support/threads_refused.h"
#include "tests/support/unit_helpers.h"

namespace {

using fixtures::star;
using unit::makeTable;
using unit::starsWithKeys;
using unit::tableBytes;

constexpr double INF = std::numeric_limits<double>::infinity();
// By IEEE rules any difference that involves a NaN is itself NaN and compares false with every
// bound, so a NaN is near nothing, not even a NaN with the same bits.
constexpr double NAN_KEY = std::numeric_limits<double>::quiet_NaN();

// One row of the probe table. The order of `records` matters because the test does not sort them:
// a row written out of order would send the search down a meaningless path.
struct ProbeCase {
  const char* label;
  std::vector<StarmapEntry> records;  // in sorted order
  // Held as raw key bytes rather than as a double, so that a row can tell -0 from +0 or use plain
  // text as its key.
  std::string key;
  int expected;  // index of the record found, -1 for none
};

TEST(FindNear, ReturnsTheFirstNearRecordOnItsProbePath) {
  using fixtures::keyBytes;
  // Expected indices follow from bisection that stops at the first record less than 1e-05 away. In
  // the first row the middle of three is index 1, 10.000008, which is 3e-06 from the key and is
  // returned although index 2 is only 1e-06 away. With two records the middle rounds down to index
  // 0. Infinities find nothing because inf - inf is NaN. The eight characters "Removed:", read as
  // a little-endian double, make a positive number of about 2e-27, hence near both zeros and
  // 9e-06.
  const ProbeCase cases[] = {
      {"first probe is near though another is nearer",
       starsWithKeys({10.0, 10.000008, 10.000012}), keyBytes(10.000011), 1},
      {"mid rounds down", starsWithKeys({5.0, 5.000002}), keyBytes(5.000001),
       0},
      {"found after moving right", starsWithKeys({1.0, 2.0, 3.0, 4.0}),
       keyBytes(4.000001), 3},
      {"found after moving left", starsWithKeys({1.0, 2.0, 3.0, 4.0}),
       keyBytes(0.999999), 0},
      {"-0 finds +0", starsWithKeys({-1.0, 0.0, 1.0}), keyBytes(-0.0), 1},
      {"empty table", {}, keyBytes(1.0), -1},
      {"below every key", starsWithKeys({5.0, 6.0, 7.0}), keyBytes(1.0), -1},
      {"above every key", starsWithKeys({5.0, 6.0, 7.0}), keyBytes(9.0), -1},
      {"between keys", starsWithKeys({5.0, 6.0, 7.0}), keyBytes(6.5), -1},
      {"exactly the tolerance away", starsWithKeys({0.0}), keyBytes(1e-05), -1},
      {"NaN key", starsWithKeys({1.0, 2.0, NAN_KEY}), keyBytes(NAN_KEY), -1},
      {"+inf key", starsWithKeys({1.0, INF}), keyBytes(INF), -1},
      {"-inf key", starsWithKeys({-INF, 1.0}), keyBytes(-INF), -1},
      {"Removed: found by +0", {star("Removed:", "gone")}, keyBytes(0.0), 0},
      {"Removed: found by -0", {star("Removed:", "gone")}, keyBytes(-0.0), 0},
      {"Removed: found by 9e-06",
       {star("Removed:", "gone")},
       keyBytes(0.000009),
       0},
      {"Removed: as the key finds 0", starsWithKeys({-1.0, 0.0, 1.0}),
       "Removed:", 1},
  };
  for (const ProbeCase& c : cases) {
    StarmapTable table = makeTable(c.records, std::ssize(c.records));
    StarmapEntry searchKey{};
    StarmapEntry* found = findNear(
        table, reinterpret_cast<const std::uint8_t*>(c.key.data()), searchKey);
    // The result points into the table's own records, so subtracting the base gives the index;
    // null becomes -1.
    int index = found ? static_cast<int>(found - table.records) : -1;
    EXPECT_EQ(index, c.expected) << c.label;
  }
}

// The key has to be written even when the table is empty and there is nothing to compare it with,
// so the test runs with no records as well as with two. Neither run finds anything, as 42.5 is far
// from 1.0, and only the scratch record is checked.
TEST(FindNear, WritesTheKeyIntoSearchKeyAndLeavesItsLabel) {
  const std::string key = fixtures::keyBytes(42.5);
  for (std::int64_t count : {0, 2}) {
    StarmapTable table =
        makeTable(starsWithKeys(std::vector<double>(count, 1.0)), count);
    // Starts with a different key, so that a write that never happened would show up.
    StarmapEntry searchKey = star(-7.0, "scratch label");
    findNear(table, reinterpret_cast<const std::uint8_t*>(key.data()),
             searchKey);
    // The length is given explicitly because the bytes of 42.5 include zeros, at which a C string
    // would end.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(searchKey.key), 8), key)
        << count << " records";
    EXPECT_EQ(shownText(searchKey.label, LABEL_SIZE), "scratch label")
        << count << " records";
  }
}

// The batched lookups against findNear itself, on sorted tables crowded
// with near keys, equal keys, zeros of both signs, infinities and NaNs.
TEST(FindNearMany, FindsTheRecordsOfFindNearsProbePath) {
  // A fixed seed makes a failure repeatable, as the standard fixes this engine's output sequence.
  std::mt19937_64 pick(11);
  // Half of all draws reach the default case, which has only 200 distinct keys; the other three
  // cases get a sixth each. A table of 60000 therefore holds roughly 150 records for each of those
  // 200 keys, which gives long runs of equal keys.
  auto randomKey = [&]() {
    switch (pick() % 6) {
      case 0: {
        // Given as bits so that NaNs differing in sign and payload, and both zeros, reach the
        // table exactly as written.
        static const std::uint64_t SPECIAL[] = {0,
                                                0x8000000000000000,
                                                0x7FF8000000000000,
                                                0xFFF8000000000001,
                                                0x7FF0000000000000,
                                                0xFFF0000000000000,
                                                1};
        return unit::keyFromBits(SPECIAL[pick() % 7]);
      }
      // Nine keys from -2e-05 to 2e-05 in steps of 5e-06: direct neighbours are within the
      // tolerance, while keys two steps apart lie right at its edge.
      case 1:
        return fixtures::keyBytes(static_cast<double>(pick() % 9) * 5e-06 -
                                  2e-05);
      case 2:  // spread out, so that the walk's guesses have room to miss
        return fixtures::keyBytes(
            static_cast<double>(pick() % 4000000) * 2.5e-06 - 5.0);
      // Steps of 3e-06 from 1.0 upward: keys three steps apart (9e-06) are still near, four steps
      // (1.2e-05) are not.
      default:
        return fixtures::keyBytes(1.0 +
                                  static_cast<double>(pick() % 200) * 3e-06);
    }
  };
  // Empty for the first round, then the table of the round before, so the pairs are 0 with 0, 1
  // with 0, 2 with 1, up to 60000 with 5000.
  StarmapTable other = makeTable(std::vector<StarmapEntry>{}, 0);
  for (int n : {0, 1, 2, 7, 100, 5000, 60000}) {
    std::vector<StarmapEntry> records;
    for (int i = 0; i < n; ++i)
      records.push_back(star(randomKey(), std::to_string(i)));
    StarmapTable table = makeTable(records, std::ssize(records));
    sortByKey(table);
    std::vector<StarmapEntry> items;
    for (int i = 0; i < 3000; ++i) items.push_back(star(randomKey(), ""));
    auto count = std::ssize(items);
    // Both tables with one sort: this one and the one of the last size.
    std::vector<std::int64_t> both(2 * items.size());
    // The answers for the first table fill the first `count` slots and those for the second table
    // the next `count`, both in item order, so item i is at i and at count + i.
    ASSERT_TRUE(
        findNearManyInBoth(table, other, items.data(), count, both.data()));
    StarmapEntry searchKey{};
    for (std::size_t i = 0; i < items.size(); ++i) {
      StarmapEntry* r = findNear(table, items[i].key, searchKey);
      StarmapEntry* o = findNear(other, items[i].key, searchKey);
      // The index itself is compared, not just nearness: in a crowd of near keys many records
      // would qualify, but only the one on findNear's path is right.
      std::int64_t expected = r ? r - table.records : -1;
      EXPECT_EQ(both[i], expected) << "first of both, table of " << n
                                   << ", key " << keyAsNumber(items[i].key);
      EXPECT_EQ(both[items.size() + i], o ? o - other.records : -1)
          << "second of both, table of " << n;
    }
    // Moved only after the comparisons, which still need the previous table in `other`.
    other = std::move(table);
  }
}

// Items whose keys are all NaN are near nothing: no lookup is made, and
// every item is told none.
TEST(FindNearMany, FindsNothingForItemsThatAreAllNaN) {
  StarmapTable table = makeTable(starsWithKeys({1.0, 2.0, NAN_KEY}), 3);
  std::vector<StarmapEntry> items = starsWithKeys({NAN_KEY, NAN_KEY});
  // Filled with 7, which is neither -1 nor an index into three records, so a slot left unwritten
  // is noticed.
  std::vector<std::int64_t> found(2 * items.size(), 7);
  ASSERT_TRUE(findNearManyInBoth(table, table, items.data(), 2, found.data()));
  EXPECT_EQ(found, (std::vector<std::int64_t>{-1, -1, -1, -1}));
}

// A batch of `n` items whose keys follow `pattern`, drawn about the keys
// of `table`.
enum class KeyPattern { IN_ORDER, RANDOM, ALL_EQUAL, ABSENT, NAN_AND_ZEROS };

// The table must not be empty, since its count is used as a divisor. A stored record is drawn for
// every item, even under patterns that ignore it, so `pick` advances in all cases.
std::vector<StarmapEntry> patternBatch(KeyPattern pattern, std::int64_t n,
                                       const StarmapTable& table,
                                       std::mt19937_64& pick) {
  std::vector<StarmapEntry> items;
  auto count = static_cast<std::uint64_t>(table.count);
  for (std::int64_t i = 0; i < n; ++i) {
    const std::uint8_t* stored = table.records[pick() % count].key;
    switch (pattern) {
      case KeyPattern::IN_ORDER:
        items.push_back(star(static_cast<double>(i) * 2.5e-06, ""));
        break;
      case KeyPattern::RANDOM:
        // Half the keys of stored records, half within the tolerance of one.
        items.push_back(
            pick() % 2 ? star(std::string(reinterpret_cast<const char*>(stored),
                                          KEY_SIZE),
                              "")
                       : star(keyAsNumber(stored) + 4e-06, ""));
        break;
      case KeyPattern::ALL_EQUAL:
        items.push_back(star(0.25, ""));
        break;
      // Keys from 1000000 to 1000999, far above the table's largest number, so that every lookup
      // runs off the end and finds none.
      case KeyPattern::ABSENT:
        items.push_back(star(1e6 + static_cast<double>(pick() % 1000), ""));
        break;
      case KeyPattern::NAN_AND_ZEROS: {
        static const std::uint64_t BITS[] = {
            0, 0x8000000000000000, 0x7FF8000000000000, 0xFFF8000000000001};
        items.push_back(star(unit::keyFromBits(BITS[pick() % 4]), ""));
        break;
      }
    }
  }
  return items;
}

// The batched lookups in parts on several threads, and with the threads
// refused, give what they give on one thread, for batches from one part to
// several of uneven length.
TEST(FindNearMany, GivesTheSameResultInPartsAsOnOneThread) {
  std::mt19937_64 pick(23);
  // Keys from -0.5 to 0.5 about 1e-06 apart, with runs of near and equal
  // keys, both zeros and NaNs among them.
  std::vector<StarmapEntry> records;
  // The NaN test comes first, so i = 0, a multiple of both 1000 and 997, becomes a NaN. With
  // 200000 draws over a million values, a key has about four records within the tolerance on
  // average, enough for a wrong probe path to give a different index.
  for (int i = 0; i < 200000; ++i) {
    double key = static_cast<double>(pick() % 1000000) * 1e-06 - 0.5;
    records.push_back(star(i % 1000 == 0  ? NAN_KEY
                           : i % 997 == 0 ? -0.0
                                          : key,
                           std::to_string(i)));
  }
  StarmapTable first = makeTable(records, std::ssize(records));
  sortByKey(first);
  // Makes the second table shorter than the first, so the two halves of the result differ.
  records.resize(30000);
  StarmapTable second = makeTable(records, std::ssize(records));
  sortByKey(second);

  const struct {
    const char* label;
    KeyPattern pattern;
  } patterns[] = {
      {"in order", KeyPattern::IN_ORDER},
      {"random", KeyPattern::RANDOM},
      {"all equal", KeyPattern::ALL_EQUAL},
      {"absent", KeyPattern::ABSENT},
      {"NaN and zeros", KeyPattern::NAN_AND_ZEROS},
  };
  const std::int64_t sizes[] = {2, MIN_PART_ITEMS - 1, 2 * MIN_PART_ITEMS,
                                3 * MIN_PART_ITEMS + 2, 5 * MIN_PART_ITEMS + 7};
  // These two checks keep the sizes meaningful: 3 * MIN_PART_ITEMS + 2 items must be limited to
  // three parts by their number although four are allowed, and the largest batch must reach the
  // thread cap. If either constant changes, the sizes may have to be chosen again.
  ASSERT_EQ(lookupParts(sizes[3], 4), 3U);
  ASSERT_EQ(lookupParts(sizes[4], 8), MAX_LOOKUP_THREADS);
  for (const auto& p : patterns) {
    for (std::int64_t n : sizes) {
      std::vector<StarmapEntry> items = patternBatch(p.pattern, n, first, pick);
      std::vector<std::int64_t> alone(2 * items.size(), 7);
      // The final argument of 1 keeps this call to one thread; its result is the reference for
      // both thread modes below.
      ASSERT_TRUE(
          findNearManyInBoth(first, second, items.data(), n, alone.data(), 1));
      for (bool refused : unit::threadModes()) {
        // Scoped to one pass of the loop, so the mode ends before the next one starts.
        unit::ThreadsRefused guard(refused);
        std::vector<std::int64_t> parts(2 * items.size(), 7);
        ASSERT_TRUE(findNearManyInBoth(first, second, items.data(), n,
                                       parts.data(), MAX_LOOKUP_THREADS));
        EXPECT_EQ(parts, alone) << p.label << ", " << n << " items"
                                << (refused ? ", threads refused" : "");
      }
    }
  }
}

#if defined(STARMAP_FAULT_SEAM)
// Without scratch storage for the keys the batched lookups say so, and the
// caller looks each item up alone.
TEST(FindNearMany, FailsWhenItsScratchStorageIsRefused) {
  StarmapTable table = makeTable(starsWithKeys({1.0, 2.0, 3.0}), 3);
  std::vector<StarmapEntry> items = starsWithKeys({2.0, 3.0});
  std::vector<std::int64_t> found(2 * items.size());
  // One lambda for every call, so that the counting run and the refusing runs make the same
  // allocations in the same order.
  auto lookUp = [&] {
    return findNearManyInBoth(table, table, items.data(), 2, found.data());
  };
  // An empty plan refuses nothing and only counts, which tells the loop below how many allocations
  // there are to refuse.
  fault_seam::arm({});
  ASSERT_TRUE(lookUp());
  std::uint64_t allocations = fault_seam::allocationCount();
  // With a count of zero the loop would not run and the test would pass without checking anything.
  ASSERT_GT(allocations, 0U);
  // Refuses each allocation in turn, counting from 1: with three allocations there are three runs,
  // each failing at a different point.
  for (std::uint64_t n = 1; n <= allocations; ++n) {
    fault_seam::Plan plan;
    plan.refuseAllocation = n;
    fault_seam::arm(plan);
    bool looked = lookUp();
    // Disarmed before the expectations, because building their messages may allocate too.
    fault_seam::disarm();
    // Shows that the refusal was really reached, so the false result can be put down to it.
    EXPECT_TRUE(fault_seam::fired()) << "allocation " << n;
    EXPECT_FALSE(looked) << "allocation " << n;
  }
}
#endif

}  // namespace
