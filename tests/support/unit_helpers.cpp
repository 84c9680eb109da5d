// Helpers shared by the unit tests.
#include "tests/support/unit_helpers.h"

#include <algorithm>
#include <stdexcept>

#include "output/logs.h"
#include "store/table_sort.h"

namespace unit {
namespace {

// Backs both makeTable overloads. Throws when reserving or appending fails, and also when the
// table ends up with a capacity other than the requested one, so an append that had to grow the
// table cannot pass unnoticed.
template <typename Record>
EntryTable<Record> tableOf(const std::vector<Record>& records,
                           std::int64_t capacity) {
  EntryTable<Record> table;
  if (!reserveTable(table, capacity) ||
      !appendEntries(table, records.data(),
                     static_cast<std::int64_t>(records.size())) ||
      table.capacity != capacity) {
    throw std::invalid_argument("cannot set up the table");
  }
  return table;
}

// Copies only the `count` records in use. The spare capacity behind them is left out, so tables
// with equal records but different capacities compare equal.
template <typename Record>
std::string bytesOfTable(const EntryTable<Record>& table) {
  return std::string(reinterpret_cast<const char*>(table.records),
                     static_cast<std::size_t>(table.count) * sizeof(Record));
}

template <typename Record>
std::int64_t sizeOf(const std::vector<Record>& records) {
  return static_cast<std::int64_t>(records.size());
}

}  // namespace

std::string keyFromBits(std::uint64_t bits) {
  std::uint8_t bytes[KEY_SIZE];
  // Storing byte by byte in a fixed order keeps the key independent of the host: bits 1 gives the
  // byte 1 followed by seven zero bytes.
  storeLittleEndian64(bits, bytes);
  // The length is passed explicitly because a key may contain zero bytes, which would otherwise
  // end the string early.
  return std::string(reinterpret_cast<const char*>(bytes), KEY_SIZE);
}

StarmapEntry cleared(StarmapEntry record) {
  // Only the first byte changes, in a copy of the caller's record: the text "record 0" becomes a
  // zero byte followed by "ecord 0", and a byte comparison still sees that remainder.
  record.label[0] = 0;
  return record;
}

GuideEntry cleared(GuideEntry record) {
  record.comment[0] = 0;
  return record;
}

std::vector<StarmapEntry> starsWithKeys(const std::vector<double>& keys) {
  std::vector<StarmapEntry> records;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The number is the position in `keys`, not the rank: keys {3, 1} give "record 0" and "record
    // 1", which a sort by key then swaps.
    records.push_back(fixtures::star(keys[i], "record " + std::to_string(i)));
  }
  return records;
}

StarmapTable makeTable(const std::vector<StarmapEntry>& records,
                       std::int64_t capacity) {
  return tableOf(records, capacity);
}

GuideTable makeTable(const std::vector<GuideEntry>& records,
                     std::int64_t capacity) {
  return tableOf(records, capacity);
}

std::string tableBytes(const StarmapTable& table) {
  return bytesOfTable(table);
}
std::string tableBytes(const GuideTable& table) { return bytesOfTable(table); }

void setUpStarmap(RunState& state, const std::vector<StarmapEntry>& section1,
                  const std::vector<StarmapEntry>& section2) {
  StarmapStore& store = state.starmap;
  store.entries1 = makeTable(section1, sizeOf(section1) + TABLE_GROWTH);
  store.entriesO1 = makeTable(section2, sizeOf(section2));
  // The vector type is spelled out because a bare {} would fit both makeTable overloads and be
  // ambiguous.
  store.entriesN1 = makeTable(std::vector<StarmapEntry>{}, TABLE_GROWTH);
  sortByKey(store.entries1);
  sortByKey(store.entriesO1);
  // Set after both sorts, since the flag claims an order that the sections passed in need not
  // have.
  store.keyOrdered = true;
}

void setUpGuide(RunState& state, const std::vector<GuideEntry>& section1,
                const std::vector<GuideEntry>& section2) {
  state.guide.entriesG1 = makeTable(section1, sizeOf(section1) + TABLE_GROWTH);
  state.guide.entriesGO1 = makeTable(section2, sizeOf(section2));
}

ScratchRun::ScratchRun() {
  std::filesystem::create_directory(dir / "data");
  setUpStarmap(state, {});
  setUpGuide(state, {});
}

void ScratchRun::closeLogs() {
  closeLog(state.duplicatesLog, console);
  closeLog(state.labelsLog, console);
  closeLog(state.commentsLog, console);
}

std::string ScratchRun::file(const std::string& relative) const {
  return fixtures::readFile(dir / relative);
}

bool ScratchRun::exists(const std::string& relative) const {
  // With an error code, a lookup that fails yields false instead of throwing.
  std::error_code ignored;
  return std::filesystem::exists(dir / relative, ignored);
}

std::vector<std::string> ScratchRun::listing(
    const std::string& relative) const {
  return fixtures::listNames(dir / relative);
}

}  // namespace unit
