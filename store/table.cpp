// Table storage, growth, sort and binary search.
#include "store/table.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "platform/allocation.h"
#include "platform/platform.h"
#include "store/key.h"

namespace {

// A table block of at least this many bytes asks for large pages.
constexpr std::size_t LARGE_TABLE = std::size_t{4} << 20;

}  // namespace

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
  auto bytes = static_cast<std::size_t>(capacity) * sizeof(Record);
  void* grown = platform::resizeBlock(table.records, bytes);
  if (grown == nullptr) return false;
  // The pages not yet touched, a new block's all, fault in as large ones.
  if (bytes >= LARGE_TABLE) platform::adviseLargePages(grown, bytes);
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

namespace {

// Below this many records a stable insertion sort beats the radix passes.
constexpr std::int64_t SMALL_SORT = 64;

bool imageLess(const StarmapEntry& a, const StarmapEntry& b) {
  return sortImage(a.key) < sortImage(b.key);
}

void insertionSort(StarmapEntry* records, std::int64_t count) {
  for (std::int64_t i = 1; i < count; ++i) {
    StarmapEntry moving = records[i];
    std::uint64_t image = sortImage(moving.key);
    std::int64_t j = i;
    for (; j > 0 && sortImage(records[j - 1].key) > image; --j)
      records[j] = records[j - 1];
    records[j] = moving;
  }
}

// LSD radix sort on the 8 bytes of the sort image, least significant
// first; each pass is a stable counting sort, so the whole is stable.
// Passes in which every record has the same byte are skipped.
void radixSort(StarmapEntry* records, std::int64_t count,
               StarmapEntry* scratch) {
  constexpr std::size_t PASSES = 8;
  constexpr std::size_t BUCKETS = 256;
  auto counts = std::make_unique<std::int64_t[]>(PASSES * BUCKETS);
  for (std::int64_t i = 0; i < count; ++i) {
    std::uint64_t image = sortImage(records[i].key);
    for (std::size_t pass = 0; pass < PASSES; ++pass)
      ++counts[pass * BUCKETS + ((image >> (8 * pass)) & 0xFF)];
  }
  StarmapEntry* from = records;
  StarmapEntry* to = scratch;
  for (std::size_t pass = 0; pass < PASSES; ++pass) {
    std::int64_t* bucket = &counts[pass * BUCKETS];
    std::uint64_t first = (sortImage(from[0].key) >> (8 * pass)) & 0xFF;
    if (bucket[first] == count) continue;  // this byte orders nothing
    std::int64_t offset = 0;
    for (std::size_t b = 0; b < BUCKETS; ++b) {
      std::int64_t n = bucket[b];
      bucket[b] = offset;
      offset += n;
    }
    for (std::int64_t i = 0; i < count; ++i) {
      std::uint64_t digit = (sortImage(from[i].key) >> (8 * pass)) & 0xFF;
      to[bucket[digit]++] = from[i];
    }
    std::swap(from, to);
  }
  if (from != records) {
    std::memcpy(records, from,
                static_cast<std::size_t>(count) * sizeof(StarmapEntry));
  }
}

// At most this share of a table (1 in N records) may lie out of the
// ascending run for sortMostlySorted to take it.
constexpr std::int64_t STRAY_SHARE = 16;

// A record lifted out of the ascending run: its sort image, its index in
// the table, and the record itself.
struct Stray {
  std::uint64_t image;
  std::int64_t index;
  StarmapEntry record;
};

// The stable sort for a table that is one ascending run but for a few
// records (a saved section 2 with records keyed "Removed:" among the
// others): the records that would break the run, each smaller than the
// last one kept, are lifted out, sorted by (image, index) and merged back
// in place, ties going by index. That is the stable order, because the run
// and the sorted strays are each in it already. False, with the table
// unchanged, when more than 1 in STRAY_SHARE records stray or the
// storage for them cannot be had.
bool sortMostlySorted(StarmapEntry* records, std::int64_t count) {
  std::int64_t most = count / STRAY_SHARE;
  std::unique_ptr<Stray[]> strays(
      platform::newArray<Stray>(static_cast<std::size_t>(most) + 1));
  if (!strays) return false;
  std::int64_t n = 0;
  std::uint64_t last = sortImage(records[0].key);
  for (std::int64_t i = 1; i < count; ++i) {
    std::uint64_t image = sortImage(records[i].key);
    if (image >= last) {
      last = image;
    } else {
      if (n == most) return false;
      strays[n++] = {image, i, records[i]};
    }
  }
  if (n == 0) return true;
  // The indices of the strays, ascending, before they are sorted: for the
  // index that a record of the run had.
  std::unique_ptr<std::int64_t[]> strayIndex(
      platform::newArray<std::int64_t>(static_cast<std::size_t>(n)));
  if (!strayIndex) return false;
  for (std::int64_t t = 0; t < n; ++t) strayIndex[t] = strays[t].index;
  // The run closes up over the strays, in order.
  std::int64_t kept = strays[0].index;
  for (std::int64_t i = strays[0].index, t = 0; i < count; ++i) {
    if (t < n && strayIndex[t] == i) {
      ++t;
    } else {
      records[kept++] = records[i];
    }
  }
  // The keys of the strays are unique, so any sort gives the one order.
  std::sort(strays.get(), strays.get() + n, [](const Stray& a, const Stray& b) {
    return a.image != b.image ? a.image < b.image : a.index < b.index;
  });
  // Merge from the back. The run's record at p had index p + c, where c
  // strays came before it: the largest c with strayIndex[c - 1] <= p +
  // c - 1, which only falls as p does.
  std::int64_t p = kept - 1;
  std::int64_t c = n;
  std::int64_t k = count - 1;
  for (std::int64_t t = n - 1; t >= 0; --k) {
    while (c > 0 && strayIndex[c - 1] > p + c - 1) --c;
    const Stray& stray = strays[t];
    std::uint64_t image = p >= 0 ? sortImage(records[p].key) : 0;
    if (p >= 0 && (image > stray.image ||
                   (image == stray.image && p + c > stray.index))) {
      records[k] = records[p--];
    } else {
      records[k] = stray.record;
      --t;
    }
  }
  return true;
}

}  // namespace

void sortByKey(StarmapTable& table) {
  if (table.count <= SMALL_SORT) {
    insertionSort(table.records, table.count);
    return;
  }
  if (sortMostlySorted(table.records, table.count)) return;
  std::unique_ptr<StarmapEntry[]> scratch(
      platform::newArray<StarmapEntry>(static_cast<std::size_t>(table.count)));
  if (scratch) {
    radixSort(table.records, table.count, scratch.get());
  } else {
    // Without scratch storage: the same order, by a stable merge sort that
    // works in place when it must.
    std::stable_sort(table.records, table.records + table.count, imageLess);
  }
}

bool isSortedByKey(const StarmapTable& table) {
  if (table.count == 0) return true;
  std::uint64_t previous = sortImage(table.records[0].key);
  // Out of order anywhere, without a branch per record.
  bool falling = false;
  for (std::int64_t i = 1; i < table.count; ++i) {
    std::uint64_t image = sortImage(table.records[i].key);
    falling |= image < previous;
    previous = image;
  }
  return !falling;
}

bool appendSorted(StarmapTable& table, StarmapTable& added) {
  return appendSorted(table, added, isSortedByKey(table));
}

bool appendSorted(StarmapTable& table, StarmapTable& added, bool tableSorted) {
  std::int64_t oldCount = table.count;
  bool wasSorted = tableSorted;
  sortByKey(added);
  if (!appendEntries(table, added.records, added.count)) return false;
  if (!wasSorted) {
    sortByKey(table);
    return true;
  }
  // Merge from the back, in place: the sorted new records now occupy the
  // tail of the table. On equal keys the old record comes first, which is
  // where a stable sort of the appended table puts it.
  std::int64_t i = oldCount - 1;     // last old record not yet placed
  std::int64_t j = added.count - 1;  // last new record not yet placed
  std::int64_t k = table.count - 1;  // next slot to fill
  const StarmapEntry* fresh = added.records;
  while (j >= 0) {
    if (i >= 0 && sortImage(table.records[i].key) > sortImage(fresh[j].key)) {
      table.records[k--] = table.records[i--];
    } else {
      table.records[k--] = fresh[j--];
    }
  }
  return true;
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

// The number that a query's image stands for (both zeros as +0.0, which
// every comparison treats as -0.0); the inverse of sortImage on numbers.
double queryKey(std::uint64_t image) {
  constexpr std::uint64_t SIGN = std::uint64_t{1} << 63;
  return std::bit_cast<double>((image & SIGN) ? image ^ SIGN : ~image);
}

// The queries of `items` whose key is not a NaN (a NaN is near nothing),
// in ascending image order, by an LSD radix sort on the image (an
// insertion sort for a few); sets found[i] to -1 for every item. Returns the number of queries, or -1 when
// scratch storage cannot be obtained.
std::int64_t sortedQueries(const StarmapEntry* items, std::int64_t n,
                           std::int64_t* found,
                           std::unique_ptr<Query[]>& queries) {
  constexpr std::uint64_t NAN_IMAGE = ~std::uint64_t{0};
  auto size = static_cast<std::size_t>(n);
  queries.reset(platform::newArray<Query>(size));
  std::unique_ptr<Query[]> scratch(platform::newArray<Query>(size));
  if (!queries || !scratch) return -1;
  std::int64_t m = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    found[i] = -1;
    std::uint64_t image = sortImage(items[i].key);
    if (image == NAN_IMAGE) continue;
    queries[m++] = {image, i};
  }
  // A few queries (a small inbox) sort in place: the radix passes cost
  // 16 KiB of counts and eight sweeps of them whatever the count.
  if (m < SMALL_SORT) {
    for (std::int64_t i = 1; i < m; ++i) {
      Query moving = queries[i];
      std::int64_t j = i;
      for (; j > 0 && queries[j - 1].image > moving.image; --j)
        queries[j] = queries[j - 1];
      queries[j] = moving;
    }
    return m;
  }
  constexpr std::size_t PASSES = 8;
  constexpr std::size_t BUCKETS = 256;
  std::int64_t counts[PASSES][BUCKETS] = {};
  for (std::int64_t i = 0; i < m; ++i) {
    for (std::size_t pass = 0; pass < PASSES; ++pass)
      ++counts[pass][(queries[i].image >> (8 * pass)) & 0xFF];
  }
  Query* from = queries.get();
  Query* to = scratch.get();
  for (std::size_t pass = 0; pass < PASSES; ++pass) {
    std::int64_t* bucket = counts[pass];
    if (bucket[(from[0].image >> (8 * pass)) & 0xFF] == m) continue;
    std::int64_t offset = 0;
    for (std::size_t b = 0; b < BUCKETS; ++b) {
      std::int64_t c = bucket[b];
      bucket[b] = offset;
      offset += c;
    }
    for (std::int64_t i = 0; i < m; ++i)
      to[bucket[(from[i].image >> (8 * pass)) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != queries.get()) queries.swap(scratch);
  return m;
}

// How far ahead of the query in hand the walk prefetches the table.
constexpr std::int64_t PREFETCH_AHEAD = 16;

// Every SAMPLE_STEP-th key of the table, densely, locates each query's
// far-below bound to within one step.
constexpr std::int64_t SAMPLE_STEP = 32;

// The lookups of `m` queries, sorted, in `table`: found[item] for each.
bool walkQueries(const StarmapTable& table, const Query* queries,
                 std::int64_t m, std::int64_t* found) {
  if (table.count == 0 || m == 0) return true;
  const StarmapEntry* records = table.records;
  std::int64_t count = table.count;
  // A record at least twice the tolerance below a key compares 1 in any
  // precision: a binary64 difference that rounds to 2e-5 or more means an
  // exact difference above KEY_TOLERANCE. `farBelow(k, i)` says so for
  // record i with plain binary64 arithmetic, and holds on a prefix.
  auto farBelow = [records](double k, std::int64_t i) {
    return k - keyAsNumber(records[i].key) >= 2 * KEY_TOLERANCE;
  };
  std::int64_t samples = (count + SAMPLE_STEP - 1) / SAMPLE_STEP;
  std::unique_ptr<double[]> sample(
      platform::newArray<double>(static_cast<std::size_t>(samples)));
  // A first guess of each query's far-below bound, from the samples alone.
  std::unique_ptr<std::int64_t[]> guess(
      platform::newArray<std::int64_t>(static_cast<std::size_t>(m)));
  if (!sample || !guess) return false;
  for (std::int64_t j = 0; j < samples; ++j)
    sample[j] = keyAsNumber(records[j * SAMPLE_STEP].key);
  std::int64_t at = 0;
  for (std::int64_t q = 0; q < m; ++q) {
    double k = queryKey(queries[q].image);
    at = firstFailing(at, samples, [&](std::int64_t j) {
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
  return true;
}

}  // namespace

bool findNearMany(const StarmapTable& table, const StarmapEntry* items,
                  std::int64_t n, std::int64_t* found) {
  std::unique_ptr<Query[]> queries;
  std::int64_t m = sortedQueries(items, n, found, queries);
  return m >= 0 && walkQueries(table, queries.get(), m, found);
}

bool findNearManyInBoth(const StarmapTable& first, const StarmapTable& second,
                        const StarmapEntry* items, std::int64_t n,
                        std::int64_t* found) {
  std::unique_ptr<Query[]> queries;
  std::int64_t m = sortedQueries(items, n, found, queries);
  if (m < 0) return false;
  for (std::int64_t i = 0; i < n; ++i) found[n + i] = -1;
  return walkQueries(first, queries.get(), m, found) &&
         walkQueries(second, queries.get(), m, found + n);
}
