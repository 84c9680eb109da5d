// Fuzz target: arbitrary bytes as a starmap store and as a guide store.
// Checks that the load counts only the records the bytes hold (or refuses
// the file exactly when its header does not fit it), that the tables keep
// 0 <= count <= capacity, and that a loaded store saves to the image the
// in-memory serialiser gives and loads again to the same tables.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "output/console.h"
#include "store/store_file.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/store_saves.h"

using starmap::Status;
using starmap::StatusKind;

namespace {

using fuzz::check;
using store_saves::saveStore;
using store_saves::storeImage;

// References into a store's two tables, so that one set of checks can serve both stores although
// their fields have different names. The store must outlive it.
template <typename Record>
struct Sections {
  EntryTable<Record>& section1;
  EntryTable<Record>& section2;
};

Sections<StarmapEntry> sectionsOf(StarmapStore& store) {
  return {store.entries1, store.entriesO1};
}
Sections<GuideEntry> sectionsOf(GuideStore& store) {
  return {store.entriesG1, store.entriesGO1};
}

// loadStore takes no path, so `path` has to name the file it reads for this Store, and Record has
// to be the type its tables hold. The input is written there, loaded, saved over itself and loaded
// again.
template <typename Store, typename Record>
void loadSaveLoad(std::string_view bytes, const std::string& path) {
  constexpr bool SORTED = std::is_same_v<Record, StarmapEntry>;
  constexpr std::size_t R = sizeof(Record);
  fuzz::putFile(path, bytes);
  // The expected result is worked out from the bytes alone, before the loader runs, so the two can
  // disagree.
  fuzz::StoreModel model = fuzz::modelStore(bytes, R);

  Store store;
  Status loaded = loadStore(store);
  Sections<Record> tables = sectionsOf(store);
  // Checked before the status is looked at, so the bounds must hold for a refused store too.
  fuzz::checkTable(tables.section1, "0 <= count <= capacity in section 1");
  fuzz::checkTable(tables.section2, "0 <= count <= capacity in section 2");
  if (!model.loads) {
    check(loaded.kind == StatusKind::DAMAGED,
          "a header that does not fit the file is refused");
    check(!loaded.detail.empty(), "a refused store says why");
    check(tables.section1.capacity == 0 && tables.section2.capacity == 0,
          "a refused store leaves no table");
    return;
  }
  check(loaded.kind == StatusKind::OK, "a fitting store loads");
  // Section 1 gets spare room for appended records, while section 2 gets none: 3 records in each
  // give capacities of 3 + TABLE_GROWTH and 3.
  check(tables.section1.count == model.s1 &&
            tables.section1.capacity == model.s1 + TABLE_GROWTH,
        "section 1 holds the whole records below sectionOffset");
  check(
      tables.section2.count == model.s2 && tables.section2.capacity == model.s2,
      "section 2 holds the whole records from sectionOffset to the end");
  // The records follow a four-byte header. An empty input can count as a store that loads, and
  // substr(4) on it would throw. Inputs of 1 to 3 bytes would throw too, so the model must have
  // refused them above.
  std::string_view body = bytes.empty() ? bytes : bytes.substr(4);
  fuzz::Records fileSection1(
      body.substr(0, static_cast<std::size_t>(model.s1) * R), R);
  // Section 2 begins right after the whole records of section 1. The length s2 * R leaves out an
  // incomplete record at the end of the file.
  fuzz::Records fileSection2(
      body.substr(static_cast<std::size_t>(model.s1) * R,
                  static_cast<std::size_t>(model.s2) * R),
      R);
  auto loaded1 = fuzz::recordsOf(tables.section1);
  auto loaded2 = fuzz::recordsOf(tables.section2);
  // Loading sorts the starmap tables, so the file's order cannot be demanded of them, and the
  // order is checked separately by key. Guide tables must match record for record.
  if constexpr (SORTED) {
    check(fuzz::sameRecords(loaded1, fileSection1) &&
              fuzz::sameRecords(loaded2, fileSection2),
          "the starmap tables hold the file's records");
    check(fuzz::keysAscending(loaded1) && fuzz::keysAscending(loaded2),
          "the starmap tables are sorted at load");
    check(
        store.entriesN1.count == 0 && store.entriesN1.capacity == TABLE_GROWTH,
        "entriesN1 starts empty with room for 1024");
  } else {
    check(loaded1 == fileSection1 && loaded2 == fileSection2,
          "the guide tables hold the file's records in file order");
  }

  Console console = Console::memory();
  Status saved = saveStore(store, console);
  check(saved.ok(), "a loaded store can be saved");
  std::string image = fuzz::fileBytes(path);
  check(image == storeImage(tables.section1, tables.section2),
        "the saved file is the in-memory image");
  fuzz::SavedImage written =
      fuzz::checkSavedImage(image, R, SORTED, "the saved store is well formed");
  check(written.section1 == loaded1, "section 1 is saved whole, in order");
  // The save drops records from section 2, so the reload below is compared with written.section2
  // and not with loaded2.
  check(written.section2 == fuzz::keptBySave(loaded2),
        "section 2 is saved without cleared and \"Removed:\" records");

  Store again;
  check(loadStore(again).kind == StatusKind::OK, "a saved store loads again");
  Sections<Record> reloaded = sectionsOf(again);
  if constexpr (SORTED) {
    check(fuzz::sameRecords(fuzz::recordsOf(reloaded.section1), loaded1) &&
              fuzz::sameRecords(fuzz::recordsOf(reloaded.section2),
                                written.section2),
          "a saved starmap store loads to the same tables");
  } else {
    check(fuzz::recordsOf(reloaded.section1) == loaded1 &&
              fuzz::recordsOf(reloaded.section2) == written.section2,
          "a saved guide store loads to the same tables");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // A static initialiser runs once per process, so the directory is prepared on the first input
  // only. Later inputs overwrite the same two files.
  static const bool ready = [] {
    fuzz::emptyFiles();
    fuzz::makeDirectory("data");
    return true;
  }();
  (void)ready;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Each input is tried as both kinds of store, whatever its bytes look like.
  loadSaveLoad<StarmapStore, StarmapEntry>(bytes, "data/starmap.bin");
  loadSaveLoad<GuideStore, GuideEntry>(bytes, "data/guide.bin");
  return 0;
}
