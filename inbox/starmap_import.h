// importStarmapItem: what one starmap item of the inbox does to the starmap
// tables, labels.log and duplicates.err.
#pragma once

#include <cstdint>

#include "inbox/item_shown.h"
#include "inbox/run_state.h"

// Applies one item (key 8 bytes, label 24 bytes), in this order:
// - findNear in entriesO1: a record found that holds a label is cleared
//   (with "'<old>' has been replaced by '<new>'." when the labels differ);
//   a record found already cleared drops the item silently;
// - findNear in entries1: a record found makes the item a duplicate:
//   duplicates.err is opened, and gets a line when the labels differ;
// - otherwise the item is appended to entriesN1, counted in
//   labelsImported and logged in labels.log as "<label> added.".
// Returns false only when entriesN1 could not grow; nothing was appended.
bool importStarmapItem(RunState& state, const std::uint8_t* key,
                       const std::uint8_t* label);

// The same, and `shown` receives the lines the item took: the console line
// when the section-2 label differed, the duplicates.err line when the
// section-1 label differed, the labels.log line when appended; none for an
// item dropped silently.
bool importStarmapItem(RunState& state, const std::uint8_t* key,
                       const std::uint8_t* label, ItemShown& shown);

// The same item with both lookups already done: `inSection2` and
// `inSection1` are what findNear gives for `key` in entriesO1 and entries1
// (nullptr for none). Writes `key` into searchKey as the lookups would.
// The lookups may be done ahead because the import never changes a key of
// either table: it only clears labels in entriesO1. `shown` receives the
// lines the item took, as importStarmapItem gives them.
bool applyStarmapItem(RunState& state, const std::uint8_t* key,
                      const std::uint8_t* label, StarmapEntry* inSection2,
                      const StarmapEntry* inSection1, ItemShown& shown);
