// One store saved alone, a save's bytes in memory, and the merged table.
#include "tests/support/store_saves.h"

#include <cstdint>

#include "store/key.h"
#include "store/table_sort.h"
#include "tests/support/fixtures.h"

using starmap::Status;

namespace store_saves {
namespace {

template <typename Store>
Status saveAlone(const Store& store, Console& console) {
  PreparedSave prepared;
  Status result = prepareSave(store, console, prepared);
  if (!result.ok()) return result;
  PreparedSave* const one[] = {&prepared};
  std::size_t placed = 0;
  return commitSaves(one, 1, placed);
}

}  // namespace

Status saveStore(const StarmapStore& store, Console& console) {
  return saveAlone(store, console);
}

Status saveStore(const GuideStore& store, Console& console) {
  return saveAlone(store, console);
}

template <typename Record>
std::string storeImage(const EntryTable<Record>& section1,
                       const EntryTable<Record>& section2) {
  std::string body;
  if (section1.count > 0) {  // an empty table may hold no records at all
    body.assign(reinterpret_cast<const char*>(section1.records),
                static_cast<std::size_t>(section1.count) * sizeof(Record));
  }
  for (std::int64_t i = 0; i < section2.count; ++i) {
    const Record& record = section2.records[i];
    if (droppedAtSave(record)) continue;
    const auto* bytes = reinterpret_cast<const char*>(&record);
    body.append(bytes, sizeof(Record));
  }
  auto sectionOffset =
      STORE_HEADER_SIZE +
      section1.count * static_cast<std::int64_t>(sizeof(Record));
  return fixtures::withHeader(static_cast<std::uint32_t>(sectionOffset), body);
}

template std::string storeImage(const StarmapTable&, const StarmapTable&);
template std::string storeImage(const GuideTable&, const GuideTable&);

bool appendSorted(StarmapTable& table, StarmapTable& added, bool tableSorted) {
  std::int64_t oldCount = table.count;
  bool wasSorted = tableSorted;
  sortByKey(added);
  if (!appendEntries(table, added.records, added.count)) return false;
  if (!wasSorted) {
    sortByKey(table);
    return true;
  }
  // Merge from the back, in place: the sorted new records now occupy the
  // tail of the table. On equal keys the old record comes first, which is
  // where a stable sort of the appended table puts it.
  std::int64_t i = oldCount - 1;     // last old record not yet placed
  std::int64_t j = added.count - 1;  // last new record not yet placed
  std::int64_t k = table.count - 1;  // next slot to fill
  const StarmapEntry* fresh = added.records;
  while (j >= 0) {
    if (i >= 0 && sortImage(table.records[i].key) > sortImage(fresh[j].key)) {
      table.records[k--] = table.records[i--];
    } else {
      table.records[k--] = fresh[j--];
    }
  }
  return true;
}

}  // namespace store_saves
