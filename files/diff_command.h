// starmap-files diff: the records by which two stores differ.
#pragma once

#include "files/command_line.h"

// Runs diff on the line's two stores, their kind told by --as or by either
// name: the differing records and their counts on standard output, status
// 0 when the stores hold the same records, 1 when they differ. Status 2
// for every failure (a store that cannot be read or is damaged, memory
// running out, output that cannot be written) and for a mistake in the
// command line. Never throws.
int runDiff(const CommandLine& line);
