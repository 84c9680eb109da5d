// Writes a benchmark working directory: make_workload DIR PRESET [SEED] or
// make_workload DIR STARMAP_RECORDS GUIDE_RECORDS STARMAP_ITEMS GUIDE_ITEMS
// [SEED].
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/workload.h"

// The argument count alone picks the form. It includes the program name, so DIR PRESET makes 3, or
// 4 with a seed, and DIR with four counts makes 6, or 7 with a seed; 5 fits neither and ends in
// the usage text. Exit status 2 means that the arguments were refused before writeWorkload was
// called, 1 that writeWorkload itself failed.
int main(int argc, char** argv) {
  WorkloadSize size{};
  std::uint64_t seed = 20240601;
  if (argc == 3 || argc == 4) {
    if (!presetSize(argv[2], size)) {
      (void)std::fprintf(stderr, "make_workload: unknown preset %s\n", argv[2]);
      return 2;
    }
    // With the base fixed at 10, a seed typed as 010 is ten, not octal eight.
    if (argc == 4) seed = std::strtoull(argv[3], nullptr, 10);
  } else if (argc == 6 || argc == 7) {
    if (!leadingCount(argv[2], size.starmapRecords) ||
        !leadingCount(argv[3], size.guideRecords) ||
        !leadingCount(argv[4], size.starmapItems) ||
        !leadingCount(argv[5], size.guideItems)) {
      (void)std::fprintf(stderr, "make_workload: counts must be numbers\n");
      return 2;
    }
    if (argc == 7) seed = std::strtoull(argv[6], nullptr, 10);
  } else {
    (void)std::fprintf(
        stderr,
        "usage: make_workload DIR small|medium|large|cap [SEED]\n"
        "       make_workload DIR STARMAP_RECORDS GUIDE_RECORDS "
        "STARMAP_ITEMS GUIDE_ITEMS [SEED]\n");
    return 2;
  }
  std::string error;
  if (!writeWorkload(argv[1], size, seed, error)) {
    (void)std::fprintf(stderr, "make_workload: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
