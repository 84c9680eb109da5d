// Tests of the run logs: creation on first use, CR LF lines, close, and
// logs that cannot be created or written.
#include "output/logs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;

class RunLogTest : public ::testing::Test {
 protected:
  std::string read(const std::string& name) {
    return fixtures::readFile(dir / name);
  }
  std::vector<std::string> listing() { return fixtures::listNames(dir.path()); }

  fixtures::ScratchDir dir;
  fixtures::WorkingDirectory cwd{dir.path()};
  Console console = Console::memory();
  RunLog log{"labels.log"};
};

TEST_F(RunLogTest, FirstOpenCreatesTheFileAndCloseWritesItsLines) {
  openLog(log, console);
  EXPECT_TRUE(isLogOpen(log));
  EXPECT_TRUE(fs::exists(dir / "labels.log"));
  writeLog(log, "alpha added.\n");
  writeLog(log, "two\nlines\rhere added.\n");
  closeLog(log, console);
  EXPECT_FALSE(isLogOpen(log));
  EXPECT_EQ(read("labels.log"),
            "alpha added.\r\ntwo\r\nlines\rhere added.\r\n");
  EXPECT_EQ(console.captured(), "");
}

TEST_F(RunLogTest, OpenedLogWithoutLinesIsLeftEmpty) {
  fixtures::writeFile(dir / "labels.log", "from an earlier run\r\n");
  openLog(log, console);
  closeLog(log, console);
  EXPECT_TRUE(fs::exists(dir / "labels.log"));
  EXPECT_EQ(read("labels.log"), "");
}

TEST_F(RunLogTest, LogIsEmptiedOnlyByItsFirstOpenOfTheRun) {
  fixtures::writeFile(dir / "labels.log", "from an earlier run\r\n");
  openLog(log, console);
  writeLog(log, "a\n");
  openLog(log, console);
  writeLog(log, "b\n");
  closeLog(log, console);
  EXPECT_EQ(read("labels.log"), "a\r\nb\r\n");
}

TEST_F(RunLogTest, ExistingFileOfAnotherCaseIsTheLog) {
  fixtures::writeFile(dir / "LABELS.LOG", "old\r\n");
  openLog(log, console);
  writeLog(log, "new\n");
  closeLog(log, console);
  EXPECT_EQ(listing(), std::vector<std::string>{"LABELS.LOG"});
  EXPECT_EQ(read("LABELS.LOG"), "new\r\n");
}

TEST_F(RunLogTest, UnopenedLogWritesAndClosesNothing) {
  fixtures::writeFile(dir / "labels.log", "old\r\n");
  writeLog(log, "lost\n");
  closeLog(log, console);
  closeLog(log, console);
  EXPECT_EQ(read("labels.log"), "old\r\n");
  EXPECT_EQ(console.captured(), "");
}

TEST_F(RunLogTest, LinesBeyondTheBufferAreAllWritten) {
  std::string expected;
  openLog(log, console);
  for (int i = 0; i < 20000; ++i) {
    std::string line = "label number " + std::to_string(i) + " added.\n";
    writeLog(log, line);
    expected += line.substr(0, line.size() - 1) + "\r\n";
  }
  closeLog(log, console);
  EXPECT_EQ(read("labels.log"), expected);
}

// A directory of the log's name cannot be opened for writing, even by root.
TEST_F(RunLogTest, LogThatCannotBeCreatedWarnsOnceAndIsTriedAgain) {
  fs::create_directory(dir / "labels.log");
  openLog(log, console);
  EXPECT_FALSE(isLogOpen(log));
  writeLog(log, "lost\n");
  openLog(log, console);
  EXPECT_EQ(console.captured(), "Could not create labels.log.\r\n");

  fs::remove(dir / "labels.log");
  openLog(log, console);
  EXPECT_TRUE(isLogOpen(log));
  writeLog(log, "kept\n");
  closeLog(log, console);
  EXPECT_EQ(read("labels.log"), "kept\r\n");
  EXPECT_EQ(console.captured(), "Could not create labels.log.\r\n");
}

TEST_F(RunLogTest, EachLogWarnsForItself) {
  RunLog duplicates{"duplicates.err"};
  fs::create_directory(dir / "labels.log");
  fs::create_directory(dir / "duplicates.err");
  openLog(log, console);
  openLog(duplicates, console);
  openLog(log, console);
  EXPECT_EQ(console.captured(),
            "Could not create labels.log.\r\n"
            "Could not create duplicates.err.\r\n");
}

// A device (here behind a link) is no log file: it is neither opened for
// writing nor emptied, and the log counts as one that cannot be created. A
// log whose writes fail is shown end to end, under a file size limit.
TEST_F(RunLogTest, DeviceAtTheLogsNameIsNotALog) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no full device here";
  fs::create_symlink("/dev/full", dir / "labels.log");
  openLog(log, console);
  EXPECT_FALSE(isLogOpen(log));
  writeLog(log, "lost\n");
  openLog(log, console);
  closeLog(log, console);
  EXPECT_EQ(console.captured(), "Could not create labels.log.\r\n");
  EXPECT_TRUE(fs::is_character_file(dir / "labels.log"));
}

}  // namespace

namespace {

TEST_F(RunLogTest, DisabledLogNeverTouchesItsFile) {
  fixtures::writeFile(dir / "labels.log", "from an earlier run\r\n");
  log.disabled = true;
  openLog(log, console);
  writeLog(log, "alpha added.\n");
  closeLog(log, console);
  EXPECT_FALSE(isLogOpen(log));
  EXPECT_EQ(read("labels.log"), "from an earlier run\r\n");
  EXPECT_EQ(listing(), std::vector<std::string>{"labels.log"});
  EXPECT_EQ(console.captured(), "");
}

}  // namespace
