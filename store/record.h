// The fixed record layouts shared by the store files, the inbox and the
// tables, and the byte helpers that read their fields.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

// On-disk layouts, unchangeable: the same bytes in the store files, in the
// inbox and in the tables, packed, no padding.
//
//   StarmapEntry, 32 bytes        GuideEntry, 84 bytes
//   offset size field             offset size field
//        0    8 key (EntryKey)         0    8 key (EntryKey)
//        8   24 label (text)           8   76 comment (text)
//
// EntryKey: an IEEE 754 binary64 value, little-endian, when the starmap
// compares it as a number; 8 raw bytes everywhere else. A text field ends at
// its first NUL byte or fills its whole width; a record whose text begins
// with NUL is cleared.
inline constexpr std::size_t KEY_SIZE = 8;
inline constexpr std::size_t LABEL_SIZE = 24;
inline constexpr std::size_t COMMENT_SIZE = 76;

struct StarmapEntry {
  std::uint8_t key[KEY_SIZE];
  std::uint8_t label[LABEL_SIZE];
};

struct GuideEntry {
  std::uint8_t key[KEY_SIZE];
  std::uint8_t comment[COMMENT_SIZE];
};

static_assert(sizeof(StarmapEntry) == 32 && alignof(StarmapEntry) == 1);
static_assert(sizeof(GuideEntry) == 84 && alignof(GuideEntry) == 1);

// The text field of either record type, as a byte array of its full width.
// The pointer gives write access to the record, so `e` cannot be const.
// cppcheck-suppress constParameter
inline std::uint8_t* textField(StarmapEntry& e) { return e.label; }
inline const std::uint8_t* textField(const StarmapEntry& e) { return e.label; }
// cppcheck-suppress constParameter
inline std::uint8_t* textField(GuideEntry& e) { return e.comment; }
inline const std::uint8_t* textField(const GuideEntry& e) { return e.comment; }

template <typename Record>
inline constexpr std::size_t TEXT_SIZE = sizeof(Record) - KEY_SIZE;

// True when the record's text field begins with NUL.
template <typename Record>
bool isCleared(const Record& record) {
  return textField(record)[0] == 0;
}

// The shown text of a field: its bytes up to the first NUL, at most `width`.
inline std::string_view shownText(const std::uint8_t* field,
                                  std::size_t width) {
  const void* nul = std::memchr(field, 0, width);
  std::size_t length = nul ? static_cast<std::size_t>(
                                 static_cast<const std::uint8_t*>(nul) - field)
                           : width;
  return {reinterpret_cast<const char*>(field), length};
}

// The 8 bytes "Removed:" as a key: such section-2 records are left out when
// a store is saved.
inline constexpr std::uint8_t REMOVED_MARKER[KEY_SIZE] = {'R', 'e', 'm', 'o',
                                                          'v', 'e', 'd', ':'};

inline bool keyBytesEqual(const std::uint8_t* a, const std::uint8_t* b) {
  return std::memcmp(a, b, KEY_SIZE) == 0;
}

// Little-endian helpers: the only place where byte order is decided.
static_assert(std::numeric_limits<double>::is_iec559,
              "keys are IEEE 754 binary64 values");

inline std::uint64_t loadLittleEndian64(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

inline void storeLittleEndian64(std::uint64_t value, std::uint8_t* bytes) {
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint32_t loadLittleEndian32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) |
         static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 |
         static_cast<std::uint32_t>(bytes[3]) << 24;
}

inline void storeLittleEndian32(std::uint32_t value, std::uint8_t* bytes) {
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The key of a record read as a number.
inline double keyAsNumber(const std::uint8_t* key) {
  return std::bit_cast<double>(loadLittleEndian64(key));
}

inline void storeKeyNumber(double value, std::uint8_t* key) {
  storeLittleEndian64(std::bit_cast<std::uint64_t>(value), key);
}
