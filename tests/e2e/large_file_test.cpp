// End-to-end runs on stores past the 2 GiB mark, made as sparse files so
// that they cost a few kilobytes of disk. Each run holds about 2 GiB of
// records in memory, so these tests run one at a time (CTest label "long").
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "store/record.h"
#include "tests/support/fixtures.h"
#include "tests/support/summary_text.h"
#include "tests/support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using fixtures::bytesOf;
using fixtures::guideStore;
using fixtures::inbox;
using fixtures::note;
using fixtures::star;
using fixtures::starmapStore;
using fixtures::withHeader;

constexpr std::int64_t TWO_GIB = std::int64_t{1} << 31;
constexpr std::int64_t R = sizeof(GuideEntry);

// The memory the system can still give, from /proc/meminfo; -1 when
// unknown.
std::int64_t availableMemory() {
  std::ifstream in("/proc/meminfo");
  std::string name;
  std::int64_t kib = 0;
  std::string unit;
  while (in >> name >> kib >> unit) {
    if (name == "MemAvailable:") return kib * 1024;
  }
  return -1;
}

// Writes `head`, then zero bytes up to `zerosEnd` as a hole, then `tail`.
// False when the file system cannot hold such a file.
bool writeSparse(const fs::path& path, const std::string& head,
                 std::int64_t zerosEnd, const std::string& tail) {
  fixtures::writeFile(path, head);
  std::error_code error;
  fs::resize_file(path, static_cast<std::uintmax_t>(zerosEnd), error);
  if (error) return false;
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  return static_cast<bool>(out);
}

class LargeStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::int64_t available = availableMemory();
    if (available >= 0 && available < (std::int64_t{3} << 30)) {
      GTEST_SKIP() << "needs 3 GiB of free memory for a 2 GiB table, has "
                   << (available >> 20) << " MiB";
    }
    fs::create_directory(dir / "data");
    fixtures::writeFile(dir / "data/starmap.bin", STARMAP);
  }

  tool_runner::RunResult run() {
    tool_runner::RunOptions options;
    options.timeout = std::chrono::minutes(5);
    return tool_runner::runTool(tool_runner::toolBinary(), dir.path(), options);
  }

  // The summary with the starmap counts of STARMAP and these guide counts.
  static std::string summary(std::int64_t comments, std::int64_t g1,
                             std::int64_t maxG1, std::int64_t go1) {
    return summary_text::summaryLines({.labels = 1,
                                       .comments = comments,
                                       .g1 = g1,
                                       .maxG1 = maxG1,
                                       .s1 = 1,
                                       .max1 = 1025,
                                       .go1 = go1,
                                       .maxGO1 = go1,
                                       .o1 = 1,
                                       .maxO1 = 1,
                                       .n1 = 1,
                                       .maxN1 = 1024});
  }

  const std::string STARMAP =
      starmapStore({star(1.0, "Alpha")}, {star(10.0, "Old ten")});
  const std::string STARMAP_AFTER = starmapStore(
      {star(1.0, "Alpha"), star(2.0, "Two")}, {star(10.0, "Old ten")});
  fixtures::ScratchDir dir;
};

// Section 2 holds 25565281 all-zero records (cleared: a save drops them),
// then three real records that lie past the 2 GiB mark: one kept, one that
// the inbox supersedes, one keyed "Removed:". The loaded counts, the
// matching of the record beyond 2 GiB and the saved file are all exact.
TEST_F(LargeStore, SectionTwoPastTwoGibLoadsAndSaves) {
  const GuideEntry first = note(1.0, "First note");
  const GuideEntry kept = note(50.0, "Beyond 2 GiB, kept");
  const GuideEntry superseded = note(51.0, "Beyond 2 GiB, superseded");
  const GuideEntry removed = note("Removed:", "Beyond 2 GiB, removed");
  const GuideEntry added = note(60.0, "New note");
  constexpr std::int64_t SECTION_OFFSET = 4 + R;
  constexpr std::int64_t ZEROS = (TWO_GIB - SECTION_OFFSET) / R + 1;
  constexpr std::int64_t ZEROS_END = SECTION_OFFSET + ZEROS * R;
  static_assert(ZEROS_END > TWO_GIB);
  if (!writeSparse(dir / "data/guide.bin",
                   withHeader(SECTION_OFFSET, bytesOf({first})), ZEROS_END,
                   bytesOf({kept, superseded, removed}))) {
    GTEST_SKIP() << "the file system cannot hold a 2 GiB sparse file";
  }
  fixtures::writeFile(dir / "data/INBOX.ZIP",
                      inbox({star(2.0, "Two")}, {superseded, added}));

  tool_runner::RunResult result = run();

  EXPECT_TRUE(result.end.exited) << tool_runner::describe(result.end);
  EXPECT_EQ(result.end.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "Importing starmap entries.\r\nImporting guide entries.\r\n" +
                summary(2, 3, 1025, ZEROS + 3) +
                "Saving starmap.\r\nSaving guide.\r\n"
                "Done. Press any key to continue.");
  EXPECT_EQ(fixtures::readFile(dir / "data/starmap.bin"), STARMAP_AFTER);
  EXPECT_EQ(fixtures::readFile(dir / "data/guide.bin"),
            guideStore({first, superseded, added}, {kept}));
}

// A guide section 1 that fills the header's range to within one record:
// it loads, and the comment that the inbox adds makes the save refuse it
// with the save-failure message, leaving both old stores in place.
TEST_F(LargeStore, SectionOneBeyondTheHeaderLimitIsNotSaved) {
  constexpr std::int64_t S1 = (TWO_GIB - 1 - 4) / R;
  constexpr std::int64_t SECTION_OFFSET = 4 + S1 * R;
  static_assert(SECTION_OFFSET + R > TWO_GIB - 1);
  if (!writeSparse(dir / "data/guide.bin", withHeader(SECTION_OFFSET, ""),
                   SECTION_OFFSET, "")) {
    GTEST_SKIP() << "the file system cannot hold a 2 GiB sparse file";
  }
  fixtures::writeFile(dir / "data/INBOX.ZIP",
                      inbox({star(2.0, "Two")}, {note(60.0, "New note")}));

  tool_runner::RunResult result = run();

  EXPECT_TRUE(result.end.exited) << tool_runner::describe(result.end);
  EXPECT_EQ(result.end.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "Importing starmap entries.\r\nImporting guide entries.\r\n" +
                summary(1, S1 + 1, S1 + 1024, 0) +
                "Saving starmap.\r\nSaving guide.\r\n"
                "Could not save data\\guide.bin: section 1 would end at "
                "byte " +
                std::to_string(SECTION_OFFSET + R) +
                ", beyond the 2147483647-byte limit of a store header. The "
                "file was left unchanged.\r\n"
                "data\\starmap.bin was left unchanged too.\r\n"
                "Done. Press any key to continue.");
  EXPECT_EQ(fixtures::readFile(dir / "data/starmap.bin"), STARMAP);
  EXPECT_EQ(fs::file_size(dir / "data/guide.bin"),
            static_cast<std::uintmax_t>(SECTION_OFFSET));
  EXPECT_EQ(
      fixtures::listNames(dir / "data"),
      (std::vector<std::string>{"INBOX.ZIP", "guide.bin", "starmap.bin"}));
}

}  // namespace
