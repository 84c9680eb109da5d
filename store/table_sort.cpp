// sortByKey and its order check.
#include "store/table_sort.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/allocation.h"
#include "store/key.h"
#include "store/parallel.h"

namespace {

// A lambda, not a function, so that the sorts inline it.
constexpr auto imageOf = [](const StarmapEntry& record) {
  return sortImage(record.key);
};

bool imageLess(const StarmapEntry& a, const StarmapEntry& b) {
  return sortImage(a.key) < sortImage(b.key);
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

// A table of this many records or more is sorted on up to SORT_PARTS
// threads at once.
constexpr std::int64_t PARALLEL_SORT_RECORDS = std::int64_t{1} << 18;
constexpr std::size_t SORT_PARTS = 4;
constexpr std::size_t BUCKETS = 256;

// The stable LSD radix sort of records[0, count) with `scratch` of count
// records, each pass on up to SORT_PARTS threads: each thread counts and
// then moves the records of its own contiguous part, to places that put
// the parts' records of one bucket in part order, which keeps every pass
// stable. A pass in which every record has the same byte is skipped, as in
// radixSortByImage, which gives the same order on one thread. The records
// end in `records`. False, with the records unchanged, where one thread
// would do: too few records, or one processor.
bool sortInParts(StarmapEntry* records, std::int64_t count,
                 StarmapEntry* scratch) {
  if (count < PARALLEL_SORT_RECORDS) return false;
  std::size_t parts = processorsUpTo(SORT_PARTS);
  if (parts < 2) return false;
  auto partBegin = [count, parts](std::size_t k) {
    return static_cast<std::int64_t>(k) * count /
           static_cast<std::int64_t>(parts);
  };
  // The parts' counts of each byte, for the passes that can be skipped.
  constexpr std::size_t PASSES = 8;
  std::vector<std::int64_t> tally(SORT_PARTS * PASSES * BUCKETS);
  auto tallyOf = [&tally](std::size_t k, std::size_t pass) {
    return tally.data() + (k * PASSES + pass) * BUCKETS;
  };
  runInParts(parts, parts, [&](std::size_t k) {
    for (std::int64_t i = partBegin(k); i < partBegin(k + 1); ++i) {
      std::uint64_t image = imageOf(records[i]);
      for (std::size_t pass = 0; pass < PASSES; ++pass)
        ++tallyOf(k, pass)[(image >> (8 * pass)) & 0xFF];
    }
  });
  StarmapEntry* from = records;
  StarmapEntry* to = scratch;
  std::int64_t where[SORT_PARTS][BUCKETS];
  for (std::size_t pass = 0; pass < PASSES; ++pass) {
    int shift = static_cast<int>(8 * pass);
    std::size_t first = (imageOf(records[0]) >> shift) & 0xFF;
    std::int64_t inFirst = 0;
    for (std::size_t k = 0; k < parts; ++k) inFirst += tallyOf(k, pass)[first];
    if (inFirst == count) continue;
    // Where each part puts its records of each bucket, in this pass's
    // order of `from`: the counts of the first pass hold for every order.
    runInParts(parts, parts, [&](std::size_t k) {
      std::int64_t* mine = where[k];
      std::fill(mine, mine + BUCKETS, 0);
      for (std::int64_t i = partBegin(k); i < partBegin(k + 1); ++i)
        ++mine[(imageOf(from[i]) >> shift) & 0xFF];
    });
    std::int64_t offset = 0;
    for (std::size_t b = 0; b < BUCKETS; ++b) {
      for (std::size_t k = 0; k < parts; ++k) {
        std::int64_t n = where[k][b];
        where[k][b] = offset;
        offset += n;
      }
    }
    runInParts(parts, parts, [&](std::size_t k) {
      std::int64_t* next = where[k];
      for (std::int64_t i = partBegin(k); i < partBegin(k + 1); ++i)
        to[next[(imageOf(from[i]) >> shift) & 0xFF]++] = from[i];
    });
    std::swap(from, to);
  }
  if (from != records) {
    runInParts(parts, parts, [&](std::size_t k) {
      std::memcpy(records + partBegin(k), from + partBegin(k),
                  static_cast<std::size_t>(partBegin(k + 1) - partBegin(k)) *
                      sizeof(StarmapEntry));
    });
  }
  return true;
}

}  // namespace

void sortByKey(StarmapTable& table) {
  if (table.count <= SMALL_SORT) {
    insertionSortByImage(table.records, table.count, imageOf);
    return;
  }
  if (sortMostlySorted(table.records, table.count)) return;
  std::unique_ptr<StarmapEntry[]> scratch(
      platform::newArray<StarmapEntry>(static_cast<std::size_t>(table.count)));
  if (scratch && sortInParts(table.records, table.count, scratch.get())) {
    return;
  }
  if (scratch) {
    StarmapEntry* sorted =
        radixSortByImage(table.records, table.count, scratch.get(), imageOf);
    if (sorted != table.records) {
      std::memcpy(table.records, sorted,
                  static_cast<std::size_t>(table.count) * sizeof(StarmapEntry));
    }
  } else {
    // Without scratch storage: the same order, by a stable merge sort that
    // works in place when it must.
    std::stable_sort(table.records, table.records + table.count, imageLess);
  }
}

namespace {

// True when records[from, to) are in ascending key order.
bool inKeyOrder(const StarmapEntry* records, std::int64_t from,
                std::int64_t to) {
  if (from >= to) return true;
  std::uint64_t previous = sortImage(records[from].key);
  // Out of order anywhere, without a branch per record.
  bool falling = false;
  for (std::int64_t i = from + 1; i < to; ++i) {
    std::uint64_t image = sortImage(records[i].key);
    falling |= image < previous;
    previous = image;
  }
  return !falling;
}

// A table of at least two parts of this many records (32 MiB) is checked
// in up to ORDER_PARTS parts at once: the check only reads, at the speed
// of memory, which one processor does not reach alone.
constexpr std::int64_t ORDER_PART_RECORDS = std::int64_t{1} << 20;
constexpr std::size_t ORDER_PARTS = 4;

}  // namespace

bool isSortedByKey(const StarmapTable& table) {
  std::int64_t n = table.count;
  if (n < 2 * ORDER_PART_RECORDS) return inKeyOrder(table.records, 0, n);
  // The processor count costs a file read on Linux: asked only here.
  std::size_t parts = processorsUpTo(
      std::min(ORDER_PARTS, static_cast<std::size_t>(n / ORDER_PART_RECORDS)));
  // Each part begins at the last record of the part before it, so that
  // every pair of neighbours is compared.
  bool inOrder[ORDER_PARTS] = {};
  runInParts(parts, parts, [&table, n, parts, &inOrder](std::size_t k) {
    auto from =
        static_cast<std::int64_t>(k) * n / static_cast<std::int64_t>(parts);
    auto to =
        static_cast<std::int64_t>(k + 1) * n / static_cast<std::int64_t>(parts);
    inOrder[k] = inKeyOrder(table.records, from == 0 ? 0 : from - 1, to);
  });
  return std::all_of(inOrder, inOrder + parts, [](bool ok) { return ok; });
}
