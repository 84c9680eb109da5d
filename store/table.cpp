// Table storage and growth.
#include "store/table.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/allocation.h"
#include "platform/platform.h"

template <typename Record>
EntryTable<Record>::~EntryTable() {
  if (!borrowed) std::free(records);
}

template <typename Record>
EntryTable<Record>::EntryTable(EntryTable&& other) noexcept
    : records(std::exchange(other.records, nullptr)),
      count(std::exchange(other.count, 0)),
      capacity(std::exchange(other.capacity, 0)),
      room(std::exchange(other.room, 0)),
      borrowed(std::exchange(other.borrowed, false)) {}

template <typename Record>
EntryTable<Record>& EntryTable<Record>::operator=(EntryTable&& other) noexcept {
  if (this != &other) {
    if (!borrowed) std::free(records);
    records = std::exchange(other.records, nullptr);
    count = std::exchange(other.count, 0);
    capacity = std::exchange(other.capacity, 0);
    room = std::exchange(other.room, 0);
    borrowed = std::exchange(other.borrowed, false);
  }
  return *this;
}

namespace {

// Gives `table` storage for `room` records, keeping its records, without
// touching its capacity. False, with the table unchanged, when refused.
template <typename Record>
bool resizeStorage(EntryTable<Record>& table, std::int64_t room) {
  constexpr auto MAX_RECORDS = static_cast<std::int64_t>(
      std::numeric_limits<std::size_t>::max() / sizeof(Record));
  if (room > MAX_RECORDS) return false;
  // realloc keeps the records; a large block moves by remapping pages
  // rather than by copying them.
  auto bytes = static_cast<std::size_t>(room) * sizeof(Record);
  void* grown =
      platform::resizeBlock(table.borrowed ? nullptr : table.records, bytes);
  if (grown == nullptr) return false;
  if (table.borrowed) {
    std::memcpy(grown, table.records,
                static_cast<std::size_t>(table.count) * sizeof(Record));
    table.borrowed = false;
  }
  // The pages not yet touched, a new block's all, fault in as large ones.
  if (bytes >= LARGE_TABLE) platform::adviseLargePages(grown, bytes);
  table.records = static_cast<Record*>(grown);
  table.room = room;
  return true;
}

// Grows `table` to `capacity` for appends. Each move of a large block
// remaps its pages, which costs in proportion to its size and stops every
// thread of the process for the change of its address space: room is
// taken ahead, half as much again as the table has, so that a table grown
// to n records moves O(log n) times rather than n / TABLE_GROWTH times.
// The room ahead is address space only until records are appended into
// it. When it is refused the exact capacity is asked for.
template <typename Record>
bool growForAppends(EntryTable<Record>& table, std::int64_t capacity) {
  if (capacity <= table.room) {
    table.capacity = capacity;
    return true;
  }
  std::int64_t ahead = table.room + table.room / 2;
  if (ahead > capacity && ahead - capacity >= TABLE_GROWTH &&
      static_cast<std::size_t>(ahead) * sizeof(Record) >= LARGE_TABLE &&
      resizeStorage(table, ahead)) {
    table.capacity = capacity;
    return true;
  }
  if (!resizeStorage(table, capacity)) return false;
  table.capacity = capacity;
  return true;
}

}  // namespace

template <typename Record>
bool reserveTable(EntryTable<Record>& table, std::int64_t capacity) {
  if (capacity < table.count) return false;
  if (capacity == table.capacity && !table.borrowed &&
      (table.records || capacity == 0))
    return true;
  if (capacity == 0) {
    releaseTable(table);
    return true;
  }
  if (!resizeStorage(table, capacity)) return false;
  table.capacity = capacity;
  return true;
}

template <typename Record>
bool ownRecords(EntryTable<Record>& table) {
  return !table.borrowed || resizeStorage(table, table.capacity);
}

template <typename Record>
void releaseTable(EntryTable<Record>& table) {
  if (!table.borrowed) std::free(table.records);
  table.borrowed = false;
  table.records = nullptr;
  table.count = 0;
  table.capacity = 0;
  table.room = 0;
}

namespace {

// Makes the table's storage one it may append to: its own, or a borrowed
// one whose room holds its capacity. False, unchanged, when refused.
template <typename Record>
bool appendable(EntryTable<Record>& table) {
  if (table.borrowed && table.capacity <= table.room) return true;
  return ownRecords(table);
}

}  // namespace

template <typename Record>
bool appendEntry(EntryTable<Record>& table, const std::uint8_t* key,
                 const std::uint8_t* text) {
  if (!appendable(table)) return false;
  if (table.count >= table.capacity &&
      !growForAppends(table, table.capacity + TABLE_GROWTH)) {
    return false;
  }
  Record& slot = table.records[table.count];
  std::memcpy(slot.key, key, KEY_SIZE);
  std::memcpy(textField(slot), text, TEXT_SIZE<Record>);
  ++table.count;
  return true;
}

template <typename Record>
bool appendEntries(EntryTable<Record>& table, const Record* records,
                   std::int64_t n) {
  if (n <= 0) return true;
  if (!appendable(table)) return false;
  std::int64_t needed = table.count + n;
  if (needed > table.capacity) {
    // The same capacity as n single appends: ceil(shortfall / step) steps.
    std::int64_t steps =
        (needed - table.capacity + TABLE_GROWTH - 1) / TABLE_GROWTH;
    if (!growForAppends(table, table.capacity + steps * TABLE_GROWTH))
      return false;
  }
  std::memcpy(table.records + table.count, records,
              static_cast<std::size_t>(n) * sizeof(Record));
  table.count = needed;
  return true;
}

template struct EntryTable<StarmapEntry>;
template struct EntryTable<GuideEntry>;
template bool reserveTable(StarmapTable&, std::int64_t);
template bool reserveTable(GuideTable&, std::int64_t);
template bool ownRecords(StarmapTable&);
template bool ownRecords(GuideTable&);
template void releaseTable(StarmapTable&);
template void releaseTable(GuideTable&);
template bool appendEntry(StarmapTable&, const std::uint8_t*,
                          const std::uint8_t*);
template bool appendEntry(GuideTable&, const std::uint8_t*,
                          const std::uint8_t*);
template bool appendEntries(StarmapTable&, const StarmapEntry*, std::int64_t);
template bool appendEntries(GuideTable&, const GuideEntry*, std::int64_t);
