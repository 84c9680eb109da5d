// Tests of the table operations: findNear's probe path, growth and sort.
#include "store/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/fault_seam.h"
#include "store/key.h"
#include "tests/support/fixtures.h"
#include "tests/support/unit_helpers.h"

namespace {

using fixtures::star;
using unit::makeTable;
using unit::tableBytes;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NAN_KEY = std::numeric_limits<double>::quiet_NaN();

std::vector<StarmapEntry> starsWithKeys(const std::vector<double>& keys) {
  std::vector<StarmapEntry> records;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    records.push_back(star(keys[i], "record " + std::to_string(i)));
  }
  return records;
}

struct ProbeCase {
  const char* label;
  std::vector<StarmapEntry> records;  // in sorted order
  std::string key;
  int expected;  // index of the record found, -1 for none
};

TEST(FindNear, ReturnsTheFirstNearRecordOnItsProbePath) {
  using fixtures::keyBytes;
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
    int index = found ? static_cast<int>(found - table.records) : -1;
    EXPECT_EQ(index, c.expected) << c.label;
  }
}

TEST(FindNear, WritesTheKeyIntoSearchKeyAndLeavesItsLabel) {
  const std::string key = fixtures::keyBytes(42.5);
  for (std::int64_t count : {0, 2}) {
    StarmapTable table =
        makeTable(starsWithKeys(std::vector<double>(count, 1.0)), count);
    StarmapEntry searchKey = star(-7.0, "scratch label");
    findNear(table, reinterpret_cast<const std::uint8_t*>(key.data()),
             searchKey);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(searchKey.key), 8), key)
        << count << " records";
    EXPECT_EQ(shownText(searchKey.label, LABEL_SIZE), "scratch label")
        << count << " records";
  }
}

TEST(AppendEntry, GrowsByOneStepWhenFull) {
  std::vector<StarmapEntry> full;
  for (int i = 0; i < 1024; ++i) full.push_back(star(i, std::to_string(i)));
  StarmapTable table = makeTable(full, 1024);
  StarmapEntry extra = star(-1.0, "extra");

  ASSERT_TRUE(appendEntry(table, extra.key, extra.label));

  EXPECT_EQ(table.count, 1025);
  EXPECT_EQ(table.capacity, 2048);
  EXPECT_EQ(tableBytes(table),
            fixtures::bytesOf(full) + fixtures::bytesOf({extra}));
}

TEST(AppendEntry, FillsAFreshTableWithoutGrowing) {
  GuideTable table = makeTable(std::vector<GuideEntry>{}, 1024);
  GuideEntry item = fixtures::note(1.0, std::string(76, 'c'));
  for (int i = 0; i < 1024; ++i) {
    ASSERT_TRUE(appendEntry(table, item.key, item.comment)) << i;
  }
  EXPECT_EQ(table.capacity, 1024);
  ASSERT_TRUE(appendEntry(table, item.key, item.comment));
  EXPECT_EQ(table.capacity, 2048);
  EXPECT_EQ(table.count, 1025);
}

TEST(AppendEntry, GivesAnEmptyZeroCapacityTableOneStep) {
  StarmapTable table = makeTable(std::vector<StarmapEntry>{}, 0);
  StarmapEntry item = star(1.0, "first");
  ASSERT_TRUE(appendEntry(table, item.key, item.label));
  EXPECT_EQ(table.capacity, 1024);
  EXPECT_EQ(tableBytes(table), fixtures::bytesOf({item}));
}

// Blocks of several MiB ask the OS for large pages; growing one must still
// keep every record, the realloc moving it whole.
TEST(AppendEntries, KeepsTheRecordsOfALargeTableAsItGrows) {
  constexpr int N = 300000;  // about 9.6 MB of records
  std::vector<StarmapEntry> records;
  for (int i = 0; i < N; ++i) records.push_back(star(i, std::to_string(i)));
  StarmapTable table = makeTable(std::vector<StarmapEntry>{}, 0);
  ASSERT_TRUE(reserveTable(table, N / 2));
  ASSERT_TRUE(appendEntries(table, records.data(), N / 2));
  for (int i = N / 2; i < N; ++i) {
    ASSERT_TRUE(appendEntry(table, records[i].key, records[i].label)) << i;
  }
  EXPECT_EQ(tableBytes(table), fixtures::bytesOf(records));
}

TEST(AppendEntries, LeavesTheCapacityOfRepeatedAppendEntry) {
  struct Case {
    std::int64_t count;
    std::int64_t capacity;
    std::int64_t n;
  };
  const Case cases[] = {
      {0, 0, 0},       {0, 0, 1},       {0, 0, 1024},    {0, 0, 1025},
      {0, 0, 2049},    {0, 1024, 1024}, {0, 1024, 1025}, {1024, 1024, 1},
      {1023, 1024, 1}, {1023, 1024, 2}, {5, 1029, 3000}, {3, 3, 2048},
  };
  for (const Case& c : cases) {
    std::string label = std::to_string(c.count) + " of " +
                        std::to_string(c.capacity) + " plus " +
                        std::to_string(c.n);
    std::vector<StarmapEntry> start;
    for (std::int64_t i = 0; i < c.count; ++i) start.push_back(star(i, "old"));
    std::vector<StarmapEntry> added;
    for (std::int64_t i = 0; i < c.n; ++i) added.push_back(star(-i, "new"));

    StarmapTable one = makeTable(start, c.capacity);
    for (const StarmapEntry& e : added) appendEntry(one, e.key, e.label);
    StarmapTable all = makeTable(start, c.capacity);
    ASSERT_TRUE(appendEntries(all, added.data(), c.n)) << label;

    EXPECT_EQ(all.capacity, one.capacity) << label;
    EXPECT_EQ(all.count, c.count + c.n) << label;
    EXPECT_EQ(tableBytes(all), tableBytes(one)) << label;
  }
}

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
    ASSERT_TRUE(appendSorted(merged, added));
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

// The batched lookups against findNear itself, on sorted tables crowded
// with near keys, equal keys, zeros of both signs, infinities and NaNs.
TEST(FindNearMany, FindsTheRecordsOfFindNearsProbePath) {
  std::mt19937_64 pick(11);
  auto randomKey = [&]() {
    switch (pick() % 6) {
      case 0: {
        static const std::uint64_t SPECIAL[] = {0,
                                                0x8000000000000000,
                                                0x7FF8000000000000,
                                                0xFFF8000000000001,
                                                0x7FF0000000000000,
                                                0xFFF0000000000000,
                                                1};
        return unit::keyFromBits(SPECIAL[pick() % 7]);
      }
      case 1:
        return fixtures::keyBytes(static_cast<double>(pick() % 9) * 5e-06 -
                                  2e-05);
      case 2:  // spread out, so that the walk's guesses have room to miss
        return fixtures::keyBytes(
            static_cast<double>(pick() % 4000000) * 2.5e-06 - 5.0);
      default:
        return fixtures::keyBytes(1.0 +
                                  static_cast<double>(pick() % 200) * 3e-06);
    }
  };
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
    std::vector<std::int64_t> found(items.size());
    ASSERT_TRUE(findNearMany(table, items.data(), count, found.data()));
    // Both tables with one sort: this one and the one of the last size.
    std::vector<std::int64_t> both(2 * items.size());
    ASSERT_TRUE(
        findNearManyInBoth(table, other, items.data(), count, both.data()));
    StarmapEntry searchKey{};
    for (std::size_t i = 0; i < items.size(); ++i) {
      StarmapEntry* r = findNear(table, items[i].key, searchKey);
      StarmapEntry* o = findNear(other, items[i].key, searchKey);
      std::int64_t expected = r ? r - table.records : -1;
      EXPECT_EQ(found[i], expected)
          << "table of " << n << ", key " << keyAsNumber(items[i].key);
      EXPECT_EQ(both[i], expected) << "first of both, table of " << n;
      EXPECT_EQ(both[items.size() + i], o ? o - other.records : -1)
          << "second of both, table of " << n;
    }
    other = std::move(table);
  }
}

// Items whose keys are all NaN are near nothing: no lookup is made, and
// every item is told none.
TEST(FindNearMany, FindsNothingForItemsThatAreAllNaN) {
  StarmapTable table = makeTable(starsWithKeys({1.0, 2.0, NAN_KEY}), 3);
  std::vector<StarmapEntry> items = starsWithKeys({NAN_KEY, NAN_KEY});
  std::vector<std::int64_t> found(2 * items.size(), 7);
  ASSERT_TRUE(findNearMany(table, items.data(), 2, found.data()));
  EXPECT_EQ(found, (std::vector<std::int64_t>{-1, -1, 7, 7}));
  ASSERT_TRUE(findNearManyInBoth(table, table, items.data(), 2, found.data()));
  EXPECT_EQ(found, (std::vector<std::int64_t>{-1, -1, -1, -1}));
}

#if defined(STARMAP_FAULT_SEAM)
// A growth that is refused leaves the table as it was.
TEST(AppendEntry, RefusedGrowthLeavesTheTableAsItWas) {
  std::vector<StarmapEntry> full;
  for (int i = 0; i < 1024; ++i) full.push_back(star(i, std::to_string(i)));
  StarmapEntry extra = star(-1.0, "extra");
  for (bool many : {false, true}) {
    const char* label = many ? "appendEntries" : "appendEntry";
    StarmapTable table = makeTable(full, 1024);
    fault_seam::Plan plan;
    plan.refuseAllocation = 1;
    fault_seam::arm(plan);
    bool appended = many ? appendEntries(table, &extra, 1)
                         : appendEntry(table, extra.key, extra.label);
    fault_seam::disarm();
    EXPECT_TRUE(fault_seam::fired()) << label;
    EXPECT_FALSE(appended) << label;
    EXPECT_EQ(table.count, 1024) << label;
    EXPECT_EQ(table.capacity, 1024) << label;
    EXPECT_EQ(tableBytes(table), fixtures::bytesOf(full)) << label;
  }
}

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

// Without scratch storage for the keys the batched lookups say so, and the
// caller looks each item up alone.
TEST(FindNearMany, FailsWhenItsScratchStorageIsRefused) {
  StarmapTable table = makeTable(starsWithKeys({1.0, 2.0, 3.0}), 3);
  std::vector<StarmapEntry> items = starsWithKeys({2.0, 3.0});
  std::vector<std::int64_t> found(2 * items.size());
  for (bool both : {false, true}) {
    auto lookUp = [&] {
      return both ? findNearManyInBoth(table, table, items.data(), 2,
                                       found.data())
                  : findNearMany(table, items.data(), 2, found.data());
    };
    fault_seam::arm({});
    ASSERT_TRUE(lookUp());
    std::uint64_t allocations = fault_seam::allocationCount();
    ASSERT_GT(allocations, 0U);
    for (std::uint64_t n = 1; n <= allocations; ++n) {
      fault_seam::Plan plan;
      plan.refuseAllocation = n;
      fault_seam::arm(plan);
      bool looked = lookUp();
      fault_seam::disarm();
      EXPECT_TRUE(fault_seam::fired()) << both << ", allocation " << n;
      EXPECT_FALSE(looked) << both << ", allocation " << n;
    }
  }
}
#endif

}  // namespace
