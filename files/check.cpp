// The report of check: a dry run's findings and outcomes, in counts.
#include "files/check.h"

#include <cstdint>

#include "files/dry_run.h"
#include "files/text_format.h"
#include "inbox/inbox_reader.h"
#include "inbox/run_state.h"
#include "platform/platform.h"
#include "store/parallel.h"
#include "store/record.h"
#include "store/store_file.h"
#include "store/table.h"

using starmap::StatusKind;

namespace {

std::string n(std::int64_t value) { return std::to_string(value); }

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

// The counts of one section that the report gives.
struct SectionCounts {
  std::int64_t records = 0;
  std::int64_t cleared = 0;
  std::int64_t removed = 0;
};

template <typename Record>
SectionCounts countSection(const EntryTable<Record>& table) {
  // One pass over the records for both counts.
  SectionCounts counts;
  counts.records = table.count;
  for (std::int64_t i = 0; i < table.count; ++i) {
    counts.cleared += clearedRecord(table.records[i]) ? 1 : 0;
    counts.removed += removedRecord(table.records[i]) ? 1 : 0;
  }
  return counts;
}

std::string sectionLine(int section, const SectionCounts& counts) {
  return "  section " + n(section) + ": " + n(counts.records) +
         (counts.records == 1 ? " record, " : " records, ") +
         n(counts.cleared) + " cleared, " + n(counts.removed) +
         " keyed \"Removed:\"\n";
}

// A store as the load left it, for its report: the section counts are
// taken before the import changes a record.
struct StoreCounts {
  SectionCounts section1;
  SectionCounts section2;
};

// Reports one store as the load left it.
template <typename Record>
void reportStore(const DryRun& dry, const StoreFound& store,
                 const StoreCounts& counts, std::string& report) {
  bool missing = store.loaded.kind == StatusKind::MISSING;
  std::string name =
      reportedPath(dry, store.path, store.native, store.foundAs, missing);
  switch (store.loaded.kind) {
    case StatusKind::MISSING:
      report += name + "\n";
      return;
    case StatusKind::DAMAGED:
      report += name + ": damaged: " + store.loaded.detail + "\n";
      return;
    case StatusKind::OUT_OF_MEMORY:
      report += name + ": not enough memory to load it\n";
      return;
    case StatusKind::OK:
    // Kinds that a load does not return.
    case StatusKind::READ_FAILED:
    case StatusKind::SAVE_FAILED:
    case StatusKind::OS_FAILED:
    case StatusKind::IN_USE:
    case StatusKind::LOCK_FAILED:
      break;
  }
  // A save renames a new file over this name only: the other names keep
  // the old store.
  std::string links = store.names > 1
                          ? ", " + n(static_cast<std::int64_t>(store.names)) +
                                " names (hard links): a run replaces this name "
                                "only"
                          : "";
  // The load reads whole records only; the length says what it left.
  if (store.length == 0 && store.lengthError.empty()) {
    report += name + ": sound, an empty store (0 bytes)" + links + "\n";
    return;
  }
  std::int64_t inRecords =
      STORE_HEADER_SIZE + (counts.section1.records + counts.section2.records) *
                              static_cast<std::int64_t>(sizeof(Record));
  report += name + ": sound" + links + "\n";
  report += sectionLine(1, counts.section1);
  report += sectionLine(2, counts.section2);
  if (!store.lengthError.empty()) {
    report += "  bytes in no record: unknown, its length could not be read (" +
              store.lengthError + ")\n";
    return;
  }
  report += "  bytes in no record: " + n(store.length - inRecords) + "\n";
}

// Tells the outcomes of the items apart, as the run shows them or not.
class CountingObserver : public ImportObserver {
 public:
  void starmapItemApplied(const StarmapItemEffect& e) override {
    if (e.section2 && e.section2Label[0] == 0) {
      ++dropped;  // its section-2 record was already cleared
      return;
    }
    // What the item does to section 2 is counted apart from what becomes
    // of it: an item that supersedes a record is added or a duplicate too.
    // Whether the run shows it is as the import decided.
    if (e.section2) ++(e.shown.console ? replaced : confirmed);
    if (e.section1) {
      ++(e.shown.duplicatesLog ? duplicatesLogged : duplicatesSame);
    }
  }
  void guideItemApplied(const GuideItemEffect& e) override {
    if (!e.added) ++commentDuplicates;
    commentsCleared += e.cleared;
  }

  std::int64_t dropped = 0;
  std::int64_t replaced = 0;          // "... has been replaced by ..."
  std::int64_t confirmed = 0;         // the same label: not shown
  std::int64_t duplicatesLogged = 0;  // a line in duplicates.err
  std::int64_t duplicatesSame = 0;    // the same label: no line
  std::int64_t commentDuplicates = 0;
  std::int64_t commentsCleared = 0;
};

void reportInbox(const DryRun& dry, std::string& report) {
  const InboxWalk& walk = dry.walk;
  std::string name =
      reportedPath(dry, INBOX_PATH, dry.inboxNative, dry.inboxFoundAs, false);
  // A failed read is no end of the inbox: what a run would count there is
  // unknown.
  if (!dry.readError.empty()) {
    report += name + ": could not be read after byte " + n(walk.readLength) +
              ": " + dry.readError + "\n";
    return;
  }
  std::string at = " at byte " + n(walk.wholeLength);
  std::int64_t cut = walk.readLength - walk.wholeLength;
  switch (walk.end) {
    case InboxEnd::MISSING_HEADER:
      report += name + ": cut short: " + n(dry.inboxLength) +
                " bytes, too few for the 8-byte header\n";
      return;
    case InboxEnd::WRONG_HEADER:
      report += name + ": wrong header \"" + escapeText(dry.inboxHead, 8) +
                "\", so nothing after it is read\n";
      report +=
          "  bytes not read: " + n(dry.inboxLength - walk.wholeLength) + "\n";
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

// The logs that a run would refuse, as another name of one of its files:
// a run says "Could not create <log>." and writes no line to it.
void reportRefusedLogs(const RunState& state, std::string& report) {
  for (const RunLog* log :
       {&state.labelsLog, &state.duplicatesLog, &state.commentsLog}) {
    if (log->refusedAs == nullptr) continue;
    report += std::string(log->fileName) + ": the same file as " +
              log->refusedAs + "; a run would not create it\n";
  }
}

// " (a with <shownWords>, <shownWhere>; b with <silentWords>)" when some of
// a count are not shown by the run, "" when all are.
std::string whyNotShown(std::int64_t shown, const char* shownWords,
                        std::int64_t silent, const char* silentWords) {
  if (silent == 0) return "";
  if (shown == 0) return " (all " + std::string(silentWords) + ")";
  return " (" + n(shown) + " " + shownWords + "; " + n(silent) + " " +
         silentWords + ")";
}

// " (not shown by the run)" for a count of things the run never shows.
std::string silentCount(std::int64_t count) {
  return count == 0 ? "" : " (not shown by the run)";
}

// What the imports did, and what the save would leave out when it runs.
void reportWork(const RunState& state, const CountingObserver& seen, bool saves,
                std::string& report) {
  const StarmapTable& entriesO1 = state.starmap.entriesO1;
  const GuideTable& entriesGO1 = state.guide.entriesGO1;
  report += "  labels added: " + n(state.labelsImported) + "\n";
  report += "  duplicates (key already in section 1): " +
            n(seen.duplicatesLogged + seen.duplicatesSame) +
            whyNotShown(
                seen.duplicatesLogged, "with another label, in duplicates.err",
                seen.duplicatesSame, "with the same label, not logged") +
            "\n";
  report += "  dropped (section-2 record already cleared): " + n(seen.dropped) +
            silentCount(seen.dropped) + "\n";
  report += "  section-2 labels superseded (by labels added or duplicates): " +
            n(seen.replaced + seen.confirmed) +
            whyNotShown(
                seen.replaced, "replaced with another label, shown by the run",
                seen.confirmed, "confirmed with the same label, not shown") +
            "\n";
  report += "  comments added: " + n(state.commentsImported) + "\n";
  report += "  duplicate comments (already in section 1): " +
            n(seen.commentDuplicates) + silentCount(seen.commentDuplicates) +
            "\n";
  report += "  section-2 comments cleared: " + n(seen.commentsCleared) +
            silentCount(seen.commentsCleared) + "\n";
  if (!saves) return;
  report += "  records the save would leave out: " +
            n(countIf(entriesO1, droppedAtSave<StarmapEntry>)) +
            " of starmap section 2, " +
            n(countIf(entriesGO1, droppedAtSave<GuideEntry>)) +
            " of guide section 2\n";
}

// The stores in DIR itself, where it has no data directory: DIR is then
// most likely the data directory, and its parent the one to check.
void reportStoresBeside(const DryRun& dry, std::string& report) {
  if (dry.storesBeside.empty()) return;
  std::string names = dry.storesBeside[0];
  if (dry.storesBeside.size() > 1) {
    names += std::string(" and ") + dry.storesBeside[1];
  }
  // A plain name's parent is the working directory; any other DIR's is
  // DIR with ".." under it.
  const std::string& dir = dry.dir;
  bool plainName = !dir.empty() && dir != "." && dir != ".." &&
                   dir.find_first_of("/\\:") == std::string::npos;
  std::string parent = plainName ? "." : platform::nativePathUnder(dir, "..");
  report += (dir.empty() ? std::string("The working directory") : dir) +
            " holds " + names +
            " but no data directory: check DIR wants the directory that "
            "holds data; try \"starmap-files check " +
            parent + "\".\n";
}

}  // namespace

int checkWorkingDirectory(const std::string& dir, std::string& report) {
  DryRun dry;
  dry.dir = dir;
  loadDry(dry);
  const RunState& state = dry.state;
  StoreCounts starmapCounts;
  StoreCounts guideCounts;
  // Section 1 of the starmap store, by far the largest, is counted on a
  // second thread while the inbox is imported: the import only reads it.
  // The others are counted here first, as the import changes them.
  // Without a thread section 1 is counted after the import, which left it
  // as it was.
  BackgroundWork section1Count;
  section1Count.start([&starmapCounts, &state] {
    starmapCounts.section1 = countSection(state.starmap.entries1);
  });
  starmapCounts.section2 = countSection(state.starmap.entriesO1);
  guideCounts.section1 = countSection(state.guide.entriesG1);
  guideCounts.section2 = countSection(state.guide.entriesGO1);
  CountingObserver seen;
  importDry(dry, &seen);
  section1Count.join();
  reportStore<StarmapEntry>(dry, dry.starmap, starmapCounts, report);
  reportStore<GuideEntry>(dry, dry.guide, guideCounts, report);
  if (dry.inboxFound) {
    reportInbox(dry, report);
  } else {
    report += reportedPath(dry, INBOX_PATH, dry.inboxNative, "", true) + "\n";
  }
  reportRefusedLogs(state, report);
  bool saves = false;
  report += runEnding(dry, saves);
  reportStoresBeside(dry, report);
  if (dry.importing && dry.inboxFound && dry.readError.empty() &&
      !dry.outOfMemory) {
    reportWork(state, seen, saves, report);
  }
  // A length that could not be read leaves the report short of a fact.
  if (dryRunFailed(dry) || !dry.starmap.lengthError.empty() ||
      !dry.guide.lengthError.empty()) {
    return DRY_RUN_FAILED;
  }
  return saves ? RUN_WOULD_SAVE : RUN_WOULD_NOT_SAVE;
}
