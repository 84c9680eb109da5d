// Tests of the table storage: growth by appendEntry and appendEntries.
#include "store/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/testing/fault_seam.h"
#include "tests/support/fixtures.h"
#include "tests/support/unit_helpers.h"

namespace {

using fixtures::star;
using unit::makeTable;
using unit::tableBytes;

// All 1024 slots are taken at the start, so the append has no spare slot to use and must allocate.
// Capacity goes from 1024 to 2048, one step more, however few records the append adds.
TEST(AppendEntry, GrowsByOneStepWhenFull) {
  std::vector<StarmapEntry> full;
  for (int i = 0; i < 1024; ++i) full.push_back(star(i, std::to_string(i)));
  StarmapTable table = makeTable(full, 1024);
  // The key is below every key in the table. The new record must still come last in the byte
  // comparison, so an append adds at the end and does not sort.
  StarmapEntry extra = star(-1.0, "extra");

  ASSERT_TRUE(appendEntry(table, extra.key, extra.label));

  EXPECT_EQ(table.count, 1025);
  EXPECT_EQ(table.capacity, 2048);
  EXPECT_EQ(tableBytes(table),
            fixtures::bytesOf(full) + fixtures::bytesOf({extra}));
}

TEST(AppendEntry, FillsAFreshTableWithoutGrowing) {
  GuideTable table = makeTable(std::vector<GuideEntry>{}, 1024);
  // 76 characters fill the comment field to its last byte, so no NUL ends it and the append must
  // go by the field's size.
  GuideEntry item = fixtures::note(1.0, std::string(76, 'c'));
  for (int i = 0; i < 1024; ++i) {
    ASSERT_TRUE(appendEntry(table, item.key, item.comment)) << i;
  }
  // The 1024th append takes the last slot and must not grow the table ahead of need. Only the
  // 1025th does.
  EXPECT_EQ(table.capacity, 1024);
  ASSERT_TRUE(appendEntry(table, item.key, item.comment));
  EXPECT_EQ(table.capacity, 2048);
  EXPECT_EQ(table.count, 1025);
}

// Growth adds a step, so it also works from zero, where doubling would stay at zero: 0 becomes
// 1024.
TEST(AppendEntry, GivesAnEmptyZeroCapacityTableOneStep) {
  StarmapTable table = makeTable(std::vector<StarmapEntry>{}, 0);
  StarmapEntry item = star(1.0, "first");
  ASSERT_TRUE(appendEntry(table, item.key, item.label));
  EXPECT_EQ(table.capacity, 1024);
  EXPECT_EQ(tableBytes(table), fixtures::bytesOf({item}));
}

// A table that borrows its records (a store's view) never writes or frees
// them: the first append, by one or by many, copies them into storage of
// its own, with the capacity it showed.
TEST(AppendEntry, ABorrowedTableCopiesItsRecordsBeforeTheFirstAppend) {
  const std::vector<StarmapEntry> lent = {star(1, "a"), star(2, "b")};
  const std::string before = fixtures::bytesOf(lent);
  const StarmapEntry extra = star(3, "c");
  for (bool many : {false, true}) {
    // Each round lends a fresh copy, declared before the table so that the lent records outlive
    // it.
    std::vector<StarmapEntry> storage = lent;
    StarmapTable table;
    table.records = storage.data();
    table.count = 2;
    // The lent memory holds just the two records, while the capacity shown is a whole step larger.
    // An append that trusted capacity would write past the end of the vector; room is what tells
    // how many slots exist.
    table.room = 2;
    table.capacity = 2 + TABLE_GROWTH;
    table.borrowed = true;
    ASSERT_TRUE(many ? appendEntries(table, &extra, 1)
                     : appendEntry(table, extra.key, extra.label));
    EXPECT_FALSE(table.borrowed);
    EXPECT_NE(table.records, storage.data());
    EXPECT_EQ(table.capacity, 2 + TABLE_GROWTH);
    EXPECT_EQ(tableBytes(table), before + fixtures::bytesOf({extra}));
    EXPECT_EQ(fixtures::bytesOf(storage), before);
  }
}

// Blocks of several MiB ask the OS for large pages; growing one must still
// keep every record, the realloc moving it whole.
TEST(AppendEntries, KeepsTheRecordsOfALargeTableAsItGrows) {
  constexpr int N = 300000;  // about 9.6 MB of records
  std::vector<StarmapEntry> records;
  for (int i = 0; i < N; ++i) records.push_back(star(i, std::to_string(i)));
  StarmapTable table = makeTable(std::vector<StarmapEntry>{}, 0);
  // The first half goes in as one batch. The single appends that follow start from 150000 records
  // of 32 bytes, about 4.8 MB, so every later move is that of a large block.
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
  // Capacity grows by whole steps from wherever it stands, not to multiples of 1024. For 5 of 1029
  // plus 3000, 3005 slots are needed: 1029, 2053, 3077. For 3 of 3 plus 2048 it ends at exactly
  // 2051. With 1023 of 1024, one more record fits and two lead to 2048.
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
    // With n of 0 the vector is empty and its data() may be null; the call must still succeed and
    // leave capacity at 0.
    ASSERT_TRUE(appendEntries(all, added.data(), c.n)) << label;

    EXPECT_EQ(all.capacity, one.capacity) << label;
    EXPECT_EQ(all.count, c.count + c.n) << label;
    EXPECT_EQ(tableBytes(all), tableBytes(one)) << label;
  }
}

// A large table grown by appends keeps the capacity of TABLE_GROWTH steps,
// while its storage moves only now and then; a refused step ahead takes
// the exact room instead.
TEST(AppendEntry, ALargeTableMovesRarelyAndKeepsItsCapacitySteps) {
  StarmapTable table = makeTable(std::vector<StarmapEntry>{}, TABLE_GROWTH);
  std::vector<StarmapEntry> all;
  // Steps of 1024 records reach 4 MiB at 131072 records. Growth by half then gives about 196608,
  // 294912, 442368 and 663552, which is past 600000, so only some four moves follow the small
  // steps.
  int moves = 0;
  for (int i = 0; i < 600'000; ++i) {
    all.push_back(star(i, "r"));
    const StarmapEntry* before = table.records;
    std::int64_t room = table.room;
    ASSERT_TRUE(appendEntry(table, all.back().key, all.back().label));
    // A realloc may extend a block in place and keep its address, so a change of room counts as a
    // move too.
    if (table.records != before || table.room != room) ++moves;
    // Rounds up to whole steps: 1024 records need one, 1025 need two.
    std::int64_t steps = (table.count + TABLE_GROWTH - 1) / TABLE_GROWTH;
    ASSERT_EQ(table.capacity, std::max<std::int64_t>(steps, 1) * TABLE_GROWTH);
    ASSERT_GE(table.room, table.capacity);
  }
  EXPECT_EQ(tableBytes(table), fixtures::bytesOf(all));
  // 128 steps up to 4 MiB, then one for every growth by half.
  EXPECT_LT(moves, 140);
}

#if defined(STARMAP_FAULT_SEAM)
// 200 * 1024 records take 6.25 MiB, beyond the 4 MiB up to which storage grows step by step, so
// the first request asks for more than the capacity needs. Only that one is refused, and the
// smaller request after it goes through.
TEST(AppendEntry, ARefusedStepAheadTakesTheExactRoom) {
  std::vector<StarmapEntry> full;
  for (int i = 0; i < 200 * 1024; ++i) full.push_back(star(i, "r"));
  StarmapTable table = makeTable(full, std::ssize(full));
  StarmapEntry extra = star(-1.0, "extra");
  fault_seam::Plan plan;
  plan.refuseAllocation = 1;
  // Armed after the table is built, so that the append's own request is the first one counted.
  fault_seam::arm(plan);
  bool appended = appendEntry(table, extra.key, extra.label);
  fault_seam::disarm();
  EXPECT_TRUE(fault_seam::fired());
  ASSERT_TRUE(appended);
  EXPECT_EQ(table.capacity, 201 * 1024);
  // Equal values show that the fallback was taken: growth by half would have left room well above
  // capacity.
  EXPECT_EQ(table.room, table.capacity);
  full.push_back(extra);
  EXPECT_EQ(tableBytes(table), fixtures::bytesOf(full));
}
#endif

#if defined(STARMAP_FAULT_SEAM)
// A growth that is refused leaves the table as it was.
TEST(AppendEntry, RefusedGrowthLeavesTheTableAsItWas) {
  std::vector<StarmapEntry> full;
  for (int i = 0; i < 1024; ++i) full.push_back(star(i, std::to_string(i)));
  StarmapEntry extra = star(-1.0, "extra");
  for (bool many : {false, true}) {
    const char* label = many ? "appendEntries" : "appendEntry";
    // At 1024 records the next step is already the exact room, so there is no smaller request to
    // fall back on, and a single refusal makes the append fail.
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
    // The old block must stay in use after a refusal; a table that had dropped its pointer or
    // raised its count first would differ here.
    EXPECT_EQ(tableBytes(table), fixtures::bytesOf(full)) << label;
  }
}
#endif

}  // namespace
