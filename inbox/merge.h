// mergeAndSave: the summary, the merge of the new starmap entries into
// section 1, its sort, and the save of both stores.
#pragma once

#include <string>

#include "inbox/run_state.h"

enum class MergeOutcome { SAVED, SAVE_FAILED, OUT_OF_MEMORY };

struct MergeResult {
  MergeOutcome outcome = MergeOutcome::SAVED;
  const char* storePath = nullptr;  // for SAVE_FAILED: the store not saved
  std::string reason;               // for SAVE_FAILED: why
  // For SAVE_FAILED: the other store, when the failure concerns it too:
  // left unchanged with the failed one, or already saved before it.
  const char* otherPath = nullptr;
  bool otherSaved = false;
};

// Prints the summary, appends every record of entriesN1 to entries1,
// empties entriesN1 (its capacity stays), sorts entries1 and saves the
// starmap store, then the guide store: both temporary files are written
// and synced before either store is replaced, so that a failure up to then
// leaves both stores as they were. Only a failed rename of the guide store
// leaves the starmap store saved beside it. Requires: importFailed clear.
MergeResult mergeAndSave(RunState& state);
