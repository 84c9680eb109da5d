// Loading and saving the two store files.
#include "store/store_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/allocation.h"
#include "platform/platform.h"
#include "platform/testing/fault_seam.h"
#include "store/key.h"
#include "store/parallel.h"
#include "store/table.h"
#include "store/table_sort.h"

using starmap::failure;
using starmap::Status;
using starmap::StatusKind;

namespace {

// Where section-1 record `index` of a store of `Record`s begins; for the
// count of section 1, where section 2 begins (sectionOffset).
template <typename Record>
constexpr std::int64_t sectionOffsetOf(std::int64_t index) {
  return STORE_HEADER_SIZE + index * static_cast<std::int64_t>(sizeof(Record));
}

// A save collects the records it writes (section 1 merged with the new
// entries, section 2 filtered) in a block of this size: one that stays in
// the processor's cache, and whose first touch costs a small run little
// (small preset: 27.7 ms -> 26.4 ms a run, 2,278 -> 2,030 page faults,
// against 1 MiB; large: no change beyond the runs' spread).
constexpr std::size_t SAVE_BLOCK = 256 << 10;

// "a 164-byte file", "an 88-byte file": the article as the number is said.
std::string aLengthFile(std::int64_t length) {
  std::string digits = std::to_string(length);
  std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  std::string_view group = std::string_view(digits).substr(0, lead);
  bool vowel = group[0] == '8' || group == "11" || group == "18";
  return (vowel ? "an " : "a ") + digits + "-byte file";
}

Status damaged(std::string detail) {
  return failure(StatusKind::DAMAGED, std::move(detail));
}

Status saveFailed(const char* path, std::string reason) {
  Status status = failure(StatusKind::SAVE_FAILED, std::move(reason));
  status.file = path;
  return status;
}

std::string readFailure(std::size_t got, std::int64_t wanted, const char* what,
                        bool readError, const Status& error) {
  std::string text = "only " + std::to_string(got) + " of the " +
                     std::to_string(wanted) + " bytes of " + what +
                     " could be read";
  if (readError) text += " (" + error.detail + ")";
  return text + ".";
}

// A section of at least this many bytes is read in up to READ_PARTS parts
// at once, each on its own thread: copying from the page cache into fresh
// memory, and faulting that memory in, is work for the processor that
// several can share.
constexpr std::size_t PARALLEL_READ = std::size_t{16} << 20;
constexpr std::size_t READ_PARTS = 4;

// Reads `size` bytes from byte `offset` of `file` with the outcome of
// readFully: `got` counts the bytes delivered from the start without a gap.
bool readSectionBytes(platform::File& file, std::int64_t offset,
                      std::uint8_t* buffer, std::size_t size, std::size_t& got,
                      Status& error) {
  // The processor count costs a file read of its own on Linux: asked only
  // where it can matter.
  if (size < PARALLEL_READ)
    return (error = platform::readFullyAt(file, offset, buffer, size, got))
        .ok();
  std::size_t parts = processorsUpTo(READ_PARTS);
  if (parts < 2)
    return (error = platform::readFullyAt(file, offset, buffer, size, got))
        .ok();
  struct Part {
    std::size_t begin = 0;
    std::size_t size = 0;
    std::size_t got = 0;
    Status read;
  };
  Part part[READ_PARTS];
  // Whole MiB per part, the last one takes the rest.
  std::size_t step = (size / parts + (std::size_t{1} << 20) - 1) &
                     ~((std::size_t{1} << 20) - 1);
  for (std::size_t k = 0; k < parts; ++k) {
    part[k].begin = std::min(k * step, size);
    part[k].size = std::min(step, size - part[k].begin);
  }
  runInParts(parts, parts, [&file, offset, buffer, &part](std::size_t k) {
    Part& p = part[k];
    p.read =
        platform::readFullyAt(file, offset + static_cast<std::int64_t>(p.begin),
                              buffer + p.begin, p.size, p.got);
  });
  got = 0;
  for (std::size_t k = 0; k < parts; ++k) {
    got += part[k].got;
    if (!part[k].read.ok()) {
      error = part[k].read;
      return false;
    }
    if (part[k].got < part[k].size) break;  // the file ended here
  }
  return true;
}

// Reads `count` records from byte `offset` into `table`, whose capacity is
// already set.
template <typename Record>
bool readSection(platform::File& file, std::int64_t offset,
                 EntryTable<Record>& table, std::int64_t count,
                 const char* what, Status& result) {
  auto wanted = static_cast<std::size_t>(count) * sizeof(Record);
  std::size_t got = 0;
  Status error;
  bool readOk = readSectionBytes(file, offset,
                                 reinterpret_cast<std::uint8_t*>(table.records),
                                 wanted, got, error);
  if (got < wanted) {
    result = damaged(readFailure(got, static_cast<std::int64_t>(wanted), what,
                                 !readOk, error));
    return false;
  }
  table.count = count;  // only records that were read are ever counted
  return true;
}

Status openNamed(std::string_view path, bool native, platform::File& file) {
  return native ? platform::openNativeForReading(path, file)
                : platform::openForReading(path, file);
}

// Opens the store at `path` into `file` with its identity, held in `hold`
// unless `hold` is null: the kinds of openHeld, a failed identity as the
// load's DAMAGED.
Status openStore(const char* path, platform::File& file,
                 platform::FileIdentity& identity, platform::File* hold,
                 const platform::FileIdentity* heldAlready) {
  if (hold != nullptr) {
    Status opened = openHeld(path, false, file, identity, *hold, heldAlready);
    if (opened.kind != StatusKind::OS_FAILED) return opened;
    return damaged("its identity could not be read (" + opened.detail + ").");
  }
  if (!platform::openForReading(path, file).ok()) {
    return failure(StatusKind::MISSING);
  }
  Status error = platform::fileIdentity(file, identity);
  if (!error.ok()) {
    return damaged("its identity could not be read (" + error.detail + ").");
  }
  return {};
}

// Views section 1 of `file`, `s1` records, in `view` and lends its records
// to `section1` (capacity s1 + TABLE_GROWTH, as a read gives it), with
// room behind them for `roomRecords` appended in place (0: a read-only
// view). False, with both untouched, where the platform maps nothing: it
// is read then.
template <typename Record>
bool viewSection1(platform::File& file, std::int64_t s1,
                  std::int64_t roomRecords, EntryTable<Record>& section1,
                  platform::FileView& view) {
  constexpr auto R = static_cast<std::int64_t>(sizeof(Record));
  fault_seam::BestEffort site("view of a store section");
  if (!platform::mapFile(file, sectionOffsetOf<Record>(s1), view,
                         roomRecords * R))
    return false;
  releaseTable(section1);
  // The header's 4 bytes put the records off the page's start; a record
  // is read as bytes, never as an aligned word.
  section1.records = reinterpret_cast<Record*>(
      const_cast<std::uint8_t*>(view.bytes + STORE_HEADER_SIZE));
  section1.borrowed = true;
  section1.count = s1;
  section1.room = roomRecords > 0 ? s1 + roomRecords : 0;
  section1.capacity = s1 + TABLE_GROWTH;
  return true;
}

// The records a section 1 of `s1` may still grow by in a view's room: as
// many as a store header can count. Only guide records are appended to
// section 1; the starmap store's new entries go to a table of their own.
template <typename Record>
std::int64_t section1Room(std::int64_t s1) {
  if constexpr (std::is_same_v<Record, GuideEntry>) {
    constexpr auto R = static_cast<std::int64_t>(sizeof(Record));
    return std::max<std::int64_t>(
        0, (MAX_SECTION_OFFSET - STORE_HEADER_SIZE) / R - s1);
  } else {
    return 0;
  }
}

template <typename Record>
Status loadSections(const char* path, EntryTable<Record>& section1,
                    EntryTable<Record>& section2,
                    platform::FileIdentity& identity, platform::File* hold,
                    const platform::FileIdentity* heldAlready,
                    platform::FileView* view) {
  constexpr auto R = static_cast<std::int64_t>(sizeof(Record));
  platform::File file;
  Status error = openStore(path, file, identity, hold, heldAlready);
  if (!error.ok()) return error;
  std::int64_t length = 0;
  error = platform::fileLength(file, length);
  if (!error.ok()) {
    return damaged("its length could not be read (" + error.detail + ").");
  }

  std::uint8_t header[STORE_HEADER_SIZE] = {};
  if (length >= STORE_HEADER_SIZE) {
    std::size_t got = 0;
    error = platform::readFully(file, header, sizeof header, got);
    bool readOk = error.ok();
    if (got < sizeof header) {
      return damaged(
          readFailure(got, STORE_HEADER_SIZE, "the header", !readOk, error));
    }
  }
  StoreLayout layout;
  Status laidOut = storeLayout(length, header, R, layout);
  if (!laidOut.ok()) return laidOut;
  std::int64_t s1 = layout.section1Count;
  std::int64_t s2 = layout.section2Count;

  Status result;
  if (view == nullptr || s1 * R < MAPPED_SECTION ||
      !viewSection1(file, s1, section1Room<Record>(s1), section1, *view)) {
    if (!reserveTable(section1, s1 + TABLE_GROWTH)) {
      return failure(StatusKind::OUT_OF_MEMORY);
    }
    if (!readSection(file, STORE_HEADER_SIZE, section1, s1, "section 1",
                     result))
      return result;
  }
  // Section 2 is read directly behind the whole records of section 1, which
  // in every saved store is sectionOffset itself.
  if (!reserveTable(section2, s2)) return failure(StatusKind::OUT_OF_MEMORY);
  if (!readSection(file, sectionOffsetOf<Record>(s1), section2, s2, "section 2",
                   result))
    return result;
  return result;
}

template <typename Record>
Status loadAndCheck(const char* path, EntryTable<Record>& section1,
                    EntryTable<Record>& section2,
                    platform::FileIdentity& identity, platform::File* hold,
                    const platform::FileIdentity* heldAlready,
                    platform::FileView* view = nullptr) {
  // A table that borrows from an earlier load's view lets it go first.
  if (section1.borrowed) releaseTable(section1);
  if (view != nullptr) platform::unmapFile(*view);
  Status result =
      loadSections(path, section1, section2, identity, hold, heldAlready, view);
  if (!result.ok()) {
    releaseTable(section1);
    if (view != nullptr) platform::unmapFile(*view);
    releaseTable(section2);
    // A run that stops keeps no other run out.
    if (hold != nullptr) platform::closeFile(*hold);
    result.file = path;
  }
  return result;
}

// The end of the run of records[from, to) that satisfy `inRun`, which holds
// for a prefix of them: found by doubling steps from `from`, then halving,
// so that a short run costs a few tests whatever the table's size.
template <typename Record, typename InRun>
std::int64_t runEnd(const Record* records, std::int64_t from, std::int64_t to,
                    InRun inRun) {
  std::int64_t low = from;  // records[from, low) are in the run
  std::int64_t high = to;   // records[high, to) are not
  for (std::int64_t step = 1;; step *= 2) {
    std::int64_t probe = low + step - 1;
    if (probe >= to) break;
    if (!inRun(records[probe])) {
      high = probe;
      break;
    }
    low = probe + 1;
  }
  return std::partition_point(records + low, records + high, inRun) - records;
}

// The old records of section 1 that a save merges and writes at a time.
constexpr std::int64_t SAVE_STEP_RECORDS =
    (std::int64_t{8} << 20) / static_cast<std::int64_t>(sizeof(StarmapEntry));

// The order of the starmap's section 1: a lambda, so that the merge
// inlines it.
constexpr auto imageOf = [](const StarmapEntry& record) {
  return sortImage(record.key);
};

// The first of the sorted records [from, count) of `table` whose key does
// not sort before `image`.
std::int64_t firstNotBefore(const StarmapTable& table, std::int64_t from,
                            std::uint64_t image) {
  return std::partition_point(table.records + from, table.records + table.count,
                              [image](const StarmapEntry& record) {
                                return imageOf(record) < image;
                              }) -
         table.records;
}

// Collects records into `block` and hands them to `emit(data, size)` a
// whole block at a time; a long run of records already in place is handed
// over where it lies, without a copy. Stops at the first failed emit.
template <typename Record, typename Emit>
class BlockWriter {
 public:
  BlockWriter(std::uint8_t* block, std::size_t blockSize, Emit& emit)
      : block_(block), room_(blockSize / sizeof(Record)), emit_(emit) {}

  // Adds records[0, count) behind those added before, written from where
  // they lie.
  bool addInPlace(const Record* records, std::int64_t count) {
    return flush() &&
           (count == 0 ||
            emit_(records, static_cast<std::size_t>(count) * sizeof(Record)));
  }

  // Adds records[0, count) behind those added before.
  bool add(const Record* records, std::int64_t count) {
    if (count >= DIRECT_RECORDS) return addInPlace(records, count);
    while (count > 0) {
      std::int64_t n = std::min(count, room_ - used_);
      std::memcpy(block_ + used_ * sizeof(Record), records,
                  static_cast<std::size_t>(n) * sizeof(Record));
      used_ += n;
      records += n;
      count -= n;
      if (used_ == room_ && !flush()) return false;
    }
    return true;
  }

  bool add(const Record& record) {
    std::memcpy(block_ + used_ * sizeof(Record), &record, sizeof(Record));
    return ++used_ < room_ || flush();
  }

  // Adds the ordered merge of a[0, na) and b[0, nb), each in ascending
  // order of `image(record)`: the order that a stable sort of a followed
  // by b gives, so that on equal images every record of a comes before
  // those of b. Record by record into the block, MERGE_STEP at most at a
  // time; a step that took from one side alone is a long run, whose rest
  // is found by runEnd and added at once.
  template <typename Image>
  bool addMerged(const Record* a, std::int64_t na, const Record* b,
                 std::int64_t nb, Image image) {
    std::int64_t i = 0;
    std::int64_t j = 0;
    while (i < na && j < nb) {
      std::uint64_t nextA = image(a[i]);
      std::uint64_t nextB = image(b[j]);
      std::uint8_t* to = block_ + used_ * sizeof(Record);
      std::int64_t step = std::min(room_ - used_, MERGE_STEP);
      std::int64_t i0 = i;
      std::int64_t j0 = j;
      for (std::int64_t k = 0; k < step; ++k, to += sizeof(Record)) {
        if (nextB < nextA) {
          std::memcpy(to, b + j, sizeof(Record));
          if (++j == nb) break;
          nextB = image(b[j]);
        } else {
          std::memcpy(to, a + i, sizeof(Record));
          if (++i == na) break;
          nextA = image(a[i]);
        }
      }
      used_ += (i - i0) + (j - j0);
      if (used_ == room_ && !flush()) return false;
      if (i == na || j == nb) break;
      if (j == j0) {
        std::int64_t end = runEnd(
            a, i, na, [&](const Record& r) { return image(r) <= nextB; });
        if (!add(a + i, end - i)) return false;
        i = end;
      } else if (i == i0) {
        std::int64_t end =
            runEnd(b, j, nb, [&](const Record& r) { return image(r) < nextA; });
        if (!add(b + j, end - j)) return false;
        j = end;
      }
    }
    return add(a + i, na - i) && add(b + j, nb - j);
  }

  // Hands over the records collected and not yet handed over.
  bool flush() {
    std::int64_t n = std::exchange(used_, 0);
    return n == 0 ||
           emit_(block_, static_cast<std::size_t>(n) * sizeof(Record));
  }

 private:
  // A run of at least this many records (64 KiB) is written from where it
  // lies: the copy would cost more than the write call it saves.
  static constexpr std::int64_t DIRECT_RECORDS = (64 << 10) / sizeof(Record);
  // The most records that addMerged places one by one before it looks
  // whether both sides took part. With new entries among the old records
  // as densely as a run brings them, one side alone rarely fills a step.
  static constexpr std::int64_t MERGE_STEP = 1024;

  std::uint8_t* block_;
  std::int64_t room_;  // records per block, at least 1
  std::int64_t used_ = 0;
  Emit& emit_;
};

// The header of a store whose section 1 holds `section1Count` records.
template <typename Record>
void storeHeader(std::int64_t section1Count,
                 std::uint8_t (&header)[STORE_HEADER_SIZE]) {
  storeLittleEndian32(
      static_cast<std::uint32_t>(sectionOffsetOf<Record>(section1Count)),
      header);
}

// Adds section 2 as a save writes it, without cleared records and without
// records keyed "Removed:", and hands over the rest of the block.
template <typename Record, typename Writer>
bool addSection2(Writer& out, const EntryTable<Record>& section2) {
  for (std::int64_t i = 0; i < section2.count; ++i) {
    const Record& record = section2.records[i];
    if (!droppedAtSave(record) && !out.add(record)) return false;
  }
  return out.flush();
}

// The size of the block that a save collects records in: SAVE_BLOCK, or
// less when `records` records fit in less.
template <typename Record>
std::size_t saveBlockSize(std::int64_t records) {
  auto whole = static_cast<std::uint64_t>(records) * sizeof(Record);
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(whole, sizeof(Record), SAVE_BLOCK));
}

std::unique_ptr<std::uint8_t[]> newSaveBlock(std::size_t size) {
  return std::unique_ptr<std::uint8_t[]>(
      platform::newArray<std::uint8_t>(size));
}

// What refuses a save of `section1Count` records of `Record` before
// anything is written: a read-only store, a section 1 beyond the header's
// limit.
template <typename Record>
Status refuseSections(const char* path, std::int64_t section1Count) {
  std::string refusal;
  if (!platform::checkReplaceable(path, refusal)) {
    return saveFailed(path, refusal);
  }
  std::int64_t sectionOffset = sectionOffsetOf<Record>(section1Count);
  if (sectionOffset > MAX_SECTION_OFFSET) {
    return saveFailed(
        path, "section 1 would end at byte " + std::to_string(sectionOffset) +
                  ", beyond the " + std::to_string(MAX_SECTION_OFFSET) +
                  "-byte limit of a store header");
  }
  return {};
}

// Refuses as refuseSections does, obtains the block that the save collects
// `blockRecords` records of `Record` in, and creates the temporary file
// beside `path`, empty, with room reserved for the header, the
// `section1Count` records of section 1 and at most `section2Count` of
// section 2. Nothing else is touched.
template <typename Record>
Status beginSections(const char* path, std::int64_t section1Count,
                     std::int64_t section2Count, std::int64_t blockRecords,
                     PreparedSave& prepared) {
  Status refused = refuseSections<Record>(path, section1Count);
  if (!refused.ok()) return refused;
  prepared.blockSize = saveBlockSize<Record>(blockRecords);
  prepared.block = newSaveBlock(prepared.blockSize);
  // Refused before anything is written: nothing is saved.
  if (!prepared.block) return failure(StatusKind::OUT_OF_MEMORY);
  Status error = platform::beginReplace(path, prepared.replacement);
  if (!error.ok()) {
    return saveFailed(path, error.detail);
  }
  prepared.file = path;
  platform::reserveSpace(
      prepared.replacement,
      sectionOffsetOf<Record>(section1Count + section2Count));
  return {};
}

// Where a save writes the store's header: first, in file order, or last,
// into the place that writeSection1Ahead left for it at the file's start.
enum class HeaderAt { FIRST, LAST };

// Writes the store to the begun save's temporary file, not yet synced:
// the header, section 1 as `addSection1(writer)` adds its records (to
// `section1Count` in all), then `section2` without cleared records and
// without records keyed "Removed:". The block goes with the write. A
// write that failed because `view` lost its file's bytes fails as a read
// would.
template <typename Record, typename AddSection1>
Status writeSections(std::int64_t section1Count, AddSection1&& addSection1,
                     const EntryTable<Record>& section2,
                     const platform::FileView& view, HeaderAt headerAt,
                     PreparedSave& prepared) {
  platform::File& file = prepared.replacement.file;
  Status error;
  auto emit = [&error, &file](const void* data, std::size_t size) {
    return (error = platform::writeAll(file, data, size)).ok();
  };
  std::uint8_t header[STORE_HEADER_SIZE];
  storeHeader<Record>(section1Count, header);
  BlockWriter<Record, decltype(emit)> out(prepared.block.get(),
                                          prepared.blockSize, emit);
  bool written =
      (headerAt == HeaderAt::LAST || emit(header, sizeof header)) &&
      addSection1(out) && out.flush() && addSection2(out, section2) &&
      (headerAt == HeaderAt::FIRST ||
       (error = platform::writeAllAt(file, 0, header, sizeof header)).ok());
  prepared.block.reset();
  if (written) return {};
  Status failed = saveFailed(prepared.file, error.detail);
  if (platform::viewFailed(view)) failed.detail = VIEW_FAILED_REASON;
  return failed;
}

}  // namespace

Status openHeld(std::string_view path, bool native, platform::File& file,
                platform::FileIdentity& identity, platform::File& hold,
                const platform::FileIdentity* heldAlready) {
  for (int attempt = 1;; ++attempt) {
    if (!openNamed(path, native, file).ok()) {
      return failure(StatusKind::MISSING);
    }
    Status error = platform::fileIdentity(file, identity);
    if (!error.ok()) {
      platform::closeFile(file);
      return error;
    }
    // Two names of one file: this process holds it already, and a second
    // lock of it would refuse the process itself.
    if (heldAlready != nullptr && heldAlready->sameFileAs(identity)) return {};
    Status refused;
    switch (platform::lockFile(file, hold, refused)) {
      case platform::LockOutcome::TAKEN:
        break;
      case platform::LockOutcome::UNAVAILABLE:
        return {};  // a file system that cannot lock: no hold, as ever
      case platform::LockOutcome::HELD:
        platform::closeFile(file);
        return failure(StatusKind::IN_USE);
      case platform::LockOutcome::FAILED:
        platform::closeFile(file);
        return failure(StatusKind::LOCK_FAILED, refused.detail);
    }
    // Another run's save may have renamed its new file over the name
    // between the open and the lock: the file held must be the one that
    // the name gives now, else the name is opened again (and the new file
    // is found held while that run lasts).
    platform::File now;
    platform::FileIdentity named;
    {
      fault_seam::BestEffort site("look again at a held name");
      if (openNamed(path, native, now).ok() &&
          platform::fileIdentity(now, named).ok() &&
          named.sameFileAs(identity)) {
        return {};
      }
    }
    platform::closeFile(hold);
    platform::closeFile(file);
    if (attempt == HOLD_TRIES) return failure(StatusKind::IN_USE);
  }
}

Status storeLayout(std::int64_t length, const std::uint8_t* start,
                   std::int64_t recordSize, StoreLayout& layout) {
  layout = StoreLayout{};
  if (length == 0) return {};
  if (length < STORE_HEADER_SIZE) {
    return damaged("the file is " + std::to_string(length) +
                   (length == 1 ? " byte" : " bytes") +
                   " long, too short for its 4-byte header.");
  }
  std::int64_t sectionOffset = loadLittleEndian32(start);
  std::string at = "section 2 begins at byte " + std::to_string(sectionOffset);
  if (sectionOffset < STORE_HEADER_SIZE) {
    return damaged(at + ", inside the 4-byte header.");
  }
  if (sectionOffset > length) {
    return damaged(at + " of " + aLengthFile(length) + ".");
  }
  if (sectionOffset > MAX_SECTION_OFFSET) {
    return damaged(at + ", beyond the " + std::to_string(MAX_SECTION_OFFSET) +
                   "-byte limit of a store header.");
  }
  layout.sectionOffset = sectionOffset;
  layout.section1Count = (sectionOffset - STORE_HEADER_SIZE) / recordSize;
  layout.section2Count = (length - sectionOffset) / recordSize;
  return {};
}

Status loadStore(StarmapStore& store, StoreAccess access) {
  store.keyOrdered = false;
  bool run = access == StoreAccess::HOLD;
  Status result =
      loadAndCheck(STARMAP_STORE_PATH, store.entries1, store.entriesO1,
                   store.identity, run ? &store.hold : nullptr, nullptr,
                   run ? &store.section1View : nullptr);
  if (!result.ok()) return result;
  // A saved store is already in order; the stable sort would leave it as
  // it is, so the check alone gives the same tables. A section out of
  // order in a view is sorted in memory of its own.
  bool sorted = true;
  for (StarmapTable* section : {&store.entries1, &store.entriesO1}) {
    if (isSortedByKey(*section)) continue;
    if (!ownRecords(*section)) {
      sorted = false;
      break;
    }
    sortByKey(*section);
  }
  if (!sorted || !reserveTable(store.entriesN1, TABLE_GROWTH)) {
    releaseTable(store.entries1);
    platform::unmapFile(store.section1View);
    releaseTable(store.entriesO1);
    return failure(StatusKind::OUT_OF_MEMORY);
  }
  store.searchKey = StarmapEntry{};
  store.keyOrdered = true;
  return result;
}

Status loadStore(GuideStore& store, StoreAccess access,
                 const platform::FileIdentity* heldAlready) {
  releaseGuideIndex(store.index);
  bool run = access == StoreAccess::HOLD;
  return loadAndCheck(GUIDE_STORE_PATH, store.entriesG1, store.entriesGO1,
                      store.identity, run ? &store.hold : nullptr, heldAlready,
                      run ? &store.section1View : nullptr);
}

Status beginSave(const StarmapStore& store, PreparedSave& prepared) {
  const StarmapTable& old = store.entries1;
  const StarmapTable& added = store.entriesN1;
  // Without new entries section 1 is written whole, from where it lies;
  // with them the merge is collected in blocks, which section 2 reuses.
  std::int64_t blockRecords = store.entriesO1.count;
  if (added.count > 0)
    blockRecords = std::max(blockRecords, old.count + added.count);
  return beginSections<StarmapEntry>(
      STARMAP_STORE_PATH, old.count + added.count, store.entriesO1.count,
      blockRecords, prepared);
}

Status beginSave(const GuideStore& store, PreparedSave& prepared) {
  return beginSections<GuideEntry>(GUIDE_STORE_PATH, store.entriesG1.count,
                                   store.entriesGO1.count,
                                   store.entriesGO1.count, prepared);
}

Status writeSave(const StarmapStore& store, PreparedSave& prepared) {
  const StarmapTable& old = store.entries1;
  const StarmapTable& added = store.entriesN1;
  const platform::FileView& view = store.section1View;
  return writeSections(
      old.count + added.count,
      [&old, &added, &view](auto& out) {
        // The merge in steps of old records, each step with the new ones
        // that come before the next step's first record (equal keys: the
        // old first). A step is copied or written once it returns, so the
        // view's pages of it are released at once, for the write to take
        // rather than fresh memory: 1.9 GB written from a view in 0.74 s
        // so, 1.8 to 3.5 s without, where fresh memory is slow.
        bool release = old.borrowed;
        std::int64_t i = 0;
        std::int64_t j = 0;
        do {
          std::int64_t end = std::min(old.count, i + SAVE_STEP_RECORDS);
          std::int64_t jEnd =
              end == old.count
                  ? added.count
                  : firstNotBefore(added, j, imageOf(old.records[end]));
          if (!out.addMerged(old.records + i, end - i, added.records + j,
                             jEnd - j, imageOf)) {
            return false;
          }
          if (release) {
            release =
                platform::releaseViewed(view, sectionOffsetOf<StarmapEntry>(i),
                                        sectionOffsetOf<StarmapEntry>(end));
          }
          i = end;
          j = jEnd;
        } while (i < old.count);
        return true;
      },
      store.entriesO1, view, HeaderAt::FIRST, prepared);
}

Status writeSave(const GuideStore& store, PreparedSave& prepared) {
  const GuideTable& section1 = store.entriesG1;
  return writeSections(
      section1.count,
      [&section1](auto& out) {
        return out.addInPlace(section1.records, section1.count);
      },
      store.entriesGO1, store.section1View, HeaderAt::FIRST, prepared);
}

Status writeSection1Ahead(const GuideEntry* records, std::int64_t count,
                          PreparedSave& prepared) {
  // The header's place; its bytes follow once section 1 is complete.
  constexpr std::uint8_t HEADER_PLACE[STORE_HEADER_SIZE] = {};
  platform::File& file = prepared.replacement.file;
  Status error = platform::writeAll(file, HEADER_PLACE, sizeof HEADER_PLACE);
  if (error.ok()) {
    error = platform::writeAll(
        file, records, static_cast<std::size_t>(count) * sizeof(GuideEntry));
  }
  if (!error.ok()) return saveFailed(prepared.file, error.detail);
  return {};
}

Status writeSaveAfter(const GuideStore& store, std::int64_t writtenAhead,
                      PreparedSave& prepared) {
  const GuideTable& section1 = store.entriesG1;
  Status refused = refuseSections<GuideEntry>(GUIDE_STORE_PATH, section1.count);
  if (!refused.ok()) return refused;
  return writeSections(
      section1.count,
      [&section1, writtenAhead](auto& out) {
        return out.add(section1.records + writtenAhead,
                       section1.count - writtenAhead);
      },
      store.entriesGO1, store.section1View, HeaderAt::LAST, prepared);
}

namespace {

template <typename Store>
Status saveWhole(const Store& store, PreparedSave& prepared) {
  Status done = beginSave(store, prepared);
  if (done.ok()) done = writeSave(store, prepared);
  if (done.ok()) done = finishSave(prepared);
  return done;
}

}  // namespace

Status prepareSave(const StarmapStore& store, PreparedSave& prepared) {
  return saveWhole(store, prepared);
}

Status prepareSave(const GuideStore& store, PreparedSave& prepared) {
  return saveWhole(store, prepared);
}

Status finishSave(PreparedSave& prepared) {
  Status error = platform::finishReplace(prepared.replacement);
  if (!error.ok()) return saveFailed(prepared.file, error.detail);
  return {};
}

Status prepareSave(const StarmapStore& store, Console& console,
                   PreparedSave& prepared) {
  console.print(SAVING_STARMAP_MESSAGE);
  return saveWhole(store, prepared);
}

Status prepareSave(const GuideStore& store, Console& console,
                   PreparedSave& prepared) {
  console.print(SAVING_GUIDE_MESSAGE);
  return saveWhole(store, prepared);
}

Status commitSaves(PreparedSave* const* saves, std::size_t count,
                   std::size_t& placed) {
  std::vector<platform::Replacement*> replacements;
  replacements.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    replacements.push_back(&saves[i]->replacement);
  Status error = platform::putInPlace(replacements.data(), count, placed);
  if (!error.ok()) {
    // A failure after the last rename (the directory's sync) is told as
    // the last store's.
    std::size_t failed = placed < count ? placed : count - 1;
    return saveFailed(saves[failed]->file, error.detail);
  }
  return {};
}
