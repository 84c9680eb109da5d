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

namespace {

// The reader of a run: section messages, and each item to its import.
class ImportingVisitor : public InboxVisitor {
 public:
  explicit ImportingVisitor(RunState& state) : state_(state) {}
  void starmapSection() override {
    state_.console.print("Importing starmap entries.\n");
  }
  bool starmapItem(const std::uint8_t* key,
                   const std::uint8_t* label) override {
    return importStarmapItem(state_, key, label);
  }
  void guideSection() override {
    state_.console.print("Importing guide entries.\n");
  }
  bool guideItem(const std::uint8_t* key,
                 const std::uint8_t* comment) override {
    return importGuideItem(state_, key, comment);
  }

 private:
  RunState& state_;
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

InboxOutcome readInbox(RunState& state, ByteStream& inbox) {
  state.importFailed = false;
  ImportingVisitor visitor(state);
  InboxWalk walk = walkInbox(inbox, visitor);
  if (walk.end == InboxEnd::STOPPED) return InboxOutcome::OUT_OF_MEMORY;
  state.importFailed = inboxIncomplete(walk.end);
  state.console.print(inboxEndMessage(walk.end));
  return InboxOutcome::READ;
}
