// A store's records in the key order of diff: one pass over the file that
// learns its length, its header and whether each section is already in that
// order (but for a few strays), then a walk of its records in order, read
// where they lie through a bounded window of the file, the strays merged
// back, or sorted where a section is further out of order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/text_format.h"
#include "platform/platform.h"
#include "store/record.h"
#include "store/store_file.h"

// How much of a section in order diff holds at a time: the window of each
// section walked from its file, and the buffer of the first pass.
inline constexpr std::size_t DIFF_WINDOW_BYTES = std::size_t{256} << 10;

// The records of `kind` (STARMAP or GUIDE) that one window holds.
inline std::size_t diffWindowRecords(FileKind kind) {
  return DIFF_WINDOW_BYTES / (kind == FileKind::STARMAP ? sizeof(StarmapEntry)
                                                        : sizeof(GuideEntry));
}

// Where a key sorts for diff: starmap keys as numbers ascending, -0.0 just
// before +0.0, then every NaN by its bits as an unsigned number; guide keys
// as bytes (memcmp's order). One to one on the 8 bytes, so that two keys
// sort together exactly when they are equal. The starmap numbers take the
// images 0 to 0xFFE0000000000001 and the 2^53 - 2 NaNs the rest.
inline std::uint64_t starmapKeyImage(const std::uint8_t* key) {
  constexpr std::uint64_t SIGN = std::uint64_t{1} << 63;
  constexpr std::uint64_t INFINITY_BITS = std::uint64_t{0x7FF} << 52;
  constexpr std::uint64_t NAN_PAYLOADS = (std::uint64_t{1} << 52) - 1;
  std::uint64_t bits = loadLittleEndian64(key);
  std::uint64_t magnitude = bits & ~SIGN;
  if (magnitude > INFINITY_BITS) {
    std::uint64_t rank = magnitude - INFINITY_BITS - 1;
    if (bits & SIGN) rank += NAN_PAYLOADS;
    return ~std::uint64_t{0} - (2 * NAN_PAYLOADS - 1) + rank;
  }
  // -infinity, whose flipped bits are NAN_PAYLOADS, goes to 0.
  return ((bits & SIGN) ? ~bits : bits | SIGN) - NAN_PAYLOADS;
}

inline std::uint64_t guideKeyImage(const std::uint8_t* key) {
  std::uint64_t image = 0;
  for (std::size_t i = 0; i < KEY_SIZE; ++i) image = (image << 8) | key[i];
  return image;
}

inline std::uint64_t diffKeyImage(FileKind kind, const std::uint8_t* key) {
  return kind == FileKind::STARMAP ? starmapKeyImage(key) : guideKeyImage(key);
}

// A record of a section out of order: where its key sorts, and its place
// in the section.
struct RecordRef {
  std::uint64_t image;
  std::int64_t index;
};

// At most this share of a section (1 in N records) may stray from its key
// order for the walk to merge the strays back as it goes, as the load does
// for a section 2 with records keyed "Removed:" among the others; a section
// with more is read whole and sorted.
inline constexpr std::int64_t STRAY_SHARE = 16;

// The records of a section that break its key order, as the first pass
// meets them: each one that sorts before the last record kept in order.
struct Strays {
  std::vector<RecordRef> refs;  // in file order
  std::string records;          // their bytes, in the same order
  bool tooMany = false;         // more than 1 in STRAY_SHARE, none kept
};

// A store as the first pass found it. Owns the bytes of a store read
// whole; a store read in place leaves its open file with the caller.
struct DiffStore {
  DiffStore() = default;
  DiffStore(const DiffStore&) = delete;
  DiffStore& operator=(const DiffStore&) = delete;

  // The file to read the records from again; null for a store whose bytes
  // are all in `whole`.
  platform::File* file = nullptr;
  std::string_view whole;   // the store's bytes when `file` is null
  std::string owned;        // what `whole` shows, when read here
  std::int64_t length = 0;  // bytes, as read
  std::uint8_t header[STORE_HEADER_SIZE] = {};  // the first of them
  // The load's layout, when the store loads (all counts 0 otherwise);
  // whether each section is in diff's key order (equal keys in any order),
  // and the strays of one that is not.
  StoreLayout layout;
  Strays strays[2];
  bool inOrder[2] = {true, true};
};

// Reads the rest of the open store file `file` of `kind` once, front to
// back, to learn what DiffStore holds. A file with a length (a regular
// file) is read through a buffer of `windowRecords` records, not kept, and
// set as `store.file` to be read again by the walk; one without (a pipe or
// FIFO, which can be read only once, or an empty file) is read whole into
// `store.owned`. A file that grows or shrinks while it is read is taken as
// read. False with the OS's `reason` when a read fails. May throw
// std::bad_alloc. Requires: windowRecords >= 1.
bool firstPass(FileKind kind, platform::File& file, std::size_t windowRecords,
               DiffStore& store, std::string& reason);

// The same for a file whose length (platform::fileLength) is `length`.
bool firstPass(FileKind kind, platform::File& file, std::int64_t length,
               std::size_t windowRecords, DiffStore& store,
               std::string& reason);

// The same for a store whose whole content is `bytes`, which must outlive
// `store`.
void firstPass(FileKind kind, std::string_view bytes, DiffStore& store);

// The keys that a walk is limited to: those whose image is `from` or more
// and, when `bounded`, below `below`. The default holds every key.
struct KeyRange {
  std::uint64_t from = 0;
  bool bounded = false;
  std::uint64_t below = 0;
};

// The reason given when a store's file no longer holds, on the walk, what
// the first pass read there.
inline constexpr char STORE_CHANGED_REASON[] = "it changed while it was read";

// One section of a store, walked in key order, equal keys in file order,
// through a window of contiguous records in that order: the whole section
// where it lies in memory; the next records of the file, read into a
// buffer of its own; for a section in order but for its strays, the next
// of the others, read in turn, with the strays merged back; or, for a
// section out of order, read whole and sorted through refs, the next
// records in sorted order copied into it.
class SectionWalk {
 public:
  SectionWalk() = default;
  SectionWalk(const SectionWalk&) = delete;
  SectionWalk& operator=(const SectionWalk&) = delete;

  // Sets the walk up on the records of section `section` (1 or 2) of
  // `store` whose keys `range` holds, found by halving where the section
  // is in order, and settles on the first of them. False with `reason`
  // when the file cannot be read or no longer holds the section. May throw
  // std::bad_alloc.
  bool start(FileKind kind, const DiffStore& store, int section,
             std::size_t windowRecords, std::string& reason,
             const KeyRange& range = KeyRange{});

  // The image of the record `part` / `parts` of the way through the
  // section's key order (a stray there passed over), for a walk split in
  // parts: false where no such record is kept in order or the file cannot
  // be read. Requires: 0 < part < parts; a section not read whole and
  // sorted.
  static bool imageAtShare(FileKind kind, const DiffStore& store, int section,
                           int part, int parts, std::uint64_t& image);

  bool done() const { return at_ == end_; }
  // Requires: !done() for these three and next().
  std::uint64_t image() const { return image_; }
  const std::uint8_t* record() const { return at_; }
  int section() const { return section_; }
  // Steps to the next record. False when its file fails or changed (the
  // walk is then done, with the reason in reason()).
  bool next() {
    at_ += size_;
    if (at_ == end_ && !refill()) return false;
    return at_ == end_ || settle();
  }
  const std::string& reason() const { return reason_; }

  // Where the window ends: the records from record() up to there lie one
  // behind the other in memory, in the walk's order.
  const std::uint8_t* windowEnd() const { return end_; }
  // The keys the walk is limited to.
  const KeyRange& range() const { return range_; }
  // Steps on to `to`, in the window, past records that the caller has
  // taken, the last of them with image `last`. As next() otherwise.
  // Requires: record() < to <= windowEnd().
  bool skipTo(const std::uint8_t* to, std::uint64_t last) {
    at_ = to;
    image_ = last;
    if (at_ == end_ && !refill()) return false;
    return at_ == end_ || settle();
  }

 private:
  // The image of the record at at_; a key that sorts before the one ahead
  // of it can only come from a file that changed since the first pass.
  // A key outside the walk's range, found where halving found none, is
  // one too.
  bool settle() {
    std::uint64_t key = diffKeyImage(kind_, at_);
    if (key < image_ || key < range_.from ||
        (range_.bounded && key >= range_.below)) {
      return fail(STORE_CHANGED_REASON);
    }
    image_ = key;
    return true;
  }
  // Where the window's records come from.
  enum class Source {
    IN_PLACE,  // the section in memory, in order: the window itself
    IN_FILE,   // the section in its file, in order
    MERGED,    // in order but for its strays, from memory or its file
    SORTED,    // out of order, all of it in memory
  };

  // The next records into the window; at_ == end_ after the last.
  bool refill();
  bool refillMerged();
  // Steps the records kept in order on to the next that is no stray,
  // reading more of them where the file holds them.
  bool nextKept();
  // Sorts refs of the `count` records at records_ by their keys.
  void sortRefs(std::int64_t count);
  bool fail(std::string reason);
  // Limits the set-up walk to the records whose keys `range` holds, of the
  // `count` of the section at `inMemory` or at `start` in the file.
  bool limitTo(const KeyRange& range, std::int64_t count,
               const std::uint8_t* inMemory, std::int64_t start);

  FileKind kind_ = FileKind::STARMAP;
  std::size_t size_ = 0;
  int section_ = 1;
  Source source_ = Source::IN_PLACE;
  const std::uint8_t* at_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::uint64_t image_ = 0;
  std::int64_t left_ = 0;  // records not yet in the window
  std::size_t windowRecords_ = 0;
  std::unique_ptr<std::uint8_t[]> window_;
  platform::File* file_ = nullptr;  // the section's file, for IN_FILE and
  std::int64_t offset_ = 0;         // MERGED: where its next record lies
  // MERGED: the records kept in order, `kept_` to `keptEnd_` of those read
  // (from the file into `keptBuffer_`, or all of them in memory), the
  // first of them record `keptIndex_` of the section; `keptLeft_` not yet
  // read. The strays' indices in file order, to pass over, and the strays
  // in key order (equal keys by index) with their bytes.
  const std::uint8_t* kept_ = nullptr;
  const std::uint8_t* keptEnd_ = nullptr;
  std::int64_t keptIndex_ = 0;
  std::int64_t keptLeft_ = 0;
  std::unique_ptr<std::uint8_t[]> keptBuffer_;
  std::vector<std::int64_t> strayIndex_;
  std::size_t nextSkip_ = 0;
  std::vector<RecordRef> strays_;
  std::string strayBytes_;
  std::size_t nextStray_ = 0;
  std::size_t strayEnd_ = 0;  // the strays from here on are not walked
  // SORTED: all of the section (in `whole_` when read here), and its
  // records in key order.
  const std::uint8_t* records_ = nullptr;
  std::unique_ptr<std::uint8_t[]> whole_;
  std::unique_ptr<RecordRef[]> refs_;
  std::int64_t nextRef_ = 0;
  std::string reason_;
  KeyRange range_;
};

// All records of a store in key order, and among equal keys in file order:
// the merge of its two section walks, section 1 first on equal keys.
class StoreWalk {
 public:
  StoreWalk() = default;
  StoreWalk(const StoreWalk&) = delete;
  StoreWalk& operator=(const StoreWalk&) = delete;

  // As SectionWalk::start, for both sections of `store`, section 1 first.
  bool start(FileKind kind, const DiffStore& store, std::size_t windowRecords,
             std::string& reason, const KeyRange& range = KeyRange{});

  bool done() const { return current_ == nullptr; }
  // Requires: !done() for these three and next().
  std::uint64_t image() const { return current_->image(); }
  const std::uint8_t* record() const { return current_->record(); }
  int section() const { return current_->section(); }
  // As SectionWalk::next.
  bool next() {
    if (!current_->next()) {
      failed_ = current_;
      current_ = nullptr;
      return false;
    }
    choose();
    return true;
  }
  // The walk of the section that the current record lies in, and of the
  // other one. Requires: !done().
  const SectionWalk& currentSection() const { return *current_; }
  const SectionWalk& otherSection() const {
    return current_ == &first_ ? second_ : first_;
  }
  // As SectionWalk::skipTo, in the current section.
  bool skipTo(const std::uint8_t* to, std::uint64_t last) {
    if (!current_->skipTo(to, last)) {
      failed_ = current_;
      current_ = nullptr;
      return false;
    }
    choose();
    return true;
  }

  // Whether next() failed, and why.
  bool failed() const { return failed_ != nullptr; }
  // Requires: failed().
  const std::string& reason() const { return failed_->reason(); }

 private:
  void choose() {
    if (first_.done()) {
      current_ = second_.done() ? nullptr : &second_;
    } else {
      current_ = second_.done() || first_.image() <= second_.image() ? &first_
                                                                     : &second_;
    }
  }

  SectionWalk first_;
  SectionWalk second_;
  SectionWalk* current_ = nullptr;
  const SectionWalk* failed_ = nullptr;
};
