// The small fixed stores that the inbox fuzz target imports into, and that
// the corpus program builds its inboxes against: keys that an inbox can
// hit in either section, near keys, -0.0, NaN, infinity, "Removed:" keys,
// cleared records and a section-2 guide record held twice.
#pragma once

#include <string>

namespace fuzz {

std::string fixedStarmapStore();
std::string fixedGuideStore();

}  // namespace fuzz
