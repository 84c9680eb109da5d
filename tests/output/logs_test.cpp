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

// The identity of the file at `name` in the working directory.
platform::FileIdentity identityOf(const char* name) {
  platform::File file;
  platform::FileIdentity identity;
  EXPECT_TRUE(platform::openNativeForReading(name, file).ok()) << name;
  EXPECT_TRUE(platform::fileIdentity(file, identity).ok()) << name;
  return identity;
}

// A log whose file is one of the run's files (here a hard link to it) is
// refused before a byte changes, and stays refused when that file is no
// longer among them: it is not tried again at each line.
TEST_F(RunLogTest, LogThatIsAnotherOfTheRunsFilesIsRefusedForTheRun) {
  fixtures::writeFile(dir / "store.bin", "store bytes");
  fs::create_hard_link(dir / "store.bin", dir / "labels.log");
  RunFiles files = {{identityOf("store.bin"), "data\\starmap.bin"}};
  RunLog guarded{"labels.log", &files};
  openLog(guarded, console);
  EXPECT_FALSE(isLogOpen(guarded));
  EXPECT_STREQ(guarded.refusedAs, "data\\starmap.bin");
  writeLog(guarded, "lost\n");
  files.clear();
  openLog(guarded, console);
  EXPECT_FALSE(isLogOpen(guarded));
  closeLog(guarded, console);
  EXPECT_EQ(read("store.bin"), "store bytes");
  EXPECT_EQ(console.captured(), "Could not create labels.log.\r\n");
  EXPECT_TRUE(files.empty());
}

// A log that opens joins the run's files, so that a second name of it is
// refused; a log of another file is emptied and opens as ever.
TEST_F(RunLogTest, OpenLogJoinsTheRunsFiles) {
  fixtures::writeFile(dir / "labels.log", "old labels");
  fixtures::writeFile(dir / "comments.log", "old comments");
  fs::create_hard_link(dir / "labels.log", dir / "duplicates.err");
  RunFiles files;
  RunLog labels{"labels.log", &files};
  RunLog duplicates{"duplicates.err", &files};
  RunLog comments{"comments.log", &files};
  openLog(labels, console);
  openLog(duplicates, console);
  openLog(comments, console);
  EXPECT_TRUE(isLogOpen(labels));
  EXPECT_FALSE(isLogOpen(duplicates));
  EXPECT_TRUE(isLogOpen(comments));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].identity.sameFileAs(identityOf("labels.log")));
  EXPECT_STREQ(files[0].name, "labels.log");
  EXPECT_STREQ(duplicates.refusedAs, "labels.log");
  writeLog(labels, "label\n");
  closeLog(labels, console);
  closeLog(comments, console);
  EXPECT_EQ(read("labels.log"), "label\r\n");
  EXPECT_EQ(read("comments.log"), "");
  EXPECT_EQ(console.captured(), "Could not create duplicates.err.\r\n");
}

// A disabled log (a dry run) finds what a run's log would, without
// creating, emptying or writing any file.
TEST_F(RunLogTest, DisabledLogIsRefusedOrJoinsTheRunsFilesWithoutAWrite) {
  fixtures::writeFile(dir / "store.bin", "store bytes");
  fixtures::writeFile(dir / "labels.log", "old labels");
  fs::create_hard_link(dir / "store.bin", dir / "comments.log");
  fs::create_hard_link(dir / "labels.log", dir / "duplicates.err");
  RunFiles files = {{identityOf("store.bin"), "data\\guide.bin"}};
  RunLog labels{"labels.log", &files};
  RunLog duplicates{"duplicates.err", &files};
  RunLog comments{"comments.log", &files};
  RunLog fresh{"fresh.log", &files};
  for (RunLog* each : {&labels, &duplicates, &comments, &fresh}) {
    each->disabled = true;
    openLog(*each, console);
    openLog(*each, console);
    EXPECT_FALSE(isLogOpen(*each)) << each->fileName;
  }
  EXPECT_EQ(labels.refusedAs, nullptr);
  EXPECT_STREQ(duplicates.refusedAs, "labels.log");
  EXPECT_STREQ(comments.refusedAs, "data\\guide.bin");
  EXPECT_EQ(fresh.refusedAs, nullptr);
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(read("store.bin"), "store bytes");
  EXPECT_EQ(read("labels.log"), "old labels");
  EXPECT_FALSE(fs::exists(dir / "fresh.log"));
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
