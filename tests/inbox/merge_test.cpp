// Tests of mergeAndSave: the order of the new entries and of section 1,
// their merge into the saved section 1, and the save of both stores.
#include "inbox/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "inbox/inbox_reader.h"
#include "platform/testing/fault_seam.h"
#include "store/store_file.h"
#include "store/table_sort.h"
#include "tests/support/fixtures.h"
#include "tests/support/store_saves.h"
#include "tests/support/unit_helpers.h"

using starmap::Status;
using starmap::StatusKind;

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

TEST(MergeAndSave, SavesSectionOneWithTheNewEntriesInKeyOrderAndBothStores) {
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

  Status result = mergeAndSave(run.state);

  ASSERT_EQ(result.kind, StatusKind::OK);
  // The two new records keyed 2 keep their order of arrival.
  EXPECT_EQ(run.file("data/starmap.bin"),
            fixtures::starmapStore({star(0.5, "z"), star(1, "a"), star(2, "b"),
                                    star(2, "b again"), star(3, "c")},
                                   {star(20, "kept")}));
  EXPECT_EQ(run.file("data/guide.bin"),
            fixtures::guideStore(notes1, {note(6, "stays")}));
  EXPECT_TRUE(run.console.captured().ends_with(
      "numN1Entries: 3\r\nmaxN1Entries: 1024\r\nSaving starmap.\r\nSaving "
      "guide.\r\n"));
  // No merged table is built: section 1 keeps its count and room.
  const StarmapStore& s = run.state.starmap;
  EXPECT_EQ(s.entries1.count, 2);
  EXPECT_EQ(s.entries1.capacity, 2 + 1024);
  EXPECT_EQ(s.entriesN1.count, 3);
  EXPECT_EQ(s.entriesN1.capacity, 1024);
}

// Whether or not the new entries exceed the room that the load left, the
// summary shows the capacity of the load and section 1 holds them all.
TEST(MergeAndSave, NewEntriesBeyondTheSpareRoomOfTheLoadAreAllSaved) {
  for (int newEntries : {1024, 1025}) {
    unit::ScratchRun run;
    unit::setUpStarmap(run.state, {star(-1, "a"), star(-2, "b")});
    for (int i = 0; i < newEntries; ++i) {
      StarmapEntry e = star(newEntries - i, "n");
      appendEntry(run.state.starmap.entriesN1, e.key, e.label);
    }
    ASSERT_EQ(mergeAndSave(run.state).kind, StatusKind::OK) << newEntries;
    EXPECT_NE(run.console.captured().find("max1Entries: 1026\r\n"),
              std::string::npos)
        << newEntries;
    EXPECT_EQ(run.file("data/starmap.bin").size(),
              4 + 32u * static_cast<std::size_t>(2 + newEntries))
        << newEntries;
  }
}

// Tables for the merge, generated: `old` as section 1 stands in the store
// (in key order unless `ordered` is false), `added` in inbox order.
struct MergeCase {
  std::string name;
  std::vector<StarmapEntry> old;
  std::vector<StarmapEntry> added;
  std::vector<StarmapEntry> section2;
  bool ordered = true;
};

// `count` records with keys from `keys(random)` and labels that tell them
// apart, every `clearEvery`th one cleared (0: none).
template <typename Keys>
std::vector<StarmapEntry> generated(std::mt19937_64& random, int count,
                                    const std::string& tag, Keys keys,
                                    int clearEvery = 0) {
  std::vector<StarmapEntry> records;
  for (int i = 0; i < count; ++i) {
    StarmapEntry record = star(keys(random), tag + std::to_string(i));
    if (clearEvery != 0 && i % clearEvery == 0) record = unit::cleared(record);
    records.push_back(record);
  }
  return records;
}

std::vector<MergeCase> mergeCases() {
  std::mt19937_64 random(22);
  auto between = [](double low, double high) {
    return [=](std::mt19937_64& r) {
      return std::uniform_real_distribution<double>(low, high)(r);
    };
  };
  // Few distinct keys, -0.0 and +0.0 among them, and NaNs that sort as one.
  auto fewKeys = [](std::mt19937_64& r) {
    const double KEYS[] = {-0.0, 0.0, 1.5,
                           1.5,  2.0, std::numeric_limits<double>::quiet_NaN(),
                           -3.0};
    return KEYS[r() % std::size(KEYS)];
  };
  auto one = [](std::mt19937_64&) { return 7.0; };
  std::vector<MergeCase> cases;
  cases.push_back({"no new entries",
                   generated(random, 70000, "old", between(0, 1)),
                   {},
                   generated(random, 500, "o1", between(0, 1), 3)});
  cases.push_back({"new entries before all old keys",
                   generated(random, 40000, "old", between(10, 20)),
                   generated(random, 30000, "new", between(-5, 5)),
                   {}});
  cases.push_back({"new entries among the old keys",
                   generated(random, 60000, "old", between(0, 1)),
                   generated(random, 25000, "new", between(0, 1)),
                   generated(random, 40000, "o1", between(0, 1), 5)});
  cases.push_back({"a few new entries far apart among the old keys",
                   generated(random, 60000, "old", between(0, 1)),
                   generated(random, 12, "new", between(0, 1)),
                   {}});
  cases.push_back({"new entries after all old keys",
                   generated(random, 40000, "old", between(-5, 5)),
                   generated(random, 30000, "new", between(10, 20)),
                   {}});
  cases.push_back({"equal keys old and new",
                   generated(random, 3000, "old", fewKeys),
                   generated(random, 2000, "new", fewKeys),
                   generated(random, 100, "o1", fewKeys, 2)});
  cases.push_back({"many equal keys",
                   generated(random, 9000, "old", one),
                   generated(random, 5000, "new", one),
                   {}});
  // Runs longer than the merge takes one by one, each ending at a key
  // that the other side holds too.
  auto runs = [](double key, int count, const std::string& tag) {
    return std::vector<StarmapEntry>(count, star(key, tag));
  };
  auto joined = [](std::vector<std::vector<StarmapEntry>> parts) {
    std::vector<StarmapEntry> all;
    for (const auto& part : parts)
      all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  cases.push_back({"long runs of either side up to keys of the other",
                   joined({runs(0.5, 1, "old a"), runs(1, 3000, "old b"),
                           runs(3, 5000, "old c"), runs(4, 10, "old d")}),
                   joined({runs(0.7, 3000, "new a"), runs(1, 3000, "new b"),
                           runs(2, 4000, "new c"), runs(3, 2, "new d"),
                           runs(4, 3, "new e")}),
                   {}});
  cases.push_back({"one old record, one new below it",
                   {star(2, "old")},
                   {star(1, "new")},
                   {}});
  cases.push_back(
      {"no old records", {}, generated(random, 5000, "new", fewKeys), {}});
  cases.push_back({"section 1 out of order at load",
                   generated(random, 30000, "old", between(0, 1)),
                   generated(random, 10000, "new", between(0, 1)),
                   {},
                   false});
  cases.push_back({"section 1 with equal keys out of order at load",
                   generated(random, 3000, "old", fewKeys),
                   generated(random, 2000, "new", fewKeys),
                   {},
                   false});
  // Long enough for the save to merge it in several steps, each ending at
  // a key that both sides hold.
  cases.push_back({"equal keys across the steps of a long section 1",
                   generated(random, 600000, "old", fewKeys),
                   generated(random, 100000, "new", fewKeys),
                   {}});
  cases.push_back({"cleared records in every table",
                   generated(random, 20000, "old", between(0, 1), 4),
                   generated(random, 20000, "new", between(0, 1), 3),
                   generated(random, 20000, "o1", between(0, 1), 2)});
  return cases;
}

// The saved starmap store is, byte for byte, the one that appending the
// new entries to section 1 and sorting it (a stable merge when section 1
// was in order) gives.
TEST(MergeAndSave, SavedSectionOneIsTheSortedAppendedTable) {
  for (const MergeCase& c : mergeCases()) {
    unit::ScratchRun run;
    StarmapStore& s = run.state.starmap;
    unit::setUpStarmap(
        run.state, c.ordered ? c.old : std::vector<StarmapEntry>{}, c.section2);
    if (!c.ordered) {
      s.entries1 = unit::makeTable(c.old, std::ssize(c.old) + TABLE_GROWTH);
      s.keyOrdered = false;
      ASSERT_FALSE(isSortedByKey(s.entries1)) << c.name;
    }
    for (const StarmapEntry& e : c.added)
      ASSERT_TRUE(appendEntry(s.entriesN1, e.key, e.label)) << c.name;
    StarmapTable whole =
        unit::makeTable(std::vector<StarmapEntry>{}, s.entries1.capacity);
    ASSERT_TRUE(appendEntries(whole, s.entries1.records, s.entries1.count));
    StarmapTable added = unit::makeTable(c.added, std::ssize(c.added));
    ASSERT_TRUE(store_saves::appendSorted(whole, added, c.ordered)) << c.name;
    const std::string expected = store_saves::storeImage(whole, s.entriesO1);

    ASSERT_EQ(mergeAndSave(run.state).kind, StatusKind::OK) << c.name;

    EXPECT_TRUE(run.file("data/starmap.bin") == expected) << c.name;
    EXPECT_TRUE(run.console.captured().ends_with(
        "Saving starmap.\r\nSaving guide.\r\n"))
        << c.name;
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

// The save of a large starmap store begins at the guide marker, before
// the guide items: its temporary file is there once the inbox is read,
// and the save in turn puts it in place. A small store waits for its turn.
TEST(MergeAndSave, OnlyALargeStarmapStoreIsSavedFromTheGuideMarkerOn) {
  for (int records : {1'000, 600'000}) {
    bool large = records == 600'000;
    std::vector<StarmapEntry> section1;
    for (int i = 0; i < records; ++i) section1.push_back(star(i, "s"));
    unit::ScratchRun run;
    fixtures::writeFile(run.dir / "data/starmap.bin",
                        fixtures::starmapStore(section1, {}));
    fixtures::writeFile(run.dir / "data/guide.bin",
                        fixtures::guideStore({}, {}));
    fixtures::writeFile(run.dir / "data/INBOX.ZIP",
                        fixtures::inbox({star(0.5, "new")}, {note(2.0, "n")}));
    ASSERT_TRUE(loadStore(run.state.starmap).ok());
    ASSERT_TRUE(loadStore(run.state.guide).ok());
    platform::File file;
    ASSERT_TRUE(platform::openForReading(INBOX_PATH, file).ok());
    {
      FileStream stream(file);
      ASSERT_TRUE(readInbox(run.state, stream).ok());
    }
    auto temporary = [&run] {
      std::vector<std::string> names = run.listing("data");
      return std::count_if(
          names.begin(), names.end(),
          [](const std::string& name) { return name.ends_with(".tmp"); });
    };
    EXPECT_EQ(run.state.starmapAhead.save != nullptr, large) << records;
    EXPECT_EQ(temporary(), large ? 1 : 0) << records;
    ASSERT_TRUE(mergeAndSave(run.state).ok()) << records;
    EXPECT_EQ(temporary(), 0) << records;
    std::vector<StarmapEntry> saved = section1;
    saved.insert(saved.begin() + 1, star(0.5, "new"));
    EXPECT_EQ(run.file("data/starmap.bin"), fixtures::starmapStore(saved, {}))
        << records;
  }
}

#if defined(STARMAP_FAULT_SEAM)
// A starmap store of 16 MiB or more is saved beside the guide import and
// the guide store's save, from the guide marker on. Whatever call fails up
// to the first rename, the console tells the saves in turn, as if one had
// followed the other, and no temporary file outlives the run.
TEST(MergeAndSave, StarmapSavedAheadFailsInTurnAndLeavesNoTemporaryFile) {
  std::vector<StarmapEntry> section1;
  for (int i = 0; i < 600'000; ++i) section1.push_back(star(i, "s"));
  const std::string store = fixtures::starmapStore(section1, {star(-1, "o")});
  const std::string guide = fixtures::guideStore({note(1.0, "g")}, {});
  const std::string inbox =
      fixtures::inbox({star(0.5, "new"), star(-1, "p"), star(7, "s")},
                      {note(2.0, "n"), note(1.0, "g")});
  struct Outcome {
    Status saved;
    std::string console;
    std::vector<std::string> listing;
    bool storeKept = false;
  };
  auto runUnder = [&](const fault_seam::Plan& plan) {
    unit::ScratchRun run;
    fixtures::writeFile(run.dir / "data/starmap.bin", store);
    fixtures::writeFile(run.dir / "data/guide.bin", guide);
    fixtures::writeFile(run.dir / "data/INBOX.ZIP", inbox);
    EXPECT_TRUE(loadStore(run.state.starmap).ok());
    EXPECT_TRUE(loadStore(run.state.guide).ok());
    platform::File file;
    EXPECT_TRUE(platform::openForReading(INBOX_PATH, file).ok());
    Outcome out;
    fault_seam::arm(plan);
    {
      FileStream stream(file);
      out.saved = readInbox(run.state, stream);
    }
    if (out.saved.ok() && !run.state.importFailed) {
      out.saved = mergeAndSave(run.state);
    } else {
      dropSaveAhead(run.state);
    }
    fault_seam::disarm();
    run.closeLogs();
    out.console = run.console.captured();
    out.listing = run.listing("data");
    out.storeKept = run.file("data/starmap.bin") == store;
    return out;
  };
  fault_seam::arm({});
  Outcome clean = runUnder({});
  ASSERT_TRUE(clean.saved.ok());
  ASSERT_FALSE(clean.storeKept);
  // Up to the first rename (the commit, which names its own store) the
  // calls of both threads come in either order, but they are the same.
  std::vector<fault_seam::Call> kinds = fault_seam::callKinds();
  auto renamed =
      std::find(kinds.begin(), kinds.end(), fault_seam::Call::RENAME);
  ASSERT_NE(renamed, kinds.end());
  auto beforeCommit = static_cast<std::uint64_t>(renamed - kinds.begin());
  for (std::uint64_t n = 1; n <= beforeCommit; ++n) {
    fault_seam::Plan plan;
    plan.failCall = n;
    plan.error = EIO;
    Outcome got = runUnder(plan);
    for (const std::string& name : got.listing)
      EXPECT_FALSE(name.ends_with(".tmp")) << name << ", call " << n;
    if (got.saved.ok()) continue;  // a call whose failure changes nothing
    EXPECT_TRUE(got.storeKept) << "call " << n;
    if (got.saved.kind != StatusKind::SAVE_FAILED) continue;
    // The store that failed is the last one the console named.
    const char* last = got.saved.file == std::string(STARMAP_STORE_PATH)
                           ? "Saving starmap.\r\n"
                           : "Saving guide.\r\n";
    EXPECT_TRUE(got.console.ends_with(last)) << "call " << n << "\n"
                                             << got.console;
    EXPECT_EQ(clean.console.compare(0, got.console.size(), got.console), 0)
        << "call " << n;
  }
}
#endif

}  // namespace
