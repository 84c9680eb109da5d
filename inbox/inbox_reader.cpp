// The inbox reader: header, starmap section, guide section.
#include "inbox/inbox_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "inbox/guide_import.h"
#include "inbox/starmap_import.h"
#include "store/table.h"

std::size_t FileStream::read(std::uint8_t* buffer, std::size_t size) {
  std::size_t delivered = 0;
  while (delivered < size) {
    if (begin_ == end_) {
      if (finished_) break;
      std::size_t got = 0;
      platform::OsError error;
      bool ok =
          platform::readFully(file_, buffer_.get(), BUFFER_SIZE, got, error);
      // A short block means the end of the file or a read error: either way
      // nothing after it is read.
      if (!ok || got < BUFFER_SIZE) finished_ = true;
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

// Starmap items are read and looked up in batches of this many.
constexpr std::int64_t STARMAP_BATCH = std::int64_t{1} << 18;

enum class SectionEnd {
  GUIDE_MARKER,
  MISSING_ENTRY,
  MISSING_LABEL,
  OUT_OF_MEMORY
};

// Reads the starmap items up to the guide marker or a truncation, and
// imports each in inbox order. Items are gathered in batches whose lookups
// are done together (findNearMany) before the batch is imported; as the
// import changes no key of the searched tables, every item sees the
// lookups, and the console and logs the lines, that it would one at a time.
// A batch ended by a truncation is imported before the truncation is told.
SectionEnd readStarmapSection(RunState& state, ByteStream& inbox) {
  StarmapStore& store = state.starmap;
  // The batched lookups need sorted tables, as a load leaves them; without
  // them (or without memory for a batch) each item is looked up alone.
  std::unique_ptr<StarmapEntry[]> batch;
  std::unique_ptr<std::int64_t[]> found;
  if (isSortedByKey(store.entriesO1) && isSortedByKey(store.entries1)) {
    batch.reset(new (std::nothrow) StarmapEntry[STARMAP_BATCH]);
    found.reset(new (std::nothrow) std::int64_t[2 * STARMAP_BATCH]);
  }
  StarmapEntry single;
  bool batched = batch && found;
  StarmapEntry* items = batched ? batch.get() : &single;
  std::int64_t room = batched ? STARMAP_BATCH : 1;

  for (;;) {
    std::int64_t n = 0;
    bool ended = false;
    SectionEnd end = SectionEnd::GUIDE_MARKER;
    while (n < room) {
      StarmapEntry& item = items[n];
      if (inbox.read(item.key, KEY_SIZE) < KEY_SIZE) {
        ended = true;
        end = SectionEnd::MISSING_ENTRY;
        break;
      }
      if (std::memcmp(item.key, GUIDE_MARKER, KEY_SIZE) == 0) {
        ended = true;
        break;
      }
      if (inbox.read(item.label, LABEL_SIZE) < LABEL_SIZE) {
        ended = true;
        end = SectionEnd::MISSING_LABEL;
        break;
      }
      ++n;
    }
    bool looked = batched && n > 1 &&
                  findNearMany(store.entriesO1, items, n, found.get()) &&
                  findNearMany(store.entries1, items, n, found.get() + n);
    for (std::int64_t i = 0; i < n; ++i) {
      bool imported;
      if (looked) {
        std::int64_t r = found[i];
        std::int64_t d = found[n + i];
        imported =
            applyStarmapItem(state, items[i].key, items[i].label,
                             r < 0 ? nullptr : &store.entriesO1.records[r],
                             d < 0 ? nullptr : &store.entries1.records[d]);
      } else {
        imported = importStarmapItem(state, items[i].key, items[i].label);
      }
      if (!imported) return SectionEnd::OUT_OF_MEMORY;
    }
    if (ended) return end;
  }
}

}  // namespace

InboxOutcome readInbox(RunState& state, ByteStream& inbox) {
  Console& console = state.console;
  state.importFailed = false;
  bool guideSectionFound = false;
  std::uint8_t key[KEY_SIZE];
  std::uint8_t comment[COMMENT_SIZE];

  std::uint8_t header[8];
  if (inbox.read(header, sizeof header) < sizeof header) {
    console.print("It looks like inbox.zip is incomplete. (Missing header)\n");
    state.importFailed = true;
    return InboxOutcome::READ;
  }
  if (std::memcmp(header, STARMAP_HEADER, sizeof header) != 0) {
    console.print(
        "It looks like inbox.zip is invalid or corrupt. (Header doesn't say "
        "'STARMAP_')\n");
    return InboxOutcome::READ;
  }

  console.print("Importing starmap entries.\n");
  switch (readStarmapSection(state, inbox)) {
    case SectionEnd::GUIDE_MARKER:
      console.print("Importing guide entries.\n");
      guideSectionFound = true;
      break;
    case SectionEnd::MISSING_ENTRY:
      state.importFailed = true;
      console.print("It looks like inbox.zip is incomplete. (Missing entry)\n");
      return InboxOutcome::READ;
    case SectionEnd::MISSING_LABEL:
      state.importFailed = true;
      console.print("It looks like inbox.zip is incomplete. (Missing label)\n");
      return InboxOutcome::READ;
    case SectionEnd::OUT_OF_MEMORY:
      return InboxOutcome::OUT_OF_MEMORY;
  }

  while (guideSectionFound) {
    if (inbox.read(key, KEY_SIZE) < KEY_SIZE) {
      guideSectionFound = false;  // 0 to 7 bytes left: the normal end
      continue;
    }
    if (inbox.read(comment, COMMENT_SIZE) < COMMENT_SIZE) {
      state.importFailed = true;
      console.print(
          "It looks like inbox.zip is missing part of the guide section.\n");
      return InboxOutcome::READ;
    }
    if (!importGuideItem(state, key, comment))
      return InboxOutcome::OUT_OF_MEMORY;
  }
  return InboxOutcome::READ;
}
