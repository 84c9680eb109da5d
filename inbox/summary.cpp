// The summary lines.
#include "inbox/summary.h"

namespace {

// Appends one line to the end of `out` and keeps what is already there, so the order of the calls
// is the order of the printed text. Spacing and the line break come only from `before` and
// `after`: the value 3 between "numG1Entries: " and " \n" gives "numG1Entries: 3 \n".
void line(std::string& out, const char* before, std::int64_t value,
          const char* after) {
  out += before;
  out += std::to_string(value);
  out += after;
}

}  // namespace

std::string summaryText(const RunState& state) {
  const StarmapStore& s = state.starmap;
  const GuideStore& g = state.guide;
  std::string out = "Merging new and existing starmaps.\n";
  // With an empty `before` the number opens the line: 12 gives "12 labels imported."
  line(out, "", state.labelsImported, " labels imported.\n");
  line(out, "", state.commentsImported, " comments imported.\n");
  // The entriesG1 pair is printed twice: first with a space before the line
  // break, later without.
  line(out, "numG1Entries: ", g.entriesG1.count, " \n");
  line(out, "maxG1Entries: ", g.entriesG1.capacity, " \n");
  line(out, "num1Entries: ", s.entries1.count, "\n");
  line(out, "max1Entries: ", s.entries1.capacity, "\n");
  line(out, "numGO1Entries: ", g.entriesGO1.count, "\n");
  line(out, "maxGO1Entries: ", g.entriesGO1.capacity, "\n");
  line(out, "numG1Entries: ", g.entriesG1.count, "\n");
  line(out, "maxG1Entries: ", g.entriesG1.capacity, "\n");
  line(out, "numO1Entries: ", s.entriesO1.count, "\n");
  line(out, "maxO1Entries: ", s.entriesO1.capacity, "\n");
  line(out, "numN1Entries: ", s.entriesN1.count, "\n");
  line(out, "maxN1Entries: ", s.entriesN1.capacity, "\n");
  return out;
}
