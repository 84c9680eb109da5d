// The diff of two stores: each store's records taken in key order from the
// order its sections already have (store_walk.h), and the two merged.
#include "files/diff.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform/testing/fault_seam.h"
#include "store/parallel.h"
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
  // With `header` false the lines come without the header line, for a
  // part of the diff whose lines another Differ passes on.
  Differ(std::size_t size, const TextSink& sink, bool header = true)
      : size_(size), sink_(sink), header_(header) {}

  // One line; the header goes first, on the first difference.
  bool line(const char* change, const Side* x, const Side* y) {
    begin();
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

  // Whole lines of another part, behind those written so far, handed to
  // the sink where line() would have handed them: after each line that
  // brings the text held to DIFF_BLOCK bytes or more.
  bool pass(std::string_view lines) {
    begin();
    while (!lines.empty()) {
      std::size_t room =
          pending_.size() < DIFF_BLOCK ? DIFF_BLOCK - pending_.size() : 0;
      std::size_t from = room == 0 ? 0 : room - 1;
      const void* end =
          from < lines.size()
              ? std::memchr(lines.data() + from, '\n', lines.size() - from)
              : nullptr;
      if (end == nullptr) {
        pending_ += lines;
        return true;
      }
      std::size_t taken = static_cast<std::size_t>(
                              static_cast<const char*>(end) - lines.data()) +
                          1;
      pending_.append(lines.data(), taken);
      lines.remove_prefix(taken);
      if (!flush()) return false;
    }
    return true;
  }

 private:
  void begin() {
    if (started_) return;
    if (header_) pending_ = std::string(DIFF_HEADER) + '\n';
    started_ = true;
  }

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
  bool header_;
  bool started_ = false;
  bool ok_ = true;
};

// The lines of a part of a split diff above the first, handed from its
// thread to the one that writes them, in blocks; the part waits while
// HELD_BYTES of them are held, and stops once cancelled.
class HeldLines {
 public:
  static constexpr std::size_t HELD_BYTES = std::size_t{64} << 20;

  bool put(std::string_view text) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return held_ < HELD_BYTES || cancelled_; });
    if (cancelled_) return false;
    blocks_.emplace_back(text);
    held_ += text.size();
    changed_.notify_all();
    return true;
  }
  // No more blocks will come.
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  // None is wanted any more.
  void cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }
  // The next block, or false once all came.
  bool take(std::string& block) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !blocks_.empty() || closed_; });
    if (blocks_.empty()) return false;
    block = std::move(blocks_.front());
    blocks_.pop_front();
    held_ -= block.size();
    changed_.notify_all();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> blocks_;
  std::size_t held_ = 0;
  bool closed_ = false;
  bool cancelled_ = false;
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
  const KeyRange& range = x.currentSection().range();
  while (p != pEnd && q != qEnd && std::memcmp(p, q, SIZE) == 0) {
    std::uint64_t image = diffKeyImage(KIND, p);
    // A key out of order, or beyond the walk's range, stops the run; the
    // step onto it tells.
    if (image < last || image > bound || (strict && image == bound) ||
        (range.bounded && image >= range.below)) {
      break;
    }
    last = image;
    p += SIZE;
    q += SIZE;
  }
  return x.skipTo(p, last) && y.skipTo(q, last);
}

// The lines of the records of `a` and `b` whose keys `range` holds, to
// `out`, counted in `counts`; neither the count line nor a flush of what
// `out` holds at the end. COMPARED, SINK_STOPPED or READ_FAILED as for
// diffStores.
DiffEnd diffPart(FileKind kind, const DiffStore& a, const DiffStore& b,
                 std::size_t windowRecords, const KeyRange& range, Differ& out,
                 DiffCounts& counts, DiffFailure& failure) {
  counts = DiffCounts{};
  std::size_t size =
      kind == FileKind::STARMAP ? sizeof(StarmapEntry) : sizeof(GuideEntry);
  StoreWalk x;
  StoreWalk y;
  failure = DiffFailure{};
  if (!x.start(kind, a, windowRecords, failure.reason, range))
    return DiffEnd::READ_FAILED;
  if (!y.start(kind, b, windowRecords, failure.reason, range)) {
    failure.store = 1;
    return DiffEnd::READ_FAILED;
  }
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
  return DiffEnd::COMPARED;
}

// The end of a diff whose lines went to `out`: the count line, if any line
// came, and the flush.
DiffEnd finishDiff(Differ& out, const DiffCounts& counts) {
  if (out.started()) {
    out.text("total\tonly-in-a " + std::to_string(counts.onlyInA) +
             "\tonly-in-b " + std::to_string(counts.onlyInB) + "\tdiffers " +
             std::to_string(counts.differ) + "\n");
  }
  return out.flush() ? DiffEnd::COMPARED : DiffEnd::SINK_STOPPED;
}

// The most parts a diff is split in: this thread's and up to three on
// threads of their own.
constexpr std::size_t MOST_DIFF_PARTS = 4;

// The keys where a diff splits into `parts` parts, ascending: those at the
// shares 1 / parts, 2 / parts ... of the largest section's order. False
// where a section is to be read whole and sorted (each part would read and
// sort it again), or a key cannot be read (the diff in one piece then
// reads every record again, and tells a read that fails).
bool splitImages(FileKind kind, const DiffStore& a, const DiffStore& b,
                 int parts, std::uint64_t* images) {
  const DiffStore* largest = nullptr;
  int largestSection = 1;
  std::int64_t most = 0;
  for (const DiffStore* store : {&a, &b}) {
    for (int section = 1; section <= 2; ++section) {
      if (!store->inOrder[section - 1] && store->strays[section - 1].tooMany)
        return false;
      std::int64_t count = section == 1 ? store->layout.section1Count
                                        : store->layout.section2Count;
      if (count > most) {
        most = count;
        largest = store;
        largestSection = section;
      }
    }
  }
  if (largest == nullptr) return false;
  fault_seam::BestEffort site("key where a diff splits");
  for (int part = 1; part < parts; ++part) {
    if (!SectionWalk::imageAtShare(kind, *largest, largestSection, part, parts,
                                   images[part - 1])) {
      return false;
    }
  }
  return true;
}

// A part of a split diff above the first, compared on a thread of its own,
// its lines held for the thread that writes them. Let go, it stops.
struct UpperPart {
  UpperPart() = default;
  ~UpperPart() { held.cancel(); }  // before the work is joined
  UpperPart(const UpperPart&) = delete;
  UpperPart& operator=(const UpperPart&) = delete;

  HeldLines held;
  DiffCounts counts;
  DiffFailure failure;
  DiffEnd end = DiffEnd::COMPARED;
  BackgroundWork work;
};

}  // namespace

DiffEnd diffStores(FileKind kind, const DiffStore& a, const DiffStore& b,
                   std::size_t windowRecords, const TextSink& sink,
                   DiffCounts& counts, DiffFailure& failure, bool split) {
  std::size_t size =
      kind == FileKind::STARMAP ? sizeof(StarmapEntry) : sizeof(GuideEntry);
  Differ out(size, sink);
  auto whole = [&] {
    DiffEnd end =
        diffPart(kind, a, b, windowRecords, KeyRange{}, out, counts, failure);
    return end == DiffEnd::COMPARED ? finishDiff(out, counts) : end;
  };
  int parts = split ? static_cast<int>(processorsUpTo(MOST_DIFF_PARTS)) : 1;
  std::uint64_t bounds[MOST_DIFF_PARTS - 1] = {};
  if (parts < 2 || !splitImages(kind, a, b, parts, bounds)) return whole();
  // Each part above the first compares its keys on a thread of its own
  // while this one compares and writes the first; then this one writes
  // the lines that each held, in order, as they would have followed: every
  // line and every piece handed to the sink is where the diff in one piece
  // has it.
  std::deque<UpperPart> uppers(static_cast<std::size_t>(parts - 1));
  for (int i = 0; i + 1 < parts; ++i) {
    UpperPart& part = uppers[static_cast<std::size_t>(i)];
    KeyRange range{bounds[i], i + 2 < parts, i + 2 < parts ? bounds[i + 1] : 0};
    part.work.start([&part, range, kind, &a, &b, windowRecords, size] {
      struct Closing {
        HeldLines& lines;
        ~Closing() { lines.close(); }
      } closing{part.held};
      TextSink toHeld = [&part](std::string_view text) {
        return part.held.put(text);
      };
      Differ lines(size, toHeld, false);
      part.end = diffPart(kind, a, b, windowRecords, range, lines, part.counts,
                          part.failure);
      // The lines before a failed read go on too, as they would have.
      if (part.end != DiffEnd::SINK_STOPPED && !lines.flush())
        part.end = DiffEnd::SINK_STOPPED;
    });
    if (!part.work.running()) {
      // Without a thread: the diff in one piece, once the parts begun
      // have stopped (the work kept is dropped unrun).
      uppers.clear();
      return whole();
    }
  }
  DiffEnd end = diffPart(kind, a, b, windowRecords,
                         KeyRange{0, true, bounds[0]}, out, counts, failure);
  if (end != DiffEnd::COMPARED) return end;
  std::string block;
  for (UpperPart& part : uppers) {
    while (part.held.take(block)) {
      if (!out.pass(block)) return DiffEnd::SINK_STOPPED;
    }
    part.work.join();
    if (part.end == DiffEnd::READ_FAILED) failure = part.failure;
    if (part.end != DiffEnd::COMPARED) return part.end;
    counts.onlyInA += part.counts.onlyInA;
    counts.onlyInB += part.counts.onlyInB;
    counts.differ += part.counts.differ;
  }
  return finishDiff(out, counts);
}

bool diffStores(FileKind kind, std::string_view a, std::string_view b,
                const TextSink& sink, DiffCounts& counts) {
  DiffStore stores[2];
  firstPass(kind, a, stores[0]);
  firstPass(kind, b, stores[1]);
  DiffFailure failure;
  return diffStores(kind, stores[0], stores[1], diffWindowRecords(kind), sink,
                    counts, failure, false) == DiffEnd::COMPARED;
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
