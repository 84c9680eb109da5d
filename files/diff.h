// diff: the records by which two stores of one kind differ.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files/dump.h"
#include "files/text_format.h"

// The header line of a diff, naming its columns.
inline constexpr char DIFF_HEADER[] =
    "change\tkey\tsection-a\ttext-a\tsection-b\ttext-b";

struct DiffCounts {
  std::int64_t onlyInA = 0;
  std::int64_t onlyInB = 0;
  std::int64_t differ = 0;
};

// Compares the records of two store files of `kind` (STARMAP or GUIDE),
// given as their whole bytes and already known to load (storeLayout gives
// OK). Records are matched by their 8 key bytes; among the records of
// one store with equal keys the first in file order meets the first of the
// other store, and so on. A matched pair differs when its sections or its
// text bytes (the whole field) differ. Writes to `sink`, in key order
// (starmap: as numbers, with every NaN last; guide: as bytes), the header
// line, one line per record only in A, only in B, or differing, and a last
// line with the counts; nothing at all when the stores hold the same
// records. Each section of a store that is already in that order (as a save
// leaves section 1) is read where it lies, in one pass to check the order and
// one to compare; only a section out of order is sorted, through 16 bytes of
// refs per record and as much scratch, so that memory beyond the two stores
// stays small. False when the sink stopped.
bool diffStores(FileKind kind, std::string_view a, std::string_view b,
                const TextSink& sink, DiffCounts& counts);

// The kind of the stores A and B that their names tell, when no --as does:
// a name that tells a store's kind gives it to both, so that a kept copy
// under another name ("old-starmap.bin") is compared with the store. False
// with the mistake in `mistake` when a name tells an inbox, the names tell
// two kinds, or neither tells one.
bool diffKindFromNames(std::string_view a, std::string_view b, FileKind& kind,
                       std::string& mistake);
