// EntryTable: a growable contiguous array of records with a count and a
// capacity, and the table operations appendEntry, sortByKey and findNear.
#pragma once

#include <cstdint>

#include "store/record.h"

// A hint to fetch the cache line at `address` ahead of its use; it changes
// no result. Nothing where the compiler offers no such hint.
inline void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// The step by which a table grows, and the spare room that entries1 and
// entriesG1 get at load and entriesN1 starts with.
inline constexpr std::int64_t TABLE_GROWTH = 1024;

// Below this many records, the work that a second thread would take over
// costs less than starting the thread: it is done on the calling thread.
inline constexpr std::int64_t SECOND_THREAD_MIN_RECORDS = 16384;

// Records 0 to count - 1 are valid; the slots up to capacity hold nothing
// defined and are never read. Invariant: 0 <= count <= capacity. The table
// owns its storage; a table never shrinks.
template <typename Record>
struct EntryTable {
  EntryTable() = default;
  ~EntryTable();
  EntryTable(EntryTable&& other) noexcept;
  EntryTable& operator=(EntryTable&& other) noexcept;
  EntryTable(const EntryTable&) = delete;
  EntryTable& operator=(const EntryTable&) = delete;

  Record* records = nullptr;
  std::int64_t count = 0;
  std::int64_t capacity = 0;
};

using StarmapTable = EntryTable<StarmapEntry>;
using GuideTable = EntryTable<GuideEntry>;

// Gives `table` storage for exactly `capacity` records, keeping its records.
// Requires: table.count <= capacity. Returns false, with the table
// unchanged, when the storage cannot be obtained.
template <typename Record>
bool reserveTable(EntryTable<Record>& table, std::int64_t capacity);

// Releases the storage; the table is then empty with capacity 0.
template <typename Record>
void releaseTable(EntryTable<Record>& table);

// Appends one record made of `key` (8 bytes) and `text` (the record's text
// width). When the table is full it first grows by TABLE_GROWTH records.
// Returns false, with the table unchanged, when growth is refused.
template <typename Record>
bool appendEntry(EntryTable<Record>& table, const std::uint8_t* key,
                 const std::uint8_t* text);

// Appends `n` records in their order, with the capacity that n calls of
// appendEntry would leave (growth in TABLE_GROWTH steps), in one growth.
// Returns false, with the table unchanged, when growth is refused.
template <typename Record>
bool appendEntries(EntryTable<Record>& table, const Record* records,
                   std::int64_t n);

// Sorts records 0 to count - 1 in place in ascending key order: numbers
// ascending, +0.0 and -0.0 equal, every NaN after all numbers. Stable:
// records whose keys sort as equal keep their order, so a table that is
// already in order is left exactly as it is, and the result never depends
// on the library's sort. Uses scratch storage of count records when it can
// be obtained, and a slower stable sort in place when not.
void sortByKey(StarmapTable& table);

// True when records 0 to count - 1 are in the order sortByKey gives, that
// is when sortByKey would change nothing. One pass over the keys.
bool isSortedByKey(const StarmapTable& table);

// Appends the records of `added` to `table` and leaves `table` sorted: the
// same bytes, count and capacity as appendEntries(table, added) followed by
// sortByKey(table), in time linear in the two counts when `table` is
// already sorted. Sorts `added` in place. Returns false, with `table`
// unchanged, when growth is refused.
bool appendSorted(StarmapTable& table, StarmapTable& added);

// The same, for a caller that knows whether `table` is sorted
// (`tableSorted`, as isSortedByKey would say), so that no order check is
// made.
bool appendSorted(StarmapTable& table, StarmapTable& added, bool tableSorted);

// The binary search of the starmap lookups, with its fixed probe path:
// writes `key` into `searchKey`, then probes mid = (lo + hi) / 2 with
// compareKeyNear(searchKey, record mid) and returns the first record that
// compares 0, or nullptr. The record stays valid until the table grows.
// Requires: the table sorted by sortByKey.
StarmapEntry* findNear(StarmapTable& table, const std::uint8_t* key,
                       StarmapEntry& searchKey);

// For each of the `n` records of `items` (only their keys are read), the
// index of the record that findNear(table, key) would return, or -1 when it
// would return none: found[i] for items[i]. Sorts the keys and walks the
// table once in key order, so a batch costs O(n log n + n log(count / n))
// comparisons with memory read in ascending order, instead of n scattered
// binary searches. The result is findNear's because in a sorted table the
// records near a key are one run, before it lie only records below the key
// and after it only records above it (NaN keys last, never near): the
// probe path meets the run at the one probe that the index arithmetic
// alone gives. Returns false, with `found` unset, when scratch storage for
// n keys cannot be obtained. Requires: the table sorted by sortByKey.
bool findNearMany(const StarmapTable& table, const StarmapEntry* items,
                  std::int64_t n, std::int64_t* found);

// findNearMany in two tables with one sort of the keys: found[i] as in
// `first`, found[n + i] as in `second`. Requires: both tables sorted.
bool findNearManyInBoth(const StarmapTable& first, const StarmapTable& second,
                        const StarmapEntry* items, std::int64_t n,
                        std::int64_t* found);
