// A scratch directory for tests that save a thousand times.
#pragma once

#include <filesystem>

namespace fixtures {

// A scratch directory in memory (/dev/shm, also as wine shows it) where
// there is one, so that the syncs of a thousand saves cost nothing; else
// under the temporary directory. Removed with all it holds.
class MemoryScratch {
 public:
  MemoryScratch();
  ~MemoryScratch();
  MemoryScratch(const MemoryScratch&) = delete;
  MemoryScratch& operator=(const MemoryScratch&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace fixtures
