// starmap-files check and preview: what a run in a working directory would
// do, told by the dry run without writing anything.
#pragma once

#include "files/command_line.h"

// Runs check in the line's DIR (default: the working directory): its
// report on standard output, with the dry run's status (a run would save,
// or not). DRY_RUN_FAILED for check's own failure (DIR cannot be entered,
// memory runs out, the report cannot be written) and for a mistake in the
// command line.
int runCheck(const CommandLine& line);

// Runs preview in the line's DIR, as runCheck does check: its lines on
// standard output, the same statuses.
int runPreview(const CommandLine& line);
