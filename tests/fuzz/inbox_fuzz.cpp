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

namespace {

using fuzz::check;

// The console text of `message` (LF written as CR LF).
std::string onConsole(const std::string& message) {
  std::string out;
  appendWithCrLf(out, message);
  return out;
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

template <typename Record>
std::vector<std::string> asRecords(const std::vector<Record>& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const Record& item : items) {
    out.emplace_back(reinterpret_cast<const char*>(&item), sizeof item);
  }
  return out;
}

// Each record after the import is the one loaded, or that record cleared.
bool changedOnlyByClearing(const std::vector<std::string>& before,
                           const std::vector<std::string>& after) {
  if (before.size() != after.size()) return false;
  for (std::size_t i = 0; i < before.size(); ++i) {
    std::string cleared = before[i];
    cleared[KEY_SIZE] = '\0';
    if (after[i] != before[i] && after[i] != cleared) return false;
  }
  return true;
}

bool allDifferent(const std::vector<std::string>& records) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    for (std::size_t j = i + 1; j < records.size(); ++j) {
      if (records[i] == records[j]) return false;
    }
  }
  return true;
}

// The guide import by its rules, record by record: every equal section-2
// record cleared, an item equal to a section-1 record dropped, any other
// appended. Any faster lookup must give the same tables.
struct GuideModel {
  std::vector<std::string> section1;
  std::vector<std::string> section2;
};
GuideModel importGuideByRule(GuideModel model,
                             const std::vector<std::string>& items) {
  for (const std::string& item : items) {
    for (std::string& record : model.section2) {
      if (record == item) record[KEY_SIZE] = '\0';
    }
    bool duplicate = false;
    for (const std::string& record : model.section1) {
      if (record == item) duplicate = true;
    }
    if (!duplicate) model.section1.push_back(item);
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
  fuzz::putFile("data/starmap.bin", fuzz::fixedStarmapStore());
  fuzz::putFile("data/guide.bin", fuzz::fixedGuideStore());
  Console console = Console::memory();
  RunState state(console);
  check(loadStore(state.starmap).kind == StatusKind::OK &&
            loadStore(state.guide).kind == StatusKind::OK,
        "the fixed stores load");
  const auto loaded1 = fuzz::recordsOf(state.starmap.entries1);
  const auto loadedO1 = fuzz::recordsOf(state.starmap.entriesO1);
  const auto loadedG1 = fuzz::recordsOf(state.guide.entriesG1);
  const auto loadedGO1 = fuzz::recordsOf(state.guide.entriesGO1);

  fuzz::InboxModel model = fuzz::modelInbox(bytes);
  state.importFailed = !model.cutShort;  // the reader must set or clear it
  MemoryStream stream(bytes.data(), bytes.size());
  check(readInbox(state, stream).ok(), "small tables can always grow");
  checkTables(state);
  check(state.importFailed == model.cutShort,
        "importFailed is set exactly when a field was cut short");
  const std::string& shown = console.captured();
  if (!model.finalMessage.empty()) {
    check(endsWith(shown, onConsole(model.finalMessage)),
          "the reader ends with the message of its truncation or header");
  }
  if (model.headerValid) {
    check(shown.rfind("Importing starmap entries.\r\n", 0) == 0,
          "a valid header starts the starmap section");
  }

  // Only whole items of the inbox reach the tables, in inbox order.
  auto added1 = fuzz::recordsOf(state.starmap.entriesN1);
  auto afterG1 = fuzz::recordsOf(state.guide.entriesG1);
  check(afterG1.size() >= loadedG1.size() &&
            std::equal(loadedG1.begin(), loadedG1.end(), afterG1.begin()),
        "entriesG1 keeps its loaded records in front");
  std::vector<std::string> addedG1(
      afterG1.begin() + static_cast<std::ptrdiff_t>(loadedG1.size()),
      afterG1.end());
  check(state.labelsImported == state.starmap.entriesN1.count,
        "labelsImported counts entriesN1");
  check(state.commentsImported == static_cast<std::int64_t>(addedG1.size()),
        "commentsImported counts the comments appended");
  check(fuzz::isSubsequence(added1, asRecords(model.stars)),
        "entriesN1 holds starmap items of the inbox, in order");
  check(fuzz::isSubsequence(addedG1, asRecords(model.notes)),
        "entriesG1 gains guide items of the inbox, in order");
  check(allDifferent(afterG1) || !allDifferent(loadedG1),
        "no guide item is appended twice or beside an equal record");
  GuideModel byRule =
      importGuideByRule({loadedG1, loadedGO1}, asRecords(model.notes));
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
  if (state.importFailed) return;

  std::vector<std::string> merged1 = loaded1;
  merged1.insert(merged1.end(), added1.begin(), added1.end());
  const auto importedO1 = fuzz::recordsOf(state.starmap.entriesO1);
  const auto importedGO1 = fuzz::recordsOf(state.guide.entriesGO1);
  const std::int64_t maxN1 = state.starmap.entriesN1.capacity;
  Status result = mergeAndSave(state);
  check(result.kind == StatusKind::OK, "both stores are saved");
  checkTables(state);
  check(state.starmap.entriesN1.count == 0 &&
            state.starmap.entriesN1.capacity == maxN1,
        "the merge empties entriesN1 and keeps its capacity");

  std::string starmapImage = fuzz::fileBytes("data/starmap.bin");
  std::string guideImage = fuzz::fileBytes("data/guide.bin");
  check(starmapImage ==
            storeImage(state.starmap.entries1, state.starmap.entriesO1),
        "the saved starmap store is its in-memory image");
  check(guideImage == storeImage(state.guide.entriesG1, state.guide.entriesGO1),
        "the saved guide store is its in-memory image");
  fuzz::SavedImage starmap = fuzz::checkSavedImage(
      starmapImage, sizeof(StarmapEntry), true, "saved starmap well formed");
  fuzz::SavedImage guide = fuzz::checkSavedImage(
      guideImage, sizeof(GuideEntry), false, "saved guide well formed");
  check(fuzz::sameRecords(starmap.section1, merged1),
        "starmap section 1 is the loaded records and the new entries");
  check(starmap.section2 == fuzz::keptBySave(importedO1) &&
            guide.section2 == fuzz::keptBySave(importedGO1),
        "section 2 is saved without cleared and \"Removed:\" records");
  check(guide.section1 == afterG1, "guide section 1 is saved whole, in order");

  StarmapStore starmapAgain;
  GuideStore guideAgain;
  check(loadStore(starmapAgain).kind == StatusKind::OK &&
            loadStore(guideAgain).kind == StatusKind::OK,
        "the saved stores load again");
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
  static const bool ready = [] {
    fuzz::emptyFiles();
    fuzz::makeDirectory("data");
    return true;
  }();
  (void)ready;
  importInbox(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
