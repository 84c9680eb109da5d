// The guide tables' hash indexes: SipHash-2-4 and linear probing.
#include "store/guide_index.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <random>

#include "platform/allocation.h"
#include "platform/platform.h"
#include "store/table.h"

namespace {

constexpr std::size_t RECORD_SIZE = sizeof(GuideEntry);

std::uint64_t rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

void sipRound(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2,
              std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

std::uint64_t sipHash24(const std::uint64_t key[2], const std::uint8_t* data,
                        std::size_t size) {
  std::uint64_t v0 = key[0] ^ 0x736f6d6570736575ULL;
  std::uint64_t v1 = key[1] ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = key[0] ^ 0x6c7967656e657261ULL;
  std::uint64_t v3 = key[1] ^ 0x7465646279746573ULL;
  std::size_t whole = size - size % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = loadLittleEndian64(data + i);
    v3 ^= m;
    sipRound(v0, v1, v2, v3);
    sipRound(v0, v1, v2, v3);
    v0 ^= m;
  }
  std::uint64_t last = static_cast<std::uint64_t>(size) << 56;
  for (std::size_t i = whole; i < size; ++i)
    last |= static_cast<std::uint64_t>(data[i]) << (8 * (i - whole));
  v3 ^= last;
  sipRound(v0, v1, v2, v3);
  sipRound(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) sipRound(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

bool equalsItem(const GuideEntry& record, const std::uint8_t* key,
                const std::uint8_t* comment) {
  return std::memcmp(record.key, key, KEY_SIZE) == 0 &&
         std::memcmp(record.comment, comment, COMMENT_SIZE) == 0;
}

std::uint64_t recordHash(const GuideIndex& index, const GuideEntry& record) {
  return sipHash24(index.hashKey, record.key, RECORD_SIZE);
}

// The slot count for `n` entries at a load of at most 3/4, at least 16.
std::int64_t slotsFor(std::int64_t n) {
  std::int64_t capacity = 16;
  while (capacity / 4 * 3 < n) capacity *= 2;
  return capacity;
}

// `count` elements of an array that is read at random, on large pages
// when it is large: each read then rarely misses the address translation
// caches as well as the data cache.
template <typename T>
T* newIndexArray(std::size_t count) {
  T* array = platform::newArray<T>(count);
  if (array != nullptr && count * sizeof(T) >= LARGE_TABLE)
    platform::adviseLargePages(array, count * sizeof(T));
  return array;
}

std::unique_ptr<GuideSlot[]> newSlots(std::int64_t capacity) {
  std::unique_ptr<GuideSlot[]> slots(
      newIndexArray<GuideSlot>(static_cast<std::size_t>(capacity)));
  if (slots) {
    for (std::int64_t i = 0; i < capacity; ++i) slots[i] = {0, EMPTY_SLOT};
  }
  return slots;
}

void insertSlot(GuideSlot* slots, std::int64_t capacity, std::uint64_t hash,
                std::int64_t index) {
  auto mask = static_cast<std::uint64_t>(capacity - 1);
  std::uint64_t at = hash & mask;
  while (slots[at].index != EMPTY_SLOT) at = (at + 1) & mask;
  slots[at] = {hash, index};
}

// Gives record `i` of `g1` a slot unless an equal record has one already:
// an item matches the first of equal records as well as any, and equal
// records would otherwise pile up on one probe sequence.
void insertDistinct(GuideIndex& index, const GuideTable& g1, std::int64_t i,
                    std::uint64_t hash) {
  const GuideEntry& record = g1.records[i];
  auto mask = static_cast<std::uint64_t>(index.g1Capacity - 1);
  for (std::uint64_t at = hash & mask;; at = (at + 1) & mask) {
    GuideSlot& slot = index.g1Slots[at];
    if (slot.index == EMPTY_SLOT) {
      slot = {hash, i};
      ++index.g1Distinct;
      return;
    }
    if (slot.hash == hash &&
        std::memcmp(&g1.records[slot.index], &record, RECORD_SIZE) == 0)
      return;
  }
}

// Gives the entriesG1 part room for `n` records, moving the slots (their
// hashes are kept, so nothing is hashed again).
bool reserveG1(GuideIndex& index, std::int64_t n) {
  if (n <= index.g1Capacity / 4 * 3) return true;
  std::int64_t capacity = slotsFor(n);
  if (capacity <= index.g1Capacity) return true;
  std::unique_ptr<GuideSlot[]> slots = newSlots(capacity);
  if (!slots) return false;
  for (std::int64_t i = 0; i < index.g1Capacity; ++i) {
    const GuideSlot& slot = index.g1Slots[i];
    if (slot.index != EMPTY_SLOT)
      insertSlot(slots.get(), capacity, slot.hash, slot.index);
  }
  index.g1Slots = std::move(slots);
  index.g1Capacity = capacity;
  return true;
}

bool buildGo1(GuideIndex& index, const GuideTable& go1) {
  index.go1Capacity = slotsFor(go1.count);
  index.go1Slots = newSlots(index.go1Capacity);
  index.go1Next.reset(
      newIndexArray<std::int64_t>(static_cast<std::size_t>(go1.count) + 1));
  if (!index.go1Slots || !index.go1Next) return false;
  auto mask = static_cast<std::uint64_t>(index.go1Capacity - 1);
  // Records are chained in table order behind the first of their group.
  std::unique_ptr<std::int64_t[]> tail(
      newIndexArray<std::int64_t>(static_cast<std::size_t>(go1.count) + 1));
  if (!tail) return false;
  for (std::int64_t i = 0; i < go1.count; ++i) {
    index.go1Next[i] = EMPTY_SLOT;
    const GuideEntry& record = go1.records[i];
    // An already cleared record stays cleared whatever clears it again.
    if (isCleared(record)) continue;
    std::uint64_t hash = recordHash(index, record);
    std::uint64_t at = hash & mask;
    for (;; at = (at + 1) & mask) {
      GuideSlot& slot = index.go1Slots[at];
      if (slot.index == EMPTY_SLOT) {
        slot = {hash, i};
        tail[i] = i;
        break;
      }
      if (slot.hash == hash &&
          std::memcmp(&go1.records[slot.index], &record, RECORD_SIZE) == 0) {
        index.go1Next[tail[slot.index]] = i;
        tail[slot.index] = i;
        break;
      }
    }
  }
  index.go1Records = go1.records;
  index.go1Count = go1.count;
  return true;
}

}  // namespace

std::uint64_t guideHash(const GuideIndex& index, const std::uint8_t* key,
                        const std::uint8_t* comment) {
  std::uint8_t bytes[RECORD_SIZE];
  std::memcpy(bytes, key, KEY_SIZE);
  std::memcpy(bytes + KEY_SIZE, comment, COMMENT_SIZE);
  return sipHash24(index.hashKey, bytes, RECORD_SIZE);
}

bool syncGuideIndex(GuideIndex& index, const GuideTable& g1,
                    const GuideTable& go1) {
  if (!index.built || index.go1Records != go1.records ||
      index.go1Count != go1.count || index.g1Indexed > g1.count) {
    releaseGuideIndex(index);
    std::random_device seed;
    for (std::uint64_t& word : index.hashKey)
      word = static_cast<std::uint64_t>(seed()) << 32 | seed();
    if (!buildGo1(index, go1)) {
      releaseGuideIndex(index);
      return false;
    }
    index.built = true;
  }
  // Room is made for every record still to come and for one more append
  // after the last, so that the slots move at most once; slots are
  // counted per distinct record, so a table of many equal records stays
  // cheap to probe.
  if (!reserveG1(index, index.g1Distinct + (g1.count - index.g1Indexed) + 1)) {
    releaseGuideIndex(index);
    return false;
  }
  // Hashes are formed a block ahead of the inserts and their slots
  // prefetched, so that the slot reads, each a miss in a large table,
  // overlap.
  constexpr std::int64_t BLOCK = 32;
  std::uint64_t hashes[BLOCK];
  auto mask = static_cast<std::uint64_t>(index.g1Capacity - 1);
  while (index.g1Indexed < g1.count) {
    std::int64_t first = index.g1Indexed;
    std::int64_t n = std::min(BLOCK, g1.count - first);
    for (std::int64_t j = 0; j < n; ++j) {
      hashes[j] = recordHash(index, g1.records[first + j]);
      prefetch(&index.g1Slots[hashes[j] & mask]);
    }
    for (std::int64_t j = 0; j < n; ++j)
      insertDistinct(index, g1, first + j, hashes[j]);
    index.g1Indexed = first + n;
  }
  return true;
}

std::int64_t clearEqualRecords(GuideIndex& index, GuideTable& go1,
                               const std::uint8_t* key,
                               const std::uint8_t* comment,
                               std::uint64_t hash) {
  // Clearing a record whose comment begins with NUL changes nothing.
  if (comment[0] == 0) return 0;
  auto mask = static_cast<std::uint64_t>(index.go1Capacity - 1);
  for (std::uint64_t at = hash & mask;; at = (at + 1) & mask) {
    const GuideSlot& slot = index.go1Slots[at];
    if (slot.index == EMPTY_SLOT) return 0;
    if (slot.hash == hash &&
        equalsItem(go1.records[slot.index], key, comment)) {
      std::int64_t cleared = 0;
      for (std::int64_t i = slot.index; i != EMPTY_SLOT; i = index.go1Next[i]) {
        go1.records[i].comment[0] = 0;
        ++cleared;
      }
      return cleared;
    }
  }
}

bool containsRecord(const GuideIndex& index, const GuideTable& g1,
                    const std::uint8_t* key, const std::uint8_t* comment,
                    std::uint64_t hash) {
  auto mask = static_cast<std::uint64_t>(index.g1Capacity - 1);
  for (std::uint64_t at = hash & mask;; at = (at + 1) & mask) {
    const GuideSlot& slot = index.g1Slots[at];
    if (slot.index == EMPTY_SLOT) return false;
    if (slot.hash == hash && equalsItem(g1.records[slot.index], key, comment))
      return true;
  }
}

void indexAppended(GuideIndex& index, const GuideTable& g1,
                   std::uint64_t hash) {
  insertSlot(index.g1Slots.get(), index.g1Capacity, hash, g1.count - 1);
  index.g1Indexed = g1.count;
  ++index.g1Distinct;
}

void releaseGuideIndex(GuideIndex& index) {
  index.built = false;
  index.g1Slots.reset();
  index.g1Capacity = 0;
  index.g1Indexed = 0;
  index.g1Distinct = 0;
  index.go1Slots.reset();
  index.go1Capacity = 0;
  index.go1Next.reset();
  index.go1Records = nullptr;
  index.go1Count = 0;
}
