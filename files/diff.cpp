// The diff of two stores: each store's records taken in key order from the
// order its sections already have (store_walk.h), and the two merged.
#include "files/diff.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "store/record.h"

namespace {

constexpr std::size_t DIFF_BLOCK = std::size_t{64} * 1024;

// Whether the records at `p` and `q`, of `size` bytes, are the same bytes;
// the widths known here, so that the compiler compares them inline.
bool sameBytes(std::size_t size, const std::uint8_t* p, const std::uint8_t* q) {
  return size == sizeof(StarmapEntry)
             ? std::memcmp(p, q, sizeof(StarmapEntry)) == 0
             : std::memcmp(p, q, sizeof(GuideEntry)) == 0;
}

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
    appendKey(pending_, named.record);
    side(x);
    side(y);
    pending_ += '\n';
    return pending_.size() < DIFF_BLOCK || flush();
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
    appendEscapedText(pending_, side->record + KEY_SIZE, size_ - KEY_SIZE);
  }

  std::size_t size_;
  const TextSink& sink_;
  std::string pending_;
  bool started_ = false;
  bool ok_ = true;
};

// Requires: x and y not done, in the same section, their records the same
// bytes. Steps both past the longest run of records from there that are
// the same bytes in both, lie in the current window of each, and come next
// in both walks: nothing of which goes into the diff. Compared whole, and
// with no line or count of their own, such runs (most of a store that a
// run changed in places) cost a fraction of a step each. False when a
// file failed.
template <FileKind KIND>
bool passSameRun(StoreWalk& x, StoreWalk& y) {
  constexpr std::size_t SIZE =
      KIND == FileKind::STARMAP ? sizeof(StarmapEntry) : sizeof(GuideEntry);
  // A record of section 1 comes before the other section's next record
  // when it sorts before it or with it, one of section 2 only before it.
  std::uint64_t bound = ~std::uint64_t{0};
  bool strict = false;
  for (const SectionWalk* other : {&x.otherSection(), &y.otherSection()}) {
    if (!other->done()) {
      bound = std::min(bound, other->image());
      strict = x.section() == 2;
    }
  }
  const std::uint8_t* p = x.record() + SIZE;
  const std::uint8_t* q = y.record() + SIZE;
  const std::uint8_t* pEnd = x.currentSection().windowEnd();
  const std::uint8_t* qEnd = y.currentSection().windowEnd();
  std::uint64_t last = x.image();
  while (p != pEnd && q != qEnd && std::memcmp(p, q, SIZE) == 0) {
    std::uint64_t image = diffKeyImage(KIND, p);
    // A key out of order stops the run; the step onto it tells.
    if (image < last || image > bound || (strict && image == bound)) break;
    last = image;
    p += SIZE;
    q += SIZE;
  }
  return x.skipTo(p, last) && y.skipTo(q, last);
}

}  // namespace

DiffEnd diffStores(FileKind kind, const DiffStore& a, const DiffStore& b,
                   std::size_t windowRecords, const TextSink& sink,
                   DiffCounts& counts, DiffFailure& failure) {
  counts = DiffCounts{};
  std::size_t size =
      kind == FileKind::STARMAP ? sizeof(StarmapEntry) : sizeof(GuideEntry);
  StoreWalk x;
  StoreWalk y;
  failure = DiffFailure{};
  if (!x.start(kind, a, windowRecords, failure.reason))
    return DiffEnd::READ_FAILED;
  if (!y.start(kind, b, windowRecords, failure.reason)) {
    failure.store = 1;
    return DiffEnd::READ_FAILED;
  }
  Differ out(size, sink);
  bool written = true;
  bool read = true;
  while (written && read && (!x.done() || !y.done())) {
    if (y.done() || (!x.done() && x.image() < y.image())) {
      ++counts.onlyInA;
      Side left{x.record(), x.section()};
      written = out.line("only-in-a", &left, nullptr);
      read = x.next();
    } else if (x.done() || x.image() != y.image()) {
      ++counts.onlyInB;
      Side right{y.record(), y.section()};
      written = out.line("only-in-b", nullptr, &right);
      read = y.next();
    } else {
      // Equal keys: matched in file order, which both walks keep. A pair
      // differs when its sections or its text bytes do.
      if (x.section() == y.section() &&
          sameBytes(size, x.record(), y.record())) {
        read = kind == FileKind::STARMAP ? passSameRun<FileKind::STARMAP>(x, y)
                                         : passSameRun<FileKind::GUIDE>(x, y);
        continue;
      }
      ++counts.differ;
      Side left{x.record(), x.section()};
      Side right{y.record(), y.section()};
      written = out.line("differs", &left, &right);
      read = x.next() && y.next();
    }
  }
  if (!written) return DiffEnd::SINK_STOPPED;
  if (!read) {
    // Which walk failed: the one that stopped short of its end.
    failure.store = x.failed() ? 0 : 1;
    failure.reason = x.failed() ? x.reason() : y.reason();
    return DiffEnd::READ_FAILED;
  }
  if (out.started()) {
    out.text("total\tonly-in-a " + std::to_string(counts.onlyInA) +
             "\tonly-in-b " + std::to_string(counts.onlyInB) + "\tdiffers " +
             std::to_string(counts.differ) + "\n");
  }
  return out.flush() ? DiffEnd::COMPARED : DiffEnd::SINK_STOPPED;
}

bool diffStores(FileKind kind, std::string_view a, std::string_view b,
                const TextSink& sink, DiffCounts& counts) {
  DiffStore stores[2];
  firstPass(kind, a, stores[0]);
  firstPass(kind, b, stores[1]);
  DiffFailure failure;
  return diffStores(kind, stores[0], stores[1], diffWindowRecords(kind), sink,
                    counts, failure) == DiffEnd::COMPARED;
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
