// Micro-benchmark of sortByKey (a stable LSD radix sort on the keys' sort
// images) against std::sort and std::stable_sort on the same images, for
// tables of random starmap records, some keys repeated.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "store/key.h"
#include "store/record.h"
#include "store/table.h"
#include "store/table_sort.h"

namespace {

std::vector<StarmapEntry> randomRecords(std::int64_t n) {
  // A fixed seed: every run sorts the same keys, so figures compare.
  std::mt19937_64 random(42);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  std::uniform_real_distribution<double> sky(-1000.0, 1e6);
  std::vector<StarmapEntry> records(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    StarmapEntry& e = records[static_cast<std::size_t>(i)];
    double key = (i % 16 == 0 && i > 0) ? keyAsNumber(records[random() % i].key)
                                        : sky(random);
    storeKeyNumber(key, e.key);
    storeLittleEndian64(static_cast<std::uint64_t>(i), e.label);
  }
  return records;
}

bool imageLess(const StarmapEntry& a, const StarmapEntry& b) {
  return sortImage(a.key) < sortImage(b.key);
}

template <typename Sort>
void runSort(benchmark::State& state, Sort sort) {
  const std::vector<StarmapEntry> input = randomRecords(state.range(0));
  StarmapTable table;
  reserveTable(table, state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(input.begin(), input.end(), table.records);
    table.count = state.range(0);
    state.ResumeTiming();
    sort(table);
    benchmark::DoNotOptimize(table.records);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SortByKeyRadix(benchmark::State& state) {
  runSort(state, [](StarmapTable& t) { sortByKey(t); });
}

void BM_StdSort(benchmark::State& state) {
  runSort(state, [](StarmapTable& t) {
    std::sort(t.records, t.records + t.count, imageLess);
  });
}

void BM_StdStableSort(benchmark::State& state) {
  runSort(state, [](StarmapTable& t) {
    std::stable_sort(t.records, t.records + t.count, imageLess);
  });
}

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : {1'000, 100'000, 1'000'000, 10'000'000}) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_SortByKeyRadix)->Apply(sizes);
BENCHMARK(BM_StdSort)->Apply(sizes);
BENCHMARK(BM_StdStableSort)->Apply(sizes);

BENCHMARK_MAIN();
