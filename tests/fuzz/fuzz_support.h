// Shared by the fuzz targets: their files, reference models of what the
// store and inbox bytes hold, and the invariant checks that run after every
// input. A failed check prints what failed and aborts, so that the fuzzer
// keeps the input as a crash. The targets link the in-memory platform
// layer (platform/testing/memory_files.h): their files live in memory, and
// a whole run finds no key to wait for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/record.h"
#include "store/table.h"

namespace fuzz {

// Ends the process with `what` on standard error unless `ok`.
void check(bool ok, const char* what);

// Empties the memory file system: no file, no directory.
void emptyFiles();

// Whole files, by paths relative to the working directory ("data/guide.bin").
void putFile(const std::string& path, std::string_view bytes);
void makeDirectory(const std::string& path);
bool fileExists(const std::string& path);
std::string fileBytes(const std::string& path);
// The names in a directory, sorted.
std::vector<std::string> namesIn(const std::string& dir);
// Removes `path` and everything below it, if it exists.
void removeAll(const std::string& path);

// What a store file of these bytes holds: whether it loads (a 0-byte file,
// or a header 4 <= sectionOffset <= length and <= 2^31 - 1), and the whole
// records of each section.
struct StoreModel {
  bool loads = false;
  std::int64_t s1 = 0;
  std::int64_t s2 = 0;
};
StoreModel modelStore(std::string_view bytes, std::size_t recordSize);

// Records of one width in one block of bytes: copying a table's records
// costs one allocation, and two lists compare with one memcmp, so the
// checks stay cheap next to the run they check.
class Records {
 public:
  explicit Records(std::size_t width) : width_(width) {}
  // The whole records of `bytes`; a partial record at the end is left out.
  Records(std::string_view bytes, std::size_t width);

  std::size_t size() const { return bytes_.size() / width_; }
  std::size_t width() const { return width_; }
  std::string_view operator[](std::size_t i) const {
    return std::string_view(bytes_).substr(i * width_, width_);
  }
  char* data(std::size_t i) { return bytes_.data() + i * width_; }
  void append(std::string_view record) { bytes_.append(record); }
  // `count` records from record `first` on, as a list of their own.
  Records part(std::size_t first, std::size_t count) const;
  bool operator==(const Records& other) const = default;

 private:
  std::size_t width_;
  std::string bytes_;
};

// What the reader must find in an inbox of these bytes: the whole items
// it hands on, whether a field was cut short, and the message it ends with
// (empty after a normal end). Messages use "\n" line ends.
struct InboxModel {
  bool headerValid = false;
  bool cutShort = false;
  std::string finalMessage;
  Records stars{sizeof(StarmapEntry)};
  Records notes{sizeof(GuideEntry)};
};
InboxModel modelInbox(std::string_view bytes);

template <typename Record>
Records recordsOf(const EntryTable<Record>& table) {
  return Records(
      std::string_view(reinterpret_cast<const char*>(table.records),
                       static_cast<std::size_t>(table.count) * sizeof(Record)),
      sizeof(Record));
}

// A total order of byte strings, without memcmp: the fuzzer intercepts
// every memcmp to learn from it, which would make the checks' many record
// comparisons cost more than the run being checked. 0 when equal.
int compareRecords(std::string_view a, std::string_view b);

// The records of a section 2 that a save keeps: not cleared, not keyed
// "Removed:", in their order.
Records keptBySave(const Records& records);

// The same records in any order.
bool sameRecords(const Records& a, const Records& b);

// `part` appears in `whole` in its order, possibly with gaps.
bool isSubsequence(const Records& part, const Records& whole);

// True when every key that is a number is no smaller than the number
// before it (NaN keys may stand anywhere).
bool keysAscending(const Records& starmapRecords);

// 0 <= count <= capacity, and storage for every slot of the capacity.
template <typename Record>
void checkTable(const EntryTable<Record>& table, const char* what) {
  check(table.count >= 0 && table.count <= table.capacity, what);
  check(table.capacity == 0 || table.records != nullptr, what);
}

// The checks every saved store image must pass: a header of 4 + s1 * R
// that lies within the file, whole records only, section 2 without a
// cleared or "Removed:" record, and for the starmap store (`sorted`) a
// section 1 in ascending key order. Gives the records of both sections.
struct SavedImage {
  Records section1;
  Records section2;
};
SavedImage checkSavedImage(std::string_view image, std::size_t recordSize,
                           bool sorted, const char* what);

}  // namespace fuzz
