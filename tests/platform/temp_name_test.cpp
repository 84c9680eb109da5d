// Tests of the temporary-name loop that both platform layers use.
#include "platform/temp_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::CreateTry;
using platform::createWithTempName;

// Drives createWithTempName with callbacks that touch no file: they record or count the calls and
// answer with a CreateTry, which shows when the loop tries again and when it stops. The helper
// accepts the prefix, six characters from a-z or 0-9, then ".tmp". Its length test (prefix plus
// 10) comes first, so the compares and the index after it stay in range.
bool isTempName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + 10) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - 4, 4, ".tmp") != 0) return false;
  for (std::size_t i = prefix.size(); i < prefix.size() + 6; ++i) {
    char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

TEST(TempName, TriesFreshNamesUntilOneIsNotTaken) {
  std::vector<std::string> tried;
  std::string name;
  CreateTry made = createWithTempName(
      "data/starmap.bin.", 7,
      [&](const std::string& candidate) {
        tried.push_back(candidate);
        // The name is already pushed here, so sizes 1 and 2 answer EXISTS and size 3 answers
        // CREATED.
        return tried.size() < 3 ? CreateTry::EXISTS : CreateTry::CREATED;
      },
      name);
  EXPECT_EQ(made, CreateTry::CREATED);
  ASSERT_EQ(tried.size(), 3u);
  EXPECT_EQ(name, tried.back());
  for (const std::string& candidate : tried)
    EXPECT_TRUE(isTempName(candidate, "data/starmap.bin.")) << candidate;
  // Only neighbouring names are compared; the first and third may be equal.
  EXPECT_NE(tried[0], tried[1]);
  EXPECT_NE(tried[1], tried[2]);
}

TEST(TempName, StopsAtTheFirstOtherFailureAndGivesUpAfterTheLastAttempt) {
  int calls = 0;
  std::string name;
  EXPECT_EQ(createWithTempName(
                "g.", 1,
                [&](const std::string&) {
                  ++calls;
                  return CreateTry::FAILED;
                },
                name),
            CreateTry::FAILED);
  EXPECT_EQ(calls, 1);

  calls = 0;
  EXPECT_EQ(createWithTempName(
                "g.", 1,
                [&](const std::string&) {
                  ++calls;
                  return CreateTry::EXISTS;
                },
                name),
            CreateTry::EXISTS);
  EXPECT_EQ(calls, platform::TEMP_NAME_ATTEMPTS);
}

}  // namespace
