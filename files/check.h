// check: what a run of starmap-merge would find in the working directory
// and what it would do, reported in counts, without writing anything.
#pragma once

#include <string>

// Loads data\starmap.bin and data\guide.bin and reads data\INBOX.ZIP of the
// working directory exactly as a run does (the same lookup, load, reader
// and imports, with the run logs disabled and the console dropped), and
// appends the report to `report`: for each file whether it is sound and its
// counts, or why not (a missing one with the native path tried); for the
// inbox where and how it is cut short; then what a run would do, and where
// there is no data directory but the stores lie in the working directory
// itself, that DIR wants the directory above. `dir` is the DIR that the
// working directory was entered by, as given ("" for none): native paths
// are named under it. Creates, changes and removes no file. Returns
// DRY_RUN_FAILED when memory ran out or a file or a store's length could not
// be read, else RUN_WOULD_SAVE when a run would complete and save both
// stores, RUN_WOULD_NOT_SAVE otherwise. May throw std::bad_alloc.
int checkWorkingDirectory(const std::string& dir, std::string& report);
