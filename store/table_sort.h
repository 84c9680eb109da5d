// The order of a starmap table: sortByKey and its check; and the one stable
// radix sort by a 64-bit image that every sort by key is built on.
#pragma once

#include <cstdint>
#include <utility>

#include "store/record.h"
#include "store/table.h"

// Below this many records a stable insertion sort beats the radix passes,
// whose 16 KiB of counts and eight sweeps of them cost the same whatever
// the count.
inline constexpr std::int64_t SMALL_SORT = 64;

// Sorts records[0, count) stably by `image(record)`, an unsigned 64-bit
// value whose integer order is the order wanted, by insertion: for a few
// records.
template <typename Record, typename Image>
void insertionSortByImage(Record* records, std::int64_t count, Image image) {
  for (std::int64_t i = 1; i < count; ++i) {
    Record moving = records[i];
    std::uint64_t key = image(moving);
    std::int64_t j = i;
    for (; j > 0 && image(records[j - 1]) > key; --j)
      records[j] = records[j - 1];
    records[j] = moving;
  }
}

// Sorts records[0, count) stably by `image(record)` with an LSD radix sort
// on the image's 8 bytes, least significant first; each pass is a stable
// counting sort, so the whole is stable, and a pass in which every record
// has the same byte is skipped. `scratch` holds room for count records.
// Returns where the sorted records lie: `records` or `scratch`, the other
// holding no defined order. Requires: count >= 1.
template <typename Record, typename Image>
Record* radixSortByImage(Record* records, std::int64_t count, Record* scratch,
                         Image image) {
  constexpr std::size_t PASSES = 8;
  constexpr std::size_t BUCKETS = 256;
  std::int64_t counts[PASSES][BUCKETS] = {};
  for (std::int64_t i = 0; i < count; ++i) {
    std::uint64_t value = image(records[i]);
    for (std::size_t pass = 0; pass < PASSES; ++pass)
      ++counts[pass][(value >> (8 * pass)) & 0xFF];
  }
  Record* from = records;
  Record* to = scratch;
  for (std::size_t pass = 0; pass < PASSES; ++pass) {
    std::int64_t* bucket = counts[pass];
    if (bucket[(image(from[0]) >> (8 * pass)) & 0xFF] == count) continue;
    std::int64_t offset = 0;
    for (std::size_t b = 0; b < BUCKETS; ++b) {
      std::int64_t n = bucket[b];
      bucket[b] = offset;
      offset += n;
    }
    for (std::int64_t i = 0; i < count; ++i)
      to[bucket[(image(from[i]) >> (8 * pass)) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  return from;
}

// Sorts records 0 to count - 1 in place in ascending key order: numbers
// ascending, +0.0 and -0.0 equal, every NaN after all numbers. Stable:
// records whose keys sort as equal keep their order, so a table that is
// already in order is left exactly as it is, and the result never depends
// on the library's sort. Uses scratch storage of count records when it can
// be obtained, and a slower stable sort in place when not.
void sortByKey(StarmapTable& table);

// True when records 0 to count - 1 are in the order sortByKey gives, that
// is when sortByKey would change nothing. One pass over the keys, in up to
// four parts on threads of their own for a table of 64 MiB or more.
bool isSortedByKey(const StarmapTable& table);
