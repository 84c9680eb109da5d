// Both binaries started with standard descriptors closed ("<&- >&-", as
// some schedulers and service managers start programs): no file that a run
// opens takes a closed descriptor's place, so no console text lands in a
// log or a store, and a command whose output is closed still fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/fault_seam.h"
#include "tests/support/fixtures.h"
#include "tests/support/tool_runner.h"
#include "tests/support/work_dir.h"

namespace {

using fault_seam::Call;
using fixtures::inbox;
using fixtures::note;
using fixtures::star;
using tool_runner::RunOptions;
using tool_runner::RunResult;
using tool_runner::WorkDir;

// More replacements than the console holds back (64 KiB of text), so that
// it writes while the logs are open.
constexpr int REPLACED = 2000;

std::string numbered(const char* text, int i) {
  char name[32];
  (void)std::snprintf(name, sizeof name, "%s %04d", text, i);
  return name;
}

// A run that opens every log early (a duplicate first, then a new label and
// a new comment) and then prints a replacement per item on the console.
void putLoudRun(const WorkDir& work) {
  std::vector<StarmapEntry> section2;
  std::vector<StarmapEntry> items = {star(1.0, "Other Alpha"),
                                     star(9000.0, "Added")};
  for (int i = 0; i < REPLACED; ++i) {
    section2.push_back(star(2.0 + i, numbered("Old label", i)));
    items.push_back(star(2.0 + i, numbered("New label", i)));
  }
  work.put("data/starmap.bin",
           fixtures::starmapStore({star(1.0, "Alpha")}, section2));
  work.put("data/guide.bin", fixtures::guideStore({note(1.0, "First")}));
  work.put("data/INBOX.ZIP", inbox(items, {note(2.0, "Second")}));
}

// The number (from 1) of the first call of `kind` in the call kinds that a
// run with STARMAP_FAULT_KINDS wrote to `path`; 0 when there is none.
std::uint64_t firstCallOf(Call kind, const std::string& path) {
  std::ifstream in(path);
  std::uint64_t number = 0;
  for (int each; in >> each;) {
    ++number;
    if (static_cast<Call>(each) == kind) return number;
  }
  return 0;
}

// The names of the entries that are in only one of two snapshots or differ,
// one a line ("" when they are the same): a store's bytes are too many to
// print.
std::string differences(const std::map<std::string, std::string>& got,
                        const std::map<std::string, std::string>& wanted) {
  std::string names;
  for (const auto& [name, bytes] : got) {
    auto other = wanted.find(name);
    if (other == wanted.end()) {
      names += name + " (not in the reference)\n";
    } else if (other->second != bytes) {
      names += name + " differs\n";
    }
  }
  for (const auto& [name, bytes] : wanted) {
    if (got.count(name) == 0) names += name + " (missing)\n";
  }
  return names;
}

// Without the hold on data (its file system cannot lock), nothing else is
// open when the inbox and then the logs are opened: the lowest free
// descriptors, once those of the closed standard ones.
TEST(ClosedDescriptors, NoConsoleTextGoesIntoAFileOfTheRun) {
  SKIP_UNDER_WINE(
      "a Windows process started without standard handles has none to "
      "lose to a file: its handles are not small numbers");
  fixtures::ScratchDir side;
  const std::string kindsFile = (side.path() / "kinds").string();
  WorkDir reference;
  putLoudRun(reference);
  RunOptions counted;
  counted.environment = {"STARMAP_FAULT_KINDS=" + kindsFile};
  RunResult expected = reference.runBinary(tool_runner::toolBinary(), counted);
  ASSERT_TRUE(expected.end.exited) << tool_runner::describe(expected.end);
  ASSERT_GT(expected.out.size(), std::size_t{64 * 1024})
      << "the console must write while the logs are open";
  ASSERT_TRUE(reference.has("duplicates.err"));
  ASSERT_TRUE(reference.has("labels.log"));
  const std::uint64_t lock = firstCallOf(Call::LOCK, kindsFile);
  ASSERT_GT(lock, 0U) << "the run takes no hold";

  for (const std::vector<int>& closed :
       {std::vector<int>{0, 1}, std::vector<int>{0, 1, 2}}) {
    const std::string label =
        closed.size() == 2 ? "0 and 1 closed" : "0, 1 and 2 closed";
    WorkDir work;
    putLoudRun(work);
    RunOptions options;
    options.closedDescriptors = closed;
    options.environment = {"STARMAP_FAULT_PLAN=" + std::to_string(lock) + "," +
                           std::to_string(EOPNOTSUPP)};

    RunResult result = work.runBinary(tool_runner::toolBinary(), options);

    EXPECT_TRUE(result.end.exited)
        << label << ": " << tool_runner::describe(result.end);
    EXPECT_EQ(result.end.status, expected.end.status) << label;
    EXPECT_EQ(result.err, "") << label;
    EXPECT_EQ(differences(work.snapshot(), reference.snapshot()), "") << label;
  }
}

// A verdict whose report nobody can see is still a failure (check's own,
// status 2): standard output is not made writable for the command.
TEST(ClosedDescriptors, CheckWithItsOutputClosedStillFails) {
  SKIP_UNDER_WINE("a Windows process has no descriptors to close");
  for (const std::vector<int>& closed :
       {std::vector<int>{1}, std::vector<int>{0, 1}}) {
    const std::string label =
        closed.size() == 1 ? "output closed" : "input and output closed";
    WorkDir work;
    putLoudRun(work);
    const auto before = work.snapshot();
    RunOptions options;
    options.arguments = {"check"};
    options.closedDescriptors = closed;

    RunResult result = work.runBinary(tool_runner::filesBinary(), options);

    EXPECT_TRUE(result.end.exited)
        << label << ": " << tool_runner::describe(result.end);
    EXPECT_EQ(result.end.status, 2) << label;
    EXPECT_EQ(result.err, "starmap-files: cannot write to standard output\n")
        << label;
    EXPECT_EQ(work.snapshot(), before) << label;
  }
}

}  // namespace
