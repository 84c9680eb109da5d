// Case-insensitive resolution of the tool's paths over directory listings.
#include "platform/path_lookup.h"

#include <algorithm>

#include "platform/testing/fault_seam.h"

namespace platform {
namespace {

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

std::optional<std::string> matchEntryName(const std::vector<std::string>& names,
                                          std::string_view wanted) {
  std::optional<std::string> best;
  for (const std::string& name : names) {
    if (name == wanted) return name;
    // Byte order is std::string's order (unsigned char comparison).
    if (equalIgnoringAsciiCase(name, wanted) && (!best || name < *best)) {
      best = name;
    }
  }
  return best;
}

std::string resolveToolPath(std::string_view toolPath,
                            const DirectoryLister& list) {
  std::string resolved;
  bool listable = true;  // false once a component had no match
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= toolPath.size()) {
    std::size_t end = toolPath.find('\\', start);
    if (end == std::string_view::npos) end = toolPath.size();
    std::string_view component = toolPath.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;

    std::string name(component);
    if (listable) {
      names.clear();
      std::optional<std::string> match;
      {
        // A directory that cannot be listed leaves the rest of the path as
        // given, for the open to find or not.
        fault_seam::BestEffort site("case-insensitive lookup");
        if (list(resolved, names)) match = matchEntryName(names, component);
      }
      if (match) {
        name = *match;
      } else {
        listable = false;
      }
    }
    if (!resolved.empty()) resolved += '/';
    resolved += name;
  }
  return resolved;
}

}  // namespace platform
