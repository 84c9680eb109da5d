// The guide import of one inbox item.
#include "inbox/guide_import.h"

#include <cstring>
#include <string>

#include "store/table.h"

namespace {

bool equalsItem(const GuideEntry& record, const std::uint8_t* key,
                const std::uint8_t* comment) {
  return std::memcmp(record.key, key, KEY_SIZE) == 0 &&
         std::memcmp(record.comment, comment, COMMENT_SIZE) == 0;
}

}  // namespace

bool importGuideItem(RunState& state, const std::uint8_t* key,
                     const std::uint8_t* comment) {
  GuideStore& store = state.guide;

  // Every equal section-2 record is cleared, however many there are.
  for (std::int64_t i = 0; i < store.entriesGO1.count; ++i) {
    GuideEntry& record = store.entriesGO1.records[i];
    if (equalsItem(record, key, comment)) record.comment[0] = 0;
  }

  for (std::int64_t i = 0; i < store.entriesG1.count; ++i) {
    if (equalsItem(store.entriesG1.records[i], key, comment)) return true;
  }

  if (!appendEntry(store.entriesG1, key, comment)) return false;
  openLog(state.commentsLog, state.console);
  std::string line(shownText(comment, COMMENT_SIZE));
  line += " \n";
  writeLog(state.commentsLog, line);
  ++state.commentsImported;
  return true;
}
