// starmap-files pack with each of its OS calls failed in turn, through the
// real binary: the seam of the test build is armed by the environment. The
// packed file must appear whole or not at all, the old file stay as it was,
// no temporary file stay behind, and a failure be told with the OS's
// reason; a pack may succeed only where the failed call is retried or is
// one of the listed best-effort calls. And check, whose second look at a
// store it loaded fails.
#include <gtest/gtest.h>

#include <algorithm>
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

// The call kinds that a run with STARMAP_FAULT_KINDS wrote to `path`,
// which is removed.
std::vector<Call> takeKinds(const std::string& path) {
  std::vector<Call> kinds;
  {
    std::ifstream in(path);
    for (int kind; in >> kind;) kinds.push_back(static_cast<Call>(kind));
  }
  std::filesystem::remove(path);
  return kinds;
}

// What a run with STARMAP_FAULT_REPORT wrote to `path`, which is removed:
// whether the armed call came, and its best-effort site.
struct FaultReport {
  bool written = false;
  bool fired = false;
  std::string site;
};

FaultReport takeReport(const std::string& path) {
  FaultReport report;
  {
    std::ifstream in(path);
    std::string fired;
    if (std::getline(in, fired) && std::getline(in, report.site)) {
      report.written = true;
      report.fired = fired == "1";
    }
  }
  std::filesystem::remove(path);
  return report;
}

const char TEXT[] =
    "starmap-files\tstarmap\tsection-offset\t36\n"
    "1\t0\t1\tAlpha\n"
    "2\t0\thex:52656d6f7665643a\t\\t\\\\\\n\n"
    "rest\t7a\n";

// Where the packed file goes and where the text comes from: over a file in
// a directory, as a new file in the working directory, from standard input.
struct PackCase {
  const char* label;
  const char* source;  // "-" for standard input
  const char* target;
  const char* dir;  // the target's directory, "" for the working one
  bool targetExists;
};

const PackCase PACK_CASES[] = {
    {"over a file", "store.txt", "out/starmap.bin", "out", true},
    {"a new file here", "store.txt", "starmap.bin", "", false},
    {"from standard input", "-", "out/starmap.bin", "out", true},
};

TEST(PackFaults, EveryOsCallFailedInTurnLeavesTheOldFileOrTheWholeNewOne) {
  // Any other launcher than wine starts a binary whose layer is unknown.
  if (!tool_runner::launcher().empty() && !tool_runner::runsUnderWine())
    GTEST_SKIP() << "a binary started through another launcher";
  const bool windows = tool_runner::runsUnderWine();
  for (const PackCase& c : PACK_CASES) {
    WorkDir work;
    const std::string old = "old bytes";
    auto pack = [&](const std::vector<std::string>& environment) {
      work.put("store.txt", TEXT);
      if (c.targetExists) {
        work.put(c.target, old);
      } else {
        std::filesystem::remove(work.path() / c.target);
      }
      RunOptions options;
      options.arguments = {"pack", c.source, "-o", c.target};
      options.environment = environment;
      if (std::string(c.source) == "-")
        options.standardInput = work.path() / "store.txt";
      return work.runBinary(tool_runner::filesBinary(), options);
    };
    const std::string kindsFile = (work.path() / "kinds").string();
    RunResult clean = pack({"STARMAP_FAULT_KINDS=" + kindsFile});
    ASSERT_TRUE(clean.end.exited && clean.end.status == 0)
        << c.label << ": " << clean.err;
    const std::string packed = work.get(c.target);
    ASSERT_NE(packed, old) << c.label;
    std::vector<Call> kinds = takeKinds(kindsFile);
    ASSERT_GT(kinds.size(), 5U) << c.label;
    const std::set<std::string> packedNames = work.names(c.dir);
    std::set<std::string> oldNames = packedNames;
    if (!c.targetExists)
      oldNames.erase(std::filesystem::path(c.target).filename().string());

    std::vector<std::string> broken;
    std::size_t runs = 0;
    for (std::size_t n = 1; n <= kinds.size(); ++n) {
      for (int error : fault_plans::faultsOf(kinds[n - 1], windows)) {
        std::string plan = std::to_string(n) + "," + std::to_string(error) +
                           "," + (error == 0 ? "3" : "0");
        const std::string reportFile = (work.path() / "report").string();
        RunResult got = pack({"STARMAP_FAULT_PLAN=" + plan,
                              "STARMAP_FAULT_REPORT=" + reportFile});
        FaultReport report = takeReport(reportFile);
        ++runs;
        std::string now = work.has(c.target) ? work.get(c.target) : "<none>";
        std::string problem;
        bool retried = fault_plans::retried(kinds[n - 1], error, windows);
        if (!got.end.exited) {
          problem = "did not exit";
        } else if (work.get("store.txt") != TEXT) {
          problem = "the text changed";
        } else if (got.end.status == 0) {
          if (now != packed || !got.err.empty() ||
              work.names(c.dir) != packedNames) {
            problem = "a success that is not";
          } else if (!report.written) {
            problem = "no fault report";
          } else if (report.fired && !retried &&
                     fault_plans::bestEffortReason(report.site) == nullptr) {
            problem = "a failed call that the pack did not notice";
          }
        } else if (work.names(c.dir) != oldNames) {
          problem = "a temporary file was left behind";
        } else if (retried) {
          problem = "a retried call failed the pack";
        } else if (now != (c.targetExists ? old : "<none>")) {
          problem = "a failed pack changed the file";
        } else if (got.err.find(reasonFor(error)) == std::string::npos &&
                   !(kinds[n - 1] == Call::WRITE && got.err.empty())) {
          // Only a failed write of the message itself may leave it unsaid.
          problem = "a failure without its reason";
        }
        if (!problem.empty())
          broken.push_back("call " + std::to_string(n) + " (kind " +
                           std::to_string(static_cast<int>(kinds[n - 1])) +
                           (report.site.empty() ? "" : ", " + report.site) +
                           ") " + plan + ": " + problem + "\n" + got.err);
      }
    }
    std::string shown;
    for (std::size_t i = 0; i < broken.size() && i < 20; ++i)
      shown += broken[i] + "---\n";
    EXPECT_TRUE(broken.empty())
        << c.label << ": " << broken.size() << " broken runs:\n"
        << shown;
    std::cout << c.label << ": " << kinds.size() << " OS calls, " << runs
              << " runs\n";
  }
}

// The messages that name what failed, exactly: a directory that cannot be
// written (the working one, or one on a read-only mount) and standard
// input that cannot be read.
TEST(PackFaults, AFailureNamesTheDirectoryOrTheInputThatFailed) {
  if (!tool_runner::launcher().empty())
    GTEST_SKIP() << "the fault seam is in the Linux test build only";
  struct Case {
    const PackCase& where;
    Call kind;  // of the call that fails
    int error;
    std::string message;
  };
  const std::string noWrite = "; nothing was written.\n";
  const Case cases[] = {
      {PACK_CASES[1], Call::OPEN, EACCES,
       "starmap-files: cannot write starmap.bin: the working directory "
       "cannot be written (Permission denied)" +
           noWrite},
      {PACK_CASES[0], Call::OPEN, EROFS,
       "starmap-files: cannot write out/starmap.bin: the directory out "
       "cannot be written (Read-only file system)" +
           noWrite},
      {PACK_CASES[2], Call::READ, EIO,
       "starmap-files: cannot read standard input: Input/output error\n"},
  };
  for (const Case& c : cases) {
    WorkDir work;
    work.put("store.txt", TEXT);
    if (c.where.targetExists) work.put(c.where.target, "old bytes");
    const std::set<std::string> before = work.names(c.where.dir);
    RunOptions options;
    options.arguments = {"pack", c.where.source, "-o", c.where.target};
    if (std::string(c.where.source) == "-")
      options.standardInput = work.path() / "store.txt";
    const std::string kindsFile = (work.path() / "kinds").string();
    options.environment = {"STARMAP_FAULT_KINDS=" + kindsFile};
    RunResult clean = work.runBinary(tool_runner::filesBinary(), options);
    ASSERT_TRUE(clean.end.exited && clean.end.status == 0) << clean.err;
    std::vector<Call> kinds = takeKinds(kindsFile);
    if (c.where.targetExists)
      work.put(c.where.target, "old bytes");
    else
      std::filesystem::remove(work.path() / c.where.target);
    // A read fails at the first read (the text's); an open at the last
    // one before the first write (the temporary file's).
    auto firstWrite = std::find(kinds.begin(), kinds.end(), Call::WRITE);
    std::size_t call = 0;
    for (auto at = kinds.begin(); at != firstWrite; ++at) {
      if (*at != c.kind) continue;
      call = static_cast<std::size_t>(at - kinds.begin()) + 1;
      if (c.kind == Call::READ) break;
    }
    ASSERT_NE(call, 0U);
    options.environment = {"STARMAP_FAULT_PLAN=" + std::to_string(call) + "," +
                           std::to_string(c.error) + ",0"};
    RunResult got = work.runBinary(tool_runner::filesBinary(), options);
    EXPECT_TRUE(got.end.exited && got.end.status == 1) << c.message;
    EXPECT_EQ(got.err, c.message);
    EXPECT_EQ(work.names(c.where.dir), before) << c.message;
    if (c.where.targetExists) {
      EXPECT_EQ(work.get(c.where.target), "old bytes") << c.message;
    }
  }
}

// check opens each store it loaded once more for its length; when that
// fails, the store is still reported with its records, and the length as
// unknown, never as an empty store, and check fails with status 2: its
// report lacks a fact.
TEST(CheckFaults, AStoreWhoseLengthCannotBeReadIsNotReportedEmpty) {
  if (!tool_runner::launcher().empty())
    GTEST_SKIP() << "the fault seam is in the Linux test build only";
  WorkDir work;
  work.put("data/starmap.bin",
           fixtures::starmapStore({fixtures::star(1.0, "Alpha")},
                                  {fixtures::star(2.0, "Beta")}));
  work.put("data/guide.bin",
           fixtures::guideStore({fixtures::note(1.0, "First note")}));
  work.put("data/INBOX.ZIP", fixtures::inbox({fixtures::star(3.0, "Three")},
                                             {fixtures::note(3.0, "Three")}));
  const std::string kindsFile = (work.path() / "kinds").string();
  RunOptions options;
  options.arguments = {"check"};
  options.environment = {"STARMAP_FAULT_KINDS=" + kindsFile};
  RunResult clean = work.runBinary(tool_runner::filesBinary(), options);
  ASSERT_TRUE(clean.end.exited && clean.end.status == 0) << clean.err;
  std::vector<Call> kinds = takeKinds(kindsFile);
  // Each store is opened by its load, then once more: the third open is
  // the starmap store's second, whichever load came first.
  std::vector<std::size_t> opens;
  for (std::size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] == Call::OPEN) opens.push_back(i + 1);
  ASSERT_GE(opens.size(), 4U);
  const std::string cleanHead =
      "data\\starmap.bin: sound\n"
      "  section 1: 1 record, 0 cleared, 0 keyed \"Removed:\"\n"
      "  section 2: 1 record, 0 cleared, 0 keyed \"Removed:\"\n"
      "  bytes in no record: 0\n";
  ASSERT_EQ(clean.out.rfind(cleanHead, 0), 0U) << clean.out;
  const auto before = work.snapshot();
  options.environment = {"STARMAP_FAULT_PLAN=" + std::to_string(opens[2]) +
                         "," + std::to_string(EACCES) + ",0"};
  RunResult got = work.runBinary(tool_runner::filesBinary(), options);
  EXPECT_TRUE(got.end.exited && got.end.status == 2) << got.err;
  EXPECT_EQ(got.err, "");
  std::string expected = clean.out;
  expected.replace(cleanHead.size() - std::strlen("  bytes in no record: 0\n"),
                   std::strlen("  bytes in no record: 0\n"),
                   "  bytes in no record: unknown, its length could not be "
                   "read (" +
                       std::string(std::strerror(EACCES)) + ")\n");
  EXPECT_EQ(got.out, expected);
  EXPECT_EQ(work.snapshot(), before);
}

}  // namespace
