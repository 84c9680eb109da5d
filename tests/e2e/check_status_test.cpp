// The exit status of check and preview through the real binary: 0 when a
// run would save, 1 when it would not, 2 when the command itself failed,
// here with every allocation of a clean run refused in turn by the fault
// seam (armed through the environment) and with the inbox's read failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tool_runner.h"
#include "tests/support/work_dir.h"

namespace {

using fixtures::guideStore;
using fixtures::inbox;
using fixtures::note;
using fixtures::star;
using fixtures::starmapStore;
using tool_runner::RunOptions;
using tool_runner::RunResult;
using tool_runner::WorkDir;

RunResult runFiles(const WorkDir& work, const std::string& command,
                   const std::vector<std::string>& environment = {}) {
  RunOptions options;
  options.arguments = {command};
  options.environment = environment;
  return work.runBinary(tool_runner::filesBinary(), options);
}

// A directory whose run would save: both stores with both sections, and an
// inbox of enough new labels and comments that the import grows its tables.
void putSavingRun(const WorkDir& work) {
  std::vector<StarmapEntry> items;
  std::vector<GuideEntry> notes;
  for (int i = 0; i < 1100; ++i) {
    items.push_back(star(100 + i, "New " + std::to_string(i)));
    notes.push_back(note(100 + i, "Note " + std::to_string(i)));
  }
  items.push_back(star(10.0, "Ten"));
  work.put("data/starmap.bin",
           starmapStore({star(1.0, "One")}, {star(10.0, "Old ten")}));
  work.put("data/guide.bin", guideStore({note(1.0, "One")}, {note(5.0, "E")}));
  work.put("data/INBOX.ZIP", inbox(items, notes));
}

// The run's message for memory that ran out, as check and preview quote it.
const char NO_TABLES[] =
    "\"Not enough memory for the tables. Nothing was saved.\" and save "
    "nothing.";

bool exitedWith(const RunResult& result, int status) {
  return result.end.exited && result.end.status == status;
}

TEST(DryRunStatus, ZeroWhenARunWouldSaveOneWhenItWouldNot) {
  for (const char* command : {"check", "preview"}) {
    WorkDir work;
    putSavingRun(work);
    EXPECT_TRUE(exitedWith(runFiles(work, command), 0)) << command;
    work.put("data/INBOX.ZIP", fixtures::truncateBy(inbox({star(2, "T")}), 1));
    EXPECT_TRUE(exitedWith(runFiles(work, command), 1))
        << command << ": cut short";
    std::filesystem::remove(work.path() / "data/INBOX.ZIP");
    EXPECT_TRUE(exitedWith(runFiles(work, command), 1))
        << command << ": no inbox";
  }
}

// Memory that runs out is the command's own failure, never the verdict
// that a run would not save: status 2, nothing written, and either the
// report saying where memory ran out or the memory message alone. A
// refusal that the command goes on without changes nothing it prints.
TEST(DryRunStatus, EveryRefusedAllocationIsACommandFailure) {
  if (!tool_runner::launcher().empty() && !tool_runner::runsUnderWine())
    GTEST_SKIP() << "a binary started through another launcher";
  for (const char* command : {"check", "preview"}) {
    WorkDir work;
    putSavingRun(work);
    const auto before = work.snapshot();
    const std::string countFile = (work.path() / "../allocations").string();
    RunResult clean =
        runFiles(work, command, {"STARMAP_FAULT_ALLOCATIONS=" + countFile});
    ASSERT_TRUE(exitedWith(clean, 0)) << command << ": " << clean.err;
    std::uint64_t count = 0;
    {
      std::ifstream in(countFile);
      in >> count;
    }
    std::filesystem::remove(countFile);
    ASSERT_GT(count, 4U) << command;

    std::vector<std::string> broken;
    std::set<std::string> seen;  // where memory ran out
    for (std::uint64_t n = 1; n <= count; ++n) {
      RunResult got = runFiles(
          work, command, {"STARMAP_FAULT_PLAN=0,0,0," + std::to_string(n)});
      std::string problem;
      if (work.snapshot() != before) {
        problem = "a file changed";
      } else if (exitedWith(got, 0)) {
        if (got.out != clean.out || !got.err.empty()) problem = "not clean";
      } else if (!exitedWith(got, 2)) {
        problem = tool_runner::describe(got.end);
      } else if (got.err == "starmap-files: not enough memory\n") {
        seen.insert("message");
      } else if (!got.err.empty()) {
        problem = "error " + got.err;
      } else if (got.out.find(NO_TABLES) == std::string::npos) {
        problem = "a report that does not say memory ran out";
      } else {
        seen.insert(got.out.find(" where memory for the tables ran out\n") !=
                            std::string::npos
                        ? "import"
                    : got.out.find(": not enough memory to load it\n") !=
                            std::string::npos
                        ? "load"
                        : "end");
      }
      if (!problem.empty())
        broken.push_back("allocation " + std::to_string(n) + ": " + problem);
    }
    EXPECT_TRUE(broken.empty()) << command << ":\n"
                                << ::testing::PrintToString(broken);
    // check names the store or the inbox read where it ran out; preview
    // says it in its end line.
    const std::set<std::string> expected =
        std::string(command) == "check"
            ? std::set<std::string>{"load", "import", "message"}
            : std::set<std::string>{"end", "message"};
    EXPECT_EQ(seen, expected) << command;
  }
}

}  // namespace
