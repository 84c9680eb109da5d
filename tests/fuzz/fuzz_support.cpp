// Files, reference models and invariant checks of the fuzz targets.
#include "tests/fuzz/fuzz_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/memory_files.h"
#include "store/key.h"

namespace fuzz {
namespace {

constexpr std::int64_t MAX_SECTION_OFFSET = 0x7FFFFFFF;
constexpr std::string_view STARMAP_HEADER_TEXT = "STARMAP_";
constexpr std::string_view GUIDE_MARKER_TEXT = "GUIDE___";
constexpr std::string_view REMOVED_TEXT = "Removed:";

template <typename Record>
Record recordAt(std::string_view bytes, std::size_t pos) {
  Record record{};
  std::copy_n(bytes.data() + pos, sizeof(Record),
              reinterpret_cast<char*>(&record));
  return record;
}

}  // namespace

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
  if (length == 0) {
    model.loads = true;
    return model;
  }
  if (length < 4) return model;
  std::int64_t offset =
      loadLittleEndian32(reinterpret_cast<const std::uint8_t*>(bytes.data()));
  if (offset < 4 || offset > length || offset > MAX_SECTION_OFFSET) {
    return model;
  }
  model.loads = true;
  model.s1 = (offset - 4) / r;
  model.s2 = (length - offset) / r;
  return model;
}

InboxModel modelInbox(std::string_view bytes) {
  InboxModel model;
  auto left = [&](std::size_t pos) { return bytes.size() - pos; };
  if (bytes.size() < 8) {
    model.cutShort = true;
    model.finalMessage =
        "It looks like inbox.zip is incomplete. (Missing header)\n";
    return model;
  }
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
    model.stars.push_back(recordAt<StarmapEntry>(bytes, pos));
    pos += sizeof(StarmapEntry);
  }
  while (left(pos) >= KEY_SIZE) {
    if (left(pos) < sizeof(GuideEntry)) {
      model.cutShort = true;
      model.finalMessage =
          "It looks like inbox.zip is missing part of the guide section.\n";
      return model;
    }
    model.notes.push_back(recordAt<GuideEntry>(bytes, pos));
    pos += sizeof(GuideEntry);
  }
  return model;
}

std::vector<std::string> recordsIn(std::string_view bytes,
                                   std::size_t recordSize) {
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos + recordSize <= bytes.size();
       pos += recordSize) {
    out.emplace_back(bytes.substr(pos, recordSize));
  }
  return out;
}

std::vector<std::string> keptBySave(const std::vector<std::string>& records) {
  std::vector<std::string> out;
  for (const std::string& r : records) {
    if (r[KEY_SIZE] != '\0' && r.compare(0, KEY_SIZE, REMOVED_TEXT) != 0) {
      out.push_back(r);
    }
  }
  return out;
}

bool sameRecords(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

bool isSubsequence(const std::vector<std::string>& part,
                   const std::vector<std::string>& whole) {
  std::size_t at = 0;
  for (const std::string& r : whole) {
    if (at < part.size() && part[at] == r) ++at;
  }
  return at == part.size();
}

bool keysAscending(const std::vector<std::string>& starmapRecords) {
  const StarmapEntry* last = nullptr;
  std::vector<StarmapEntry> records;
  records.reserve(starmapRecords.size());
  for (const std::string& r : starmapRecords) {
    records.push_back(recordAt<StarmapEntry>(r, 0));
  }
  for (const StarmapEntry& record : records) {
    if (std::isnan(keyAsNumber(record.key))) continue;
    if (last != nullptr && compareKeyExact(*last, record) > 0) return false;
    last = &record;
  }
  return true;
}

SavedImage checkSavedImage(std::string_view image, std::size_t recordSize,
                           bool sorted, const char* what) {
  check(image.size() >= 4, what);
  std::size_t offset =
      loadLittleEndian32(reinterpret_cast<const std::uint8_t*>(image.data()));
  check(offset >= 4 && offset <= image.size(), what);
  check((offset - 4) % recordSize == 0, what);
  check((image.size() - offset) % recordSize == 0, what);
  SavedImage saved;
  saved.section1 = recordsIn(image.substr(4, offset - 4), recordSize);
  saved.section2 = recordsIn(image.substr(offset), recordSize);
  check(keptBySave(saved.section2) == saved.section2, what);
  if (sorted) check(keysAscending(saved.section1), what);
  return saved;
}

}  // namespace fuzz
