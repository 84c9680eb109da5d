// Micro-benchmark of the batched lookups (findNearManyInBoth) in tables of
// the small and the large preset's sizes, by batch size and number of threads:
// the figures behind MIN_PART_ITEMS and MAX_LOOKUP_THREADS.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "store/key.h"
#include "store/record.h"
#include "store/table.h"
#include "store/table_search.h"
#include "store/table_sort.h"

namespace {

// A sorted table of `n` records with keys spread over the sky.
StarmapTable sortedTable(std::int64_t n, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> sky(-1000.0, 1e6);
  StarmapTable table;
  reserveTable(table, n);
  for (std::int64_t i = 0; i < n; ++i) {
    storeKeyNumber(sky(random), table.records[i].key);
    storeLittleEndian64(static_cast<std::uint64_t>(i), table.records[i].label);
  }
  table.count = n;
  sortByKey(table);
  return table;
}

// Section 1 and section 2 of a store of `records` records (9 in 10 in
// section 1), made once for each size.
struct Store {
  StarmapTable section1;
  StarmapTable section2;
};

const Store& store(std::int64_t records) {
  static std::map<std::int64_t, Store> made;
  Store& s = made[records];
  if (s.section1.count == 0) {
    s.section1 = sortedTable(records / 10 * 9, 1);
    s.section2 = sortedTable(records / 10, 2);
  }
  return s;
}

// A batch of `n` items: half the keys of records in the tables, half new.
std::vector<StarmapEntry> batch(const Store& s, std::int64_t n) {
  // A fixed seed: every run times the same batch.
  std::mt19937_64 random(3);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  std::uniform_real_distribution<double> sky(-1000.0, 1e6);
  std::vector<StarmapEntry> items(static_cast<std::size_t>(n));
  for (StarmapEntry& item : items) {
    const StarmapTable& t = random() % 10 == 0 ? s.section2 : s.section1;
    if (random() % 2 == 0) {
      std::memcpy(item.key,
                  t.records[random() % static_cast<std::uint64_t>(t.count)].key,
                  KEY_SIZE);
    } else {
      storeKeyNumber(sky(random), item.key);
    }
  }
  return items;
}

// Arguments: records in the store, batch size, threads.
void lookUp(benchmark::State& state) {
  const Store& s = store(state.range(0));
  std::int64_t n = state.range(1);
  auto threads = static_cast<std::size_t>(state.range(2));
  std::vector<StarmapEntry> items = batch(s, n);
  std::vector<std::int64_t> found(2 * items.size());
  for (auto _ : state) {
    bool looked = findNearManyInBoth(s.section2, s.section1, items.data(), n,
                                     found.data(), threads);
    benchmark::DoNotOptimize(looked);
    benchmark::DoNotOptimize(found.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(lookUp)
    ->ArgsProduct({{100000, 1000000, 10000000},
                   {4096, 8192, 16384, 32768, 65536, 262144},
                   {1, 2, 3, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
