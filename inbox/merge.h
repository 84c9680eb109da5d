// mergeAndSave: the summary, the order of the new starmap entries and of
// section 1, and the save of both stores.
#pragma once

#include "inbox/run_state.h"
#include "platform/status.h"

// Prints the summary, sorts entriesN1 by key (and entries1 when the load
// did not leave it in order), then saves the starmap store, with section 1
// the ordered merge of the two (see writeSave), and the guide store:
// both temporary files are written and synced before either store is
// replaced, so that a failure up to then leaves both stores as they were.
// A large starmap store's save is begun ahead (saveStarmapAhead) unless
// the import began it already; either way the console and the outcome are
// those of one save after the other, and no temporary file outlives it.
// Only a failed rename of the guide store leaves the starmap store saved
// beside it. The tables keep their counts and capacities. OUT_OF_MEMORY,
// or SAVE_FAILED for the store not saved, with the other store in
// otherFile when the failure concerns it too: left unchanged with the
// failed one, or already saved before it (otherSaved). Requires:
// importFailed clear.
starmap::Status mergeAndSave(RunState& state);

// Once the starmap store is final (the starmap section imported, as at the
// guide marker), begins the save of a large starmap store (16 MiB or more)
// on this thread and hands its sort, write and sync to a thread beside it,
// so that they overlap the guide import and the guide store's save.
// mergeAndSave tells its outcome in the save's turn, exactly as if it had
// run there. Nothing for a smaller store, or a second time.
void saveStarmapAhead(RunState& state);

// As the starmap section of the inbox begins, begins the guide store's
// save where its section 1 is viewed, and writes that section 1 on a
// thread beside the starmap and guide imports (the guide import only
// appends to it); mergeAndSave writes the rest in the guide save's turn.
// Where the part ahead fails, the whole save runs in turn as if none had
// begun, so that the console and the outcome are those of a save in turn;
// a run that saves nothing removes its temporary file (dropSaveAhead).
// Nothing otherwise, or a second time.
void saveGuideAhead(RunState& state);

// Waits for the saves begun ahead and removes their temporary files: the
// end of a run that saves nothing. Nothing when none was begun.
void dropSaveAhead(RunState& state);
