// End-to-end: the hold of a run on its store files, whatever names reach
// them. Two working directories that share their stores through links, a
// data directory that cannot be listed, pack through a link, a store with
// other hard links in check, and a run that never refuses itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/fixtures.h"
#include "tests/support/tool_runner.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using fixtures::guideStore;
using fixtures::inbox;
using fixtures::note;
using fixtures::star;
using fixtures::starmapStore;
using tool_runner::RunOptions;
using tool_runner::RunResult;

constexpr char IN_USE[] =
    "data is in use by another run of starmap-merge.\r\n"
    "Press any key to continue.";

const std::string STARMAP =
    starmapStore({star(1.0, "Alpha")}, {star(10.0, "Old ten")});
const std::string GUIDE = guideStore({note(1.0, "First note")});
const std::string INBOX_A = inbox({star(2.0, "Two")}, {note(2.0, "Two")});
const std::string INBOX_B = inbox({star(3.0, "Three")}, {note(3.0, "Three")});

// The companion of the binary under test: beside it, of its kind (the .exe
// under wine, whose holds are the Windows build's own).
fs::path companionBinary() {
  const fs::path tool = tool_runner::toolBinary();
  return tool.parent_path() / ("starmap-files" + tool.extension().string());
}

class WorkDir : public tool_runner::WorkDir {
 public:
  RunResult run(const RunOptions& options = {}) const {
    return runBinary(tool_runner::toolBinary(), options);
  }
  RunResult pack(const fs::path& text, const std::string& target,
                 RunOptions options = {}) const {
    options.arguments = {"pack", text.string(), "-o", target};
    return runBinary(companionBinary(), options);
  }
};

void expectEnd(const RunResult& result, int status, const std::string& label) {
  EXPECT_TRUE(result.end.exited)
      << label << ": " << tool_runner::describe(result.end);
  EXPECT_EQ(result.end.status, status) << label;
  EXPECT_EQ(result.err, "") << label;
}

// Preloads the signal shim: the run stops (SIGSTOP) at its first write to
// a file whose path holds `pathPart` (by default a temporary starmap store),
// after writing its process id to `marker`.
RunOptions stopAtFirstSave(const fs::path& shim, const fs::path& marker,
                           const std::string& pathPart = "starmap.bin.") {
  const char* asan = std::getenv("ASAN_OPTIONS");
  RunOptions options;
  options.environment = {
      "LD_PRELOAD=" + shim.string(), "STARMAP_SHIM_PATH_PART=" + pathPart,
      "STARMAP_SHIM_SIGNAL=" + std::to_string(SIGSTOP),
      "STARMAP_SHIM_MARKER=" + marker.string(),
      "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
          ":verify_asan_link_order=0"};
  options.timeout = std::chrono::seconds(30);
  return options;
}

// The process id that the shim wrote to `marker`, or 0 after 10 s.
pid_t waitForMarker(const fs::path& marker) {
  for (int i = 0; i < 1000; ++i) {
    std::string text = fixtures::readFile(marker);
    if (!text.empty()) return static_cast<pid_t>(std::stol(text));
    ::usleep(10000);
  }
  return 0;
}

// A run in `work` that is stopped in its first save until continue() lets
// it finish.
class HeldRun {
 public:
  HeldRun(const WorkDir& work, RunOptions options, const fs::path& marker)
      : marker_(marker) {
    thread_ =
        std::thread([this, &work, options] { result_ = work.run(options); });
    pid_ = waitForMarker(marker_);
  }
  ~HeldRun() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    if (thread_.joinable()) thread_.join();
  }
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  bool stopped() const { return pid_ > 0; }
  const RunResult& finish() {
    ::kill(pid_, SIGCONT);
    pid_ = 0;
    thread_.join();
    return result_;
  }

 private:
  fs::path marker_;
  std::thread thread_;
  RunResult result_;
  pid_t pid_ = 0;
};

void putRun(const WorkDir& work, const std::string& inboxBytes) {
  work.put("data/starmap.bin", STARMAP);
  work.put("data/guide.bin", GUIDE);
  work.put("data/INBOX.ZIP", inboxBytes);
}

// Two working directories whose stores are links to the same files (A has
// the files, B links to them): while the run in B is stopped in its save
// (before its renames, or with symbolic links after them, at its first log
// line, when B holds the new files), a run in A is turned away and a pack
// through either name is refused, nothing written; B's save then lands
// whole. With symbolic links the run in A afterwards finds B's new stores.
// (A rename breaks a hard link: after B's renames A's names keep the old
// files, which are no longer B's.)
TEST(StoreHold, WorkingDirectoriesSharingStoresThroughLinksRunOneAtATime) {
  WorkDir reference;
  putRun(reference, INBOX_B);
  const RunResult uninterrupted = reference.run();
  expectEnd(uninterrupted, 0, "uninterrupted run");
  const std::string starmapAfter = reference.get("data/starmap.bin");
  const std::string guideAfter = reference.get("data/guide.bin");
  const std::string packRefused =
      "starmap-files: cannot write data/starmap.bin: ";
  const std::string fileInUse =
      packRefused +
      "it is in use by a run of starmap-merge; nothing was written.\n";
  const std::string directoryInUse =
      packRefused +
      "its directory is in use by a run of starmap-merge; nothing was "
      "written.\n";

  for (auto [symbolic, stopAt] :
       {std::pair{true, "starmap.bin."}, std::pair{true, "labels.log"},
        std::pair{false, "starmap.bin."}}) {
    // The Windows build's rename replaces a symbolic link itself, and its
    // pack holds the directory of the link: B's stores are its own then.
    if (symbolic && tool_runner::runsUnderWine()) continue;
    const std::string label =
        std::string(symbolic ? "symbolic links" : "hard links") +
        ", stopped at " + stopAt;
    WorkDir a;
    WorkDir b;
    putRun(a, INBOX_A);
    b.put("data/INBOX.ZIP", INBOX_B);
    for (const char* name : {"starmap.bin", "guide.bin"}) {
      const fs::path store = a.path() / "data" / name;
      const fs::path link = b.path() / "data" / name;
      if (symbolic) {
        fs::create_symlink(store, link);
      } else {
        fs::create_hard_link(store, link);
      }
    }
    fixtures::ScratchDir side;
    fixtures::writeFile(side / "empty.txt",
                        "starmap-files\tstarmap\tsection-offset\t4\n");
    HeldRun first(
        b, stopAtFirstSave(STARMAP_SIGNAL_SHIM, side / "stopped", stopAt),
        side / "stopped");
    ASSERT_TRUE(first.stopped()) << label << ": the run in B never saved";
    const auto aBefore = a.snapshot();
    const auto bBefore = b.snapshot();

    RunResult second = a.run();
    expectEnd(second, 1, label);
    EXPECT_EQ(second.out, IN_USE) << label;

    // Through a symbolic link the pack writes into A's data, which B's run
    // does not hold: only the hold on the file turns it away.
    RunResult packedInA = a.pack(side / "empty.txt", "data/starmap.bin");
    RunResult packedInB = b.pack(side / "empty.txt", "data/starmap.bin");
    EXPECT_TRUE(packedInA.end.exited && packedInA.end.status == 1) << label;
    EXPECT_TRUE(packedInB.end.exited && packedInB.end.status == 1) << label;
    EXPECT_EQ(packedInA.err, fileInUse) << label;
    EXPECT_EQ(packedInB.err, symbolic ? fileInUse : directoryInUse) << label;
    EXPECT_EQ(a.snapshot(), aBefore) << label;
    EXPECT_EQ(b.snapshot(), bBefore) << label;

    const RunResult& done = first.finish();
    expectEnd(done, 0, label);
    EXPECT_EQ(done.out, uninterrupted.out) << label;
    EXPECT_EQ(b.get("data/starmap.bin"), starmapAfter) << label;
    EXPECT_EQ(b.get("data/guide.bin"), guideAfter) << label;

    if (symbolic) {
      RunResult next = a.run();
      expectEnd(next, 0, label + ", next run in A");
      EXPECT_NE(b.get("data/starmap.bin"), starmapAfter)
          << label << ": A's import went to the shared stores";
    }
  }
}

// Root may open any directory, so this case needs an ordinary user: "nobody"
// on Debian.
constexpr unsigned UNPRIVILEGED_USER = 65534;

// A data directory that can be entered but not read (mode 0333) cannot be
// opened for its own hold; the holds on the store files still keep a
// second run out while the first is saving.
TEST(StoreHold, AnUnreadableDataDirectoryStillKeepsASecondRunOut) {
  bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    SKIP_UNDER_WINE("wine runs only for the user who owns its prefix");
  }
  WorkDir reference;
  putRun(reference, INBOX_A);
  const RunResult uninterrupted = reference.run();
  expectEnd(uninterrupted, 0, "uninterrupted run");

  // As root each run drops to an ordinary user, who must be able to start
  // copies of the binary and of the shim and reach every file.
  fixtures::ScratchDir side;
  fs::path binary = tool_runner::toolBinary();
  fs::path shim = STARMAP_SIGNAL_SHIM;
  WorkDir work;
  putRun(work, INBOX_A);
  if (asRoot) {
    fs::path copy = side / binary.filename().string();
    fs::copy_file(binary, copy);
    binary = copy;
    fs::copy_file(shim, side / shim.filename().string());
    shim = side / shim.filename().string();
    for (const fs::path& dir : {side.path(), work.path()}) {
      ASSERT_EQ(::chown(dir.c_str(), UNPRIVILEGED_USER, UNPRIVILEGED_USER), 0);
      fs::permissions(dir, fs::perms::owner_all | fs::perms::others_exec);
    }
    for (const char* name :
         {"data", "data/starmap.bin", "data/guide.bin", "data/INBOX.ZIP"}) {
      ASSERT_EQ(::chown((work.path() / name).c_str(), UNPRIVILEGED_USER,
                        UNPRIVILEGED_USER),
                0);
    }
  }
  fs::permissions(work.path() / "data", static_cast<fs::perms>(0333));
  auto runAsUser = [&](RunOptions options) {
    if (asRoot) options.userId = UNPRIVILEGED_USER;
    return work.runBinary(binary, options);
  };

  RunResult first;
  pid_t pid = 0;
  std::thread firstRun(
      [&] { first = runAsUser(stopAtFirstSave(shim, side / "stopped")); });
  pid = waitForMarker(side / "stopped");
  if (pid <= 0) {
    firstRun.join();
    fs::permissions(work.path() / "data", fs::perms::owner_all);
    FAIL() << "the first run never saved: " << first.out;
  }
  RunResult second = runAsUser({});
  ::kill(pid, SIGCONT);
  firstRun.join();
  fs::permissions(work.path() / "data", fs::perms::owner_all);

  expectEnd(second, 1, "second run");
  EXPECT_EQ(second.out, IN_USE);
  expectEnd(first, 0, "first run");
  EXPECT_EQ(first.out, uninterrupted.out);
  EXPECT_EQ(work.get("data/starmap.bin"), reference.get("data/starmap.bin"));
  EXPECT_EQ(work.get("data/guide.bin"), reference.get("data/guide.bin"));
}

// check says when a store has other names: a run's save replaces the name
// it uses, and the other names keep the old store. The rest of the report
// is that of the same store without links.
TEST(StoreHold, CheckTellsAStoreWithOtherHardLinks) {
  WorkDir plain;
  putRun(plain, INBOX_A);
  RunOptions check;
  check.arguments = {"check"};
  const RunResult unlinked = plain.runBinary(companionBinary(), check);
  const std::string soundLine = "data\\starmap.bin: sound\n";
  ASSERT_NE(unlinked.out.find(soundLine), std::string::npos) << unlinked.out;

  WorkDir work;
  putRun(work, INBOX_A);
  fs::create_directory(work.path() / "elsewhere");
  fs::create_hard_link(work.path() / "data/starmap.bin",
                       work.path() / "elsewhere/starmap.bin");
  fs::create_hard_link(work.path() / "data/starmap.bin",
                       work.path() / "elsewhere/copy.bin");
  const RunResult linked = work.runBinary(companionBinary(), check);

  std::string expected = unlinked.out;
  expected.replace(expected.find(soundLine), soundLine.size(),
                   "data\\starmap.bin: sound, 3 names (hard links): a run "
                   "replaces this name only\n");
  EXPECT_EQ(linked.out, expected);
  EXPECT_EQ(linked.end.status, unlinked.end.status);

  // What it warns of: the run leaves the other names with the old store.
  RunResult run = work.run();
  expectEnd(run, 0, "run");
  EXPECT_EQ(work.get("elsewhere/starmap.bin"), STARMAP);
  EXPECT_EQ(work.get("elsewhere/copy.bin"), STARMAP);
  EXPECT_NE(work.get("data/starmap.bin"), STARMAP);
}

// One process holds each file once: a run whose data is reached through a
// link, whose stores are links to names in data, or whose two stores are
// one file under two names runs as with plain files.
TEST(StoreHold, ARunNeverRefusesItself) {
  const std::string empty;  // an empty store of either kind
  WorkDir reference;
  reference.put("data/starmap.bin", empty);
  reference.put("data/guide.bin", empty);
  reference.put("data/INBOX.ZIP", INBOX_A);
  const RunResult plain = reference.run();
  expectEnd(plain, 0, "plain files");

  // Two stores that are one file are held once too: the run is not told
  // that the data is in use, but stops at the same-file check.
  const std::string sameFile =
      "data\\guide.bin is the same file as data\\starmap.bin. Nothing was "
      "saved.\r\nDone. Press any key to continue.";
  struct Case {
    const char* label;
    void (*make)(const WorkDir& work);
    bool oneFile = false;
  };
  const Case cases[] = {
      {"data is a link to a directory",
       [](const WorkDir& work) {
         work.put("shared/starmap.bin", "");
         work.put("shared/guide.bin", "");
         work.put("shared/INBOX.ZIP", INBOX_A);
         fs::create_directory_symlink("shared", work.path() / "data");
       }},
      {"the stores are links to names in data",
       [](const WorkDir& work) {
         work.put("data/stars.bin", "");
         work.put("data/notes.bin", "");
         work.put("data/INBOX.ZIP", INBOX_A);
         fs::create_symlink("stars.bin", work.path() / "data/starmap.bin");
         fs::create_hard_link(work.path() / "data/notes.bin",
                              work.path() / "data/guide.bin");
       }},
      {"both stores are one file (hard link)",
       [](const WorkDir& work) {
         work.put("data/starmap.bin", "");
         work.put("data/INBOX.ZIP", INBOX_A);
         fs::create_hard_link(work.path() / "data/starmap.bin",
                              work.path() / "data/guide.bin");
       },
       true},
      {"both stores are one file (symbolic link)",
       [](const WorkDir& work) {
         work.put("data/starmap.bin", "");
         work.put("data/INBOX.ZIP", INBOX_A);
         fs::create_symlink("starmap.bin", work.path() / "data/guide.bin");
       },
       true},
  };
  for (const Case& c : cases) {
    WorkDir work;
    c.make(work);
    RunResult run = work.run();
    expectEnd(run, c.oneFile ? 1 : 0, c.label);
    EXPECT_EQ(run.out, c.oneFile ? sameFile : plain.out) << c.label;
  }
}

}  // namespace
