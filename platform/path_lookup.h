// Finding a file by the tool's own path ("data\starmap.bin") on a file
// system whose names are case-sensitive: portable matching over directory
// listings, so that the rule can be tested with a table of names anywhere.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// True when `a` and `b` are equal with ASCII letters compared without case.
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b);

// The entry of `names` that `wanted` opens: the exact name when present,
// else the case-insensitive match that is first in byte order, else none.
std::optional<std::string> matchEntryName(const std::vector<std::string>& names,
                                          std::string_view wanted);

// Lists one native directory ("" is the working directory); false when it
// cannot be listed.
using DirectoryLister =
    std::function<bool(const std::string&, std::vector<std::string>&)>;

// Turns a tool path ('\' separators, relative to the working directory) into
// a native path with '/' separators, resolving each component with
// matchEntryName in its directory. A component with no match, and every
// component after it, keeps the name as spelled, so a file to be created
// gets its spelled name.
std::string resolveToolPath(std::string_view toolPath,
                            const DirectoryLister& list);

}  // namespace platform
