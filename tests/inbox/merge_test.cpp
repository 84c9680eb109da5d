// Tests of mergeAndSave: the merge into section 1, its sort, and the save
// of both stores.
#include "inbox/merge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/store_file.h"
#include "tests/support/fixtures.h"
#include "tests/support/unit_helpers.h"

namespace {

namespace fs = std::filesystem;
using fixtures::note;
using fixtures::star;

// The console text of a run that imported nothing into empty stores.
const std::string EMPTY_RUN_CONSOLE =
    "Merging new and existing starmaps.\r\n"
    "0 labels imported.\r\n"
    "0 comments imported.\r\n"
    "numG1Entries: 0 \r\n"
    "maxG1Entries: 1024 \r\n"
    "num1Entries: 0\r\n"
    "max1Entries: 1024\r\n"
    "numGO1Entries: 0\r\n"
    "maxGO1Entries: 0\r\n"
    "numG1Entries: 0\r\n"
    "maxG1Entries: 1024\r\n"
    "numO1Entries: 0\r\n"
    "maxO1Entries: 0\r\n"
    "numN1Entries: 0\r\n"
    "maxN1Entries: 1024\r\n"
    "Saving starmap.\r\n"
    "Saving guide.\r\n";

TEST(MergeAndSave, RunThatImportedNothingStillPrintsAndSavesBoth) {
  unit::ScratchRun run;
  EXPECT_EQ(mergeAndSave(run.state).kind, StatusKind::OK);
  EXPECT_EQ(run.console.captured(), EMPTY_RUN_CONSOLE);
  EXPECT_EQ(run.file("data/starmap.bin"), std::string("\x04\0\0\0", 4));
  EXPECT_EQ(run.file("data/guide.bin"), std::string("\x04\0\0\0", 4));
}

TEST(MergeAndSave, AppendsTheNewEntriesSortsSectionOneAndSavesBothStores) {
  unit::ScratchRun run;
  const std::vector<StarmapEntry> section2 = {
      star(20, "kept"), unit::cleared(star(21, "superseded")),
      star("Removed:", "removed")};
  unit::setUpStarmap(run.state, {star(1, "a"), star(3, "c")}, section2);
  const std::vector<StarmapEntry> added = {star(2, "b"), star(0.5, "z"),
                                           star(2, "b again")};
  for (const StarmapEntry& e : added) {
    appendEntry(run.state.starmap.entriesN1, e.key, e.label);
  }
  const std::vector<GuideEntry> notes1 = {note(9, "i"), note(1, "ii")};
  const std::vector<GuideEntry> notes2 = {unit::cleared(note(5, "gone")),
                                          note(6, "stays")};
  unit::setUpGuide(run.state, notes1, notes2);
  const StarmapEntry* n1Storage = run.state.starmap.entriesN1.records;

  Status result = mergeAndSave(run.state);

  ASSERT_EQ(result.kind, StatusKind::OK);
  const StarmapStore& s = run.state.starmap;
  EXPECT_EQ(s.entries1.count, 5);
  EXPECT_EQ(s.entries1.capacity, 2 + 1024);
  EXPECT_EQ(s.entriesN1.count, 0);
  EXPECT_EQ(s.entriesN1.capacity, 1024);
  EXPECT_EQ(s.entriesN1.records, n1Storage);
  // The two records keyed 2 may come out in either order.
  std::string sorted = unit::tableBytes(s.entries1);
  const std::string head = fixtures::bytesOf({star(0.5, "z"), star(1, "a")});
  const std::string tail = fixtures::bytesOf({star(3, "c")});
  const std::string twoThenAgain =
      fixtures::bytesOf({star(2, "b"), star(2, "b again")});
  const std::string againThenTwo =
      fixtures::bytesOf({star(2, "b again"), star(2, "b")});
  EXPECT_TRUE(sorted == head + twoThenAgain + tail ||
              sorted == head + againThenTwo + tail);

  std::string expectedStarmap = std::string("\xA4\0\0\0", 4) + sorted +
                                fixtures::bytesOf({star(20, "kept")});
  EXPECT_EQ(run.file("data/starmap.bin"), expectedStarmap);
  EXPECT_EQ(run.file("data/guide.bin"),
            fixtures::guideStore(notes1, {note(6, "stays")}));
  EXPECT_TRUE(run.console.captured().ends_with(
      "numN1Entries: 3\r\nmaxN1Entries: 1024\r\nSaving starmap.\r\nSaving "
      "guide.\r\n"));
}

TEST(MergeAndSave, SectionOneGrowsOnlyPastTheSpareRoomOfTheLoad) {
  struct Case {
    int newEntries;
    std::int64_t capacity;
  };
  for (Case c : {Case{1024, 2 + 1024}, Case{1025, 2 + 2048}}) {
    unit::ScratchRun run;
    unit::setUpStarmap(run.state, {star(-1, "a"), star(-2, "b")});
    for (int i = 0; i < c.newEntries; ++i) {
      StarmapEntry e = star(c.newEntries - i, "n");
      appendEntry(run.state.starmap.entriesN1, e.key, e.label);
    }
    ASSERT_EQ(mergeAndSave(run.state).kind, StatusKind::OK) << c.newEntries;
    EXPECT_EQ(run.state.starmap.entries1.count, 2 + c.newEntries)
        << c.newEntries;
    EXPECT_EQ(run.state.starmap.entries1.capacity, c.capacity) << c.newEntries;
    // The summary shows the capacity of the load, printed before the merge.
    EXPECT_NE(run.console.captured().find("max1Entries: 1026\r\n"),
              std::string::npos)
        << c.newEntries;
    EXPECT_EQ(run.file("data/starmap.bin").size(),
              4 + 32u * static_cast<std::size_t>(2 + c.newEntries))
        << c.newEntries;
  }
}

// A directory where a store should be is refused before anything is
// written, even for root.
TEST(MergeAndSave, RefusedStarmapSaveLeavesBothStoresUnwritten) {
  unit::ScratchRun run;
  unit::setUpGuide(run.state, {note(1, "new note")});
  fs::create_directory(run.dir / "data/starmap.bin");
  const std::string oldGuide = fixtures::guideStore({note(2, "old note")});
  fixtures::writeFile(run.dir / "data/guide.bin", oldGuide);

  Status result = mergeAndSave(run.state);

  EXPECT_EQ(result.kind, StatusKind::SAVE_FAILED);
  EXPECT_STREQ(result.file, STARMAP_STORE_PATH);
  EXPECT_FALSE(result.detail.empty());
  // The guide save never began, so there is nothing to say of it.
  EXPECT_TRUE(run.console.captured().ends_with("Saving starmap.\r\n"));
  EXPECT_EQ(result.otherFile, nullptr);
  EXPECT_EQ(run.file("data/guide.bin"), oldGuide);
  EXPECT_EQ(run.listing("data"),
            (std::vector<std::string>{"guide.bin", "starmap.bin"}));
}

TEST(MergeAndSave, RefusedGuideSaveAlsoLeavesTheStarmapStoreUnwritten) {
  unit::ScratchRun run;
  unit::setUpStarmap(run.state, {star(1, "a")});
  fs::create_directory(run.dir / "data/guide.bin");

  Status result = mergeAndSave(run.state);

  EXPECT_EQ(result.kind, StatusKind::SAVE_FAILED);
  EXPECT_STREQ(result.file, GUIDE_STORE_PATH);
  EXPECT_STREQ(result.otherFile, STARMAP_STORE_PATH);
  EXPECT_FALSE(result.otherSaved);
  EXPECT_TRUE(
      run.console.captured().ends_with("Saving starmap.\r\nSaving guide.\r\n"));
  // The starmap's temporary file is gone and no store was created.
  EXPECT_EQ(run.listing("data"), (std::vector<std::string>{"guide.bin"}));
}

// A rename that fails after the first store took its place: the first
// store is saved, the second keeps its old bytes, no temporary file stays.
TEST(MergeAndSave, SecondRenameFailingLeavesTheFirstStoreSaved) {
  unit::ScratchRun run;
  unit::setUpStarmap(run.state, {star(1, "a")});
  {
    PreparedSave starmapSave;
    PreparedSave guideSave;
    ASSERT_TRUE(
        prepareSave(run.state.starmap, run.state.console, starmapSave).ok());
    ASSERT_TRUE(
        prepareSave(run.state.guide, run.state.console, guideSave).ok());
    // What takes the guide store's name meanwhile refuses the rename.
    fs::create_directories(run.dir / "data/guide.bin/occupied");

    PreparedSave* const both[] = {&starmapSave, &guideSave};
    std::size_t placed = 0;
    Status saved = commitSaves(both, 2, placed);

    EXPECT_FALSE(saved.ok());
    EXPECT_FALSE(saved.detail.empty());
    EXPECT_EQ(placed, 1u);
  }
  // The uncommitted save took its temporary file with it.
  EXPECT_EQ(run.file("data/starmap.bin"),
            fixtures::starmapStore({star(1, "a")}));
  EXPECT_EQ(run.listing("data"),
            (std::vector<std::string>{"guide.bin", "starmap.bin"}));
}

}  // namespace
