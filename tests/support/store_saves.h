// Saves for tests and fuzz targets: one store saved alone, the bytes that
// a save of two tables writes, built in memory, and section 1 merged into
// a table the way the run once built it before its save.
#pragma once

#include <string>

#include "output/console.h"
#include "platform/status.h"
#include "store/store_file.h"
#include "store/table.h"

namespace store_saves {

// Saves one store as the run saves two: prepareSave, then commitSaves for
// this store alone. Prints "Saving starmap.\n" (or "Saving guide.\n") and
// replaces the store file atomically; on failure the file keeps its old
// bytes and the temporary file is gone, with prepareSave's or
// commitSaves's failure returned.
starmap::Status saveStore(const StarmapStore& store, Console& console);
starmap::Status saveStore(const GuideStore& store, Console& console);

// The bytes that a save writes for the two tables, built here from the
// layout: the header 4 + s1 * R, section 1 whole, then the records of
// section 2 that droppedAtSave keeps. Throws std::bad_alloc when memory
// runs out.
template <typename Record>
std::string storeImage(const EntryTable<Record>& section1,
                       const EntryTable<Record>& section2);

// Appends the records of `added` to `table` and leaves `table` sorted: the
// same bytes, count and capacity as appendEntries(table, added) followed by
// sortByKey(table), in time linear in the two counts when `table` is
// already sorted. The caller says whether it is (`tableSorted`, as
// isSortedByKey would say), so that no order check is made. Sorts `added`
// in place. Returns false, with `table` unchanged, when growth is refused.
// The saved section 1 of a starmap store holds these bytes.
bool appendSorted(StarmapTable& table, StarmapTable& added, bool tableSorted);

}  // namespace store_saves
