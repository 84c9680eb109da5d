// Tests of the summary lines.
#include "inbox/summary.h"

#include <gtest/gtest.h>

#include "tests/support/fixtures.h"
#include "tests/support/unit_helpers.h"

namespace {

using fixtures::note;
using fixtures::star;

// Checks the exact summary text while imported labels still wait in entriesN1. That table is
// separate, so num1Entries stays 3, whereas comments go straight into entriesG1 and raise its
// count from 1 to 7.
TEST(SummaryText, PrintsTheFifteenLinesWithTheValuesBeforeTheMerge) {
  unit::ScratchRun run;
  unit::setUpStarmap(run.state, {star(1, "a"), star(2, "b"), star(3, "c")},
                     {star(4, "d"), star(5, "e")});
  unit::setUpGuide(run.state, {note(1, "x")},
                   {note(2, "y"), note(3, "z"), note(4, "w"), note(5, "v")});
  for (int i = 0; i < 1030; ++i) {
    StarmapEntry e = star(10 + i, "new");
    appendEntry(run.state.starmap.entriesN1, e.key, e.label);
  }
  // Section-1 tables start with room for 1024 more, 3 + 1024 = 1027 and 1 + 1024 = 1025, so six
  // comments fit without growth.
  for (int i = 0; i < 6; ++i) {
    GuideEntry e = note(10 + i, "new");
    appendEntry(run.state.guide.entriesG1, e.key, e.comment);
  }
  // appendEntry receives only the table and its values, so the counters are set by hand.
  run.state.labelsImported = 1030;
  run.state.commentsImported = 6;

  EXPECT_EQ(summaryText(run.state),
            "Merging new and existing starmaps.\n"
            "1030 labels imported.\n"
            "6 comments imported.\n"
            "numG1Entries: 7 \n"
            "maxG1Entries: 1025 \n"
            "num1Entries: 3\n"
            "max1Entries: 1027\n"
            "numGO1Entries: 4\n"
            "maxGO1Entries: 4\n"
            "numG1Entries: 7\n"
            "maxG1Entries: 1025\n"
            "numO1Entries: 2\n"
            "maxO1Entries: 2\n"
            "numN1Entries: 1030\n"
            "maxN1Entries: 2048\n");
}

}  // namespace
