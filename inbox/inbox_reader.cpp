// The inbox reader: header, starmap section, guide section.
#include "inbox/inbox_reader.h"

#include <algorithm>
#include <cstring>

#include "inbox/guide_import.h"
#include "inbox/starmap_import.h"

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

InboxOutcome readInbox(RunState& state, ByteStream& inbox) {
  Console& console = state.console;
  state.importFailed = false;
  bool guideSectionFound = false;
  std::uint8_t key[KEY_SIZE];
  std::uint8_t label[LABEL_SIZE];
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
  while (!guideSectionFound) {
    if (inbox.read(key, KEY_SIZE) < KEY_SIZE) {
      state.importFailed = true;
      console.print("It looks like inbox.zip is incomplete. (Missing entry)\n");
      return InboxOutcome::READ;
    }
    if (std::memcmp(key, GUIDE_MARKER, KEY_SIZE) == 0) {
      console.print("Importing guide entries.\n");
      guideSectionFound = true;
      break;
    }
    if (inbox.read(label, LABEL_SIZE) < LABEL_SIZE) {
      state.importFailed = true;
      console.print("It looks like inbox.zip is incomplete. (Missing label)\n");
      return InboxOutcome::READ;
    }
    if (!importStarmapItem(state, key, label))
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
