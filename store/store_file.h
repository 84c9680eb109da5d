// The two store files ("data\starmap.bin", "data\guide.bin") and their
// load and save.
//
// StoreFile layout, on disk and unchangeable, for a record size R of 32
// (starmap) or 84 (guide):
//
//   offset          size    field
//   0               4       sectionOffset: uint32 little-endian, 4 + s1 * R
//   4               s1 * R  section 1: s1 records
//   sectionOffset   s2 * R  section 2: records up to the end of the file
//
// s2 = floor((length - sectionOffset) / R); trailing bytes too few for a
// record belong to no record. A 0-byte file is an empty store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "output/console.h"
#include "platform/platform.h"
#include "platform/status.h"
#include "store/guide_index.h"
#include "store/record.h"
#include "store/table.h"

inline constexpr char STARMAP_STORE_PATH[] = "data\\starmap.bin";
inline constexpr char GUIDE_STORE_PATH[] = "data\\guide.bin";

// The directory that holds the stores and the inbox; a run holds it
// exclusively.
inline constexpr char DATA_DIRECTORY[] = "data";

// The bytes of the header word at the start of every store file.
inline constexpr std::int64_t STORE_HEADER_SIZE = 4;

// The largest sectionOffset a store may hold: the header is read and written
// as a signed 32-bit value by every version of the tool.
inline constexpr std::int64_t MAX_SECTION_OFFSET = 0x7FFFFFFF;

// The starmap store in memory: entries1 (section 1, sorted), entriesO1
// (section 2, sorted), entriesN1 (new in this run) and searchKey.
struct StarmapStore {
  StarmapTable entries1;
  // What entries1 borrows its records from when a run's load views
  // section 1 where the file lies instead of reading it (a section of
  // MAPPED_SECTION bytes or more, where the platform maps files).
  platform::FileView section1View;
  StarmapTable entriesO1;
  StarmapTable entriesN1;
  StarmapEntry searchKey{};
  // entries1 and entriesO1 are known to be in sortByKey order: set by the
  // load, which checks or sorts them once; the import changes no key, and
  // the merge keeps entries1 in order.
  bool keyOrdered = false;
  // The file that the load read, whatever name reached it.
  platform::FileIdentity identity;
  // A run's hold on that file (see StoreAccess), and after a save on the
  // file that took its place; closed when not held.
  platform::File hold;
};

// The guide store in memory: entriesG1 (section 1, then the comments added
// in this run) and entriesGO1 (section 2), both in file order, and the
// index over both that the guide import builds on its first item.
struct GuideStore {
  GuideTable entriesG1;
  // As the starmap store's: what entriesG1 borrows from when a run views
  // section 1, here with room behind it for the comments appended.
  platform::FileView section1View;
  GuideTable entriesGO1;
  GuideIndex index;
  // The file that the load read, whatever name reached it.
  platform::FileIdentity identity;
  // A run's hold on that file, as for the starmap store.
  platform::File hold;
};

// How a load treats the store file. A run holds it (HOLD) from before its
// first byte is read until the run's work is done, through whatever name
// reached it, so that no other run loads or saves it meanwhile; check and
// preview only read it (READ_ONLY), and never wait for a run or keep one
// out.
enum class StoreAccess { READ_ONLY, HOLD };

// How many times openHeld opens a name again that was given to another
// file between its open and its lock, before it takes the name for held.
inline constexpr int HOLD_TRIES = 4;

// Opens the file at `path` (a tool path, or a native one when `native`) for
// reading into `file`, with its identity, and holds it in `hold`
// (platform::lockFile); then checks that the name still names the file
// held, else opens it again. A file that this process already holds as
// `heldAlready` (another name of it) is not held twice. OK, also without a
// hold where the file system cannot lock; MISSING when it cannot be opened;
// OS_FAILED when its identity cannot be read; IN_USE when another process
// holds it (or its name keeps changing hands); LOCK_FAILED with the OS's
// reason when the lock fails otherwise. `file` and `hold` are closed on
// failure; no `file` name is set.
starmap::Status openHeld(std::string_view path, bool native,
                         platform::File& file, platform::FileIdentity& identity,
                         platform::File& hold,
                         const platform::FileIdentity* heldAlready);

// Where the load finds the records of a store file.
struct StoreLayout {
  std::int64_t sectionOffset = 0;  // the header word; 0 for a 0-byte file
  std::int64_t section1Count = 0;  // whole records from byte 4
  std::int64_t section2Count = 0;  // whole records read directly behind
                                   // section 1, counted from sectionOffset
};

// The layout that the load gives a store file of `length` bytes with
// records of `recordSize` bytes, whose first bytes are at `start`: the
// header word is read from there (4 bytes, little-endian) only when the
// file has them, so below 4 bytes `start` may hold fewer or be null. OK
// with the counts, or DAMAGED with the load's detail (no file named).
// Bytes behind the two sections belong to no record. Whatever reads a
// store file finds its records through this, so that all read it alike.
starmap::Status storeLayout(std::int64_t length, const std::uint8_t* start,
                            std::int64_t recordSize, StoreLayout& layout);

// The same for a store file whose whole content is `bytes`.
inline starmap::Status storeLayout(std::string_view bytes,
                                   std::int64_t recordSize,
                                   StoreLayout& layout) {
  return storeLayout(static_cast<std::int64_t>(bytes.size()),
                     reinterpret_cast<const std::uint8_t*>(bytes.data()),
                     recordSize, layout);
}

// A run's load views a starmap section 1 of this many bytes or more where
// the file lies, when the platform can, rather than reading it into fresh
// memory: the run only reads section 1, and the page cache holds it
// already.
inline constexpr std::int64_t MAPPED_SECTION = std::int64_t{16} << 20;

// Why a save fails whose store was viewed where it lies and lost bytes
// under the view meanwhile (the file cut short by another program, or a
// read error of its device): the run may have read zeros in their place.
inline constexpr char VIEW_FAILED_REASON[] =
    "the file was cut short or could not be read while the run used it";

// Reads the starmap store into entries1 (capacity s1 + 1024) and entriesO1
// (capacity s2), sorts both, and creates entriesN1 empty with capacity 1024.
// MISSING when the file cannot be opened; DAMAGED when its header does not
// fit the file (1 to 3 bytes, sectionOffset below 4, beyond the end or
// above 2^31 - 1), its identity or length cannot be read, or a read
// delivers less than the counts promise, with
// the store's path in `file` and why ("section 2 begins at byte 500 of a
// 164-byte file.") in `detail`; OUT_OF_MEMORY when a table cannot be had.
// On any kind but OK the store is left empty; nothing is ever counted that
// was not read. With HOLD the file is held first (openHeld, the hold kept
// in `store.hold`): IN_USE and LOCK_FAILED too, with nothing read; and a
// section 1 of MAPPED_SECTION bytes or more is viewed in `section1View`
// where the platform can, entries1 borrowing its records, else read.
starmap::Status loadStore(StarmapStore& store,
                          StoreAccess access = StoreAccess::READ_ONLY);

// Reads the guide store into entriesG1 (capacity s1 + 1024) and entriesGO1
// (capacity s2), in file order, with the kinds of the starmap load;
// `heldAlready` is a file this process holds already (the starmap store's).
// With HOLD a large section 1 is viewed as the starmap store's is, in a
// writable view with room for as many records as a header can count
// behind it: entriesG1 appends there without a copy.
starmap::Status loadStore(GuideStore& store,
                          StoreAccess access = StoreAccess::READ_ONLY,
                          const platform::FileIdentity* heldAlready = nullptr);

// A save of a store: begun (its temporary file created beside the store),
// then written, then finished (synced), and only then put in place.
// Destroying it uncommitted removes the temporary file and leaves the store
// as it was.
struct PreparedSave {
  platform::Replacement replacement;
  const char* file = nullptr;  // the store's tool path, set by beginSave
  // The block the write collects records in, from beginSave to writeSave.
  std::unique_ptr<std::uint8_t[]> block;
  std::size_t blockSize = 0;
};

// What the console shows as each store's save begins.
inline constexpr const char* SAVING_STARMAP_MESSAGE = "Saving starmap.\n";
inline constexpr const char* SAVING_GUIDE_MESSAGE = "Saving guide.\n";

// Begins the starmap store's save: refuses a store file that is read-only
// ("the file is read-only") and a section 1 beyond the header's limit
// before anything is written, obtains the write block and creates the
// empty temporary file. Needs only the tables' counts. A failure is
// SAVE_FAILED with the store's path in `file` and why, without a final
// period, in `detail`; OUT_OF_MEMORY, with nothing created, when the block
// cannot be had. Creates a temporary file: on the main thread only.
starmap::Status beginSave(const StarmapStore& store, PreparedSave& prepared);

// Writes the begun save: the header 4 + s1 * 32 with s1 the count of
// entries1 and entriesN1 together, section 1, and the records of entriesO1
// that droppedAtSave keeps, not yet synced. Section 1 is the ordered merge
// of entries1 and entriesN1, on equal keys those of entries1 first: the
// bytes that sorting entries1 with entriesN1 appended would give, written
// without that table being built. The store itself keeps its old bytes. It
// reads the tables and writes only the save's own file, so it may run
// beside the main thread. Fails as beginSave does. Requires: beginSave
// succeeded; entries1 and entriesN1 each in sortByKey order.
starmap::Status writeSave(const StarmapStore& store, PreparedSave& prepared);

// The same for the guide store, from entriesG1 and entriesGO1.
starmap::Status beginSave(const GuideStore& store, PreparedSave& prepared);
starmap::Status writeSave(const GuideStore& store, PreparedSave& prepared);

// The guide store's save in two parts, for a section 1 that the run only
// appends to: writeSection1Ahead writes, once beginSave succeeded, the
// place of the header and the `count` records of section 1 loaded, which
// the import never changes; it reads nothing but `records` and writes
// only the save's own file, so it may run beside the import. Then, with
// the import done, writeSaveAfter refuses as beginSave would for the
// store as it is now, and writes the records appended behind the `count`
// written ahead, section 2 and the header: the file writeSave would have
// written, not yet synced. Both fail as writeSave does.
starmap::Status writeSection1Ahead(const GuideEntry* records,
                                   std::int64_t count, PreparedSave& prepared);
starmap::Status writeSaveAfter(const GuideStore& store,
                               std::int64_t writtenAhead,
                               PreparedSave& prepared);

// Makes a written save durable and complete (sync, close, the store's
// permissions) without touching the store; fails as beginSave does. Like
// writeSave it touches only the save's own file.
starmap::Status finishSave(PreparedSave& prepared);

// beginSave, writeSave and finishSave in turn, up to the first failure;
// with `console`, SAVING_STARMAP_MESSAGE or SAVING_GUIDE_MESSAGE first.
starmap::Status prepareSave(const StarmapStore& store, PreparedSave& prepared);
starmap::Status prepareSave(const GuideStore& store, PreparedSave& prepared);
starmap::Status prepareSave(const StarmapStore& store, Console& console,
                            PreparedSave& prepared);
starmap::Status prepareSave(const GuideStore& store, Console& console,
                            PreparedSave& prepared);

// Puts the `count` prepared saves in place of their stores, in order, then
// syncs the directory; termination signals wait until the last rename is
// done. `placed` counts the stores replaced: on failure the store of
// saves[placed] and those after it keep their old bytes, and the failure
// (SAVE_FAILED) names the store of saves[placed].
starmap::Status commitSaves(PreparedSave* const* saves, std::size_t count,
                            std::size_t& placed);

// True for the records that a save leaves out of section 2: cleared ones
// and those keyed "Removed:". Section 1 is always written whole.
template <typename Record>
bool droppedAtSave(const Record& record) {
  return isCleared(record) || keyBytesEqual(record.key, REMOVED_MARKER);
}
