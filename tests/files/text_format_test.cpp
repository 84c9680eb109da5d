// Keys, text fields and hex bytes of the text form: exact forms and exact
// round trips of every byte.
#include "files/text_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "store/record.h"
#include "tests/support/unit_helpers.h"

namespace {

// Works on bit patterns and not on doubles, so that minus zero and the payload of a NaN reach
// formatKey unchanged.
std::string keyText(std::uint64_t bits) {
  std::string key = unit::keyFromBits(bits);
  return formatKey(reinterpret_cast<const std::uint8_t*>(key.data()));
}

std::uint64_t parsedBits(const std::string& text) {
  // Starting from zeros keeps the returned value defined when parsing fails. The check below is
  // non-fatal because the fatal kind cannot be used in a function that returns a value.
  std::uint8_t key[KEY_SIZE] = {};
  std::string reason;
  EXPECT_TRUE(parseKey(text, key, reason)) << text << ": " << reason;
  return loadLittleEndian64(key);
}

TEST(KeyText, FiniteKeysAreShortestDecimalsOthersTheirBytesInHex) {
  struct Case {
    const char* label;
    std::uint64_t bits;
    const char* text;
  };
  // Hex keys list the bytes as stored, lowest first: 0x7FF0000000000001 becomes 010000000000f07f.
  // The "Removed:" marker would be a finite number if read as a double, but it is still written in
  // hex so that it stands out as a marker.
  const Case cases[] = {
      {"one", 0x3FF0000000000000, "1"},
      {"one tenth", 0x3FB999999999999A, "0.1"},
      {"the tolerance", 0x3EE4F8B588E368F1, "1e-05"},
      {"minus zero", 0x8000000000000000, "-0"},
      {"plus zero", 0, "0"},
      {"smallest subnormal", 1, "5e-324"},
      {"largest subnormal", 0x000FFFFFFFFFFFFF, "2.225073858507201e-308"},
      {"largest double", 0x7FEFFFFFFFFFFFFF, "1.7976931348623157e+308"},
      {"plus infinity", 0x7FF0000000000000, "hex:000000000000f07f"},
      {"minus infinity", 0xFFF0000000000000, "hex:000000000000f0ff"},
      {"quiet NaN", 0x7FF8000000000000, "hex:000000000000f87f"},
      {"NaN with a payload", 0x7FF0000000000001, "hex:010000000000f07f"},
      {"negative NaN", 0xFFFFFFFFFFFFFFFF, "hex:ffffffffffffffff"},
      {"Removed:", loadLittleEndian64(REMOVED_MARKER), "hex:52656d6f7665643a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyText(c.bits), c.text) << c.label;
    EXPECT_EQ(parsedBits(c.text), c.bits) << c.label;
  }
}

TEST(KeyText, EveryBitPatternReadsBackToItsBytes) {
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 random(6);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = random();
    // Every exponent, subnormals and non-finite values included.
    if (i % 4 == 1) bits &= 0x800FFFFFFFFFFFFF;
    // The mask in the line above clears the exponent, giving subnormals or zeros; this one sets
    // all its bits, giving infinities or NaNs. The other half of the patterns stays as drawn.
    if (i % 4 == 2) bits |= 0x7FF0000000000000;
    ASSERT_EQ(parsedBits(keyText(bits)), bits) << keyText(bits);
  }
}

TEST(KeyText, HexKeysAcceptEitherCaseAndDecimalsAnySpelling) {
  EXPECT_EQ(parsedBits("hex:52656D6F7665643A"),
            loadLittleEndian64(REMOVED_MARKER));
  EXPECT_EQ(parsedBits("1.000"), 0x3FF0000000000000u);
  EXPECT_EQ(parsedBits("10e-1"), 0x3FF0000000000000u);
}

std::string escaped(const std::string& field) {
  return escapeText(reinterpret_cast<const std::uint8_t*>(field.data()),
                    field.size());
}

std::string unescaped(const std::string& text, std::size_t width) {
  // Filled with question marks so that a byte which unescapeText fails to write, padding included,
  // shows up in the comparison.
  std::string field(width, '?');
  std::string reason;
  EXPECT_TRUE(unescapeText(text, reinterpret_cast<std::uint8_t*>(field.data()),
                           width, "label", reason))
      << text << ": " << reason;
  return field;
}

TEST(TextField, EscapesAllButPrintableAsciiAndHidesOnlyNulPadding) {
  struct Case {
    const char* label;
    std::string field;
    const char* text;
  };
  // NUL bytes are hidden just at the end of a field. In "\0ega" the first byte is NUL but text
  // follows, so it is written out, and the four NULs behind the text are not.
  const Case cases[] = {
      {"padded text", std::string("Vega\0\0\0\0", 8), "Vega"},
      {"full field", "Betelgeu", "Betelgeu"},
      {"all NUL", std::string(8, '\0'), ""},
      {"cleared, tail kept", std::string("\0ega\0\0\0\0", 8), "\\0ega"},
      {"a byte after the first NUL", std::string("A\0\0\0\0\0\0B", 8),
       "A\\0\\0\\0\\0\\0\\0B"},
      {"escapes", std::string("\\\t\n\r\x01\x7F\x80\xFF", 8),
       "\\\\\\t\\n\\r\\x01\\x7f\\x80\\xff"},
      {"printable edges", std::string(" ~\"'#\0\0\0", 8), " ~\"'#"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escaped(c.field), c.text) << c.label;
    EXPECT_EQ(unescaped(c.text, c.field.size()), c.field) << c.label;
  }
}

TEST(TextField, EveryByteValueSurvivesInEveryPosition) {
  for (int value = 0; value < 256; ++value) {
    // The first, an inner and the last position of a 24-byte label.
    for (std::size_t at : {std::size_t{0}, std::size_t{5}, std::size_t{23}}) {
      std::string field(LABEL_SIZE, '\0');
      field[at] = static_cast<char>(value);
      // The neighbour stops a NUL at position 0 or 5 from passing as padding, and puts an x right
      // behind an escape. For position 23 the index wraps to 0, so there a NUL does end the field
      // as padding.
      field[(at + 1) % LABEL_SIZE] = 'x';
      std::string text = escaped(field);
      for (char c : text) {
        ASSERT_TRUE(c >= 0x20 && c < 0x7F) << value << " at " << at;
      }
      ASSERT_EQ(unescaped(text, LABEL_SIZE), field) << value << " at " << at;
    }
  }
}

TEST(TextField, RawBytesOtherThanBackslashStandForThemselves) {
  // Tested in one direction only: escapeText would write these bytes as \xe9. The three bytes of
  // text leave the fourth of the field to be filled with NUL.
  EXPECT_EQ(unescaped("\xE9t\xE9", 4), std::string("\xE9t\xE9\0", 4));
}

TEST(KindNames, FileNamesTellTheKindInAnyCase) {
  // Just the last part of the path counts, after either kind of slash, and it must match as a
  // whole, so "starmap.bin.old" has no kind. kindFromName, in contrast, accepts "guide" but not
  // "Guide".
  EXPECT_EQ(kindFromFileName("data/starmap.bin"), FileKind::STARMAP);
  EXPECT_EQ(kindFromFileName("GUIDE.BIN"), FileKind::GUIDE);
  EXPECT_EQ(kindFromFileName("C:\\work\\data\\Inbox.Zip"), FileKind::INBOX);
  EXPECT_EQ(kindFromFileName("backup/starmap.bin.old"), std::nullopt);
  EXPECT_EQ(kindFromName("guide"), FileKind::GUIDE);
  EXPECT_EQ(kindFromName("Guide"), std::nullopt);
}

}  // namespace
