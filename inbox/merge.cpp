// Merge and save.
#include "inbox/merge.h"

#include "inbox/summary.h"
#include "store/guide_index.h"
#include "store/store_file.h"
#include "store/table.h"

MergeResult mergeAndSave(RunState& state) {
  state.console.print(summaryText(state));

  // The guide index has done its work; its memory is better spent on the
  // merge. (An import after this point would build it again.)
  releaseGuideIndex(state.guide.index);

  StarmapStore& starmap = state.starmap;
  // Appending every new entry and sorting the whole table again gives the
  // same table as sorting only the new entries and merging them in.
  bool sorted = starmap.keyOrdered || isSortedByKey(starmap.entries1);
  if (!appendSorted(starmap.entries1, starmap.entriesN1, sorted)) {
    return {MergeOutcome::OUT_OF_MEMORY, nullptr, {}};
  }
  starmap.entriesN1.count = 0;

  PreparedSave starmapSave;
  PreparedSave guideSave;
  SaveResult saved = prepareSave(starmap, state.console, starmapSave);
  if (!saved.saved) {
    return {MergeOutcome::SAVE_FAILED, STARMAP_STORE_PATH, saved.reason};
  }
  saved = prepareSave(state.guide, state.console, guideSave);
  if (!saved.saved) {
    return {MergeOutcome::SAVE_FAILED, GUIDE_STORE_PATH, saved.reason,
            STARMAP_STORE_PATH, false};
  }
  PreparedSave* const both[] = {&starmapSave, &guideSave};
  std::size_t placed = 0;
  saved = commitSaves(both, 2, placed);
  if (!saved.saved) {
    if (placed == 0) {
      return {MergeOutcome::SAVE_FAILED, STARMAP_STORE_PATH, saved.reason,
              GUIDE_STORE_PATH, false};
    }
    return {MergeOutcome::SAVE_FAILED, GUIDE_STORE_PATH, saved.reason,
            STARMAP_STORE_PATH, true};
  }
  return {};
}
