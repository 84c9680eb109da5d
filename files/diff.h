// diff: the records by which two stores of one kind differ.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files/dump.h"
#include "files/store_walk.h"
#include "files/text_format.h"

// The header line of a diff, naming its columns.
inline constexpr char DIFF_HEADER[] =
    "change\tkey\tsection-a\ttext-a\tsection-b\ttext-b";

struct DiffCounts {
  std::int64_t onlyInA = 0;
  std::int64_t onlyInB = 0;
  std::int64_t differ = 0;
};

// How a diff of two stores ended.
enum class DiffEnd {
  COMPARED,      // every record compared, the lines and counts written
  SINK_STOPPED,  // the sink stopped
  READ_FAILED,   // a store's file failed or changed (DiffFailure says which)
};

// Which store's file could not be read again, and the reason.
struct DiffFailure {
  int store = 0;  // 0 for A, 1 for B
  std::string reason;
};

// Compares the records of two stores of `kind` (STARMAP or GUIDE) as
// firstPass found them, stores known to load (storeLayout gives OK).
// Records are matched by their 8 key bytes; among the records of one store
// with equal keys the first in file order meets the first of the other
// store, and so on. A matched pair differs when its sections or its text
// bytes (the whole field) differ. Writes to `sink`, in key order (starmap:
// as numbers, with every NaN last; guide: as bytes), the header line, one
// line per record only in A, only in B, or differing, and a last line with
// the counts; nothing at all when the stores hold the same records. A
// section in that order is read where it lies, or through a window of
// `windowRecords` records of its file, the few records that stray from it
// (Strays) merged back as it goes; only a section further out of order is
// read whole and sorted, through 16 bytes of refs per record and as much
// scratch. READ_FAILED when a read of a store's file fails, or finds it
// cut short or a key out of order since the first pass: nothing more is
// written then, so that where the files did not change the lines written
// are how their whole diff begins. With `split` the keys are compared in
// two halves at once, the upper one on a thread of its own, where every
// section is in order but for its strays: the same lines, handed to `sink`
// in the same pieces; the upper half's lines wait in memory (64 MiB at
// most) until the lower half's are written. May throw std::bad_alloc.
// Requires: windowRecords >= 1.
DiffEnd diffStores(FileKind kind, const DiffStore& a, const DiffStore& b,
                   std::size_t windowRecords, const TextSink& sink,
                   DiffCounts& counts, DiffFailure& failure,
                   bool split = false);

// The same for two stores given as their whole bytes, known to load. False
// when the sink stopped.
bool diffStores(FileKind kind, std::string_view a, std::string_view b,
                const TextSink& sink, DiffCounts& counts);

// The kind of the stores A and B that their names tell, when no --as does:
// a name that tells a store's kind gives it to both, so that a kept copy
// under another name ("old-starmap.bin") is compared with the store. False
// with the mistake in `mistake` when a name tells an inbox, the names tell
// two kinds, or neither tells one.
bool diffKindFromNames(std::string_view a, std::string_view b, FileKind& kind,
                       std::string& mistake);
