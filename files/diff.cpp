// The diff of two stores: each store's records taken in key order from the
// order its sections already have, and the two merged.
#include "files/diff.h"

#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "store/record.h"
#include "store/store_file.h"
#include "store/table_sort.h"

namespace {

constexpr std::size_t DIFF_BLOCK = std::size_t{64} * 1024;

// Where a starmap key sorts: numbers ascending, -0.0 just before +0.0, then
// every NaN by its bits as an unsigned number. One to one on the 8 bytes,
// so that two keys sort together exactly when they are equal. The numbers
// take the images 0 to 0xFFE0000000000001 and the 2^53 - 2 NaNs the rest.
std::uint64_t starmapImage(const std::uint8_t* key) {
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

// Where a guide key sorts: as bytes, that is memcmp's order.
std::uint64_t guideImage(const std::uint8_t* key) {
  std::uint64_t image = 0;
  for (std::size_t i = 0; i < KEY_SIZE; ++i) image = (image << 8) | key[i];
  return image;
}

std::uint64_t keyImage(FileKind kind, const std::uint8_t* key) {
  return kind == FileKind::STARMAP ? starmapImage(key) : guideImage(key);
}

// A record of a section out of order: where its key sorts, and its place
// in the section.
struct RecordRef {
  std::uint64_t image;
  std::int64_t index;
};

// One section of a store, walked in key order, equal keys in file order.
// A section already in that order (as a save leaves section 1) is walked
// where it lies; only a section out of order gets a sorted list of refs.
class SectionWalk {
 public:
  SectionWalk(FileKind kind, const std::uint8_t* records, std::int64_t count,
              std::size_t size, int section)
      : kind_(kind),
        records_(records),
        count_(count),
        size_(static_cast<std::int64_t>(size)),
        section_(section) {
    if (!inOrder()) sortRefs();
    settle();
  }

  bool done() const { return at_ == count_; }
  // Requires: !done() for these three and next().
  std::uint64_t image() const { return image_; }
  const std::uint8_t* record() const { return record_; }
  int section() const { return section_; }
  void next() {
    ++at_;
    settle();
  }

 private:
  // One pass: true when no key sorts before the key ahead of it.
  bool inOrder() const {
    const std::uint8_t* at = records_;
    std::uint64_t last = 0;
    for (std::int64_t i = 0; i < count_; ++i, at += size_) {
      std::uint64_t key = keyImage(kind_, at);
      if (key < last) return false;
      last = key;
    }
    return true;
  }

  void sortRefs() {
    refs_.resize(static_cast<std::size_t>(count_));
    for (std::int64_t i = 0; i < count_; ++i)
      refs_[i] = {keyImage(kind_, records_ + i * size_), i};
    auto imageOf = [](const RecordRef& ref) { return ref.image; };
    if (count_ < SMALL_SORT) {
      insertionSortByImage(refs_.data(), count_, imageOf);
      return;
    }
    std::vector<RecordRef> scratch(refs_.size());
    RecordRef* sorted =
        radixSortByImage(refs_.data(), count_, scratch.data(), imageOf);
    if (sorted != refs_.data()) refs_.swap(scratch);
  }

  void settle() {
    if (at_ == count_) return;
    if (refs_.empty()) {
      record_ = records_ + at_ * size_;
      image_ = keyImage(kind_, record_);
    } else {
      record_ = records_ + refs_[at_].index * size_;
      image_ = refs_[at_].image;
    }
  }

  FileKind kind_;
  const std::uint8_t* records_;
  std::int64_t count_;
  std::int64_t size_;
  int section_;
  std::vector<RecordRef> refs_;  // empty while the section is in order
  std::int64_t at_ = 0;
  std::uint64_t image_ = 0;
  const std::uint8_t* record_ = nullptr;
};

// All records of a store in key order, and among equal keys in file order:
// the merge of its two section walks, section 1 first on equal keys.
class StoreWalk {
 public:
  StoreWalk(FileKind kind, std::string_view bytes, std::size_t size)
      : StoreWalk(kind, bytes, size, layoutOf(bytes, size)) {}
  StoreWalk(const StoreWalk&) = delete;
  StoreWalk& operator=(const StoreWalk&) = delete;

  bool done() const { return !current_; }
  // Requires: !done() for these three and next().
  std::uint64_t image() const { return current_->image(); }
  const std::uint8_t* record() const { return current_->record(); }
  int section() const { return current_->section(); }
  void next() {
    current_->next();
    choose();
  }

 private:
  StoreWalk(FileKind kind, std::string_view bytes, std::size_t size,
            const StoreLayout& layout)
      : first_(kind, recordsOf(bytes), layout.section1Count, size, 1),
        second_(kind,
                recordsOf(bytes) +
                    layout.section1Count * static_cast<std::int64_t>(size),
                layout.section2Count, size, 2) {
    choose();
  }

  static StoreLayout layoutOf(std::string_view bytes, std::size_t size) {
    StoreLayout layout;
    storeLayout(bytes, static_cast<std::int64_t>(size), layout);
    return layout;
  }
  // The first record; none, and no pointer, below the header's size.
  static const std::uint8_t* recordsOf(std::string_view bytes) {
    if (std::ssize(bytes) < STORE_HEADER_SIZE) return nullptr;
    return reinterpret_cast<const std::uint8_t*>(bytes.data()) +
           STORE_HEADER_SIZE;
  }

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
};

// One side of a diff line: a record and its section.
struct Side {
  const std::uint8_t* record;
  int section;
};

class Differ {
 public:
  Differ(std::size_t size, const TextSink& sink) : size_(size), sink_(sink) {}

  // One line; the header goes first, on the first difference.
  bool line(const char* change, const Side* x, const Side* y) {
    if (!started_) {
      pending_ = std::string(DIFF_HEADER) + '\n';
      started_ = true;
    }
    pending_ += change;
    pending_ += '\t';
    // Requires: x or y (a line names the record on at least one side),
    // which cppcheck cannot follow from the callers.
    const Side& named =
        x != nullptr ? *x : *y;  // cppcheck-suppress nullPointer
    pending_ += formatKey(named.record);
    side(x);
    side(y);
    pending_ += '\n';
    return pending_.size() < DIFF_BLOCK || flush();
  }

  bool differs(const Side& x, const Side& y) const {
    if (x.section != y.section) return true;
    // Widths known here, so that the compiler compares them inline.
    constexpr std::size_t LABEL = sizeof(StarmapEntry) - KEY_SIZE;
    constexpr std::size_t COMMENT = sizeof(GuideEntry) - KEY_SIZE;
    const std::uint8_t* p = x.record + KEY_SIZE;
    const std::uint8_t* q = y.record + KEY_SIZE;
    return size_ == sizeof(StarmapEntry) ? std::memcmp(p, q, LABEL) != 0
                                         : std::memcmp(p, q, COMMENT) != 0;
  }

  bool flush() {
    if (ok_ && !pending_.empty()) ok_ = sink_(pending_);
    pending_.clear();
    return ok_;
  }
  bool started() const { return started_; }
  void text(const std::string& more) { pending_ += more; }

 private:
  void side(const Side* side) {
    pending_ += '\t';
    if (!side) {
      pending_ += '\t';
      return;
    }
    pending_ += side->section == 1 ? '1' : '2';
    pending_ += '\t';
    pending_ += escapeText(side->record + KEY_SIZE, size_ - KEY_SIZE);
  }

  std::size_t size_;
  const TextSink& sink_;
  std::string pending_;
  bool started_ = false;
  bool ok_ = true;
};

}  // namespace

bool diffStores(FileKind kind, std::string_view a, std::string_view b,
                const TextSink& sink, DiffCounts& counts) {
  counts = DiffCounts{};
  std::size_t size =
      kind == FileKind::STARMAP ? sizeof(StarmapEntry) : sizeof(GuideEntry);
  StoreWalk x(kind, a, size);
  StoreWalk y(kind, b, size);
  Differ out(size, sink);
  bool ok = true;
  while (ok && (!x.done() || !y.done())) {
    if (y.done() || (!x.done() && x.image() < y.image())) {
      ++counts.onlyInA;
      Side left{x.record(), x.section()};
      ok = out.line("only-in-a", &left, nullptr);
      x.next();
    } else if (x.done() || x.image() != y.image()) {
      ++counts.onlyInB;
      Side right{y.record(), y.section()};
      ok = out.line("only-in-b", nullptr, &right);
      y.next();
    } else {
      // Equal keys: matched in file order, which both walks keep.
      Side left{x.record(), x.section()};
      Side right{y.record(), y.section()};
      if (out.differs(left, right)) {
        ++counts.differ;
        ok = out.line("differs", &left, &right);
      }
      x.next();
      y.next();
    }
  }
  if (!ok) return false;
  if (out.started()) {
    out.text("total\tonly-in-a " + std::to_string(counts.onlyInA) +
             "\tonly-in-b " + std::to_string(counts.onlyInB) + "\tdiffers " +
             std::to_string(counts.differ) + "\n");
  }
  return out.flush();
}

bool diffKindFromNames(std::string_view a, std::string_view b, FileKind& kind,
                       std::string& mistake) {
  std::optional<FileKind> named[2] = {kindFromFileName(a), kindFromFileName(b)};
  std::string_view paths[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    if (named[i] == FileKind::INBOX) {
      mistake = "cannot tell a store from the name '" + std::string(paths[i]) +
                "'; use --as starmap or guide";
      return false;
    }
  }
  if (named[0] && named[1] && *named[0] != *named[1]) {
    mistake = "diff compares two stores of the same kind, not " +
              kindWords(*named[0]) + " and " + kindWords(*named[1]);
    return false;
  }
  if (!named[0] && !named[1]) {
    mistake = "cannot tell a store from the names '" + std::string(a) +
              "' and '" + std::string(b) + "'; use --as starmap or guide";
    return false;
  }
  kind = named[0] ? *named[0] : *named[1];
  return true;
}
