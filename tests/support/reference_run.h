// A straightforward implementation of a whole import run, step by step as
// the system describes it: both stores loaded and sorted whole with a
// stable comparison sort, every starmap lookup along findNear's probe
// path, the guide import's two passes over the tables, the merge appending
// every new entry and sorting the whole of section 1 again, and the save.
// The tool's faster code must give the same bytes.
#pragma once

#include <optional>
#include <string>

namespace reference {

struct Inputs {
  std::string starmapStore;  // well-formed: 4 <= sectionOffset <= length
  std::string guideStore;
  std::string inbox;
};

struct Outputs {
  std::string console;  // with CR LF line breaks
  std::string starmapStore;
  std::string guideStore;
  // Contents with CR LF line breaks; nullopt for a log never opened.
  std::optional<std::string> labelsLog;
  std::optional<std::string> duplicatesLog;
  std::optional<std::string> commentsLog;
};

// The run from the loaded stores to the saved ones; the stores are the
// inputs' when the inbox proved incomplete.
Outputs run(const Inputs& inputs);

}  // namespace reference
