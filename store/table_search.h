// The lookups of the starmap import in sorted starmap tables: findNear,
// the binary search with its fixed probe path, and findNearManyInBoth, the
// same answers for a whole batch of keys at once in two tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/record.h"
#include "store/table.h"

// The binary search of the starmap lookups, with its fixed probe path:
// writes `key` into `searchKey`, then probes mid = (lo + hi) / 2 with
// compareKeyNear(searchKey, record mid) and returns the first record that
// compares 0, or nullptr. The record stays valid until the table grows.
// Requires: the table sorted by sortByKey.
StarmapEntry* findNear(StarmapTable& table, const std::uint8_t* key,
                       StarmapEntry& searchKey);

// The batched lookups run in contiguous parts of the batch, one a thread,
// of at least MIN_PART_ITEMS items each (a smaller part gains nothing from
// its thread) and at most MAX_LOOKUP_THREADS of them (each thread saves
// about half what the one before saved). HACKING gives the figures.
inline constexpr std::int64_t MIN_PART_ITEMS = 16384;
inline constexpr std::size_t MAX_LOOKUP_THREADS = 4;

// The number of parts that findNearManyInBoth makes of `n` items with up to
// `threads` threads: n / MIN_PART_ITEMS, at least 1, at most `threads` and
// MAX_LOOKUP_THREADS.
std::size_t lookupParts(std::int64_t n, std::size_t threads);

// For each of the `n` records of `items` (only their keys are read), the
// index of the record that findNear would return in `first` and in
// `second`, or -1 when it would return none: found[i] for items[i] in
// `first`, found[n + i] in `second`. Sorts the keys once and walks each
// table once in key order, so a batch costs O(n log n + n log(count / n))
// comparisons per table with memory read in ascending order, instead of n
// scattered binary searches. The result is findNear's because in a sorted
// table the records near a key are one run, before it lie only records
// below the key and after it only records above it (NaN keys last, never
// near): the probe path meets the run at the one probe that the index
// arithmetic alone gives.
//
// The items are split into lookupParts(n, threads) contiguous parts, each
// sorted and walked on a thread of its own through runInParts (on the
// calling thread when no thread can be had); the parts only read the
// tables and the items, and each writes only its own items' `found`, so
// the result is the same for any number of parts. Returns false, with
// `found` unset, when scratch storage cannot be obtained. Requires: both
// tables sorted by sortByKey and unchanged until it returns; `found` has
// room for 2 * n.
bool findNearManyInBoth(const StarmapTable& first, const StarmapTable& second,
                        const StarmapEntry* items, std::int64_t n,
                        std::int64_t* found, std::size_t threads = 1);
