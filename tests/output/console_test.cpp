// Tests of the console's text mode and of the memory console.
#include "output/console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AppendWithCrLf, WritesEachLineFeedAsCrLfAndEveryOtherByteAsIs) {
  struct Case {
    const char* label;
    std::string text;
    std::string expected;
  };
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
    appendShowingControls(out, c.text);
    EXPECT_EQ(out, "kept|" + c.expected) << c.label;
  }
}

TEST(MemoryConsole, InputPiecesShowTheirControlsOnlyOnATerminal) {
  const std::string label = "\x1b[2J\nX";
  for (bool terminal : {false, true}) {
    Console console = Console::memory(terminal);
    console.print({{"'"}, fromInput(label), {"' has been replaced.\n"}});
    EXPECT_EQ(console.captured(),
              terminal ? "'\\x1b[2J\\x0aX' has been replaced.\r\n"
                       : "'\x1b[2J\r\nX' has been replaced.\r\n")
        << (terminal ? "terminal" : "redirected");
  }
}

}  // namespace
