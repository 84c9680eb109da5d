// mergeAndSave: the summary, the merge of the new starmap entries into
// section 1, its sort, and the save of both stores.
#pragma once

#include <string>

#include "run/run_state.h"

enum class MergeOutcome { SAVED, SAVE_FAILED, OUT_OF_MEMORY };

struct MergeResult {
  MergeOutcome outcome = MergeOutcome::SAVED;
  const char* storePath = nullptr;  // for SAVE_FAILED: the store not saved
  std::string reason;               // for SAVE_FAILED: why
};

// Prints the summary, appends every record of entriesN1 to entries1,
// empties entriesN1 (its capacity stays), sorts entries1 and saves the
// starmap store, then the guide store. A failed starmap save leaves the
// guide store unwritten. Requires: importFailed clear.
MergeResult mergeAndSave(RunState& state);
