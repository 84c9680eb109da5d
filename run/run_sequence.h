// The entry routine: one whole run of the tool in the working directory.
#pragma once

#include <string>

#include "run/console.h"
#include "store/store_file.h"

// Printed when storage for the tables is refused; nothing is saved then.
inline constexpr char OUT_OF_MEMORY_MESSAGE[] =
    "Not enough memory for the tables. Nothing was saved.\n";

// Printed when there is no inbox; the run then ends without saving.
inline constexpr char INBOX_MISSING_MESSAGE[] = "data\\inbox.zip not found.\n";

// The directory that holds the stores and the inbox; a run holds it
// exclusively.
inline constexpr char DATA_DIRECTORY[] = "data";

// Printed, before "Press any key to continue.", when another run holds the
// data directory; the run then stops without reading or writing anything.
inline constexpr char DATA_IN_USE_MESSAGE[] =
    "data is in use by another run of starmap-merge.\n";

// The message with which a run stops when the store at `path` did not load
// ("Missing data\starmap.bin." and a line break, "data\guide.bin is
// damaged: ...", or OUT_OF_MEMORY_MESSAGE). Requires: loaded.outcome is not
// LOADED.
std::string storeStopMessage(const char* path, const LoadResult& loaded);

// Runs the phases in order: load the starmap store, load the guide store,
// read the inbox, merge and save, end of run (logs closed, "Done. Press any
// key to continue.", one key). Returns the exit status: 0 for every run
// that reaches the end of the run normally (missing or incomplete inbox
// included), 1 for an early stop (the data directory held by another run,
// a store missing or damaged), a failed save, or memory running out.
int runSequence(Console& console);

// The ending of a run that could not go on: `message`, then "Done. Press
// any key to continue.", one key. Returns 1.
int endRunOnFailure(Console& console, const char* message);
