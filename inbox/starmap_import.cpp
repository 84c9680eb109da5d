// The starmap import of one inbox item.
#include "inbox/starmap_import.h"

#include <cstring>
#include <string_view>

#include "store/table.h"
#include "store/table_search.h"

namespace {

std::string_view labelText(const std::uint8_t* label) {
  return shownText(label, LABEL_SIZE);
}

// Compares all 24 bytes, so labels that differ only after a zero byte still count as different.
bool sameLabel(const std::uint8_t* a, const std::uint8_t* b) {
  return std::memcmp(a, b, LABEL_SIZE) == 0;
}

}  // namespace

bool importStarmapItem(RunState& state, const std::uint8_t* key,
                       const std::uint8_t* label) {
  ItemShown shown;
  return importStarmapItem(state, key, label, shown);
}

bool importStarmapItem(RunState& state, const std::uint8_t* key,
                       const std::uint8_t* label, ItemShown& shown) {
  StarmapStore& store = state.starmap;
  // Not const, unlike the section 1 result, because applying the item may clear this record's
  // label.
  StarmapEntry* r = findNear(store.entriesO1, key, store.searchKey);
  const StarmapEntry* d = findNear(store.entries1, key, store.searchKey);
  return applyStarmapItem(state, key, label, r, d, shown);
}

bool applyStarmapItem(RunState& state, const std::uint8_t* key,
                      const std::uint8_t* label, StarmapEntry* inSection2,
                      const StarmapEntry* inSection1, ItemShown& shown) {
  StarmapStore& store = state.starmap;
  std::memcpy(store.searchKey.key, key, KEY_SIZE);
  // Reset before the first return, so a caller that reuses one struct never sees the previous
  // item's lines.
  shown = ItemShown();

  if (inSection2) {
    // If two items find the same record, the first clears it and goes on below; the second ends
    // here, neither checked against section 1 nor appended.
    if (isCleared(*inSection2)) return true;  // superseded earlier: dropped
    if (!sameLabel(inSection2->label, label)) {
      // Has to come before the clearing below, which overwrites the first byte of the old label
      // printed here.
      state.console.print({{"'"},
                           fromInput(labelText(inSection2->label)),
                           {"' has been replaced by '"},
                           fromInput(labelText(label)),
                           {"'.\n"}});
      shown.console = true;
    }
    // Only the label's first byte changes; the key stays, so later lookups can still find the
    // record. There is no return here: the item must still pass the section 1 check.
    inSection2->label[0] = 0;
  }

  if (inSection1) {
    // Opened before the comparison: the first item that finds a section-1
    // record creates duplicates.err even when the labels agree.
    openLog(state.duplicatesLog, state.console);
    if (sameLabel(inSection1->label, label)) return true;
    shown.duplicatesLog = true;
    std::string_view kept = labelText(inSection1->label);
    writeLog(state.duplicatesLog,
             {"Duplicate starmap entry '", labelText(label),
              "' already exists as '", kept, "'- Keeping '", kept, "'.\n"});
    return true;
  }

  // Counted and logged only after the append succeeds, so a failed one leaves labelsImported and
  // labels.log untouched.
  if (!appendEntry(store.entriesN1, key, label)) return false;
  ++state.labelsImported;
  shown.labelsLog = true;
  openLog(state.labelsLog, state.console);
  writeLog(state.labelsLog, {labelText(label), " added.\n"});
  return true;
}
