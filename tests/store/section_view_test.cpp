// A run's load of a large section 1 through a view of the file where the
// platform maps files (POSIX): the same records as a read, a read where
// the view is refused, the guide store's comments appended behind its
// view, and a run whose store is cut short under the view, which must
// fail its save and put nothing in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "inbox/inbox_reader.h"
#include "inbox/merge.h"
#include "output/messages.h"
#include "platform/testing/fault_seam.h"
#include "store/store_file.h"
#include "tests/support/fixtures.h"
#include "tests/support/threads_refused.h"
#include "tests/support/unit_helpers.h"

using starmap::Status;
using starmap::StatusKind;

namespace {

namespace fs = std::filesystem;
using fixtures::note;
using fixtures::star;

// Records enough for a section 1 of MAPPED_SECTION bytes, and some.
constexpr int LARGE = static_cast<int>(MAPPED_SECTION / 32) + 1000;

std::vector<StarmapEntry> starsUpTo(int records) {
  std::vector<StarmapEntry> section1;
  section1.reserve(static_cast<std::size_t>(records));
  for (int i = 0; i < records; ++i) section1.push_back(star(i, "s"));
  return section1;
}

// Reads the working directory's inbox into the run, as a run does.
void importInbox(RunState& state) {
  platform::File file;
  ASSERT_TRUE(platform::openForReading(INBOX_PATH, file).ok());
  FileStream stream(file);
  ASSERT_TRUE(readInbox(state, stream).ok());
}

bool sameRecords(const StarmapTable& table,
                 const std::vector<StarmapEntry>& records) {
  return table.count == static_cast<std::int64_t>(records.size()) &&
         std::memcmp(table.records, records.data(),
                     records.size() * sizeof(StarmapEntry)) == 0;
}

TEST(SectionView, OnlyARunsLoadOfALargeSectionOneViewsIt) {
  struct Case {
    int records;
    StoreAccess access;
    bool viewed;
  };
  const Case CASES[] = {
      {LARGE, StoreAccess::HOLD, true},
      {LARGE, StoreAccess::READ_ONLY, false},  // check and preview read
      {1000, StoreAccess::HOLD, false},
  };
  for (const Case& c : CASES) {
    std::vector<StarmapEntry> section1 = starsUpTo(c.records);
    unit::ScratchRun run;
    fixtures::writeFile(run.dir / "data/starmap.bin",
                        fixtures::starmapStore(section1, {star(-1, "o")}));
    ASSERT_TRUE(loadStore(run.state.starmap, c.access).ok()) << c.records;
    const StarmapStore& store = run.state.starmap;
    EXPECT_EQ(store.entries1.borrowed, c.viewed) << c.records;
    EXPECT_EQ(store.section1View.bytes != nullptr, c.viewed) << c.records;
    EXPECT_TRUE(sameRecords(store.entries1, section1)) << c.records;
    EXPECT_EQ(store.entries1.capacity, c.records + TABLE_GROWTH);
  }
}

// A section 1 out of key order is sorted in memory of its own: the view is
// read-only, and the file keeps its bytes.
TEST(SectionView, ASectionOutOfOrderIsSortedInACopy) {
  std::vector<StarmapEntry> section1 = starsUpTo(LARGE);
  std::swap(section1[10], section1[LARGE - 10]);
  unit::ScratchRun run;
  const std::string store = fixtures::starmapStore(section1, {});
  fixtures::writeFile(run.dir / "data/starmap.bin", store);
  ASSERT_TRUE(loadStore(run.state.starmap, StoreAccess::HOLD).ok());
  EXPECT_FALSE(run.state.starmap.entries1.borrowed);
  EXPECT_TRUE(sameRecords(run.state.starmap.entries1, starsUpTo(LARGE)));
  EXPECT_EQ(run.state.starmap.entries1.capacity, LARGE + TABLE_GROWTH);
  EXPECT_EQ(run.file("data/starmap.bin"), store);
}

#if defined(STARMAP_FAULT_SEAM)
TEST(SectionView, AViewRefusedIsARead) {
  std::vector<StarmapEntry> section1 = starsUpTo(LARGE);
  auto loadUnder = [&section1](const fault_seam::Plan& plan, bool& borrowed) {
    unit::ScratchRun run;
    fixtures::writeFile(run.dir / "data/starmap.bin",
                        fixtures::starmapStore(section1, {}));
    fault_seam::arm(plan);
    Status loaded = loadStore(run.state.starmap, StoreAccess::HOLD);
    fault_seam::disarm();
    borrowed = run.state.starmap.entries1.borrowed;
    EXPECT_TRUE(sameRecords(run.state.starmap.entries1, section1));
    return loaded;
  };
  bool borrowed = false;
  ASSERT_TRUE(loadUnder({}, borrowed).ok());
  ASSERT_TRUE(borrowed);
  std::vector<fault_seam::Call> kinds = fault_seam::callKinds();
  auto map = std::find(kinds.begin(), kinds.end(), fault_seam::Call::MAP);
  ASSERT_NE(map, kinds.end());
  for (int error : {ENOMEM, ENODEV}) {
    fault_seam::Plan plan;
    plan.failCall = static_cast<std::uint64_t>(map - kinds.begin()) + 1;
    plan.error = error;
    EXPECT_TRUE(loadUnder(plan, borrowed).ok()) << error;
    EXPECT_TRUE(fault_seam::fired()) << error;
    EXPECT_FALSE(borrowed) << error;
  }
}
#endif

// Records enough for a guide section 1 of MAPPED_SECTION bytes, and some.
constexpr int LARGE_GUIDE = static_cast<int>(MAPPED_SECTION / 84) + 1000;

std::vector<GuideEntry> notesUpTo(int records) {
  std::vector<GuideEntry> section1;
  section1.reserve(static_cast<std::size_t>(records));
  for (int i = 0; i < records; ++i) section1.push_back(note(i, "g"));
  return section1;
}

// Another program cuts a store short while the run reads it through the
// view. Where the run itself touches the lost bytes (the lookups, the merge
// of new entries, the guide index) they read as zeros; where only the
// save's write reads them (no new entries: section 1 written from where it
// lies) the write fails. Either way the run fails that store's save before
// anything is put in place, telling why, whether the lookups, the index and
// the save ahead ran beside it or not; as for any other failure, a starmap
// store whose write failed goes without the guide store's line, which was
// not written either.
TEST(SectionView, AStoreCutShortUnderTheViewIsNotSaved) {
  const std::string bigStarmap = fixtures::starmapStore(starsUpTo(LARGE), {});
  const std::string smallStarmap = fixtures::starmapStore({star(1, "s")});
  const std::string bigGuide = fixtures::guideStore(notesUpTo(LARGE_GUIDE), {});
  const std::string smallGuide = fixtures::guideStore({note(1.0, "g")}, {});
  std::vector<StarmapEntry> items;
  for (int i = 0; i < 5000; ++i) items.push_back(star(i * 97 + 0.5, "new"));
  const std::string lost =
      ": the file was cut short or could not be read while the run used it. "
      "The file was left unchanged.\n";
  struct Case {
    const char* cut;  // the store cut short
    std::string inbox;
    std::string message;
  };
  const Case CASES[] = {
      {"data/starmap.bin", fixtures::inbox(items, {note(2.0, "n")}),
       "Could not save data\\starmap.bin" + lost +
           "data\\guide.bin was left unchanged too.\n"},
      {"data/starmap.bin", fixtures::inbox({}, {note(2.0, "n")}),
       "Could not save data\\starmap.bin" + lost},
      {"data/guide.bin", fixtures::inbox({star(2, "n")}, {note(-2.0, "n")}),
       "Could not save data\\guide.bin" + lost +
           "data\\starmap.bin was left unchanged too.\n"},
  };
  for (const Case& c : CASES) {
    const bool guideCut = std::string(c.cut) == "data/guide.bin";
    const std::string& starmap = guideCut ? smallStarmap : bigStarmap;
    const std::string& guide = guideCut ? bigGuide : smallGuide;
    for (bool refused : unit::threadModes()) {
      std::string what = std::string(c.cut) + ", " +
                         std::to_string(c.inbox.size()) + " inbox bytes" +
                         (refused ? ", threads refused" : "");
      unit::ThreadsRefused threads(refused);
      unit::ScratchRun run;
      fixtures::writeFile(run.dir / "data/starmap.bin", starmap);
      fixtures::writeFile(run.dir / "data/guide.bin", guide);
      fixtures::writeFile(run.dir / "data/INBOX.ZIP", c.inbox);
      ASSERT_TRUE(loadStore(run.state.starmap, StoreAccess::HOLD).ok());
      ASSERT_TRUE(loadStore(run.state.guide, StoreAccess::HOLD).ok());
      const platform::FileView& view = guideCut
                                           ? run.state.guide.section1View
                                           : run.state.starmap.section1View;
      ASSERT_NE(view.bytes, nullptr) << what;
      fs::resize_file(run.dir / c.cut, 4 + (guideCut ? 84 : 32) * 1000);
      const std::string cut = run.file(c.cut);
      ASSERT_NO_FATAL_FAILURE(importInbox(run.state));
      Status saved = mergeAndSave(run.state);
      ASSERT_EQ(saved.kind, StatusKind::SAVE_FAILED) << what;
      EXPECT_EQ(statusMessage(saved), c.message) << what;
      EXPECT_TRUE(platform::viewFailed(view)) << what;
      EXPECT_TRUE(run.file(c.cut) == cut) << what;
      EXPECT_TRUE(run.file("data/starmap.bin") == (guideCut ? starmap : cut));
      EXPECT_TRUE(run.file("data/guide.bin") == (guideCut ? cut : guide));
      EXPECT_EQ(
          run.listing("data"),
          (std::vector<std::string>{"INBOX.ZIP", "guide.bin", "starmap.bin"}));
    }
  }
}

// A run's guide section 1 is viewed with room behind it: the comments the
// run adds are appended where the view lies, across capacity steps, with
// the count and capacity that a read gives; the file keeps its bytes
// until the save puts the store of section 1 and the comments in place.
TEST(SectionView, ARunAppendsCommentsBehindItsViewOfGuideSectionOne) {
  const std::vector<GuideEntry> section1 = notesUpTo(LARGE_GUIDE);
  const std::vector<GuideEntry> section2 = {note(-1.0, "old")};
  std::vector<GuideEntry> comments;
  for (int i = 0; i < 3000; ++i) comments.push_back(note(-2.0 - i, "new"));
  const std::string guide = fixtures::guideStore(section1, section2);
  unit::ScratchRun run;
  fixtures::writeFile(run.dir / "data/starmap.bin",
                      fixtures::starmapStore({star(1, "s")}));
  fixtures::writeFile(run.dir / "data/guide.bin", guide);
  fixtures::writeFile(run.dir / "data/INBOX.ZIP",
                      fixtures::inbox({}, comments));
  ASSERT_TRUE(loadStore(run.state.starmap, StoreAccess::HOLD).ok());
  ASSERT_TRUE(loadStore(run.state.guide, StoreAccess::HOLD).ok());
  GuideTable& g1 = run.state.guide.entriesG1;
  ASSERT_TRUE(g1.borrowed);
  const GuideEntry* viewed = g1.records;
  ASSERT_NO_FATAL_FAILURE(importInbox(run.state));
  EXPECT_EQ(g1.records, viewed);
  EXPECT_TRUE(g1.borrowed);
  EXPECT_EQ(g1.count, LARGE_GUIDE + 3000);
  EXPECT_EQ(g1.capacity, LARGE_GUIDE + 3 * TABLE_GROWTH);
  EXPECT_TRUE(run.file("data/guide.bin") == guide);

  ASSERT_TRUE(mergeAndSave(run.state).ok());
  std::vector<GuideEntry> saved = section1;
  saved.insert(saved.end(), comments.begin(), comments.end());
  EXPECT_TRUE(run.file("data/guide.bin") ==
              fixtures::guideStore(saved, section2));
}

// Both stores large enough to be saved ahead: the guide store's section 1,
// viewed, is written to its temporary file beside the guide import, the
// rest in the save's turn.
class SavedAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    section1 = notesUpTo(LARGE_GUIDE);
    // A record equal to an inbox item, cleared by it and dropped at save.
    section2 = {note(-1.0, "old"), note(-3.0, "new")};
    for (int i = 0; i < 3000; ++i) comments.push_back(note(-2.0 - i, "new"));
    comments.push_back(note(5.0, "g"));  // one of section 1: not appended
    starmap = fixtures::starmapStore(starsUpTo(LARGE));
    guide = fixtures::guideStore(section1, section2);
  }

  // A new working directory with both stores loaded by a run.
  void loaded() {
    scratch.reset();
    scratch = std::make_unique<unit::ScratchRun>();
    unit::ScratchRun& run = *scratch;
    fixtures::writeFile(run.dir / "data/starmap.bin", starmap);
    fixtures::writeFile(run.dir / "data/guide.bin", guide);
    fixtures::writeFile(run.dir / "data/INBOX.ZIP",
                        fixtures::inbox({star(0.5, "n")}, comments));
    ASSERT_TRUE(loadStore(run.state.starmap, StoreAccess::HOLD).ok());
    ASSERT_TRUE(loadStore(run.state.guide, StoreAccess::HOLD).ok());
  }

  std::string savedGuide() const {
    std::vector<GuideEntry> saved = section1;
    saved.insert(saved.end(), comments.begin(), comments.end() - 1);
    return fixtures::guideStore(saved, {section2[0]});
  }

  std::vector<GuideEntry> section1;
  std::vector<GuideEntry> section2;
  std::vector<GuideEntry> comments;
  std::string starmap;
  std::string guide;
  std::unique_ptr<unit::ScratchRun> scratch;
};

// Also behind a starmap store too small to be saved ahead, saved in turn
// before it.
TEST_F(SavedAhead, TheGuideStoreSavedAheadIsTheStoreSavedInTurn) {
  for (bool starmapAhead : {true, false}) {
    if (!starmapAhead) starmap = fixtures::starmapStore(starsUpTo(100));
    for (bool refused : unit::threadModes()) {
      unit::ThreadsRefused threads(refused);
      loaded();
      unit::ScratchRun& run = *scratch;
      ASSERT_NO_FATAL_FAILURE(importInbox(run.state));
      EXPECT_TRUE(run.state.guideAhead.save) << refused;
      EXPECT_EQ(static_cast<bool>(run.state.starmapAhead.save), starmapAhead);
      ASSERT_TRUE(mergeAndSave(run.state).ok()) << refused;
      EXPECT_TRUE(run.file("data/guide.bin") == savedGuide()) << refused;
      EXPECT_TRUE(run.console.captured().ends_with(
          "Saving starmap.\r\nSaving guide.\r\n"))
          << starmapAhead << refused;
      EXPECT_EQ(
          run.listing("data"),
          (std::vector<std::string>{"INBOX.ZIP", "guide.bin", "starmap.bin"}));
    }
  }
}

// A store made read-only while its save was begun ahead is refused in
// the save's turn as one read-only from the start, and a run that ends
// without saving leaves no temporary file either.
TEST_F(SavedAhead, ARefusalOrARunWithoutASaveLeavesNoTemporaryFile) {
  const std::vector<std::string> stores = {"INBOX.ZIP", "guide.bin",
                                           "starmap.bin"};
  loaded();
  unit::ScratchRun* run = scratch.get();
  ASSERT_NO_FATAL_FAILURE(importInbox(run->state));
  ASSERT_TRUE(run->state.guideAhead.save);
  ASSERT_EQ(run->listing("data").size(), 5u);  // both temporary files
  dropSaveAhead(run->state);
  EXPECT_EQ(run->listing("data"), stores);

  auto readOnly =
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  std::string refusals[2];
  for (bool fromStart : {true, false}) {
    loaded();
    run = scratch.get();
    const fs::path store = run->dir / "data/guide.bin";
    if (fromStart) fs::permissions(store, readOnly, fs::perm_options::remove);
    ASSERT_NO_FATAL_FAILURE(importInbox(run->state));
    EXPECT_EQ(static_cast<bool>(run->state.guideAhead.save), !fromStart);
    if (!fromStart) fs::permissions(store, readOnly, fs::perm_options::remove);
    Status saved = mergeAndSave(run->state);
    EXPECT_EQ(saved.kind, StatusKind::SAVE_FAILED) << fromStart;
    refusals[fromStart] = statusMessage(saved);
    EXPECT_TRUE(run->file("data/guide.bin") == guide) << fromStart;
    EXPECT_TRUE(run->file("data/starmap.bin") == starmap) << fromStart;
    EXPECT_EQ(run->listing("data"), stores) << fromStart;
  }
  EXPECT_EQ(refusals[0], refusals[1]);
  EXPECT_NE(refusals[0].find("read-only"), std::string::npos) << refusals[0];
}

#if defined(STARMAP_FAULT_SEAM)
// Each write of the save failed in turn (no room left). One of the part
// written ahead takes the guide store's save whole to its turn, which then
// saves both stores as if nothing had been begun; one after it fails the
// save as a save in turn fails. Either way no temporary file is left.
TEST_F(SavedAhead, AWriteAheadThatFailsIsTheWholeSaveInTurn) {
  // Without threads, one order of calls: the part ahead runs at its join.
  unit::ThreadsRefused threads(true);
  const std::vector<std::string> stores = {"INBOX.ZIP", "guide.bin",
                                           "starmap.bin"};
  auto save = [this](const fault_seam::Plan& plan) {
    loaded();
    unit::ScratchRun& run = *scratch;
    importInbox(run.state);
    EXPECT_TRUE(run.state.guideAhead.save);
    fault_seam::arm(plan);
    Status saved = mergeAndSave(run.state);
    fault_seam::disarm();
    return saved;
  };
  ASSERT_TRUE(save({}).ok());
  const std::string savedStarmap = scratch->file("data/starmap.bin");
  ASSERT_TRUE(scratch->file("data/guide.bin") == savedGuide());
  const std::vector<fault_seam::Call> kinds = fault_seam::callKinds();
  int retried = 0;
  int failed = 0;
  for (std::size_t call = 0; call < kinds.size(); ++call) {
    if (kinds[call] != fault_seam::Call::WRITE) continue;
    fault_seam::Plan plan;
    plan.failCall = call + 1;
    plan.error = ENOSPC;
    Status saved = save(plan);
    ASSERT_TRUE(fault_seam::fired()) << call;
    unit::ScratchRun& run = *scratch;
    if (saved.ok()) {
      ++retried;
      EXPECT_TRUE(run.file("data/guide.bin") == savedGuide()) << call;
      EXPECT_TRUE(run.file("data/starmap.bin") == savedStarmap) << call;
    } else {
      ++failed;
      EXPECT_NE(statusMessage(saved).find("No space left on device"),
                std::string::npos)
          << statusMessage(saved);
      EXPECT_TRUE(run.file("data/guide.bin") == guide) << call;
      EXPECT_TRUE(run.file("data/starmap.bin") == starmap) << call;
    }
    EXPECT_EQ(run.listing("data"), stores) << call;
  }
  EXPECT_GT(retried, 0);
  EXPECT_GT(failed, 0);
}
#endif

}  // namespace
