// Table storage, growth, sort and binary search.
#include "store/table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "store/key.h"

template <typename Record>
EntryTable<Record>::~EntryTable() {
  std::free(records);
}

template <typename Record>
EntryTable<Record>::EntryTable(EntryTable&& other) noexcept
    : records(std::exchange(other.records, nullptr)),
      count(std::exchange(other.count, 0)),
      capacity(std::exchange(other.capacity, 0)) {}

template <typename Record>
EntryTable<Record>& EntryTable<Record>::operator=(EntryTable&& other) noexcept {
  if (this != &other) {
    std::free(records);
    records = std::exchange(other.records, nullptr);
    count = std::exchange(other.count, 0);
    capacity = std::exchange(other.capacity, 0);
  }
  return *this;
}

template <typename Record>
bool reserveTable(EntryTable<Record>& table, std::int64_t capacity) {
  if (capacity < table.count) return false;
  if (capacity == table.capacity && (table.records || capacity == 0))
    return true;
  constexpr auto MAX_RECORDS = static_cast<std::int64_t>(
      std::numeric_limits<std::size_t>::max() / sizeof(Record));
  if (capacity > MAX_RECORDS) return false;
  if (capacity == 0) {
    releaseTable(table);
    return true;
  }
  // realloc keeps the records; a large block moves by remapping pages
  // rather than by copying them.
  void* grown = std::realloc(
      table.records, static_cast<std::size_t>(capacity) * sizeof(Record));
  if (grown == nullptr) return false;
  table.records = static_cast<Record*>(grown);
  table.capacity = capacity;
  return true;
}

template <typename Record>
void releaseTable(EntryTable<Record>& table) {
  std::free(table.records);
  table.records = nullptr;
  table.count = 0;
  table.capacity = 0;
}

template <typename Record>
bool appendEntry(EntryTable<Record>& table, const std::uint8_t* key,
                 const std::uint8_t* text) {
  if (table.count >= table.capacity &&
      !reserveTable(table, table.capacity + TABLE_GROWTH)) {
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
  std::int64_t needed = table.count + n;
  if (needed > table.capacity) {
    // The same capacity as n single appends: ceil(shortfall / step) steps.
    std::int64_t steps =
        (needed - table.capacity + TABLE_GROWTH - 1) / TABLE_GROWTH;
    if (!reserveTable(table, table.capacity + steps * TABLE_GROWTH))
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
template void releaseTable(StarmapTable&);
template void releaseTable(GuideTable&);
template bool appendEntry(StarmapTable&, const std::uint8_t*,
                          const std::uint8_t*);
template bool appendEntry(GuideTable&, const std::uint8_t*,
                          const std::uint8_t*);
template bool appendEntries(StarmapTable&, const StarmapEntry*, std::int64_t);
template bool appendEntries(GuideTable&, const GuideEntry*, std::int64_t);

void sortByKey(StarmapTable& table) {
  // The integer image is a strict weak order whatever the keys, NaNs
  // included, so the sort always terminates and keeps every record.
  std::sort(table.records, table.records + table.count,
            [](const StarmapEntry& a, const StarmapEntry& b) {
              return sortImage(a.key) < sortImage(b.key);
            });
}

StarmapEntry* findNear(StarmapTable& table, const std::uint8_t* key,
                       StarmapEntry& searchKey) {
  std::memcpy(searchKey.key, key, KEY_SIZE);
  if (table.count == 0) return nullptr;
  std::int64_t lo = 0;
  std::int64_t hi = table.count - 1;
  while (lo <= hi) {
    std::int64_t mid = lo + (hi - lo) / 2;  // floor((lo + hi) / 2), no overflow
    int c = compareKeyNear(searchKey, table.records[mid]);
    if (c == 0) return &table.records[mid];
    if (c < 0) {
      if (mid == 0) return nullptr;
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return nullptr;
}
