/*
 * Creates a randomly named directory, in shared memory if the system has it, and removes the whole
 * tree when the object goes.
 */
#include "tests/support/memory_scratch.h"

#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace fixtures {

namespace fs = std::filesystem;

MemoryScratch::MemoryScratch() {
  fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                               : fs::temp_directory_path();
  std::random_device seed;
  std::mt19937_64 pick(seed());
  // An empty path_ means no name has worked yet; create_directory gives false for a name already
  // taken.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    fs::path candidate = base / ("starmap-fault-" + std::to_string(pick()));
    if (fs::create_directory(candidate)) path_ = candidate;
  }
  if (path_.empty()) throw std::runtime_error("no scratch directory");
}

MemoryScratch::~MemoryScratch() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace fixtures
