// One store saved alone, and a save's bytes in memory.
#include "tests/support/store_saves.h"

#include <cstdint>

#include "tests/support/fixtures.h"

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

}  // namespace store_saves
