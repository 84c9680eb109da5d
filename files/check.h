// check: what a run of starmap-merge would find in the working directory
// and what it would do, reported in counts, without writing anything.
#pragma once

#include <string>

// Loads data\starmap.bin and data\guide.bin and reads data\INBOX.ZIP of the
// working directory exactly as a run does (the same lookup, load, reader
// and imports, with the run logs disabled and the console dropped), and
// appends the report to `report`: for each file whether it is sound and its
// counts, or why not; for the inbox where and how it is cut short; then
// what a run would do. Creates, changes and removes no file. Returns 0 when
// a run would complete and save both stores, 1 otherwise.
int checkWorkingDirectory(std::string& report);
