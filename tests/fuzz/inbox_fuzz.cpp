// Fuzz target: arbitrary bytes as an inbox, read through the reader and
// both imports against small fixed stores, then merged and saved. Checks
// that importFailed is set exactly when a field was cut short, that only
// whole items of the inbox reach the tables, that the imports change the
// loaded records only by clearing section-2 records, that every table keeps
// 0 <= count <= capacity, and that the saved stores are the in-memory
// images: section 1 sorted, section 2 without cleared or "Removed:"
// records, loading again to the same records.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inbox/inbox_reader.h"
#include "inbox/merge.h"
#include "inbox/run_state.h"
#include "output/console.h"
#include "store/store_file.h"
#include "tests/fuzz/fixed_stores.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/store_saves.h"

using starmap::Status;
using starmap::StatusKind;

namespace {

using fuzz::check;
using store_saves::appendSorted;
using store_saves::storeImage;

// The console text of `message` (LF written as CR LF).
std::string onConsole(const std::string& message) {
  std::string out;
  appendWithCrLf(out, message);
  return out;
}

bool endsWith(const std::string& text, const std::string& tail) {
  // The size test comes first because the subtraction is unsigned and would wrap for a text
  // shorter than the tail.
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Each record after the import is the one loaded, or that record cleared
// (its first text byte zero).
bool changedOnlyByClearing(const fuzz::Records& before,
                           const fuzz::Records& after) {
  if (before.size() != after.size()) return false;
  for (std::size_t i = 0; i < before.size(); ++i) {
    std::string_view was = before[i];
    std::string_view now = after[i];
    // The key and the text after its first byte must be untouched: "Old ten" may become a zero
    // byte followed by "ld ten", and nothing else. A record that was already cleared when loaded
    // passes as equal.
    bool cleared = now[KEY_SIZE] == '\0' &&
                   fuzz::compareRecords(now.substr(0, KEY_SIZE),
                                        was.substr(0, KEY_SIZE)) == 0 &&
                   fuzz::compareRecords(now.substr(KEY_SIZE + 1),
                                        was.substr(KEY_SIZE + 1)) == 0;
    if (fuzz::compareRecords(now, was) != 0 && !cleared) return false;
  }
  return true;
}

bool allDifferent(const fuzz::Records& records) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Starting at i + 1 compares each pair once and no record with itself.
    for (std::size_t j = i + 1; j < records.size(); ++j) {
      if (fuzz::compareRecords(records[i], records[j]) == 0) return false;
    }
  }
  return true;
}

// The guide import by its rules, record by record: every equal section-2
// record cleared, an item equal to a section-1 record dropped, any other
// appended. Any faster lookup must give the same tables.
struct GuideModel {
  fuzz::Records section1;
  fuzz::Records section2;
};
// Works on its own copy of the model, one item at a time in inbox order. Section 1 grows on the
// way, so the second of two equal new items finds the first and is dropped.
GuideModel importGuideByRule(GuideModel model, const fuzz::Records& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string_view item = items[i];
    for (std::size_t j = 0; j < model.section2.size(); ++j) {
      // No break after a match, since section 2 may hold the same record twice and both must be
      // cleared.
      if (fuzz::compareRecords(model.section2[j], item) == 0) {
        model.section2.data(j)[KEY_SIZE] = '\0';
      }
    }
    // Decided after the clearing and apart from it: an item that section 1 already holds still
    // clears its equals in section 2.
    bool duplicate = false;
    for (std::size_t j = 0; j < model.section1.size(); ++j) {
      if (fuzz::compareRecords(model.section1[j], item) == 0) duplicate = true;
    }
    if (!duplicate) model.section1.append(item);
  }
  return model;
}

void checkTables(const RunState& state) {
  fuzz::checkTable(state.starmap.entries1, "0 <= count <= capacity: 1");
  fuzz::checkTable(state.starmap.entriesO1, "0 <= count <= capacity: O1");
  fuzz::checkTable(state.starmap.entriesN1, "0 <= count <= capacity: N1");
  fuzz::checkTable(state.guide.entriesG1, "0 <= count <= capacity: G1");
  fuzz::checkTable(state.guide.entriesGO1, "0 <= count <= capacity: GO1");
}

void importInbox(std::string_view bytes) {
  // Both stores are written anew for each input, because the merge at the end of an earlier run
  // saves over them.
  fuzz::putFile("data/starmap.bin", fuzz::fixedStarmapStore());
  fuzz::putFile("data/guide.bin", fuzz::fixedGuideStore());
  Console console = Console::memory();
  RunState state(console);
  check(loadStore(state.starmap).kind == StatusKind::OK &&
            loadStore(state.guide).kind == StatusKind::OK,
        "the fixed stores load");
  // recordsOf copies the bytes, so these four lists keep the state before the import while
  // readInbox changes the tables.
  const auto loaded1 = fuzz::recordsOf(state.starmap.entries1);
  const auto loadedO1 = fuzz::recordsOf(state.starmap.entriesO1);
  const auto loadedG1 = fuzz::recordsOf(state.guide.entriesG1);
  const auto loadedGO1 = fuzz::recordsOf(state.guide.entriesGO1);

  fuzz::InboxModel model = fuzz::modelInbox(bytes);
  // Starts at the opposite of the expected value, so a reader that never touches the flag fails
  // the check below.
  state.importFailed = !model.cutShort;  // the reader must set or clear it
  MemoryStream stream(bytes.data(), bytes.size());
  check(readInbox(state, stream).ok(), "small tables can always grow");
  checkTables(state);
  check(state.importFailed == model.cutShort,
        "importFailed is set exactly when a field was cut short");
  const std::string& shown = console.captured();
  if (!model.finalMessage.empty()) {
    // Only the end is compared, as the reader may print other lines before its last message.
    check(endsWith(shown, onConsole(model.finalMessage)),
          "the reader ends with the message of its truncation or header");
  }
  if (model.headerValid) {
    // rfind with position 0 can match only at the start, so this is a prefix test.
    check(shown.rfind("Importing starmap entries.\r\n", 0) == 0,
          "a valid header starts the starmap section");
  }

  // Only whole items of the inbox reach the tables, in inbox order.
  auto added1 = fuzz::recordsOf(state.starmap.entriesN1);
  auto afterG1 = fuzz::recordsOf(state.guide.entriesG1);
  // The size is compared first: part() and the unsigned subtraction below both rely on afterG1
  // being no shorter than loadedG1.
  check(afterG1.size() >= loadedG1.size() &&
            afterG1.part(0, loadedG1.size()) == loadedG1,
        "entriesG1 keeps its loaded records in front");
  fuzz::Records addedG1 =
      afterG1.part(loadedG1.size(), afterG1.size() - loadedG1.size());
  check(state.labelsImported == state.starmap.entriesN1.count,
        "labelsImported counts entriesN1");
  check(state.commentsImported == static_cast<std::int64_t>(addedG1.size()),
        "commentsImported counts the comments appended");
  // A subsequence rather than equality, since the import may drop items; what it keeps must be
  // unaltered and in order.
  check(fuzz::isSubsequence(added1, model.stars),
        "entriesN1 holds starmap items of the inbox, in order");
  check(fuzz::isSubsequence(addedG1, model.notes),
        "entriesG1 gains guide items of the inbox, in order");
  // Reads as an implication: if the loaded records all differ, the records after the import must
  // all differ as well.
  check(allDifferent(afterG1) || !allDifferent(loadedG1),
        "no guide item is appended twice or beside an equal record");
  GuideModel byRule = importGuideByRule({loadedG1, loadedGO1}, model.notes);
  check(afterG1 == byRule.section1 &&
            fuzz::recordsOf(state.guide.entriesGO1) == byRule.section2,
        "the guide tables are those the guide import's rules give");
  check(fuzz::recordsOf(state.starmap.entries1) == loaded1,
        "the import leaves entries1 as loaded");
  check(changedOnlyByClearing(loadedO1,
                              fuzz::recordsOf(state.starmap.entriesO1)) &&
            changedOnlyByClearing(loadedGO1,
                                  fuzz::recordsOf(state.guide.entriesGO1)),
        "section-2 records change only by being cleared");
  // Nothing is merged after a cut inbox. A wrong header does not return here: its import did not
  // fail, so the stores are still merged and saved, with no new items.
  if (state.importFailed) return;

  // What section 1 must hold after the save, in no particular order; sameRecords compares it below
  // without regard to order.
  fuzz::Records merged1 = loaded1;
  for (std::size_t i = 0; i < added1.size(); ++i) merged1.append(added1[i]);
  // Taken after the import but before the merge, so that the clearings are included and the saved
  // section 2 can be compared with what the merge was given.
  const auto importedO1 = fuzz::recordsOf(state.starmap.entriesO1);
  const auto importedGO1 = fuzz::recordsOf(state.guide.entriesGO1);
  // The table that the save's merge stands for, built as it once was.
  StarmapTable whole;
  StarmapTable newOnes;
  // Must run before mergeAndSave: of entriesN1 only the count and capacity are checked to survive
  // the merge, so its records are copied into newOnes while they are still those of the import.
  check(reserveTable(whole, state.starmap.entries1.capacity) &&
            appendEntries(whole, state.starmap.entries1.records,
                          state.starmap.entries1.count) &&
            appendEntries(newOnes, state.starmap.entriesN1.records,
                          state.starmap.entriesN1.count) &&
            appendSorted(whole, newOnes, true),
        "small tables can always grow");
  // Kept for the comparison after the merge, which works on the same table.
  const std::int64_t n1 = state.starmap.entriesN1.count;
  const std::int64_t maxN1 = state.starmap.entriesN1.capacity;
  Status result = mergeAndSave(state);
  check(result.kind == StatusKind::OK, "both stores are saved");
  checkTables(state);
  check(state.starmap.entriesN1.count == n1 &&
            state.starmap.entriesN1.capacity == maxN1,
        "the merge keeps the count and capacity of entriesN1");

  std::string starmapImage = fuzz::fileBytes("data/starmap.bin");
  std::string guideImage = fuzz::fileBytes("data/guide.bin");
  // Byte for byte, so this also fixes the order of equal keys and the header, which the looser
  // checks below leave open.
  check(starmapImage == storeImage(whole, state.starmap.entriesO1),
        "the saved starmap store is the image of section 1 with the new "
        "entries appended and sorted");
  check(guideImage == storeImage(state.guide.entriesG1, state.guide.entriesGO1),
        "the saved guide store is its in-memory image");
  fuzz::SavedImage starmap = fuzz::checkSavedImage(
      starmapImage, sizeof(StarmapEntry), true, "saved starmap well formed");
  fuzz::SavedImage guide = fuzz::checkSavedImage(
      guideImage, sizeof(GuideEntry), false, "saved guide well formed");
  // Unlike the image comparison above, this does not depend on appendSorted: the expected records
  // come straight from the loaded and added lists.
  check(fuzz::sameRecords(starmap.section1, merged1),
        "starmap section 1 is the loaded records and the new entries");
  check(starmap.section2 == fuzz::keptBySave(importedO1) &&
            guide.section2 == fuzz::keptBySave(importedGO1),
        "section 2 is saved without cleared and \"Removed:\" records");
  // No sorting for the guide: its section 1 must be saved in exactly the order it had after the
  // import.
  check(guide.section1 == afterG1, "guide section 1 is saved whole, in order");

  // Fresh stores, so that what they hold comes from the saved files and not from the tables in
  // `state`.
  StarmapStore starmapAgain;
  GuideStore guideAgain;
  check(loadStore(starmapAgain).kind == StatusKind::OK &&
            loadStore(guideAgain).kind == StatusKind::OK,
        "the saved stores load again");
  // Starmap sections are compared in any order, guide sections in their exact order.
  check(fuzz::sameRecords(fuzz::recordsOf(starmapAgain.entries1), merged1) &&
            fuzz::sameRecords(fuzz::recordsOf(starmapAgain.entriesO1),
                              starmap.section2) &&
            fuzz::recordsOf(guideAgain.entriesG1) == guide.section1 &&
            fuzz::recordsOf(guideAgain.entriesGO1) == guide.section2,
        "the saved stores load to the same records");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // Runs once per process, at the first input. The directory then stays for later inputs, whose
  // runs replace the two store files in it.
  static const bool ready = [] {
    fuzz::emptyFiles();
    fuzz::makeDirectory("data");
    return true;
  }();
  (void)ready;
  // The view does not copy `data`, which stays valid for the length of this call; the input may be
  // empty.
  importInbox(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
