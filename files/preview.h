// preview: what a run of starmap-merge would do with each inbox item, as
// tab-separated lines, without writing anything.
#pragma once

#include "files/dump.h"

// The header line of a preview, naming its columns. For an inbox item,
// section-2 is what it does to section 2 (starmap: "replaced" with another
// label, "confirmed" with the same one, "already cleared" where it finds a
// cleared record; guide: "cleared"), outcome what becomes of the item
// ("added", "duplicate", "dropped").
inline constexpr char PREVIEW_HEADER[] =
    "item\tindex\tkey\ttext\tsection-2\tsection-2-text\toutcome\t"
    "section-1-text\tshown";

// Runs the dry run of check in the working directory and writes to `sink`
// the header line, one line per inbox item that the run would import (in
// inbox order), the section-2 records that the save would leave out (when
// the run saves), and a last line "end" with how the run would end. Keys
// and texts are written as dump writes them. Returns DRY_RUN_FAILED when
// memory ran out or the inbox could not be read, else RUN_WOULD_SAVE or
// RUN_WOULD_NOT_SAVE as check does, or -1 when the sink stopped. May throw
// std::bad_alloc.
int previewWorkingDirectory(const TextSink& sink);
