// GuideIndex: hash indexes over the two guide tables, so that the guide
// import finds the records equal to an item (all 84 bytes) in expected
// constant time instead of walking both tables.
#pragma once

#include <cstdint>
#include <memory>

#include "store/record.h"
#include "store/table.h"

// One slot of an open-addressing table: the full hash of a record and the
// index of the record in its table, or EMPTY_SLOT.
struct GuideSlot {
  std::uint64_t hash;
  std::int64_t index;
};

inline constexpr std::int64_t EMPTY_SLOT = -1;

// The hash is SipHash-2-4 under a key drawn at random when the index is
// built, so that no inbox can be made to collide on purpose: the cost per
// item stays O(1) expected whatever the records hold.
struct GuideIndex {
  bool built = false;
  std::uint64_t hashKey[2] = {0, 0};

  // entriesG1: records 0 to g1Indexed - 1, one slot per group of equal
  // records (the first of the group). Records of entriesG1 never change, so
  // a slot stays right for the whole run.
  std::unique_ptr<GuideSlot[]> g1Slots;
  std::int64_t g1Capacity = 0;  // slots, a power of two
  std::int64_t g1Indexed = 0;
  std::int64_t g1Distinct = 0;  // slots in use

  // entriesGO1: one slot per group of equal records that held a comment
  // when the index was built; go1Next chains the group's later members.
  // A group whose records were cleared no longer equals any item that
  // could clear it, so its slot is never matched again.
  std::unique_ptr<GuideSlot[]> go1Slots;
  std::int64_t go1Capacity = 0;
  std::unique_ptr<std::int64_t[]> go1Next;
  const GuideEntry* go1Records = nullptr;  // the table the index was built on
  std::int64_t go1Count = 0;
};

// The keyed hash of the 84 bytes key + comment.
std::uint64_t guideHash(const GuideIndex& index, const std::uint8_t* key,
                        const std::uint8_t* comment);

// Makes `index` describe `g1` and `go1`: builds it when it was never built
// or `go1` is not the table it was built on, otherwise adds the records
// appended to `g1` since. Also makes room for one more `g1` record. False
// when storage for the index cannot be obtained; the index is then unbuilt.
// Tables that are refilled other than by appends (a new load) need
// releaseGuideIndex first; loadStore does that.
bool syncGuideIndex(GuideIndex& index, const GuideTable& g1,
                    const GuideTable& go1);

// Clears (first comment byte set to 0) every record of `go1` equal to the
// item over all 84 bytes, exactly as a pass over the whole table would.
// Returns how many records held a comment and are now cleared.
// Requires: syncGuideIndex just returned true for these tables.
std::int64_t clearEqualRecords(GuideIndex& index, GuideTable& go1,
                               const std::uint8_t* key,
                               const std::uint8_t* comment, std::uint64_t hash);

// True when a record of `g1` equals the item over all 84 bytes.
// Requires: syncGuideIndex just returned true for these tables.
bool containsRecord(const GuideIndex& index, const GuideTable& g1,
                    const std::uint8_t* key, const std::uint8_t* comment,
                    std::uint64_t hash);

// Records that g1's last record, of hash `hash`, was appended.
// Requires: room made by syncGuideIndex, and no earlier record of g1 equal
// to it (containsRecord was false).
void indexAppended(GuideIndex& index, const GuideTable& g1, std::uint64_t hash);

// Forgets everything; the next syncGuideIndex builds the index anew.
void releaseGuideIndex(GuideIndex& index);
