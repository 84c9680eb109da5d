// Merge and save.
#include "inbox/merge.h"

#include <new>
#include <utility>

#include "inbox/summary.h"
#include "store/guide_index.h"
#include "store/parallel.h"
#include "store/store_file.h"
#include "store/table_sort.h"

using starmap::Status;

namespace {

// The size of a starmap store (16 MiB) from which its sync runs beside the
// guide store's write; for a smaller one a thread costs more than it saves.
constexpr std::int64_t SYNC_BESIDE_RECORDS =
    (std::int64_t{16} << 20) / static_cast<std::int64_t>(sizeof(StarmapEntry));

}  // namespace

Status mergeAndSave(RunState& state) {
  state.console.print(summaryText(state));

  // The guide index has done its work; its memory is better spent on the
  // merge. (An import after this point would build it again.)
  releaseGuideIndex(state.guide.index);

  StarmapStore& starmap = state.starmap;
  // The save writes section 1 as the ordered merge of entries1 and the new
  // entries, old ones first on equal keys. The sort is stable, so that
  // merge of the two sorted on their own is the very table that sorting
  // entries1 with the new entries appended would give, byte for byte.
  sortByKey(starmap.entriesN1);
  if (!starmap.keyOrdered && !isSortedByKey(starmap.entries1)) {
    sortByKey(starmap.entries1);
  }

  PreparedSave starmapSave;
  PreparedSave guideSave;
  state.console.print(SAVING_STARMAP_MESSAGE);
  Status saved = writeSave(starmap, starmapSave);
  if (!saved.ok()) return saved;
  // A large starmap store is synced beside the guide store's write, which
  // the device would otherwise wait for. The console shows the guide's save
  // only once that sync is done, as if one save followed the other: a sync
  // that fails ends the run after "Saving starmap." alone, and the guide's
  // temporary file goes with guideSave.
  Status synced;
  BackgroundWork syncing;
  bool beside = starmap.entries1.count + starmap.entriesN1.count +
                    starmap.entriesO1.count >=
                SYNC_BESIDE_RECORDS;
  if (beside) {
    try {
      syncing.start([&] { synced = finishSave(starmapSave); });
    } catch (const std::bad_alloc&) {
      beside = false;  // no memory to hand the sync on: synced here
    }
  }
  if (!beside) {
    synced = finishSave(starmapSave);
    if (!synced.ok()) return synced;
  }
  Status guideWritten = writeSave(state.guide, guideSave);
  syncing.join();
  if (!synced.ok()) return synced;
  state.console.print(SAVING_GUIDE_MESSAGE);
  saved = guideWritten.ok() ? finishSave(guideSave) : guideWritten;
  if (!saved.ok()) {
    saved.otherFile = STARMAP_STORE_PATH;
    saved.otherSaved = false;
    return saved;
  }
  PreparedSave* const both[] = {&starmapSave, &guideSave};
  std::size_t placed = 0;
  saved = commitSaves(both, 2, placed);
  // Each new store is held from before its rename: its hold is the run's
  // now, and that of the file it replaced no longer matters.
  if (placed >= 1) starmap.hold = std::move(starmapSave.replacement.hold);
  if (placed >= 2) state.guide.hold = std::move(guideSave.replacement.hold);
  if (!saved.ok()) {
    // Up to the first rename both stores are old; after it the starmap
    // store is new beside the old guide store.
    saved.otherFile = placed == 0 ? GUIDE_STORE_PATH : STARMAP_STORE_PATH;
    saved.otherSaved = placed != 0;
  }
  return saved;
}
