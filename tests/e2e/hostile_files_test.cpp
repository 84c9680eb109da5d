// End-to-end runs of the real starmap-files binary against FIFOs and
// devices in place of its files, pipes as its input and an inbox whose
// read fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tool_runner.h"
#include "tests/support/work_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using fixtures::guideStore;
using fixtures::inbox;
using fixtures::note;
using fixtures::star;
using fixtures::starmapStore;
using tool_runner::RunOptions;
using tool_runner::RunResult;

RunResult runFiles(const fs::path& dir, std::vector<std::string> arguments,
                   RunOptions options = {}) {
  options.arguments = std::move(arguments);
  options.timeout = 5s;  // a run that waits on a FIFO fails, not hangs
  return tool_runner::runTool(tool_runner::filesBinary(), dir, options);
}

using tool_runner::expectExit;

std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    out.insert(entry.path().filename().string());
  }
  return out;
}

// Every regular file below `dir` by its relative name, with its bytes.
std::map<std::string, std::string> treeOf(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file())
      files[entry.path().lexically_relative(dir).string()] =
          fixtures::readFile(entry.path());
  }
  return files;
}

const std::string STARMAP = starmapStore({star(1.0, "Alpha")});
const std::string GUIDE = guideStore({note(1.0, "First note")});
const std::string INBOX = inbox({star(2.0, "Two")}, {note(2.0, "Second")});

// pack -o replaces only a regular file: a FIFO or a device, also behind a
// link, stays as it is and nothing is written beside it.
TEST(PackTarget, WhatIsNotARegularFileIsRefusedAndLeftAlone) {
  SKIP_UNDER_WINE("a FIFO or a Linux device is not a Windows name");
  struct Case {
    const char* label;
    const char* target;
    bool needsRoot;
  };
  // The device is a node of the scratch directory, never the system's
  // own: a faulty pack run as root would replace what it is given.
  const Case cases[] = {
      {"FIFO", "fifo", false},
      {"link to a FIFO", "link-to-fifo", false},
      {"device node", "null-device", true},
      {"link to a device node", "link-to-device", true},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && ::geteuid() != 0) {
      std::cout << "[ SKIPPED  ] " << c.label
                << ": making a device node needs root\n";
      continue;
    }
    fixtures::ScratchDir dir;
    fixtures::writeFile(dir / "inbox.txt", "starmap-files\tinbox\n");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0) << c.label;
    fs::create_symlink("fifo", dir / "link-to-fifo");
    if (c.needsRoot) {
      fs::create_symlink("null-device", dir / "link-to-device");
      if (::mknod((dir / "null-device").c_str(), S_IFCHR | 0666,
                  makedev(1, 3)) != 0) {
        std::cout << "[ SKIPPED  ] " << c.label << ": mknod refused here\n";
        continue;
      }
    }
    std::set<std::string> before = names(dir.path());

    RunResult result =
        runFiles(dir.path(), {"pack", "inbox.txt", "-o", c.target});

    expectExit(result, 1, c.label);
    EXPECT_EQ(result.out, "") << c.label;
    EXPECT_EQ(result.err, "starmap-files: cannot write " +
                              std::string(c.target) +
                              ": Not a regular file; nothing was written.\n")
        << c.label;
    EXPECT_EQ(names(dir.path()), before) << c.label;
    EXPECT_TRUE(fs::is_fifo(dir / "fifo")) << c.label;
    if (c.needsRoot) {
      EXPECT_TRUE(fs::is_character_file(dir / "null-device")) << c.label;
      EXPECT_TRUE(fs::is_symlink(dir / "link-to-device")) << c.label;
    }
  }
}

// A target below a regular file (a file taken for a directory) is told as
// the OS tells it, and nothing is written.
TEST(PackTarget, APathThroughAFileIsRefusedWithTheOsReason) {
  SKIP_UNDER_WINE("the reason is the Linux one");
  fixtures::ScratchDir dir;
  fixtures::writeFile(dir / "inbox.txt", "starmap-files\tinbox\n");
  std::set<std::string> before = names(dir.path());

  RunResult result =
      runFiles(dir.path(), {"pack", "inbox.txt", "-o", "inbox.txt/out.zip"});

  expectExit(result, 1, "through a file");
  EXPECT_EQ(result.err,
            "starmap-files: cannot write inbox.txt/out.zip: Not a directory; "
            "nothing was written.\n");
  EXPECT_EQ(names(dir.path()), before);
  EXPECT_EQ(fixtures::readFile(dir / "inbox.txt"), "starmap-files\tinbox\n");
}

// On Windows a device name (NUL, CON) is no file to replace.
TEST(PackTarget, WindowsDeviceNameIsRefused) {
  if (!tool_runner::runsUnderWine()) {
    GTEST_SKIP() << "device names are Windows names";
  }
  fixtures::ScratchDir dir;
  fixtures::writeFile(dir / "inbox.txt", "starmap-files\tinbox\n");
  std::set<std::string> before = names(dir.path());

  RunResult result = runFiles(dir.path(), {"pack", "inbox.txt", "-o", "NUL"});

  expectExit(result, 1, "NUL");
  EXPECT_EQ(result.err,
            "starmap-files: cannot write NUL: Not a regular file; nothing was "
            "written.\n");
  EXPECT_EQ(names(dir.path()), before);
}

// check and dump never wait on a FIFO at the tool's own paths: such a file
// is reported as a missing one would be.
TEST(SpecialFiles, CheckReportsAFifoAsAFileThatCannotBeOpened) {
  SKIP_UNDER_WINE("a FIFO is not a Windows name");
  for (const char* place :
       {"data/starmap.bin", "data/guide.bin", "data/INBOX.ZIP"}) {
    fixtures::ScratchDir missing;
    fixtures::ScratchDir fifo;
    for (const fixtures::ScratchDir* dir : {&missing, &fifo}) {
      fs::create_directory(*dir / "data");
      fixtures::writeFile(*dir / "data/starmap.bin", STARMAP);
      fixtures::writeFile(*dir / "data/guide.bin", GUIDE);
      fixtures::writeFile(*dir / "data/INBOX.ZIP", INBOX);
      fs::remove(*dir / place);
    }
    ASSERT_EQ(::mkfifo((fifo / place).c_str(), 0600), 0) << place;

    RunResult expected = runFiles(missing.path(), {"check"});
    RunResult result = runFiles(fifo.path(), {"check"});

    expectExit(result, 1, place);
    EXPECT_EQ(result.out, expected.out) << place;
    EXPECT_EQ(result.err, "") << place;
    EXPECT_TRUE(fs::is_fifo(fifo / place)) << place;
  }
}

// A pipe or FIFO that the user names is input like any other, read as a
// stream; the open never waits for a writer.
TEST(SpecialFiles, DumpReadsAPipeItIsGivenAndNeverWaitsOnAFifo) {
  SKIP_UNDER_WINE("a FIFO is not a Windows name");
  fixtures::ScratchDir dir;
  fixtures::writeFile(dir / "inbox.zip", INBOX);
  RunResult fromFile = runFiles(dir.path(), {"dump", "inbox.zip"});
  expectExit(fromFile, 0, "regular file");

  // Standard input a pipe with the inbox in it, named as /dev/stdin.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::thread writer([&dir] {
    int fd = ::open((dir / "pipe").c_str(), O_WRONLY);
    if (fd < 0) return;
    (void)!::write(fd, INBOX.data(), INBOX.size());
    ::close(fd);
  });
  RunOptions options;
  options.standardInput = dir / "pipe";
  RunResult fromPipe =
      runFiles(dir.path(), {"dump", "/dev/stdin", "--as", "inbox"}, options);
  writer.join();
  expectExit(fromPipe, 0, "pipe");
  EXPECT_EQ(fromPipe.out, fromFile.out);
  EXPECT_EQ(fromPipe.err, "");

  // A FIFO without a writer reads as empty at once.
  fixtures::writeFile(dir / "empty.zip", "");
  RunResult fromEmpty = runFiles(dir.path(), {"dump", "empty.zip"});
  ASSERT_EQ(::mkfifo((dir / "lonely.zip").c_str(), 0600), 0);
  RunResult fromFifo = runFiles(dir.path(), {"dump", "lonely.zip"});
  EXPECT_FALSE(fromFifo.end.timedOut);
  EXPECT_EQ(fromFifo.end.status, fromEmpty.end.status);
  EXPECT_EQ(fromFifo.out, fromEmpty.out);
  EXPECT_EQ(fromFifo.err,
            std::string(fromEmpty.err)
                .replace(fromEmpty.err.find("empty.zip"), 9, "lonely.zip"));

  // A device is no input file.
  RunResult fromDevice =
      runFiles(dir.path(), {"dump", "/dev/zero", "--as", "inbox"});
  expectExit(fromDevice, 1, "device");
  EXPECT_EQ(fromDevice.err,
            "starmap-files: cannot read /dev/zero: Invalid argument\n");
}

// diff reads a store that is a pipe whole, and one on disk twice (once to
// learn the order of its sections, once to compare): alike, over several
// of its windows, with section 1 out of order far in.
TEST(SpecialFiles, DiffReadsAStoreFromAPipeAsFromItsFile) {
  SKIP_UNDER_WINE("a FIFO is not a Windows name");
  fixtures::ScratchDir dir;
  // A: 40,000 records, 1.2 MiB. B: record 30000 relabelled, record 35000
  // moved to the front (the same bytes in the same section: no line), and
  // one record added to section 2.
  std::vector<StarmapEntry> a;
  for (int i = 0; i < 40000; ++i)
    a.push_back(star(i, "Star " + std::to_string(i)));
  std::vector<StarmapEntry> b = a;
  b[30000] = star(30000, "Changed");
  b.erase(b.begin() + 35000);
  b.insert(b.begin(), a[35000]);
  const std::string aBytes = starmapStore(a);
  fixtures::writeFile(dir / "a.bin", aBytes);
  fixtures::writeFile(dir / "b.bin", starmapStore(b, {star(35000.5, "New")}));
  const std::string expected =
      "change\tkey\tsection-a\ttext-a\tsection-b\ttext-b\n"
      "differs\t30000\t1\tStar 30000\t1\tChanged\n"
      "only-in-b\t35000.5\t\t\t2\tNew\n"
      "total\tonly-in-a 0\tonly-in-b 1\tdiffers 1\n";
  RunResult fromFiles =
      runFiles(dir.path(), {"diff", "--as", "starmap", "a.bin", "b.bin"});
  expectExit(fromFiles, 1, "files");
  EXPECT_EQ(fromFiles.out, expected);
  EXPECT_EQ(fromFiles.err, "");

  // A as standard input, a pipe with the store in it, named /dev/stdin.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::thread writer([&dir, &aBytes] {
    int fd = ::open((dir / "pipe").c_str(), O_WRONLY);
    if (fd < 0) return;
    for (std::size_t at = 0; at < aBytes.size();) {
      ssize_t n = ::write(fd, aBytes.data() + at, aBytes.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  RunOptions options;
  options.standardInput = dir / "pipe";
  RunResult fromPipe = runFiles(
      dir.path(), {"diff", "--as", "starmap", "/dev/stdin", "b.bin"}, options);
  writer.join();
  expectExit(fromPipe, 1, "pipe");
  EXPECT_EQ(fromPipe.out, expected);
  EXPECT_EQ(fromPipe.err, "");
}

// check tells an inbox whose read fails from one that is cut short, and
// says what a run would then do; the failed read is its own failure, as it
// is preview's.
TEST(InboxReadError, CheckReportsItInsteadOfCountingAShortInbox) {
  SKIP_UNDER_WINE("the read fault library is loaded into Linux binaries");
  fixtures::ScratchDir dir;
  fs::create_directory(dir / "data");
  fixtures::writeFile(dir / "data/starmap.bin", STARMAP);
  fixtures::writeFile(dir / "data/guide.bin", GUIDE);
  fixtures::writeFile(dir / "data/INBOX.ZIP", INBOX);
  RunOptions options;
  options.environment = {"LD_PRELOAD=" STARMAP_READ_FAULT_LIBRARY,
                         "STARMAP_READ_FAULT_NAME=INBOX.ZIP",
                         "STARMAP_READ_FAULT_AFTER=20",
                         "ASAN_OPTIONS=verify_asan_link_order=0"};

  RunResult result = runFiles(dir.path(), {"check"}, options);

  expectExit(result, 2, "check");
  EXPECT_EQ(result.err, "");
  const std::string tail =
      "data\\INBOX.ZIP: could not be read after byte 20: Input/output error\n"
      "A run would end with \"Could not read data\\inbox.zip: Input/output "
      "error. Nothing was saved.\" and save nothing.\n";
  EXPECT_TRUE(result.out.ends_with(tail)) << result.out;

  RunResult preview = runFiles(dir.path(), {"preview"}, options);
  expectExit(preview, 2, "preview");
  EXPECT_EQ(preview.err, "");
  EXPECT_TRUE(preview.out.ends_with("end\t" + tail.substr(tail.find('\n') + 1)))
      << preview.out;
}

// A file that a command reads and whose read fails: the command says which
// file and why, with its own status, and writes nothing.
TEST(ReadError, EveryCommandThatReadsAFileSaysWhichAndWhy) {
  SKIP_UNDER_WINE("the read fault library is loaded into Linux binaries");
  fixtures::ScratchDir dir;
  fixtures::writeFile(dir / "good.bin", STARMAP);
  fixtures::writeFile(dir / "bad.bin", STARMAP);
  fixtures::writeFile(dir / "bad.txt",
                      "starmap-files\tstarmap\tsection-offset\t4\n");
  const auto before = treeOf(dir.path());
  struct Case {
    std::vector<std::string> arguments;
    const char* failing;
    int status;
  };
  const Case cases[] = {
      {{"dump", "--as", "starmap", "bad.bin"}, "bad.bin", 1},
      {{"diff", "--as", "starmap", "good.bin", "bad.bin"}, "bad.bin", 2},
      {{"pack", "bad.txt", "-o", "new.bin"}, "bad.txt", 1},
  };
  for (const Case& c : cases) {
    const std::string& label = c.arguments[0];
    RunOptions options;
    options.environment = {"LD_PRELOAD=" STARMAP_READ_FAULT_LIBRARY,
                           std::string("STARMAP_READ_FAULT_NAME=") + c.failing,
                           "STARMAP_READ_FAULT_AFTER=2",
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
    RunResult result = runFiles(dir.path(), c.arguments, options);
    expectExit(result, c.status, label);
    EXPECT_EQ(result.out, "") << label;
    EXPECT_EQ(result.err, std::string("starmap-files: cannot read ") +
                              c.failing + ": Input/output error\n")
        << label;
    EXPECT_TRUE(treeOf(dir.path()) == before) << label;
  }
}

// The slave side of a pseudo-terminal that the test owns, output passed
// through untouched, and what arrives at its master.
class ErrorTerminal {
 public:
  ErrorTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      return;
    }
    const char* name = ::ptsname(master_);
    if (name == nullptr) return;
    slaveName_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios mode {};
    if (slave_ < 0 || ::tcgetattr(slave_, &mode) != 0) return;
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (::tcsetattr(slave_, TCSANOW, &mode) == 0) ready_ = true;
  }
  ~ErrorTerminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  ErrorTerminal(const ErrorTerminal&) = delete;
  ErrorTerminal& operator=(const ErrorTerminal&) = delete;

  bool ready() const { return ready_; }
  const std::string& slaveName() const { return slaveName_; }

  // What the terminal shows now.
  std::string shown() const {
    std::string out;
    char buffer[4096];
    for (;;) {
      struct pollfd p {
        master_, POLLIN, 0
      };
      if (::poll(&p, 1, 100) <= 0) return out;
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return out;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slaveName_;
  bool ready_ = false;
};

// An error that quotes the user's input shows its control bytes on a
// terminal and keeps them when redirected.
TEST(HostileInput, QuotedInputShowsItsControlsOnATerminal) {
  SKIP_UNDER_WINE("the terminal here is a Linux pseudo-terminal");
  fixtures::ScratchDir dir;
  fixtures::writeFile(dir / "bad.txt",
                      "starmap-files\tinbox\nzz\x1b]0;pwned\x07\ta\n");
  const std::string reason =
      "\" (an inbox has lines header, starmap, guide-marker, guide and rest); "
      "nothing was written.\n";
  ErrorTerminal terminal;
  ASSERT_TRUE(terminal.ready());
  RunOptions onTerminal;
  onTerminal.standardError = terminal.slaveName();

  RunResult redirected = runFiles(dir.path(), {"pack", "bad.txt", "-o", "x"});
  RunResult shown =
      runFiles(dir.path(), {"pack", "bad.txt", "-o", "x"}, onTerminal);

  expectExit(redirected, 1, "redirected");
  EXPECT_EQ(
      redirected.err,
      "starmap-files: bad.txt, line 2: unknown line \"zz\x1b]0;pwned\x07" +
          reason);
  expectExit(shown, 1, "on a terminal");
  EXPECT_EQ(terminal.shown(),
            "starmap-files: bad.txt, line 2: unknown line "
            "\"zz\\x1b]0;pwned\\x07" +
                reason);
}

// C1 controls are shown too, raw and in UTF-8, and so that the message
// reads back, a backslash beside them is doubled; letters stay as they are.
TEST(HostileInput, QuotedInputShowsItsC1ControlsAndBackslashesOnATerminal) {
  SKIP_UNDER_WINE("the terminal here is a Linux pseudo-terminal");
  fixtures::ScratchDir dir;
  const std::string line =
      "\xc5\x9b\xc2\x9b"
      "2J\x9d\\x1b";
  fixtures::writeFile(dir / "bad.txt",
                      "starmap-files\tinbox\n" + line + "\ta\n");
  const std::string reason =
      "\" (an inbox has lines header, starmap, guide-marker, guide and rest); "
      "nothing was written.\n";
  ErrorTerminal terminal;
  ASSERT_TRUE(terminal.ready());
  RunOptions onTerminal;
  onTerminal.standardError = terminal.slaveName();

  RunResult redirected = runFiles(dir.path(), {"pack", "bad.txt", "-o", "x"});
  RunResult shown =
      runFiles(dir.path(), {"pack", "bad.txt", "-o", "x"}, onTerminal);

  expectExit(redirected, 1, "redirected");
  EXPECT_EQ(redirected.err,
            "starmap-files: bad.txt, line 2: unknown line \"" + line + reason);
  expectExit(shown, 1, "on a terminal");
  EXPECT_EQ(terminal.shown(),
            "starmap-files: bad.txt, line 2: unknown line "
            "\"\xc5\x9b\\xc2\\x9b2J\\x9d\\\\x1b" +
                reason);
}

}  // namespace

// A reader that quits early ("| head") makes each command that writes to
// standard output fail with its own status and say so, and no file is
// written.
TEST(ClosedOutput, EveryCommandThatWritesOutputSaysItCouldNot) {
  SKIP_UNDER_WINE("a closed pipe's write failure is checked on Linux");
  fixtures::ScratchDir dir;
  // Enough records that the output cannot fit in the pipe before the
  // reader quits.
  std::vector<StarmapEntry> stars;
  std::vector<StarmapEntry> others;
  std::vector<GuideEntry> notes;
  for (int i = 0; i < 20000; ++i) {
    stars.push_back(star(i, "Star " + std::to_string(i)));
    others.push_back(star(i, "Other " + std::to_string(i)));
    notes.push_back(note(i, "Note " + std::to_string(i)));
  }
  fs::create_directories(dir / "data");
  fs::create_directories(dir / "other");
  fixtures::writeFile(dir / "data" / "starmap.bin", starmapStore(stars));
  fixtures::writeFile(dir / "data" / "guide.bin", GUIDE);
  fixtures::writeFile(dir / "data" / "inbox.zip", inbox(stars, notes));
  fixtures::writeFile(dir / "other" / "starmap.bin", starmapStore(others));
  const auto before = treeOf(dir.path());
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  const Case cases[] = {
      {{"dump", "data/starmap.bin"}, 1},
      {{"preview"}, 2},
      {{"diff", "data/starmap.bin", "other/starmap.bin"}, 2},
  };
  for (const Case& c : cases) {
    const std::string& label = c.arguments[0];
    RunOptions options;
    options.closeOutputAfter = 1;
    RunResult result = runFiles(dir.path(), c.arguments, options);
    expectExit(result, c.status, label);
    EXPECT_EQ(result.err, "starmap-files: cannot write to standard output\n")
        << label;
    EXPECT_TRUE(treeOf(dir.path()) == before) << label;
  }
}

// Standard output on a full device: every command that writes there says
// it could not, check too, whose verdict nobody would have seen.
TEST(ClosedOutput, AFullOutputFailsEveryCommandThatWritesThere) {
  SKIP_UNDER_WINE("/dev/full is a Linux device");
  fixtures::ScratchDir dir;
  fs::create_directories(dir / "data");
  fixtures::writeFile(dir / "data" / "starmap.bin",
                      starmapStore({star(1, "A")}));
  fixtures::writeFile(dir / "data" / "guide.bin", GUIDE);
  fixtures::writeFile(dir / "data" / "inbox.zip",
                      inbox({star(2, "B")}, {note(2, "N")}));
  fs::create_directories(dir / "other");
  fixtures::writeFile(dir / "other" / "starmap.bin",
                      starmapStore({star(3, "C")}));
  const auto before = treeOf(dir.path());
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  const Case cases[] = {
      {{"check"}, 2},
      {{"preview"}, 2},
      {{"dump", "data/starmap.bin"}, 1},
      {{"diff", "data/starmap.bin", "other/starmap.bin"}, 2},
      {{"--help"}, 1},
      {{"--version"}, 1},
  };
  for (const Case& c : cases) {
    const std::string& label = c.arguments[0];
    RunOptions options;
    options.standardOutput = "/dev/full";
    RunResult result = runFiles(dir.path(), c.arguments, options);
    expectExit(result, c.status, label);
    EXPECT_EQ(result.err, "starmap-files: cannot write to standard output\n")
        << label;
    EXPECT_TRUE(treeOf(dir.path()) == before) << label;
  }
}
