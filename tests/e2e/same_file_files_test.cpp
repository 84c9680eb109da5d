// End-to-end runs of starmap-files check and preview where two of the run's
// names are one file: they predict the run's stop and write nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tool_runner.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using fixtures::inbox;
using fixtures::star;
using fixtures::starmapStore;
using tool_runner::RunOptions;
using tool_runner::RunResult;

// Narrows the shared scratch directory to one-word commands. A test lays out files, replaces some
// names with links, takes a snapshot, runs check and preview through this run, and compares the
// snapshot again.
class WorkDir : public tool_runner::WorkDir {
 public:
  // The command travels as a single argument, so a value such as "check x" would reach the binary
  // as one word and not as a command with a directory.
  RunResult run(const std::string& command) const {
    RunOptions options;
    options.arguments = {command};
    return runBinary(tool_runner::filesBinary(), options);
  }
};

// A store that loads as a starmap store and as a guide store alike: no
// section 1, three starmap records in section 2, which hold one guide
// record and 12 bytes in no record.
const std::string SHARED_STORE = starmapStore(
    {}, {star(10.0, "Ten"), star(20.0, "Twenty"), star(30.0, "Thirty")});

// The store is 100 bytes: a 4-byte header and three 32-byte records. The header puts section 2 at
// byte 4, which leaves section 1 empty, and 96 / 32 = 3 records use up the rest.
const std::string AS_STARMAP =
    "data\\starmap.bin: sound\n"
    "  section 1: 0 records, 0 cleared, 0 keyed \"Removed:\"\n"
    "  section 2: 3 records, 0 cleared, 0 keyed \"Removed:\"\n"
    "  bytes in no record: 0\n";
// The same 96 bytes cut into 84-byte guide records give one record, with 96 - 84 = 12 bytes over.
// Leftover bytes are counted but do not make a store damaged, so the load gets as far as the
// comparison of names.
const std::string AS_GUIDE =
    "data\\guide.bin: sound\n"
    "  section 1: 0 records, 0 cleared, 0 keyed \"Removed:\"\n"
    "  section 2: 1 record, 0 cleared, 0 keyed \"Removed:\"\n"
    "  bytes in no record: 12\n";
// The inbox: two new labels.
const std::string INBOX_LINES =
    "data\\INBOX.ZIP: complete\n"
    "  starmap items: 2\n"
    "  guide marker: at byte 72\n"
    "  guide items: 0\n"
    "  ignored tail bytes: 0\n";
// A store read as the inbox: its header word, then NUL bytes.
const std::string STORE_AS_INBOX =
    "data\\INBOX.ZIP: wrong header \"\\x04\", so nothing "
    "after it is read\n"
    "  bytes not read: 92\n";

// The two kinds differ in what check can see: a hard link raises the link count of the file
// itself, while a symbolic link leaves that count alone. The expected report therefore depends on
// the kind.
enum class Link { HARD, SYMBOLIC };

// Both commands must foresee the stop, although each file taken by itself loads without complaint.
// The sections on the files still come first in check's output, and the line on the stop closes
// it.
TEST(CheckSameFile, StoresThatAreOneFileOrAStoreThatIsTheInboxPredictTheStop) {
  // One pair of names in data/: `name` is removed and made again as a link to `target`, and
  // `report` is check's output as it reads for a symbolic link.
  struct Case {
    const char* target;
    const char* name;
    std::string report;
  };
  // The message names the file that comes later in the order starmap store, guide store, inbox,
  // and then the earlier one. The inbox is "INBOX.ZIP" in the report but "inbox.zip" in the quoted
  // message, so the two spellings must not be made alike.
  const Case cases[] = {
      {"starmap.bin", "guide.bin",
       AS_STARMAP + AS_GUIDE + INBOX_LINES +
           "A run would stop with \"data\\guide.bin is the same file as "
           "data\\starmap.bin. Nothing was saved.\" and save nothing.\n"},
      {"starmap.bin", "INBOX.ZIP",
       AS_STARMAP + AS_GUIDE + STORE_AS_INBOX +
           "A run would stop with \"data\\inbox.zip is the same file as "
           "data\\starmap.bin. Nothing was saved.\" and save nothing.\n"},
      {"guide.bin", "INBOX.ZIP",
       AS_STARMAP + AS_GUIDE + STORE_AS_INBOX +
           "A run would stop with \"data\\inbox.zip is the same file as "
           "data\\guide.bin. Nothing was saved.\" and save nothing.\n"},
  };
  // Three pairs and two kinds of link make six runs of each command, each pair in a fresh
  // directory, so that no link from one case is left for the next.
  for (const Case& c : cases) {
    for (Link link : {Link::HARD, Link::SYMBOLIC}) {
      std::string label = std::string(c.name) +
                          (link == Link::HARD ? " as a hard link to "
                                              : " as a symbolic link to ") +
                          c.target;
      WorkDir work;
      // Both stores start with the same bytes, so turning one into a link to the other changes
      // which file a name leads to but not what is read through it.
      work.put("data/starmap.bin", SHARED_STORE);
      work.put("data/guide.bin", SHARED_STORE);
      work.put("data/INBOX.ZIP", inbox({star(2.0, "Two"), star(3.0, "Three")}));
      fs::path data = work.path() / "data";
      // The name has to be free first, because creating a link fails where a file already exists.
      fs::remove(data / c.name);
      if (link == Link::HARD) {
        fs::create_hard_link(data / c.target, data / c.name);
      } else {
        // The text of a symbolic link is resolved from the directory that holds the link. Both
        // names are in data/, so the bare target name is right here, and "data/starmap.bin" would
        // lead to data/data/starmap.bin.
        fs::create_symlink(c.target, data / c.name);
      }
      // Taken once the links are in place, so that the comparison at the end shows what the two
      // commands did and not this setup.
      auto before = work.snapshot();
      // A hard link is a second name of each store it joins.
      std::string report = c.report;
      if (link == Link::HARD) {
        // Both names can need the longer line: with guide.bin linked to starmap.bin, each of the
        // two is reported with 2 names.
        for (const char* store : {c.target, c.name}) {
          std::string line = std::string("data\\") + store + ": sound\n";
          std::size_t at = report.find(line);
          // The inbox has no "sound" line to replace, since a store read as an inbox is reported
          // with a wrong header. The search then finds nothing, and the report stays as it is for
          // that name.
          if (at != std::string::npos)
            report.replace(at, line.size(),
                           std::string("data\\") + store +
                               ": sound, 2 names (hard links): a run replaces "
                               "this name only\n");
        }
      }

      RunResult checked = work.run("check");
      RunResult previewed = work.run("preview");

      // Status 1 stands for a run that would save nothing. The exit is tested along with the
      // status, so that a process ended in another way does not pass.
      EXPECT_TRUE(checked.end.exited && checked.end.status == 1)
          << label << ": " << tool_runner::describe(checked.end);
      EXPECT_EQ(checked.out, report) << label;
      EXPECT_EQ(checked.err, "") << label;
      // The last "A run would" in the report starts the prediction. Searching from the end matters
      // because the hard-link lines contain "a run" further up, and it also keeps the final
      // newline, which preview prints too.
      std::string ending = report.substr(report.rfind("A run would"));
      // Everything after preview's line of column names must be the end line. No inbox item is
      // listed when the run would stop at the names, not even in the first case, whose inbox holds
      // two good labels.
      EXPECT_EQ(previewed.out.substr(previewed.out.find('\n') + 1),
                "end\t" + ending)
          << label;
      EXPECT_TRUE(previewed.end.exited && previewed.end.status == 1) << label;
      // Covers the runs of check and preview together: neither may change a file, replace a link
      // or leave a new file behind.
      EXPECT_EQ(work.snapshot(), before) << label;
    }
  }
}

}  // namespace

namespace {

// Stands in for the plain "sound" line when a log is hard-linked to the starmap store. A save puts
// a new file under the store's name, so the log's name would keep the old bytes.
const char TWO_NAMES[] =
    "data\\starmap.bin: sound, 2 names (hard links): a run replaces this "
    "name only\n";
// Key 1 with the label "Alpha" is what turns the inbox item 1 "Other" into a duplicate with
// another label. Key 10 is not in the inbox, so nothing in section 2 is superseded.
const std::string STARMAP =
    starmapStore({star(1.0, "Alpha")}, {star(10.0, "Old ten")});
const std::string GUIDE =
    fixtures::guideStore({fixtures::note(1.0, "First note")});
// A new label (labels.log), a duplicate with another label
// (duplicates.err) and a new comment (comments.log).
const std::string INBOX = inbox({star(2.0, "Two"), star(1.0, "Other")},
                                {fixtures::note(2.0, "Note two")});

// Links on log names do not stop a run, unlike links between stores and inbox. The import is
// predicted in full with status 0, and what changes is the place where each item would be shown.
TEST(CheckSameFile, LogsThatARunWouldRefuseAreNamedAndShowNothing) {
  struct Case {
    const char* label;
    // Each log made a link: {log, target, hard}.
    std::vector<std::tuple<std::string, std::string, bool>> links;
    // These lines stand between the inbox's section and the prediction, in the order labels.log,
    // comments.log for the first case.
    std::string logLines;      // check's lines on the refused logs
    // The "shown" column holds the log's name, or "none" when that log is refused. In the first
    // case the label is still counted as added although no log would show it.
    std::string shownAdded;    // preview's "shown" of the new label
    std::string shownDup;      // ... of the duplicate
    std::string shownComment;  // ... of the new comment
  };
  // In the first case duplicates.err is left alone, so the duplicate is still shown there. In the
  // second, labels.log and duplicates.err share a file: labels.log comes first and keeps it, and
  // duplicates.err is the one refused.
  const Case cases[] = {
      {"logs that are a store and the inbox",
       {{"labels.log", "data/starmap.bin", true},
        {"comments.log", "data/INBOX.ZIP", false}},
       "labels.log: the same file as data\\starmap.bin; a run would not "
       "create it\n"
       "comments.log: the same file as data\\inbox.zip; a run would not "
       "create it\n",
       "none",
       "duplicates.err",
       "none"},
      {"two logs that are one file",
       {{"duplicates.err", "labels.log", true}},
       "duplicates.err: the same file as labels.log; a run would not create "
       "it\n",
       "labels.log",
       "none",
       "comments.log"},
  };
  for (const Case& c : cases) {
    WorkDir work;
    work.put("data/starmap.bin", STARMAP);
    work.put("data/guide.bin", GUIDE);
    work.put("data/INBOX.ZIP", INBOX);
    // Gives the second case an existing file to link to. In the first case this file is removed
    // again to make room for the link.
    work.put("labels.log", "earlier labels\r\n");
    for (const auto& [log, target, hard] : c.links) {
      // Removing a name that does not exist is no error, which is the case for comments.log and
      // duplicates.err here.
      fs::remove(work.path() / log);
      if (hard) {
        fs::create_hard_link(work.path() / target, work.path() / log);
      } else {
        // The log lies in the working directory itself, so a target such as "data/INBOX.ZIP" is
        // already relative to the place of the link.
        fs::create_symlink(target, work.path() / log);
      }
    }
    auto before = work.snapshot();

    RunResult checked = work.run("check");
    RunResult previewed = work.run("preview");

    // A log hard-linked to the starmap store is a second name of it.
    bool starmapLinked = false;
    for (const auto& [log, target, hard] : c.links)
      starmapLinked |= hard && target == "data/starmap.bin";
    // Refused logs cost a run its log lines and not its import, so check still answers 0.
    EXPECT_TRUE(checked.end.exited && checked.end.status == 0) << c.label;
    // The guide marker is at byte 72 because the 8-byte header and two 32-byte labels come before
    // it: 8 + 2 * 32 = 72. The totals are the same in both cases, since they count outcomes and
    // not log lines.
    EXPECT_EQ(
        checked.out,
        std::string(starmapLinked ? TWO_NAMES : "data\\starmap.bin: sound\n") +
            "  section 1: 1 record, 0 cleared, 0 keyed \"Removed:\"\n"
            "  section 2: 1 record, 0 cleared, 0 keyed \"Removed:\"\n"
            "  bytes in no record: 0\n"
            "data\\guide.bin: sound\n"
            "  section 1: 1 record, 0 cleared, 0 keyed \"Removed:\"\n"
            "  section 2: 0 records, 0 cleared, 0 keyed \"Removed:\"\n"
            "  bytes in no record: 0\n"
            "data\\INBOX.ZIP: complete\n"
            "  starmap items: 2\n"
            "  guide marker: at byte 72\n"
            "  guide items: 1\n"
            "  ignored tail bytes: 0\n" +
            c.logLines +
            "A run would import the whole inbox and save both "
            "stores.\n"
            "  labels added: 1\n"
            "  duplicates (key already in section 1): 1\n"
            "  dropped (section-2 record already cleared): 0\n"
            "  section-2 labels superseded (by labels added or "
            "duplicates): 0\n"
            "  comments added: 1\n"
            "  duplicate comments (already in section 1): 0\n"
            "  section-2 comments cleared: 0\n"
            "  records the save would leave out: 0 of starmap section "
            "2, 0 of guide section 2\n")
        << c.label;
    // Three item rows of nine tab-separated fields: the added label, the duplicate with "Alpha" as
    // its section-1 text, and the added comment. Between the two cases only the last field of
    // these rows differs.
    EXPECT_EQ(previewed.out,
              "item\tindex\tkey\ttext\tsection-2\tsection-2-text\toutcome\t"
              "section-1-text\tshown\n"
              "starmap\t0\t2\tTwo\t\t\tadded\t\t" +
                  c.shownAdded +
                  "\n"
                  "starmap\t1\t1\tOther\t\t\tduplicate\tAlpha\t" +
                  c.shownDup +
                  "\n"
                  "guide\t0\t2\tNote two\t\t\tadded\t\t" +
                  c.shownComment +
                  "\n"
                  "end\tA run would import the whole inbox and save both "
                  "stores.\n")
        << c.label;
    EXPECT_EQ(work.snapshot(), before) << c.label;
  }
}

}  // namespace
