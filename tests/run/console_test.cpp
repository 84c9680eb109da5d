// Tests of the console's text mode and of the memory console.
#include "run/console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Pins the text mode at two levels: appendWithCrLf on a table of strings, then a memory Console,
// whose captured text must join both prints with nothing added by the flush between them.
TEST(AppendWithCrLf, WritesEachLineFeedAsCrLfAndEveryOtherByteAsIs) {
  struct Case {
    const char* label;
    std::string text;
    std::string expected;
  };
  // A CR already before a line feed is not merged, so "a\r\n" gains a second CR. The last case
  // passes its lengths, 4 and 5, because its leading NUL would otherwise end the string.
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

}  // namespace
