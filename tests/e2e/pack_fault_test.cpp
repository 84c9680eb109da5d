// starmap-files pack with each of its OS calls failed in turn, through the
// real binary: the seam of the test build is armed by the environment. The
// packed file must appear whole or not at all, the old file stay as it was,
// no temporary file stay behind, and a failure be told with the OS's
// reason.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fault_plans.h"
#include "tests/support/fixtures.h"
#include "tests/support/tool_runner.h"
#include "tests/support/work_dir.h"

namespace {

using tool_runner::RunOptions;
using tool_runner::RunResult;
using tool_runner::WorkDir;

using fault_seam::Call;

// The binary under test: the environment variable STARMAP_FILES_BINARY
// names another one (the Windows build's .exe, started through wine).
std::filesystem::path filesBinary() {
  const char* chosen = std::getenv("STARMAP_FILES_BINARY");
  if (chosen != nullptr && *chosen != '\0') return chosen;
  return STARMAP_FILES_BINARY;
}

// The reason that the binary under test gives for a call failed with
// `error`: under wine, wine's text for the Win32 error that the Windows
// layer turns it into.
std::string reasonFor(int error) {
  if (!tool_runner::runsUnderWine()) return std::strerror(error);
  switch (error) {
    case ENOSPC:
      return "Disk full";
    case EIO:
      return "I/O device error";
    case EACCES:
    case EPERM:
      return "Access denied";
    case EBUSY:
      return "Sharing violation";
    default:
      return "General failure";
  }
}

const char TEXT[] =
    "starmap-files\tstarmap\tsection-offset\t36\n"
    "1\t0\t1\tAlpha\n"
    "2\t0\thex:52656d6f7665643a\t\\t\\\\\\n\n"
    "rest\t7a\n";

TEST(PackFaults, EveryOsCallFailedInTurnLeavesTheOldFileOrTheWholeNewOne) {
  // Any other launcher than wine starts a binary whose layer is unknown.
  if (!tool_runner::launcher().empty() && !tool_runner::runsUnderWine())
    GTEST_SKIP() << "a binary started through another launcher";
  const bool windows = tool_runner::runsUnderWine();
  WorkDir work;
  const std::string old = "old bytes";
  auto pack = [&](const std::vector<std::string>& environment) {
    work.put("store.txt", TEXT);
    work.put("out/starmap.bin", old);
    RunOptions options;
    options.arguments = {"pack", "store.txt", "-o", "out/starmap.bin"};
    options.environment = environment;
    return work.runBinary(filesBinary(), options);
  };
  const std::string kindsFile = (work.path() / "kinds").string();
  RunResult clean = pack({"STARMAP_FAULT_KINDS=" + kindsFile});
  ASSERT_TRUE(clean.end.exited && clean.end.status == 0) << clean.err;
  const std::string packed = work.get("out/starmap.bin");
  ASSERT_NE(packed, old);
  std::vector<Call> kinds;
  {
    std::ifstream in(kindsFile);
    for (int kind; in >> kind;) kinds.push_back(static_cast<Call>(kind));
  }
  std::filesystem::remove(kindsFile);
  ASSERT_GT(kinds.size(), 5U);

  std::vector<std::string> broken;
  std::size_t runs = 0;
  for (std::size_t n = 1; n <= kinds.size(); ++n) {
    for (int error : fault_plans::faultsOf(kinds[n - 1], windows)) {
      std::string plan = std::to_string(n) + "," + std::to_string(error) + "," +
                         (error == 0 ? "3" : "0");
      RunResult got = pack({"STARMAP_FAULT_PLAN=" + plan});
      ++runs;
      std::string now = work.get("out/starmap.bin");
      std::string problem;
      bool retried = fault_plans::retried(kinds[n - 1], error, windows);
      if (!got.end.exited) {
        problem = "did not exit";
      } else if (work.names("out") != std::set<std::string>{"starmap.bin"}) {
        problem = "a temporary file was left behind";
      } else if (work.get("store.txt") != TEXT) {
        problem = "the text changed";
      } else if (got.end.status == 0) {
        if (now != packed || !got.err.empty())
          problem = "a success that is not";
      } else if (retried) {
        problem = "a retried call failed the pack";
      } else if (now != old) {
        problem = "a failed pack changed the file";
      } else if (got.err.find(reasonFor(error)) == std::string::npos &&
                 !(kinds[n - 1] == Call::WRITE && got.err.empty())) {
        // Only a failed write of the message itself may leave it unsaid.
        problem = "a failure without its reason";
      }
      if (!problem.empty())
        broken.push_back("call " + std::to_string(n) + " (kind " +
                         std::to_string(static_cast<int>(kinds[n - 1])) + ") " +
                         plan + ": " + problem + "\n" + got.err);
    }
  }
  std::string shown;
  for (std::size_t i = 0; i < broken.size() && i < 20; ++i)
    shown += broken[i] + "---\n";
  EXPECT_TRUE(broken.empty()) << broken.size() << " broken runs:\n" << shown;
  std::cout << kinds.size() << " OS calls, " << runs << " runs\n";
}

}  // namespace
