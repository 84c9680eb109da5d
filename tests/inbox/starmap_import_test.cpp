// Tests of the starmap import: replacement, duplicates, new entries and the
// lines of labels.log and duplicates.err.
#include "inbox/starmap_import.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/unit_helpers.h"

namespace {

using fixtures::bytesOf;
using fixtures::star;
using unit::cleared;

// Runs inbox items through importStarmapItem and compares the tables entriesO1, entries1 and
// entriesN1, the label counter, the console and the logs with the expected outcome. An item is
// looked up in section 2 first: a live match is cleared and the item goes on, an already cleared
// match ends it. It is then looked up in section 1, where a match makes it a duplicate, and
// otherwise it becomes a new entry. ImportCase rows are played by runCase; the last three tests
// build their own runs.
struct ImportCase {
  std::string label;
  std::vector<StarmapEntry> section1;
  std::vector<StarmapEntry> section2;
  std::vector<StarmapEntry> items;
  std::string console;
  std::optional<std::string> labelsLog;  // nullopt: not created
  // An empty string means that the file exists without a line, as after an item that equals its
  // section-1 record.
  std::optional<std::string> duplicatesLog;
  std::vector<StarmapEntry> section2After;  // entriesO1 afterwards
  std::vector<StarmapEntry> newEntries;     // entriesN1 afterwards
};

// The items of a case share one state, so a later item meets what an earlier one cleared or added.
// A failed ASSERT leaves only this function, and the calling loop goes on with the next case.
void runCase(const ImportCase& c) {
  unit::ScratchRun run;
  unit::setUpStarmap(run.state, c.section1, c.section2);
  const std::string section1Before =
      unit::tableBytes(run.state.starmap.entries1);
  for (const StarmapEntry& item : c.items) {
    // The import returns true for dropped items and duplicates too, not just for added ones.
    ASSERT_TRUE(importStarmapItem(run.state, item.key, item.label)) << c.label;
  }
  // Log lines may still be buffered, so the files are read only after closing.
  run.closeLogs();

  EXPECT_EQ(run.console.captured(), c.console) << c.label;
  // Existence is checked apart from content, since a missing file and an empty one both read as an
  // empty string here.
  EXPECT_EQ(run.exists("labels.log"), c.labelsLog.has_value()) << c.label;
  EXPECT_EQ(run.file("labels.log"), c.labelsLog.value_or("")) << c.label;
  EXPECT_EQ(run.exists("duplicates.err"), c.duplicatesLog.has_value())
      << c.label;
  EXPECT_EQ(run.file("duplicates.err"), c.duplicatesLog.value_or(""))
      << c.label;
  EXPECT_FALSE(run.exists("comments.log")) << c.label;
  EXPECT_EQ(unit::tableBytes(run.state.starmap.entriesO1),
            bytesOf(c.section2After))
      << c.label;
  EXPECT_EQ(unit::tableBytes(run.state.starmap.entries1), section1Before)
      << c.label;
  // Comparing bytes also covers what a label holds after its NUL, and lets a NaN key equal itself.
  EXPECT_EQ(unit::tableBytes(run.state.starmap.entriesN1),
            bytesOf(c.newEntries))
      << c.label;
  EXPECT_EQ(run.state.labelsImported, std::ssize(c.newEntries)) << c.label;
}

// A cleared record still matches by key. With "same key twice", B replaces A and clears it; C then
// finds the cleared record and leaves no line and no entry.
TEST(ImportStarmapItem, SectionTwoRecordIsSupersededOnce) {
  const StarmapEntry a = star(5.0, "A");
  const StarmapEntry other = star(8.0, "other");
  // Keys match by distance: 10.000005 is 0.000005 from 10.0, below the tolerance of 0.00001, and
  // the new entry keeps its own key. Labels are compared past the NUL but printed up to it, hence
  // 'A' replaced by 'A'. With a section-1 duplicate, the replacement is announced and A cleared
  // before B is rejected, so only D remains for that key.
  const ImportCase cases[] = {
      {"same label",
       {},
       {a, other},
       {star(5.0, "A")},
       "",
       "A added.\r\n",
       std::nullopt,
       {cleared(a), other},
       {star(5.0, "A")}},
      {"other label",
       {},
       {a, other},
       {star(5.0, "B")},
       "'A' has been replaced by 'B'.\r\n",
       "B added.\r\n",
       std::nullopt,
       {cleared(a), other},
       {star(5.0, "B")}},
      {"same key twice",
       {},
       {a},
       {star(5.0, "B"), star(5.0, "C")},
       "'A' has been replaced by 'B'.\r\n",
       "B added.\r\n",
       std::nullopt,
       {cleared(a)},
       {star(5.0, "B")}},
      {"key within the tolerance",
       {},
       {star(10.0, "A")},
       {star(10.000005, "B")},
       "'A' has been replaced by 'B'.\r\n",
       "B added.\r\n",
       std::nullopt,
       {cleared(star(10.0, "A"))},
       {star(10.000005, "B")}},
      {"labels differing after NUL",
       {},
       {star(5.0, std::string("A\0x", 3))},
       {star(5.0, std::string("A\0y", 3))},
       "'A' has been replaced by 'A'.\r\n",
       "A added.\r\n",
       std::nullopt,
       {cleared(star(5.0, std::string("A\0x", 3)))},
       {star(5.0, std::string("A\0y", 3))}},
      {"record cleared in the file drops the item",
       {a},
       {cleared(star(5.0, "old"))},
       {star(5.0, "B")},
       "",
       std::nullopt,
       std::nullopt,
       {cleared(star(5.0, "old"))},
       {}},
      {"then a section-1 duplicate",
       {star(5.0, "D")},
       {a},
       {star(5.0, "B")},
       "'A' has been replaced by 'B'.\r\n",
       std::nullopt,
       "Duplicate starmap entry 'B' already exists as 'D'- Keeping 'D'.\r\n",
       {cleared(a)},
       {}},
      {"Removed: key is near zero",
       {},
       {star("Removed:", "R")},
       {star(0.0, "Z")},
       "'R' has been replaced by 'Z'.\r\n",
       "Z added.\r\n",
       std::nullopt,
       {cleared(star("Removed:", "R"))},
       {star(0.0, "Z")}},
  };
  for (const ImportCase& c : cases) runCase(c);
}

// The match alone opens duplicates.err, but a line is due only when the labels differ, so an equal
// label leaves the file empty.
TEST(ImportStarmapItem, SectionOneKeyMakesADuplicate) {
  const StarmapEntry d = star(3.0, "D");
  const ImportCase cases[] = {
      {"same label", {d}, {}, {star(3.0, "D")}, "", std::nullopt, "", {}, {}},
      {"other label",
       {d},
       {},
       {star(3.0, "E")},
       "",
       std::nullopt,
       "Duplicate starmap entry 'E' already exists as 'D'- Keeping 'D'.\r\n",
       {},
       {}},
      {"key within the tolerance",
       {star(0.0, "D")},
       {},
       {star(0.000009, "E")},
       "",
       std::nullopt,
       "Duplicate starmap entry 'E' already exists as 'D'- Keeping 'D'.\r\n",
       {},
       {}},
      {"labels differing after NUL",
       {star(3.0, std::string("D\0x", 3))},
       {},
       {star(3.0, std::string("D\0y", 3))},
       "",
       std::nullopt,
       "Duplicate starmap entry 'D' already exists as 'D'- Keeping 'D'.\r\n",
       {},
       {}},
      {"one line per differing item",
       {d},
       {},
       {star(3.0, "E"), star(3.0, "D"), star(3.0, "F")},
       "",
       std::nullopt,
       "Duplicate starmap entry 'E' already exists as 'D'- Keeping 'D'.\r\n"
       "Duplicate starmap entry 'F' already exists as 'D'- Keeping 'D'.\r\n",
       {},
       {}},
  };
  for (const ImportCase& c : cases) runCase(c);
}

// Items are matched against the two stored sections, not against entries added earlier in the run,
// so X and Y with key 7.0 are both kept.
TEST(ImportStarmapItem, OtherItemsAreNewEntries) {
  const std::string full24 = "abcdefghijklmnopqrstuvwx";
  // The tolerance is exclusive: 1e-05 from a stored 0.0 is no match, whereas 0.000009 is one. A
  // NaN compares false with any number, so it matches no record. A label beginning with NUL prints
  // as nothing but is stored with its later bytes. A line feed becomes CR LF in the log only; the
  // entry keeps it.
  const ImportCase cases[] = {
      {"new key twice",
       {},
       {},
       {star(7.0, "X"), star(7.0, "Y")},
       "",
       "X added.\r\nY added.\r\n",
       std::nullopt,
       {},
       {star(7.0, "X"), star(7.0, "Y")}},
      {"exactly the tolerance from a stored key",
       {star(0.0, "D")},
       {star(0.0, "A")},
       {star(1e-05, "E")},
       "",
       "E added.\r\n",
       std::nullopt,
       {star(0.0, "A")},
       {star(1e-05, "E")}},
      {"label beginning with NUL",
       {},
       {},
       {star(9.0, std::string("\0ab", 3))},
       "",
       " added.\r\n",
       std::nullopt,
       {},
       {star(9.0, std::string("\0ab", 3))}},
      {"label of 24 bytes without NUL",
       {},
       {},
       {star(9.0, full24)},
       "",
       full24 + " added.\r\n",
       std::nullopt,
       {},
       {star(9.0, full24)}},
      {"LF and CR in a label",
       {},
       {},
       {star(9.0, "a\nb\rc")},
       "",
       "a\r\nb\rc added.\r\n",
       std::nullopt,
       {},
       {star(9.0, "a\nb\rc")}},
      {"NaN key",
       {star(1.0, "D")},
       {star(2.0, "A")},
       {star(unit::keyFromBits(0x7FF8000000000000), "N")},
       "",
       "N added.\r\n",
       std::nullopt,
       {star(2.0, "A")},
       {star(unit::keyFromBits(0x7FF8000000000000), "N")}},
  };
  for (const ImportCase& c : cases) runCase(c);
}

TEST(ImportStarmapItem, ReplacedLabelWithLineFeedIsPrintedWithCrLf) {
  runCase({"LF in both labels",
           {},
           {star(5.0, "old\nname")},
           {star(5.0, "new\nname")},
           "'old\r\nname' has been replaced by 'new\r\nname'.\r\n",
           "new\r\nname added.\r\n",
           std::nullopt,
           {cleared(star(5.0, "old\nname"))},
           {star(5.0, "new\nname")}});
}

TEST(ImportStarmapItem, NewEntriesGrowPastTheFirst1024) {
  unit::ScratchRun run;
  for (int i = 0; i < 1025; ++i) {
    StarmapEntry item = star(i, "n");
    ASSERT_TRUE(importStarmapItem(run.state, item.key, item.label)) << i;
    // This is entry 1024: the table is exactly full and must not have grown yet. The next entry
    // doubles it to 2048.
    if (i == 1023) {
      EXPECT_EQ(run.state.starmap.entriesN1.capacity, 1024);
    }
  }
  EXPECT_EQ(run.state.starmap.entriesN1.count, 1025);
  EXPECT_EQ(run.state.starmap.entriesN1.capacity, 2048);
  EXPECT_EQ(run.state.labelsImported, 1025);
}

TEST(ImportStarmapItem, LogsOfAnEarlierRunStayUntilALineIsDue) {
  unit::ScratchRun run;
  fixtures::writeFile(run.dir / "labels.log", "old labels\r\n");
  fixtures::writeFile(run.dir / "duplicates.err", "old duplicates\r\n");
  StarmapEntry item = star(1.0, "fresh");
  importStarmapItem(run.state, item.key, item.label);
  run.closeLogs();
  EXPECT_EQ(run.file("labels.log"), "fresh added.\r\n");
  // No duplicate occurred, so this log was never opened and keeps its old content.
  EXPECT_EQ(run.file("duplicates.err"), "old duplicates\r\n");
}

// The lines an item takes, as its effect tells them, are the lines the run
// prints and logs; a dry run, whose logs are disabled, is told the same.
TEST(ImportStarmapItem, TellsTheLinesTheItemTook) {
  const StarmapEntry one = star(1.0, "One");
  const StarmapEntry two = star(2.0, "Two");
  // The flags stand for lines, not files: an equal duplicate creates an empty duplicates.err and
  // still expects false. With Two in both sections, Zwei prints its replacement, is then logged as
  // a duplicate, and gets no line in labels.log.
  struct ShownCase {
    const char* label;
    std::vector<StarmapEntry> section1, section2;
    StarmapEntry item;
    bool console, labelsLog, duplicatesLog;
  };
  // The flags expected: console, labels.log, duplicates.err.
  const ShownCase cases[] = {
      {"new", {}, {}, star(1.0, "One"), false, true, false},
      {"replaces", {}, {one}, star(1.0, "Uno"), true, true, false},
      {"confirms", {}, {one}, star(1.0, "One"), false, true, false},
      {"dropped", {}, {cleared(one)}, star(1.0, "Uno"), false, false, false},
      {"duplicate, same", {one}, {}, star(1.0, "One"), false, false, false},
      {"duplicate, other", {one}, {}, star(1.0, "Uno"), false, false, true},
      {"both differ", {two}, {two}, star(2.0, "Zwei"), true, false, true},
      {"both same", {two}, {two}, star(2.0, "Two"), false, false, false},
  };
  for (const ShownCase& c : cases) {
    for (bool dry : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (dry ? ", logs disabled" : ""));
      unit::ScratchRun run;
      run.state.labelsLog.disabled = dry;
      run.state.duplicatesLog.disabled = dry;
      unit::setUpStarmap(run.state, c.section1, c.section2);
      ItemShown shown;
      shown.commentsLog = true;  // the import must clear what it does not set
      ASSERT_TRUE(
          importStarmapItem(run.state, c.item.key, c.item.label, shown));
      run.closeLogs();
      EXPECT_EQ(shown.console, c.console);
      EXPECT_EQ(shown.labelsLog, c.labelsLog);
      EXPECT_EQ(shown.duplicatesLog, c.duplicatesLog);
      EXPECT_FALSE(shown.commentsLog);
      EXPECT_EQ(!run.console.captured().empty(), c.console);
      // Disabled logs write nothing, so the files cannot confirm the flags.
      if (dry) continue;
      EXPECT_EQ(!run.file("labels.log").empty(), c.labelsLog);
      EXPECT_EQ(!run.file("duplicates.err").empty(), c.duplicatesLog);
    }
  }
}

}  // namespace
