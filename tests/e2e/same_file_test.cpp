// End-to-end runs where two of the tool's names are one file: a log that is
// a store, the inbox or another log, two stores that are one file, and a
// store that is the inbox, through hard and symbolic links.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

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
using fixtures::truncateBy;
using tool_runner::RunResult;

constexpr char DONE[] = "Done. Press any key to continue.";
constexpr char IMPORTING_STARMAP[] = "Importing starmap entries.\r\n";
constexpr char IMPORTING_GUIDE[] = "Importing guide entries.\r\n";

class WorkDir : public tool_runner::WorkDir {
 public:
  RunResult run() const { return runBinary(tool_runner::toolBinary(), {}); }
};

enum class Link { HARD, SYMBOLIC };

const char* linkName(Link link) {
  return link == Link::HARD ? "hard link" : "symbolic link";
}

// Makes `name` another name of `target` (both relative to `work`); a
// symbolic link holds the target's path relative to the link's directory.
void makeLink(const WorkDir& work, Link link, const std::string& target,
              const std::string& name) {
  fs::path linkPath = work.path() / name;
  if (link == Link::HARD) {
    fs::create_hard_link(work.path() / target, linkPath);
    return;
  }
  fs::create_symlink(
      fs::path(target).lexically_relative(fs::path(name).parent_path()),
      linkPath);
}

void expectEnd(const RunResult& result, int status, const std::string& label) {
  EXPECT_TRUE(result.end.exited)
      << label << ": " << tool_runner::describe(result.end);
  EXPECT_EQ(result.end.status, status) << label;
  EXPECT_EQ(result.err, "") << label;
}

// Both stores with records, and an inbox whose items write a line to each
// of the three logs: labels.log and duplicates.err in the starmap section,
// comments.log in the guide section.
const std::string STARMAP =
    starmapStore({star(1.0, "Alpha")}, {star(10.0, "Old ten")});
const std::string GUIDE = guideStore({note(1.0, "First note")});
const std::string INBOX =
    inbox({star(2.0, "Two"), star(1.0, "Other"), star(3.0, "Three")},
          {note(2.0, "Note two"), note(3.0, "Note three")});

// More starmap items than the inbox reader takes in one block, all new, so
// that labels.log gets its first line long before the inbox is read.
std::string largeInbox() {
  std::vector<StarmapEntry> items;
  for (int i = 0; i < 12000; ++i) {
    items.push_back(star(100.0 + i, "Star " + std::to_string(i)));
  }
  return inbox(items, {note(2.0, "Note two")});
}

void putFiles(const WorkDir& work, const std::string& inboxBytes) {
  work.put("data/starmap.bin", STARMAP);
  work.put("data/guide.bin", GUIDE);
  work.put("data/INBOX.ZIP", inboxBytes);
}

// The console of a clean run with "Could not create <log>." where the log's
// first line falls due.
std::string withCreateWarning(const std::string& clean,
                              const std::string& log) {
  std::string warning = "Could not create " + log + ".\r\n";
  std::size_t at =
      clean.find(log == "comments.log" ? IMPORTING_GUIDE : IMPORTING_STARMAP);
  if (at == std::string::npos) return "(no import in the clean run)";
  std::size_t lineLength = log == "comments.log"
                               ? std::string(IMPORTING_GUIDE).size()
                               : std::string(IMPORTING_STARMAP).size();
  std::string expected = clean;
  expected.insert(at + lineLength, warning);
  return expected;
}

TEST(LogIsAnotherFile, LogThatIsAStoreOrTheInboxIsNotCreatedAndTheRunGoesOn) {
  struct InboxCase {
    const char* label;
    std::string bytes;
  };
  const InboxCase inboxes[] = {
      {"complete inbox", INBOX},
      {"cut-short inbox", truncateBy(INBOX, 10)},
  };
  const char* logs[] = {"labels.log", "duplicates.err", "comments.log"};
  const char* targets[] = {"data/starmap.bin", "data/guide.bin",
                           "data/INBOX.ZIP"};
  for (const InboxCase& in : inboxes) {
    // The same run with no link: what every case must do besides the
    // warning, with the clean run's stores and other logs.
    WorkDir clean;
    putFiles(clean, in.bytes);
    RunResult cleanRun = clean.run();
    expectEnd(cleanRun, 0, in.label);
    auto cleanFiles = clean.snapshot();
    for (const char* log : logs) {
      for (const char* target : targets) {
        for (Link link : {Link::HARD, Link::SYMBOLIC}) {
          std::string label = std::string(in.label) + ", " + log + " as a " +
                              linkName(link) + " to " + target;
          WorkDir work;
          putFiles(work, in.bytes);
          makeLink(work, link, target, log);
          std::string targetBytes = work.get(target);

          RunResult result = work.run();

          expectEnd(result, 0, label);
          EXPECT_EQ(result.out, withCreateWarning(cleanRun.out, log)) << label;
          auto files = work.snapshot();
          EXPECT_EQ(files.size(), cleanFiles.size()) << label;
          for (const auto& [name, bytes] : files) {
            if (name == log) continue;
            EXPECT_EQ(bytes, cleanFiles[name]) << label << ": " << name;
          }
          // Nothing was written to the file behind the log: a hard link
          // keeps the bytes it had (a saved store is a new file), a symbolic
          // one leads to the target compared above.
          if (link == Link::HARD) {
            EXPECT_EQ(work.get(log), targetBytes) << label;
          } else {
            EXPECT_TRUE(fs::is_symlink(work.path() / log)) << label;
          }
        }
      }
    }
  }
}

TEST(LogIsAnotherFile, LogThatIsALargeInboxLeavesItWholeAndItIsReadToItsEnd) {
  for (Link link : {Link::HARD, Link::SYMBOLIC}) {
    std::string label = linkName(link);
    const std::string large = largeInbox();
    WorkDir clean;
    putFiles(clean, large);
    RunResult cleanRun = clean.run();
    expectEnd(cleanRun, 0, label);

    WorkDir work;
    putFiles(work, large);
    makeLink(work, link, "data/INBOX.ZIP", "labels.log");

    RunResult result = work.run();

    expectEnd(result, 0, label);
    EXPECT_EQ(result.out, withCreateWarning(cleanRun.out, "labels.log"))
        << label;
    EXPECT_NE(result.out.find("12000 labels imported."), std::string::npos)
        << label;
    EXPECT_TRUE(work.get("data/INBOX.ZIP") == large) << label;
    EXPECT_TRUE(work.get("data/starmap.bin") == clean.get("data/starmap.bin"))
        << label;
    EXPECT_EQ(work.get("data/guide.bin"), clean.get("data/guide.bin")) << label;
  }
}

TEST(LogIsAnotherFile, TwoLogsThatAreOneFileHoldTheFirstLogsLinesOnly) {
  for (Link link : {Link::HARD, Link::SYMBOLIC}) {
    std::string label = linkName(link);
    WorkDir work;
    putFiles(work, INBOX);
    work.put("labels.log", "earlier labels\r\n");
    // Both are due in the starmap section; labels.log first.
    makeLink(work, link, "labels.log", "duplicates.err");

    RunResult result = work.run();

    expectEnd(result, 0, label);
    std::string out = result.out;
    EXPECT_EQ(
        out.substr(0, out.find(IMPORTING_GUIDE)),
        std::string(IMPORTING_STARMAP) + "Could not create duplicates.err.\r\n")
        << label;
    EXPECT_EQ(work.get("labels.log"), "Two added.\r\nThree added.\r\n")
        << label;
    EXPECT_EQ(work.get("comments.log"), "Note two \r\nNote three \r\n")
        << label;
    EXPECT_EQ(
        work.get("data/starmap.bin"),
        starmapStore({star(1.0, "Alpha"), star(2.0, "Two"), star(3.0, "Three")},
                     {star(10.0, "Old ten")}))
        << label;
  }
}

// A store that the load reads as a starmap store and as a guide store
// alike: no section 1, three starmap records (96 bytes) in section 2, which
// hold one guide record and 12 bytes in no record.
const std::string SHARED_STORE = starmapStore(
    {}, {star(10.0, "Ten"), star(20.0, "Twenty"), star(30.0, "Thirty")});

TEST(StoreIsAnotherFile, StoresThatAreOneFileOrAStoreThatIsTheInboxStopTheRun) {
  struct Case {
    const char* target;
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"data/starmap.bin", "data/guide.bin",
       "data\\guide.bin is the same file as data\\starmap.bin. Nothing was "
       "saved.\r\n"},
      {"data/starmap.bin", "data/INBOX.ZIP",
       "data\\inbox.zip is the same file as data\\starmap.bin. Nothing was "
       "saved.\r\n"},
      {"data/guide.bin", "data/INBOX.ZIP",
       "data\\inbox.zip is the same file as data\\guide.bin. Nothing was "
       "saved.\r\n"},
  };
  for (const Case& c : cases) {
    for (Link link : {Link::HARD, Link::SYMBOLIC}) {
      std::string label =
          std::string(c.name) + " as a " + linkName(link) + " to " + c.target;
      WorkDir work;
      work.put("data/starmap.bin", SHARED_STORE);
      work.put("data/guide.bin", SHARED_STORE);
      work.put("labels.log", "earlier labels\r\n");
      if (std::string(c.name) != "data/INBOX.ZIP") {
        work.put("data/INBOX.ZIP", INBOX);
      }
      fs::remove(work.path() / c.name);
      makeLink(work, link, c.target, c.name);
      auto before = work.snapshot();

      RunResult result = work.run();

      expectEnd(result, 1, label);
      EXPECT_EQ(result.out, c.message + std::string(DONE)) << label;
      EXPECT_EQ(work.snapshot(), before) << label;
    }
  }
}

}  // namespace
