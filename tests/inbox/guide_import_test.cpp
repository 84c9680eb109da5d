// Tests of the guide import: byte-wise matching, clearing of section 2,
// duplicates in section 1, appends and comments.log.
#include "inbox/guide_import.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/unit_helpers.h"

namespace {

using fixtures::bytesOf;
using fixtures::note;
using unit::cleared;

// One import run: the tables before it, the items in the order they arrive, and the state expected
// afterwards. Section 2 keeps its length, because matching records are cleared in place and not
// removed.
struct GuideCase {
  std::string label;
  std::vector<GuideEntry> section1;
  std::vector<GuideEntry> section2;
  std::vector<GuideEntry> items;
  std::optional<std::string> commentsLog;  // nullopt: not created
  std::vector<GuideEntry> section1After;   // entriesG1 afterwards
  std::vector<GuideEntry> section2After;   // entriesGO1 afterwards
};

// Each case gets a fresh ScratchRun, so no table or log carries over. A failed ASSERT_TRUE returns
// from this function only, and the caller's loop goes on to the next case.
void runCase(const GuideCase& c) {
  unit::ScratchRun run;
  unit::setUpGuide(run.state, c.section1, c.section2);
  for (const GuideEntry& item : c.items) {
    ASSERT_TRUE(importGuideItem(run.state, item.key, item.comment)) << c.label;
  }
  run.closeLogs();

  EXPECT_EQ(run.console.captured(), "") << c.label;
  // A missing log also reads as "" on the next line, so only this check tells a log that was never
  // created from an empty one.
  EXPECT_EQ(run.exists("comments.log"), c.commentsLog.has_value()) << c.label;
  EXPECT_EQ(run.file("comments.log"), c.commentsLog.value_or("")) << c.label;
  EXPECT_EQ(unit::tableBytes(run.state.guide.entriesG1),
            bytesOf(c.section1After))
      << c.label;
  EXPECT_EQ(unit::tableBytes(run.state.guide.entriesGO1),
            bytesOf(c.section2After))
      << c.label;
  // Every append must be counted and nothing else: going from {b} to {b, a} gives 1, and an item
  // skipped as a duplicate adds 0.
  EXPECT_EQ(run.state.commentsImported,
            std::ssize(c.section1After) - std::ssize(c.section1))
      << c.label;
  EXPECT_EQ(run.state.guide.entriesGO1.capacity, std::ssize(c.section2))
      << c.label;
}

TEST(ImportGuideItem, MatchesKeysAndCommentsAsRawBytes) {
  const GuideEntry positive = note(0.0, "c");
  const GuideEntry negative = note(-0.0, "c");
  const GuideEntry nan1 = note(unit::keyFromBits(0x7FF8000000000000), "n");
  const GuideEntry nan2 = note(unit::keyFromBits(0x7FF8000000000001), "n");
  const GuideEntry one = note(1.0, "k");
  const GuideEntry nearOne = note(std::nextafter(1.0, 2.0), "k");
  // The explicit length 3 keeps the bytes after the NUL, where a plain literal would end at "a".
  const GuideEntry afterNulX = note(1.0, std::string("a\0x", 3));
  const GuideEntry afterNulY = note(1.0, std::string("a\0y", 3));
  const GuideCase cases[] = {
      {"0.0 against -0.0",
       {positive},
       {positive},
       {negative},
       "c \r\n",
       {positive, negative},
       {positive}},
      {"two NaN encodings",
       {nan1},
       {nan1},
       {nan2},
       "n \r\n",
       {nan1, nan2},
       {nan1}},
      {"keys within the tolerance",
       {one},
       {one},
       {nearOne},
       "k \r\n",
       {one, nearOne},
       {one}},
      {"comments differing after NUL",
       {afterNulX},
       {afterNulX},
       {afterNulY},
       "a \r\n",
       {afterNulX, afterNulY},
       {afterNulX}},
  };
  for (const GuideCase& c : cases) runCase(c);
}

// Clearing section 2 and appending to section 1 are decided separately. With a in both sections,
// the section-2 copy is cleared, yet nothing is appended and no log is created. With {a, b, a, a}
// in section 2, all three copies of a are cleared but a is appended once. An item appended earlier
// in the run counts as present, so the second c3 is skipped.
TEST(ImportGuideItem, ClearsEqualSectionTwoRecordsAndSkipsSectionOneCopies) {
  const GuideEntry a = note(1.0, "a");
  const GuideEntry b = note(2.0, "b");
  const GuideEntry c3 = note(3.0, "c");
  const GuideCase cases[] = {
      {"new item", {b}, {}, {a}, "a \r\n", {b, a}, {}},
      {"equal to three section-2 records",
       {},
       {a, b, a, a},
       {a},
       "a \r\n",
       {a},
       {cleared(a), b, cleared(a), cleared(a)}},
      {"equal in both sections",
       {b, a},
       {a},
       {a},
       std::nullopt,
       {b, a},
       {cleared(a)}},
      {"section 1 holding equal records",
       {a, b, a, a},
       {},
       {a, b, c3, c3},
       "c \r\n",
       {a, b, a, a, c3},
       {}},
      {"same item twice", {}, {}, {c3, c3}, "c \r\n", {c3}, {}},
      {"same item twice, in section 2",
       {},
       {c3},
       {c3, c3},
       "c \r\n",
       {c3},
       {cleared(c3)}},
      {"items in inbox order",
       {a},
       {},
       {c3, b},
       "c \r\nb \r\n",
       {a, c3, b},
       {}},
      {"item equal to a cleared section-2 record",
       {},
       {cleared(a)},
       {cleared(a)},
       " \r\n",
       {cleared(a)},
       {cleared(a)}},
  };
  for (const GuideCase& c : cases) runCase(c);
}

// A log line is the text, a space and CR LF, so a comment that begins with NUL leaves just "
// \r\n". The 76-byte comment has no terminator to stop at. An LF is logged as CR LF and a lone CR
// is kept, while the table keeps the original bytes in every case.
TEST(ImportGuideItem, LogsTheTextUpToItsFirstNul) {
  const std::string full76(76, 'z');
  const GuideEntry nulFirst = note(4.0, std::string("\0hidden", 7));
  const GuideCase cases[] = {
      {"comment beginning with NUL",
       {},
       {},
       {nulFirst},
       " \r\n",
       {nulFirst},
       {}},
      {"76 bytes without NUL",
       {},
       {},
       {note(5.0, full76)},
       full76 + " \r\n",
       {note(5.0, full76)},
       {}},
      {"LF and CR in a comment",
       {},
       {},
       {note(6.0, "a\nb\rc")},
       "a\r\nb\rc \r\n",
       {note(6.0, "a\nb\rc")},
       {}},
  };
  for (const GuideCase& c : cases) runCase(c);
}

// Two records load with room for 1024 more, a capacity of 1026. The item at i = 1023 is the 1024th
// and takes the last free place. The next one makes the table grow by another 1024, to 2050.
TEST(ImportGuideItem, SectionOneGrowsAtThe1025thComment) {
  unit::ScratchRun run;
  unit::setUpGuide(run.state, {note(-1.0, "x"), note(-2.0, "y")});
  for (int i = 0; i < 1025; ++i) {
    // The keys 0 to 1024 are all distinct and differ from the two negative ones, so no item is
    // dropped as a duplicate.
    GuideEntry item = note(i, "new");
    ASSERT_TRUE(importGuideItem(run.state, item.key, item.comment)) << i;
    if (i == 1023) {
      EXPECT_EQ(run.state.guide.entriesG1.capacity, 2 + 1024);
    }
  }
  EXPECT_EQ(run.state.guide.entriesG1.count, 2 + 1025);
  EXPECT_EQ(run.state.guide.entriesG1.capacity, 2 + 2048);
  EXPECT_EQ(run.state.commentsImported, 1025);
  // The first 2 * 84 = 168 bytes are the two loaded records, which must survive the growth
  // unchanged and in place.
  EXPECT_EQ(unit::tableBytes(run.state.guide.entriesG1).substr(0, 2 * 84),
            bytesOf({note(-1.0, "x"), note(-2.0, "y")}));
}

// The only item is a duplicate, so no line is logged and the old file must be neither emptied nor
// replaced.
TEST(ImportGuideItem, CommentsLogOfAnEarlierRunStaysWhenNothingIsAdded) {
  unit::ScratchRun run;
  const GuideEntry a = note(1.0, "a");
  unit::setUpGuide(run.state, {a});
  fixtures::writeFile(run.dir / "comments.log", "old\r\n");
  importGuideItem(run.state, a.key, a.comment);
  run.closeLogs();
  EXPECT_EQ(run.file("comments.log"), "old\r\n");
}

// A comment appended takes its comments.log line, a duplicate none, also in
// a dry run, whose log is disabled.
TEST(ImportGuideItem, TellsTheLinesTheItemTook) {
  for (bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "log disabled" : "log enabled");
    unit::ScratchRun run;
    run.state.commentsLog.disabled = dry;
    unit::setUpGuide(run.state, {note(1.0, "A")}, {note(2.0, "B")});
    // The first item matches only a section-2 record and is therefore appended. The second is
    // already in section 1.
    const struct {
      GuideEntry item;
      bool added;
    } items[] = {{note(2.0, "B"), true}, {note(1.0, "A"), false}};
    for (const auto& [item, added] : items) {
      std::int64_t cleared = -1;
      ItemShown shown;
      // Set beforehand so that the check below proves the call resets them, and does not merely
      // leave them at false.
      shown.console = shown.labelsLog = shown.duplicatesLog = true;  // cleared
      ASSERT_TRUE(
          importGuideItem(run.state, item.key, item.comment, cleared, shown));
      // The flag follows the append and not the file, so it is set even when the log is disabled
      // and nothing reaches the disk.
      EXPECT_EQ(shown.commentsLog, added);
      EXPECT_FALSE(shown.console || shown.labelsLog || shown.duplicatesLog);
    }
    run.closeLogs();
    EXPECT_EQ(run.file("comments.log"), dry ? "" : "B \r\n");
  }
}

}  // namespace
