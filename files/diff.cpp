// The diff of two stores: both sets of records sorted by key, then merged.
#include "files/diff.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "store/record.h"
#include "store/store_file.h"
#include "store/table_sort.h"

namespace {

constexpr std::size_t DIFF_BLOCK = std::size_t{64} * 1024;

// One record of a store: where its key sorts, and where it lies.
struct RecordRef {
  std::uint64_t order;  // the key as an unsigned sort value
  std::int64_t index;   // in file order, section 1 first
};

// Where a record's key sorts among all: numbers (or guide keys) by order,
// then NaN keys by their bits. Two keys sort together exactly when their 8
// bytes are equal: the maps below are one to one.
struct SortKey {
  bool nan;
  std::uint64_t order;
  friend bool operator<(const SortKey& x, const SortKey& y) {
    return x.nan != y.nan ? y.nan : x.order < y.order;
  }
  friend bool operator==(const SortKey& x, const SortKey& y) = default;
};

// A starmap key as a number: flipping the sign bit of positives and every
// bit of negatives gives the numeric order (-0.0 just before +0.0). A NaN
// keeps its bits, to go last.
std::uint64_t starmapOrder(const std::uint8_t* key, bool& nan) {
  std::uint64_t bits = loadLittleEndian64(key);
  double value = keyAsNumber(key);
  nan = value != value;
  constexpr std::uint64_t SIGN = std::uint64_t{1} << 63;
  if (nan) return bits;
  return (bits & SIGN) ? ~bits : bits | SIGN;
}

// A guide key as bytes: big-endian, so that the order is memcmp's.
std::uint64_t guideOrder(const std::uint8_t* key) {
  std::uint64_t order = 0;
  for (std::size_t i = 0; i < KEY_SIZE; ++i) order = (order << 8) | key[i];
  return order;
}

// Sorts refs[from, to) by order, keeping the order of equal ones, with the
// table's stable sorts; `scratch` is room that the radix sort may keep.
void sortByOrder(std::vector<RecordRef>& refs, std::vector<RecordRef>& scratch,
                 std::size_t from, std::size_t to) {
  auto count = static_cast<std::int64_t>(to - from);
  if (count < 2) return;
  auto order = [](const RecordRef& ref) { return ref.order; };
  RecordRef* range = refs.data() + from;
  if (count < SMALL_SORT) {
    insertionSortByImage(range, count, order);
    return;
  }
  scratch.resize(to - from);
  RecordRef* sorted = radixSortByImage(range, count, scratch.data(), order);
  if (sorted != range) std::copy(sorted, sorted + count, range);
}

struct Store {
  const std::uint8_t* records = nullptr;  // from byte 4
  std::int64_t section1 = 0;
  std::vector<RecordRef> refs;  // sorted: numbers, then from `numbers` NaNs
  std::size_t numbers = 0;

  SortKey key(std::size_t i) const { return {i >= numbers, refs[i].order}; }
};

Store sortedStore(FileKind kind, std::string_view bytes, std::size_t size) {
  Store store;
  StoreLayout layout;
  storeLayout(bytes, static_cast<std::int64_t>(size), layout);
  store.records =
      reinterpret_cast<const std::uint8_t*>(bytes.data()) + STORE_HEADER_SIZE;
  store.section1 = layout.section1Count;
  std::int64_t count = layout.section1Count + layout.section2Count;
  store.refs.reserve(static_cast<std::size_t>(count));
  std::vector<RecordRef> nans;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::uint8_t* key =
        store.records + i * static_cast<std::int64_t>(size);
    bool nan = false;
    std::uint64_t order =
        kind == FileKind::STARMAP ? starmapOrder(key, nan) : guideOrder(key);
    (nan ? nans : store.refs).push_back({order, i});
  }
  store.numbers = store.refs.size();
  store.refs.insert(store.refs.end(), nans.begin(), nans.end());
  std::vector<RecordRef>().swap(nans);
  std::vector<RecordRef> scratch;
  sortByOrder(store.refs, scratch, 0, store.numbers);
  sortByOrder(store.refs, scratch, store.numbers, store.refs.size());
  return store;
}

class Differ {
 public:
  Differ(const Store& a, const Store& b, std::size_t size, const TextSink& sink)
      : a_(a), b_(b), size_(size), sink_(sink) {}

  // One line; the header goes first, on the first difference.
  bool line(const char* change, const RecordRef* x, const RecordRef* y) {
    if (!started_) {
      pending_ = std::string(DIFF_HEADER) + '\n';
      started_ = true;
    }
    const std::uint8_t* key = record(a_, x);
    if (!key) key = record(b_, y);
    pending_ += change;
    pending_ += '\t';
    pending_ += formatKey(key);
    side(a_, x);
    side(b_, y);
    pending_ += '\n';
    return pending_.size() < DIFF_BLOCK || flush();
  }

  bool differs(const RecordRef& x, const RecordRef& y) const {
    bool section1x = x.index < a_.section1;
    bool section1y = y.index < b_.section1;
    return section1x != section1y ||
           std::memcmp(record(a_, &x) + KEY_SIZE, record(b_, &y) + KEY_SIZE,
                       size_ - KEY_SIZE) != 0;
  }

  bool flush() {
    if (ok_ && !pending_.empty()) ok_ = sink_(pending_);
    pending_.clear();
    return ok_;
  }
  bool started() const { return started_; }
  void text(const std::string& more) { pending_ += more; }

 private:
  const std::uint8_t* record(const Store& store, const RecordRef* ref) const {
    if (!ref) return nullptr;
    return store.records + ref->index * static_cast<std::int64_t>(size_);
  }
  void side(const Store& store, const RecordRef* ref) {
    pending_ += '\t';
    if (!ref) {
      pending_ += '\t';
      return;
    }
    pending_ += ref->index < store.section1 ? '1' : '2';
    pending_ += '\t';
    pending_ += escapeText(record(store, ref) + KEY_SIZE, size_ - KEY_SIZE);
  }

  const Store& a_;
  const Store& b_;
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
  Store storeA = sortedStore(kind, a, size);
  Store storeB = sortedStore(kind, b, size);
  Differ out(storeA, storeB, size, sink);
  const std::vector<RecordRef>& x = storeA.refs;
  const std::vector<RecordRef>& y = storeB.refs;
  std::size_t i = 0;
  std::size_t j = 0;
  bool ok = true;
  while (ok && (i < x.size() || j < y.size())) {
    if (j == y.size() || (i < x.size() && storeA.key(i) < storeB.key(j))) {
      ++counts.onlyInA;
      ok = out.line("only-in-a", &x[i++], nullptr);
    } else if (i == x.size() || !(storeA.key(i) == storeB.key(j))) {
      ++counts.onlyInB;
      ok = out.line("only-in-b", nullptr, &y[j++]);
    } else {
      // Equal keys: matched in file order, which the sort kept.
      if (out.differs(x[i], y[j])) {
        ++counts.differ;
        ok = out.line("differs", &x[i], &y[j]);
      }
      ++i;
      ++j;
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
