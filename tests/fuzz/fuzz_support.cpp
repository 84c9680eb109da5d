// Files, reference models and invariant checks of the fuzz targets.
#include "tests/fuzz/fuzz_support.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/testing/memory_files.h"
#include "store/key.h"

namespace fuzz {
namespace {

constexpr std::int64_t MAX_SECTION_OFFSET = 0x7FFFFFFF;
constexpr std::string_view STARMAP_HEADER_TEXT = "STARMAP_";
constexpr std::string_view GUIDE_MARKER_TEXT = "GUIDE___";
// Must be exactly as long as a key: compareRecords never finds strings of different lengths equal.
constexpr std::string_view REMOVED_TEXT = "Removed:";

// Every input frees and allocates the same few large blocks: kept by the
// allocator instead of handed back to the system each time, they save
// about a fifth of an input's time. AddressSanitizer's allocator ignores
// this.
[[maybe_unused]] const bool KEEP_FREED_MEMORY = [] {
  // Free memory at the top of the heap goes back to the system only above 256 MiB, and the next
  // line keeps blocks below 32 MiB on that heap instead of in mappings of their own.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  return true;
}();

// Copies the bytes into a real Record, since a position inside a byte string need not be aligned
// for one. The caller must make sure that sizeof(Record) bytes follow `pos`; nothing here checks
// it.
template <typename Record>
Record recordAt(std::string_view bytes, std::size_t pos) {
  Record record{};
  std::copy_n(bytes.data() + pos, sizeof(Record),
              reinterpret_cast<char*>(&record));
  return record;
}

}  // namespace

// Unlike assert, this still runs in a build with NDEBUG defined.
void check(bool ok, const char* what) {
  if (ok) return;
  (void)std::fprintf(stderr, "invariant failed: %s\n", what);
  std::abort();
}

void emptyFiles() { platform::memory::reset(); }

void putFile(const std::string& path, std::string_view bytes) {
  platform::memory::putFile(path, bytes);
}

void makeDirectory(const std::string& path) {
  platform::memory::makeDirectory(path);
}

bool fileExists(const std::string& path) {
  return platform::memory::exists(path);
}

std::string fileBytes(const std::string& path) {
  return platform::memory::fileBytes(path);
}

std::vector<std::string> namesIn(const std::string& dir) {
  return platform::memory::namesIn(dir);
}

void removeAll(const std::string& path) { platform::memory::removeAll(path); }

StoreModel modelStore(std::string_view bytes, std::size_t recordSize) {
  StoreModel model;
  auto length = static_cast<std::int64_t>(bytes.size());
  auto r = static_cast<std::int64_t>(recordSize);
  // Must come before the test for 4 bytes: an empty file loads with no records, while 1 to 3 bytes
  // are a header cut short.
  if (length == 0) {
    model.loads = true;
    return model;
  }
  if (length < 4) return model;
  std::int64_t offset =
      loadLittleEndian32(reinterpret_cast<const std::uint8_t*>(bytes.data()));
  // Both ends are allowed: an offset of 4 means an empty section 1, an offset equal to the length
  // an empty section 2.
  if (offset < 4 || offset > length || offset > MAX_SECTION_OFFSET) {
    return model;
  }
  model.loads = true;
  // Division drops a partial record in either section. With 24-byte records, a length of 110 and
  // an offset of 52, s1 = 48 / 24 = 2 and s2 = 58 / 24 = 2, with 10 bytes left over.
  model.s1 = (offset - 4) / r;
  model.s2 = (length - offset) / r;
  return model;
}

// `width` must not be 0, as it divides. 50 bytes at width 24 keep 50 - 2 = 48 bytes, two records.
Records::Records(std::string_view bytes, std::size_t width)
    : width_(width),
      bytes_(bytes.substr(0, bytes.size() - bytes.size() % width)) {}

// `first` may equal size(), which gives an empty list; beyond that substr throws. A `count` past
// the end is clipped.
Records Records::part(std::size_t first, std::size_t count) const {
  return Records(
      std::string_view(bytes_).substr(first * width_, count * width_), width_);
}

InboxModel modelInbox(std::string_view bytes) {
  InboxModel model;
  // Cannot wrap below zero, because `pos` only moves forward over bytes already known to be there.
  auto left = [&](std::size_t pos) { return bytes.size() - pos; };
  if (bytes.size() < 8) {
    model.cutShort = true;
    model.finalMessage =
        "It looks like inbox.zip is incomplete. (Missing header)\n";
    return model;
  }
  // A wrong header is not a cut: cutShort stays false, so the fuzz target expects importFailed to
  // be false too.
  if (bytes.substr(0, 8) != STARMAP_HEADER_TEXT) {
    model.finalMessage =
        "It looks like inbox.zip is invalid or corrupt. (Header doesn't say "
        "'STARMAP_')\n";
    return model;
  }
  model.headerValid = true;
  std::size_t pos = 8;
  while (true) {
    if (left(pos) < KEY_SIZE) {
      model.cutShort = true;
      model.finalMessage =
          "It looks like inbox.zip is incomplete. (Missing entry)\n";
      return model;
    }
    // Tested before the length of a whole entry, because the marker may be the last thing in the
    // inbox with less than an entry's bytes left.
    if (bytes.substr(pos, KEY_SIZE) == GUIDE_MARKER_TEXT) {
      pos += KEY_SIZE;
      break;
    }
    if (left(pos) < sizeof(StarmapEntry)) {
      model.cutShort = true;
      model.finalMessage =
          "It looks like inbox.zip is incomplete. (Missing label)\n";
      return model;
    }
    model.stars.append(bytes.substr(pos, sizeof(StarmapEntry)));
    pos += sizeof(StarmapEntry);
  }
  // The guide section has no end marker, so a tail shorter than a key ends it normally: 7 extra
  // bytes are ignored without a message.
  while (left(pos) >= KEY_SIZE) {
    if (left(pos) < sizeof(GuideEntry)) {
      model.cutShort = true;
      model.finalMessage =
          "It looks like inbox.zip is missing part of the guide section.\n";
      return model;
    }
    model.notes.append(bytes.substr(pos, sizeof(GuideEntry)));
    pos += sizeof(GuideEntry);
  }
  return model;
}

Records keptBySave(const Records& records) {
  Records out(records.width());
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string_view r = records[i];
    if (r[KEY_SIZE] != '\0' &&
        compareRecords(r.substr(0, KEY_SIZE), REMOVED_TEXT) != 0) {
      out.append(r);
    }
  }
  return out;
}

// Eight bytes at a time: only equality matters to the callers, so any
// total order will do.
int compareRecords(std::string_view a, std::string_view b) {
  // Equal sizes from here on also keep the reads of `b` within its bounds.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  std::size_t i = 0;
  for (; i + 8 <= a.size(); i += 8) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) return x < y ? -1 : 1;
  }
  // The last 0 to 7 bytes: for 20 bytes the loop above stops at 16 and this one compares four.
  for (; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool sameRecords(const Records& a, const Records& b) {
  if (a.width() != b.width() || a.size() != b.size()) return false;
  // Sorts views, not copies, so `a` and `b` must stay unchanged while the views are used.
  // Duplicates stay in the list and therefore count.
  auto sorted = [](const Records& records) {
    std::vector<std::string_view> views(records.size());
    for (std::size_t i = 0; i < views.size(); ++i) views[i] = records[i];
    std::sort(views.begin(), views.end(),
              [](std::string_view x, std::string_view y) {
                return compareRecords(x, y) < 0;
              });
    return views;
  };
  std::vector<std::string_view> x = sorted(a);
  std::vector<std::string_view> y = sorted(b);
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (compareRecords(x[i], y[i]) != 0) return false;
  }
  return true;
}

// Takes the earliest match for each record of `part`, which leaves the most of `whole` for the
// rest. An empty `part` always passes.
bool isSubsequence(const Records& part, const Records& whole) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (at < part.size() && compareRecords(part[at], whole[i]) == 0) ++at;
  }
  return at == part.size();
}

bool keysAscending(const Records& starmapRecords) {
  StarmapEntry last{};
  bool haveLast = false;
  for (std::size_t i = 0; i < starmapRecords.size(); ++i) {
    auto record = recordAt<StarmapEntry>(starmapRecords[i], 0);
    // `last` stays the number before the NaN, so in 3, NaN, 2 the 2 is still compared with 3 and
    // fails.
    if (std::isnan(keyAsNumber(record.key))) continue;
    // Without haveLast, a negative first key would be compared with the zeroed `last` and fail.
    if (haveLast && compareKeyExact(last, record) > 0) return false;
    last = record;
    haveLast = true;
  }
  return true;
}

SavedImage checkSavedImage(std::string_view image, std::size_t recordSize,
                           bool sorted, const char* what) {
  check(image.size() >= 4, what);
  std::size_t offset =
      loadLittleEndian32(reinterpret_cast<const std::uint8_t*>(image.data()));
  // Must hold before the subtractions below, which are unsigned and would wrap.
  check(offset >= 4 && offset <= image.size(), what);
  // Records would silently drop a partial record, so whole records are required before the lists
  // are built.
  check((offset - 4) % recordSize == 0, what);
  check((image.size() - offset) % recordSize == 0, what);
  SavedImage saved{Records(image.substr(4, offset - 4), recordSize),
                   Records(image.substr(offset), recordSize)};
  // Filtering a section that is already filtered changes nothing, so any difference means that an
  // unwanted record was saved.
  check(keptBySave(saved.section2) == saved.section2, what);
  if (sorted) check(keysAscending(saved.section1), what);
  return saved;
}

}  // namespace fuzz
