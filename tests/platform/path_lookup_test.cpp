// Tests of the case-insensitive lookup of the tool's paths.
#include "platform/path_lookup.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::matchEntryName;
using platform::resolveToolPath;

TEST(MatchEntryName, PrefersTheExactNameElseTheFirstCaseMatchInByteOrder) {
  struct Case {
    const char* label;
    std::vector<std::string> names;
    const char* wanted;
    std::optional<std::string> expected;
  };
  // In the byte-order case no name is exact. 'I' (0x49) sorts before 'i' (0x69), and in the second
  // letter 'N' sorts before 'n', so "INBOX.zip" wins although it is listed last. The bytes 0xC4
  // and 0xE4 differ only in bit 0x20, just as 'A' and 'a' do, so a fold that flipped this bit
  // without checking for ASCII letters would wrongly match them.
  const Case cases[] = {
      {"exact after a case match",
       {"INBOX.ZIP", "inbox.zip"},
       "inbox.zip",
       "inbox.zip"},
      {"exact before a case match",
       {"INBOX.ZIP", "inbox.zip"},
       "INBOX.ZIP",
       "INBOX.ZIP"},
      {"only a case match", {"other", "Inbox.Zip"}, "INBOX.ZIP", "Inbox.Zip"},
      {"first in byte order, not in listing order",
       {"inbox.zip", "Inbox.Zip", "INBOX.zip"},
       "INBOX.ZIP",
       "INBOX.zip"},
      {"none",
       {"inbox.zi", "inbox.zipx", "inbox_zip"},
       "INBOX.ZIP",
       std::nullopt},
      {"empty directory", {}, "data", std::nullopt},
      {"letters only are folded", {"data-"}, "DATA_", std::nullopt},
      {"bytes above ASCII are not folded",
       {"\xC4.bin"},
       "\xE4.bin",
       std::nullopt},
      {"bytes above ASCII match exactly", {"\xC4.bin"}, "\xC4.bin", "\xC4.bin"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchEntryName(c.names, c.wanted), c.expected) << c.label;
  }
}

// A directory tree given as a map from native directory ("" is the working
// directory) to its names; directories not in the map cannot be listed.
class FakeTree {
 public:
  explicit FakeTree(std::map<std::string, std::vector<std::string>> dirs)
      : dirs_(std::move(dirs)) {}

  // The returned function captures `this`, so the tree must outlive it. It notes the directory
  // before the lookup, so one that cannot be listed is recorded too; in that case `names` is left
  // as it was.
  platform::DirectoryLister lister() {
    return [this](const std::string& dir, std::vector<std::string>& names) {
      listed.push_back(dir);
      auto found = dirs_.find(dir);
      if (found == dirs_.end()) return false;
      names = found->second;
      return true;
    };
  }

  // The directories asked for, in order, failed listings included.
  std::vector<std::string> listed;

 private:
  std::map<std::string, std::vector<std::string>> dirs_;
};

TEST(ResolveToolPath, ResolvesEachComponentInItsDirectory) {
  struct Case {
    const char* label;
    std::map<std::string, std::vector<std::string>> tree;
    const char* toolPath;
    std::string expected;
    // The exact listings expected, so that a needless or repeated listing fails the test even when
    // the resolved path is right.
    std::vector<std::string> listed;
  };
  // In the first case "" is listed and "data" matches "Data"; then "Data" is listed, not "data",
  // and "INBOX.ZIP" matches "inbox.zip", which gives "Data/inbox.zip". Where a directory is
  // missing, nothing below it is listed, hence the single "" in that case.
  const Case cases[] = {
      {"inbox in other case",
       {{"", {"x", "Data"}}, {"Data", {"inbox.zip", "guide.bin"}}},
       "data\\INBOX.ZIP",
       "Data/inbox.zip",
       {"", "Data"}},
      {"exact names",
       {{"", {"data"}}, {"data", {"starmap.bin"}}},
       "data\\starmap.bin",
       "data/starmap.bin",
       {"", "data"}},
      {"missing file keeps its spelling",
       {{"", {"Data"}}, {"Data", {"other"}}},
       "data\\INBOX.ZIP",
       "Data/INBOX.ZIP",
       {"", "Data"}},
      {"missing directory keeps the rest as spelled",
       {{"", {"other"}}},
       "data\\INBOX.ZIP",
       "data/INBOX.ZIP",
       {""}},
      {"directory that cannot be listed",
       {{"", {"DATA"}}},
       "data\\guide.bin",
       "DATA/guide.bin",
       {"", "DATA"}},
      {"file in the working directory",
       {{"", {"LABELS.LOG", "Labels.log"}}},
       "labels.log",
       "LABELS.LOG",
       {""}},
      {"a doubled separator names no empty component",
       {{"", {"Data"}}, {"Data", {"guide.bin"}}},
       "data\\\\GUIDE.BIN",
       "Data/guide.bin",
       {"", "Data"}},
  };
  for (const Case& c : cases) {
    // A new tree for each case starts with an empty `listed`.
    FakeTree tree(c.tree);
    EXPECT_EQ(resolveToolPath(c.toolPath, tree.lister()), c.expected)
        << c.label;
    EXPECT_EQ(tree.listed, c.listed) << c.label;
  }
}

}  // namespace
