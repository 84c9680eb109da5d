// pack: the dump of every store the tool loads and of every inbox packs
// back to the same bytes, and bad text is refused at its line with the
// exact reason.
#include "files/pack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "files/dump.h"
#include "store/record.h"
#include "store/store_file.h"
#include "tests/support/dump_text.h"
#include "tests/support/fixtures.h"
#include "tests/support/unit_helpers.h"

namespace {

using dump_text::dumped;
using fixtures::inbox;
using fixtures::note;
using fixtures::star;
using fixtures::withHeader;

// Fails the test with the refusal when `text` does not pack.
std::string packed(const std::string& text) {
  // A refusal is recorded with EXPECT_TRUE, so the helper still returns; the bytes are then empty,
  // as the refusal test below checks, and a comparison with a non-empty original fails as well.
  std::string bytes;
  PackError error;
  EXPECT_TRUE(packText(text, bytes, error))
      << "line " << error.line << ": " << error.reason << "\n"
      << text;
  return bytes;
}

// Bytes in which every value appears, in a random order.
std::string awkwardBytes(std::size_t size, std::mt19937& random) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // The generator is shared by reference and advances once per byte, so the order of the calls
    // decides the bytes: an added or moved call changes all the data drawn after it. With a fixed
    // seed, each run gets the same bytes.
    bytes[i] = static_cast<char>((i * 151 + random()) % 256);
  }
  return bytes;
}

// Records whose keys are the awkward ones (NaN payloads, infinities, -0.0,
// "Removed:", subnormals) and whose texts hold every byte value, cleared
// ones and NUL-padded ones among them.
template <typename Record>
std::string awkwardRecords(int count, std::mt19937& random) {
  const std::uint64_t keys[] = {0x7FF8000000000001,
                                0xFFF0000000000000,
                                0x8000000000000000,
                                1,
                                loadLittleEndian64(REMOVED_MARKER),
                                0x3FF0000000000000};
  std::string out;
  for (int i = 0; i < count; ++i) {
    std::string record = awkwardBytes(sizeof(Record), random);
    if (i % 2 == 0) record.replace(0, KEY_SIZE, unit::keyFromBits(keys[i % 6]));
    // Only the first text byte changes, so in a batch of five, records 0 and 3 keep noise behind
    // the NUL. Dump and pack have to carry those bytes too, though the record counts as cleared.
    if (i % 3 == 0) record[KEY_SIZE] = '\0';  // cleared
    // Replacing up to the end with the same number of NULs keeps the size: a 32-byte record keeps
    // 8 key bytes and 3 text bytes, then gets 21 NULs. Dump leaves such padding out, so pack has
    // to fill the field up again.
    if (i % 4 == 1)
      record.replace(KEY_SIZE + 3, std::string::npos,
                     sizeof(Record) - KEY_SIZE - 3, '\0');
    out += record;
  }
  return out;
}

// Dumps stores of one record type, packs the text and expects the original bytes back. Record has
// to be the type that the given kind stores, since its size decides which offsets fall on a record
// boundary.
template <typename Record>
void expectStoresRoundTrip(FileKind kind) {
  std::mt19937 random(42);
  constexpr int R = sizeof(Record);
  int stores = 0;
  // Every section offset in a range that covers offsets on and off a
  // record boundary, and every length from the offset up to several
  // records past it, so partial records and gaps appear at both sections.
  for (std::uint32_t offset = 4; offset <= 4 + 2 * R + 3; ++offset) {
    std::string body =
        awkwardRecords<Record>(5, random) + awkwardBytes(R, random);
    // The length counts the 4-byte header, hence length - 4 below. It starts at the offset, with
    // section 2 empty, because dump refuses a store whose section 2 begins past the end. The body
    // is 6 * R bytes, so at offset 4 with R = 32 the lengths are 4, 11, 18 and so on to 193, 28
    // stores.
    for (std::size_t length = offset; length <= 4 + body.size(); length += 7) {
      std::string store = withHeader(offset, body.substr(0, length - 4));
      ASSERT_EQ(packed(dumped(kind, store)), store)
          << "offset " << offset << ", length " << length;
      ++stores;
    }
  }
  // Guards against bounds that leave the loops with little or nothing to do, which would otherwise
  // pass unnoticed.
  EXPECT_GT(stores, 100);
  // A store of no bytes has no header, so the loops, whose shortest store is 4 bytes, cannot reach
  // it.
  EXPECT_EQ(packed(dumped(kind, "")), "");
}

TEST(PackRoundTrip, EveryLoadableStarmapStoreComesBackByteForByte) {
  expectStoresRoundTrip<StarmapEntry>(FileKind::STARMAP);
}

TEST(PackRoundTrip, EveryLoadableGuideStoreComesBackByteForByte) {
  expectStoresRoundTrip<GuideEntry>(FileKind::GUIDE);
}

TEST(PackRoundTrip, EveryCutOfAnInboxComesBackByteForByte) {
  std::mt19937 random(7);
  std::string starmapItems = awkwardRecords<StarmapEntry>(4, random);
  std::string guideItems = awkwardRecords<GuideEntry>(3, random);
  // A starmap key of "GUIDE___" would end the section; the guide section
  // may hold any keys.
  for (std::size_t at = 0; at < starmapItems.size(); at += 32) {
    if (starmapItems.compare(at, 8, "GUIDE___") == 0) starmapItems[at] = 'g';
  }
  // Both replacements swap 8 bytes for 8, so the items keep their places: 0 and 84 are where the
  // first two guide keys begin.
  guideItems.replace(0, 8, "GUIDE___");
  guideItems.replace(84, 8, "STARMAP_");
  std::string full =
      "STARMAP_" + starmapItems + "GUIDE___" + guideItems + "1234567";
  // Every prefix: each field cut at each byte, and the ignored tail.
  for (std::size_t length = 0; length <= full.size(); ++length) {
    std::string bytes = full.substr(0, length);
    ASSERT_EQ(packed(dumped(FileKind::INBOX, bytes)), bytes)
        << "length " << length;
  }
  // Reading ends behind a header other than "STARMAP_", so the other 395 bytes travel on the rest
  // line, though they would form items behind the right header.
  std::string wrongHeader = "STARMAP-" + full.substr(8);
  EXPECT_EQ(packed(dumped(FileKind::INBOX, wrongHeader)), wrongHeader);
}

TEST(PackText, AcceptsCrLfLinesCommentsAndBlankLines) {
  std::string text =
      "# written by hand\r\n"
      "starmap-files\tinbox\r\n"
      "\r\n"
      "header\tSTARMAP_\r\n"
      "starmap\t0\t2.0\tTwo\r\n"
      "guide-marker\r\n"
      "guide\t0\thex:0000000000000840\tThree";
  // The last line has no line end, "2.0" is not the form dump writes for that key, and the hex key
  // gives the bytes of 3.0 with the lowest first; the result still has to equal the inbox built
  // from plain numbers.
  EXPECT_EQ(packed(text), inbox({star(2.0, "Two")}, {note(3.0, "Three")}));
}

TEST(PackText, RefusesBadLinesWithTheLineNumberAndWhy) {
  // These prefixes set the line numbers expected below: the single line of store or guide puts the
  // first added line at 2, and the two lines of in put it at 3. Comments and blank lines count
  // too, so "# note" and a blank line in front move it to 5.
  const std::string store = "starmap-files\tstarmap\tsection-offset\t4\n";
  const std::string guide = "starmap-files\tguide\tsection-offset\t4\n";
  const std::string in = "starmap-files\tinbox\nheader\tSTARMAP_\n";
  const std::string a25(25, 'a');
  struct Case {
    std::string text;
    std::size_t line;
    // An empty reason marks text that must pack; otherwise the message is compared word for word.
    std::string reason;
  };
  const Case cases[] = {
      {"", 1,
       "the first line must be a header: \"starmap-files\", a tab and the "
       "kind of file"},
      {"starmap-files\tfoo\n", 1,
       "unknown kind of file \"foo\" (starmap, guide or inbox)"},
      {"starmap-files\tstarmap\n", 1,
       "a store's header line ends with \"section-offset\" and a number or "
       "\"auto\", or with \"empty\""},
      {"starmap-files\tstarmap\tsection-offset\t-4\n", 1,
       "section offset \"-4\" is not a number from 0 to 4294967295"},
      {store + "1\t1\t1\tA\n", 2, "index 1 where 0 was expected"},
      {store + "1\tx\t1\tA\n", 2, "index \"x\" is not a number"},
      {store + "1\t0\tabc\tA\n", 2,
       "key \"abc\" is not a decimal number; write other keys as \"hex:\" "
       "and 16 hex digits"},
      {store + "1\t0\tnan\tA\n", 2,
       "key \"nan\" is not a decimal number; write other keys as \"hex:\" "
       "and 16 hex digits"},
      {store + "1\t0\t1e999\tA\n", 2,
       "key \"1e999\" is beyond the range of a double"},
      {store + "1\t0\thex:12\tA\n", 2,
       "key \"hex:12\" needs 16 hex digits after \"hex:\""},
      {store + "1\t0\t1\ta\\qb\n", 2,
       "bad escape \"\\q\" in the label (use \\\\, \\t, \\n, \\r, \\0 or "
       "\\xHH)"},
      {store + "1\t0\t1\t\\x4\n", 2,
       "bad escape \"\\x4\" in the label (\\x needs two hex digits)"},
      {store + "1\t0\t1\t" + a25 + "\n", 2,
       "the label is longer than its 24-byte field"},
      {guide + "1\t0\t1\t" + std::string(77, 'c') + "\n", 2,
       "the comment is longer than its 76-byte field"},
      {store + "1\t0\t1\t\\0x\n", 2,
       "a label that is empty or begins with \\0 is a cleared record: mark "
       "it \"cleared\""},
      {store + "1\t0\t1\tA\tcleared\n", 2,
       "marked cleared, but the label does not begin with \\0"},
      {store + "1\t0\t1\tA\tgone\n", 2,
       "unknown mark \"gone\" (only \"cleared\")"},
      {store + "1\t0\t1\n", 2, "a record line has 4 or 5 fields, not 3"},
      {store + "2\t0\t1\tA\n1\t0\t1\tB\n", 3,
       "a section-1 record after section 2"},
      {store + "3\t0\t1\tA\n", 2,
       "unknown line \"3\" (a store has lines 1, 2 and rest)"},
      {store + "rest\tzz\n", 2, "rest holds bad hex digits \"zz\""},
      {store + "rest\t123\n", 2, "rest holds an odd number of hex digits"},
      {store + "rest\t12\n2\t0\t1\tA\n", 3, "nothing may follow the rest line"},
      {store + "1\t0\t1\tA\n", 1,
       "section offset 4 gives 0 records in section 1, the text has 1; 1 "
       "record in section 1 needs section offset 36 (or \"auto\")"},
      {"starmap-files\tstarmap\tsection-offset\t100\n", 1,
       "the store would be damaged: section 2 begins at byte 100 of a "
       "4-byte file; 0 records in section 1 need section offset 4 (or "
       "\"auto\")"},
      {"starmap-files\tstarmap\tsection-offset\t3\n", 1,
       "the store would be damaged: section 2 begins at byte 3, inside the "
       "4-byte header; 0 records in section 1 need section offset 4 (or "
       "\"auto\")"},
      {"starmap-files\tguide\tsection-offset\t8\n2\t0\t1\tA\n", 1,
       "with section 2 counted from byte 8, the file gives 0 records in "
       "section 2, the text has 1; 0 records in section 1 need section "
       "offset 4 (or \"auto\")"},
      {"starmap-files\tguide\tempty\nrest\t00\n", 2,
       "an empty store has no further lines"},
      {"starmap-files\tinbox\textra\n", 1,
       "an inbox's header line has 2 fields"},
      {"starmap-files\tinbox\nstarmap\t0\t1\tA\n", 2,
       "a starmap item before the header line"},
      {in + "guide\t0\t1\tA\n", 3, "a guide item before the guide-marker line"},
      {in + "guide-marker\nstarmap\t0\t1\tA\n", 4,
       "a starmap item after the guide marker"},
      {in + "starmap\t0\thex:47554944455f5f5f\tA\n", 3,
       "a starmap key of the bytes \"GUIDE___\" would end the starmap section"},
      {"starmap-files\tinbox\nheader\tstarmap_\nguide-marker\n", 3,
       "nothing after a header other than \"STARMAP_\" is read; only a rest "
       "line may follow it"},
      {in + "header\tSTARMAP_\n", 3, "a second header line"},
      {in + "guide-marker\nguide-marker\n", 4, "a second guide-marker line"},
      {"starmap-files\tinbox\nheader\tSTARMAP_X\n", 2,
       "the header is longer than its 8-byte field"},
      {in + "guide-marker\nguide\t0\t1\n", 4,
       "a guide line has 4 fields, not 3"},
      {in + "guide-marker\nrest\t" + std::string(168, '0') + "\n", 4,
       "the rest would be read as part of the inbox: the reader would find 0 "
       "starmap items and 1 guide item after the guide marker"},
      {in + "rest\t47554944455f5f5f\n", 3,
       "the rest would be read as part of the inbox: the reader would find 0 "
       "starmap items and 0 guide items after the guide marker"},
      {"starmap-files\tinbox\nrest\t53544152\n", 2, ""},
      {in + "foo\n", 3,
       "unknown line \"foo\" (an inbox has lines header, starmap, "
       "guide-marker, guide and rest)"},
      {"# note\n\n" + in + "starmap\t1\t1\tA\n", 5,
       "index 1 where 0 was expected"},
      {"starmap-files\n", 1,
       "the first line must be a header: \"starmap-files\", a tab and the "
       "kind of file"},
      {"inbox\tstarmap\n", 1,
       "the first line must be a header: \"starmap-files\", a tab and the "
       "kind of file"},
      {"starmap-files\tstarmap\tfull\n", 1,
       "a store's header line ends with \"section-offset\" and a number or "
       "\"auto\", or with \"empty\""},
      {"starmap-files\tstarmap\toffset\t4\n", 1,
       "a store's header line ends with \"section-offset\" and a number or "
       "\"auto\", or with \"empty\""},
      {store + "1\t\t1\tA\n", 2, "index \"\" is not a number"},
      {store + "1\t0x\t1\tA\n", 2, "index \"0x\" is not a number"},
      {store + "1\t0\t\tA\n", 2,
       "key \"\" is not a decimal number; write other keys as \"hex:\" "
       "and 16 hex digits"},
      {store + "1\t0\t1x\tA\n", 2,
       "key \"1x\" is not a decimal number; write other keys as \"hex:\" "
       "and 16 hex digits"},
      {store + "1\t0\thex:zz00000000000000\tA\n", 2,
       "key \"hex:zz00000000000000\" needs 16 hex digits after \"hex:\""},
      {store + "1\t0\t1\ta\\\n", 2,
       "bad escape \"\\\" in the label (use \\\\, \\t, \\n, \\r, \\0 or "
       "\\xHH)"},
      {store + "1\t0\t1\t\\x\n", 2,
       "bad escape \"\\x\" in the label (\\x needs two hex digits)"},
      {store + "1\t0\t1\t\\xg1\n", 2,
       "bad escape \"\\xg1\" in the label (\\x needs two hex digits)"},
      {store + "1\t0\t1\tA\tcleared\tx\n", 2,
       "a record line has 4 or 5 fields, not 6"},
      {store + "rest\n", 2, "a rest line has 2 fields, not 1"},
      {store + "rest\t0!\n", 2, "rest holds bad hex digits \"0!\""},
      {"starmap-files\tinbox\nheader\n", 2,
       "a header line has 2 fields, not 1"},
      {"starmap-files\tinbox\nguide-marker\n", 2,
       "the guide marker before the header line"},
      {in + "starmap\t0\t1\n", 3, "a starmap line has 4 fields, not 3"},
      {in + "guide-marker\tx\n", 3, "a guide-marker line has 1 field, not 2"},
      {in + "guide-marker\nguide\t1\t1\tA\n", 4,
       "index 1 where 0 was expected"},
      {in + "rest\tzz\n", 3, "rest holds bad hex digits \"zz\""},
      {in + "rest\t00\nguide-marker\n", 4, "nothing may follow the rest line"},
      {in + "rest\t" + std::string(64, '1') + "\n", 3,
       "the rest would be read as part of the inbox: the reader would find 1 "
       "starmap item and 0 guide items and no guide marker"},
  };
  for (const Case& c : cases) {
    // A value from before the call shows whether a refusal empties the output; had it started
    // empty, the last check would prove nothing.
    std::string bytes = "old";
    PackError error;
    bool ok = packText(c.text, bytes, error);
    if (c.reason.empty()) {  // a case that must pack
      EXPECT_TRUE(ok) << c.text << error.reason;
      continue;
    }
    EXPECT_FALSE(ok) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_EQ(error.reason, c.reason) << c.text;
    EXPECT_EQ(bytes, "") << c.text;
  }
}

}  // namespace
