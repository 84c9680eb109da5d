// End-to-end runs of the real binary against what a hostile or unlucky
// user puts in its way: a closed output pipe, FIFOs and devices in place of
// its files, an inbox whose read fails, and labels that hold terminal
// control sequences.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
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

constexpr char DONE[] = "Done. Press any key to continue.";
constexpr char IMPORTING_STARMAP[] = "Importing starmap entries.\r\n";
constexpr char IMPORTING_GUIDE[] = "Importing guide entries.\r\n";

// A bound on every run: a run that hangs fails instead of hanging the test.
constexpr auto PATIENCE = 5s;

const std::string STARMAP =
    starmapStore({star(1.0, "Alpha")}, {star(10.0, "Old ten")});
const std::string GUIDE = guideStore({note(1.0, "First note")});

// A working directory with both stores and an inbox.
class WorkDir : public tool_runner::WorkDir {
 public:
  explicit WorkDir(const std::string& inboxBytes =
                       inbox({star(2.0, "Two"), star(10.0, "New ten")},
                             {note(2.0, "Second note")})) {
    put("data/starmap.bin", STARMAP);
    put("data/guide.bin", GUIDE);
    put("data/INBOX.ZIP", inboxBytes);
  }

  RunResult run(RunOptions options = {}) const {
    options.timeout = PATIENCE;
    return runBinary(tool_runner::toolBinary(), options);
  }
};

void expectEnd(const RunResult& result, int status, const std::string& label) {
  EXPECT_TRUE(result.end.exited)
      << label << ": " << tool_runner::describe(result.end);
  EXPECT_EQ(result.end.status, status) << label;
  EXPECT_EQ(result.err, "") << label;
}

// ---------------------------------------------------------------------------
// A reader of standard output that quits early ("starmap-merge | head").

TEST(ClosedOutputPipe, RunGoesOnAndSavesBothStores) {
  // Enough replacement messages that the console is written several times
  // before the saves.
  std::vector<StarmapEntry> old;
  std::vector<StarmapEntry> renamed;
  for (int i = 0; i < 3000; ++i) {
    old.push_back(star(100.0 + i, "Old label " + std::to_string(i)));
    renamed.push_back(star(100.0 + i, "New label " + std::to_string(i)));
  }
  const std::string inboxBytes = inbox(renamed, {note(2.0, "Second note")});
  const std::string store = starmapStore({star(1.0, "Alpha")}, old);
  WorkDir whole(inboxBytes);
  whole.put("data/starmap.bin", store);
  WorkDir cut(inboxBytes);
  cut.put("data/starmap.bin", store);

  RunResult reference = whole.run();
  ASSERT_GT(reference.out.size(), std::size_t{2} * 64 * 1024);
  RunOptions options;
  options.closeOutputAfter = 100;
  RunResult result = cut.run(options);

  expectEnd(reference, 0, "output read to its end");
  expectEnd(result, 0, "output closed after 100 bytes");
  EXPECT_EQ(result.out.substr(0, 100), reference.out.substr(0, 100));
  // Both stores saved, the logs whole: as by the run that was read.
  EXPECT_EQ(cut.snapshot(), whole.snapshot());
  EXPECT_NE(cut.get("data/starmap.bin"), store);
  EXPECT_NE(cut.get("data/guide.bin"), GUIDE);
}

// ---------------------------------------------------------------------------
// A FIFO or a device where the tool expects a file: never waited on, never
// written, and treated as a file that cannot be opened.

// A null device to link to: as root a node made in `dir`, so that a faulty
// binary that replaced a store through its link would never replace the
// system's own /dev/null; otherwise /dev/null, which only root can replace.
// Empty when root may not make device nodes here.
fs::path nullDevice(const fs::path& dir) {
  fs::path node = dir / "null-device";
  if (::geteuid() != 0) return "/dev/null";
  if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return {};
  return node;
}

TEST(SpecialFiles, FifoOrDeviceCountsAsAFileThatCannotBeOpened) {
  SKIP_UNDER_WINE("a FIFO or a Linux device is not a Windows name");
  struct Place {
    const char* path;
    // How a file that cannot be opened is made there for the reference.
    bool directoryForReference;
  };
  const Place places[] = {{"data/starmap.bin", false},
                          {"data/guide.bin", false},
                          {"data/INBOX.ZIP", false},
                          {"labels.log", true}};
  enum class Kind { FIFO, LINK_TO_DEVICE };
  for (const Place& place : places) {
    for (Kind kind : {Kind::FIFO, Kind::LINK_TO_DEVICE}) {
      const std::string label =
          std::string(place.path) +
          (kind == Kind::FIFO ? " as a FIFO" : " as a link to a device");
      WorkDir reference;
      fs::remove(reference.path() / place.path);
      if (place.directoryForReference) {
        fs::create_directory(reference.path() / place.path);
      }
      WorkDir work;
      fs::path target = work.path() / place.path;
      fs::remove(target);
      if (kind == Kind::FIFO) {
        ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0) << label;
      } else {
        fs::path device = nullDevice(work.path());
        if (device.empty()) {
          std::cout << "[ SKIPPED  ] " << label << ": mknod refused here\n";
          continue;
        }
        fs::create_symlink(device, target);
      }
      auto before = work.snapshot();
      ASSERT_EQ(before.count(place.path), 1u) << label;

      RunResult expected = reference.run();
      RunResult result = work.run();

      expectEnd(result, expected.end.status, label);
      EXPECT_FALSE(result.end.timedOut) << label;
      EXPECT_EQ(result.out, expected.out) << label;
      for (const char* store : {"data/starmap.bin", "data/guide.bin"}) {
        if (store == std::string(place.path)) continue;
        EXPECT_EQ(work.get(store), reference.get(store)) << label;
      }
      for (const char* log : {"duplicates.err", "comments.log"}) {
        EXPECT_EQ(work.get(log), reference.get(log)) << label;
      }
      // The special file itself is as it was.
      EXPECT_EQ(work.snapshot()[place.path], before[place.path]) << label;
    }
  }
}

// ---------------------------------------------------------------------------
// A read of the inbox that fails (EIO from a failing disk), made by the
// test library read_fault loaded into the binary.

RunOptions failingInboxReadAfter(std::size_t bytes) {
  RunOptions options;
  options.environment = {"LD_PRELOAD=" STARMAP_READ_FAULT_LIBRARY,
                         "STARMAP_READ_FAULT_NAME=INBOX.ZIP",
                         "STARMAP_READ_FAULT_AFTER=" + std::to_string(bytes),
                         // The sanitizer build's runtime need not come first.
                         "ASAN_OPTIONS=verify_asan_link_order=0"};
  return options;
}

TEST(InboxReadError, StopsTheImportAndSavesNothing) {
  SKIP_UNDER_WINE("the read fault library is loaded into Linux binaries");
  // Header 8, two starmap items of 32, the marker 8, two guide items of 84.
  const std::string inboxBytes =
      inbox({star(2.0, "Two"), star(10.0, "New ten")},
            {note(2.0, "Second note"), note(3.0, "Third note")});
  const std::string failed =
      "Could not read data\\inbox.zip: Input/output error. Nothing was "
      "saved.\r\n";
  const std::string replaced = "'Old ten' has been replaced by 'New ten'.\r\n";
  struct Case {
    const char* label;
    std::size_t after;
    std::string out;
  };
  const Case cases[] = {
      {"where the inbox would end", inboxBytes.size(),
       IMPORTING_STARMAP + replaced + IMPORTING_GUIDE + failed + DONE},
      {"between two guide items", 8 + 64 + 8 + 84,
       IMPORTING_STARMAP + replaced + IMPORTING_GUIDE + failed + DONE},
      {"inside a label", 8 + 32 + 10, IMPORTING_STARMAP + failed + DONE},
      {"in the header", 3, failed + DONE},
  };
  for (const Case& c : cases) {
    WorkDir work(inboxBytes);

    RunResult result = work.run(failingInboxReadAfter(c.after));

    expectEnd(result, 1, c.label);
    EXPECT_EQ(result.out, c.out) << c.label;
    EXPECT_EQ(work.get("data/starmap.bin"), STARMAP) << c.label;
    EXPECT_EQ(work.get("data/guide.bin"), GUIDE) << c.label;
    EXPECT_EQ(
        fixtures::listNames(work.path() / "data"),
        (std::vector<std::string>{"INBOX.ZIP", "guide.bin", "starmap.bin"}))
        << c.label;
  }
}

// ---------------------------------------------------------------------------
// Labels holding control bytes: visible on a terminal, as they are when
// redirected and in every log.

TEST(HostileLabels, ControlBytesAreShownOnATerminalAndKeptElsewhere) {
  const std::string oldLabel = "Old\x7f\tten";
  const std::string newLabel = "\x1b]0;pwned\x07\x1b[2J\r\nX";
  const std::string inboxBytes =
      inbox({star(10.0, newLabel), star(1.0, "\x1b[31mred")},
            {note(2.0, "\x1b[2J note")});
  WorkDir redirected(inboxBytes);
  redirected.put("data/starmap.bin",
                 starmapStore({star(1.0, "Alpha")}, {star(10.0, oldLabel)}));
  WorkDir terminal(inboxBytes);
  terminal.put("data/starmap.bin",
               starmapStore({star(1.0, "Alpha")}, {star(10.0, oldLabel)}));

  RunResult plain = redirected.run();
  tool_runner::TerminalRun run(tool_runner::toolBinary(), terminal.path());
  ASSERT_TRUE(run.started()) << run.setupError();
  ASSERT_TRUE(run.waitForOutputEnding(DONE, PATIENCE)) << run.output();
  // The key once the wait has begun, so that nothing echoes it.
  ASSERT_TRUE(run.waitForMode(
      [](const tool_runner::TerminalMode& mode) { return !mode.echoes(); },
      PATIENCE));
  ASSERT_TRUE(run.type("x"));
  tool_runner::ToolExit end = run.waitForExit(PATIENCE);

  // Redirected: the bytes as they are, each LF written as CR LF.
  const std::string raw =
      "'Old\x7f\tten' has been replaced by '\x1b]0;pwned\x07\x1b[2J\r\r\nX'."
      "\r\n";
  const std::string shown =
      "'Old\\x7f\\x09ten' has been replaced by "
      "'\\x1b]0;pwned\\x07\\x1b[2J\\x0d\\x0aX'.\r\n";
  expectEnd(plain, 0, "redirected");
  EXPECT_TRUE(plain.out.starts_with(IMPORTING_STARMAP + raw + IMPORTING_GUIDE))
      << plain.out;
  EXPECT_TRUE(end.exited) << tool_runner::describe(end);
  EXPECT_EQ(end.status, 0);
  // The rest of the output is the tool's own (under wine its console host
  // redraws some of it).
  EXPECT_TRUE(
      run.output().starts_with(IMPORTING_STARMAP + shown + IMPORTING_GUIDE))
      << run.output();
  for (std::string_view control : {"\x1b]", "\x1b[2J", "\x07", "\x7f", "\t"}) {
    EXPECT_EQ(run.output().find(control), std::string::npos) << run.output();
  }
  // The logs and stores hold the same bytes either way.
  EXPECT_EQ(terminal.snapshot(), redirected.snapshot());
  EXPECT_NE(redirected.get("duplicates.err").find("\x1b[31mred"),
            std::string::npos);
}

}  // namespace
