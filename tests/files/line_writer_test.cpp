// The companion's line writer: lines and tab-separated fields handed to the
// sink in blocks, and nothing more once the sink has stopped.
#include "files/line_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LineWriter, JoinsFieldsWithTabsAndEndsEachLine) {
  std::vector<std::string> pieces;
  TextSink sink = [&](std::string_view text) {
    pieces.emplace_back(text);
    return true;
  };
  LineWriter out(sink);
  out.line("rest\t0102");
  // An empty field still gets its tab, so "end" and "saves" stand two tabs apart.
  out.line({"end", "", "saves"});
  out.line({"header"});
  EXPECT_TRUE(pieces.empty()) << "a few lines wait for the flush";
  EXPECT_TRUE(out.flush());
  EXPECT_EQ(pieces,
            std::vector<std::string>{"rest\t0102\nend\t\tsaves\nheader\n"});
  // An empty flush succeeds without calling the sink, so no empty piece is added.
  EXPECT_TRUE(out.flush()) << "nothing left to hand on";
  EXPECT_EQ(pieces.size(), 1U);
}

TEST(LineWriter, HandsOnABlockOnceItPassesSixtyFourKiB) {
  std::vector<std::string> pieces;
  TextSink sink = [&](std::string_view text) {
    pieces.emplace_back(text);
    return true;
  };
  LineWriter out(sink);
  const std::string line(1023, 'x');  // 1 KiB with its line feed
  for (int i = 0; i < 63; ++i) out.line(line);
  EXPECT_TRUE(pieces.empty()) << "63 KiB";
  // The 64th line brings the total to exactly 64 * 1024 = 65536 bytes, and the block goes out from
  // within this call, with no flush.
  out.line(line);
  ASSERT_EQ(pieces.size(), 1U) << "64 KiB";
  EXPECT_EQ(pieces[0].size(), 64U * 1024);
  out.line({"tail"});
  EXPECT_TRUE(out.flush());
  EXPECT_EQ(pieces, (std::vector<std::string>{pieces[0], "tail\n"}));
}

TEST(LineWriter, HandsOnNothingAfterTheSinkStops) {
  int calls = 0;
  TextSink sink = [&](std::string_view) {
    ++calls;
    return false;
  };
  LineWriter out(sink);
  out.line("one");
  // The line is still held back here, so the sink's refusal first shows at the flush.
  EXPECT_TRUE(out.ok());
  EXPECT_FALSE(out.flush());
  EXPECT_FALSE(out.ok());
  out.line("two");
  EXPECT_FALSE(out.flush());
  // The stop is lasting: the second flush fails without another call to the sink.
  EXPECT_EQ(calls, 1);
}

}  // namespace
