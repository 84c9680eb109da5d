// A termination signal at the very moment a store's temporary file has been
// created, before the run could note it for clean-up: the real binary, with
// the signal raised by the preloaded shim just after the create returns.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/tool_runner.h"
#include "tests/support/work_dir.h"

namespace {

using fixtures::inbox;
using fixtures::note;
using fixtures::star;
using tool_runner::RunOptions;
using tool_runner::RunResult;
using tool_runner::WorkDir;

const std::string STARMAP = fixtures::starmapStore({star(1.0, "One")});
const std::string GUIDE = fixtures::guideStore({note(1.0, "First note")});
const std::set<std::string> DATA_NAMES = {"starmap.bin", "guide.bin",
                                          "INBOX.ZIP"};

// Preloads the shim: `sig` is raised as soon as the exclusive create of a
// file whose path contains `pathPart` has returned.
RunOptions signalAtCreate(const std::string& pathPart, int sig) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  RunOptions options;
  options.environment = {
      std::string("LD_PRELOAD=") + STARMAP_SIGNAL_SHIM,
      "STARMAP_SHIM_AT=create", "STARMAP_SHIM_PATH_PART=" + pathPart,
      "STARMAP_SHIM_SIGNAL=" + std::to_string(sig),
      // A sanitized binary then accepts a library loaded before its runtime.
      "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
          ":verify_asan_link_order=0"};
  return options;
}

// The starmap's temporary file is the first one made; the guide's is made
// while the starmap's finished one waits beside it.
TEST(SignalAtCreate, LeavesNoTemporaryFileAndEndsTheRunAsTheSignalWould) {
  SKIP_UNDER_WINE(
      "wine turns none of these signals into the console events that the "
      "Windows build handles");
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    for (const char* at : {"starmap.bin.", "guide.bin."}) {
      const std::string label =
          std::string(strsignal(sig)) + " creating " + at + "tmp";
      WorkDir work;
      work.put("data/starmap.bin", STARMAP);
      work.put("data/guide.bin", GUIDE);
      work.put("data/INBOX.ZIP",
               inbox({star(2.0, "Two")}, {note(2.0, "Second note")}));

      RunResult result =
          work.runBinary(tool_runner::toolBinary(), signalAtCreate(at, sig));

      EXPECT_FALSE(result.end.exited)
          << label << ": " << tool_runner::describe(result.end);
      EXPECT_EQ(result.end.signal, sig) << label;
      EXPECT_EQ(result.err, "") << label;
      EXPECT_EQ(work.get("data/starmap.bin"), STARMAP) << label;
      EXPECT_EQ(work.get("data/guide.bin"), GUIDE) << label;
      EXPECT_EQ(work.names("data"), DATA_NAMES) << label;
    }
  }
}

}  // namespace
