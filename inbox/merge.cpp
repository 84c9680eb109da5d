// Merge and save.
#include "inbox/merge.h"

#include <memory>
#include <new>
#include <utility>

#include "inbox/summary.h"
#include "platform/platform.h"
#include "store/guide_index.h"
#include "store/parallel.h"
#include "store/store_file.h"
#include "store/table_sort.h"

using starmap::Status;

namespace {

// The size of a starmap store (16 MiB) from which its save runs beside the
// main thread; for a smaller one a thread costs more than it saves.
constexpr std::int64_t SAVE_AHEAD_RECORDS =
    (std::int64_t{16} << 20) / static_cast<std::int64_t>(sizeof(StarmapEntry));

// The order the save needs: the save writes section 1 as the ordered merge
// of entries1 and the new entries, old ones first on equal keys. The sort
// is stable, so that merge of the two sorted on their own is the very table
// that sorting entries1 with the new entries appended would give, byte for
// byte.
void sortForSave(StarmapStore& starmap) {
  sortByKey(starmap.entriesN1);
  if (!starmap.keyOrdered && !isSortedByKey(starmap.entries1)) {
    sortByKey(starmap.entries1);
  }
}

// The rest of a begun save of the starmap store: the sort, the write and
// the sync.
Status completeSave(StarmapStore& starmap, PreparedSave& save) {
  sortForSave(starmap);
  Status done = writeSave(starmap, save);
  if (done.ok()) done = finishSave(save);
  return done;
}

// The outcome of the starmap store's save begun ahead, once it is done.
Status finishSaveAhead(RunState& state) {
  SaveAhead& ahead = state.starmapAhead;
  ahead.work.join();
  if (!ahead.handed && ahead.result.ok()) {
    ahead.result = completeSave(state.starmap, *ahead.save);
  }
  return ahead.result;
}

}  // namespace

void saveStarmapAhead(RunState& state) {
  StarmapStore& starmap = state.starmap;
  SaveAhead& ahead = state.starmapAhead;
  if (ahead.save || starmap.entries1.count + starmap.entriesN1.count +
                            starmap.entriesO1.count <
                        SAVE_AHEAD_RECORDS) {
    return;
  }
  ahead.save = std::make_unique<PreparedSave>();
  ahead.result = beginSave(starmap, *ahead.save);
  if (!ahead.result.ok()) return;
  try {
    ahead.work.start([&starmap, &ahead] {
      ahead.result = completeSave(starmap, *ahead.save);
    });
    ahead.handed = true;
  } catch (const std::bad_alloc&) {
    // No memory to hand the work on: it runs at the save's turn.
  }
}

void saveGuideAhead(RunState& state) {
  GuideStore& guide = state.guide;
  SaveAhead& ahead = state.guideAhead;
  // Borrowed, entriesG1 lies in the view of section 1, which appends
  // never move: the records written ahead stay where they are.
  if (ahead.save || !guide.entriesG1.borrowed) return;
  auto save = std::make_unique<PreparedSave>();
  // Refused or failed here, the save in turn tells why.
  if (!beginSave(guide, *save).ok()) return;
  ahead.save = std::move(save);
  state.guideAheadRecords = guide.entriesG1.records;
  state.guideAheadCount = guide.entriesG1.count;
  try {
    ahead.work.start([&state, &ahead] {
      ahead.result = writeSection1Ahead(state.guideAheadRecords,
                                        state.guideAheadCount, *ahead.save);
    });
    ahead.handed = true;
  } catch (const std::bad_alloc&) {
    // No memory to hand the work on: it runs at the save's turn.
  }
}

void dropSaveAhead(RunState& state) {
  for (SaveAhead* ahead : {&state.starmapAhead, &state.guideAhead}) {
    try {
      ahead->work.join();
    } catch (...) {  // NOLINT(bugprone-empty-catch): nothing is saved anyway
    }
    ahead->save.reset();
  }
}

namespace {

// Once the guide store's save from its part ahead is written, its old
// section 1 is read no more: the pages of a view of it go back for the
// starmap store's save, which at the cap is still writing (453 MB). A
// viewed section saved in turn, after a part ahead that failed, is rare
// enough to keep its pages.
void releaseGuideSection1(const GuideStore& guide) {
  const platform::FileView& view = guide.section1View;
  (void)platform::releaseViewed(view, 0, view.length);
}

// The guide store's save, from the part written ahead where there is one
// (saveGuideAhead), else whole in `inTurn`; `done` is the save to put in
// place.
Status prepareGuideSave(RunState& state, PreparedSave& inTurn,
                        PreparedSave*& done) {
  SaveAhead& ahead = state.guideAhead;
  done = &inTurn;
  if (ahead.save) {
    ahead.work.join();
    if (!ahead.handed) {
      ahead.result = writeSection1Ahead(state.guideAheadRecords,
                                        state.guideAheadCount, *ahead.save);
    }
    if (ahead.result.ok()) {
      done = ahead.save.get();
      Status saved =
          writeSaveAfter(state.guide, state.guideAheadCount, *ahead.save);
      if (!saved.ok()) return saved;
      releaseGuideSection1(state.guide);
      return finishSave(*ahead.save);
    }
    // Its temporary file goes before the save in turn makes its own.
    ahead.save.reset();
  }
  return prepareSave(state.guide, inTurn);
}

Status summaryAndSaves(RunState& state) {
  state.console.print(summaryText(state));

  // The guide index has done its work; its memory is better spent on the
  // merge. (An import after this point would build it again.)
  releaseGuideIndex(state.guide.index);

  StarmapStore& starmap = state.starmap;
  SaveAhead& ahead = state.starmapAhead;
  saveStarmapAhead(state);
  PreparedSave starmapSave;
  PreparedSave guideSave;
  PreparedSave* guideDone = &guideSave;
  Status saved;
  if (ahead.save) {
    // The guide store is saved while the starmap store's save runs on;
    // the console tells them in turn, as if one followed the other: a
    // starmap save that fails ends the run after "Saving starmap." alone,
    // and the guide's temporary file goes with mergeAndSave.
    Status guideSaved = prepareGuideSave(state, guideSave, guideDone);
    state.console.print(SAVING_STARMAP_MESSAGE);
    saved = finishSaveAhead(state);
    if (!saved.ok()) return saved;
    state.console.print(SAVING_GUIDE_MESSAGE);
    saved = guideSaved;
  } else {
    sortForSave(starmap);
    saved = prepareSave(starmap, state.console, starmapSave);
    if (!saved.ok()) return saved;
    state.console.print(SAVING_GUIDE_MESSAGE);
    saved = prepareGuideSave(state, guideSave, guideDone);
  }
  if (!saved.ok()) {
    saved.otherFile = STARMAP_STORE_PATH;
    saved.otherSaved = false;
    return saved;
  }
  // Section 1 viewed where the file lies may have read as zeros where
  // the file lost its bytes meanwhile: nothing built on it is put in place.
  const bool starmapLost = platform::viewFailed(starmap.section1View);
  if (starmapLost || platform::viewFailed(state.guide.section1View)) {
    saved =
        starmap::failure(starmap::StatusKind::SAVE_FAILED, VIEW_FAILED_REASON);
    saved.file = starmapLost ? STARMAP_STORE_PATH : GUIDE_STORE_PATH;
    saved.otherFile = starmapLost ? GUIDE_STORE_PATH : STARMAP_STORE_PATH;
    saved.otherSaved = false;
    return saved;
  }
  PreparedSave& starmapDone = ahead.save ? *ahead.save : starmapSave;
  PreparedSave* const both[] = {&starmapDone, guideDone};
  std::size_t placed = 0;
  saved = commitSaves(both, 2, placed);
  // Each new store is held from before its rename: its hold is the run's
  // now, and that of the file it replaced no longer matters.
  if (placed >= 1) starmap.hold = std::move(starmapDone.replacement.hold);
  if (placed >= 2) state.guide.hold = std::move(guideDone->replacement.hold);
  if (!saved.ok()) {
    // Up to the first rename both stores are old; after it the starmap
    // store is new beside the old guide store.
    saved.otherFile = placed == 0 ? GUIDE_STORE_PATH : STARMAP_STORE_PATH;
    saved.otherSaved = placed != 0;
  }
  return saved;
}

}  // namespace

Status mergeAndSave(RunState& state) {
  Status saved = summaryAndSaves(state);
  // Saved or not, no temporary file of a save begun ahead outlives this.
  dropSaveAhead(state);
  return saved;
}
