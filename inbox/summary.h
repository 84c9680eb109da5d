// The fifteen summary lines printed before the merge.
#pragma once

#include <string>

#include "inbox/run_state.h"

// The summary of the run as one text, values taken now (before the merge):
// "Merging new and existing starmaps.\n", the two import counters, then the
// counts and capacities of the tables ("numG1Entries: 3 \n" ...).
std::string summaryText(const RunState& state);
