// Tests of the console's text mode and of the memory console.
#include "output/console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how text becomes console output. appendWithCrLf turns line feeds into CR LF, and
// appendShowingControls writes control bytes as visible hex escapes. The memory console uses both
// rules: fixed pieces are printed as they are, while pieces marked by fromInput are escaped if the
// console is a terminal. ControlBytes selects whether 0x80 to 0x9F count as controls besides 0x00
// to 0x1F and 0x7F. The append tests start from a string that already holds text, which must
// survive.
TEST(AppendWithCrLf, WritesEachLineFeedAsCrLfAndEveryOtherByteAsIs) {
  struct Case {
    const char* label;
    std::string text;
    std::string expected;
  };
  // A CR before a line feed is not taken as half of a pair, so CR LF becomes CR CR LF. The
  // explicit lengths keep the bytes after an embedded NUL.
  const Case cases[] = {
      {"empty", "", ""},
      {"no break", "Press any key to continue.", "Press any key to continue."},
      {"line", "Saving guide.\n", "Saving guide.\r\n"},
      {"two breaks", "\n\n", "\r\n\r\n"},
      {"break first", "\nx", "\r\nx"},
      {"lone CR", "a\rb", "a\rb"},
      {"CR LF", "a\r\n", "a\r\r\n"},
      {"NUL and high bytes", std::string("\0\xFF\n\x0D", 4),
       std::string("\0\xFF\r\n\x0D", 5)},
  };
  for (const Case& c : cases) {
    std::string out = "kept|";
    appendWithCrLf(out, c.text);
    EXPECT_EQ(out, "kept|" + c.expected) << c.label;
  }
}

TEST(MemoryConsole, CapturesEveryMessageInTextMode) {
  Console console = Console::memory();
  console.print("Missing data\\starmap.bin.\n");
  // A flush does not empty what captured returns.
  console.flush();
  console.print("Press any key to continue.");
  EXPECT_EQ(console.captured(),
            "Missing data\\starmap.bin.\r\nPress any key to continue.");
}

TEST(AppendShowingControls, WritesC0AndDelAsHexEscapesAndEveryOtherByteAsIs) {
  struct Case {
    const char* label;
    std::string text;
    std::string expected;
  };
  // Line breaks are escaped here too, not turned into CR LF. Bytes from 0x80 up stay as they are
  // under C0.
  const Case cases[] = {
      {"plain", "Old ten", "Old ten"},
      {"title sequence", "\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07"},
      {"clear screen", "\x1b[2J", "\\x1b[2J"},
      {"line breaks", "a\r\nb", "a\\x0d\\x0ab"},
      {"tab, NUL, 0x1F and DEL", std::string("\t\0\x1f\x7f", 4),
       "\\x09\\x00\\x1f\\x7f"},
      {"space, tilde, backslash and high bytes", " ~\\\x80\x9b\xff",
       " ~\\\x80\x9b\xff"},
  };
  for (const Case& c : cases) {
    std::string out = "kept|";
    appendShowingControls(out, c.text, ControlBytes::C0);
    EXPECT_EQ(out, "kept|" + c.expected) << c.label;
  }
}

struct EscapeCase {
  const char* label;
  std::string text;
  std::string expected;
};

void expectShown(const EscapeCase& c, ControlBytes controls) {
  std::string out = "kept|";
  appendShowingControls(out, c.text, controls);
  EXPECT_EQ(out, "kept|" + c.expected)
      << c.label << (controls == ControlBytes::C0 ? " (C0)" : " (C0 and C1)");
}

// Well-formed UTF-8 is judged by character: U+009B, encoded C2 9B, is escaped in both bytes, while
// U+015B, encoded C5 9B, is kept whole. In malformed sequences each byte stands alone, so E2 82
// keeps E2 and escapes 82.
TEST(AppendShowingControls, WritesC1ControlsAsHexEscapesAndKeepsUtf8Letters) {
  // Some literals are split because a hex escape takes in every hex digit that follows it.
  const EscapeCase cases[] = {
      {"CSI in UTF-8",
       "a\xc2\x9b"
       "2J",
       "a\\xc2\\x9b2J"},
      {"OSC in UTF-8",
       "\xc2\x9d"
       "0;pwned\xc2\x9c",
       "\\xc2\\x9d0;pwned\\xc2\\x9c"},
      {"first and last C1", "\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
      {"letters around them", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},
      // U+015B, U+0141, U+20AC, U+D55C and U+1F600: 0x80 to 0x9F as
      // continuation bytes.
      {"letters with 0x80 to 0x9F inside",
       "\xc5\x9b \xc5\x81 \xe2\x82\xac \xed\x95\x9c \xf0\x9f\x98\x80",
       "\xc5\x9b \xc5\x81 \xe2\x82\xac \xed\x95\x9c \xf0\x9f\x98\x80"},
      {"raw CSI", "\x9b[2J", "\\x9b[2J"},
      {"raw 0x80, 0x9F, 0xA0 and 0xFF", "\x80\x9f\xa0\xff",
       "\\x80\\x9f\xa0\xff"},
      {"overlong NUL", "\xc0\x80", "\xc0\\x80"},
      {"overlong three bytes", "\xe0\x80\x80", "\xe0\\x80\\x80"},
      {"surrogate", "\xed\xa0\x80", "\xed\xa0\\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80"},
      {"cut short at the end", "A\xe2\x82", "A\xe2\\x82"},
      {"cut short before a letter",
       "\xe2\x82"
       "A",
       "\xe2\\x82"
       "A"},
      {"lone lead byte at the end", "A\xc5", "A\xc5"},
      {"ESC after a lead byte", "\xc5\x1b", "\xc5\\x1b"},
      {"C0 and DEL still", std::string("\t\0\x7f", 3), "\\x09\\x00\\x7f"},
  };
  for (const EscapeCase& c : cases) expectShown(c, ControlBytes::C0_AND_C1);
}

// Every backslash of the text is doubled as soon as it holds a lowercase \x or a byte that gets
// escaped; otherwise they all stay single. A reader can thus tell an escape from the same four
// characters in the input.
TEST(AppendShowingControls, DoublesBackslashesOnlyWhereTheyCouldStartAnEscape) {
  // The same under both sets of controls: none of these holds 0x80 to 0x9F.
  const EscapeCase cases[] = {
      {"escape as four characters", "\\x1b", "\\\\x1b"},
      {"lone backslash", "a\\b", "a\\b"},
      {"backslash at the end", "dir\\", "dir\\"},
      {"two backslashes", "a\\\\b", "a\\\\b"},
      {"capital X", "\\X1b", "\\X1b"},
      {"one \\x doubles every backslash", "c:\\d\\x", "c:\\\\d\\\\x"},
      {"backslash before ESC", "\\\x1b", "\\\\\\x1b"},
      {"backslash and a later DEL", "a\\b\x7f", "a\\\\b\\x7f"},
  };
  for (const EscapeCase& c : cases) {
    expectShown(c, ControlBytes::C0);
    expectShown(c, ControlBytes::C0_AND_C1);
  }
  // C1 bytes: escaped, and so a backslash beside them is doubled, only
  // where the terminal takes them as controls.
  expectShown({"backslash and raw CSI", "\\\x9b", "\\\\\\x9b"},
              ControlBytes::C0_AND_C1);
  expectShown({"backslash and raw CSI", "\\\x9b", "\\\x9b"}, ControlBytes::C0);
  expectShown({"backslash and CSI in UTF-8", "\\\xc2\x9b", "\\\\\\xc2\\x9b"},
              ControlBytes::C0_AND_C1);
  expectShown({"backslash and CSI in UTF-8", "\\\xc2\x9b", "\\\xc2\x9b"},
              ControlBytes::C0);
}

TEST(MemoryConsole, InputPiecesShowTheControlsThatTheTerminalTakes) {
  const std::string label = "\xc5\x9b\x9b\\\xc2\x9d";
  Console c1 = Console::memory(true, ControlBytes::C0_AND_C1);
  Console c0 = Console::memory(true, ControlBytes::C0);
  for (Console* console : {&c1, &c0}) {
    console->print({{"\\x '"}, fromInput(label), {"'\n"}});
  }
  // The letter C5 9B stays, the raw 9B and both bytes of C2 9D are escaped, and these escapes
  // cause the backslash to be doubled.
  EXPECT_EQ(c1.captured(), "\\x '\xc5\x9b\\x9b\\\\\\xc2\\x9d'\r\n");
  // The \x in the fixed piece does not count for the label: the input piece is examined by itself,
  // so its backslash stays single.
  EXPECT_EQ(c0.captured(), "\\x '" + label + "'\r\n");
}

TEST(MemoryConsole, InputPiecesShowTheirControlsOnlyOnATerminal) {
  const std::string label = "\x1b[2J\nX";
  for (bool terminal : {false, true}) {
    Console console = Console::memory(terminal);
    console.print({{"'"}, fromInput(label), {"' has been replaced.\n"}});
    // On a terminal the label's line feed shows as \x0a; redirected, it becomes CR LF like the
    // final one.
    EXPECT_EQ(console.captured(),
              terminal ? "'\\x1b[2J\\x0aX' has been replaced.\r\n"
                       : "'\x1b[2J\r\nX' has been replaced.\r\n")
        << (terminal ? "terminal" : "redirected");
  }
}

}  // namespace
