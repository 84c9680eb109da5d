// The scratch working directory of the end-to-end tests.
#include "tests/support/work_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace tool_runner {
namespace {

namespace fs = std::filesystem;

// Files above this size are shown by size and hash, so that a failed
// comparison prints a short line instead of megabytes.
constexpr std::uintmax_t SNAPSHOT_LIMIT = 1 << 20;

}  // namespace

void WorkDir::put(const std::string& relative, std::string_view bytes) const {
  fs::path target = scratch_ / relative;
  // Directories that already exist are no error here, so several files can be put into the same
  // one.
  fs::create_directories(target.parent_path());
  fixtures::writeFile(target, bytes);
}

void WorkDir::makeDir(const std::string& relative) const {
  fs::create_directories(scratch_ / relative);
}

std::string WorkDir::get(const std::string& relative) const {
  return fixtures::readFile(scratch_ / relative);
}

// Follows links, so a link whose target is missing counts as absent here although snapshot() lists
// it.
bool WorkDir::has(const std::string& relative) const {
  return fs::exists(scratch_ / relative);
}

std::set<std::string> WorkDir::names(const std::string& relative) const {
  std::set<std::string> out;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(scratch_ / relative)) {
    out.insert(entry.path().filename().string());
  }
  return out;
}

std::map<std::string, std::string> WorkDir::snapshot() const {
  std::map<std::string, std::string> out;
  // The iterator does not descend into linked directories by default, so such a link stays a
  // single entry and cannot lead outside the tree or into a loop.
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(path())) {
    // Lexically: fs::relative would follow a link.
    std::string name = entry.path().lexically_relative(path()).generic_string();
    // Tested first because the other type checks follow links: a link to a directory would be
    // listed as "<directory>", and a broken one would make file_size() throw.
    if (entry.is_symlink()) {
      out[name] = "<link to " + fs::read_symlink(entry).string() + ">";
    } else if (entry.is_fifo()) {
      // Fifos and devices must be sorted out before anything is read: opening a fifo for reading
      // can block until a writer appears, and a device may never reach an end.
      out[name] = "<fifo>";
    } else if (entry.is_character_file() || entry.is_block_file()) {
      out[name] = "<device>";
    } else if (entry.is_directory()) {
      out[name] = "<directory>";
    } else if (entry.file_size() > SNAPSHOT_LIMIT) {
      // A file of exactly 1048576 bytes is still shown in full; one byte more and it comes here.
      // std::hash is only sure to repeat its values within one execution of the program, so
      // compare these entries between snapshots of the same test process, not with stored text.
      std::string bytes = fixtures::readFile(entry.path());
      out[name] = "<" + std::to_string(bytes.size()) + " bytes, hash " +
                  std::to_string(std::hash<std::string>{}(bytes)) + ">";
    } else {
      out[name] = fixtures::readFile(entry.path());
    }
  }
  return out;
}

RunResult WorkDir::runBinary(const fs::path& binary,
                             const RunOptions& options) const {
  return runTool(binary, path(), options);
}

RunResult FilesWorkDir::run(std::vector<std::string> arguments,
                            const std::filesystem::path& input) const {
  RunOptions options;
  options.arguments = std::move(arguments);
  // An empty `input` leaves the option empty, and the child then reads from /dev/null.
  options.standardInput = input;
  return run(options);
}

RunResult FilesWorkDir::run(const RunOptions& options) const {
  return runBinary(filesBinary(), options);
}

void expectExit(const RunResult& result, int status, const std::string& label) {
  // Both checks are non-fatal, so a run ended by a signal or the time limit is described here and
  // the next check can still add the standard error.
  EXPECT_TRUE(result.end.exited) << label << ": " << describe(result.end);
  EXPECT_EQ(result.end.status, status) << label << ", standard error:\n"
                                       << result.err;
}

}  // namespace tool_runner
