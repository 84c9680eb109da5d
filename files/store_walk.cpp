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

// The index of the first of `count` records at `records` whose key sorts
// before the one ahead of it, `last` being the image of the record before
// the first; `count` when there is none. Leaves in `last` the image of the
// last record looked at.
template <std::uint64_t (*Image)(const std::uint8_t*)>
std::int64_t firstUnordered(const std::uint8_t* records, std::int64_t count,
                            std::size_t size, std::uint64_t& last) {
  std::uint64_t previous = last;
  for (std::int64_t i = 0; i < count; ++i, records += size) {
    std::uint64_t image = Image(records);
    if (image < previous) {
      last = image;
      return i;
    }
    previous = image;
  }
  last = previous;
  return count;
}

// The order of a store's records as they come, front to back, from the
// first record behind the header: the records up to `section1` belong to
// section 1 and the rest to section 2, of which the layout later counts
// only as many as the file's length gives.
class OrderCheck {
 public:
  OrderCheck(FileKind kind, std::int64_t section1)
      : kind_(kind), size_(recordSize(kind)), section1_(section1) {}

  // The next `count` whole records, at `records`.
  void take(const std::uint8_t* records, std::int64_t count) {
    while (count > 0) {
      int s = seen_ < section1_ ? 0 : 1;
      std::int64_t part = s == 0 ? std::min(count, section1_ - seen_) : count;
      std::int64_t at = s == 0 ? seen_ : seen_ - section1_;
      if (broken_[s] == NONE) {
        std::int64_t i =
            kind_ == FileKind::STARMAP
                ? firstUnordered<starmapKeyImage>(records, part, size_,
                                                  last_[s])
                : firstUnordered<guideKeyImage>(records, part, size_, last_[s]);
        if (i < part) broken_[s] = at + i;
      }
      seen_ += part;
      records += static_cast<std::size_t>(part) * size_;
      count -= part;
    }
  }

  // Sets store.layout from its length and header, and whether each
  // section is in order.
  void finish(DiffStore& store) const {
    StoreLayout layout;
    if (storeLayout(store.length, store.header,
                    static_cast<std::int64_t>(size_), layout)
            .kind != StatusKind::OK) {
      layout = StoreLayout{};
    }
    store.layout = layout;
    store.inOrder[0] = broken_[0] >= layout.section1Count;
    store.inOrder[1] = broken_[1] >= layout.section2Count;
  }

 private:
  static constexpr std::int64_t NONE = std::numeric_limits<std::int64_t>::max();

  FileKind kind_;
  std::size_t size_;
  std::int64_t section1_;
  std::int64_t seen_ = 0;
  std::int64_t broken_[2] = {NONE, NONE};
  std::uint64_t last_[2] = {0, 0};
};

// Section 1's count as the header word gives it; where the word does not
// let the store load, any count will do.
std::int64_t section1FromHeader(const std::uint8_t* header, std::size_t size) {
  std::int64_t sectionOffset = loadLittleEndian32(header);
  if (sectionOffset < STORE_HEADER_SIZE) return 0;
  return (sectionOffset - STORE_HEADER_SIZE) / static_cast<std::int64_t>(size);
}

}  // namespace

void firstPass(FileKind kind, std::string_view bytes, DiffStore& store) {
  store.file = nullptr;
  store.whole = bytes;
  store.length = static_cast<std::int64_t>(bytes.size());
  std::memset(store.header, 0, sizeof store.header);
  std::memcpy(store.header, bytes.data(),
              std::min(bytes.size(), sizeof store.header));
  std::size_t size = recordSize(kind);
  std::int64_t section1 = 0;
  if (bytes.size() >= sizeof store.header) {
    section1 = section1FromHeader(store.header, size);
    OrderCheck check(kind, section1);
    check.take(
        reinterpret_cast<const std::uint8_t*>(bytes.data()) + STORE_HEADER_SIZE,
        static_cast<std::int64_t>((bytes.size() - STORE_HEADER_SIZE) / size));
    check.finish(store);
    return;
  }
  OrderCheck(kind, section1).finish(store);
}

bool firstPass(FileKind kind, platform::File& file, std::size_t windowRecords,
               DiffStore& store, std::string& reason) {
  std::int64_t length = 0;
  Status error = platform::fileLength(file, length);
  if (!error.ok()) {
    reason = error.detail;
    return false;
  }
  if (length == 0) {
    // A pipe can be read only once, and an empty file costs nothing.
    if (!readOpenFile(file, store.owned, reason)) return false;
    firstPass(kind, store.owned, store);
    return true;
  }
  store.file = &file;
  store.whole = {};
  std::memset(store.header, 0, sizeof store.header);
  std::size_t got = 0;
  error = platform::readFully(file, store.header, sizeof store.header, got);
  if (!error.ok()) {
    reason = error.detail;
    return false;
  }
  store.length = static_cast<std::int64_t>(got);
  std::size_t size = recordSize(kind);
  if (got < sizeof store.header) {
    OrderCheck(kind, 0).finish(store);
    return true;
  }
  OrderCheck check(kind, section1FromHeader(store.header, size));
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
    check.take(buffer.get(), static_cast<std::int64_t>(got / size));
  } while (got == chunk);
  check.finish(store);
  return true;
}

bool SectionWalk::start(FileKind kind, const DiffStore& store, int section,
                        std::size_t windowRecords, std::string& reason) {
  kind_ = kind;
  size_ = recordSize(kind);
  section_ = section;
  windowRecords_ = windowRecords;
  const StoreLayout& layout = store.layout;
  std::int64_t count =
      section == 1 ? layout.section1Count : layout.section2Count;
  // Section 2 is read directly behind section 1.
  std::int64_t start =
      STORE_HEADER_SIZE +
      (section == 1 ? 0
                    : layout.section1Count * static_cast<std::int64_t>(size_));
  auto bytes = static_cast<std::size_t>(count) * size_;
  at_ = end_ = nullptr;
  left_ = 0;
  if (count == 0) return true;
  bool inOrder = store.inOrder[section - 1];
  if (store.file == nullptr) {
    records_ =
        reinterpret_cast<const std::uint8_t*>(store.whole.data()) + start;
    if (inOrder) {
      // The whole section, where it lies, is the window.
      at_ = records_;
      end_ = records_ + bytes;
      image_ = diffKeyImage(kind_, at_);
      return true;
    }
  } else if (inOrder) {
    file_ = store.file;
    offset_ = start;
  } else {
    whole_.reset(platform::newArrayOrThrow<std::uint8_t>(bytes));
    // Untouched yet, so that a large section's pages fault in as large
    // ones.
    if (bytes >= LARGE_SECTION) platform::adviseLargePages(whole_.get(), bytes);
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
  if (!inOrder) sortRefs(count);
  left_ = count;
  windowRecords_ = std::min(windowRecords, static_cast<std::size_t>(count));
  window_.reset(
      platform::newArrayOrThrow<std::uint8_t>(windowRecords_ * size_));
  if (!refill() || !settle()) {
    reason = reason_;
    return false;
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
  auto records = static_cast<std::size_t>(
      std::min(left_, static_cast<std::int64_t>(windowRecords_)));
  std::size_t bytes = records * size_;
  std::uint8_t* window = window_.get();
  if (file_ != nullptr) {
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

bool SectionWalk::fail(std::string reason) {
  reason_ = std::move(reason);
  at_ = end_;
  left_ = 0;
  return false;
}

bool StoreWalk::start(FileKind kind, const DiffStore& store,
                      std::size_t windowRecords, std::string& reason) {
  if (!first_.start(kind, store, 1, windowRecords, reason) ||
      !second_.start(kind, store, 2, windowRecords, reason)) {
    return false;
  }
  choose();
  return true;
}
