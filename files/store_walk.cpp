// A store's records in the key order of diff, from one pass over its file
// that checks the order of its sections and a walk that reads them again.
#include "files/store_walk.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "files/whole_file.h"
#include "platform/allocation.h"
#include "store/table_sort.h"

using starmap::Status;
using starmap::StatusKind;

namespace {

// From this size on a section read whole asks for large pages.
constexpr std::size_t LARGE_SECTION = std::size_t{4} << 20;

std::size_t recordSize(FileKind kind) {
  return kind == FileKind::STARMAP ? sizeof(StarmapEntry) : sizeof(GuideEntry);
}

// Where section `section` (1 or 2) of records of `size` bytes begins in
// its store: section 2 directly behind section 1.
std::int64_t sectionStart(const StoreLayout& layout, int section,
                          std::size_t size) {
  return STORE_HEADER_SIZE +
         (section == 1
              ? 0
              : layout.section1Count * static_cast<std::int64_t>(size));
}

// The records from byte `start` of a store whose bytes are all in memory;
// null for one read from its file.
const std::uint8_t* sectionInMemory(const DiffStore& store,
                                    std::int64_t start) {
  return store.file == nullptr
             ? reinterpret_cast<const std::uint8_t*>(store.whole.data()) + start
             : nullptr;
}

// The image of the key of record `index` of a section that begins at
// `start`: where it lies at `inMemory`, or else read from `file`. False,
// with the reason, when the read fails or finds the file cut short.
bool recordKeyImage(FileKind kind, const std::uint8_t* inMemory,
                    platform::File* file, std::int64_t start,
                    std::int64_t index, std::uint64_t& image,
                    std::string& reason) {
  std::int64_t offset = index * static_cast<std::int64_t>(recordSize(kind));
  if (inMemory != nullptr) {
    image = diffKeyImage(kind, inMemory + offset);
    return true;
  }
  std::uint8_t key[KEY_SIZE];
  std::size_t got = 0;
  Status error =
      platform::readFullyAt(*file, start + offset, key, sizeof key, got);
  if (!error.ok()) {
    reason = error.detail;
    return false;
  }
  if (got < sizeof key) {
    reason = STORE_CHANGED_REASON;
    return false;
  }
  image = diffKeyImage(kind, key);
  return true;
}

// Lifts out of `count` records at `records`, the first of them record
// `index` of its section, those that sort before the last record kept in
// order (whose image is `last`, left as the image of the last one kept),
// into `strays`, up to `most` of them in all; beyond that only marks it
// tooMany. `first` becomes the index of the first stray, if none came
// before.
template <std::uint64_t (*Image)(const std::uint8_t*)>
void liftStrays(const std::uint8_t* records, std::int64_t count,
                std::size_t size, std::int64_t index, std::uint64_t& last,
                Strays& strays, std::size_t most, std::int64_t& first) {
  std::uint64_t kept = last;
  for (std::int64_t i = 0; i < count; ++i, records += size) {
    std::uint64_t image = Image(records);
    if (image >= kept) {
      kept = image;
      continue;
    }
    first = std::min(first, index + i);
    if (strays.tooMany) continue;
    if (strays.refs.size() == most) {
      strays.tooMany = true;
      strays.refs = {};
      strays.records = {};
      continue;
    }
    strays.refs.push_back({image, index + i});
    strays.records.append(reinterpret_cast<const char*>(records), size);
  }
  last = kept;
}

// The order of a store's records as they come, front to back, from the
// first record behind the header of a file expected to be `length` bytes
// long: the records up to the count of section 1 that the header gives
// belong to section 1 and the rest to section 2, of which the layout later
// counts only as many as the file's length gives.
class OrderCheck {
 public:
  OrderCheck(FileKind kind, std::int64_t length, const std::uint8_t* header)
      : kind_(kind), size_(recordSize(kind)) {
    StoreLayout expected;
    if (length >= STORE_HEADER_SIZE) {
      std::int64_t sectionOffset = loadLittleEndian32(header);
      if (sectionOffset >= STORE_HEADER_SIZE) {
        section1_ = (sectionOffset - STORE_HEADER_SIZE) /
                    static_cast<std::int64_t>(size_);
      }
      (void)storeLayout(length, header, static_cast<std::int64_t>(size_),
                        expected);
    }
    most_[0] = mostStrays(section1_);
    most_[1] = mostStrays(expected.section2Count);
  }

  // The next `count` whole records, at `records`, into the strays of
  // `store`.
  void take(const std::uint8_t* records, std::int64_t count, DiffStore& store) {
    while (count > 0) {
      int s = seen_ < section1_ ? 0 : 1;
      std::int64_t part = s == 0 ? std::min(count, section1_ - seen_) : count;
      std::int64_t index = s == 0 ? seen_ : seen_ - section1_;
      if (kind_ == FileKind::STARMAP) {
        liftStrays<starmapKeyImage>(records, part, size_, index, last_[s],
                                    store.strays[s], most_[s], first_[s]);
      } else {
        liftStrays<guideKeyImage>(records, part, size_, index, last_[s],
                                  store.strays[s], most_[s], first_[s]);
      }
      seen_ += part;
      records += static_cast<std::size_t>(part) * size_;
      count -= part;
    }
  }

  // Sets store.layout from its length and header, and the order of each
  // section: the strays of records the layout counts in it.
  void finish(DiffStore& store) const {
    StoreLayout layout;
    if (storeLayout(store.length, store.header,
                    static_cast<std::int64_t>(size_), layout)
            .kind != StatusKind::OK) {
      layout = StoreLayout{};
    }
    store.layout = layout;
    const std::int64_t counts[2] = {layout.section1Count, layout.section2Count};
    for (int s = 0; s < 2; ++s) {
      Strays& strays = store.strays[s];
      store.inOrder[s] = first_[s] >= counts[s];
      if (store.inOrder[s]) {
        // Strays only behind the records that the section counts.
        strays = Strays{};
        continue;
      }
      std::size_t kept = 0;
      while (kept < strays.refs.size() && strays.refs[kept].index < counts[s])
        ++kept;
      strays.refs.resize(kept);
      strays.records.resize(kept * size_);
      if (kept > mostStrays(counts[s])) {
        strays.tooMany = true;
        strays.refs = {};
        strays.records = {};
      }
    }
  }

 private:
  static constexpr std::int64_t NONE = std::numeric_limits<std::int64_t>::max();

  static std::size_t mostStrays(std::int64_t count) {
    return static_cast<std::size_t>(std::max<std::int64_t>(count, 0) /
                                    STRAY_SHARE);
  }

  FileKind kind_;
  std::size_t size_;
  std::int64_t section1_ = 0;
  std::size_t most_[2];
  std::int64_t seen_ = 0;
  std::uint64_t last_[2] = {0, 0};
  std::int64_t first_[2] = {NONE, NONE};
};

}  // namespace

void firstPass(FileKind kind, std::string_view bytes, DiffStore& store) {
  store.file = nullptr;
  store.whole = bytes;
  store.length = static_cast<std::int64_t>(bytes.size());
  std::memset(store.header, 0, sizeof store.header);
  if (!bytes.empty()) {
    std::memcpy(store.header, bytes.data(),
                std::min(bytes.size(), sizeof store.header));
  }
  store.strays[0] = store.strays[1] = Strays{};
  OrderCheck check(kind, store.length, store.header);
  if (bytes.size() >= sizeof store.header) {
    check.take(
        reinterpret_cast<const std::uint8_t*>(bytes.data()) + STORE_HEADER_SIZE,
        static_cast<std::int64_t>((bytes.size() - STORE_HEADER_SIZE) /
                                  recordSize(kind)),
        store);
  }
  check.finish(store);
}

bool firstPass(FileKind kind, platform::File& file, std::size_t windowRecords,
               DiffStore& store, std::string& reason) {
  std::int64_t length = 0;
  Status error = platform::fileLength(file, length);
  if (!error.ok()) {
    reason = error.detail;
    return false;
  }
  return firstPass(kind, file, length, windowRecords, store, reason);
}

bool firstPass(FileKind kind, platform::File& file, std::int64_t length,
               std::size_t windowRecords, DiffStore& store,
               std::string& reason) {
  Status error;
  if (length == 0) {
    // A pipe can be read only once, and an empty file costs nothing.
    if (!readOpenFile(file, store.owned, reason)) return false;
    firstPass(kind, store.owned, store);
    return true;
  }
  store.file = &file;
  store.whole = {};
  store.strays[0] = store.strays[1] = Strays{};
  std::memset(store.header, 0, sizeof store.header);
  std::size_t got = 0;
  error = platform::readFully(file, store.header, sizeof store.header, got);
  if (!error.ok()) {
    reason = error.detail;
    return false;
  }
  store.length = static_cast<std::int64_t>(got);
  if (got < sizeof store.header) {
    OrderCheck(kind, store.length, store.header).finish(store);
    return true;
  }
  OrderCheck check(kind, length, store.header);
  std::size_t size = recordSize(kind);
  std::size_t chunk = windowRecords * size;
  std::unique_ptr<std::uint8_t[]> buffer(
      platform::newArrayOrThrow<std::uint8_t>(chunk));
  // Whole records, but for the bytes at the end that make none; only the
  // last read of the file comes back short.
  do {
    error = platform::readFully(file, buffer.get(), chunk, got);
    if (!error.ok()) {
      reason = error.detail;
      return false;
    }
    store.length += static_cast<std::int64_t>(got);
    check.take(buffer.get(), static_cast<std::int64_t>(got / size), store);
  } while (got == chunk);
  check.finish(store);
  return true;
}

bool SectionWalk::start(FileKind kind, const DiffStore& store, int section,
                        std::size_t windowRecords, std::string& reason,
                        const KeyRange& range) {
  kind_ = kind;
  size_ = recordSize(kind);
  section_ = section;
  range_ = range;
  const StoreLayout& layout = store.layout;
  std::int64_t count =
      section == 1 ? layout.section1Count : layout.section2Count;
  std::int64_t start = sectionStart(layout, section, size_);
  auto bytes = static_cast<std::size_t>(count) * size_;
  at_ = end_ = nullptr;
  left_ = count;
  if (count == 0) return true;
  const Strays& strays = store.strays[section - 1];
  const std::uint8_t* inMemory = sectionInMemory(store, start);
  windowRecords_ = std::min(windowRecords, static_cast<std::size_t>(count));
  if (store.inOrder[section - 1] && inMemory != nullptr) {
    // The whole section, where it lies, is the window.
    source_ = Source::IN_PLACE;
    at_ = inMemory;
    end_ = inMemory + bytes;
    left_ = 0;
    limitTo(range, count, inMemory, start);
    if (at_ != end_) image_ = diffKeyImage(kind_, at_);
    return true;
  }
  if (strays.tooMany) {
    source_ = Source::SORTED;
    records_ = inMemory;
    if (records_ == nullptr) {
      whole_.reset(platform::newArrayOrThrow<std::uint8_t>(bytes));
      // Untouched yet, so that a large section's pages fault in as large
      // ones.
      if (bytes >= LARGE_SECTION) {
        platform::adviseLargePages(whole_.get(), bytes);
      }
      std::size_t got = 0;
      Status error =
          platform::readFullyAt(*store.file, start, whole_.get(), bytes, got);
      if (!error.ok()) {
        reason = error.detail;
        return false;
      }
      if (got < bytes) {
        reason = STORE_CHANGED_REASON;
        return false;
      }
      records_ = whole_.get();
    }
    sortRefs(count);
  } else if (store.inOrder[section - 1]) {
    source_ = Source::IN_FILE;
    file_ = store.file;
    offset_ = start;
  } else {
    source_ = Source::MERGED;
    for (const RecordRef& stray : strays.refs)
      strayIndex_.push_back(stray.index);
    // The strays by key, equal keys in file order: a stable sort of them
    // as the first pass found them.
    std::vector<std::size_t> order(strays.refs.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&strays](std::size_t p, std::size_t q) {
                       return strays.refs[p].image < strays.refs[q].image;
                     });
    for (std::size_t k : order) {
      strays_.push_back(strays.refs[k]);
      strayBytes_.append(strays.records, k * size_, size_);
    }
    strayEnd_ = strays_.size();
    if (inMemory != nullptr) {
      kept_ = inMemory;
      keptEnd_ = inMemory + bytes;
    } else {
      file_ = store.file;
      offset_ = start;
      keptLeft_ = count;
      keptBuffer_.reset(
          platform::newArrayOrThrow<std::uint8_t>(windowRecords_ * size_));
    }
  }
  window_.reset(
      platform::newArrayOrThrow<std::uint8_t>(windowRecords_ * size_));
  if (!limitTo(range, count, inMemory, start) || !refill() ||
      (at_ != end_ && !settle())) {
    reason = reason_;
    return false;
  }
  return true;
}

bool SectionWalk::imageAtShare(FileKind kind, const DiffStore& store,
                               int section, int part, int parts,
                               std::uint64_t& image) {
  const StoreLayout& layout = store.layout;
  std::int64_t count =
      section == 1 ? layout.section1Count : layout.section2Count;
  const Strays& strays = store.strays[section - 1];
  if (count == 0 || (!store.inOrder[section - 1] && strays.tooMany))
    return false;
  // A record kept in order: the one at that share, or the first behind the
  // strays that stand there.
  std::int64_t middle = count * part / parts;
  if (!store.inOrder[section - 1]) {
    for (const RecordRef& stray : strays.refs) {
      if (stray.index == middle) ++middle;
      if (stray.index > middle) break;
    }
    if (middle >= count) return false;
  }
  std::int64_t begins = sectionStart(layout, section, recordSize(kind));
  const std::uint8_t* inMemory = sectionInMemory(store, begins);
  std::string unread;  // the bound is then not used
  return recordKeyImage(kind, inMemory, store.file, begins, middle, image,
                        unread);
}

bool SectionWalk::limitTo(const KeyRange& range, std::int64_t count,
                          const std::uint8_t* inMemory, std::int64_t start) {
  if (range.from == 0 && !range.bounded) return true;
  if (source_ == Source::SORTED) {
    auto firstAt = [&](std::uint64_t image) {
      return std::partition_point(
                 refs_.get(), refs_.get() + count,
                 [image](const RecordRef& ref) { return ref.image < image; }) -
             refs_.get();
    };
    std::int64_t from = firstAt(range.from);
    std::int64_t below =
        range.bounded ? std::max(from, firstAt(range.below)) : count;
    nextRef_ = from;
    left_ = below - from;
    return true;
  }
  // The image of record i of the section.
  auto imageAt = [&](std::int64_t i, std::uint64_t& image) {
    std::string reason;
    return recordKeyImage(kind_, inMemory, file_, start, i, image, reason) ||
           fail(std::move(reason));
  };
  // The first record kept in order from index i on: i, or the first behind
  // the strays that stand there.
  auto keptFrom = [this](std::int64_t i) {
    auto at = std::lower_bound(strayIndex_.begin(), strayIndex_.end(), i);
    for (; at != strayIndex_.end() && *at == i; ++at) ++i;
    return i;
  };
  // The first index from which every record kept in order has an image of
  // `image` or more: the records kept in order ascend.
  auto firstFrom = [&](std::uint64_t image, std::int64_t& index) {
    std::int64_t low = 0;
    std::int64_t high = count;
    while (low < high) {
      std::int64_t mid = low + (high - low) / 2;
      std::int64_t kept = keptFrom(mid);
      std::uint64_t at = 0;
      if (kept >= count) {
        high = mid;
        continue;
      }
      if (!imageAt(kept, at)) return false;
      if (at >= image) {
        high = mid;
      } else {
        low = kept + 1;
      }
    }
    index = low;
    return true;
  };
  std::int64_t from = 0;
  std::int64_t below = count;
  if (range.from > 0 && !firstFrom(range.from, from)) return false;
  if (range.bounded) {
    if (!firstFrom(range.below, below)) return false;
    below = std::max(from, below);
  }
  auto bytesTo = [this](std::int64_t index) {
    return index * static_cast<std::int64_t>(size_);
  };
  switch (source_) {
    case Source::IN_PLACE:
      at_ = inMemory + bytesTo(from);
      end_ = inMemory + bytesTo(below);
      break;
    case Source::IN_FILE:
      offset_ = start + bytesTo(from);
      left_ = below - from;
      break;
    case Source::MERGED: {
      keptIndex_ = from;
      auto firstSkip =
          std::lower_bound(strayIndex_.begin(), strayIndex_.end(), from);
      auto endSkip = std::lower_bound(firstSkip, strayIndex_.end(), below);
      nextSkip_ = static_cast<std::size_t>(firstSkip - strayIndex_.begin());
      if (inMemory != nullptr) {
        kept_ = inMemory + bytesTo(from);
        keptEnd_ = inMemory + bytesTo(below);
      } else {
        offset_ = start + bytesTo(from);
        keptLeft_ = below - from;
      }
      auto byImage = [](const RecordRef& ref, std::uint64_t image) {
        return ref.image < image;
      };
      auto strayFrom =
          std::lower_bound(strays_.begin(), strays_.end(), range.from, byImage);
      auto strayBelow =
          range.bounded
              ? std::lower_bound(strayFrom, strays_.end(), range.below, byImage)
              : strays_.end();
      nextStray_ = static_cast<std::size_t>(strayFrom - strays_.begin());
      strayEnd_ = static_cast<std::size_t>(strayBelow - strays_.begin());
      left_ = (below - from) - (endSkip - firstSkip) +
              static_cast<std::int64_t>(strayEnd_ - nextStray_);
      break;
    }
    case Source::SORTED:
      break;
  }
  return true;
}

void SectionWalk::sortRefs(std::int64_t count) {
  auto n = static_cast<std::size_t>(count);
  refs_.reset(platform::newArrayOrThrow<RecordRef>(n));
  for (std::int64_t i = 0; i < count; ++i)
    refs_[i] = {diffKeyImage(kind_, records_ + i * size_), i};
  auto imageOf = [](const RecordRef& ref) { return ref.image; };
  if (count < SMALL_SORT) {
    insertionSortByImage(refs_.get(), count, imageOf);
    return;
  }
  std::unique_ptr<RecordRef[]> scratch(platform::newArrayOrThrow<RecordRef>(n));
  RecordRef* sorted =
      radixSortByImage(refs_.get(), count, scratch.get(), imageOf);
  if (sorted != refs_.get()) refs_.swap(scratch);
}

bool SectionWalk::refill() {
  if (left_ == 0) return true;
  if (source_ == Source::MERGED) return refillMerged();
  auto records = static_cast<std::size_t>(
      std::min(left_, static_cast<std::int64_t>(windowRecords_)));
  std::size_t bytes = records * size_;
  std::uint8_t* window = window_.get();
  if (source_ == Source::IN_FILE) {
    std::size_t got = 0;
    Status error = platform::readFullyAt(*file_, offset_, window, bytes, got);
    if (!error.ok()) return fail(error.detail);
    if (got < bytes) return fail(STORE_CHANGED_REASON);
    offset_ += static_cast<std::int64_t>(bytes);
  } else {
    for (std::size_t i = 0; i < records; ++i) {
      std::memcpy(window + i * size_,
                  records_ + refs_[nextRef_++].index * size_, size_);
    }
  }
  left_ -= static_cast<std::int64_t>(records);
  at_ = window;
  end_ = window + bytes;
  return true;
}

bool SectionWalk::nextKept() {
  for (;;) {
    if (kept_ == keptEnd_) {
      if (keptLeft_ == 0) return true;
      auto records = static_cast<std::size_t>(
          std::min(keptLeft_, static_cast<std::int64_t>(windowRecords_)));
      std::size_t bytes = records * size_;
      std::size_t got = 0;
      Status error =
          platform::readFullyAt(*file_, offset_, keptBuffer_.get(), bytes, got);
      if (!error.ok()) return fail(error.detail);
      if (got < bytes) return fail(STORE_CHANGED_REASON);
      offset_ += static_cast<std::int64_t>(bytes);
      keptLeft_ -= static_cast<std::int64_t>(records);
      kept_ = keptBuffer_.get();
      keptEnd_ = kept_ + bytes;
    }
    if (nextSkip_ == strayIndex_.size() ||
        strayIndex_[nextSkip_] != keptIndex_) {
      return true;
    }
    ++nextSkip_;
    kept_ += size_;
    ++keptIndex_;
  }
}

bool SectionWalk::refillMerged() {
  std::uint8_t* window = window_.get();
  std::uint8_t* out = window;
  std::uint8_t* full = window + windowRecords_ * size_;
  while (out != full) {
    if (!nextKept()) return false;
    bool kept = kept_ != keptEnd_;
    bool stray = nextStray_ < strayEnd_;
    if (!kept && !stray) break;
    // By key, and a stray before a record kept with the same key only
    // where it came first in the file.
    const RecordRef* first = stray ? &strays_[nextStray_] : nullptr;
    std::uint64_t key = kept ? diffKeyImage(kind_, kept_) : 0;
    if (first != nullptr &&
        (!kept || first->image < key ||
         (first->image == key && first->index < keptIndex_))) {
      std::memcpy(out, strayBytes_.data() + nextStray_ * size_, size_);
      ++nextStray_;
    } else {
      std::memcpy(out, kept_, size_);
      kept_ += size_;
      ++keptIndex_;
    }
    out += size_;
  }
  left_ -= static_cast<std::int64_t>((out - window) / size_);
  at_ = window;
  end_ = out;
  return true;
}

bool SectionWalk::fail(std::string reason) {
  reason_ = std::move(reason);
  at_ = end_;
  left_ = 0;
  return false;
}

bool StoreWalk::start(FileKind kind, const DiffStore& store,
                      std::size_t windowRecords, std::string& reason,
                      const KeyRange& range) {
  if (!first_.start(kind, store, 1, windowRecords, reason, range) ||
      !second_.start(kind, store, 2, windowRecords, reason, range)) {
    return false;
  }
  choose();
  return true;
}
