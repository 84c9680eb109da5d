// End-to-end runs of the real binary in scratch working directories: exact
// console bytes, store bytes and log bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/summary_text.h"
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
using summary_text::Summary;
using summary_text::summaryLines;
using tool_runner::RunOptions;
using tool_runner::RunResult;

// The tests lay out a working directory with stores and an inbox, run the merge binary there as a
// child process, and compare how it ended, its console text and the files it left. Input bytes
// come from the fixtures builders, and limits, signals or a user id reach the child through
// RunOptions. Expected console text is joined from these constants, the summary text and
// mergedRun. The table tests build a new WorkDir for each case, so no case sees another's files.
// Where a snapshot is compared, it has to be taken after the last input is put and before the run
// starts.
constexpr char DONE[] = "Done. Press any key to continue.";
// The early stops end on this shorter prompt and a finished run on DONE, so a comparison of the
// whole output also tells which way the run ended. Neither prompt has a line end after it.
constexpr char PRESS_ANY_KEY[] = "Press any key to continue.";
constexpr char IMPORTING_STARMAP[] = "Importing starmap entries.\r\n";
constexpr char IMPORTING_GUIDE[] = "Importing guide entries.\r\n";
// Both messages appear together only when the starmap store could be prepared. A save that fails
// on the starmap store prints the first line alone, so the FailedSave and ReadOnlyStore tests
// spell out their own endings instead of using this.
constexpr char SAVING_BOTH[] = "Saving starmap.\r\nSaving guide.\r\n";

// A scratch working directory for one run of the tool.
class WorkDir : public tool_runner::WorkDir {
 public:
  // May be called again on the same object: the next run then starts from the files that the last
  // one left, which the rerun after a killed save and the third run of TwoRuns depend on.
  RunResult run(const RunOptions& options = {}) const {
    return runBinary(tool_runner::toolBinary(), options);
  }
};

// The run ended by exit with `status` and wrote nothing to standard error.
void expectEnd(const RunResult& result, int status, const std::string& label) {
  // These checks are nonfatal on purpose of use: after a wrong end the caller still goes on to
  // compare console text and files, and one failing run shows all its differences at once. The
  // label tells the cases of a table apart.
  EXPECT_TRUE(result.end.exited)
      << label << ": " << tool_runner::describe(result.end);
  EXPECT_EQ(result.end.status, status) << label;
  EXPECT_EQ(result.err, "") << label;
}

// The end of a run that merged and saved: the summary, both saving
// messages, the closing prompt.
std::string mergedRun(const Summary& s) {
  // The importing messages are left to the caller, because replacement notices, warnings about
  // logs and inbox errors fall between or after them and differ from case to case.
  return summaryLines(s) + SAVING_BOTH + DONE;
}

// A small pair of stores that most runs start from.
const std::string STARMAP =
    starmapStore({star(1.0, "Alpha")}, {star(10.0, "Old ten")});
// There is one record here and no section 2, so runs from this pair leave the GO1 counts out of
// their expected summary. In STARMAP, key 1.0 lies in section 1, where an inbox label with that
// key is a duplicate, and key 10.0 in section 2, where an inbox label replaces it.
const std::string GUIDE = guideStore({note(1.0, "First note")});

// ---------------------------------------------------------------------------
// Early stops: a store that is missing or damaged.

struct EarlyStopCase {
  const char* label;
  // Pairs of a path relative to the working directory and the bytes to put there.
  std::vector<std::pair<std::string, std::string>> files;
  // Directories to create, used to place one where the tool expects a file.
  std::vector<std::string> dirs;
  // The whole console output, compared byte for byte.
  std::string out;
};

// The snapshot comparison does most of the work: it fails if a store is rewritten, a log is
// created, or a log from an earlier run is emptied. With no data directory at all both stores are
// missing, and the message names the starmap store.
TEST(EarlyStop, MissingOrDamagedStoreStopsBeforeAnythingIsWritten) {
  // A sound inbox with something to import in both sections. Where a case includes it, the run has
  // work it could do, so unchanged files show that the stop came first.
  const std::string inboxBytes = inbox({star(2.0, "Two")}, {note(2.0, "Two")});
  const std::string earlierLog = "from an earlier run\r\n";
  const std::string damagedStarmap = "data\\starmap.bin is damaged: ";
  const std::string damagedGuide = "data\\guide.bin is damaged: ";
  const std::string stop = std::string("\r\n") + PRESS_ANY_KEY;
  // The lengths in the messages follow from the record sizes: a label record takes 32 bytes and a
  // comment record 84, behind a 4-byte header. Five labels make 4 + 5 * 32 = 164 bytes and two
  // comments 4 + 2 * 84 = 172. Section 2 can begin at byte 4 at the earliest, which means an empty
  // section 1, so 0, 2 and 3 are refused. Strings with NUL bytes in them carry an explicit length,
  // since a plain literal would end at the first NUL.
  const std::vector<EarlyStopCase> cases = {
      {"no data directory",
       {{"labels.log", earlierLog}},
       {},
       "Missing data\\starmap.bin." + stop},
      {"no starmap store",
       {{"data/guide.bin", GUIDE}, {"data/INBOX.ZIP", inboxBytes}},
       {},
       "Missing data\\starmap.bin." + stop},
      {"starmap store is a directory",
       {{"data/guide.bin", GUIDE}, {"data/INBOX.ZIP", inboxBytes}},
       {"data/starmap.bin"},
       "Missing data\\starmap.bin." + stop},
      {"no guide store",
       {{"data/starmap.bin", STARMAP},
        {"data/INBOX.ZIP", inboxBytes},
        {"comments.log", earlierLog}},
       {},
       "Missing data\\guide.bin." + stop},
      {"starmap store of 1 byte",
       {{"data/starmap.bin", "\x04"}, {"data/guide.bin", GUIDE}},
       {},
       damagedStarmap +
           "the file is 1 byte long, too short for its 4-byte header." + stop},
      {"starmap store of 3 bytes",
       {{"data/starmap.bin", std::string("\x04\x00\x00", 3)},
        {"data/guide.bin", GUIDE}},
       {},
       damagedStarmap +
           "the file is 3 bytes long, too short for its 4-byte header." + stop},
      {"starmap sectionOffset 0",
       {{"data/starmap.bin", withHeader(0, bytesOf({star(1.0, "One")}))},
        {"data/guide.bin", GUIDE}},
       {},
       damagedStarmap +
           "section 2 begins at byte 0, inside the 4-byte header." + stop},
      {"starmap sectionOffset 3",
       {{"data/starmap.bin", withHeader(3, bytesOf({star(1.0, "One")}))},
        {"data/guide.bin", GUIDE}},
       {},
       damagedStarmap +
           "section 2 begins at byte 3, inside the 4-byte header." + stop},
      {"starmap sectionOffset beyond the end",
       {{"data/starmap.bin",
         withHeader(500,
                    bytesOf({star(1.0, "A"), star(2.0, "B"), star(3.0, "C"),
                             star(4.0, "D"), star(5.0, "E")}))},
        {"data/guide.bin", GUIDE},
        {"data/INBOX.ZIP", inboxBytes}},
       {},
       damagedStarmap + "section 2 begins at byte 500 of a 164-byte file." +
           stop},
      {"guide store of 2 bytes",
       {{"data/starmap.bin", STARMAP},
        {"data/guide.bin", std::string("\x04\x00", 2)},
        {"data/INBOX.ZIP", inboxBytes}},
       {},
       damagedGuide +
           "the file is 2 bytes long, too short for its 4-byte header." + stop},
      {"guide sectionOffset 2",
       {{"data/starmap.bin", STARMAP},
        {"data/guide.bin", withHeader(2, bytesOf({note(1.0, "One")}))}},
       {},
       damagedGuide + "section 2 begins at byte 2, inside the 4-byte header." +
           stop},
      {"guide sectionOffset beyond the end",
       {{"data/starmap.bin", STARMAP},
        {"data/guide.bin",
         withHeader(1000, bytesOf({note(1.0, "One"), note(2.0, "Two")}))}},
       {},
       damagedGuide + "section 2 begins at byte 1000 of a 172-byte file." +
           stop},
  };

  for (const EarlyStopCase& c : cases) {
    WorkDir work;
    for (const auto& [name, bytes] : c.files) work.put(name, bytes);
    for (const std::string& dir : c.dirs) work.makeDir(dir);
    auto before = work.snapshot();

    RunResult result = work.run();

    expectEnd(result, 1, c.label);
    EXPECT_EQ(result.out, c.out) << c.label;
    EXPECT_EQ(work.snapshot(), before) << c.label;
  }
}

// The header value 0x80000000 is 2147483648, one more than the largest signed 32-bit number,
// 2147483647. This refusal has its own message, different from the one for an offset past the end
// of the file.
TEST(EarlyStop, SectionOffsetAboveSigned32BitRangeIsDamaged) {
  // A sparse file long enough that the header lies within it.
  WorkDir work;
  work.put("data/starmap.bin", withHeader(0x80000000u, ""));
  // Growing the file to 64 bytes past the offset leaves the limit as the one reason to refuse it.
  // With a short file the offset would lie beyond the end as well, and the case would no longer
  // test the limit. The added bytes read as zeros.
  fs::resize_file(work.path() / "data/starmap.bin", 0x80000000u + 64);
  work.put("data/guide.bin", GUIDE);
  auto before = work.snapshot();

  RunResult result = work.run();

  expectEnd(result, 1, "sectionOffset above 2^31 - 1");
  EXPECT_EQ(result.out,
            "data\\starmap.bin is damaged: section 2 begins at byte "
            "2147483648, beyond the 2147483647-byte limit of a store "
            "header.\r\n" +
                std::string(PRESS_ANY_KEY));
  EXPECT_EQ(work.snapshot(), before);
}

// ---------------------------------------------------------------------------
// Runs without an inbox, and empty stores.

TEST(MissingInbox, EndsTheRunAndTouchesNoFile) {
  struct Case {
    const char* label;
    // A directory under the inbox's name has to count as no inbox, with the same message and
    // status 0.
    bool inboxIsDirectory;
  };
  for (Case c : {Case{"no inbox", false}, Case{"inbox is a directory", true}}) {
    WorkDir work;
    work.put("data/starmap.bin", STARMAP);
    work.put("data/guide.bin", GUIDE);
    // All three logs exist beforehand, so that a run which opened, and thereby emptied, one of
    // them without having a line to write would change the snapshot.
    work.put("labels.log", "earlier labels\r\n");
    work.put("duplicates.err", "earlier duplicates\r\n");
    work.put("comments.log", "earlier comments\r\n");
    if (c.inboxIsDirectory) work.makeDir("data/INBOX.ZIP");
    auto before = work.snapshot();

    RunResult result = work.run();

    expectEnd(result, 0, c.label);
    // The message spells the name in lower case and with a backslash, whatever the spelling of the
    // file on disk. A missing inbox is a normal end, unlike a missing store, which gives status 1.
    EXPECT_EQ(result.out, "data\\inbox.zip not found.\r\n" + std::string(DONE))
        << c.label;
    EXPECT_EQ(work.snapshot(), before) << c.label;
  }
}

// Zero is the one length below the 4-byte header that is accepted; stores of 1, 2 and 3 bytes are
// damaged, as the EarlyStop table has it. After the save each store has a header and one record: 4
// + 32 = 36 bytes for the starmap and 4 + 84 = 88 for the guide.
TEST(EmptyStores, ZeroByteStoresLoadAsEmptyAndSaveWithHeaderFour) {
  WorkDir work;
  work.put("data/starmap.bin", "");
  work.put("data/guide.bin", "");
  work.put("data/INBOX.ZIP", inbox({star(1.5, "New")}, {note(7.0, "Hello")}));

  RunResult result = work.run();

  expectEnd(result, 0, "zero-byte stores");
  // One of the two messages is turned into a std::string because two char arrays cannot be joined
  // with +. The same form recurs in the expected texts below.
  EXPECT_EQ(result.out,
            IMPORTING_STARMAP + std::string(IMPORTING_GUIDE) +
                mergedRun({.labels = 1, .comments = 1, .g1 = 1, .n1 = 1}));
  EXPECT_EQ(work.get("data/starmap.bin"), starmapStore({star(1.5, "New")}));
  EXPECT_EQ(work.get("data/guide.bin"), guideStore({note(7.0, "Hello")}));
}

// Without an inbox the run ends before the save, so the empty files must not gain even a header.
TEST(EmptyStores, ZeroByteStoresWithoutInboxStayZeroBytes) {
  WorkDir work;
  work.put("data/starmap.bin", "");
  work.put("data/guide.bin", "");

  RunResult result = work.run();

  expectEnd(result, 0, "zero-byte stores, no inbox");
  EXPECT_EQ(result.out, "data\\inbox.zip not found.\r\n" + std::string(DONE));
  EXPECT_EQ(work.names("data"),
            (std::set<std::string>{"starmap.bin", "guide.bin"}));
  EXPECT_EQ(work.get("data/starmap.bin"), "");
  EXPECT_EQ(work.get("data/guide.bin"), "");
}

// ---------------------------------------------------------------------------
// Names found without regard to case.

TEST(CaseInsensitiveNames, FindsDirectoryStoresInboxAndLogsInAnyCase) {
  struct Case {
    const char* label;
    // These are the names as they stand on disk. The tool has to find them by its own spelling,
    // and the checks then look for them under these names.
    const char* dataDir;
    const char* starmapName;
    const char* guideName;
    const char* inboxName;
    const char* labelsLogName;  // of the log an earlier run left
  };
  const Case cases[] = {
      {"lower-case inbox", "data", "starmap.bin", "guide.bin", "inbox.zip",
       "labels.log"},
      {"mixed-case directory", "Data", "starmap.bin", "guide.bin", "INBOX.ZIP",
       "LABELS.LOG"},
      {"every name in another case", "DATA", "Starmap.Bin", "GUIDE.BIN",
       "Inbox.Zip", "Labels.Log"},
  };
  for (const Case& c : cases) {
    WorkDir work;
    std::string data = std::string(c.dataDir) + "/";
    work.put(data + c.starmapName, STARMAP);
    work.put(data + c.guideName, GUIDE);
    work.put(data + c.inboxName,
             inbox({star(1.0, "Other alpha"), star(2.0, "Two")},
                   {note(2.0, "Second")}));
    work.put(c.labelsLogName, "earlier labels\r\n");

    RunResult result = work.run();

    expectEnd(result, 0, c.label);
    // The inbox label at key 1.0 meets Alpha and counts as a duplicate, so one label of two is
    // imported. The guide count goes from 1 to 2, while s1 stays at 1: new labels are counted in
    // n1 and not in the section they are later merged into.
    EXPECT_EQ(result.out, IMPORTING_STARMAP + std::string(IMPORTING_GUIDE) +
                              mergedRun({.labels = 1,
                                         .comments = 1,
                                         .g1 = 2,
                                         .maxG1 = 1025,
                                         .s1 = 1,
                                         .max1 = 1025,
                                         .o1 = 1,
                                         .maxO1 = 1,
                                         .n1 = 1}))
        << c.label;
    // The existing files keep their names; new logs get the names as
    // the tool spells them.
    EXPECT_EQ(work.names(),
              (std::set<std::string>{c.dataDir, c.labelsLogName,
                                     "duplicates.err", "comments.log"}))
        << c.label;
    // A tool that replaced a store under its own spelling would leave a second file beside the
    // first here, on a file system that tells case apart.
    EXPECT_EQ(work.names(c.dataDir),
              (std::set<std::string>{c.starmapName, c.guideName, c.inboxName}))
        << c.label;
    // The log of the earlier run is found under its other spelling and emptied before the first
    // line is written, so the old text is gone.
    EXPECT_EQ(work.get(c.labelsLogName), "Two added.\r\n") << c.label;
    EXPECT_EQ(work.get("duplicates.err"),
              "Duplicate starmap entry 'Other alpha' already exists as "
              "'Alpha'- Keeping 'Alpha'.\r\n")
        << c.label;
    EXPECT_EQ(work.get("comments.log"), "Second \r\n") << c.label;
    EXPECT_EQ(work.get(data + c.starmapName),
              starmapStore({star(1.0, "Alpha"), star(2.0, "Two")},
                           {star(10.0, "Old ten")}))
        << c.label;
    EXPECT_EQ(work.get(data + c.guideName),
              guideStore({note(1.0, "First note"), note(2.0, "Second")}))
        << c.label;
  }
}

// The two inboxes differ in content, so the console text alone tells which one was opened.
TEST(CaseInsensitiveNames, ExactNameWinsElseFirstInByteOrder) {
  struct Case {
    const char* label;
    const char* chosen;  // holds an inbox with one new label
    const char* other;   // holds an inbox with a wrong header
  };
  // In the second case neither name is the tool's own INBOX.ZIP. The names differ at the first
  // byte, and 'I' (0x49) comes before 'i' (0x69), so Inbox.zip is chosen.
  const Case cases[] = {
      {"exact name present", "INBOX.ZIP", "inbox.zip"},
      {"no exact name", "Inbox.zip", "inbox.ZIP"},
  };
  for (const Case& c : cases) {
    // Two names that differ only in case cannot share a Windows directory;
    // wine, given them, opens the one it lists first.
    if (std::string_view(c.chosen) == "Inbox.zip") {
      SKIP_UNDER_WINE("the choice between names that differ only in case");
    }
    WorkDir work;
    work.put("data/starmap.bin", STARMAP);
    work.put("data/guide.bin", GUIDE);
    work.put(std::string("data/") + c.chosen, inbox({star(2.0, "Two")}));
    // This header is wrong in case. Opening this file would print the message about an invalid
    // inbox and import no label, which the expected output rules out.
    work.put(std::string("data/") + c.other, "starmap_GUIDE___");

    RunResult result = work.run();

    expectEnd(result, 0, c.label);
    EXPECT_EQ(result.out, IMPORTING_STARMAP + std::string(IMPORTING_GUIDE) +
                              mergedRun({.labels = 1,
                                         .g1 = 1,
                                         .maxG1 = 1025,
                                         .s1 = 1,
                                         .max1 = 1025,
                                         .o1 = 1,
                                         .maxO1 = 1,
                                         .n1 = 1}))
        << c.label;
  }
}

// ---------------------------------------------------------------------------
// A complete import.

TEST(CompleteImport, ConsoleStoresAndLogsHoldExactlyTheRunsWork) {
  WorkDir work;
  // Section 1 out of key order: the save writes it sorted.
  work.put(
      "data/starmap.bin",
      starmapStore({star(3.0, "Gamma"), star(1.0, "Alpha"), star(2.0, "Beta")},
                   {star(50.0, "Old\nfifty"), star(10.0, "Old ten"),
                    star("Removed:", "Gone"), star(20.0, "Twenty"),
                    star(30.0, ""), star(40.0, "Kept")}));
  // Section 2 holds two identical stale notes, one "Removed:" record and one note that the inbox
  // does not touch. Only the last may still be in section 2 after the save.
  work.put("data/guide.bin",
           guideStore({note(1.0, "First note"), note(2.0, "Second note")},
                      {note(3.0, "Stale note"), note("Removed:", "Gone note"),
                       note(3.0, "Stale note"), note(4.0, "Kept note")}));
  // 76 bytes fill the comment field to its end and leave no room for a NUL, so a reader that
  // relied on a terminator would run on into the next record.
  const std::string fullComment(76, 'c');
  work.put("data/INBOX.ZIP",
           inbox(
               {
                   star(10.0, "New ten"),  // replaces a section-2 label
                   star(20.0, "Twenty"),   // same label: no message
                   star(30.0, "Thirty"),   // cleared in the file: dropped
                   star(2.000001, "Beta prime"),    // near Beta: duplicate
                   star(1.0, "Alpha"),              // same label: no line
                   star(0.5, "Line\nbreak"),        // LF becomes CR LF
                   star(0.25, "Carriage\rreturn"),  // CR stays single
                   star(5.0, "ABCDEFGHIJKLMNOPQRSTUVWX"),  // no NUL
                   star(6.0, std::string("Nul\0hidden", 10)),
                   star(50.0, "New\nfifty"),
                   star(10.0, "Again ten"),  // cleared in this run: dropped
               },
               {
                   note(3.0, "Stale note"),  // clears both section-2 copies
                   note(1.0, "First note"),  // already in section 1
                   note(5.0, "Line\nnote"),
                   note(6.0, fullComment),
               }));

  RunResult result = work.run();

  expectEnd(result, 0, "complete import");
  // Of the eleven labels seven are added, two are duplicates (2.000001 and 1.0) and two are
  // dropped (30.0 and the second 10.0). The maxima show how tables are sized: section 1 gets room
  // for 1024 records beyond those loaded, so 2 guide records give 1026 and 3 labels give 1027,
  // while section 2 gets just what was loaded, 4 and 6. Guide entries end at 2 + 3 = 5. The first
  // two summary lines have a space before their line end, and the later lines of the same names
  // have none.
  EXPECT_EQ(result.out,
            "Importing starmap entries.\r\n"
            "'Old ten' has been replaced by 'New ten'.\r\n"
            "'Old\r\nfifty' has been replaced by 'New\r\nfifty'.\r\n"
            "Importing guide entries.\r\n"
            "Merging new and existing starmaps.\r\n"
            "7 labels imported.\r\n"
            "3 comments imported.\r\n"
            "numG1Entries: 5 \r\n"
            "maxG1Entries: 1026 \r\n"
            "num1Entries: 3\r\n"
            "max1Entries: 1027\r\n"
            "numGO1Entries: 4\r\n"
            "maxGO1Entries: 4\r\n"
            "numG1Entries: 5\r\n"
            "maxG1Entries: 1026\r\n"
            "numO1Entries: 6\r\n"
            "maxO1Entries: 6\r\n"
            "numN1Entries: 7\r\n"
            "maxN1Entries: 1024\r\n"
            "Saving starmap.\r\n"
            "Saving guide.\r\n"
            "Done. Press any key to continue.");
  // Section 1 is the three loaded labels and the seven new ones, sorted by key. From section 2 the
  // records 10.0, 20.0 and 50.0 are gone because the inbox brought those keys, 30.0 because its
  // label was empty, and "Removed:" because of its key.
  EXPECT_EQ(
      work.get("data/starmap.bin"),
      starmapStore(
          {star(0.25, "Carriage\rreturn"), star(0.5, "Line\nbreak"),
           star(1.0, "Alpha"), star(2.0, "Beta"), star(3.0, "Gamma"),
           star(5.0, "ABCDEFGHIJKLMNOPQRSTUVWX"),
           star(6.0, std::string("Nul\0hidden", 10)), star(10.0, "New ten"),
           star(20.0, "Twenty"), star(50.0, "New\nfifty")},
          {star(40.0, "Kept")}));
  // Guide records are not sorted: the loaded ones keep their order and new ones follow in inbox
  // order. The stale note moves to section 1 once, although section 2 had it twice.
  EXPECT_EQ(work.get("data/guide.bin"),
            guideStore({note(1.0, "First note"), note(2.0, "Second note"),
                        note(3.0, "Stale note"), note(5.0, "Line\nnote"),
                        note(6.0, fullComment)},
                       {note(4.0, "Kept note")}));
  // Console and log text differ from the stored bytes: LF is written as CR LF, a lone CR stays,
  // and a label is shown only up to its first NUL. The store checked above still holds all ten
  // bytes of the label with the NUL in it.
  EXPECT_EQ(work.get("labels.log"),
            "New ten added.\r\n"
            "Twenty added.\r\n"
            "Line\r\nbreak added.\r\n"
            "Carriage\rreturn added.\r\n"
            "ABCDEFGHIJKLMNOPQRSTUVWX added.\r\n"
            "Nul added.\r\n"
            "New\r\nfifty added.\r\n");
  // Two inbox labels were duplicates, but the one whose label equals the stored label leaves no
  // line.
  EXPECT_EQ(work.get("duplicates.err"),
            "Duplicate starmap entry 'Beta prime' already exists as 'Beta'- "
            "Keeping 'Beta'.\r\n");
  EXPECT_EQ(work.get("comments.log"),
            "Stale note \r\nLine\r\nnote \r\n" + fullComment + " \r\n");
  EXPECT_EQ(work.names("data"),
            (std::set<std::string>{"starmap.bin", "guide.bin", "INBOX.ZIP"}));
}

// A save writes a new file and puts it in the place of the old store, so the old permission bits
// survive only if they are carried over. The two stores get different modes, 0600 and 0644, so
// that no single default mode could pass for both.
TEST(CompleteImport, ReplacedStoresKeepTheirPermissionBits) {
  SKIP_UNDER_WINE("POSIX permission bits are no property of a Windows file");
  WorkDir work;
  work.put("data/starmap.bin", STARMAP);
  work.put("data/guide.bin", GUIDE);
  work.put("data/INBOX.ZIP", inbox({star(2.0, "Two")}, {note(2.0, "Two")}));
  const fs::perms starmapMode = fs::perms::owner_read | fs::perms::owner_write;
  const fs::perms guideMode =
      starmapMode | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(work.path() / "data/starmap.bin", starmapMode);
  fs::permissions(work.path() / "data/guide.bin", guideMode);

  RunResult result = work.run();

  expectEnd(result, 0, "stores with their own modes");
  EXPECT_EQ(work.get("data/starmap.bin"),
            starmapStore({star(1.0, "Alpha"), star(2.0, "Two")},
                         {star(10.0, "Old ten")}));
  EXPECT_EQ(fs::status(work.path() / "data/starmap.bin").permissions(),
            starmapMode);
  EXPECT_EQ(fs::status(work.path() / "data/guide.bin").permissions(),
            guideMode);
}

// ---------------------------------------------------------------------------
// Inboxes that end early, and inboxes that import nothing.

TEST(IncompleteInbox, KeepsLogLinesAndLeavesStoresUnwritten) {
  const auto two = star(2.0, "Two");
  const auto newTen = star(10.0, "New ten");
  const auto noteTwo = note(2.0, "Note two");
  const auto noteThree = note(3.0, "Note three");
  const std::string earlierLabels = "earlier labels\r\n";
  struct Case {
    const char* label;
    std::string inboxBytes;
    std::string out;  // between the start and "Done."
    // The whole log after the run. When no label was added it is still the earlier text, because
    // the log is opened only for its first line.
    std::string labelsLog;
    std::string commentsLog;  // "" when not created
  };
  // Cutting one byte off the end damages just the last record. With the label cut, "New ten" is
  // neither announced as a replacement nor logged, while "Two" before it is. With the comment cut,
  // "Note two" is logged and "Note three" is not. The header case has 6 of the 8 header bytes.
  const std::vector<Case> cases = {
      {"header cut short", "STARMA",
       "It looks like inbox.zip is incomplete. (Missing header)\r\n",
       earlierLabels, ""},
      {"no guide marker", inboxWithoutMarker({two, newTen}),
       std::string(IMPORTING_STARMAP) +
           "'Old ten' has been replaced by 'New ten'.\r\n"
           "It looks like inbox.zip is incomplete. (Missing entry)\r\n",
       "Two added.\r\nNew ten added.\r\n", ""},
      {"label cut short", truncateBy(inboxWithoutMarker({two, newTen}), 1),
       std::string(IMPORTING_STARMAP) +
           "It looks like inbox.zip is incomplete. (Missing label)\r\n",
       "Two added.\r\n", ""},
      {"comment cut short", truncateBy(inbox({two}, {noteTwo, noteThree}), 1),
       std::string(IMPORTING_STARMAP) + IMPORTING_GUIDE +
           "It looks like inbox.zip is missing part of the guide section.\r\n",
       "Two added.\r\n", "Note two \r\n"},
  };
  for (const Case& c : cases) {
    WorkDir work;
    work.put("data/starmap.bin", STARMAP);
    work.put("data/guide.bin", GUIDE);
    work.put("data/INBOX.ZIP", c.inboxBytes);
    work.put("labels.log", earlierLabels);
    work.put("duplicates.err", "earlier duplicates\r\n");

    RunResult result = work.run();

    expectEnd(result, 0, c.label);
    EXPECT_EQ(result.out, c.out + DONE) << c.label;
    EXPECT_EQ(work.get("data/starmap.bin"), STARMAP) << c.label;
    EXPECT_EQ(work.get("data/guide.bin"), GUIDE) << c.label;
    EXPECT_EQ(work.get("labels.log"), c.labelsLog) << c.label;
    // None of these inboxes brings a key that is already in section 1, so the duplicates log must
    // not be opened at all.
    EXPECT_EQ(work.get("duplicates.err"), "earlier duplicates\r\n") << c.label;
    // Reading alone cannot tell a missing log from an empty one, since both give an empty string
    // here, so its existence is checked separately.
    EXPECT_EQ(work.has("comments.log"), !c.commentsLog.empty()) << c.label;
    EXPECT_EQ(work.get("comments.log"), c.commentsLog) << c.label;
    EXPECT_EQ(work.names("data"),
              (std::set<std::string>{"starmap.bin", "guide.bin", "INBOX.ZIP"}))
        << c.label;
  }
}

// A complete but wrong header is treated differently from one cut short: the run reports it, then
// still prints the summary and saves, whereas the short header in the IncompleteInbox table leaves
// the stores unwritten. The stores are therefore chosen so that a rewrite changes their bytes.
TEST(ImportOfNothing, StillSummarisesAndRewritesBothStores) {
  struct Case {
    const char* label;
    std::string inboxBytes;
    std::string out;  // before the summary
  };
  const std::vector<Case> cases = {
      {"wrong header", "starmap_" + bytesOf({star(4.0, "Four")}),
       "It looks like inbox.zip is invalid or corrupt. (Header doesn't say "
       "'STARMAP_')\r\n"},
      {"sections without items", inbox({}),
       std::string(IMPORTING_STARMAP) + IMPORTING_GUIDE},
  };
  for (const Case& c : cases) {
    WorkDir work;
    // Two trailing bytes too few for a record: not loaded, not saved.
    work.put(
        "data/starmap.bin",
        starmapStore({star(3.0, "Gamma"), star(1.0, "Alpha"), star(2.0, "")},
                     {star("Removed:", "Gone"), star(9.0, ""),
                      star(8.0, "Eight"), star(7.0, "Seven")}) +
            "xy");
    // The guide notes stand in descending key order, which the save has to keep, and section 2 has
    // a cleared and a "Removed:" record, which it has to drop.
    work.put("data/guide.bin", guideStore({note(2.0, "B"), note(1.0, "A")},
                                          {note(1.0, ""), note("Removed:", "X"),
                                           note(5.0, "E")}));
    work.put("data/INBOX.ZIP", c.inboxBytes);

    RunResult result = work.run();

    expectEnd(result, 0, c.label);
    // The counts are those of the loaded records, before anything is dropped: o1 is 4 although
    // only Seven and Eight are saved, and go1 is 3 although one note is.
    EXPECT_EQ(result.out, c.out + mergedRun({.g1 = 2,
                                             .maxG1 = 1026,
                                             .s1 = 3,
                                             .max1 = 1027,
                                             .go1 = 3,
                                             .maxGO1 = 3,
                                             .o1 = 4,
                                             .maxO1 = 4}))
        << c.label;
    // Section 1 whole and sorted, cleared records included; section 2
    // sorted and without cleared or "Removed:" records. Guide order kept.
    EXPECT_EQ(
        work.get("data/starmap.bin"),
        starmapStore({star(1.0, "Alpha"), star(2.0, ""), star(3.0, "Gamma")},
                     {star(7.0, "Seven"), star(8.0, "Eight")}))
        << c.label;
    EXPECT_EQ(work.get("data/guide.bin"),
              guideStore({note(2.0, "B"), note(1.0, "A")}, {note(5.0, "E")}))
        << c.label;
    // No log line fell due, so not one of the three logs may have been created.
    EXPECT_EQ(work.names(), (std::set<std::string>{"data"})) << c.label;
  }
}

// ---------------------------------------------------------------------------
// The run logs.

TEST(RunLogs, OpenedLogHoldsOnlyThisRunsLinesOthersKeepEarlierFiles) {
  WorkDir work;
  work.put("data/starmap.bin", STARMAP);
  work.put("data/guide.bin", GUIDE);
  // A duplicate with the same label opens duplicates.err but writes no
  // line; nothing is added, so labels.log and comments.log stay closed.
  work.put("data/INBOX.ZIP",
           inbox({star(1.0, "Alpha")}, {note(1.0, "First note")}));
  work.put("labels.log", "earlier labels\r\n");
  work.put("duplicates.err", "earlier duplicates\r\n");
  work.put("comments.log", "earlier comments\r\n");

  RunResult result = work.run();

  expectEnd(result, 0, "nothing added");
  EXPECT_EQ(result.out, IMPORTING_STARMAP + std::string(IMPORTING_GUIDE) +
                            mergedRun({.g1 = 1,
                                       .maxG1 = 1025,
                                       .s1 = 1,
                                       .max1 = 1025,
                                       .o1 = 1,
                                       .maxO1 = 1}));
  // The log exists but is empty: opening it discarded the earlier text, and no line followed. The
  // other two logs were not opened and keep theirs.
  EXPECT_TRUE(work.has("duplicates.err"));
  EXPECT_EQ(work.get("duplicates.err"), "");
  EXPECT_EQ(work.get("labels.log"), "earlier labels\r\n");
  EXPECT_EQ(work.get("comments.log"), "earlier comments\r\n");
}

// The inbox gives every log two lines, so a tool that tried and warned again at the second line
// would print the warning twice and fail the comparison of the output.
TEST(RunLogs, LogThatCannotBeCreatedWarnsOnceAndTheRunCompletes) {
  struct Case {
    const char* logName;
    bool inGuideSection;  // where its first line falls due
  };
  const Case cases[] = {
      {"labels.log", false}, {"duplicates.err", false}, {"comments.log", true}};
  // What each log holds when it can be written. For each case the two logs that are not blocked
  // are compared with this.
  const std::map<std::string, std::string> lines = {
      {"labels.log", "Two added.\r\nThree added.\r\n"},
      {"duplicates.err",
       "Duplicate starmap entry 'Other' already exists as 'Alpha'- Keeping "
       "'Alpha'.\r\n"
       "Duplicate starmap entry 'Another' already exists as 'Alpha'- "
       "Keeping 'Alpha'.\r\n"},
      {"comments.log", "Note two \r\nNote three \r\n"},
  };
  for (const Case& c : cases) {
    WorkDir work;
    work.put("data/starmap.bin", STARMAP);
    work.put("data/guide.bin", GUIDE);
    work.put("data/INBOX.ZIP",
             inbox({star(2.0, "Two"), star(1.0, "Other"), star(3.0, "Three"),
                    star(1.0, "Another")},
                   {note(2.0, "Note two"), note(3.0, "Note three")}));
    // A directory in the way of the log file.
    work.makeDir(c.logName);

    RunResult result = work.run();

    const std::string warning =
        "Could not create " + std::string(c.logName) + ".\r\n";
    expectEnd(result, 0, c.logName);
    // The warning appears where the first line of that log falls due: after the starmap message
    // for labels and duplicates, after the guide message for comments. The counts are the same in
    // all three cases, since a missing log does not hold back the import.
    EXPECT_EQ(result.out,
              IMPORTING_STARMAP + (c.inGuideSection ? "" : warning) +
                  IMPORTING_GUIDE + (c.inGuideSection ? warning : "") +
                  mergedRun({.labels = 2,
                             .comments = 2,
                             .g1 = 3,
                             .maxG1 = 1025,
                             .s1 = 1,
                             .max1 = 1025,
                             .o1 = 1,
                             .maxO1 = 1,
                             .n1 = 2}))
        << c.logName;
    EXPECT_TRUE(fs::is_directory(work.path() / c.logName)) << c.logName;
    for (const auto& [name, expected] : lines) {
      if (name == c.logName) continue;
      EXPECT_EQ(work.get(name), expected) << c.logName << ": " << name;
    }
    EXPECT_EQ(
        work.get("data/starmap.bin"),
        starmapStore({star(1.0, "Alpha"), star(2.0, "Two"), star(3.0, "Three")},
                     {star(10.0, "Old ten")}))
        << c.logName;
  }
}

// ---------------------------------------------------------------------------
// Writes that fail: a file size limit on the child.

std::vector<StarmapEntry> numberedStars(int count, const std::string& text) {
  // Keys rise from 100.0, above the key 1.0 in the stores of these tests, so the records come out
  // of the sorted save in this order behind the loaded one. An empty text gives the distinct
  // labels "Star 0", "Star 1" and so on; any other text is used for every record.
  std::vector<StarmapEntry> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(
        star(100.0 + i, text.empty() ? "Star " + std::to_string(i) : text));
  }
  return out;
}

std::vector<GuideEntry> numberedNotes(int count) {
  std::vector<GuideEntry> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(note(100.0 + i, "Note " + std::to_string(i)));
  }
  return out;
}

// The labels.log that a run writes when it adds all these labels in this order. The line ends
// inside a label are doubled to CR LF just as the tool does, which the size of the log in the
// FailedSave table depends on.
std::string addedLines(const std::vector<StarmapEntry>& records) {
  std::string out;
  for (const StarmapEntry& r : records) {
    std::string text(shownText(r.label, LABEL_SIZE));
    std::string line;
    for (char ch : text)
      line += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    out += line + " added.\r\n";
  }
  return out;
}

// Line breaks inside a comment are not turned into CR LF here, so this gives the right log only
// for comments without them, such as those of numberedNotes.
std::string commentLines(const std::vector<GuideEntry>& records) {
  std::string out;
  for (const GuideEntry& r : records) {
    out += std::string(shownText(r.comment, COMMENT_SIZE)) + " \r\n";
  }
  return out;
}

TEST(FailedSave, WriteBeyondTheFileSizeLimitKeepsTheOldStore) {
  // The limit holds for each file by itself and not for their sum. It lies between the store sizes
  // of the table, so each case pushes one chosen file over it.
  constexpr std::uint64_t LIMIT = 300;
  const std::string tooLarge = tool_runner::fileSizeLimitReason();
  const std::string starmapBefore = starmapStore({star(1.0, "One")});
  const std::string guideBefore = guideStore({});
  struct Case {
    const char* label;
    std::vector<StarmapEntry> stars;
    std::vector<GuideEntry> notes;
    std::string tail;  // after "Saving starmap.\r\n"
    int status;
    bool starmapSaved;
    bool guideSaved;
  };
  // In the last case a label of 24 line feeds becomes 48 bytes in the log, and " added." with its
  // line end makes 57. Six such lines are 342 bytes, over the limit of 300, while both stores stay
  // below it. A log that cannot be written in full is only reported: the stores are saved and the
  // status is 0.
  const std::vector<Case> cases = {
      // 4 + 10 * 32 = 324 bytes of new starmap store.
      {"starmap store too large", numberedStars(9, ""), numberedNotes(1),
       "Could not save data\\starmap.bin: " + tooLarge +
           ". The file was left unchanged.\r\n",
       1, false, false},
      // 68 bytes of starmap store, then 4 + 4 * 84 = 340 of guide store:
      // the starmap store is not replaced before the guide store is ready.
      {"guide store too large", numberedStars(1, ""), numberedNotes(4),
       "Saving guide.\r\nCould not save data\\guide.bin: " + tooLarge +
           ". The file was left unchanged.\r\n"
           "data\\starmap.bin was left unchanged too.\r\n",
       1, false, false},
      // Stores of 228 and 4 bytes, but six log lines of 57 bytes.
      {"labels.log too large",
       numberedStars(6, std::string(24, '\n')),
       {},
       "Saving guide.\r\nCould not write all of labels.log: " + tooLarge +
           ".\r\n",
       0,
       true,
       true},
  };
  for (const Case& c : cases) {
    WorkDir work;
    work.put("data/starmap.bin", starmapBefore);
    work.put("data/guide.bin", guideBefore);
    work.put("data/INBOX.ZIP", inbox(c.stars, c.notes));
    RunOptions options;
    // The signal for exceeding the limit is left ignored here, so the write fails with an error
    // that the tool can report. The tests that want the process killed switch that off.
    options.fileSizeLimit = LIMIT;

    RunResult result = work.run(options);

    // The counts are cast beforehand because a braced initializer does not accept the narrowing
    // from size_t.
    auto n = static_cast<std::int64_t>(c.stars.size());
    auto m = static_cast<std::int64_t>(c.notes.size());
    expectEnd(result, c.status, c.label);
    EXPECT_EQ(result.out, IMPORTING_STARMAP + std::string(IMPORTING_GUIDE) +
                              summaryLines({.labels = n,
                                            .comments = m,
                                            .g1 = m,
                                            .s1 = 1,
                                            .max1 = 1025,
                                            .n1 = n}) +
                              "Saving starmap.\r\n" + c.tail + DONE)
        << c.label;
    std::vector<StarmapEntry> merged = c.stars;
    // Key 1.0 sorts before the numbered keys from 100.0, so putting the loaded record in front
    // gives the order of the saved section.
    merged.insert(merged.begin(), star(1.0, "One"));
    EXPECT_EQ(work.get("data/starmap.bin"),
              c.starmapSaved ? starmapStore(merged) : starmapBefore)
        << c.label;
    EXPECT_EQ(work.get("data/guide.bin"),
              c.guideSaved ? guideStore(c.notes) : guideBefore)
        << c.label;
    EXPECT_EQ(work.get("data/INBOX.ZIP"), inbox(c.stars, c.notes)) << c.label;
    // No temporary file is left beside the stores.
    EXPECT_EQ(work.names("data"),
              (std::set<std::string>{"starmap.bin", "guide.bin", "INBOX.ZIP"}))
        << c.label;
    // The logs are closed with what fits under the limit.
    EXPECT_EQ(work.get("labels.log"), addedLines(c.stars).substr(0, LIMIT))
        << c.label;
    EXPECT_EQ(work.get("comments.log"), commentLines(c.notes)) << c.label;
  }
}

// The ten label records need 324 bytes, so the write of the starmap store is the one that crosses
// the limit and kills the process. The temporary file may stay behind and is not looked at here.
TEST(FailedSave, ProcessKilledDuringTheSaveLeavesTheOldStore) {
  WorkDir work;
  const std::string starmapBefore = starmapStore({star(1.0, "One")});
  work.put("data/starmap.bin", starmapBefore);
  work.put("data/guide.bin", GUIDE);
  work.put("data/INBOX.ZIP", inbox(numberedStars(9, ""), {note(5.0, "New")}));
  RunOptions options;
  options.fileSizeLimit = 300;
  options.ignoreFileSizeSignal = false;  // the write beyond it kills

  RunResult result = work.run(options);

  EXPECT_FALSE(result.end.exited) << tool_runner::describe(result.end);
  // Rules out that the runner itself ended the child for taking too long, which would also be an
  // end without exit.
  EXPECT_FALSE(result.end.timedOut);
  EXPECT_NE(result.end.signal, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(work.get("data/starmap.bin"), starmapBefore);
  EXPECT_EQ(work.get("data/guide.bin"), GUIDE);
}

// A run killed while the stores are being written (by a signal that it
// cannot catch) leaves both stores old and the temporary files written so
// far, "<store>.XXXXXX.tmp", beside them. The tool never reads such files
// (their names match no store) and does not remove them; a rerun on the
// same inbox finishes the job.
TEST(FailedSave, RerunAfterAKilledSaveGivesTheStoresOfAnUninterruptedRun) {
  const std::string starmapBefore =
      starmapStore({star(1.0, "One")}, {star(10.0, "Old ten")});
  const std::string guideBefore = guideStore({note(1.0, "First note")});
  // Key 10.0 replaces the label in section 2, 1.0 is a duplicate, and the other four are new.
  // Section 1 then has 1 + 1 + 4 = 6 records and section 2 none. Of the notes, the first is
  // already stored, which leaves 1 + 3 = 4.
  const std::vector<StarmapEntry> stars = {
      star(10.0, "New ten"), star(1.0, "One, renamed"), star(2.0, "Two"),
      star(3.0, "Three"),    star(4.0, "Four"),         star(5.0, "Five")};
  const std::vector<GuideEntry> notes = {
      note(1.0, "First note"), note(2.0, "Second"), note(3.0, "Third"),
      note(4.0, "Fourth")};
  const std::string inboxBytes = inbox(stars, notes);
  // The uninterrupted run: a starmap store of 4 + 6 * 32 = 196 bytes and a
  // guide store of 4 + 4 * 84 = 340 bytes.
  WorkDir reference;
  reference.put("data/starmap.bin", starmapBefore);
  reference.put("data/guide.bin", guideBefore);
  reference.put("data/INBOX.ZIP", inboxBytes);
  RunResult uninterrupted = reference.run();
  expectEnd(uninterrupted, 0, "uninterrupted run");
  const std::string starmapAfter = reference.get("data/starmap.bin");
  const std::string guideAfter = reference.get("data/guide.bin");
  // The limits in the table below are chosen from these two sizes, so the test stops here if the
  // stores come out differently.
  ASSERT_EQ(starmapAfter.size(), 196u);
  ASSERT_EQ(guideAfter.size(), 340u);

  struct Case {
    const char* label;
    std::uint64_t limit;
    // The temporary files left, by store, with their sizes.
    std::map<std::string, std::uintmax_t> leftovers;
  };
  // A write that crosses the limit is cut at the limit and the next one raises the signal, so the
  // file being written ends at exactly that size. At 100 the starmap file is caught. At 300 it is
  // complete with its 196 bytes, and the guide file, which needs 340, is caught; the starmap store
  // is still old then, because neither store is replaced before both are written.
  const std::vector<Case> cases = {
      {"killed writing the starmap store", 100, {{"starmap.bin", 100}}},
      {"killed writing the guide store",
       300,
       {{"starmap.bin", 196}, {"guide.bin", 300}}},
  };
  for (const Case& c : cases) {
    WorkDir work;
    work.put("data/starmap.bin", starmapBefore);
    work.put("data/guide.bin", guideBefore);
    work.put("data/INBOX.ZIP", inboxBytes);
    RunOptions options;
    options.fileSizeLimit = c.limit;
    options.ignoreFileSizeSignal = false;  // the write beyond it kills

    RunResult killed = work.run(options);

    EXPECT_FALSE(killed.end.exited) << c.label;
    EXPECT_EQ(killed.end.signal, SIGXFSZ) << c.label;
    EXPECT_EQ(killed.err, "") << c.label;
    EXPECT_EQ(work.get("data/starmap.bin"), starmapBefore) << c.label;
    EXPECT_EQ(work.get("data/guide.bin"), guideBefore) << c.label;
    EXPECT_EQ(work.get("data/INBOX.ZIP"), inboxBytes) << c.label;
    std::set<std::string> names = work.names("data");
    std::map<std::string, std::uintmax_t> leftovers;
    std::map<std::string, std::string> tempBytes;
    for (const std::string& name : names) {
      if (name == "starmap.bin" || name == "guide.bin" || name == "INBOX.ZIP")
        continue;
      // For "starmap.bin.XXXXXX.tmp" the search finds position 7, and adding 4 keeps
      // "starmap.bin". What follows is a dot, six characters and ".tmp", 11 in all. A name without
      // ".bin." makes the sum wrap round to 3, and the leftovers then get a key that matches no
      // store in the table, so a stray file still fails the test.
      std::string store = name.substr(0, name.find(".bin.") + 4);
      EXPECT_EQ(name.size(), store.size() + 11) << c.label << ": " << name;
      EXPECT_EQ(name.substr(name.size() - 4), ".tmp")
          << c.label << ": " << name;
      tempBytes[name] = work.get("data/" + name);
      leftovers[store] = tempBytes[name].size();
    }
    EXPECT_EQ(leftovers, c.leftovers) << c.label;

    // This run has no size limit, so it can write both stores to their end.
    RunResult rerun = work.run();

    expectEnd(rerun, 0, c.label);
    // Only the end of the output is compared. Each sizeof counts the terminating NUL, hence the
    // subtraction of 1. The output has to be at least as long as the two texts together, or the
    // position wraps and substr throws.
    EXPECT_EQ(rerun.out.substr(rerun.out.size() - (sizeof SAVING_BOTH - 1) -
                               (sizeof DONE - 1)),
              std::string(SAVING_BOTH) + DONE)
        << c.label;
    EXPECT_EQ(work.get("data/starmap.bin"), starmapAfter) << c.label;
    EXPECT_EQ(work.get("data/guide.bin"), guideAfter) << c.label;
    EXPECT_EQ(work.get("data/INBOX.ZIP"), inboxBytes) << c.label;
    // The leftovers are neither read, nor removed, nor changed.
    EXPECT_EQ(work.names("data"), names) << c.label;
    for (const auto& [name, bytes] : tempBytes)
      EXPECT_EQ(work.get("data/" + name), bytes) << c.label << ": " << name;
  }
}

// ---------------------------------------------------------------------------
// Two runs at once, read-only stores, and signals during the save.

const std::set<std::string> DATA_NAMES = {"starmap.bin", "guide.bin",
                                          "INBOX.ZIP"};

// What the small stores above and this inbox give: one label, one comment.
const std::string SMALL_INBOX = inbox({star(2.0, "Two")}, {note(2.0, "Two")});
// One label and one comment are new: g1 is 1 loaded plus 1 imported, and the new label counts in
// n1 while s1 stays at 1.
const Summary SMALL_SUMMARY = {.labels = 1,
                               .comments = 1,
                               .g1 = 2,
                               .maxG1 = 1025,
                               .s1 = 1,
                               .max1 = 1025,
                               .o1 = 1,
                               .maxO1 = 1,
                               .n1 = 1};

// SMALL_SUMMARY states the outcome of exactly these three files, so a change to one of them has to
// be matched there.
void putSmallRun(const WorkDir& work) {
  work.put("data/starmap.bin", STARMAP);
  work.put("data/guide.bin", GUIDE);
  work.put("data/INBOX.ZIP", SMALL_INBOX);
}

// Options that preload the signal shim into the binary: at its first write
// to a file whose path contains `pathPart` it raises `sig`, after writing
// its process id to `marker` when one is given.
RunOptions signalAt(const std::string& pathPart, int sig,
                    const fs::path& marker = {}) {
  // The variable may be unset, and a std::string must not be built from a null pointer. Options
  // already set are kept in front of the added one, because the entry below gives the variable a
  // new value as a whole.
  const char* asan = std::getenv("ASAN_OPTIONS");
  RunOptions options;
  options.environment = {
      std::string("LD_PRELOAD=") + STARMAP_SIGNAL_SHIM,
      "STARMAP_SHIM_PATH_PART=" + pathPart,
      "STARMAP_SHIM_SIGNAL=" + std::to_string(sig),
      // A sanitized binary then accepts a library loaded before its runtime.
      "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
          ":verify_asan_link_order=0"};
  // Without a marker the shim only raises the signal. A caller needs the marker when it has to
  // find the process and signal it later.
  if (!marker.empty()) {
    options.environment.push_back("STARMAP_SHIM_MARKER=" + marker.string());
  }
  return options;
}

// The companion command of the binary under test: beside it, of its kind.
fs::path filesBinary() {
  const fs::path tool = tool_runner::toolBinary();
  // The extension is carried over, so a tool ending in .exe gets a companion ending in .exe, and
  // one without an extension gets none.
  return tool.parent_path() / ("starmap-files" + tool.extension().string());
}

// The process id that the shim wrote to `marker`, or 0 after 10 s.
pid_t waitForMarker(const fs::path& marker) {
  // Polls 1000 times at 10 ms. A marker that does not exist yet reads as empty, the same as one
  // without its text, so both mean waiting on.
  for (int i = 0; i < 1000; ++i) {
    std::string text = fixtures::readFile(marker);
    if (!text.empty()) return static_cast<pid_t>(std::stol(text));
    ::usleep(10000);
  }
  return 0;
}

// The first run is stopped at its first write of a temporary store file,
// with the data directory held: a second run and a pack into data/ are
// turned away without writing anything, and once the first run has ended
// (continued, or killed so that it cannot let go itself) the next run
// proceeds.
// Under wine the library stops the wine process of the .exe just the same,
// and the hold is the Windows build's own.
TEST(TwoRuns, ASecondRunWhileTheFirstSavesWritesNothingAndEndsWithStatusOne) {
  WorkDir reference;
  putSmallRun(reference);
  RunResult uninterrupted = reference.run();
  expectEnd(uninterrupted, 0, "uninterrupted run");
  ASSERT_EQ(uninterrupted.out, IMPORTING_STARMAP +
                                   std::string(IMPORTING_GUIDE) +
                                   mergedRun(SMALL_SUMMARY));
  const std::string starmapAfter = reference.get("data/starmap.bin");
  const std::string guideAfter = reference.get("data/guide.bin");

  struct Case {
    const char* label;
    int release;  // the signal that lets the first run go on or end
  };
  for (Case c : {Case{"first run continued", SIGCONT},
                 Case{"first run killed", SIGKILL}}) {
    WorkDir work;
    putSmallRun(work);
    // The marker and the text for pack are kept outside the working directory, so that they do not
    // show up in its snapshots.
    fixtures::ScratchDir side;
    const fs::path marker = side.path() / "stopped";
    // The dot at the end of the path part matters: it matches the temporary file
    // "starmap.bin.XXXXXX.tmp" and not the store itself. The first run is therefore stopped with
    // its import done and nothing replaced yet.
    RunOptions held = signalAt("starmap.bin.", SIGSTOP, marker);
    // The first run stands still while the second run and the pack take place, and that time
    // counts against its own timeout.
    held.timeout = std::chrono::seconds(30);
    RunResult first;
    // Running the tool blocks until the child ends, so the held run needs a thread of its own. The
    // thread writes `first`, which may be read only after the join.
    std::thread firstRun([&] { first = work.run(held); });
    pid_t pid = waitForMarker(marker);
    // A pid of 0 must not get as far as the kill below, where it would mean the whole process
    // group of the test. The thread is joined before FAIL returns, because destroying a thread
    // that is still joinable ends the test program; the timeout of the held run bounds that wait.
    if (pid <= 0) {
      firstRun.join();
      FAIL() << c.label << ": the first run never reached its save ("
             << tool_runner::describe(first.end) << ")";
    }
    // Taken while the first run is stopped, so it includes that run's temporary file and logs. The
    // runs turned away must leave those alone too.
    const auto before = work.snapshot();

    RunResult second = work.run();

    expectEnd(second, 1, c.label);
    EXPECT_EQ(second.out, std::string("data is in use by another run of "
                                      "starmap-merge.\r\n") +
                              PRESS_ANY_KEY)
        << c.label;
    // The text describes a valid empty store, whose section 2 begins right behind the 4-byte
    // header. Pack thus has nothing to object to in its input, and only the hold on the directory
    // can make it fail.
    fixtures::writeFile(side.path() / "empty.txt",
                        "starmap-files\tstarmap\tsection-offset\t4\n");
    RunOptions pack;
    pack.arguments = {"pack", (side.path() / "empty.txt").string(), "-o",
                      "data/starmap.bin"};
    RunResult packed = tool_runner::runTool(filesBinary(), work.path(), pack);
    EXPECT_TRUE(packed.end.exited) << c.label;
    EXPECT_EQ(packed.end.status, 1) << c.label;
    EXPECT_EQ(packed.err,
              "starmap-files: cannot write data/starmap.bin: its directory "
              "is in use by a run of starmap-merge; nothing was written.\n")
        << c.label;
    EXPECT_EQ(work.snapshot(), before) << c.label;

    ::kill(pid, c.release);
    firstRun.join();
    // Continuing lets the stopped write go on, and the run has to finish as if nothing had
    // happened, with the output and stores of the reference run.
    if (c.release == SIGCONT) {
      expectEnd(first, 0, c.label);
      EXPECT_EQ(first.out, uninterrupted.out) << c.label;
      EXPECT_EQ(work.get("data/starmap.bin"), starmapAfter) << c.label;
      EXPECT_EQ(work.get("data/guide.bin"), guideAfter) << c.label;
    } else {
      // SIGKILL gives the process no chance to clean up, so its temporary file may remain and only
      // the stores are compared.
      EXPECT_EQ(first.end.signal, SIGKILL) << c.label;
      EXPECT_EQ(work.get("data/starmap.bin"), STARMAP) << c.label;
      EXPECT_EQ(work.get("data/guide.bin"), GUIDE) << c.label;
    }

    // The hold ended with the first run, however it ended.
    RunResult next = work.run();
    expectEnd(next, 0, c.label);
    // Only the end is compared because the summaries differ: after a continued first run "Two" is
    // already in the store and counts as a duplicate, after a killed one it is imported anew.
    EXPECT_TRUE(next.out.ends_with(std::string(SAVING_BOTH) + DONE)) << c.label;
  }
}

// A store without write permission is refused before anything is written,
// whoever runs the tool: the run ends with both stores as they were and no
// temporary file. So is a data directory that refuses new files, with the
// reason naming the directory. Under wine a file without write permission
// has the read-only attribute, which the Windows build honours.
TEST(ReadOnlyStore, IsRefusedBeforeAnythingIsWrittenAndBothStoresStayOld) {
  const fs::perms readOnly =
      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  // Reading and searching stay allowed, so the stores and the inbox are still found and loaded,
  // and the run gets as far as the save before the directory refuses a new file.
  const fs::perms noNewFiles = fs::perms::owner_read | fs::perms::owner_exec;
  struct Case {
    const char* label;
    const char* path;
    fs::perms mode;
    std::string tail;  // after "Saving starmap.\r\n"
  };
  // A read-only guide store is noticed only after the starmap's turn, so both saving messages
  // appear and the starmap store is reported as unchanged as well. The logs lie in the working
  // directory, outside the reach of the mode set on data.
  const std::vector<Case> cases = {
      {"read-only starmap store", "data/starmap.bin", readOnly,
       "Could not save data\\starmap.bin: the file is read-only. The file "
       "was left unchanged.\r\n"},
      {"read-only guide store", "data/guide.bin", readOnly,
       "Saving guide.\r\nCould not save data\\guide.bin: the file is "
       "read-only. The file was left unchanged.\r\ndata\\starmap.bin was "
       "left unchanged too.\r\n"},
      {"data directory without write permission", "data", noNewFiles,
       "Could not save data\\starmap.bin: the directory data cannot be "
       "written (" +
           std::string(std::strerror(EACCES)) +
           "). The file was left unchanged.\r\n"},
  };
  for (const Case& c : cases) {
    // Root creates files in any directory: only the file's bits stop it.
    // Wine words the reason its own way.
    if (c.mode == noNewFiles &&
        (::geteuid() == 0 || tool_runner::runsUnderWine())) {
      continue;
    }
    WorkDir work;
    putSmallRun(work);
    const fs::path target = work.path() / c.path;
    // The mode is remembered because the checks and the removal of the scratch directory need it
    // back after the run.
    const fs::perms before = fs::status(target).permissions();
    fs::permissions(target, c.mode);

    RunResult result = work.run();

    fs::permissions(target, before);  // so that the scratch can go
    expectEnd(result, 1, c.label);
    EXPECT_EQ(result.out, IMPORTING_STARMAP + std::string(IMPORTING_GUIDE) +
                              summaryLines(SMALL_SUMMARY) +
                              "Saving starmap.\r\n" + c.tail + DONE)
        << c.label;
    EXPECT_EQ(work.get("data/starmap.bin"), STARMAP) << c.label;
    EXPECT_EQ(work.get("data/guide.bin"), GUIDE) << c.label;
    EXPECT_EQ(work.names("data"), DATA_NAMES) << c.label;
  }
}

// SIGINT, SIGTERM and SIGHUP during the save remove every temporary file
// written so far and end the run as the signal does; both stores stay old.
TEST(SignalDuringSave, RemovesTheTemporaryFilesAndEndsAsTheSignalWould) {
  SKIP_UNDER_WINE(
      "wine turns neither SIGINT nor SIGTERM nor SIGHUP into the "
      "console events that the Windows build handles");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // At the first write of the starmap's temporary file, and of the
    // guide's, when the starmap's is complete beside it.
    for (const char* at : {"starmap.bin.", "guide.bin."}) {
      const std::string label =
          std::string(strsignal(sig)) + " writing " + at + "tmp";
      WorkDir work;
      putSmallRun(work);

      // No marker is passed: the process raises the signal on itself and ends, so the test does
      // not need its process id.
      RunResult result = work.run(signalAt(at, sig));

      EXPECT_FALSE(result.end.exited)
          << label << ": " << tool_runner::describe(result.end);
      EXPECT_EQ(result.end.signal, sig) << label;
      // The console text still held back in its buffer goes with the
      // process, as it would with any signal.
      EXPECT_EQ(result.err, "") << label;
      EXPECT_EQ(work.get("data/starmap.bin"), STARMAP) << label;
      EXPECT_EQ(work.get("data/guide.bin"), GUIDE) << label;
      EXPECT_EQ(work.names("data"), DATA_NAMES) << label;
    }
  }
}

// ---------------------------------------------------------------------------
// Malformed input of every other kind: the exact console text and exit
// status, and no file written where nothing should be. (Damaged store
// headers and cut-short inboxes are the tables of EarlyStop,
// IncompleteInbox and ImportOfNothing above.)

// `size` bytes of fixed pseudo-random garbage (mt19937 output is the same
// on every platform).
std::string garbage(std::size_t size, std::uint32_t seed) {
  // The bytes are taken from the raw draws, the low 8 bits of each. A standard distribution on top
  // would give different bytes on different libraries, because only the generator's output is laid
  // down by the standard.
  std::mt19937 pick(seed);
  std::string out;
  for (std::size_t i = 0; i < size; ++i)
    out += static_cast<char>(pick() & 0xFF);
  return out;
}

std::string headerOf(const std::string& bytes) {
  // Reads the first four bytes as the store header does, lowest byte first, and gives the number
  // in decimal as the messages print it: the bytes 04 00 00 00 give "4". The string must have at
  // least four bytes.
  return std::to_string(
      loadLittleEndian32(reinterpret_cast<const std::uint8_t*>(bytes.data())));
}

TEST(BadInput, EachMalformedInputGivesItsConsoleTextAndStatus) {
  const std::string stop = std::string("\r\n") + PRESS_ANY_KEY;
  const std::string starmapGarbage = garbage(100, 1);
  const std::string guideGarbage = garbage(200, 2);
  const std::string inboxGarbage = garbage(300, 3);
  // The expected messages hold only if the garbage claims a section 2 beyond its own end, and if
  // the garbage inbox does not happen to start with a valid header. Checking this first means that
  // a change of seed or size fails here and not in a puzzling comparison. The value is read as a
  // long long because a 32-bit header can exceed an int.
  ASSERT_GT(std::stoll(headerOf(starmapGarbage)), 100);
  ASSERT_GT(std::stoll(headerOf(guideGarbage)), 200);
  ASSERT_NE(inboxGarbage.substr(0, 8), "STARMAP_");
  const std::string missingEntry =
      "It looks like inbox.zip is incomplete. (Missing entry)\r\n";
  const Summary loaded = {
      .g1 = 1, .maxG1 = 1025, .s1 = 1, .max1 = 1025, .o1 = 1, .maxO1 = 1};
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files;  // besides stores
    std::vector<std::string> dirs;
    // False where a case brings its own stores or none, since the usual pair would otherwise be
    // put in as well.
    bool stores;  // STARMAP and GUIDE in data
    int status;
    std::string out;
    // Files that the run creates or rewrites, with their bytes afterwards. Whatever is not listed
    // must be unchanged, and a file missing from the list counts as an error.
    std::map<std::string, std::string> changed = {};  // files after the run
  };
  // The inbox cut to 45 bytes has the 8-byte header, one 32-byte label record and 5 of the 8 bytes
  // of the guide marker. That is too little for a key in the starmap section, so an entry is
  // reported missing and nothing is saved. The 7 bytes after the last comment are too few for a
  // key as well, but in the guide section that is the normal end, and the run saves.
  const std::vector<Case> cases = {
      {"data is a file",
       {{"data", STARMAP}},
       {},
       false,
       1,
       "Missing data\\starmap.bin." + stop},
      {"guide store is a directory",
       {{"data/starmap.bin", STARMAP}, {"data/INBOX.ZIP", inbox({})}},
       {"data/guide.bin"},
       false,
       1,
       "Missing data\\guide.bin." + stop},
      {"starmap store of garbage",
       {{"data/starmap.bin", starmapGarbage}, {"data/guide.bin", GUIDE}},
       {},
       false,
       1,
       "data\\starmap.bin is damaged: section 2 begins at byte " +
           headerOf(starmapGarbage) + " of a 100-byte file." + stop},
      {"guide store of garbage",
       {{"data/starmap.bin", STARMAP}, {"data/guide.bin", guideGarbage}},
       {},
       false,
       1,
       "data\\guide.bin is damaged: section 2 begins at byte " +
           headerOf(guideGarbage) + " of a 200-byte file." + stop},
      {"inbox of garbage",
       {{"data/INBOX.ZIP", inboxGarbage}},
       {},
       true,
       0,
       "It looks like inbox.zip is invalid or corrupt. (Header doesn't say "
       "'STARMAP_')\r\n" +
           mergedRun(loaded)},
      {"empty inbox",
       {{"data/INBOX.ZIP", ""}},
       {},
       true,
       0,
       "It looks like inbox.zip is incomplete. (Missing header)\r\n" +
           std::string(DONE)},
      {"inbox of the header only",
       {{"data/INBOX.ZIP", "STARMAP_"}},
       {},
       true,
       0,
       IMPORTING_STARMAP + missingEntry + DONE},
      {"guide marker cut short",
       {{"data/INBOX.ZIP", inbox({star(2.0, "Two")}).substr(0, 45)}},
       {},
       true,
       0,
       IMPORTING_STARMAP + missingEntry + DONE,
       {{"labels.log", "Two added.\r\n"}}},
      {"guide key cut short: the quiet end",
       {{"data/INBOX.ZIP",
         inbox({star(2.0, "Two")}, {note(2.0, "Note two")}) + "GUIDE__"}},
       {},
       true,
       0,
       IMPORTING_STARMAP + std::string(IMPORTING_GUIDE) +
           mergedRun({.labels = 1,
                      .comments = 1,
                      .g1 = 2,
                      .maxG1 = 1025,
                      .s1 = 1,
                      .max1 = 1025,
                      .o1 = 1,
                      .maxO1 = 1,
                      .n1 = 1}),
       {{"labels.log", "Two added.\r\n"},
        {"comments.log", "Note two \r\n"},
        {"data/starmap.bin",
         starmapStore({star(1.0, "Alpha"), star(2.0, "Two")},
                      {star(10.0, "Old ten")})},
        {"data/guide.bin",
         guideStore({note(1.0, "First note"), note(2.0, "Note two")})}}},
  };
  for (const Case& c : cases) {
    WorkDir work;
    if (c.stores) {
      work.put("data/starmap.bin", STARMAP);
      work.put("data/guide.bin", GUIDE);
    }
    for (const auto& [name, bytes] : c.files) work.put(name, bytes);
    for (const std::string& dir : c.dirs) work.makeDir(dir);
    // The expected state is the directory before the run with the listed changes laid over it. It
    // has to be taken after the files and directories of the case are in place.
    auto expected = work.snapshot();
    for (const auto& [name, bytes] : c.changed) expected[name] = bytes;

    RunResult result = work.run();

    expectEnd(result, c.status, c.label);
    EXPECT_EQ(result.out, c.out) << c.label;
    EXPECT_EQ(work.snapshot(), expected) << c.label;
  }
}

// Root may read any file, so these cases need an ordinary user.
// The user id an ordinary user's run gets when the tests run as root, who
// could read a file without read permission: "nobody" on Debian.
constexpr unsigned UNPRIVILEGED_USER = 65534;

TEST(BadInput, UnreadableFilesCountAsMissing) {
  bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    SKIP_UNDER_WINE("wine runs only for the user who owns its prefix");
  }
  // As root the run drops to an ordinary user, who must be able to start a
  // copy of the binary wherever the build tree lies.
  fixtures::ScratchDir binaryDir;
  fs::path binary = tool_runner::toolBinary();
  RunOptions options;
  if (asRoot) {
    fs::path copy = binaryDir / binary.filename().string();
    fs::copy_file(binary, copy);
    // The other user needs search permission on the directory to reach the copy in it.
    fs::permissions(binaryDir.path(), fs::perms::others_exec,
                    fs::perm_options::add);
    binary = copy;
    options.userId = UNPRIVILEGED_USER;
  }
  struct Case {
    const char* label;
    std::string unreadable;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"unreadable starmap store", "data/starmap.bin", 1,
       "Missing data\\starmap.bin.\r\n" + std::string(PRESS_ANY_KEY)},
      {"unreadable guide store", "data/guide.bin", 1,
       "Missing data\\guide.bin.\r\n" + std::string(PRESS_ANY_KEY)},
      {"unreadable inbox", "data/INBOX.ZIP", 0,
       "data\\inbox.zip not found.\r\n" + std::string(DONE)},
  };
  for (const Case& c : cases) {
    WorkDir work;
    work.put("data/starmap.bin", STARMAP);
    work.put("data/guide.bin", GUIDE);
    work.put("data/INBOX.ZIP", inbox({star(2.0, "Two")}));
    // Only write permission for the owner remains, so an ordinary user cannot read the file
    // whether or not it is the owner.
    fs::permissions(work.path() / c.unreadable, fs::perms::owner_write);
    auto names = work.names("data");

    // The runner is called directly because the binary may be the copy, while WorkDir::run would
    // start the one in the build tree.
    RunResult result = tool_runner::runTool(binary, work.path(), options);

    expectEnd(result, c.status, c.label);
    EXPECT_EQ(result.out, c.out) << c.label;
    // Read permission is given back before the comparisons, which read the same file.
    fs::permissions(work.path() / c.unreadable, fs::perms::owner_read,
                    fs::perm_options::add);
    EXPECT_EQ(work.get("data/starmap.bin"), STARMAP) << c.label;
    EXPECT_EQ(work.get("data/guide.bin"), GUIDE) << c.label;
    EXPECT_EQ(work.names("data"), names) << c.label;
    // An unreadable file must stop the run before any log is opened.
    EXPECT_EQ(work.names(), std::set<std::string>{"data"}) << c.label;
  }
}

// ---------------------------------------------------------------------------
// Memory that runs out.

TEST(OutOfMemory, TablesThatCannotBeAllocatedEndTheRunWithStatusOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the "
                  "limit allows";
#endif
  SKIP_UNDER_WINE("wine itself cannot start under this address space limit");
  // A sparse store whose section 1 claims about 1.5 GiB of records, loaded
  // under an address space limit far below that.
  WorkDir work;
  // 1.5 GiB is still below the 2147483647-byte limit of a store header, so the store is not
  // refused as damaged. The file is made just as long as the offset, which puts an empty section 2
  // at its end and makes the header valid. Section 1 then claims about 50 million records of 32
  // bytes.
  constexpr std::uint32_t SECTION_OFFSET = 1536u << 20;
  work.put("data/starmap.bin", withHeader(SECTION_OFFSET, ""));
  fs::resize_file(work.path() / "data/starmap.bin", SECTION_OFFSET);
  work.put("data/guide.bin", GUIDE);
  work.put("data/INBOX.ZIP", inbox({star(2.0, "Two")}));
  auto before = work.snapshot();
  RunOptions options;
  // 256 MiB is room enough for the program itself but for only a sixth of the claimed section. The
  // widening comes before the shift, so that the shift is done in 64 bits.
  options.addressSpaceLimit = std::uint64_t{256} << 20;

  RunResult result = work.run(options);

  expectEnd(result, 1, "starmap section 1 too large for memory");
  // This end has status 1 like a damaged store, but it closes with the full DONE prompt, which the
  // early stops do not print.
  EXPECT_EQ(result.out,
            "Not enough memory for the tables. Nothing was saved.\r\n" +
                std::string(DONE));
  EXPECT_EQ(work.snapshot(), before);
}

}  // namespace
