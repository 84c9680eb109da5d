// diff's first pass over a store file: its length, its header, and which
// sections are in key order, through windows of a few records, alike for
// a file read in place and for the same bytes read whole.
#include "files/store_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "files/text_format.h"
#include "platform/platform.h"
#include "store/record.h"
#include "tests/support/fixtures.h"
#include "tests/support/unit_helpers.h"

namespace {

using fixtures::bytesOf;
using fixtures::guideStore;
using fixtures::keyBytes;
using fixtures::note;
using fixtures::starmapStore;
using fixtures::withHeader;
using unit::starsWithKeys;

TEST(FirstPass, TellsTheLengthHeaderAndWhichSectionsAreInOrder) {
  struct Case {
    const char* label;
    FileKind kind;
    std::string bytes;
    std::int64_t section1;
    std::int64_t section2;
    bool inOrder1;
    bool inOrder2;
  };
  // Windows of 3 records: most cases span several.
  const Case cases[] = {
      {"both in order", FileKind::STARMAP,
       starmapStore(starsWithKeys({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
                    starsWithKeys({0.5, 1.5, 2.5, 3.5, 4.5})),
       10, 5, true, true},
      {"section 1 falls after its first window", FileKind::STARMAP,
       starmapStore(starsWithKeys({0, 1, 2, 3, 4, 5, 6, -1, 8, 9}),
                    starsWithKeys({1})),
       10, 1, false, true},
      {"section 1 falls at the first record of a window", FileKind::STARMAP,
       starmapStore(starsWithKeys({0, 1, 2, -1, 4, 5})), 6, 0, false, true},
      {"section 2 out of order, section 1 in order", FileKind::STARMAP,
       starmapStore(starsWithKeys({0, 1, 2, 3}),
                    starsWithKeys({1, 2, 3, 4, 5, 0})),
       4, 6, true, false},
      {"section 2 below the end of section 1, each in order", FileKind::STARMAP,
       starmapStore(starsWithKeys({5, 6, 7, 8, 9}),
                    starsWithKeys({0, 1, 2, 3, 4})),
       5, 5, true, true},
      {"equal keys in a row, and -0 before 0", FileKind::STARMAP,
       starmapStore(starsWithKeys({1, 1, 1, 1, 1}),
                    starsWithKeys({-0.0, 0.0, 0.0})),
       5, 3, true, true},
      {"0 before -0", FileKind::STARMAP,
       starmapStore(starsWithKeys({-1, 0.0, -0.0, 1})), 4, 0, false, true},
      {"bytes at the end that make no record", FileKind::STARMAP,
       starmapStore(starsWithKeys({1, 2}), starsWithKeys({3, 4, 5, 6})) + "abc",
       2, 4, true, true},
      // Section 2 begins mid-record: of the 2 records read behind section
      // 1, only the first counts, and the second may sort anywhere.
      {"a record behind section 2's count", FileKind::STARMAP,
       withHeader(4 + 2 * 32 + 16, bytesOf(starsWithKeys({1, 2, 5, 0}))), 2, 1,
       true, true},
      // As bytes 2 (00..00 40) comes before 1 (00..F0 3F) and 1 before -1
      // (00..F0 BF): the other way round from the numbers.
      {"guide keys go by their bytes", FileKind::GUIDE,
       guideStore({note(2.0, "a"), note(1.0, "b"), note(-1.0, "c")},
                  {note(-1.0, "d"), note(1.0, "e")}),
       3, 2, true, false},
      {"a header beyond the file leaves no sections", FileKind::STARMAP,
       withHeader(900, bytesOf(starsWithKeys({2, 1}))), 0, 0, true, true},
      {"too short for its header", FileKind::STARMAP,
       std::string("\x04\x00", 2), 0, 0, true, true},
      {"an empty file", FileKind::GUIDE, "", 0, 0, true, true},
  };
  fixtures::ScratchDir dir;
  for (const Case& c : cases) {
    fixtures::writeFile(dir / "store.bin", c.bytes);
    platform::File file;
    ASSERT_TRUE(
        platform::openNativeStreamForReading((dir / "store.bin").string(), file)
            .ok())
        << c.label;
    DiffStore fromFile;
    std::string reason;
    ASSERT_TRUE(firstPass(c.kind, file, 3, fromFile, reason))
        << c.label << ": " << reason;
    DiffStore fromBytes;
    firstPass(c.kind, c.bytes, fromBytes);
    for (const DiffStore* store : {&fromFile, &fromBytes}) {
      std::string label = std::string(c.label) +
                          (store == &fromFile ? ", from the file" : ", whole");
      EXPECT_EQ(store->length, std::ssize(c.bytes)) << label;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(store->header),
                            std::min<std::size_t>(4, c.bytes.size())),
                c.bytes.substr(0, 4))
          << label;
      EXPECT_EQ(store->layout.section1Count, c.section1) << label;
      EXPECT_EQ(store->layout.section2Count, c.section2) << label;
      EXPECT_EQ(store->inOrder[0], c.inOrder1) << label;
      EXPECT_EQ(store->inOrder[1], c.inOrder2) << label;
    }
    // Read again in place only where the file has a length; an empty one
    // is read whole, as a pipe is.
    EXPECT_EQ(fromFile.file != nullptr, !c.bytes.empty()) << c.label;
  }
}

// A section that breaks its order in a few places keeps the records that
// do, each that sorts before the last record kept in order, for the walk
// to merge back; more than 1 in 16 of them and it is sorted whole.
TEST(FirstPass, LiftsOutUpTo1In16RecordsThatBreakTheOrder) {
  struct Case {
    const char* label;
    std::vector<std::pair<int, double>> changed;  // record of 40, new key
    std::vector<int> strays;                      // their indices
    bool tooMany;
  };
  const Case cases[] = {
      {"two strays, as many as 40 records allow",
       {{10, -1}, {30, 5}},
       {10, 30},
       false},
      {"three strays, one too many", {{10, -1}, {20, 2}, {30, 5}}, {}, true},
      // 9.5 sorts before 10's -1 but after 9, the last record kept.
      {"the order goes on from the last record kept",
       {{10, -1}, {11, 9.5}},
       {10},
       false},
  };
  fixtures::ScratchDir dir;
  for (const Case& c : cases) {
    std::vector<double> keys;
    for (int i = 0; i < 40; ++i) keys.push_back(i);
    for (const auto& [at, key] : c.changed) keys[at] = key;
    std::vector<StarmapEntry> section1 = starsWithKeys(keys);
    std::string bytes = starmapStore(section1);
    fixtures::writeFile(dir / "store.bin", bytes);
    platform::File file;
    ASSERT_TRUE(
        platform::openNativeStreamForReading((dir / "store.bin").string(), file)
            .ok());
    DiffStore fromFile;
    std::string reason;
    ASSERT_TRUE(firstPass(FileKind::STARMAP, file, 3, fromFile, reason))
        << reason;
    DiffStore fromBytes;
    firstPass(FileKind::STARMAP, bytes, fromBytes);
    for (const DiffStore* store : {&fromFile, &fromBytes}) {
      std::string label = std::string(c.label) +
                          (store == &fromFile ? ", from the file" : ", whole");
      const Strays& strays = store->strays[0];
      EXPECT_FALSE(store->inOrder[0]) << label;
      EXPECT_EQ(strays.tooMany, c.tooMany) << label;
      ASSERT_EQ(strays.refs.size(), c.strays.size()) << label;
      std::string records;
      for (std::size_t k = 0; k < c.strays.size(); ++k) {
        const StarmapEntry& record = section1[c.strays[k]];
        EXPECT_EQ(strays.refs[k].index, c.strays[k]) << label;
        EXPECT_EQ(strays.refs[k].image, starmapKeyImage(record.key)) << label;
        records += bytesOf({record});
      }
      EXPECT_EQ(strays.records, records) << label;
      EXPECT_TRUE(store->inOrder[1]) << label;
    }
  }
}

// A walk limited to a range of keys gives exactly the section's records
// with those keys, in key order, whatever the section's order: in order,
// in order but for strays (some inside the range, some outside), or out
// of order and sorted; from the file and whole.
TEST(SectionWalk, ARangeGivesTheRecordsWithItsKeysInOrder) {
  auto image = [](double key) {
    std::string bytes = keyBytes(key);
    return starmapKeyImage(reinterpret_cast<const std::uint8_t*>(bytes.data()));
  };
  struct Case {
    const char* label;
    std::vector<std::pair<int, double>> changed;  // record of 80, new key
  };
  const Case cases[] = {
      {"in order", {}},
      {"strays inside and outside the range",
       {{30, 12.5}, {60, 3.5}, {70, 55.5}}},
      {"out of order",
       {{5, 70.5}, {20, 1.5}, {40, 25.5}, {50, 9.5}, {60, 30.5}, {70, 2.5}}},
  };
  fixtures::ScratchDir dir;
  for (const Case& c : cases) {
    std::vector<double> keys;
    for (int i = 0; i < 80; ++i) keys.push_back(i);
    for (const auto& [at, key] : c.changed) keys[at] = key;
    std::vector<double> expected;
    for (double key : keys) {
      if (key >= 10 && key < 50) expected.push_back(key);
    }
    std::sort(expected.begin(), expected.end());
    std::string bytes = starmapStore(starsWithKeys(keys));
    fixtures::writeFile(dir / "s.bin", bytes);
    platform::File file;
    ASSERT_TRUE(
        platform::openNativeStreamForReading((dir / "s.bin").string(), file)
            .ok());
    DiffStore fromFile;
    std::string reason;
    ASSERT_TRUE(firstPass(FileKind::STARMAP, file, 4, fromFile, reason));
    DiffStore fromBytes;
    firstPass(FileKind::STARMAP, bytes, fromBytes);
    for (const DiffStore* store : {&fromFile, &fromBytes}) {
      std::string label = std::string(c.label) +
                          (store == &fromFile ? ", from the file" : ", whole");
      SectionWalk walk;
      ASSERT_TRUE(walk.start(FileKind::STARMAP, *store, 1, 4, reason,
                             KeyRange{image(10), true, image(50)}))
          << label;
      std::vector<std::uint64_t> walked;
      while (!walk.done()) {
        walked.push_back(walk.image());
        ASSERT_TRUE(walk.next()) << label;
      }
      std::vector<std::uint64_t> want;
      for (double key : expected) want.push_back(image(key));
      EXPECT_EQ(walked, want) << label;
    }
  }
}

// A walk limited to a range of keys that meets a key beyond it, in a file
// that changed after the walk began, fails as for a key out of order: the
// record is not one of the range that the walk was set up on.
TEST(SectionWalk, AKeyBeyondItsRangeReadLaterFailsTheWalk) {
  std::vector<double> keys;
  for (int i = 0; i < 100; ++i) keys.push_back(i);
  fixtures::ScratchDir dir;
  fixtures::writeFile(dir / "s.bin", starmapStore(starsWithKeys(keys)));
  platform::File file;
  ASSERT_TRUE(
      platform::openNativeStreamForReading((dir / "s.bin").string(), file)
          .ok());
  DiffStore store;
  std::string reason;
  ASSERT_TRUE(firstPass(FileKind::STARMAP, file, 4, store, reason));
  auto image = [](double key) {
    std::string bytes = keyBytes(key);
    return starmapKeyImage(reinterpret_cast<const std::uint8_t*>(bytes.data()));
  };
  SectionWalk walk;
  ASSERT_TRUE(walk.start(FileKind::STARMAP, store, 1, 4, reason,
                         KeyRange{image(10), true, image(50)}));
  EXPECT_EQ(walk.image(), image(10));
  // Record 49, the last of the range, keyed 70 once the walk began.
  {
    std::fstream changed(dir / "s.bin",
                         std::ios::in | std::ios::out | std::ios::binary);
    changed.seekp(4 + 49 * 32);
    changed.write(keyBytes(70).data(), 8);
  }
  int walked = 1;
  while (walk.next()) {
    if (walk.done()) break;
    ++walked;
  }
  EXPECT_TRUE(walk.done());
  EXPECT_EQ(walk.reason(), STORE_CHANGED_REASON);
  EXPECT_EQ(walked, 39);  // keys 10 to 48
}

}  // namespace
