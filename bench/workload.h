// Realistic working directories of any size for the benchmark: a starmap
// store and a guide store as a saved run leaves them, and an inbox that
// mixes every kind of item the import tells apart.
#pragma once

#include <cstdint>
#include <string>

struct WorkloadSize {
  std::int64_t starmapRecords;  // both sections; about 1 in 10 in section 2
  std::int64_t guideRecords;    // both sections; about 1 in 10 in section 2
  std::int64_t starmapItems;
  std::int64_t guideItems;
};

// The sizes of the presets "small", "medium", "large" and "cap" (the format's
// limit: section 1 of the starmap store near 2^31 bytes); false for any
// other name.
bool presetSize(const std::string& name, WorkloadSize& size);

// The decimal number that `text` begins with (digits only, no sign); false
// when it begins with no digit or the number does not fit.
bool leadingCount(const char* text, std::int64_t& value);

// Writes "data/starmap.bin", "data/guide.bin" and "data/INBOX.ZIP" under
// `directory` (created if needed), the same bytes for the same size and
// seed. Starmap items: section-2 keys with the same and with a changed
// label, section-1 keys with the same and with another label, keys within
// 1e-05 of stored keys, and new keys; guide items: equal to section-2
// records, equal to section-1 records, and new ones, a few of them twice.
// Streams its output; holds only the keys in memory. False with `error`
// set when a file cannot be written.
bool writeWorkload(const std::string& directory, const WorkloadSize& size,
                   std::uint64_t seed, std::string& error);
