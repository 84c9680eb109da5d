// Helpers shared by the unit tests: tables set up from readable records as
// a load leaves them, their bytes for comparison, and a run in a scratch
// working directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "inbox/run_state.h"
#include "output/console.h"
#include "store/record.h"
#include "store/table.h"
#include "tests/support/fixtures.h"

namespace unit {

// The 8 key bytes whose little-endian value is `bits` (NaN payloads, -0.0).
std::string keyFromBits(std::uint64_t bits);

// `record` with the first byte of its text set to 0, as an import clears it.
StarmapEntry cleared(StarmapEntry record);
GuideEntry cleared(GuideEntry record);

// Starmap records keyed `keys` in that order, labelled "record 0",
// "record 1", ... so that a test sees where each one went.
std::vector<StarmapEntry> starsWithKeys(const std::vector<double>& keys);

// A table holding `records` in their order, with room for `capacity`.
// Requires: capacity >= records.size().
StarmapTable makeTable(const std::vector<StarmapEntry>& records,
                       std::int64_t capacity);
GuideTable makeTable(const std::vector<GuideEntry>& records,
                     std::int64_t capacity);

// The raw bytes of a table's count records, comparable with
// fixtures::bytesOf.
std::string tableBytes(const StarmapTable& table);
std::string tableBytes(const GuideTable& table);

// Fills the starmap tables as a load of those sections leaves them:
// entries1 capacity s1 + 1024, entriesO1 capacity s2, both sorted by key,
// entriesN1 empty with capacity 1024.
void setUpStarmap(RunState& state, const std::vector<StarmapEntry>& section1,
                  const std::vector<StarmapEntry>& section2 = {});

// Fills the guide tables as a load leaves them: entriesG1 capacity
// s1 + 1024, entriesGO1 capacity s2, in the given order.
void setUpGuide(RunState& state, const std::vector<GuideEntry>& section1,
                const std::vector<GuideEntry>& section2 = {});

// One run in a fresh scratch working directory that holds an empty "data"
// directory, with a memory console. The tables start as empty stores.
class ScratchRun {
 public:
  ScratchRun();

  // Closes the three logs as the end of a run does.
  void closeLogs();
  // The bytes of a file relative to the working directory ("" if missing).
  std::string file(const std::string& relative) const;
  bool exists(const std::string& relative) const;
  // The names in a directory relative to the working directory, sorted.
  std::vector<std::string> listing(const std::string& relative) const;

  fixtures::ScratchDir dir;
  fixtures::WorkingDirectory cwd{dir.path()};
  Console console = Console::memory();
  RunState state{console};
};

}  // namespace unit
