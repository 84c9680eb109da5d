// The guide import of one inbox item.
#include "inbox/guide_import.h"

#include <string_view>

#include "store/guide_index.h"
#include "store/table.h"

bool importGuideItem(RunState& state, const std::uint8_t* key,
                     const std::uint8_t* comment) {
  std::int64_t cleared = 0;
  ItemShown shown;
  return importGuideItem(state, key, comment, cleared, shown);
}

bool importGuideItem(RunState& state, const std::uint8_t* key,
                     const std::uint8_t* comment, std::int64_t& cleared,
                     ItemShown& shown) {
  cleared = 0;
  shown = ItemShown();
  GuideStore& store = state.guide;
  // The index gives the outcome of the two passes over the tables: every
  // equal section-2 record cleared, and a duplicate found among all
  // records of section 1, loaded or appended earlier.
  if (!syncGuideIndex(store.index, store.entriesG1, store.entriesGO1))
    return false;
  std::uint64_t hash = guideHash(store.index, key, comment);
  cleared =
      clearEqualRecords(store.index, store.entriesGO1, key, comment, hash);
  if (containsRecord(store.index, store.entriesG1, key, comment, hash))
    return true;

  if (!appendEntry(store.entriesG1, key, comment)) return false;
  indexAppended(store.index, store.entriesG1, hash);
  shown.commentsLog = true;
  openLog(state.commentsLog, state.console);
  writeLog(state.commentsLog, {shownText(comment, COMMENT_SIZE), " \n"});
  ++state.commentsImported;
  return true;
}
