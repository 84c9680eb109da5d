// importGuideItem: what one guide item of the inbox does to the guide
// tables and comments.log. Keys and comments are matched as raw bytes.
#pragma once

#include <cstdint>

#include "inbox/item_shown.h"
#include "inbox/run_state.h"

// Applies one item (key 8 bytes, comment 76 bytes): clears every record of
// entriesGO1 equal to it over all 84 bytes; then, unless a record of
// entriesG1 (loaded or appended earlier) equals it, appends it to
// entriesG1, logs "<comment> " in comments.log and counts it in
// commentsImported. Returns false only when entriesG1 or its index could
// not grow.
bool importGuideItem(RunState& state, const std::uint8_t* key,
                     const std::uint8_t* comment);

// The same, and `cleared` receives how many records of entriesGO1 the item
// cleared (0 when it returns false), and `shown` the lines it took: the
// comments.log line when appended, else none.
bool importGuideItem(RunState& state, const std::uint8_t* key,
                     const std::uint8_t* comment, std::int64_t& cleared,
                     ItemShown& shown);
