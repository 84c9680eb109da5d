// Tests of check in the test's own process: its report where the store
// loads and the section count cannot have their threads.
#include "files/check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/dry_run.h"
#include "tests/support/fixtures.h"
#include "tests/support/threads_refused.h"

namespace {

using fixtures::guideStore;
using fixtures::inbox;
using fixtures::note;
using fixtures::star;
using fixtures::starmapStore;

// The guide store loads beside the starmap store and section 1 is counted
// beside the import; with threads refused both happen on the caller, and
// the report is the same to the byte.
TEST(Check, ReportsTheSameWithoutThreads) {
  fixtures::ScratchDir dir;
  std::filesystem::create_directory(dir / "data");
  fixtures::writeFile(
      dir / "data/starmap.bin",
      starmapStore({star(1.0, "Alpha"), star(2.0, "")},
                   {star(10.0, "Old ten"), star("Removed:", "Gone")}));
  fixtures::writeFile(
      dir / "data/guide.bin",
      guideStore({note(1.0, "First note")}, {note(5.0, "Five")}));
  fixtures::writeFile(
      dir / "data/INBOX.ZIP",
      inbox({star(10.0, "New ten"), star(3.0, "Three")}, {note(5.0, "Five")}));
  fixtures::WorkingDirectory cwd(dir.path());
  std::string withThreads;
  ASSERT_EQ(checkWorkingDirectory("", withThreads), RUN_WOULD_SAVE)
      << withThreads;
  EXPECT_EQ(withThreads.rfind(
                "data\\starmap.bin: sound\n"
                "  section 1: 2 records, 1 cleared, 0 keyed \"Removed:\"\n"
                "  section 2: 2 records, 0 cleared, 1 keyed \"Removed:\"\n"
                "  bytes in no record: 0\n"
                "data\\guide.bin: sound\n"
                "  section 1: 1 record, 0 cleared, 0 keyed \"Removed:\"\n"
                "  section 2: 1 record, 0 cleared, 0 keyed \"Removed:\"\n",
                0),
            0U)
      << withThreads;
  for (bool refused : unit::threadModes()) {
    unit::ThreadsRefused threads(refused);
    std::string report;
    EXPECT_EQ(checkWorkingDirectory("", report), RUN_WOULD_SAVE)
        << "refused " << refused;
    EXPECT_EQ(report, withThreads) << "refused " << refused;
  }
}

}  // namespace
