// fileIdentity: two names of one file are one file, two files are two.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "tests/support/fixtures.h"

using starmap::Status;

namespace fs = std::filesystem;

namespace {

// The stream is a temporary, so it is flushed and closed when the statement ends, before
// identityOf opens the same path.
void putBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The checks are EXPECT_ and not ASSERT_, since a fatal assertion needs a function that returns
// void; the path in the message tells which call failed.
platform::FileIdentity identityOf(const fs::path& path) {
  platform::File file;
  Status opened = platform::openNativeForReading(path.string(), file);
  EXPECT_TRUE(opened.ok()) << path << ": " << opened.detail;
  platform::FileIdentity identity;
  Status asked = platform::fileIdentity(file, identity);
  EXPECT_TRUE(asked.ok()) << path << ": " << asked.detail;
  return identity;
}

TEST(FileIdentity, NamesOfOneFileAreOneFileAndTwoFilesAreTwo) {
  fixtures::ScratchDir dir;
  putBytes(dir / "a", "same bytes");
  putBytes(dir / "b", "same bytes");
  // With an error code the call reports a file system without hard links instead of throwing. The
  // result is looked at only after the checks that need no link.
  std::error_code linked;
  fs::create_hard_link(dir / "a", dir / "a-again", linked);

  platform::FileIdentity a = identityOf(dir / "a");
  EXPECT_TRUE(a.sameFileAs(identityOf(dir / "a")));
  EXPECT_FALSE(a.sameFileAs(identityOf(dir / "b")));
  EXPECT_EQ(identityOf(dir / "b").names, 1u);
  if (linked) GTEST_SKIP() << "no hard links here: " << linked.message();
  EXPECT_TRUE(a.sameFileAs(identityOf(dir / "a-again")));
  EXPECT_EQ(identityOf(dir / "a").names, 2u);
}

}  // namespace

namespace {

// A new file may get the ID of a file deleted a moment before whose hold
// is not let go of yet (on Windows a named mutex by file ID, which outlives
// the file). A replacement's new file must still be held, and the save go
// on: its ID is fresh to everyone but that stale hold.
TEST(FileHold, AReplacementIsHeldWhereDeletedFilesLeftTheirHolds) {
  fixtures::ScratchDir dir;
  std::vector<platform::File> holds(64);
  for (std::size_t i = 0; i < holds.size(); ++i) {
    fs::path path = dir / ("gone" + std::to_string(i));
    putBytes(path, "x");
    platform::File file;
    ASSERT_TRUE(platform::openNativeForReading(path.string(), file).ok());
    Status error;
    ASSERT_EQ(platform::lockFile(file, holds[i], error),
              platform::LockOutcome::TAKEN)
        << error.detail;
  }
  for (std::size_t i = 0; i < holds.size(); ++i)
    fs::remove(dir / ("gone" + std::to_string(i)));
  putBytes(dir / "store", "old");
  for (int n = 0; n < 16; ++n) {
    platform::Replacement replacement;
    Status begun =
        platform::beginNativeReplace((dir / "store").string(), replacement);
    ASSERT_TRUE(begun.ok()) << n << ": " << begun.detail;
    EXPECT_TRUE(replacement.hold.isOpen()) << n;
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"store"});
}

}  // namespace
