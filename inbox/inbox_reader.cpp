// The inbox reader: header, starmap section, guide section.
#include "inbox/inbox_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "inbox/guide_import.h"
#include "inbox/merge.h"
#include "inbox/starmap_import.h"
#include "output/messages.h"
#include "platform/allocation.h"
#include "platform/testing/fault_seam.h"
#include "store/guide_index.h"
#include "store/parallel.h"
#include "store/table.h"
#include "store/table_search.h"

using starmap::failure;
using starmap::Status;
using starmap::StatusKind;

FileStream::FileStream(platform::File& file) : file_(file) {
  // One byte more than the file, so that the first read already meets its
  // end: a small inbox costs no large allocation. A file that grows
  // meanwhile is still read to its end, block by block.
  std::int64_t length = 0;
  bool known;
  {
    fault_seam::BestEffort site("inbox length as a buffer size");
    known = platform::fileLength(file_, length).ok();
  }
  if (known && length >= 0 &&
      static_cast<std::uint64_t>(length) < BUFFER_SIZE) {
    bufferSize_ =
        std::max(static_cast<std::size_t>(length) + 1, MIN_BUFFER_SIZE);
  }
  buffer_.reset(platform::newArrayOrThrow<std::uint8_t>(bufferSize_));
}

std::size_t FileStream::read(std::uint8_t* buffer, std::size_t size) {
  std::size_t delivered = 0;
  while (delivered < size) {
    if (begin_ == end_) {
      if (finished_) break;
      std::size_t got = 0;
      Status error =
          platform::readFully(file_, buffer_.get(), bufferSize_, got);
      bool ok = error.ok();
      // A short block means the end of the file or a read error: either way
      // nothing after it is read, and readError tells the two apart.
      if (!ok || got < bufferSize_) finished_ = true;
      if (!ok) {
        failed_ = true;
        error_ = error;
      }
      begin_ = 0;
      end_ = got;
      if (got == 0) break;
    }
    std::size_t n = std::min(size - delivered, end_ - begin_);
    std::memcpy(buffer + delivered, buffer_.get() + begin_, n);
    begin_ += n;
    delivered += n;
  }
  return delivered;
}

std::size_t MemoryStream::read(std::uint8_t* buffer, std::size_t size) {
  std::size_t n = std::min(size, size_ - position_);
  if (n > 0) std::memcpy(buffer, data_ + position_, n);
  position_ += n;
  return n;
}

namespace {

// Starmap items are read and looked up in batches of up to this many. The
// batch storage starts at FIRST_BATCH items and doubles as items arrive, so
// a small inbox costs little memory.
constexpr std::int64_t STARMAP_BATCH = std::int64_t{1} << 18;
constexpr std::int64_t FIRST_BATCH = 1024;

// How many items ahead the import of a batch prefetches the records found:
// far enough to cover a miss in a section 1 of 2 GB, where most are misses
// in the address translation too (cap preset: the import of the items
// 0.98-1.16 s -> 0.68-0.84 s against 8 ahead; large: no change).
constexpr std::int64_t PREFETCH_AHEAD = 32;

// The reader of a run: section messages, and each item to its import.
// Starmap items are gathered in batches whose lookups are done together
// (findNearManyInBoth, on several threads for a large batch) before the
// batch is imported in inbox order on this thread; as the import changes no
// key of the searched tables, every item sees the lookups, and the console
// and logs the lines, that it would one at a time. A batch is
// imported when it is full, at the guide marker, and when the walk ends.
//
// While the starmap items are imported, a second thread builds the guide
// index of a large guide store that the first guide item would build: it reads
// only the guide tables, which nothing touches before the guide section, prints
// nothing and compares no starmap key, and it is joined before any guide item
// is imported, so every outcome and every line is as without it.
class ImportingVisitor : public InboxVisitor {
 public:
  // A build still running is waited for by indexBuild_ itself.
  ~ImportingVisitor() override = default;
  ImportingVisitor(const ImportingVisitor&) = delete;
  ImportingVisitor& operator=(const ImportingVisitor&) = delete;

  ImportingVisitor(RunState& state, ImportObserver* observer)
      : state_(state), observer_(observer) {
    // The batched lookups need sorted tables, as a load leaves them;
    // without them (or without memory for a batch) each item is looked up
    // alone.
    batched_ = state.starmap.keyOrdered;
  }

  void starmapSection() override {
    state_.console.print("Importing starmap entries.\n");
    // The guide store's section 1 as loaded is final for a run (not a
    // preview): it may be written while the starmap items are imported.
    if (!observer_) saveGuideAhead(state_);
    GuideStore& guide = state_.guide;
    // For a small guide store the first guide item builds the index.
    if (guide.entriesG1.count + guide.entriesGO1.count <
        SECOND_THREAD_MIN_RECORDS) {
      return;
    }
    // A failed build leaves the index unbuilt; the first guide item then
    // tries again and reports it. Without a thread the build runs at the
    // join, where the first guide item would have run it.
    indexBuild_.start([&guide] {
      (void)syncGuideIndex(guide.index, guide.entriesG1, guide.entriesGO1);
    });
  }
  bool starmapItem(const std::uint8_t* key,
                   const std::uint8_t* label) override {
    if (pending_ == capacity_ && !makeRoom()) return false;
    if (!batched_) return importOne(key, label);
    StarmapEntry& item = batch_[pending_++];
    std::memcpy(item.key, key, KEY_SIZE);
    std::memcpy(item.label, label, LABEL_SIZE);
    return true;
  }
  void guideSection() override {
    // Without memory for the last batch the walk stops at the first guide
    // item, or readInbox reports it when there is none.
    bool imported = importPending();
    indexBuild_.join();
    if (!imported) return;
    state_.console.print("Importing guide entries.\n");
    // The starmap store is final: a run (not a preview) may begin saving
    // it.
    if (!observer_) saveStarmapAhead(state_);
  }
  bool guideItem(const std::uint8_t* key,
                 const std::uint8_t* comment) override {
    if (outOfMemory_) return false;
    if (!observer_) return importGuideItem(state_, key, comment);
    GuideItemEffect effect{key, comment, 0, false, {}};
    std::int64_t added = state_.commentsImported;
    if (!importGuideItem(state_, key, comment, effect.cleared, effect.shown)) {
      return false;
    }
    effect.added = state_.commentsImported != added;
    observer_->guideItemApplied(effect);
    return true;
  }

  // Imports the gathered starmap items, after a batch still being looked
  // up. False, and the rest of the walk refused, when a table could not
  // grow.
  bool importPending() {
    if (outOfMemory_) return false;
    if (inFlight_ > 0) {
      // The last items are looked up while the batch before them is
      // imported.
      return passOn() && importInFlight();
    }
    std::int64_t n = pending_;
    pending_ = 0;
    askThreads(n);
    bool looked = lookUp(batch_.get(), found_.get(), n);
    return importBatch(batch_.get(), found_.get(), n, looked);
  }

 private:
  // The processor count costs a file read on Linux: asked once, and only
  // for a batch large enough to be split.
  void askThreads(std::int64_t n) {
    if (threads_ == 0 && lookupParts(n, MAX_LOOKUP_THREADS) > 1) {
      threads_ = processorsUpTo(std::numeric_limits<std::size_t>::max());
    }
  }

  // The batched lookups of items [0, n), or false when each item is to be
  // looked up alone.
  bool lookUp(const StarmapEntry* items, std::int64_t* found,
              std::int64_t n) const {
    return n > 1 &&
           findNearManyInBoth(state_.starmap.entriesO1, state_.starmap.entries1,
                              items, n, found, threads_);
  }

  // Imports items [0, n) of a batch in inbox order, with the lookups in
  // `found` when `looked`, else each item's own.
  bool importBatch(const StarmapEntry* items, const std::int64_t* found,
                   std::int64_t n, bool looked) {
    StarmapStore& store = state_.starmap;
    for (std::int64_t i = 0; i < n; ++i) {
      const StarmapEntry& item = items[i];
      bool imported;
      if (looked && i + PREFETCH_AHEAD < n) {
        // The records found for a later item, read in inbox order,
        // would otherwise each be a miss.
        std::int64_t r = found[i + PREFETCH_AHEAD];
        std::int64_t d = found[n + i + PREFETCH_AHEAD];
        if (r >= 0) prefetch(&store.entriesO1.records[r]);
        if (d >= 0) prefetch(&store.entries1.records[d]);
      }
      if (looked) {
        std::int64_t r = found[i];
        std::int64_t d = found[n + i];
        imported = apply(item.key, item.label,
                         r < 0 ? nullptr : &store.entriesO1.records[r],
                         d < 0 ? nullptr : &store.entries1.records[d]);
      } else {
        imported = importOne(item.key, item.label);
      }
      if (!imported) {
        outOfMemory_ = true;
        return false;
      }
    }
    return true;
  }

  // Hands the gathered items to lookups beside this thread and imports the
  // batch handed on before, whose lookups are then done; its storage takes
  // the next items. The lookups read only the keys of the searched tables,
  // which no import writes, and their own batch and results.
  bool passOn() {
    lookups_.join();
    std::swap(batch_, inFlightBatch_);
    std::swap(found_, inFlightFound_);
    std::int64_t before = inFlight_;
    bool beforeLooked = inFlightLooked_;
    inFlight_ = pending_;
    pending_ = 0;
    askThreads(inFlight_);
    inFlightLooked_ = false;
    const StarmapEntry* items = inFlightBatch_.get();
    std::int64_t* found = inFlightFound_.get();
    std::int64_t n = inFlight_;
    try {
      lookups_.start([this, items, found, n] {
        inFlightLooked_ = lookUp(items, found, n);
      });
    } catch (const std::bad_alloc&) {
      // No memory to hand the work on: the lookups run here.
      inFlightLooked_ = lookUp(items, found, n);
    }
    // batch_ now holds the batch handed on before.
    return importBatch(batch_.get(), found_.get(), before, beforeLooked);
  }

  // Waits for the lookups of the batch handed on and imports it.
  bool importInFlight() {
    lookups_.join();
    std::int64_t n = inFlight_;
    inFlight_ = 0;
    return importBatch(inFlightBatch_.get(), inFlightFound_.get(), n,
                       inFlightLooked_);
  }

  // Storage for a second full batch, so that one can be looked up while
  // the other is imported or filled. False when none can be had.
  bool secondBatch() {
    if (inFlightBatch_) return true;
    auto n = static_cast<std::size_t>(capacity_);
    std::unique_ptr<StarmapEntry[]> batch(platform::newArray<StarmapEntry>(n));
    std::unique_ptr<std::int64_t[]> found(
        platform::newArray<std::int64_t>(2 * n));
    if (!batch || !found) return false;
    inFlightBatch_ = std::move(batch);
    inFlightFound_ = std::move(found);
    return true;
  }

  // importStarmapItem, with its two lookups done here for the observer.
  bool importOne(const std::uint8_t* key, const std::uint8_t* label) {
    if (!observer_) return importStarmapItem(state_, key, label);
    StarmapStore& store = state_.starmap;
    StarmapEntry* r = findNear(store.entriesO1, key, store.searchKey);
    const StarmapEntry* d = findNear(store.entries1, key, store.searchKey);
    return apply(key, label, r, d);
  }

  // applyStarmapItem, and its effect told to the observer.
  bool apply(const std::uint8_t* key, const std::uint8_t* label,
             StarmapEntry* r, const StarmapEntry* d) {
    if (!observer_) {
      ItemShown shown;
      return applyStarmapItem(state_, key, label, r, d, shown);
    }
    StarmapItemEffect effect{key, label, r, {}, d, false, {}};
    if (r) std::memcpy(effect.section2Label, r->label, LABEL_SIZE);
    std::int64_t added = state_.labelsImported;
    if (!applyStarmapItem(state_, key, label, r, d, effect.shown)) return false;
    effect.added = state_.labelsImported != added;
    observer_->starmapItemApplied(effect);
    return true;
  }

  // Room for one more item in a full batch: the batch grows while it is
  // below STARMAP_BATCH and memory allows, else it is imported. Without
  // storage for any batch the items are imported one at a time. False
  // when the import ran out of memory.
  bool makeRoom() {
    if (!batched_) return true;
    // Both batches keep the capacity they had when the second was made.
    if (capacity_ < STARMAP_BATCH && !inFlightBatch_ && growBatch())
      return true;
    if (capacity_ == 0) {
      batched_ = false;
      return true;
    }
    if (secondBatch()) return passOn();
    return importPending();
  }

  bool growBatch() {
    std::int64_t capacity =
        capacity_ == 0 ? FIRST_BATCH : std::min(2 * capacity_, STARMAP_BATCH);
    auto n = static_cast<std::size_t>(capacity);
    std::unique_ptr<StarmapEntry[]> batch(platform::newArray<StarmapEntry>(n));
    std::unique_ptr<std::int64_t[]> found(
        platform::newArray<std::int64_t>(2 * n));
    if (!batch || !found) return false;
    if (pending_ > 0) {
      std::memcpy(batch.get(), batch_.get(),
                  static_cast<std::size_t>(pending_) * sizeof(StarmapEntry));
    }
    batch_ = std::move(batch);
    found_ = std::move(found);
    capacity_ = capacity;
    return true;
  }

  RunState& state_;
  ImportObserver* observer_;
  bool batched_ = false;
  // The batched lookups' threads, at most; 0 until a batch could use more
  // than one.
  std::size_t threads_ = 0;
  std::unique_ptr<StarmapEntry[]> batch_;
  std::unique_ptr<std::int64_t[]> found_;
  std::int64_t capacity_ = 0;  // items the batch storage holds
  std::int64_t pending_ = 0;   // items gathered, not yet imported
  // A batch handed on: looked up beside this thread until lookups_ is
  // joined, then imported. inFlight_ is its number of items, 0 for none.
  std::unique_ptr<StarmapEntry[]> inFlightBatch_;
  std::unique_ptr<std::int64_t[]> inFlightFound_;
  std::int64_t inFlight_ = 0;
  bool inFlightLooked_ = false;  // written by the lookups until joined
  BackgroundWork lookups_;
  bool outOfMemory_ = false;
  BackgroundWork indexBuild_;  // building the guide index, until joined
};

// Reads one field and counts what arrived.
bool readField(ByteStream& inbox, std::uint8_t* buffer, std::size_t size,
               InboxWalk& walk) {
  std::size_t got = inbox.read(buffer, size);
  walk.readLength += static_cast<std::int64_t>(got);
  return got == size;
}

}  // namespace

InboxWalk walkInbox(ByteStream& inbox, InboxVisitor& visitor) {
  InboxWalk walk;
  std::uint8_t key[KEY_SIZE];
  std::uint8_t label[LABEL_SIZE];
  std::uint8_t comment[COMMENT_SIZE];
  auto ended = [&walk](InboxEnd end) {
    walk.end = end;
    return walk;
  };

  std::uint8_t header[8];
  if (!readField(inbox, header, sizeof header, walk)) {
    return ended(InboxEnd::MISSING_HEADER);
  }
  walk.wholeLength = sizeof header;
  if (std::memcmp(header, STARMAP_HEADER, sizeof header) != 0) {
    return ended(InboxEnd::WRONG_HEADER);
  }

  visitor.starmapSection();
  for (;;) {
    if (!readField(inbox, key, KEY_SIZE, walk)) {
      return ended(InboxEnd::MISSING_ENTRY);
    }
    if (std::memcmp(key, GUIDE_MARKER, KEY_SIZE) == 0) {
      walk.wholeLength += KEY_SIZE;
      walk.guideSectionFound = true;
      visitor.guideSection();
      break;
    }
    if (!readField(inbox, label, LABEL_SIZE, walk)) {
      return ended(InboxEnd::MISSING_LABEL);
    }
    walk.wholeLength += sizeof(StarmapEntry);
    ++walk.starmapItems;
    if (!visitor.starmapItem(key, label)) return ended(InboxEnd::STOPPED);
  }

  for (;;) {
    // 0 to 7 bytes left where a key would begin: the normal end.
    if (!readField(inbox, key, KEY_SIZE, walk)) {
      return ended(InboxEnd::COMPLETE);
    }
    if (!readField(inbox, comment, COMMENT_SIZE, walk)) {
      return ended(InboxEnd::MISSING_COMMENT);
    }
    walk.wholeLength += sizeof(GuideEntry);
    ++walk.guideItems;
    if (!visitor.guideItem(key, comment)) return ended(InboxEnd::STOPPED);
  }
}

bool inboxIncomplete(InboxEnd end) {
  switch (end) {
    case InboxEnd::MISSING_HEADER:
    case InboxEnd::MISSING_ENTRY:
    case InboxEnd::MISSING_LABEL:
    case InboxEnd::MISSING_COMMENT:
      return true;
    case InboxEnd::COMPLETE:
    case InboxEnd::WRONG_HEADER:
    case InboxEnd::STOPPED:
      return false;
  }
  return false;
}

const char* inboxEndMessage(InboxEnd end) {
  switch (end) {
    case InboxEnd::MISSING_HEADER:
      return "It looks like inbox.zip is incomplete. (Missing header)\n";
    case InboxEnd::WRONG_HEADER:
      return "It looks like inbox.zip is invalid or corrupt. (Header doesn't "
             "say 'STARMAP_')\n";
    case InboxEnd::MISSING_ENTRY:
      return "It looks like inbox.zip is incomplete. (Missing entry)\n";
    case InboxEnd::MISSING_LABEL:
      return "It looks like inbox.zip is incomplete. (Missing label)\n";
    case InboxEnd::MISSING_COMMENT:
      return "It looks like inbox.zip is missing part of the guide section.\n";
    case InboxEnd::COMPLETE:
    case InboxEnd::STOPPED:
      return "";
  }
  return "";
}

Status readInbox(RunState& state, ByteStream& inbox) {
  InboxWalk walk;
  return readInbox(state, inbox, nullptr, walk);
}

Status readInbox(RunState& state, ByteStream& inbox, ImportObserver* observer,
                 InboxWalk& walk) {
  state.importFailed = false;
  ImportingVisitor visitor(state, observer);
  walk = walkInbox(inbox, visitor);
  // Items gathered before a truncation are imported before it is told.
  if (walk.end == InboxEnd::STOPPED || !visitor.importPending()) {
    return failure(StatusKind::OUT_OF_MEMORY);
  }
  if (const Status* error = inbox.readError()) {
    state.importFailed = true;
    Status failed = failure(StatusKind::READ_FAILED, error->detail);
    state.console.print(statusMessage(failed));
    return failed;
  }
  state.importFailed = inboxIncomplete(walk.end);
  state.console.print(inboxEndMessage(walk.end));
  return {};
}
