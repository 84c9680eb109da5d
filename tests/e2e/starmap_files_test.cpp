// End-to-end runs of the real starmap-files binary in scratch directories:
// exact standard output and error, exit status, and the files left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tool_runner.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using fixtures::bytesOf;
using fixtures::guideStore;
using fixtures::inbox;
using fixtures::inboxWithoutMarker;
using fixtures::note;
using fixtures::star;
using fixtures::starmapStore;
using fixtures::truncateBy;
using fixtures::withHeader;
using tool_runner::RunOptions;
using tool_runner::RunResult;

using WorkDir = tool_runner::FilesWorkDir;

using tool_runner::expectExit;

// The small starmap store that many tests below start from: key 1 "Alpha" to collide with in
// section 1, and key 10 "Old ten" to supersede in section 2. Changing a record here changes the
// expected text in STARMAP_SOUND and in the tests that import key 1 or 10.
const std::string STARMAP =
    starmapStore({star(1.0, "Alpha")}, {star(10.0, "Old ten")});
// One 84-byte record behind the 4-byte header, 88 bytes in all, with an empty section 2.
const std::string GUIDE = guideStore({note(1.0, "First note")});

// check's section on STARMAP, to be changed together with it. The counted noun follows the number:
// "1 record" but "0 records".
const std::string STARMAP_SOUND =
    "data\\starmap.bin: sound\n"
    "  section 1: 1 record, 0 cleared, 0 keyed \"Removed:\"\n"
    "  section 2: 1 record, 0 cleared, 0 keyed \"Removed:\"\n"
    "  bytes in no record: 0\n";
// check's section on GUIDE. The empty section 2 is still listed, with "0 records".
const std::string GUIDE_SOUND =
    "data\\guide.bin: sound\n"
    "  section 1: 1 record, 0 cleared, 0 keyed \"Removed:\"\n"
    "  section 2: 0 records, 0 cleared, 0 keyed \"Removed:\"\n"
    "  bytes in no record: 0\n";

// The counts of what a run would do, in the report's order.
struct Work {
  // The fields stand in the order in which workLines prints them. Callers set them by name, as in
  // {.added = 2, .superseded = 1}, and such initializers must follow the order of declaration, so
  // moving a field breaks those calls.
  int added = 0, duplicates = 0, dropped = 0, superseded = 0;
  // Counts for the guide section. commentsCleared counts records and not items: one inbox comment
  // that equals two section-2 records adds 2 to it.
  int comments = 0, commentDuplicates = 0, commentsCleared = 0;
};

// Builds check's seven lines of counts. Duplicates and superseded labels are written as bare
// numbers, which fits inboxes where each of them has another label than the record it meets. The
// breakdown that check prints for mixed cases is spelled out in the test of the example directory.
std::string workLines(const Work& w) {
  auto n = [](int v) { return std::to_string(v); };
  // Dropped labels, duplicate comments and cleared comments leave no trace in a run's output, so
  // check says so, but not for a zero: 2 gives "2 (not shown by the run)" and 0 gives "0".
  auto silent = [&](int v) {
    return n(v) + (v == 0 ? "" : " (not shown by the run)");
  };
  return "  labels added: " + n(w.added) +
         "\n  duplicates (key already in section 1): " + n(w.duplicates) +
         "\n  dropped (section-2 record already cleared): " +
         silent(w.dropped) +
         "\n  section-2 labels superseded (by labels added or duplicates): " +
         n(w.superseded) + "\n  comments added: " + n(w.comments) +
         "\n  duplicate comments (already in section 1): " +
         silent(w.commentDuplicates) +
         "\n  section-2 comments cleared: " + silent(w.commentsCleared) + "\n";
}

// A path as check names it: on Linux with the spelling the lookup found,
// when it is another; the Windows file system finds names itself.
std::string foundAs(const std::string& path, const std::string& found) {
  // The path comes back unchanged here because the file system has already matched the name in
  // whatever case it has, and check has no other spelling to report.
  if (tool_runner::runsUnderWine()) return path;
  return path + " (found as " + found + ")";
}

// check's line for a file that it did not find: the tool's path, and the
// native path tried (given here with '/'), from where check was started.
std::string missing(const std::string& path, std::string tried) {
  // `tried` is taken by value so that its separators can be turned round here: "data/guide.bin"
  // becomes "data\guide.bin". The first path is already spelled with a backslash on both
  // platforms.
  if (tool_runner::runsUnderWine()) {
    std::replace(tried.begin(), tried.end(), '/', '\\');
  }
  return path + ": missing (tried " + tried + ")\n";
}

// The inbox line for the tests that run check in the working directory itself. With a directory
// argument the tried path is longer, so those tests call missing() themselves.
const std::string NO_INBOX = missing("data\\INBOX.ZIP", "data/INBOX.ZIP");

// One directory for check to read and the complete answer expected. Output is compared as a whole,
// so a new line in the report has to be added to each case that would show it.
struct CheckCase {
  const char* label;
  // Pairs of a path relative to the working directory and the bytes to put there.
  std::vector<std::pair<std::string, std::string>> files;
  // Directories to create after the files. The cases use them to put a directory where a store or
  // the inbox is looked for.
  std::vector<std::string> dirs;
  std::string out;
  int status;
};

// Runs check once for each case in a directory of its own and compares status, standard output,
// standard error and the files. The label in each message tells which case failed, since the loop
// goes on after a mismatch.
void expectChecks(const std::vector<CheckCase>& cases) {
  for (const CheckCase& c : cases) {
    WorkDir work;
    for (const auto& [name, bytes] : c.files) work.put(name, bytes);
    for (const std::string& dir : c.dirs)
      fs::create_directories(work.path() / dir);
    // An earlier log is present because a real run would write to labels.log. If check opened the
    // logs as a run does, the snapshot would show it.
    work.put("labels.log", "earlier labels\r\n");
    auto before = work.snapshot();

    RunResult result = work.run({"check"});

    expectExit(result, c.status, c.label);
    EXPECT_EQ(result.out, c.out) << c.label;
    EXPECT_EQ(result.err, "") << c.label;
    EXPECT_EQ(work.snapshot(), before) << c.label;
  }
}

// check describes the starmap store, the guide store and the inbox in turn even when the first is
// unusable, while the closing line quotes the one message at which a run would stop. With both
// stores missing, that is the message on the starmap store.
TEST(Check, MissingOrDamagedStoresAreReportedAsTheRunWouldStop) {
  // One label makes the guide marker begin at byte 8 + 32 = 40, the position expected below.
  const std::string inboxBytes = inbox({star(2.0, "Two")});
  const std::string inboxLines =
      "data\\INBOX.ZIP: complete\n"
      "  starmap items: 1\n"
      "  guide marker: at byte 40\n"
      "  guide items: 0\n"
      "  ignored tail bytes: 0\n";
  const std::string& noInbox = NO_INBOX;
  // "stop" is the word for faults in a store, and missing stores use it too. Faults in the inbox
  // are worded "end with" in the next test, and mixing up the two fails the exact comparison.
  auto stop = [](const std::string& message) {
    return "A run would stop with \"" + message + "\" and save nothing.\n";
  };
  // The damage cases lie around the limits of the header. An offset of 3 points into the 4 header
  // bytes, and 500 lies past a file of 4 + 32 = 36 bytes. A directory in place of the store counts
  // as missing and not as damaged.
  const std::vector<CheckCase> cases = {
      {"no data directory",
       {},
       {},
       missing("data\\starmap.bin", "data/starmap.bin") +
           missing("data\\guide.bin", "data/guide.bin") + noInbox +
           stop("Missing data\\starmap.bin."),
       1},
      {"starmap store is a directory",
       {{"data/guide.bin", GUIDE}, {"data/INBOX.ZIP", inboxBytes}},
       {"data/starmap.bin"},
       missing("data\\starmap.bin", "data/starmap.bin") + GUIDE_SOUND +
           inboxLines + stop("Missing data\\starmap.bin."),
       1},
      {"no guide store",
       {{"data/starmap.bin", STARMAP}, {"data/INBOX.ZIP", inboxBytes}},
       {},
       STARMAP_SOUND + missing("data\\guide.bin", "data/guide.bin") +
           inboxLines + stop("Missing data\\guide.bin."),
       1},
      {"starmap store of 1 byte",
       {{"data/starmap.bin", "\x04"}, {"data/guide.bin", GUIDE}},
       {},
       "data\\starmap.bin: damaged: the file is 1 byte long, too short for "
       "its 4-byte header.\n" +
           GUIDE_SOUND + noInbox +
           stop("data\\starmap.bin is damaged: the file is 1 byte long, too "
                "short for its 4-byte header."),
       1},
      {"starmap sectionOffset 3",
       {{"data/starmap.bin", withHeader(3, bytesOf({star(1.0, "One")}))},
        {"data/guide.bin", GUIDE}},
       {},
       "data\\starmap.bin: damaged: section 2 begins at byte 3, inside the "
       "4-byte header.\n" +
           GUIDE_SOUND + noInbox +
           stop("data\\starmap.bin is damaged: section 2 begins at byte 3, "
                "inside the 4-byte header."),
       1},
      {"starmap sectionOffset beyond the end",
       {{"data/starmap.bin", withHeader(500, bytesOf({star(1.0, "A")}))},
        {"data/guide.bin", GUIDE}},
       {},
       "data\\starmap.bin: damaged: section 2 begins at byte 500 of a 36-byte "
       "file.\n" +
           GUIDE_SOUND + noInbox +
           stop("data\\starmap.bin is damaged: section 2 begins at byte 500 "
                "of a 36-byte file."),
       1},
      {"guide store of 2 bytes",
       {{"data/starmap.bin", STARMAP},
        {"data/guide.bin", std::string("\x04\x00", 2)}},
       {},
       STARMAP_SOUND +
           "data\\guide.bin: damaged: the file is 2 bytes long, too short for "
           "its 4-byte header.\n" +
           noInbox +
           stop("data\\guide.bin is damaged: the file is 2 bytes long, too "
                "short for its 4-byte header."),
       1},
      {"guide sectionOffset beyond the end",
       {{"data/starmap.bin", STARMAP},
        {"data/guide.bin", withHeader(1000, bytesOf({note(1.0, "One")}))}},
       {},
       STARMAP_SOUND +
           "data\\guide.bin: damaged: section 2 begins at byte 1000 of an "
           "88-byte file.\n" +
           noInbox +
           stop("data\\guide.bin is damaged: section 2 begins at byte 1000 "
                "of an 88-byte file."),
       1},
  };
  expectChecks(cases);
}

// With sound stores the inbox decides the outcome. A missing inbox gives no counts, while one that
// is cut short gives the counts of the items before the cut, though nothing of them would be
// saved.
TEST(Check, MissingOrCutShortInboxesSayWhereAndThatNothingIsSaved) {
  const auto two = star(2.0, "Two");
  // Meets "Old ten" in section 2 of STARMAP, so when it is read whole it counts as added and also
  // as superseding a record.
  const auto newTen = star(10.0, "New ten");
  const auto noteTwo = note(2.0, "Note two");
  const auto noteThree = note(3.0, "Note three");
  // The wording for an inbox that is missing or incomplete. The stores have been loaded by then,
  // which is why both "sound" sections come first in these cases.
  auto end = [](const std::string& message) {
    return "A run would end with \"" + message + "\" and save nothing.\n";
  };
  const std::string stores = STARMAP_SOUND + GUIDE_SOUND;
  // Byte positions follow from the sizes. Two labels without a marker end at 8 + 64 = 72, where
  // the next key should begin. One byte less leaves 31 of 32 bytes for the label at 40. With one
  // label, the marker is at 40 and the comments at 48 and 48 + 84 = 132, so cutting one byte
  // leaves 83 of 84 there.
  const std::vector<CheckCase> cases = {
      {"no inbox",
       {{"data/starmap.bin", STARMAP}, {"data/guide.bin", GUIDE}},
       {},
       stores + NO_INBOX + end("data\\inbox.zip not found."),
       1},
      {"inbox is a directory",
       {{"data/starmap.bin", STARMAP}, {"data/guide.bin", GUIDE}},
       {"data/INBOX.ZIP"},
       stores + NO_INBOX + end("data\\inbox.zip not found."),
       1},
      {"header cut short",
       {{"data/starmap.bin", STARMAP},
        {"data/guide.bin", GUIDE},
        {"data/INBOX.ZIP", "STARMA"}},
       {},
       stores +
           "data\\INBOX.ZIP: cut short: 6 bytes, too few for the 8-byte "
           "header\n" +
           end("It looks like inbox.zip is incomplete. (Missing header)") +
           workLines({}),
       1},
      {"no guide marker",
       {{"data/starmap.bin", STARMAP},
        {"data/guide.bin", GUIDE},
        {"data/INBOX.ZIP", inboxWithoutMarker({two, newTen})}},
       {},
       stores +
           "data\\INBOX.ZIP: cut short at byte 72: 0 of the 8 bytes where the "
           "next starmap key or the guide marker would begin\n"
           "  starmap items: 2\n  guide marker: none\n" +
           end("It looks like inbox.zip is incomplete. (Missing entry)") +
           workLines({.added = 2, .superseded = 1}),
       1},
      {"label cut short",
       {{"data/starmap.bin", STARMAP},
        {"data/guide.bin", GUIDE},
        {"data/INBOX.ZIP", truncateBy(inboxWithoutMarker({two, newTen}), 1)}},
       {},
       stores +
           "data\\INBOX.ZIP: cut short at byte 40: the starmap item there has "
           "31 of its 32 bytes\n"
           "  starmap items: 1\n  guide marker: none\n" +
           end("It looks like inbox.zip is incomplete. (Missing label)") +
           workLines({.added = 1}),
       1},
      {"comment cut short",
       {{"data/starmap.bin", STARMAP},
        {"data/guide.bin", GUIDE},
        {"data/INBOX.ZIP", truncateBy(inbox({two}, {noteTwo, noteThree}), 1)}},
       {},
       stores +
           "data\\INBOX.ZIP: cut short at byte 132: the guide item there has "
           "83 of its 84 bytes\n"
           "  starmap items: 1\n  guide marker: at byte 40\n"
           "  guide items: 1\n" +
           end("It looks like inbox.zip is missing part of the guide "
               "section.") +
           workLines({.added = 1, .comments = 1}),
       1},
  };
  // The fourth and fifth cases differ by one byte of inbox, and that byte decides whether "New
  // ten" is counted: added 2 and superseded 1 against added 1.
  expectChecks(cases);
}

// One inbox is made to reach each of the seven counts, and two further cases show that a run can
// save without importing anything: after a wrong header, and from an inbox with no items.
TEST(Check, CompleteOrWrongHeaderInboxesCountEveryOutcomeOfARun) {
  // Section 1: 1.0 Alpha, 2.0 "" (cleared, kept). Section 2: 10.0 Old ten,
  // 9.0 cleared in the file, "Removed:" (dropped at save), then 2 bytes.
  const std::string starmap =
      starmapStore({star(1.0, "Alpha"), star(2.0, "")},
                   {star(10.0, "Old ten"), star(9.0, std::string("\0ine", 4)),
                    star("Removed:", "Gone")}) +
      "xy";
  // The same comment twice in section 2, so that a single inbox item clears two records and the
  // count of cleared records differs from the count of items.
  const std::string guide = guideStore({note(1.0, "First note")},
                                       {note(5.0, "Five"), note(5.0, "Five")});
  // The order of the items matters. "New ten" clears the section-2 record with key 10 and enters
  // section 1, so "Again" meets both a cleared record and a section-1 record, and is counted as
  // dropped and not as a duplicate. Swapping the two would exchange their roles.
  const std::string inboxBytes =
      inbox({star(10.0, "New ten"),  // supersedes Old ten, is added
             star(10.0, "Again"),    // lands on the cleared record: dropped
             star(9.0, "Nine"),      // cleared in the file: dropped
             star(1.0, "Other"),     // a duplicate of Alpha
             star(3.0, "Three")},    // added
            {note(5.0, "Five"),      // clears both, is added
             note(1.0, "First note")}) +  // a duplicate
      "abc";
  // A label whose first byte is NUL counts as cleared whatever follows, so both the empty label
  // and "\0ine" are counted. The record keyed "Removed:" has its own count, and "xy" is too short
  // for a record.
  const std::string stores =
      "data\\starmap.bin: sound\n"
      "  section 1: 2 records, 1 cleared, 0 keyed \"Removed:\"\n"
      "  section 2: 3 records, 1 cleared, 1 keyed \"Removed:\"\n"
      "  bytes in no record: 2\n"
      "data\\guide.bin: sound\n"
      "  section 1: 1 record, 0 cleared, 0 keyed \"Removed:\"\n"
      "  section 2: 2 records, 0 cleared, 0 keyed \"Removed:\"\n"
      "  bytes in no record: 0\n";
  // In the first case the save leaves out three starmap records: the one just superseded, the one
  // cleared in the file and the one keyed "Removed:". With a wrong header nothing is superseded,
  // so two remain. That case still ends with status 0, because the run would save both stores.
  const std::vector<CheckCase> cases = {
      {"complete inbox",
       {{"data/starmap.bin", starmap},
        {"data/guide.bin", guide},
        {"data/INBOX.ZIP", inboxBytes}},
       {},
       stores +
           "data\\INBOX.ZIP: complete\n"
           "  starmap items: 5\n  guide marker: at byte 168\n"
           "  guide items: 2\n  ignored tail bytes: 3\n"
           "A run would import the whole inbox and save both stores.\n" +
           workLines({.added = 2,
                      .duplicates = 1,
                      .dropped = 2,
                      .superseded = 1,
                      .comments = 1,
                      .commentDuplicates = 1,
                      .commentsCleared = 2}) +
           "  records the save would leave out: 3 of starmap section 2, 2 of "
           "guide "
           "section 2\n",
       0},
      {"wrong header",
       {{"data/starmap.bin", starmap},
        {"data/guide.bin", guide},
        {"data/INBOX.ZIP", "starmap_" + bytesOf({star(4.0, "Four")})}},
       {},
       stores +
           "data\\INBOX.ZIP: wrong header \"starmap_\", so nothing after it is "
           "read\n"
           "  bytes not read: 32\n"
           "A run would print \"It looks like inbox.zip is invalid or corrupt. "
           "(Header doesn't say 'STARMAP_')\" and save both stores.\n" +
           workLines({}) +
           "  records the save would leave out: 2 of starmap section 2, 0 of "
           "guide "
           "section 2\n",
       0},
      {"zero-byte stores, names in another case",
       {{"Data/Starmap.BIN", ""},
        {"Data/GUIDE.bin", ""},
        {"Data/inbox.zip", inbox({})}},
       {},
       foundAs("data\\starmap.bin", "Data/Starmap.BIN") +
           ": sound, an empty store (0 bytes)\n" +
           foundAs("data\\guide.bin", "Data/GUIDE.bin") +
           ": sound, an empty store (0 bytes)\n" +
           foundAs("data\\INBOX.ZIP", "Data/inbox.zip") +
           ": complete\n"
           "  starmap items: 0\n  guide marker: at byte 8\n"
           "  guide items: 0\n  ignored tail bytes: 0\n"
           "A run would import the whole inbox and save both stores.\n" +
           workLines({}) +
           "  records the save would leave out: 0 of starmap section 2, 0 of "
           "guide "
           "section 2\n",
       0},
  };
  expectChecks(cases);
}

// Ties the forecast to the tool itself: check and the merge run on the same files, and the counts
// must match both the console lines and the bytes of the saved stores.
TEST(Check, CountsAgreeWithWhatTheToolThenDoes) {
  WorkDir work;
  work.put("data/starmap.bin",
           starmapStore({star(1.0, "Alpha")},
                        {star(10.0, "Old ten"), star("Removed:", "Gone")}));
  work.put("data/guide.bin", guideStore({note(1.0, "A")}, {note(5.0, "E")}));
  work.put("data/INBOX.ZIP", inbox({star(10.0, "Ten"), star(1.0, "One")},
                                   {note(5.0, "E"), note(6.0, "F")}));
  // check has to run first, since the merge rewrites the stores on which the forecast rests.
  RunResult checked = work.run({"check"});
  expectExit(checked, 0, "check");
  // Key 10 is added and supersedes "Old ten", and key 1 is a duplicate of "Alpha". The save leaves
  // out "Old ten" and the record keyed "Removed:", hence 2, and the cleared comment "E", hence 1.
  EXPECT_NE(checked.out.find(workLines({.added = 1,
                                        .duplicates = 1,
                                        .superseded = 1,
                                        .comments = 2,
                                        .commentsCleared = 1}) +
                             "  records the save would leave out: 2 of starmap "
                             "section 2, 1 of guide section 2\n"),
            std::string::npos)
      << checked.out;

  RunResult run = tool_runner::runTool(tool_runner::toolBinary(), work.path());
  expectExit(run, 0, "starmap-merge");
  // The merge ends its console lines with CR LF, whereas check's own lines end with a bare
  // newline.
  EXPECT_NE(run.out.find("1 labels imported.\r\n2 comments imported.\r\n"),
            std::string::npos)
      << run.out;
  // The new label is appended to section 1 and section 2 is empty, as both of its records were
  // left out. "Alpha" stays in spite of the inbox's "One" for the same key.
  EXPECT_EQ(work.get("data/starmap.bin"),
            starmapStore({star(1.0, "Alpha"), star(10.0, "Ten")}));
  // "E" is now in section 1: its section-2 record was cleared and the inbox's copy was added
  // behind "A", followed by the new "F".
  EXPECT_EQ(work.get("data/guide.bin"),
            guideStore({note(1.0, "A"), note(5.0, "E"), note(6.0, "F")}));
}

// The lookup settles on one data directory for all three names and does not gather files from two
// directories whose names differ in case.
TEST(Check, ReadsTheDirectoryGivenWithoutWritingToIt) {
  WorkDir work;
  // The directory's name is in capitals on purpose, next to the "data" that holds the guide store.
  work.put("shop/DATA/starmap.bin", STARMAP);
  work.put("shop/data/guide.bin", GUIDE);
  auto before = work.snapshot();

  RunResult result = work.run({"check", "shop"});

  // The tool's lookup: the exact name "data" wins over "DATA", so the
  // starmap store in "DATA" is not found.
  expectExit(result, 1, "check shop");
  // The tried paths begin with the directory as it was given, "shop/", while the names a run would
  // use stay "data\..." because a run is started inside that directory.
  EXPECT_EQ(result.out, missing("data\\starmap.bin", "shop/data/starmap.bin") +
                            GUIDE_SOUND +
                            missing("data\\INBOX.ZIP", "shop/data/INBOX.ZIP") +
                            "A run would stop with \"Missing "
                            "data\\starmap.bin.\" and save nothing.\n");
  EXPECT_EQ(work.snapshot(), before);

  // A directory that cannot be entered is an error of the command and gives status 2 with a
  // message on standard error. Status 1 above was an answer about the files.
  result = work.run({"check", "nowhere"});
  expectExit(result, 2, "check nowhere");
  EXPECT_EQ(result.err, "starmap-files: cannot enter nowhere: " +
                            tool_runner::fileNotFoundReason() + "\n");
}

// Text and bytes must convert into each other without loss, including a label with a tab, a
// backslash and a newline, a key that is text, and a byte behind the last record.
TEST(DumpAndPack, PackOfADumpRebuildsTheFileAndWritesItAtomically) {
  WorkDir work;
  // Section 2 begins at 4 + 32 = 36. The final "z" belongs to no record, and the dump has to carry
  // it for the packed copy to be equal.
  const std::string store =
      starmapStore({star(1.0, "Alpha")}, {star("Removed:", "\t\\\n")}) + "z";
  work.put("data/starmap.bin", store);

  RunResult dumped = work.run({"dump", "data/starmap.bin"});
  expectExit(dumped, 0, "dump");
  EXPECT_EQ(dumped.err, "");
  // Each record line gives section, index within the section, key and text. The control characters
  // in the label are escaped, so a record stays on one line and its fields stay apart. The loose
  // byte appears as 7a on the rest line.
  EXPECT_EQ(dumped.out,
            "starmap-files\tstarmap\tsection-offset\t36\n"
            "1\t0\t1\tAlpha\n"
            "2\t0\thex:52656d6f7665643a\t\\t\\\\\\n\n"
            "rest\t7a\n");
  work.put("dump.txt", dumped.out);

  // The second argument is the file that supplies standard input, which "-" tells pack to read.
  RunResult packed =
      work.run({"pack", "-", "-o", "copy.bin"}, work.path() / "dump.txt");
  expectExit(packed, 0, "pack -");
  EXPECT_EQ(packed.out + packed.err, "");
  EXPECT_EQ(work.get("copy.bin"), store);

  // A refused text leaves the old file and no temporary file behind.
  work.put("bad.txt", dumped.out + "1\t1\t2\tLate\n");
  // copy.bin already holds a good store here, so the later comparison shows that a refused pack
  // leaves an existing output file as it was.
  auto before = work.snapshot();
  RunResult refused = work.run({"pack", "bad.txt", "-o", "copy.bin"});
  expectExit(refused, 1, "pack bad.txt");
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "starmap-files: bad.txt, line 5: nothing may follow the rest line; "
            "nothing was written.\n");
  EXPECT_EQ(work.snapshot(), before);

  // --as overrides the name and reads what a run would read as that kind;
  // bytes that plainly are not of that kind (a starmap store, with no inbox
  // header) are only noted.
  RunResult asInbox = work.run({"dump", "--as=inbox", "copy.bin"});
  expectExit(asInbox, 0, "dump --as=inbox");
  // rfind with start 0 can match only at the beginning, so this tests a prefix. The header is
  // shown as "$" because the offset 36 is the byte 0x24, and the seven bytes after it are zero:
  // three of the offset and four of the key 1.0.
  EXPECT_EQ(asInbox.out.rfind("starmap-files\tinbox\nheader\t$\nrest\t", 0),
            0u);
  // The doubt goes to standard error and the status stays 0, so the dumped text on standard output
  // can still be piped on.
  EXPECT_EQ(asInbox.err,
            "starmap-files: note: copy.bin read as an inbox: it does not "
            "begin with \"STARMAP_\", the header of every inbox; a run "
            "would stop at the header\n");
  RunResult asGuide = work.run({"dump", "--as", "guide", "copy.bin"});
  expectExit(asGuide, 0, "dump --as guide");
  // Whole 84-byte records would put section 2 at 4, 88, 172 and so on, which 36 does not fit. It
  // does fit one 32-byte record: 4 + 32 = 36.
  EXPECT_EQ(asGuide.err,
            "starmap-files: note: copy.bin read as a guide store: its "
            "header puts section 2 at byte 36, not behind whole 84-byte "
            "records; it would fit a starmap store\n");
}

// Paths are used as given, whatever they spell: here a directory named
// U+661F U+56F3, a space, U+00FC (in UTF-8), characters that no Windows
// ANSI code page holds together.
TEST(NativePaths, NamesBeyondAsciiReachEveryCommand) {
  WorkDir work;
  // Written as UTF-8 bytes with escapes, so the name does not depend on the encoding of this
  // source.
  const std::string dir = "\xe6\x98\x9f\xe5\x9b\xb3 \xc3\xbc";
  work.put(dir + "/data/starmap.bin", STARMAP);
  work.put(dir + "/data/guide.bin", GUIDE);

  RunResult dumped = work.run({"dump", dir + "/data/starmap.bin"});
  expectExit(dumped, 0, "dump");
  EXPECT_EQ(dumped.err, "");
  // The dump goes through a file with a plain name, so that the next step tests the output path of
  // pack and nothing else.
  work.put("dump.txt", dumped.out);
  RunResult packed = work.run({"pack", "dump.txt", "-o", dir + "/copy.bin"});
  expectExit(packed, 0, "pack");
  EXPECT_EQ(packed.out + packed.err, "");
  EXPECT_EQ(work.get(dir + "/copy.bin"), STARMAP);

  // The name must come back unchanged in the message too: the tried path below contains `dir` byte
  // for byte.
  RunResult checked = work.run({"check", dir});
  expectExit(checked, 1, "check");
  EXPECT_EQ(checked.out,
            STARMAP_SOUND + GUIDE_SOUND +
                missing("data\\INBOX.ZIP", dir + "/data/INBOX.ZIP") +
                "A run would end with \"data\\inbox.zip not "
                "found.\" and save nothing.\n");

  // Nothing was put there, as the guide store is one level down in data/. From this line on
  // `missing` is the result and hides the helper function of that name, so a call to the helper
  // has to stay above it.
  RunResult missing = work.run({"dump", dir + "/guide.bin"});
  expectExit(missing, 1, "dump of a missing file");
  EXPECT_EQ(missing.err, "starmap-files: cannot read " + dir + "/guide.bin: " +
                             tool_runner::fileNotFoundReason() + "\n");
}

TEST(CommandLine, HelpVersionAndMistakesFollowTheUsualConventions) {
  WorkDir work;
  RunResult help = work.run({"--help"});
  expectExit(help, 0, "--help");
  // Compares the beginning alone, so that the rest of the help text can change without touching
  // this test.
  EXPECT_EQ(help.out.rfind("Usage: starmap-files dump PATH", 0), 0u);
  EXPECT_EQ(help.err, "");
  // A help option after a command prints the same general text, not one of its own for the
  // command.
  EXPECT_EQ(work.run({"check", "-h"}).out, help.out);

  RunResult version = work.run({"--version"});
  expectExit(version, 0, "--version");
  EXPECT_EQ(version.out,
            std::string("starmap-files ") + PROJECT_VERSION + "\n");

  // Follows mistakes in the command line. Messages about the contents or absence of files, such as
  // the two at the end of this test, come without it.
  const std::string hint =
      "\nTry 'starmap-files --help' for more information.\n";
  // `error` is the message between the program's name and the hint, and status 2 with an empty
  // standard output is expected throughout.
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // Some cases fix the order of the checks: "--help dump" is refused for its extra argument and
  // prints no help. In "check -- -x y", the "--" makes "-x" a plain argument, so the complaint is
  // about two directories and not about an unknown option.
  const Case cases[] = {
      {{}, "no command given"},
      {{"merge"}, "unknown command 'merge'"},
      {{"dump"}, "dump takes one PATH"},
      {{"dump", "a", "b"}, "dump takes one PATH"},
      {{"dump", "notes.txt"},
       "cannot tell the kind of file from the name 'notes.txt'; use --as "
       "starmap, guide or inbox"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--help", "dump"}, "extra argument 'dump' after '--help'"},
      {{"dump", "-h", "x"}, "extra argument 'x' after '-h'"},
      {{"--version", "--help"}, "extra argument '--help' after '--version'"},
      {{"preview", "a", "b"}, "preview takes one DIR"},
      {{"preview", "-o", "x"}, "preview takes no options"},
      {{"diff", "a.bin"}, "diff takes two stores"},
      {{"diff", "a", "b", "--as", "inbox"},
       "diff compares stores, not inboxes"},
      {{"diff", "notes.txt", "notes.txt"},
       "cannot tell a store from the names 'notes.txt' and 'notes.txt'; use "
       "--as starmap or guide"},
      {{"diff", "starmap.bin", "guide.bin"},
       "diff compares two stores of the same kind, not a starmap store and a "
       "guide store"},
      {{"pack", "a.txt", "-o", "x", "--as", "store"},
       "unknown kind 'store' for --as (starmap, guide or inbox)"},
      {{"dump", "x.bin", "--as", "store"},
       "unknown kind 'store' for --as (starmap, guide or inbox)"},
      {{"dump", "x.bin", "--as"}, "option '--as' needs a value"},
      {{"dump", "starmap.bin", "-o", "x"}, "dump takes no option '-o'"},
      {{"pack", "a.txt"}, "pack needs '-o PATH'"},
      {{"pack", "-o", "x"}, "pack takes one TEXT (or '-' for standard input)"},
      {{"pack", "a", "-o", "x", "-o", "y"}, "option '-o' given twice"},
      {{"check", "a", "b"}, "check takes one DIR"},
      {{"check", "--all"}, "unknown option '--all'"},
      {{"check", "--as", "starmap"}, "check takes no options"},
      {{"check", "--", "-x", "y"}, "check takes one DIR"},
      {{"dump", "starmap.bin", "-ox"}, "dump takes no option '-o'"},
      {{"diff", "a", "b", "-o", "x"}, "diff takes no option '-o'"},
      {{"diff", "a", "b", "--as", "store"},
       "unknown kind 'store' for --as (starmap, guide or inbox)"},
      {{"diff", "starmap.bin", "inbox.zip"},
       "cannot tell a store from the name 'inbox.zip'; use --as starmap or "
       "guide"},
      {{"-"}, "unknown command '-'"},
  };
  // These names exist so that the complaints about kinds and options cannot be mistaken for
  // missing files.
  work.put("notes.txt", "");
  work.put("inbox.zip", "");
  work.put("starmap.bin", STARMAP);
  work.put("guide.bin", GUIDE);
  for (const Case& c : cases) {
    RunResult result = work.run(c.arguments);
    // The first case has no arguments at all, so the first element must not be read there.
    std::string label = c.arguments.empty() ? "(none)" : c.arguments[0];
    expectExit(result, 2, label);
    EXPECT_EQ(result.out, "") << label;
    EXPECT_EQ(result.err, "starmap-files: " + c.error + hint) << label;
  }

  // Here the directory data itself is missing, which has its own reason text, unlike a missing
  // file in a directory that exists.
  RunResult missing = work.run({"dump", "data/INBOX.ZIP"});
  expectExit(missing, 1, "dump of a missing file");
  EXPECT_EQ(missing.err, "starmap-files: cannot read data/INBOX.ZIP: " +
                             tool_runner::pathNotFoundReason() + "\n");
  // An offset of 9 in a file that consists of the 4 header bytes alone. The sound starmap.bin from
  // above is replaced, so the cases that need it have to stay ahead of this line.
  work.put("starmap.bin", withHeader(9, ""));
  RunResult damaged = work.run({"dump", "starmap.bin"});
  expectExit(damaged, 1, "dump of a damaged store");
  EXPECT_EQ(damaged.out, "");
  EXPECT_EQ(damaged.err,
            "starmap-files: starmap.bin is damaged: section 2 begins at byte 9 "
            "of a 4-byte file. starmap-merge would not load it.\n");
}

// Commands that are well formed but refused for what the files hold: the
// message, the status, and nothing written.
TEST(CommandLine, RefusesFilesOfAnotherKindUnlessTold) {
  WorkDir work;
  // The text form of an empty store: section 2 begins right after the 4-byte header and there are
  // no record lines.
  const std::string starmapText = "starmap-files\tstarmap\tsection-offset\t4\n";
  const std::string inboxText = "starmap-files\tinbox\nheader\tSTARMAP_\n";
  work.put("starmap.txt", starmapText);
  work.put("inbox.txt", inboxText);
  // The kind is in the first line that is no comment, with CR LF endings.
  work.put("commented.txt",
           "# a note\r\n\r\nstarmap-files\tstarmap\tsection-offset\t4\r\n");
  // Shorter than the header. dump words this as a refusal with status 1, and diff calls the same
  // file damaged with status 2.
  work.put("short.bin", "ab");
  work.put("damaged.bin", withHeader(9, ""));
  work.put("a/starmap.bin", STARMAP);
  // The common middle of the pack refusals. The word that follows is the kind of the text, not the
  // kind that the output's name suggests.
  const std::string refused = "; add --as ";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string error;
  };
  // The status depends on the command. dump and pack answer 1, but diff answers 2, since 1 from
  // diff already means that the stores differ. check answers 2 for a directory it cannot enter,
  // and "--" makes "--help" such a directory.
  const Case cases[] = {
      {{"dump", "nosuch.txt"},
       1,
       "cannot read nosuch.txt: " + tool_runner::fileNotFoundReason()},
      {{"dump", "--as", "starmap", "short.bin"},
       1,
       "refusing to read short.bin as a starmap store: the file is 2 bytes "
       "long, too short for its 4-byte header."},
      {{"pack", "starmap.txt", "-o", "new/INBOX.ZIP"},
       1,
       "refusing to write a starmap store to new/INBOX.ZIP, the name of an "
       "inbox" +
           refused + "starmap to write it anyway. Nothing was written."},
      {{"pack", "starmap.txt", "-o", "Guide.BIN"},
       1,
       "refusing to write a starmap store to Guide.BIN, the name of a guide "
       "store" +
           refused + "starmap to write it anyway. Nothing was written."},
      {{"pack", "commented.txt", "-o", "x/INBOX.ZIP"},
       1,
       "refusing to write a starmap store to x/INBOX.ZIP, the name of an "
       "inbox" +
           refused + "starmap to write it anyway. Nothing was written."},
      {{"pack", "inbox.txt", "-o", "starmap.bin"},
       1,
       "refusing to write an inbox to starmap.bin, the name of a starmap "
       "store" +
           refused + "inbox to write it anyway. Nothing was written."},
      {{"pack", "--as", "guide", "starmap.txt", "-o", "x.bin"},
       1,
       "starmap.txt describes a starmap store, not a guide store; nothing "
       "was written."},
      {{"diff", "nosuch.bin", "a/starmap.bin"},
       2,
       "cannot read nosuch.bin: " + tool_runner::fileNotFoundReason()},
      {{"diff", "--as", "starmap", "damaged.bin", "a/starmap.bin"},
       2,
       "damaged.bin is damaged: section 2 begins at byte 9 of a 4-byte file. "
       "starmap-merge would not load it."},
      {{"diff", "--as", "starmap", "short.bin", "a/starmap.bin"},
       2,
       "short.bin is damaged: the file is 2 bytes long, too short for its "
       "4-byte header. starmap-merge would not load it."},
      {{"check", "--", "--help"},
       2,
       "cannot enter --help: " + tool_runner::fileNotFoundReason()},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, so that a file written against the rules is blamed on the command
    // that wrote it.
    auto before = work.snapshot();
    RunResult result = work.run(c.arguments);
    // Reads two arguments without a check, so a new case needs at least two.
    std::string label = c.arguments[0] + " " + c.arguments[1];
    expectExit(result, c.status, label);
    EXPECT_EQ(result.out, "") << label;
    EXPECT_EQ(result.err, "starmap-files: " + c.error + "\n") << label;
    EXPECT_EQ(work.snapshot(), before) << label;
  }

  // --as naming the text's kind makes the odd name deliberate.
  RunResult told =
      work.run({"pack", "--as", "starmap", "starmap.txt", "-o", "INBOX.ZIP"});
  expectExit(told, 0, "pack --as starmap");
  EXPECT_EQ(told.out + told.err, "");
  // An offset of 4 and no records: a store under the inbox's name, four bytes long.
  EXPECT_EQ(work.get("INBOX.ZIP"), withHeader(4, ""));
}

// Splits `text` at each `eol`; a last piece without one is kept.
std::vector<std::string> linesOf(const std::string& text,
                                 const std::string& eol = "\n") {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    // "a\nb" gives "a" and "b", "a\n" gives "a" alone, and an empty text gives no lines. An
    // end-of-line at the very end therefore adds no empty piece.
    std::size_t end = text.find(eol, at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    // After a last piece without an end-of-line this goes past the end of the text, which also
    // ends the loop.
    at = end + eol.size();
  }
  return lines;
}

// Keeps empty fields, since the columns are found by position: "a\t\tb" gives three fields, the
// middle one empty. An empty line gives one empty field, so the first element can be read without
// a check.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (;;) {
    std::size_t tab = line.find('\t', at);
    // Without a further tab the length comes out far too large, and substr then stops at the end
    // of the line, which yields the last field.
    fields.push_back(line.substr(at, tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

// Copies the example into the scratch directory, so that a run of the tool there would not alter
// the example itself.
void putExample(const WorkDir& work) {
  for (const char* name : {"starmap.bin", "guide.bin", "INBOX.ZIP"}) {
    work.put(std::string("data/") + name,
             fixtures::readFile(fs::path(EXAMPLE_DATA_DIR) / name));
  }
}

// Fixes preview's complete output for one directory and then check's counts for the same files, so
// the two can be compared by hand: six labels and three comments in the rows, 4 + 2 labels and 2 +
// 1 comments in the counts.
TEST(Preview, TheExampleDirectoryItemByItem) {
  WorkDir work;
  putExample(work);
  auto before = work.snapshot();
  RunResult preview = work.run({"preview"});
  expectExit(preview, 0, "preview");
  EXPECT_EQ(preview.err, "");
  // What a run shows depends on the labels. Arcturus replaces another label and appears on the
  // console too, Deneb confirms an equal one and goes to labels.log alone, and Vega is a duplicate
  // with an equal label and shown nowhere. The store rows at the end list the records that the
  // save would leave out.
  EXPECT_EQ(
      preview.out,
      "item\tindex\tkey\ttext\tsection-2\tsection-2-text\toutcome\t"
      "section-1-text\tshown\n"
      "starmap\t0\t213.915\tArcturus\treplaced\tArcturus (prov.)\tadded\t\t"
      "console,labels.log\n"
      "starmap\t1\t310.358\tDeneb\tconfirmed\tDeneb\tadded\t\tlabels.log\n"
      "starmap\t2\t279.234000004\tVega\t\t\tduplicate\tVega\tnone\n"
      "starmap\t3\t101.287\tAlpha Canis Majoris\t\t\tduplicate\tSirius\t"
      "duplicates.err\n"
      "starmap\t4\t114.825\tProcyon\t\t\tadded\t\tlabels.log\n"
      "starmap\t5\t186.65\tAcrux\t\t\tadded\t\tlabels.log\n"
      "guide\t0\t310.358\tSummer triangle, tail of the Swan.\tcleared\t"
      "Summer triangle, tail of the Swan.\tadded\t\tcomments.log\n"
      "guide\t1\t101.287\tBrightest star of the night sky.\t\t\tduplicate\t"
      "\tnone\n"
      "guide\t2\t114.825\tLittle Dog, east of Orion.\t\t\tadded\t\t"
      "comments.log\n"
      "starmap-store\t\thex:52656d6f7665643a\tOld Polaris\tleft out at "
      "save\tkeyed Removed:\t\t\tnone\n"
      "starmap-store\t\t213.915\tArcturus (prov.)\tleft out at save\t"
      "superseded by the inbox\t\t\tnone\n"
      "starmap-store\t\t310.358\tDeneb\tleft out at save\tsuperseded by "
      "the inbox\t\t\tnone\n"
      "guide-store\t\t310.358\tSummer triangle, tail of the Swan.\tleft out "
      "at save\tcleared by the inbox\t\t\tnone\n"
      "end\tA run would import the whole inbox and save both stores.\n");

  // check's counts, on the same two axes, say which of them the run does
  // not show.
  RunResult check = work.run({"check"});
  expectExit(check, 0, "check");
  EXPECT_EQ(check.err, "");
  // Mixed counts are broken down: 2 duplicates are Vega with the same label and key 101.287 with
  // another, and 2 superseded labels are Arcturus replaced and Deneb confirmed. The marker is at 8
  // + 6 * 32 = 200. One of the four section-2 labels would stay.
  EXPECT_EQ(
      check.out,
      "data\\starmap.bin: sound\n"
      "  section 1: 5 records, 0 cleared, 0 keyed \"Removed:\"\n"
      "  section 2: 4 records, 0 cleared, 1 keyed \"Removed:\"\n"
      "  bytes in no record: 0\n"
      "data\\guide.bin: sound\n"
      "  section 1: 2 records, 0 cleared, 0 keyed \"Removed:\"\n"
      "  section 2: 2 records, 0 cleared, 0 keyed \"Removed:\"\n"
      "  bytes in no record: 0\n"
      "data\\INBOX.ZIP: complete\n"
      "  starmap items: 6\n"
      "  guide marker: at byte 200\n"
      "  guide items: 3\n"
      "  ignored tail bytes: 0\n"
      "A run would import the whole inbox and save both stores.\n"
      "  labels added: 4\n"
      "  duplicates (key already in section 1): 2 (1 with another label, "
      "in duplicates.err; 1 with the same label, not logged)\n"
      "  dropped (section-2 record already cleared): 0\n"
      "  section-2 labels superseded (by labels added or duplicates): 2 (1 "
      "replaced with another label, shown by the run; 1 confirmed with the "
      "same label, not shown)\n"
      "  comments added: 2\n"
      "  duplicate comments (already in section 1): 1 (not shown by the "
      "run)\n"
      "  section-2 comments cleared: 1 (not shown by the run)\n"
      "  records the save would leave out: 3 of starmap section 2, 1 of guide "
      "section 2\n");
  EXPECT_EQ(work.snapshot(), before);
}

TEST(Preview, ACutShortInboxListsTheItemsBeforeTheCut) {
  WorkDir work;
  work.put("data/starmap.bin", STARMAP);
  work.put("data/guide.bin", GUIDE);
  // The whole inbox is 8 + 64 + 8 = 80 bytes. Cutting 8 + 3 removes the marker and the last 3
  // bytes of the second label, so "Two" has 29 of its 32 bytes and is not listed.
  work.put("data/INBOX.ZIP",
           truncateBy(inbox({star(10.0, "Ten"), star(2.0, "Two")}, {}), 8 + 3));
  RunResult preview = work.run({"preview"});
  expectExit(preview, 1, "cut short");
  EXPECT_EQ(
      preview.out,
      std::string("item\tindex\tkey\ttext\tsection-2\tsection-2-text\t"
                  "outcome\tsection-1-text\tshown\n"
                  "starmap\t0\t10\tTen\treplaced\tOld ten\tadded\t\t"
                  "console,labels.log\n"
                  "end\tA run would end with \"It looks like inbox.zip is "
                  "incomplete. (Missing label)\" and save nothing.\n"));

  // The same cut-short inbox now meets a damaged store. The message on the store wins, because a
  // run would stop there before it came to the inbox.
  work.put("data/guide.bin", withHeader(500, ""));
  preview = work.run({"preview"});
  expectExit(preview, 1, "damaged guide store");
  EXPECT_EQ(linesOf(preview.out).back(),
            "end\tA run would stop with \"data\\guide.bin is damaged: "
            "section 2 begins at byte 500 of a 4-byte file.\" and save "
            "nothing.");
}

// A generated working directory in which items meet section-1 and section-2
// records by equal and by near keys, with equal and with other labels, and
// guide items meet equal records in either section. Keys are unique within
// each store, so that a diff pairs every record with its own.
struct Generated {
  std::string starmap;
  std::string guide;
  std::string inbox;
};

// The draws come from one generator, so adding, removing or reordering a draw changes what follows
// for each seed, and with it the outcomes that the test below expects to meet.
Generated generate(std::uint32_t seed) {
  std::mt19937 pick(seed);
  // Gives 0 to n - 1.
  auto any = [&](std::uint32_t n) { return static_cast<int>(pick() % n); };
  auto text = [&](const char* prefix) {
    // Three possible texts for each prefix make equal and different labels both common when keys
    // meet.
    return std::string(prefix) + std::to_string(any(3));
  };
  std::vector<int> keys(40);
  for (int i = 0; i < 40; ++i) keys[static_cast<std::size_t>(i)] = i;
  // After the shuffle, places 0 to 11 are the keys of section 1 and places 12 to 23 those of
  // section 2, so no key is in both. The other 16 keys are in neither.
  std::shuffle(keys.begin(), keys.end(), pick);
  std::vector<StarmapEntry> section1;
  std::vector<StarmapEntry> section2;
  for (int i = 0; i < 12; ++i) {
    section1.push_back(star(keys[static_cast<std::size_t>(i)], text("L")));
    // About one section-2 label in six starts with NUL and so is already cleared, which is what
    // makes an inbox item with its key dropped.
    std::string label = any(6) == 0 ? std::string("\0X", 2) : text("L");
    section2.push_back(star(keys[static_cast<std::size_t>(12 + i)], label));
  }
  section2.push_back(star("Removed:", "Gone"));
  std::vector<StarmapEntry> starmapItems;
  for (int i = 0; i < 30; ++i) {
    // Keys run from 0 to 44 while the stores use 0 to 39, so 40 to 44 are new to them. About a
    // third are moved by 0.000001 to meet a record by a near key instead of an equal one.
    double key = any(45) + (any(3) == 0 ? 1e-6 : 0.0);
    starmapItems.push_back(star(key, text("L")));
  }
  std::vector<GuideEntry> notes;
  for (int i = 0; i < 6; ++i) notes.push_back(note(i, text("C")));
  std::vector<GuideEntry> guide1 = {notes[0], notes[1]};
  // The repeated comment lets one inbox item clear two records.
  std::vector<GuideEntry> guide2 = {notes[2], notes[3], notes[2]};
  std::vector<GuideEntry> guideItems;
  // Ten draws from six comments must repeat some. Comments 4 and 5 are in neither section, so the
  // first of each is new, and a repeat finds the copy just added.
  for (int i = 0; i < 10; ++i) {
    guideItems.push_back(notes[static_cast<std::size_t>(any(6))]);
  }
  return {starmapStore(section1, section2), guideStore(guide1, guide2),
          inbox(starmapItems, guideItems)};
}

// The records of a diff's lines on one side (A: fields 2 and 3, B: 4 and
// 5) as "key\ttext", sorted.
std::vector<std::string> diffSide(const std::vector<std::string>& lines,
                                  std::size_t section) {
  std::vector<std::string> side;
  for (const std::string& line : lines) {
    std::vector<std::string> f = fieldsOf(line);
    // The line of totals has four fields and falls out by its size, and the line of column names
    // by its first word. An empty section field means that the store on this side has no such
    // record. A "differs" line has both, so it counts on each side.
    if (f.size() == 6 && f[0] != "change" && !f[section].empty()) {
      side.push_back(f[1] + "\t" + f[section + 1]);
    }
  }
  std::sort(side.begin(), side.end());
  return side;
}

// Predicts with preview, runs the merge on the same files, and compares what the rows promised
// with the console, the three logs and the changes that diff finds between the stores before and
// after.
TEST(Preview, AgreesWithTheLogsAndConsoleOfTheRunAndDiffShowsItsChanges) {
  // Filled over all seeds and examined after the loop, because a single seed need not meet each
  // kind of item.
  std::set<std::string> outcomes;  // section-2 and section-1 effects seen
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    WorkDir work;
    Generated g = generate(seed);
    work.put("data/starmap.bin", g.starmap);
    work.put("data/guide.bin", g.guide);
    work.put("data/INBOX.ZIP", g.inbox);
    // The merge overwrites the stores in data/, so copies are kept for diff to compare with.
    work.put("before/starmap.bin", g.starmap);
    work.put("before/guide.bin", g.guide);

    RunResult preview = work.run({"preview"});
    expectExit(preview, 0, "preview");
    RunResult run =
        tool_runner::runTool(tool_runner::toolBinary(), work.path());
    expectExit(run, 0, "starmap-merge");

    // What the run shows, as the preview's lines predict it.
    std::vector<std::string> console;
    std::vector<std::string> labels;
    std::vector<std::string> duplicates;
    std::vector<std::string> comments;
    std::vector<std::string> added;    // "key\ttext" of the new records
    std::vector<std::string> dropped;  // of the records the save leaves out
    int items = 0;
    for (const std::string& line : linesOf(preview.out)) {
      std::vector<std::string> f = fieldsOf(line);
      if (f[0] == "starmap-store" || f[0] == "guide-store") {
        // Guide-store rows are passed over: for the guide store the test compares the log and the
        // status of diff, not the single records.
        if (f[0] == "starmap-store") dropped.push_back(f[2] + "\t" + f[3]);
        continue;
      }
      if (f[0] != "starmap" && f[0] != "guide") continue;
      // An assertion that ends the test, since the lines below read up to field 8 without a
      // further check.
      ASSERT_EQ(f.size(), 9u) << line;
      ++items;
      // Seven characters are enough to tell the section-2 effects apart: "replaced" becomes
      // "replace" and "confirmed" becomes "confirm". The list after the loop is written with these
      // short forms.
      outcomes.insert(f[0] + " " + f[4].substr(0, 7) + " " + f[6] + " " + f[8]);
      const std::string& shown = f[8];
      auto in = [&](const char* place) {
        return shown.find(place) != std::string::npos;
      };
      if (in("console")) {
        // Field 5 is the old section-2 text and field 3 the label from the inbox, so the order in
        // the sentence is the reverse of the order in the row.
        console.push_back("'" + f[5] + "' has been replaced by '" + f[3] +
                          "'.");
      }
      if (in("labels.log")) labels.push_back(f[3] + " added.");
      if (in("duplicates.err")) {
        duplicates.push_back("Duplicate starmap entry '" + f[3] +
                             "' already exists as '" + f[7] + "'- Keeping '" +
                             f[7] + "'.");
      }
      // A line in comments.log ends with a space before its CR LF, so the space is part of the
      // expected text.
      if (in("comments.log")) comments.push_back(f[3] + " ");
      if (f[0] == "starmap" && f[6] == "added") {
        added.push_back(f[2] + "\t" + f[3]);
      }
      // Every silent case is one of those the run does not show.
      if (shown == "none") {
        // Added items must show up somewhere, so "none" is allowed for two outcomes. For labels, a
        // silent duplicate must also have the same text as the record it met.
        bool silent = f[6] == "dropped" || f[6] == "duplicate";
        EXPECT_TRUE(silent) << line;
        if (f[0] == "starmap" && f[6] == "duplicate") {
          EXPECT_EQ(f[3], f[7]) << line;
        }
      }
    }
    // The generator makes 30 labels and 10 comments. Fewer rows would mean that preview left items
    // out, which the comparisons of logs could miss for silent ones.
    EXPECT_EQ(items, 40) << preview.out.substr(0, 2000);
    std::vector<std::string> replaced;
    for (const std::string& line : linesOf(run.out, "\r\n")) {
      if (line.find("' has been replaced by '") != std::string::npos) {
        replaced.push_back(line);
      }
    }
    // Compared as sequences: the rows, the console and the logs must agree in order as well as in
    // content.
    EXPECT_EQ(replaced, console);
    auto log = [&](const char* name) {
      fs::path path = work.path() / name;
      // A log that is not there counts as one without lines, so a seed without, for example,
      // duplicates to report still compares equal.
      return fs::exists(path) ? linesOf(work.get(name), "\r\n")
                              : std::vector<std::string>();
    };
    EXPECT_EQ(log("labels.log"), labels);
    EXPECT_EQ(log("duplicates.err"), duplicates);
    EXPECT_EQ(log("comments.log"), comments);

    // diff: nothing between a store and itself; the run's changes between
    // the store before and after.
    RunResult same =
        work.run({"diff", "before/starmap.bin", "before/starmap.bin"});
    expectExit(same, 0, "diff of a store with itself");
    // Equal stores give no output at all, not even the line of column names.
    EXPECT_EQ(same.out + same.err, "");
    RunResult changes =
        work.run({"diff", "before/starmap.bin", "data/starmap.bin"});
    expectExit(changes, 1, "diff before after");
    std::vector<std::string> lines = linesOf(changes.out);
    // diffSide returns its records sorted, while these were gathered in the order of the rows.
    std::sort(added.begin(), added.end());
    std::sort(dropped.begin(), dropped.end());
    // Side A must hold just the records that the save left out, and side B just the new ones. A
    // label replaced under an equal key is one "differs" line, which supplies the old text to A
    // and the new text to B.
    EXPECT_EQ(diffSide(lines, 2), dropped);
    EXPECT_EQ(diffSide(lines, 4), added);
    RunResult guideChanges =
        work.run({"diff", "before/guide.bin", "data/guide.bin"});
    // If comments were added, the guide store must have changed. With none added, the status has
    // to agree with whether diff printed anything.
    EXPECT_EQ(guideChanges.end.status,
              comments.empty() && guideChanges.out.empty() ? 0 : 1);
  }
  // The generated runs meet every kind of item.
  for (const char* outcome :
       {"starmap  added labels.log", "starmap replace added console,labels.log",
        "starmap confirm added labels.log", "starmap already dropped none",
        "starmap  duplicate none", "starmap  duplicate duplicates.err",
        "guide cleared added comments.log", "guide  duplicate none"}) {
    EXPECT_EQ(outcomes.count(outcome), 1u) << outcome;
  }
}

TEST(Diff, ListsRecordsByKeyMatchingEqualKeysInFileOrder) {
  WorkDir work;
  // A: section 1 holds 1 twice; B holds it once, then in section 2. NaN
  // keys go after every number, -0 and 0 are two keys; each store's last
  // number (7, 9) meets the other's NaN keys.
  const std::string nan("\0\0\0\0\0\0\xf8\x7f", 8);
  const std::string negativeNan("\0\0\0\0\0\0\xf8\xff", 8);
  work.put("a/starmap.bin",
           starmapStore({star(2.0, "Two"), star(1.0, "One"), star(1.0, "Uno")},
                        {star(negativeNan, "Neg nan"), star(-0.0, "Minus zero"),
                         star(5.0, "Five"), star(7.0, "Seven")}));
  work.put("b/starmap.bin",
           starmapStore({star(1.0, "One"), star(2.0, "Two"), star(0.0, "Zero")},
                        {star(nan, "Nan"), star(1.0, "Uno"), star(5.0, "Fünf"),
                         star(9.0, "Nine")}));
  RunResult diff = work.run({"diff", "a/starmap.bin", "b/starmap.bin"});
  expectExit(diff, 1, "diff");
  EXPECT_EQ(diff.err, "");
  // Rows go by key and not by place in the file. The two records with key 1 are paired in order:
  // "One" with "One" is equal and not listed, and "Uno" is listed because its section changed from
  // 1 to 2. Key 2 is not listed although its place within section 1 differs.
  EXPECT_EQ(diff.out,
            "change\tkey\tsection-a\ttext-a\tsection-b\ttext-b\n"
            "only-in-a\t-0\t2\tMinus zero\t\t\n"
            "only-in-b\t0\t\t\t1\tZero\n"
            "differs\t1\t1\tUno\t2\tUno\n"
            "differs\t5\t2\tFive\t2\tF\\xc3\\xbcnf\n"
            "only-in-a\t7\t2\tSeven\t\t\n"
            "only-in-b\t9\t\t\t2\tNine\n"
            "only-in-b\thex:000000000000f87f\t\t\t2\tNan\n"
            "only-in-a\thex:000000000000f8ff\t2\tNeg nan\t\t\n"
            "total\tonly-in-a 3\tonly-in-b 3\tdiffers 2\n");

  // Guide keys are bytes; --as names the kind of files named otherwise.
  work.put("a.store", guideStore({note(1.0, "A"), note("Removed:", "R")}));
  // Key 1 "A" is here twice and once in the other store. The first copies pair up, and the second
  // is left over as only-in-b.
  work.put("b.store", guideStore({note(1.0, "A")}, {note(1.0, "A")}));
  diff = work.run({"diff", "--as", "guide", "a.store", "b.store"});
  expectExit(diff, 1, "diff --as guide");
  // A key that is text sorts after the number 1 and is written in hex, as in a dump. The line of
  // totals is printed with its zero count too.
  EXPECT_EQ(diff.out,
            "change\tkey\tsection-a\ttext-a\tsection-b\ttext-b\n"
            "only-in-b\t1\t\t\t2\tA\n"
            "only-in-a\thex:52656d6f7665643a\t1\tR\t\t\n"
            "total\tonly-in-a 1\tonly-in-b 1\tdiffers 0\n");
}

}  // namespace
