// The in-memory platform layer keeps the contracts of platform.h that the
// product relies on: the same errors and texts as POSIX for missing files,
// directories and read-only entries, the tool paths' lookup without regard
// to case, and the replacement through a temporary file and a rename.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memory_files.h"
#include "platform/platform.h"

namespace {

namespace memory = platform::memory;

class MemoryPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    memory::reset();
    memory::putFile("data/Starmap.BIN", "stars");
    memory::putFile("notes.txt", "text");
    memory::makeDirectory("data/sub");
  }
};

TEST_F(MemoryPlatform, OpensAndReadsWhatThePathNamesOrSaysWhyNot) {
  struct Case {
    const char* path;
    const char* reason;  // empty: opens
  };
  const Case cases[] = {
      {"data\\starmap.bin", ""},  // found without regard to case
      {"data\\missing.bin", "No such file or directory"},
      {"missing\\starmap.bin", "No such file or directory"},
      {"data\\sub", "Is a directory"},
      {"notes.txt\\inner", "Not a directory"},
  };
  for (const Case& c : cases) {
    platform::File file;
    Status error;
    bool opened = platform::openForReading(c.path, file, error);
    EXPECT_EQ(opened, c.reason[0] == '\0') << c.path;
    EXPECT_EQ(error.detail, c.reason) << c.path;
  }
  platform::File file;
  Status error;
  ASSERT_TRUE(platform::openForReading("DATA\\STARMAP.bin", file, error));
  std::int64_t length = 0;
  ASSERT_TRUE(platform::fileLength(file, length, error));
  EXPECT_EQ(length, 5);
  char buffer[8] = {};
  std::size_t got = 0;
  ASSERT_TRUE(
      platform::readFullyAt(file, 2, buffer, sizeof buffer, got, error));
  EXPECT_EQ(std::string(buffer, got), "ars");
  ASSERT_TRUE(platform::readFully(file, buffer, 4, got, error));
  EXPECT_EQ(std::string(buffer, got), "star");
  ASSERT_TRUE(platform::readFully(file, buffer, 4, got, error));
  EXPECT_EQ(std::string(buffer, got), "s");
}

TEST_F(MemoryPlatform, CreatesOrTruncatesOnlyRegularFiles) {
  platform::File file;
  Status error;
  EXPECT_FALSE(platform::createOrTruncate("data\\sub", file, error));
  EXPECT_EQ(error.detail, "Is a directory");
  EXPECT_FALSE(platform::createOrTruncate("none\\log.txt", file, error));
  EXPECT_EQ(error.detail, "No such file or directory");
  ASSERT_TRUE(platform::createOrTruncate("NOTES.TXT", file, error));
  ASSERT_TRUE(platform::writeAll(file, "new", 3, error));
  ASSERT_TRUE(platform::closeWritten(file, error));
  EXPECT_EQ(memory::fileBytes("notes.txt"), "new");
  ASSERT_TRUE(platform::createOrTruncate("Fresh.log", file, error));
  EXPECT_TRUE(memory::exists("Fresh.log"));  // a new file as spelled
}

TEST_F(MemoryPlatform, ReplacesThroughATemporaryFileAndARename) {
  {
    platform::Replacement abandoned;
    Status error;
    ASSERT_TRUE(platform::beginReplace("data\\starmap.bin", abandoned, error));
    ASSERT_TRUE(platform::writeAll(abandoned.file, "half", 4, error));
    EXPECT_EQ(memory::namesIn("data").size(), 3u);
  }
  EXPECT_EQ(memory::namesIn("data"),
            (std::vector<std::string>{"Starmap.BIN", "sub"}));
  EXPECT_EQ(memory::fileBytes("data/Starmap.BIN"), "stars");

  memory::record(true);
  platform::Replacement replacement;
  Status error;
  ASSERT_TRUE(platform::beginReplace("data\\starmap.bin", replacement, error));
  ASSERT_TRUE(platform::writeAll(replacement.file, "galaxy", 6, error));
  ASSERT_TRUE(platform::commitReplace(replacement, error));
  memory::record(false);
  EXPECT_EQ(memory::fileBytes("data/Starmap.BIN"), "galaxy");
  EXPECT_EQ(memory::namesIn("data"),
            (std::vector<std::string>{"Starmap.BIN", "sub"}));
  using Kind = memory::Step::Kind;
  std::vector<Kind> kinds;
  for (const memory::Step& step : memory::steps()) kinds.push_back(step.kind);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::CREATE, Kind::WRITE, Kind::SYNC,
                                      Kind::RENAME, Kind::SYNC_DIRECTORY}));
  EXPECT_EQ(memory::steps()[3].to, "data/Starmap.BIN");
}

TEST_F(MemoryPlatform, RefusesReplacementsThatTheFilesDoNotAllow) {
  platform::Replacement replacement;
  Status error;
  EXPECT_FALSE(platform::beginReplace("data\\sub", replacement, error));
  EXPECT_EQ(error.detail, "Is a directory");
  EXPECT_FALSE(platform::beginReplace("none\\x.bin", replacement, error));
  EXPECT_EQ(error.detail, "No such file or directory");
  memory::setReadOnly("data", true);
  EXPECT_FALSE(platform::beginReplace("data\\guide.bin", replacement, error));
  EXPECT_EQ(error.detail,
            "the directory data cannot be written (Permission denied)");
  memory::setReadOnly("data", false);
  memory::setReadOnly("data/Starmap.BIN", true);
  std::string reason;
  EXPECT_FALSE(platform::checkReplaceable("data\\starmap.bin", reason));
  EXPECT_EQ(reason, "the file is read-only");
  EXPECT_TRUE(platform::checkReplaceable("data\\guide.bin", reason));
}

TEST_F(MemoryPlatform, HoldsADirectoryOnceAndHasNoKeyboard) {
  platform::File first;
  platform::File second;
  EXPECT_EQ(platform::lockDirectory("DATA", first),
            platform::LockOutcome::TAKEN);
  EXPECT_EQ(platform::lockDirectory("data", second),
            platform::LockOutcome::HELD);
  platform::closeFile(first);
  EXPECT_EQ(platform::lockDirectory("data", second),
            platform::LockOutcome::TAKEN);
  EXPECT_EQ(platform::lockDirectory("missing", first),
            platform::LockOutcome::UNAVAILABLE);
  EXPECT_EQ(platform::waitForKey(), -1);
  EXPECT_TRUE(platform::writeStandardOutput("out", 3));
  EXPECT_EQ(memory::standardOutput(), "out");
}

}  // namespace
