// The text that dump writes, pinned line by line for stores and inboxes of
// every shape the tool reads.
#include "files/dump.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/dump_text.h"
#include "tests/support/fixtures.h"
#include "tests/support/unit_helpers.h"

namespace {

using dump_text::dumped;
using fixtures::bytesOf;
using fixtures::inbox;
using fixtures::inboxWithoutMarker;
using fixtures::note;
using fixtures::star;
using fixtures::truncateBy;
using fixtures::withHeader;

// The offset in the header fixes the split: (36 - 4) / 32 gives one record in section 1, the next
// three belong to section 2, and the last 3 bytes, too few for a record, land on the rest line.
TEST(DumpStore, ShowsBothSectionsAsLoadedAndTheBytesInNoRecord) {
  // Section 2 begins at 36, 28 bytes into no whole record of section 1:
  // the load reads it from byte 36 directly behind record 0.
  std::string store =
      withHeader(36,
                 bytesOf({star(1.5, "One"), star(-0.0, std::string("\0ld", 3)),
                          star("Removed:", "Tab\tNL\nCR\r\\\x7F\xE9"),
                          star(unit::keyFromBits(0x7FF0000000000001),
                               std::string("A\0B", 3))})) +
      "\x01\x02\x03";
  // A key of -0.0 keeps its sign as decimal text, while "Removed:" and the NaN appear as hex in
  // file order, so 0x7FF0000000000001 starts with its low byte, 01. A label whose first byte is
  // NUL is marked cleared with its later bytes still shown; the NUL inside "A\0B" does not clear
  // that record.
  EXPECT_EQ(dumped(FileKind::STARMAP, store),
            "starmap-files\tstarmap\tsection-offset\t36\n"
            "1\t0\t1.5\tOne\n"
            "2\t0\t-0\t\\0ld\tcleared\n"
            "2\t1\thex:52656d6f7665643a\tTab\\tNL\\nCR\\r\\\\\\x7f\\xe9\n"
            "2\t2\thex:010000000000f07f\tA\\0B\n"
            "rest\t010203\n");
}

TEST(DumpStore, EmptyAndHeaderOnlyStoresAndAGuideRecord) {
  // A store of no bytes and one of only a header need different lines, or packing could not tell
  // which of them to rebuild.
  EXPECT_EQ(dumped(FileKind::GUIDE, ""), "starmap-files\tguide\tempty\n");
  EXPECT_EQ(dumped(FileKind::STARMAP, withHeader(4, "")),
            "starmap-files\tstarmap\tsection-offset\t4\n");
  // The empty comment leaves nothing between two tabs, and since its field begins with NUL the
  // record counts as cleared.
  EXPECT_EQ(
      dumped(FileKind::GUIDE, fixtures::guideStore({}, {note(2.0, "")}) + "xy"),
      "starmap-files\tguide\tsection-offset\t4\n"
      "2\t0\t2\t\tcleared\n"
      "rest\t7879\n");
}

TEST(DumpStore, StoresTheToolRefusesAreRefusedWithItsReason) {
  struct Case {
    const char* label;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"3 bytes", std::string("\x04\0\0", 3),
       "the file is 3 bytes long, too short for its 4-byte header."},
      {"offset inside the header", withHeader(3, ""),
       "section 2 begins at byte 3, inside the 4-byte header."},
      {"offset beyond the end", withHeader(100, bytesOf({star(1.0, "A")})),
       "section 2 begins at byte 100 of a 36-byte file."},
  };
  for (const Case& c : cases) {
    std::string error;
    std::string text;
    EXPECT_FALSE(dumpFile(
        FileKind::STARMAP, c.bytes,
        [&](std::string_view piece) {
          text += piece;
          return true;
        },
        error))
        << c.label;
    EXPECT_EQ(error, c.error) << c.label;
    // The refusal has to come before any output reaches the sink, or a caller would be left with
    // part of a dump.
    EXPECT_EQ(text, "") << c.label;
  }
}

TEST(DumpInbox, EveryEndOfTheReaderLeavesItsBytesOnTheRestLine) {
  const std::string two = "starmap\t0\t2\tTwo\n";
  const std::string head = "starmap-files\tinbox\n";
  // The sizes behind the cuts below: 8 bytes of header, 32 for the starmap item, 8 of marker and
  // 84 for the guide item, 132 in all. Dropping 80 leaves 4 bytes of the guide key; dropping 70
  // leaves the whole key and 6 bytes of comment, "Three" and one NUL.
  std::string full = inbox({star(2.0, "Two")}, {note(3.0, "Three")});
  struct Case {
    const char* label;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"empty", "", head},
      {"header cut short", "STARM", head + "rest\t535441524d\n"},
      {"wrong header", "starmap_\x01", head + "header\tstarmap_\nrest\t01\n"},
      {"header only", "STARMAP_", head + "header\tSTARMAP_\n"},
      {"no marker, key cut short",
       inboxWithoutMarker({star(2.0, "Two")}) + "GUI",
       head + "header\tSTARMAP_\n" + two + "rest\t475549\n"},
      {"label cut short",
       truncateBy(inboxWithoutMarker({star(2.0, "Two")}), 22),
       head + "header\tSTARMAP_\nrest\t00000000000000405477\n"},
      {"ignored tail", full + "abc",
       head + "header\tSTARMAP_\n" + two +
           "guide-marker\nguide\t0\t3\tThree\nrest\t616263\n"},
      {"guide key cut short", truncateBy(full, 80),
       head + "header\tSTARMAP_\n" + two + "guide-marker\nrest\t00000000\n"},
      {"comment cut short", truncateBy(full, 70),
       head + "header\tSTARMAP_\n" + two +
           "guide-marker\nrest\t0000000000000840546872656500\n"},
      {"marker keys in the guide section",
       inbox({}, {note("GUIDE___", "g"), note("STARMAP_", "s")}),
       head + "header\tSTARMAP_\nguide-marker\n"
              "guide\t0\t2.567332584360019e+151\tg\n"
              "guide\t1\t1.3302311525835055e+151\ts\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dumped(FileKind::INBOX, c.bytes), c.text) << c.label;
  }
}

}  // namespace
