// The entry routine: one whole run of the tool in the working directory.
#pragma once

#include <string>

#include "output/console.h"
#include "output/messages.h"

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

// The whole tool after the process is set up: runSequence, with a refused
// small allocation (std::bad_alloc) or any other exception ending the run
// with its message. Returns the exit status.
int runTool(Console& console);
