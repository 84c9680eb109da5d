// The on-disk bytes of a starmap record, a guide record, a store header and
// an inbox, pinned as literal hex: a fault in byte order or padding shows
// here even where the fixtures, built with the same code, would mirror it.
#include "store/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "inbox/inbox_reader.h"
#include "store/store_file.h"
#include "tests/support/fixtures.h"
#include "tests/support/store_saves.h"
#include "tests/support/unit_helpers.h"

namespace {

using fixtures::note;
using fixtures::star;

// The bytes that hex digits spell; spaces are ignored.
std::string hex(std::string_view digits) {
  std::string bytes;
  int high = -1;
  for (char c : digits) {
    if (c == ' ') continue;
    int value = c <= '9' ? c - '0' : c - 'a' + 10;
    if (high < 0) {
      high = value;
    } else {
      bytes += static_cast<char>(high * 16 + value);
      high = -1;
    }
  }
  return bytes;
}

// `count` zero bytes as hex digits.
std::string zeros(std::size_t count) { return std::string(2 * count, '0'); }

// 1.5 is 0x3FF8000000000000, -2.0 is 0xC000000000000000 and 10.0 is
// 0x4024000000000000: each stored lowest byte first.
const std::string KEY_1_5 = "00000000 0000f83f";
const std::string KEY_MINUS_2 = "00000000 000000c0";
const std::string KEY_10 = "00000000 00002440";

// key 1.5, label "Vega" padded with NUL bytes to 24.
const std::string VEGA = KEY_1_5 + " 56656761" + zeros(20);
// key 10.0, label "Deneb".
const std::string DENEB = KEY_10 + " 44656e6562" + zeros(19);
// key -2.0, comment "Hi" padded with NUL bytes to 76.
const std::string HI = KEY_MINUS_2 + " 4869" + zeros(74);

std::string bytesOf(const StarmapEntry& record) {
  return {reinterpret_cast<const char*>(&record), sizeof record};
}
std::string bytesOf(const GuideEntry& record) {
  return {reinterpret_cast<const char*>(&record), sizeof record};
}

TEST(RecordBytes, StarmapRecordIsTheKeyLittleEndianThenTheLabelPadded) {
  StarmapEntry vega = star(1.5, "Vega");
  EXPECT_EQ(bytesOf(vega), hex(VEGA));
  StarmapEntry read{};
  std::string bytes = hex(VEGA);
  std::memcpy(&read, bytes.data(), sizeof read);
  EXPECT_EQ(keyAsNumber(read.key), 1.5);
  EXPECT_EQ(shownText(read.label, LABEL_SIZE), "Vega");
}

TEST(RecordBytes, GuideRecordIsTheKeyLittleEndianThenTheCommentPadded) {
  EXPECT_EQ(bytesOf(note(-2.0, "Hi")), hex(HI));
  GuideEntry read{};
  std::string bytes = hex(HI);
  std::memcpy(&read, bytes.data(), sizeof read);
  EXPECT_EQ(keyAsNumber(read.key), -2.0);
  EXPECT_EQ(shownText(read.comment, COMMENT_SIZE), "Hi");
}

TEST(RecordBytes, StoreHeaderIsTheEndOfSectionOneAsUint32LittleEndian) {
  // 4 + 2 * 32 = 68 = 0x44; the guide's 4 + 84 = 88 = 0x58. As the save
  // writes them.
  unit::ScratchRun run;
  unit::setUpStarmap(run.state, {star(1.5, "Vega"), star(10.0, "Deneb")},
                     {star(-2.0, "Old")});
  unit::setUpGuide(run.state, {note(-2.0, "Hi")});
  ASSERT_TRUE(store_saves::saveStore(run.state.starmap, run.console).ok());
  ASSERT_TRUE(store_saves::saveStore(run.state.guide, run.console).ok());
  EXPECT_EQ(
      run.file("data/starmap.bin"),
      hex("44000000 " + VEGA + DENEB + KEY_MINUS_2 + " 4f6c64" + zeros(21)));
  EXPECT_EQ(run.file("data/guide.bin"), hex("58000000 " + HI));
  EXPECT_EQ(fixtures::starmapStore({star(1.5, "Vega")}),
            hex("24000000" + VEGA));
}

// Collects what the walk hands on.
class Collector : public InboxVisitor {
 public:
  bool starmapItem(const std::uint8_t* key,
                   const std::uint8_t* label) override {
    items.push_back(std::to_string(keyAsNumber(key)) + " " +
                    std::string(shownText(label, LABEL_SIZE)));
    return true;
  }
  bool guideItem(const std::uint8_t* key,
                 const std::uint8_t* comment) override {
    items.push_back(std::to_string(keyAsNumber(key)) + " " +
                    std::string(shownText(comment, COMMENT_SIZE)));
    return true;
  }
  std::vector<std::string> items;
};

TEST(RecordBytes, InboxIsHeaderItemsMarkerItems) {
  // "STARMAP_", one starmap item, "GUIDE___", one guide item.
  const std::string bytes =
      hex("5354 4152 4d41 505f " + VEGA + " 4755 4944 455f 5f5f " + HI);
  ASSERT_EQ(bytes.size(), 8u + 32u + 8u + 84u);
  EXPECT_EQ(fixtures::inbox({star(1.5, "Vega")}, {note(-2.0, "Hi")}), bytes);

  MemoryStream stream(bytes.data(), bytes.size());
  Collector collector;
  InboxWalk walk = walkInbox(stream, collector);
  EXPECT_EQ(walk.end, InboxEnd::COMPLETE);
  EXPECT_TRUE(walk.guideSectionFound);
  EXPECT_EQ(collector.items,
            (std::vector<std::string>{"1.500000 Vega", "-2.000000 Hi"}));
}

}  // namespace
