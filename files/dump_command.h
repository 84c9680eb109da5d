// starmap-files dump: a file of the tool printed as its text form.
#pragma once

#include "files/command_line.h"

// Runs dump on the line's one PATH, its kind told by --as or by its name:
// the text form on standard output, status 0; what --as finds amiss noted
// on standard error. Status 1 for a file that cannot be read, that --as or
// a load refuses, or output that cannot be written; 2 for a mistake in the
// command line. May throw std::bad_alloc.
int runDump(const CommandLine& line);
