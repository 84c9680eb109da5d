// The in-memory platform layer keeps the contracts of platform.h that the
// product relies on: the same errors and texts as POSIX for missing files,
// directories and read-only entries, the tool paths' lookup without regard
// to case, and the replacement through a temporary file and a rename.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/memory_files.h"

using starmap::Status;

namespace {

namespace memory = platform::memory;

// The in-memory files are shared by the whole process, so each test starts from a reset and the
// same small tree. The mixed case of "Starmap.BIN" lets the tests tell a name found without regard
// to case from one merely repeated as asked.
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
    Status error = platform::openForReading(c.path, file);
    // An empty reason stands for success, and the next check then also requires that a successful
    // open leaves `detail` empty.
    EXPECT_EQ(error.ok(), c.reason[0] == '\0') << c.path;
    EXPECT_EQ(error.detail, c.reason) << c.path;
  }
  platform::File file;
  ASSERT_TRUE(platform::openForReading("DATA\\STARMAP.bin", file).ok());
  std::int64_t length = 0;
  ASSERT_TRUE(platform::fileLength(file, length).ok());
  EXPECT_EQ(length, 5);
  char buffer[8] = {};
  std::size_t got = 0;
  // Reading "stars" from offset 2 into 8 bytes yields the 3 bytes "ars": a short count at the end
  // of the file is success, and `got` carries the length.
  ASSERT_TRUE(platform::readFullyAt(file, 2, buffer, sizeof buffer, got).ok());
  EXPECT_EQ(std::string(buffer, got), "ars");
  // The sequential read still starts at offset 0, so the positioned read before it must not move
  // the file's position. Four bytes give "star", and the next read gives the remaining "s".
  ASSERT_TRUE(platform::readFully(file, buffer, 4, got).ok());
  EXPECT_EQ(std::string(buffer, got), "star");
  ASSERT_TRUE(platform::readFully(file, buffer, 4, got).ok());
  EXPECT_EQ(std::string(buffer, got), "s");
}

TEST_F(MemoryPlatform, CreatesOrTruncatesOnlyRegularFiles) {
  platform::File file;
  EXPECT_EQ(platform::createOrTruncate("data\\sub", file).detail,
            "Is a directory");
  EXPECT_EQ(platform::createOrTruncate("none\\log.txt", file).detail,
            "No such file or directory");
  // The existing "notes.txt" is found and emptied. Without the truncation, writing 3 bytes over
  // "text" would leave "newt".
  ASSERT_TRUE(platform::createOrTruncate("NOTES.TXT", file).ok());
  ASSERT_TRUE(platform::writeAll(file, "new", 3).ok());
  ASSERT_TRUE(platform::closeWritten(file).ok());
  EXPECT_EQ(memory::fileBytes("notes.txt"), "new");
  ASSERT_TRUE(platform::createOrTruncate("Fresh.log", file).ok());
  EXPECT_TRUE(memory::exists("Fresh.log"));  // a new file as spelled
}

TEST_F(MemoryPlatform, ReplacesThroughATemporaryFileAndARename) {
  {
    // The inner scope ends without a commit, so the destructor of `abandoned` has to remove the
    // temporary file and leave the target alone.
    platform::Replacement abandoned;
    ASSERT_TRUE(platform::beginReplace("data\\starmap.bin", abandoned).ok());
    ASSERT_TRUE(platform::writeAll(abandoned.file, "half", 4).ok());
    // The two names from SetUp and the temporary file, which lies in the target's own directory.
    EXPECT_EQ(memory::namesIn("data").size(), 3u);
  }
  EXPECT_EQ(memory::namesIn("data"),
            (std::vector<std::string>{"Starmap.BIN", "sub"}));
  EXPECT_EQ(memory::fileBytes("data/Starmap.BIN"), "stars");

  // Recording starts only now, so that the steps of the abandoned replacement are not among those
  // compared below.
  memory::record(true);
  platform::Replacement replacement;
  ASSERT_TRUE(platform::beginReplace("data\\starmap.bin", replacement).ok());
  ASSERT_TRUE(platform::writeAll(replacement.file, "galaxy", 6).ok());
  ASSERT_TRUE(platform::commitReplace(replacement).ok());
  memory::record(false);
  EXPECT_EQ(memory::fileBytes("data/Starmap.BIN"), "galaxy");
  EXPECT_EQ(memory::namesIn("data"),
            (std::vector<std::string>{"Starmap.BIN", "sub"}));
  using Kind = memory::Step::Kind;
  std::vector<Kind> kinds;
  for (const memory::Step& step : memory::steps()) kinds.push_back(step.kind);
  // The order is what keeps a crash harmless: the new bytes are synced before the rename gives
  // them the target's name, and the directory is synced afterwards to make the rename itself
  // durable.
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::CREATE, Kind::WRITE, Kind::SYNC,
                                      Kind::RENAME, Kind::SYNC_DIRECTORY}));
  // Step 3, counted from 0, is the rename. It goes to the name as stored, not as spelled in the
  // call, so no second file in other case appears.
  EXPECT_EQ(memory::steps()[3].to, "data/Starmap.BIN");
}

TEST_F(MemoryPlatform, RefusesReplacementsThatTheFilesDoNotAllow) {
  platform::Replacement replacement;
  EXPECT_EQ(platform::beginReplace("data\\sub", replacement).detail,
            "Is a directory");
  EXPECT_EQ(platform::beginReplace("none\\x.bin", replacement).detail,
            "No such file or directory");
  // The temporary file must be created in the target's directory, so a read-only directory refuses
  // the replacement even though "guide.bin" does not exist yet.
  memory::setReadOnly("data", true);
  EXPECT_EQ(platform::beginReplace("data\\guide.bin", replacement).detail,
            "the directory data cannot be written (Permission denied)");
  // The directory is made writable again so that the next refusal can come only from the file's
  // own flag.
  memory::setReadOnly("data", false);
  memory::setReadOnly("data/Starmap.BIN", true);
  std::string reason;
  EXPECT_FALSE(platform::checkReplaceable("data\\starmap.bin", reason));
  EXPECT_EQ(reason, "the file is read-only");
  // A target that does not exist yet is replaceable as long as its directory can be written.
  EXPECT_TRUE(platform::checkReplaceable("data\\guide.bin", reason));
}

// A file is held as a file, whoever opened it; a replacement is held from
// its creation and keeps the hold when it takes the target's place.
TEST_F(MemoryPlatform, HoldsAFileOnceAndAReplacementThroughItsRename) {
  // `file` is closed when the lambda returns, while the hold lives on in `lock`. The caller's File
  // therefore decides how long the file stays held.
  auto lockAt = [](const char* path, platform::File& lock) {
    platform::File file;
    Status error = platform::openForReading(path, file);
    EXPECT_TRUE(error.ok()) << path << ": " << error.detail;
    return platform::lockFile(file, lock, error);
  };
  platform::File first;
  platform::File second;
  EXPECT_EQ(lockAt("data\\starmap.bin", first), platform::LockOutcome::TAKEN);
  EXPECT_EQ(lockAt("DATA\\STARMAP.BIN", second), platform::LockOutcome::HELD);

  platform::Replacement replacement;
  // The hold in `first` is on the old file and does not stop the replacement from being begun or
  // committed.
  ASSERT_TRUE(platform::beginReplace("data\\starmap.bin", replacement).ok());
  ASSERT_TRUE(platform::commitReplace(replacement).ok());
  platform::closeFile(first);  // the old file's hold no longer matters
  // The path now names the new file, which `replacement.hold` still holds after the commit, so
  // releasing the old file's hold changes nothing here.
  EXPECT_EQ(lockAt("data\\starmap.bin", second), platform::LockOutcome::HELD);
  platform::closeFile(replacement.hold);
  // Closing the replacement's hold was the last step needed; the attempts that returned HELD left
  // no hold behind in `second`.
  EXPECT_EQ(lockAt("data\\starmap.bin", second), platform::LockOutcome::TAKEN);
}

TEST_F(MemoryPlatform, HoldsADirectoryOnceAndHasNoKeyboard) {
  platform::File first;
  platform::File second;
  EXPECT_EQ(platform::lockDirectory("DATA", first),
            platform::LockOutcome::TAKEN);
  // The other spelling reaches the same directory, so the hold belongs to the directory and not to
  // the path text.
  EXPECT_EQ(platform::lockDirectory("data", second),
            platform::LockOutcome::HELD);
  platform::closeFile(first);
  EXPECT_EQ(platform::lockDirectory("data", second),
            platform::LockOutcome::TAKEN);
  // A directory that does not exist is reported apart from HELD, so a caller can tell "in use"
  // from "cannot be locked".
  EXPECT_EQ(platform::lockDirectory("missing", first),
            platform::LockOutcome::UNAVAILABLE);
  // Without a keyboard the wait returns -1 at once instead of blocking the test.
  EXPECT_EQ(platform::waitForKey(), -1);
  EXPECT_TRUE(platform::writeStandardOutput("out", 3));
  EXPECT_EQ(memory::standardOutput(), "out");
}

}  // namespace
