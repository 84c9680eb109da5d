// starmap-files pack: a text form written as the file it describes.
#pragma once

#include "files/command_line.h"

// Runs pack: reads the line's TEXT (standard input for '-') and writes the
// file it describes to -o PATH whole or not at all, status 0. Status 1,
// with nothing written, for a text that cannot be read or has a bad line,
// a text of another kind than its target's name or --as, a target held by
// a run of starmap-merge, or a failed write; 2 for a mistake in the
// command line. May throw std::bad_alloc.
int runPack(const CommandLine& line);
