// The dry run behind check: the tool's own load, reader and imports on
// tables that are never saved.
#include "files/check.h"

#include <cstdint>
#include <string_view>

#include "files/text_format.h"
#include "inbox/guide_import.h"
#include "inbox/inbox_reader.h"
#include "inbox/run_state.h"
#include "inbox/starmap_import.h"
#include "output/console.h"
#include "output/messages.h"
#include "platform/platform.h"
#include "store/record.h"
#include "store/store_file.h"
#include "store/table.h"

namespace {

std::string n(std::int64_t value) { return std::to_string(value); }

// A run message as quoted in the report: without its line break.
std::string quotedMessage(std::string_view message) {
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  return quoted(message);
}

template <typename Record>
std::int64_t countIf(const EntryTable<Record>& table,
                     bool (*test)(const Record&)) {
  std::int64_t count = 0;
  for (std::int64_t i = 0; i < table.count; ++i) {
    if (test(table.records[i])) ++count;
  }
  return count;
}

template <typename Record>
bool clearedRecord(const Record& record) {
  return isCleared(record);
}

template <typename Record>
bool removedRecord(const Record& record) {
  return keyBytesEqual(record.key, REMOVED_MARKER);
}

template <typename Record>
std::string sectionLine(int section, const EntryTable<Record>& table) {
  return "  section " + n(section) + ": " + n(table.count) +
         (table.count == 1 ? " record, " : " records, ") +
         n(countIf(table, clearedRecord<Record>)) + " cleared, " +
         n(countIf(table, removedRecord<Record>)) + " keyed \"Removed:\"\n";
}

// Reports one store as the load left it; true when it was loaded.
template <typename Record>
bool reportStore(const char* path, const LoadResult& loaded,
                 const EntryTable<Record>& section1,
                 const EntryTable<Record>& section2, std::string& report,
                 std::string& stopMessage) {
  std::string name = path;
  switch (loaded.outcome) {
    case LoadOutcome::MISSING:
      report += name + ": missing\n";
      break;
    case LoadOutcome::DAMAGED:
      report += name + ": damaged: " + loaded.detail + "\n";
      break;
    case LoadOutcome::OUT_OF_MEMORY:
      report += name + ": not enough memory to load it\n";
      break;
    case LoadOutcome::LOADED:
      break;
  }
  if (loaded.outcome != LoadOutcome::LOADED) {
    stopMessage = storeStopMessage(path, loaded);
    return false;
  }
  // The load reads whole records only; the length says what it left.
  std::int64_t length = 0;
  platform::File file;
  platform::OsError error;
  if (platform::openForReading(path, file, error)) {
    platform::fileLength(file, length, error);
  }
  if (length == 0) {
    report += name + ": sound, an empty store (0 bytes)\n";
    return true;
  }
  std::int64_t inRecords =
      STORE_HEADER_SIZE + (section1.count + section2.count) *
                         static_cast<std::int64_t>(sizeof(Record));
  report += name + ": sound\n";
  report += sectionLine(1, section1);
  report += sectionLine(2, section2);
  report += "  bytes in no record: " + n(length - inRecords) + "\n";
  return true;
}

// The reader's fields go to the run's imports (when both stores loaded),
// and each starmap item's outcome is told apart for the report.
class CheckVisitor : public InboxVisitor {
 public:
  CheckVisitor(RunState& state, bool importing)
      : state_(state), importing_(importing) {}

  bool starmapItem(const std::uint8_t* key,
                   const std::uint8_t* label) override {
    if (!importing_) return true;
    // The import drops an item whose section-2 lookup lands on a record
    // that is already cleared; any other item not added is a duplicate.
    StarmapStore& starmap = state_.starmap;
    const StarmapEntry* found =
        findNear(starmap.entriesO1, key, starmap.searchKey);
    bool supersededBefore = found != nullptr && isCleared(*found);
    std::int64_t added = state_.labelsImported;
    if (!importStarmapItem(state_, key, label)) return false;
    if (state_.labelsImported == added) {
      ++(supersededBefore ? labelsDropped : labelDuplicates);
    }
    return true;
  }

  bool guideItem(const std::uint8_t* key,
                 const std::uint8_t* comment) override {
    return !importing_ || importGuideItem(state_, key, comment);
  }

  std::int64_t labelDuplicates = 0;
  std::int64_t labelsDropped = 0;

 private:
  RunState& state_;
  bool importing_;
};

// Passes the bytes of `inner` on and keeps the first 8, for a report on a
// wrong header.
class HeadKeepingStream : public ByteStream {
 public:
  explicit HeadKeepingStream(ByteStream& inner) : inner_(inner) {}
  const platform::OsError* readError() const override {
    return inner_.readError();
  }
  std::size_t read(std::uint8_t* buffer, std::size_t size) override {
    std::size_t got = inner_.read(buffer, size);
    for (std::size_t i = 0; i < got && kept_ < sizeof head; ++i) {
      head[kept_++] = buffer[i];
    }
    return got;
  }

  std::uint8_t head[8] = {};

 private:
  ByteStream& inner_;
  std::size_t kept_ = 0;
};

void reportInbox(const InboxWalk& walk, std::int64_t length,
                 const std::uint8_t* header, std::string& report) {
  std::string name = INBOX_PATH;
  std::string at = " at byte " + n(walk.wholeLength);
  std::int64_t cut = walk.readLength - walk.wholeLength;
  switch (walk.end) {
    case InboxEnd::MISSING_HEADER:
      report += name + ": cut short: " + n(length) +
                " bytes, too few for the 8-byte header\n";
      return;
    case InboxEnd::WRONG_HEADER:
      report += name + ": wrong header \"" + escapeText(header, 8) +
                "\", so nothing after it is read\n";
      report += "  bytes not read: " + n(length - walk.wholeLength) + "\n";
      return;
    case InboxEnd::MISSING_ENTRY:
      report += name + ": cut short" + at + ": " + n(cut) +
                " of the 8 bytes where the next starmap key or the guide "
                "marker would begin\n";
      break;
    case InboxEnd::MISSING_LABEL:
      report += name + ": cut short" + at + ": the starmap item there has " +
                n(cut) + " of its 32 bytes\n";
      break;
    case InboxEnd::MISSING_COMMENT:
      report += name + ": cut short" + at + ": the guide item there has " +
                n(cut) + " of its 84 bytes\n";
      break;
    case InboxEnd::COMPLETE:
      report += name + ": complete\n";
      break;
    case InboxEnd::STOPPED:
      report += name + ": read up to byte " + n(walk.wholeLength) +
                ", where memory for the tables ran out\n";
      break;
  }
  report += "  starmap items: " + n(walk.starmapItems) + "\n";
  if (walk.guideSectionFound) {
    std::int64_t marker = walk.wholeLength -
                          walk.guideItems * std::int64_t{sizeof(GuideEntry)} -
                          std::int64_t{KEY_SIZE};
    report += "  guide marker: at byte " + n(marker) + "\n";
    report += "  guide items: " + n(walk.guideItems) + "\n";
  } else {
    report += "  guide marker: none\n";
  }
  if (walk.end == InboxEnd::COMPLETE) {
    report += "  ignored tail bytes: " + n(cut) + "\n";
  }
}

// Counts of the tables before the inbox is read, for the differences.
struct Before {
  std::int64_t clearedO1 = 0;
  std::int64_t clearedGO1 = 0;
};

// What the imports did, and what the save would drop when it runs.
void reportWork(const RunState& state, const CheckVisitor& visitor,
                const InboxWalk& walk, const Before& before, bool saves,
                std::string& report) {
  const StarmapTable& entriesO1 = state.starmap.entriesO1;
  const GuideTable& entriesGO1 = state.guide.entriesGO1;
  report += "  labels added: " + n(state.labelsImported) + "\n";
  report +=
      "  duplicates (key already in section 1): " + n(visitor.labelDuplicates) +
      "\n";
  report += "  dropped (section-2 record already superseded): " +
            n(visitor.labelsDropped) + "\n";
  report +=
      "  replacements (section-2 labels superseded): " +
      n(countIf(entriesO1, clearedRecord<StarmapEntry>) - before.clearedO1) +
      "\n";
  report += "  comments added: " + n(state.commentsImported) + "\n";
  report += "  duplicate comments (already in section 1): " +
            n(walk.guideItems - state.commentsImported) + "\n";
  report +=
      "  section-2 comments cleared: " +
      n(countIf(entriesGO1, clearedRecord<GuideEntry>) - before.clearedGO1) +
      "\n";
  if (!saves) return;
  report += "  records the save would drop: " +
            n(countIf(entriesO1, droppedAtSave<StarmapEntry>)) +
            " of starmap section 2, " +
            n(countIf(entriesGO1, droppedAtSave<GuideEntry>)) +
            " of guide section 2\n";
}

// "A run would ...": how the run would end after reading the inbox.
// Returns true when it would save.
bool reportEnd(InboxEnd end, std::string& report) {
  const char* message = inboxEndMessage(end);
  if (end == InboxEnd::STOPPED) message = OUT_OF_MEMORY_MESSAGE;
  if (end == InboxEnd::STOPPED || inboxIncomplete(end)) {
    report += "A run would end with " + quotedMessage(message) +
              " and save nothing.\n";
    return false;
  }
  if (end == InboxEnd::WRONG_HEADER) {
    report += "A run would print " + quotedMessage(message) +
              " and save both stores.\n";
  } else {
    report += "A run would import the whole inbox and save both stores.\n";
  }
  return true;
}

}  // namespace

int checkWorkingDirectory(std::string& report) {
  Console console = Console::discarding();
  RunState state(console);
  state.labelsLog.disabled = true;
  state.duplicatesLog.disabled = true;
  state.commentsLog.disabled = true;

  std::string stopMessage;
  bool starmapLoaded = reportStore(
      STARMAP_STORE_PATH, loadStore(state.starmap), state.starmap.entries1,
      state.starmap.entriesO1, report, stopMessage);
  std::string guideStop;
  bool guideLoaded = reportStore(GUIDE_STORE_PATH, loadStore(state.guide),
                                 state.guide.entriesG1, state.guide.entriesGO1,
                                 report, guideStop);
  if (stopMessage.empty()) stopMessage = guideStop;
  // The run stops before the inbox unless both stores loaded; the inbox is
  // then only walked, for its own report.
  bool importing = starmapLoaded && guideLoaded;

  platform::File inboxFile;
  platform::OsError error;
  if (!platform::openForReading(INBOX_PATH, inboxFile, error)) {
    report += std::string(INBOX_PATH) + ": missing\n";
    if (importing) stopMessage = INBOX_MISSING_MESSAGE;
    report += std::string("A run would ") + (importing ? "end" : "stop") +
              " with " + quotedMessage(stopMessage) + " and save nothing.\n";
    return 1;
  }
  std::int64_t length = 0;
  platform::fileLength(inboxFile, length, error);
  Before before{countIf(state.starmap.entriesO1, clearedRecord<StarmapEntry>),
                countIf(state.guide.entriesGO1, clearedRecord<GuideEntry>)};
  CheckVisitor visitor(state, importing);
  FileStream file(inboxFile);
  HeadKeepingStream stream(file);
  InboxWalk walk = walkInbox(stream, visitor);
  // A failed read is no end of the inbox: what a run would count there
  // is unknown.
  if (const platform::OsError* readError = stream.readError()) {
    report += std::string(INBOX_PATH) + ": could not be read after byte " +
              n(walk.readLength) + ": " + readError->message + "\n";
    report +=
        "A run would " + std::string(importing ? "end" : "stop") + " with " +
        quotedMessage(importing ? inboxReadErrorMessage(readError->message)
                                : stopMessage) +
        " and save nothing.\n";
    return 1;
  }
  reportInbox(walk, length, stream.head, report);
  if (!importing) {
    report += "A run would stop with " + quotedMessage(stopMessage) +
              " and save nothing.\n";
    return 1;
  }
  bool saves = reportEnd(walk.end, report);
  if (walk.end != InboxEnd::STOPPED) {
    reportWork(state, visitor, walk, before, saves, report);
  }
  return saves ? 0 : 1;
}
