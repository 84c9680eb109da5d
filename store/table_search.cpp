// findNear and the batched lookups of findNearManyInBoth.
#include "store/table_search.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/allocation.h"
#include "store/key.h"
#include "store/parallel.h"
#include "store/table_sort.h"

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

namespace {

// The first index i in [from, count) at which `holds(i)` is false, for a
// predicate that is true on a prefix: exponential steps from `from`, then
// bisection, so a short distance costs few comparisons.
template <typename Holds>
std::int64_t firstFailing(std::int64_t from, std::int64_t count, Holds holds) {
  if (from >= count || !holds(from)) return from;
  std::int64_t good = from;  // holds(good) is true
  std::int64_t step = 1;
  while (good + step < count && holds(good + step)) {
    good += step;
    step *= 2;
  }
  std::int64_t bad = std::min(good + step, count);  // fails, or the end
  while (bad - good > 1) {
    std::int64_t mid = good + (bad - good) / 2;
    if (holds(mid)) {
      good = mid;
    } else {
      bad = mid;
    }
  }
  return bad;
}

// findNear's probe path over indices alone, for a table whose records
// below `nearBegin` compare 1, from `nearEnd` on compare -1, and between
// compare 0. Where findNear stops at mid = 0 on a -1, hi becomes -1 here
// and the loop ends with the same none; the updates need no branch.
std::int64_t probePath(std::int64_t count, std::int64_t nearBegin,
                       std::int64_t nearEnd) {
  std::int64_t lo = 0;
  std::int64_t hi = count - 1;
  while (lo <= hi) {
    std::int64_t mid = lo + (hi - lo) / 2;
    bool above = mid < nearBegin;  // the record compares 1
    if (!above && mid < nearEnd) return mid;
    lo = above ? mid + 1 : lo;
    hi = above ? hi : mid - 1;
  }
  return -1;
}

// A key to look up: its sort image and the index of its item.
struct Query {
  std::uint64_t image;
  std::int64_t item;
};

// The queries of items [begin, end) whose key is not a NaN (a NaN is near
// nothing), in ascending image order, by the radix sort of table_sort.h (an
// insertion sort for a few); each query keeps its item's index in
// `items`. `queries` and `spare` have room for end - begin queries; the
// result lies in one of them. Sets `m` to the number of queries.
const Query* sortedQueries(const StarmapEntry* items, std::int64_t begin,
                           std::int64_t end, Query* queries, Query* spare,
                           std::int64_t& m) {
  constexpr std::uint64_t NAN_IMAGE = ~std::uint64_t{0};
  m = 0;
  for (std::int64_t i = begin; i < end; ++i) {
    std::uint64_t image = sortImage(items[i].key);
    if (image == NAN_IMAGE) continue;
    queries[m++] = {image, i};
  }
  auto image = [](const Query& query) { return query.image; };
  // A few queries (a small inbox) sort in place.
  if (m < SMALL_SORT) {
    insertionSortByImage(queries, m, image);
    return queries;
  }
  return radixSortByImage(queries, m, spare, image);
}

// How far ahead of the query in hand the walk prefetches the table.
constexpr std::int64_t PREFETCH_AHEAD = 16;

// Every SAMPLE_STEP-th key of the table, densely, locates each query's
// far-below bound to within one step.
constexpr std::int64_t SAMPLE_STEP = 32;

// How many keys of `table` sampleKeys takes.
std::int64_t samples(const StarmapTable& table) {
  return (table.count + SAMPLE_STEP - 1) / SAMPLE_STEP;
}

// Storage for the samples of `table`, or nullptr when it cannot be
// obtained.
std::unique_ptr<double[]> sampleStorage(const StarmapTable& table) {
  return std::unique_ptr<double[]>(
      platform::newArray<double>(static_cast<std::size_t>(samples(table))));
}

// Samples [begin, end) of `table`: every SAMPLE_STEP-th key as a number.
// The records sampled are a cache line each, 1 KiB apart, which the
// hardware does not fetch ahead by itself.
void sampleKeys(const StarmapTable& table, std::int64_t begin, std::int64_t end,
                double* sample) {
  constexpr std::int64_t AHEAD = 16;
  for (std::int64_t j = begin; j < end; ++j) {
    if (j + AHEAD < end) prefetch(table.records + (j + AHEAD) * SAMPLE_STEP);
    sample[j] = keyAsNumber(table.records[j * SAMPLE_STEP].key);
  }
}

// The lookups of `m` queries, sorted, in `table` whose keys sampleKeys
// gave as `sample`: found[item] for each. `guess` has room for m values.
// Reads only the table, the sample and the queries, so walks of disjoint
// items, each with its own `guess`, may run at once.
void walkQueries(const StarmapTable& table, const double* sample,
                 const Query* queries, std::int64_t m, std::int64_t* guess,
                 std::int64_t* found) {
  if (table.count == 0 || m == 0) return;
  const StarmapEntry* records = table.records;
  std::int64_t count = table.count;
  // A record at least twice the tolerance below a key compares 1 in any
  // precision: a binary64 difference that rounds to 2e-5 or more means an
  // exact difference above KEY_TOLERANCE. `farBelow(k, i)` says so for
  // record i with plain binary64 arithmetic, and holds on a prefix.
  auto farBelow = [records](double k, std::int64_t i) {
    return k - keyAsNumber(records[i].key) >= 2 * KEY_TOLERANCE;
  };
  std::int64_t sampled = samples(table);
  // A first guess of each query's far-below bound, from the samples alone.
  std::int64_t at = 0;
  for (std::int64_t q = 0; q < m; ++q) {
    double k = queryKey(queries[q].image);
    at = firstFailing(at, sampled, [&](std::int64_t j) {
      return k - sample[j] >= 2 * KEY_TOLERANCE;
    });
    // The bound lies in ((at - 1) * step, at * step]: placed in it by
    // the keys at its ends, as if they were spread evenly between them.
    std::int64_t g = 0;
    if (at > 0) {
      std::int64_t low = (at - 1) * SAMPLE_STEP;
      std::int64_t high = std::min(at * SAMPLE_STEP, count - 1);
      double fraction = (k - 2 * KEY_TOLERANCE - sample[at - 1]) /
                        (keyAsNumber(records[high].key) - sample[at - 1]);
      g = low + 1;
      if (fraction > 0 && fraction < 1) {  // false for a NaN
        g += static_cast<std::int64_t>(fraction *
                                       static_cast<double>(high - low));
      }
    }
    guess[q] = g;
  }
  // Over keys in ascending order both bounds only move up: a record below
  // a key and not near it is below every larger key too, and likewise for
  // the records above. The records about a query's guess are fetched
  // PREFETCH_AHEAD queries early, so that their reads overlap.
  std::int64_t upTo = 0;  // records [upTo, count) compare -1
  for (std::int64_t q = 0; q < m; ++q) {
    if (q + PREFETCH_AHEAD < m) {
      // The guess and its neighbours on either side, on up to 3 lines.
      std::int64_t g = guess[q + PREFETCH_AHEAD];
      prefetch(records + std::max<std::int64_t>(g - 4, 0));
      prefetch(records + std::min(g, count - 1));
      prefetch(records + std::min(g + 4, count - 1));
    }
    double k = queryKey(queries[q].image);
    // The far-below bound, from the guess: the predicate holds on a
    // prefix, so walking up while it holds or down while it fails below
    // finds its end exactly.
    std::int64_t bound = std::min(guess[q], count);
    while (bound < count && farBelow(k, bound)) ++bound;
    while (bound > 0 && !farBelow(k, bound - 1)) --bound;
    StarmapEntry key{};
    storeKeyNumber(k, key.key);
    std::int64_t below = firstFailing(bound, count, [&](std::int64_t i) {
      return compareKeyNear(key, records[i]) > 0;
    });
    upTo = firstFailing(std::max(upTo, below), count, [&](std::int64_t i) {
      return compareKeyNear(key, records[i]) == 0;
    });
    // The probe path is needed only to choose among several near records:
    // while lo <= index <= hi holds for the one near record, every probe
    // keeps it so, and the search ends on it.
    std::int64_t near = upTo - below;
    found[queries[q].item] = near > 1    ? probePath(count, below, upTo)
                             : near == 1 ? below
                                         : -1;
  }
}

// The lookups of items [begin, end) in both tables: found[i] and
// found[n + i] for each item i of the part. `queries`, `spare` and `guess`
// have room for the part's items.
void lookUpPart(const StarmapTable& first, const double* firstSample,
                const StarmapTable& second, const double* secondSample,
                const StarmapEntry* items, std::int64_t n, std::int64_t begin,
                std::int64_t end, Query* queries, Query* spare,
                std::int64_t* guess, std::int64_t* found) {
  for (std::int64_t i = begin; i < end; ++i) {
    found[i] = -1;
    found[n + i] = -1;
  }
  std::int64_t m = 0;
  const Query* sorted = sortedQueries(items, begin, end, queries, spare, m);
  walkQueries(first, firstSample, sorted, m, guess, found);
  walkQueries(second, secondSample, sorted, m, guess, found + n);
}

}  // namespace

std::size_t lookupParts(std::int64_t n, std::size_t threads) {
  std::size_t most = std::min(threads, MAX_LOOKUP_THREADS);
  std::int64_t parts = n / MIN_PART_ITEMS;
  if (parts <= 1 || most <= 1) return 1;
  return std::min(static_cast<std::size_t>(parts), most);
}

bool findNearManyInBoth(const StarmapTable& first, const StarmapTable& second,
                        const StarmapEntry* items, std::int64_t n,
                        std::int64_t* found, std::size_t threads) {
  // All scratch storage is obtained here, on the calling thread, and each
  // part works in the stretch of its own items: a refusal is told before
  // any thread starts, and the parts share nothing that any of them
  // writes. The samples are shared: every part reads them all.
  auto size = static_cast<std::size_t>(n);
  std::unique_ptr<double[]> firstSample = sampleStorage(first);
  std::unique_ptr<double[]> secondSample = sampleStorage(second);
  std::unique_ptr<Query[]> queries(platform::newArray<Query>(size));
  std::unique_ptr<Query[]> spare(platform::newArray<Query>(size));
  std::unique_ptr<std::int64_t[]> guess(platform::newArray<std::int64_t>(size));
  if (!firstSample || !secondSample || !queries || !spare || !guess)
    return false;
  std::size_t parts = lookupParts(n, threads);
  // Part p takes the p-th of `parts` equal stretches: of the samples, then
  // of the items.
  auto begin = [parts](std::int64_t all, std::size_t p) {
    return all * static_cast<std::int64_t>(p) /
           static_cast<std::int64_t>(parts);
  };
  auto samplePart = [&](std::size_t p) {
    std::int64_t s1 = samples(first);
    std::int64_t s2 = samples(second);
    sampleKeys(first, begin(s1, p), begin(s1, p + 1), firstSample.get());
    sampleKeys(second, begin(s2, p), begin(s2, p + 1), secondSample.get());
  };
  auto lookUp = [&](std::size_t p) {
    std::int64_t b = begin(n, p);
    lookUpPart(first, firstSample.get(), second, secondSample.get(), items, n,
               b, begin(n, p + 1), queries.get() + b, spare.get() + b,
               guess.get() + b, found);
  };
  try {
    runInParts(parts, parts, samplePart);
    runInParts(parts, parts, lookUp);
  } catch (const std::bad_alloc&) {
    return false;  // no memory for the threads' state: alone, item by item
  }
  return true;
}
