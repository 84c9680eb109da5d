// The inbox "data\INBOX.ZIP" and its reader readInbox.
//
// InboxFile layout, fixed-width fields back to back, no counts:
//
//   offset          width  field
//   0               8      STARMAP_HEADER "STARMAP_"
//   8               32 n   n StarmapItem records (key 8, label 24)
//   8 + 32n         8      GUIDE_MARKER "GUIDE___"
//   16 + 32n        84 m   m GuideItem records (key 8, comment 76)
//   16 + 32n + 84m  0..7   tail, ignored
//
// The marker is looked for only where a starmap key would begin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "inbox/item_shown.h"
#include "inbox/run_state.h"
#include "platform/allocation.h"
#include "platform/platform.h"
#include "platform/status.h"
#include "store/record.h"

inline constexpr char INBOX_PATH[] = "data\\INBOX.ZIP";
inline constexpr std::uint8_t STARMAP_HEADER[8] = {'S', 'T', 'A', 'R',
                                                   'M', 'A', 'P', '_'};
inline constexpr std::uint8_t GUIDE_MARKER[8] = {'G', 'U', 'I', 'D',
                                                 'E', '_', '_', '_'};

// A source of inbox bytes, read strictly forward.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads up to `size` bytes into `buffer` and returns how many arrived:
  // fewer than `size` only at the end of the data or on a read error.
  virtual std::size_t read(std::uint8_t* buffer, std::size_t size) = 0;
  // After a short read: the read error that ended the data early, or null
  // when the data simply ended.
  virtual const starmap::Status* readError() const { return nullptr; }
};

// A buffered stream over an open file.
class FileStream : public ByteStream {
 public:
  // The buffer is no larger than a file of the length that `file` has
  // now needs (at least 4 KiB, at most 256 KiB).
  explicit FileStream(platform::File& file);
  std::size_t read(std::uint8_t* buffer, std::size_t size) override;
  const starmap::Status* readError() const override {
    return failed_ ? &error_ : nullptr;
  }

 private:
  static constexpr std::size_t BUFFER_SIZE = std::size_t{256} * 1024;
  static constexpr std::size_t MIN_BUFFER_SIZE = std::size_t{4} * 1024;
  platform::File& file_;
  std::size_t bufferSize_ = BUFFER_SIZE;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool finished_ = false;  // end of file or a read error was met
  bool failed_ = false;    // it was a read error, told by error_
  starmap::Status error_;
};

// A stream over bytes in memory, for tests.
class MemoryStream : public ByteStream {
 public:
  MemoryStream(const void* data, std::size_t size)
      : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
  std::size_t read(std::uint8_t* buffer, std::size_t size) override;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// How a walk of the inbox ended.
enum class InboxEnd {
  COMPLETE,         // the guide section ended with 0 to 7 bytes left
  MISSING_HEADER,   // fewer than 8 bytes in the file
  WRONG_HEADER,     // the first 8 bytes are not "STARMAP_"
  MISSING_ENTRY,    // fewer than 8 bytes where a starmap key or the marker
                    // should begin
  MISSING_LABEL,    // a starmap item's label cut short
  MISSING_COMMENT,  // a guide item's comment cut short
  STOPPED,          // the visitor stopped the walk
};

// Receives the fields of the inbox from walkInbox, in file order. Each call
// returns before the walk reads on.
class InboxVisitor {
 public:
  virtual ~InboxVisitor() = default;
  // The header was "STARMAP_": the starmap section begins.
  virtual void starmapSection() {}
  // One whole starmap item (key 8 bytes, label 24). False stops the walk.
  virtual bool starmapItem(const std::uint8_t* key,
                           const std::uint8_t* label) = 0;
  // The guide marker was read: the guide section begins.
  virtual void guideSection() {}
  // One whole guide item (key 8 bytes, comment 76). False stops the walk.
  virtual bool guideItem(const std::uint8_t* key,
                         const std::uint8_t* comment) = 0;
};

// Takes every item and keeps nothing, for a walk whose InboxWalk alone is
// wanted: the counts and where the walk ended.
class IgnoringVisitor : public InboxVisitor {
 public:
  bool starmapItem(const std::uint8_t*, const std::uint8_t*) override {
    return true;
  }
  bool guideItem(const std::uint8_t*, const std::uint8_t*) override {
    return true;
  }
};

// Where and how a walk ended.
struct InboxWalk {
  InboxEnd end = InboxEnd::COMPLETE;
  std::int64_t starmapItems = 0;   // whole starmap items handed on
  std::int64_t guideItems = 0;     // whole guide items handed on
  bool guideSectionFound = false;  // the guide marker was read
  // Bytes of the header (also a wrong one), the whole items and the marker:
  // where the bytes that belong to no whole field begin.
  std::int64_t wholeLength = 0;
  // Every byte read, a field cut short or the ignored tail included.
  std::int64_t readLength = 0;
};

// The one walk of the inbox layout, from its first byte: tests the header
// and the marker and hands every whole item to `visitor`. Reads the stream
// only forward and stops at the first short read, a wrong header, or a
// visitor that returns false.
InboxWalk walkInbox(ByteStream& inbox, InboxVisitor& visitor);

// True when a walk that ended so found the inbox incomplete (the run's
// importFailed): a missing header or any field cut short.
bool inboxIncomplete(InboxEnd end);

// The reader's console message for a walk that ended so, "" when none.
const char* inboxEndMessage(InboxEnd end);

// What one starmap item did, as the import decided it.
struct StarmapItemEffect {
  const std::uint8_t* key;    // the item's 8 key bytes
  const std::uint8_t* label;  // the item's 24 label bytes
  // The record of entriesO1 that the lookup found, or nullptr, and its
  // label as it was before the item (the item may have cleared it).
  const StarmapEntry* section2;
  std::uint8_t section2Label[LABEL_SIZE];
  const StarmapEntry* section1;  // the record of entries1 found, or nullptr
  bool added;                    // appended to entriesN1
  ItemShown shown;               // the lines it took, as the import decided
};

// What one guide item did.
struct GuideItemEffect {
  const std::uint8_t* key;      // the item's 8 key bytes
  const std::uint8_t* comment;  // the item's 76 comment bytes
  std::int64_t cleared;         // records of entriesGO1 it cleared
  bool added;                   // appended to entriesG1
  ItemShown shown;              // the lines it took, as the import decided
};

// Told the effect of every item that the import applied, in inbox order,
// each right after the item was applied: for dry runs that report item by
// item. The pointers are valid only during the call.
class ImportObserver {
 public:
  virtual ~ImportObserver() = default;
  virtual void starmapItemApplied(const StarmapItemEffect& effect) = 0;
  virtual void guideItemApplied(const GuideItemEffect& effect) = 0;
};

// Walks the inbox from its first byte: tests the header, hands each whole
// starmap item to importStarmapItem and each whole guide item to
// importGuideItem, prints the section and truncation messages, and sets
// state.importFailed when a field is cut short (cleared otherwise, also
// after a wrong header), then OK. OUT_OF_MEMORY when an import could not
// grow a table; the reading stops there. READ_FAILED, with the OS's reason
// in `detail`, its message printed and state.importFailed set, when
// reading the inbox failed: an error is never taken for the end of the
// data.
starmap::Status readInbox(RunState& state, ByteStream& inbox);

// readInbox that also tells `observer` (when not nullptr) the effect of
// each item and leaves in `walk` where and how the walk ended.
starmap::Status readInbox(RunState& state, ByteStream& inbox,
                          ImportObserver* observer, InboxWalk& walk);
