// mergeAndSave: the summary, the merge of the new starmap entries into
// section 1, its sort, and the save of both stores.
#pragma once

#include "inbox/run_state.h"
#include "platform/status.h"

// Prints the summary, appends every record of entriesN1 to entries1,
// empties entriesN1 (its capacity stays), sorts entries1 and saves the
// starmap store, then the guide store: both temporary files are written
// and synced before either store is replaced, so that a failure up to then
// leaves both stores as they were. Only a failed rename of the guide store
// leaves the starmap store saved beside it. OUT_OF_MEMORY, or SAVE_FAILED
// for the store not saved, with the other store in otherFile when the
// failure concerns it too: left unchanged with the failed one, or already
// saved before it (otherSaved). Requires: importFailed clear.
Status mergeAndSave(RunState& state);
