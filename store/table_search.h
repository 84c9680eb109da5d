// The lookups of the starmap import in sorted starmap tables: findNear,
// the binary search with its fixed probe path, and findNearManyInBoth, the
// same answers for a whole batch of keys at once in two tables.
#pragma once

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
// arithmetic alone gives. Returns false, with `found` unset, when scratch
// storage for n keys cannot be obtained. Requires: both tables sorted by
// sortByKey; `found` has room for 2 * n.
bool findNearManyInBoth(const StarmapTable& first, const StarmapTable& second,
                        const StarmapEntry* items, std::int64_t n,
                        std::int64_t* found);
