// A scratch working directory for end-to-end runs of the real binaries:
// files put in and read back, and a snapshot of everything below it to
// compare byte for byte.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tool_runner.h"

namespace tool_runner {

class WorkDir {
 public:
  const std::filesystem::path& path() const { return scratch_.path(); }

  // Writes `bytes` to `relative`, creating the directories on the way.
  void put(const std::string& relative, std::string_view bytes) const;
  void makeDir(const std::string& relative) const;
  std::string get(const std::string& relative) const;
  bool has(const std::string& relative) const;

  // The names in one directory of the working directory.
  std::set<std::string> names(const std::string& relative = "") const;

  // Every entry below the working directory by its relative name (links
  // not followed): a regular file's bytes, a file of more than 1 MiB by its
  // size and a hash of its bytes, and "<directory>", "<fifo>", "<device>"
  // or "<link to TARGET>" for other entries.
  std::map<std::string, std::string> snapshot() const;

  // Runs `binary` with this directory as its working directory.
  RunResult runBinary(const std::filesystem::path& binary,
                      const RunOptions& options) const;

 private:
  fixtures::ScratchDir scratch_;
};

// A working directory whose runs are of the companion starmap-files.
class FilesWorkDir : public WorkDir {
 public:
  // starmap-files with `arguments`, standard input from `input` when given.
  RunResult run(std::vector<std::string> arguments,
                const std::filesystem::path& input = {}) const;
  RunResult run(const RunOptions& options) const;
};

// Expects `result` to be an exit with `status`; the failure names `label`
// and shows the program's standard error.
void expectExit(const RunResult& result, int status, const std::string& label);

}  // namespace tool_runner
