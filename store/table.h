// EntryTable: a growable contiguous array of records with a count and a
// capacity, and its growth (appendEntry, appendEntries). Its order is in
// table_sort.h, its lookups in table_search.h.
#pragma once

#include <cstddef>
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

// A block of memory of at least this many bytes, a table's or an index's,
// asks for large pages (platform::adviseLargePages) before its first
// touch.
inline constexpr std::size_t LARGE_TABLE = std::size_t{4} << 20;

// Below this many records, the work that a second thread would take over
// costs less than starting the thread: it is done on the calling thread.
inline constexpr std::int64_t SECOND_THREAD_MIN_RECORDS = 16384;

// Records 0 to count - 1 are valid; the slots up to capacity hold nothing
// defined and are never read. Invariant: 0 <= count <= capacity. The table
// owns its storage, unless it borrows its records (below); a table never
// shrinks.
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
  // The records the storage has room for, at least `capacity`: a table
  // that grows by appends takes room ahead in large steps (see
  // appendEntry), while its capacity, which the summary shows, keeps
  // growing by TABLE_GROWTH.
  std::int64_t room = 0;
  // The records lie in storage that the table does not own (a view of a
  // store file): never freed by the table. It writes there only while its
  // capacity fits in `room`, the records that storage lets it write (0 for
  // a read-only view); otherwise, and before a sort, its records are
  // first copied into storage of its own, of `capacity` records.
  bool borrowed = false;
};

using StarmapTable = EntryTable<StarmapEntry>;
using GuideTable = EntryTable<GuideEntry>;

// Gives `table` storage for exactly `capacity` records, keeping its records.
// Requires: table.count <= capacity. Returns false, with the table
// unchanged, when the storage cannot be obtained.
template <typename Record>
bool reserveTable(EntryTable<Record>& table, std::int64_t capacity);

// Makes a borrowed table's records its own: copies them into storage of
// `capacity` records. True at once for a table that owns its records;
// false, with the table unchanged, when the storage cannot be obtained.
template <typename Record>
bool ownRecords(EntryTable<Record>& table);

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
