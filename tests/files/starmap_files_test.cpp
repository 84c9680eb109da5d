// End-to-end runs of the real starmap-files binary in scratch directories:
// exact standard output and error, exit status, and the files left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tool_runner.h"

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

// The binary under test: the environment variable STARMAP_FILES_BINARY
// names another one (the Windows build's .exe, started through the
// launcher of tool_runner), as STARMAP_MERGE_BINARY does for the tool.
fs::path filesBinary() {
  // An unset variable and an empty one are treated alike: both fall through to the build's macro
  // of the same name. A quoted name is not macro-expanded, so the lookup and the fallback do not
  // clash.
  const char* chosen = std::getenv("STARMAP_FILES_BINARY");
  if (chosen != nullptr && *chosen != '\0') return chosen;
  return STARMAP_FILES_BINARY;
}

// A scratch directory for one run of the binary.
class WorkDir {
 public:
  const fs::path& path() const { return scratch_.path(); }

  // Takes a path relative to the scratch directory and creates missing parents first, so
  // "data/guide.bin" works in an empty directory. For a bare name such as "dump.txt" the parent is
  // the scratch directory itself, and nothing has to be created.
  void put(const std::string& relative, std::string_view bytes) const {
    fs::path target = scratch_ / relative;
    fs::create_directories(target.parent_path());
    fixtures::writeFile(target, bytes);
  }
  std::string get(const std::string& relative) const {
    return fixtures::readFile(scratch_ / relative);
  }

  // Every entry below the directory with its content.
  std::map<std::string, std::string> snapshot() const {
    // The iterator visits entries in no specified order, so they are collected in a sorted map,
    // which makes two snapshots directly comparable. Names and contents count, times and
    // permissions do not: a file rewritten with the same bytes goes unnoticed.
    std::map<std::string, std::string> out;
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(path())) {
      std::string name = fs::relative(entry.path(), path()).generic_string();
      // Directories get an entry of their own, so that even an empty one left behind by a run
      // changes the snapshot.
      out[name] = entry.is_directory() ? "<directory>"
                                       : fixtures::readFile(entry.path());
    }
    return out;
  }

  // The binary is started with the scratch directory as its working directory, which is why the
  // tests pass relative paths such as "data/starmap.bin". A file given as input is named by its
  // full path instead.
  RunResult run(std::vector<std::string> arguments,
                const fs::path& input = {}) const {
    RunOptions options;
    options.arguments = std::move(arguments);
    options.standardInput = input;
    return tool_runner::runTool(filesBinary(), path(), options);
  }

 private:
  fixtures::ScratchDir scratch_;
};

// Both checks are non-fatal, so the caller still compares the output after a wrong status, and a
// single failure shows everything that differs. How the process ended is described first, because
// a status means little when it did not exit by itself.
void expectExit(const RunResult& result, int status, const std::string& label) {
  EXPECT_TRUE(result.end.exited)
      << label << ": " << tool_runner::describe(result.end);
  EXPECT_EQ(result.end.status, status) << label;
}

// After the 4-byte header come two 32-byte records, one in each section, so section 2 begins at
// byte 36 and the store has 68 bytes. The tests depend on the keys: 1.0 is taken in section 1,
// 10.0 can be superseded in section 2, and 2.0 is free.
const std::string STARMAP =
    starmapStore({star(1.0, "Alpha")}, {star(10.0, "Old ten")});
// One 84-byte record after the 4-byte header makes 88 bytes. Section 2 is empty, which also covers
// the plural form "0 records" in the report.
const std::string GUIDE = guideStore({note(1.0, "First note")});

const std::string STARMAP_SOUND =
    "data\\starmap.bin: sound\n"
    "  section 1: 1 record, 0 cleared, 0 keyed \"Removed:\"\n"
    "  section 2: 1 record, 0 cleared, 0 keyed \"Removed:\"\n"
    "  bytes in no record: 0\n";
const std::string GUIDE_SOUND =
    "data\\guide.bin: sound\n"
    "  section 1: 1 record, 0 cleared, 0 keyed \"Removed:\"\n"
    "  section 2: 0 records, 0 cleared, 0 keyed \"Removed:\"\n"
    "  bytes in no record: 0\n";

// The counts of what a run would do, in the report's order.
struct Work {
  // The zero defaults let a case name just the counts that matter, as in {.added = 2, .superseded
  // = 1}. Designated initializers must follow the order of declaration, so moving a field here can
  // break the cases below.
  int added = 0, duplicates = 0, dropped = 0, superseded = 0;
  int comments = 0, commentDuplicates = 0, commentsCleared = 0;
};

std::string workLines(const Work& w) {
  auto n = [](int v) { return std::to_string(v); };
  // Counts that the run itself does not print carry a remark, but not when they are zero: 2
  // becomes "2 (not shown by the run)", while 0 stays "0".
  auto silent = [&](int v) {
    return n(v) + (v == 0 ? "" : " (not shown by the run)");
  };
  return "  labels added: " + n(w.added) +
         "\n  duplicates (key already in section 1): " + n(w.duplicates) +
         "\n  dropped (section-2 record already superseded): " +
         silent(w.dropped) +
         "\n  replacements (section-2 labels superseded): " + n(w.superseded) +
         "\n  comments added: " + n(w.comments) +
         "\n  duplicate comments (already in section 1): " +
         silent(w.commentDuplicates) +
         "\n  section-2 comments cleared: " + silent(w.commentsCleared) + "\n";
}

// A path as check names it: on Linux with the spelling the lookup found,
// when it is another; the Windows file system finds names itself.
std::string foundAs(const std::string& path, const std::string& found) {
  if (tool_runner::runsUnderWine()) return path;
  return path + " (found as " + found + ")";
}

// The cases fill these fields by position: the label for failure messages, files as pairs of
// relative path and bytes, directories to create, the exact standard output, and the exit status.
// In the tables below the status is 0 where a run would save both stores and 1 where it would save
// nothing.
struct CheckCase {
  const char* label;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> dirs;
  std::string out;
  int status;
};

void expectChecks(const std::vector<CheckCase>& cases) {
  for (const CheckCase& c : cases) {
    // Each case gets its own directory, so files of one case cannot turn up in the snapshot or the
    // report of the next.
    WorkDir work;
    for (const auto& [name, bytes] : c.files) work.put(name, bytes);
    // Directories are made after the files. A case uses this to put a directory where a file is
    // expected, such as "data/starmap.bin", and the report must then call that file missing.
    for (const std::string& dir : c.dirs)
      fs::create_directories(work.path() / dir);
    // An existing log with old text must come through unchanged. The file is written before the
    // snapshot is taken, so a check that appended to it, emptied it or removed it would fail the
    // comparison at the end.
    work.put("labels.log", "earlier labels\r\n");
    auto before = work.snapshot();

    RunResult result = work.run({"check"});

    expectExit(result, c.status, c.label);
    EXPECT_EQ(result.out, c.out) << c.label;
    EXPECT_EQ(result.err, "") << c.label;
    EXPECT_EQ(work.snapshot(), before) << c.label;
  }
}

TEST(Check, MissingOrDamagedStoresAreReportedAsTheRunWouldStop) {
  const std::string inboxBytes = inbox({star(2.0, "Two")});
  // The header takes 8 bytes and the single starmap item 32, so the guide marker begins at byte 8
  // + 32 = 40. These lines are expected even when a store is missing: the inbox is still examined
  // and reported.
  const std::string inboxLines =
      "data\\INBOX.ZIP: complete\n"
      "  starmap items: 1\n"
      "  guide marker: at byte 40\n"
      "  guide items: 0\n"
      "  ignored tail bytes: 0\n";
  // Most of the damaged-store cases have no inbox either. The closing sentence must still name the
  // store, because a problem with a store ends the run before a missing inbox matters.
  const std::string noInbox = "data\\INBOX.ZIP: missing\n";
  // For a missing or damaged store the closing sentence says "would stop", and no work counts
  // follow it. Inbox problems are worded "would end" in the next test.
  auto stop = [](const std::string& message) {
    return "A run would stop with \"" + message + "\" and save nothing.\n";
  };
  // With several files missing, the closing sentence names the starmap store, the first in the
  // order of the report. The damaged cases sit around the limits of the header: 1 and 2 bytes are
  // too short for it, offset 3 points inside it, and offsets 500 and 1000 lie beyond files of 4 +
  // 32 = 36 and 4 + 84 = 88 bytes. The 2-byte store is built with an explicit length, since its
  // second byte is NUL and would otherwise end the string.
  const std::vector<CheckCase> cases = {
      {"no data directory",
       {},
       {},
       "data\\starmap.bin: missing\ndata\\guide.bin: missing\n" + noInbox +
           stop("Missing data\\starmap.bin."),
       1},
      {"starmap store is a directory",
       {{"data/guide.bin", GUIDE}, {"data/INBOX.ZIP", inboxBytes}},
       {"data/starmap.bin"},
       "data\\starmap.bin: missing\n" + GUIDE_SOUND + inboxLines +
           stop("Missing data\\starmap.bin."),
       1},
      {"no guide store",
       {{"data/starmap.bin", STARMAP}, {"data/INBOX.ZIP", inboxBytes}},
       {},
       STARMAP_SOUND + "data\\guide.bin: missing\n" + inboxLines +
           stop("Missing data\\guide.bin."),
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

TEST(Check, MissingOrCutShortInboxesSayWhereAndThatNothingIsSaved) {
  // Key 2.0 is in neither section of STARMAP, so this item is simply added. Key 10.0 of the next
  // item belongs to "Old ten" in section 2, so importing it also counts as one replacement.
  const auto two = star(2.0, "Two");
  const auto newTen = star(10.0, "New ten");
  const auto noteTwo = note(2.0, "Note two");
  const auto noteThree = note(3.0, "Note three");
  // The message is what the run would print last. In the cases with a cut-short inbox the work
  // counts follow it, covering the items before the cut although none of them would be saved.
  auto end = [](const std::string& message) {
    return "A run would end with \"" + message + "\" and save nothing.\n";
  };
  const std::string stores = STARMAP_SOUND + GUIDE_SOUND;
  // The offsets follow from the item sizes. Two starmap items end at byte 8 + 2 * 32 = 72, where
  // the marker should begin. With the last byte removed, the second item starts at byte 40 and has
  // 31 of 32 bytes; it is not counted, so the replacement of "Old ten" disappears from the counts
  // as well. In the last case the marker takes bytes 40 to 47, the first guide item bytes 48 to
  // 131, and the second starts at byte 132 with 83 of 84 bytes.
  const std::vector<CheckCase> cases = {
      {"no inbox",
       {{"data/starmap.bin", STARMAP}, {"data/guide.bin", GUIDE}},
       {},
       stores + "data\\INBOX.ZIP: missing\n" +
           end("data\\inbox.zip not found."),
       1},
      {"inbox is a directory",
       {{"data/starmap.bin", STARMAP}, {"data/guide.bin", GUIDE}},
       {"data/INBOX.ZIP"},
       stores + "data\\INBOX.ZIP: missing\n" +
           end("data\\inbox.zip not found."),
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
  expectChecks(cases);
}

TEST(Check, CompleteOrWrongHeaderInboxesCountEveryOutcomeOfARun) {
  // Section 1: 1.0 Alpha, 2.0 "" (cleared, kept). Section 2: 10.0 Old ten,
  // 9.0 cleared in the file, "Removed:" (dropped at save), then 2 bytes.
  const std::string starmap =
      starmapStore({star(1.0, "Alpha"), star(2.0, "")},
                   {star(10.0, "Old ten"), star(9.0, std::string("\0ine", 4)),
                    star("Removed:", "Gone")}) +
      "xy";
  // The two records in section 2 are identical on purpose: a single matching inbox item must clear
  // both, which gives two cleared comments for one comment added.
  const std::string guide = guideStore({note(1.0, "First note")},
                                       {note(5.0, "Five"), note(5.0, "Five")});
  // Five starmap items put the guide marker at byte 8 + 5 * 32 = 168. "Again" repeats a key that
  // has just been imported, yet it counts as dropped and not as a duplicate. "Other" counts as a
  // duplicate by its key alone, since its label differs from "Alpha".
  const std::string inboxBytes =
      inbox({star(10.0, "New ten"),  // supersedes Old ten, is added
             star(10.0, "Again"),    // lands on the cleared record: dropped
             star(9.0, "Nine"),      // cleared in the file: dropped
             star(1.0, "Other"),     // a duplicate of Alpha
             star(3.0, "Three")},    // added
            {note(5.0, "Five"),      // clears both, is added
             note(1.0, "First note")}) +  // a duplicate
      "abc";
  // These lines describe the stores as they are on disk, before any import, so the wrong-header
  // case can share them with the complete inbox. The record keyed "Removed:" is counted apart from
  // the cleared ones.
  const std::string stores =
      "data\\starmap.bin: sound\n"
      "  section 1: 2 records, 1 cleared, 0 keyed \"Removed:\"\n"
      "  section 2: 3 records, 1 cleared, 1 keyed \"Removed:\"\n"
      "  bytes in no record: 2\n"
      "data\\guide.bin: sound\n"
      "  section 1: 1 record, 0 cleared, 0 keyed \"Removed:\"\n"
      "  section 2: 2 records, 0 cleared, 0 keyed \"Removed:\"\n"
      "  bytes in no record: 0\n";
  // What a save would drop depends on the import. With the complete inbox, starmap section 2 loses
  // three records: "Old ten", superseded by the run, the one already cleared, and the one keyed
  // "Removed:". With the wrong header nothing is imported, so "Old ten" stays and two are dropped;
  // for the guide the numbers are 2 and 0. That header differs from the right one in case alone,
  // and the run still saves, hence status 0. A store of 0 bytes is sound although it has no
  // header, unlike the 1-byte store above.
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
           "  records the save would drop: 3 of starmap section 2, 2 of guide "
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
           "  records the save would drop: 2 of starmap section 2, 0 of guide "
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
           "  records the save would drop: 0 of starmap section 2, 0 of guide "
           "section 2\n",
       0},
  };
  expectChecks(cases);
}

TEST(Check, CountsAgreeWithWhatTheToolThenDoes) {
  // The same directory serves both programs: check predicts, then the tool imports for real. This
  // works because check leaves the files alone; otherwise the second program would start from
  // other stores than the first one saw.
  WorkDir work;
  work.put("data/starmap.bin",
           starmapStore({star(1.0, "Alpha")},
                        {star(10.0, "Old ten"), star("Removed:", "Gone")}));
  work.put("data/guide.bin", guideStore({note(1.0, "A")}, {note(5.0, "E")}));
  work.put("data/INBOX.ZIP", inbox({star(10.0, "Ten"), star(1.0, "One")},
                                   {note(5.0, "E"), note(6.0, "F")}));
  RunResult checked = work.run({"check"});
  expectExit(checked, 0, "check");
  // "Ten" is added and supersedes "Old ten", and "One" is a duplicate because key 1.0 is taken.
  // Both notes are added, and the new "E" clears the old one. The save then drops "Old ten" and
  // the "Removed:" record from the starmap, and the old "E" from the guide. The text is searched
  // for as one piece, so the order of the lines counts too.
  EXPECT_NE(checked.out.find(workLines({.added = 1,
                                        .duplicates = 1,
                                        .superseded = 1,
                                        .comments = 2,
                                        .commentsCleared = 1}) +
                             "  records the save would drop: 2 of starmap "
                             "section 2, 1 of guide section 2\n"),
            std::string::npos)
      << checked.out;

  RunResult run = tool_runner::runTool(tool_runner::toolBinary(), work.path());
  expectExit(run, 0, "starmap-merge");
  // The tool's own totals must equal the predicted .added = 1 and .comments = 2. Its lines end in
  // CR LF, unlike those of check.
  EXPECT_NE(run.out.find("1 labels imported.\r\n2 comments imported.\r\n"),
            std::string::npos)
      << run.out;
  // Section 2 is empty after the save. The new record follows "Alpha", whose label is unchanged
  // because the duplicate "One" was not imported.
  EXPECT_EQ(work.get("data/starmap.bin"),
            starmapStore({star(1.0, "Alpha"), star(10.0, "Ten")}));
  // "E" now stands in section 1, before "F", in the order of the inbox. The copy that was in
  // section 2 is gone.
  EXPECT_EQ(work.get("data/guide.bin"),
            guideStore({note(1.0, "A"), note(5.0, "E"), note(6.0, "F")}));
}

TEST(Check, ReadsTheDirectoryGivenWithoutWritingToIt) {
  WorkDir work;
  // The two spellings must be two separate directories, so this test needs a file system that
  // distinguishes case. Were they one directory, the starmap store would be found and the expected
  // report would be wrong.
  work.put("shop/DATA/starmap.bin", STARMAP);
  work.put("shop/data/guide.bin", GUIDE);
  auto before = work.snapshot();

  RunResult result = work.run({"check", "shop"});

  // The tool's lookup: the exact name "data" wins over "DATA", so the
  // starmap store in "DATA" is not found.
  expectExit(result, 1, "check shop");
  EXPECT_EQ(result.out, "data\\starmap.bin: missing\n" + GUIDE_SOUND +
                            "data\\INBOX.ZIP: missing\n"
                            "A run would stop with \"Missing "
                            "data\\starmap.bin.\" and save nothing.\n");
  EXPECT_EQ(work.snapshot(), before);

  // A directory that cannot be entered gives status 1 and a message on standard error. Mistakes in
  // the command line itself give status 2 instead, as the last test shows.
  result = work.run({"check", "nowhere"});
  expectExit(result, 1, "check nowhere");
  EXPECT_EQ(result.err, "starmap-files: cannot enter nowhere: " +
                            tool_runner::fileNotFoundReason() + "\n");
}

TEST(DumpAndPack, PackOfADumpRebuildsTheFileAndWritesItAtomically) {
  WorkDir work;
  // The store holds what is hard to write as text: a key of raw bytes, a label made of a tab, a
  // backslash and a newline, and one byte after the last full record.
  const std::string store =
      starmapStore({star(1.0, "Alpha")}, {star("Removed:", "\t\\\n")}) + "z";
  work.put("data/starmap.bin", store);

  RunResult dumped = work.run({"dump", "data/starmap.bin"});
  expectExit(dumped, 0, "dump");
  EXPECT_EQ(dumped.err, "");
  // The first line gives the kind of file and where section 2 begins, 4 + 32 = 36. A record line
  // holds the section, an index that starts again at 0 in each section, the key and the escaped
  // label. The byte "z" belongs to no record and comes last, as hex 7a.
  EXPECT_EQ(dumped.out,
            "starmap-files\tstarmap\tsection-offset\t36\n"
            "1\t0\t1\tAlpha\n"
            "2\t0\thex:52656d6f7665643a\t\\t\\\\\\n\n"
            "rest\t7a\n");
  work.put("dump.txt", dumped.out);

  // The TEXT "-" means standard input, so the dump is passed as the input file and not as an
  // argument.
  RunResult packed =
      work.run({"pack", "-", "-o", "copy.bin"}, work.path() / "dump.txt");
  expectExit(packed, 0, "pack -");
  EXPECT_EQ(packed.out + packed.err, "");
  // Equality of all 69 bytes shows that the dump lost nothing, neither the NUL padding of the
  // labels nor the extra byte at the end.
  EXPECT_EQ(work.get("copy.bin"), store);

  // A refused text leaves the old file and no temporary file behind.
  work.put("bad.txt", dumped.out + "1\t1\t2\tLate\n");
  // At this point copy.bin holds the good store. The refused pack below names it as its output, so
  // a file that was truncated, replaced or accompanied by a leftover would show up in the
  // comparison.
  auto before = work.snapshot();
  RunResult refused = work.run({"pack", "bad.txt", "-o", "copy.bin"});
  expectExit(refused, 1, "pack bad.txt");
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "starmap-files: bad.txt, line 5: nothing may follow the rest line; "
            "nothing was written.\n");
  EXPECT_EQ(work.snapshot(), before);

  // --as overrides the name: these bytes read as an inbox with a wrong
  // header, "$" and seven NUL bytes.
  RunResult asInbox = work.run({"dump", "--as=inbox", "copy.bin"});
  expectExit(asInbox, 0, "dump --as=inbox");
  // An inbox header takes 8 bytes. Here these are the section offset 36, stored as 24 00 00 00 and
  // so beginning with "$", and the first four zero bytes of the key 1.0. The NUL bytes count as
  // padding and are left out of the text. The remaining 61 bytes start with the other half of that
  // key, 00 00 f0 3f, and are given in hex because nothing is read as items after a wrong header.
  EXPECT_EQ(asInbox.out,
            "starmap-files\tinbox\nheader\t$\nrest\t0000f03f416c7068610000"
            "000000000000000000000000000000000052656d6f7665643a095c0a000000"
            "0000000000000000000000000000000000007a\n");
}

// Paths are used as given, whatever they spell: here a directory named
// U+661F U+56F3, a space, U+00FC (in UTF-8), characters that no Windows
// ANSI code page holds together.
TEST(NativePaths, NamesBeyondAsciiReachEveryCommand) {
  WorkDir work;
  // The space matters as well: the name has to reach the binary as one argument. It also ends the
  // hex escape before it.
  const std::string dir = "\xe6\x98\x9f\xe5\x9b\xb3 \xc3\xbc";
  work.put(dir + "/data/starmap.bin", STARMAP);
  work.put(dir + "/data/guide.bin", GUIDE);

  RunResult dumped = work.run({"dump", dir + "/data/starmap.bin"});
  expectExit(dumped, 0, "dump");
  EXPECT_EQ(dumped.err, "");
  work.put("dump.txt", dumped.out);
  // The name now goes through the output option, where the file has to be created and not just
  // opened. The dump before covers reading, and the check below covers entering the directory.
  RunResult packed = work.run({"pack", "dump.txt", "-o", dir + "/copy.bin"});
  expectExit(packed, 0, "pack");
  EXPECT_EQ(packed.out + packed.err, "");
  EXPECT_EQ(work.get(dir + "/copy.bin"), STARMAP);

  RunResult checked = work.run({"check", dir});
  expectExit(checked, 1, "check");
  EXPECT_EQ(checked.out, STARMAP_SOUND + GUIDE_SOUND +
                             "data\\INBOX.ZIP: missing\n"
                             "A run would end with \"data\\inbox.zip not "
                             "found.\" and save nothing.\n");

  // The directory exists and the file does not, so the expected reason is that of a missing file.
  // The message must repeat the name in the same UTF-8 bytes in which it was given.
  RunResult missing = work.run({"dump", dir + "/guide.bin"});
  expectExit(missing, 1, "dump of a missing file");
  EXPECT_EQ(missing.err, "starmap-files: cannot read " + dir + "/guide.bin: " +
                             tool_runner::fileNotFoundReason() + "\n");
}

TEST(CommandLine, HelpVersionAndMistakesFollowTheUsualConventions) {
  WorkDir work;
  RunResult help = work.run({"--help"});
  expectExit(help, 0, "--help");
  // Searching backwards from position 0 can match at the very start alone, so this is a test for
  // the prefix that does not scan the whole help text.
  EXPECT_EQ(help.out.rfind("Usage: starmap-files dump PATH", 0), 0u);
  EXPECT_EQ(help.err, "");
  // Asking for help after a command gives the same general text and not a page of its own.
  EXPECT_EQ(work.run({"check", "-h"}).out, help.out);

  RunResult version = work.run({"--version"});
  expectExit(version, 0, "--version");
  // The std::string at the front makes the plus signs join text; two plain literals could not be
  // added.
  EXPECT_EQ(version.out,
            std::string("starmap-files ") + PROJECT_VERSION + "\n");

  const std::string hint =
      "\nTry 'starmap-files --help' for more information.\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // None of the named files exist, yet each case must fail with the complaint about usage:
  // arguments are judged before a file is opened. In "pack -o x" the option takes x as its value,
  // so no TEXT is left. "-o" after dump is a known option in the wrong place and gets another
  // message than "--all", which is unknown everywhere.
  const Case cases[] = {
      {{}, "no command given"},
      {{"merge"}, "unknown command 'merge'"},
      {{"dump"}, "dump takes one PATH"},
      {{"dump", "a", "b"}, "dump takes one PATH"},
      {{"dump", "notes.txt"},
       "cannot tell the kind of file from the name 'notes.txt'; use --as "
       "starmap, guide or inbox"},
      {{"dump", "x.bin", "--as", "store"},
       "unknown kind 'store' for --as (starmap, guide or inbox)"},
      {{"dump", "x.bin", "--as"}, "option '--as' needs a value"},
      {{"dump", "starmap.bin", "-o", "x"}, "dump takes no option '-o'"},
      {{"pack", "a.txt"}, "pack needs '-o PATH'"},
      {{"pack", "-o", "x"}, "pack takes one TEXT (or '-' for standard input)"},
      {{"pack", "a", "-o", "x", "-o", "y"}, "option '-o' given twice"},
      {{"check", "a", "b"}, "check takes one DIR"},
      {{"check", "--all"}, "unknown option '--all'"},
  };
  for (const Case& c : cases) {
    RunResult result = work.run(c.arguments);
    // The first element of an empty vector must not be read, so the case without arguments gets a
    // label of its own. Several cases share a label such as "dump"; the expected message tells
    // them apart.
    std::string label = c.arguments.empty() ? "(none)" : c.arguments[0];
    expectExit(result, 2, label);
    EXPECT_EQ(result.out, "") << label;
    EXPECT_EQ(result.err, "starmap-files: " + c.error + hint) << label;
  }

  // Here the directory "data" is missing too, not just the file, so the expected reason comes from
  // a different helper than for a missing file in an existing directory.
  RunResult missing = work.run({"dump", "data/INBOX.ZIP"});
  expectExit(missing, 1, "dump of a missing file");
  EXPECT_EQ(missing.err, "starmap-files: cannot read data/INBOX.ZIP: " +
                             tool_runner::pathNotFoundReason() + "\n");
  // The file is a bare 4-byte header that places section 2 at byte 9, beyond its own end. Its name
  // already tells the kind, so dump gets as far as reading it.
  work.put("starmap.bin", withHeader(9, ""));
  RunResult damaged = work.run({"dump", "starmap.bin"});
  expectExit(damaged, 1, "dump of a damaged store");
  // The damage must be found before the first line is printed, so that no partial dump can be
  // taken for a whole one.
  EXPECT_EQ(damaged.out, "");
  EXPECT_EQ(damaged.err,
            "starmap-files: starmap.bin is damaged: section 2 begins at byte 9 "
            "of a 4-byte file. starmap-merge would not load it.\n");
}

}  // namespace
