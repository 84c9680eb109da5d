// End-to-end runs of the real binary whose labels hold C1 controls, UTF-8
// letters and backslashes: escaped on a terminal only where a terminal
// could act on them or misread them, kept byte for byte when redirected and
// in every log.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tool_runner.h"
#include "tests/support/work_dir.h"

namespace {

using namespace std::chrono_literals;
using fixtures::guideStore;
using fixtures::inbox;
using fixtures::note;
using fixtures::star;
using fixtures::starmapStore;
using tool_runner::RunOptions;
using tool_runner::RunResult;

constexpr auto PATIENCE = 5s;
constexpr char DONE[] = "Done. Press any key to continue.";
constexpr char IMPORTING_STARMAP[] = "Importing starmap entries.\r\n";
constexpr char IMPORTING_GUIDE[] = "Importing guide entries.\r\n";

// A working directory with both stores and an inbox.
class WorkDir : public tool_runner::WorkDir {
 public:
  WorkDir(const std::string& starmapBytes, const std::string& inboxBytes) {
    put("data/starmap.bin", starmapBytes);
    put("data/guide.bin", guideStore({note(1.0, "First note")}));
    put("data/INBOX.ZIP", inboxBytes);
  }

  RunResult run() const {
    RunOptions options;
    options.timeout = PATIENCE;
    return runBinary(tool_runner::toolBinary(), options);
  }
};

// A section-2 label that an inbox label replaces, each as a run shows it
// on a terminal.
struct Replacement {
  const char* label;
  std::string oldLabel;
  std::string oldShown;
  std::string newLabel;
  std::string newShown;
};

const std::vector<Replacement>& replacements() {
  static const std::vector<Replacement> cases = {
      // "święty Łódź": c5 9b, c4 99 and c5 81 hold bytes 0x80 to 0x9F.
      {"UTF-8 letters, then CSI in UTF-8",
       "\xc5\x9bwi\xc4\x99ty \xc5\x81\xc3\xb3"
       "d\xc5\xba",
       "\xc5\x9bwi\xc4\x99ty \xc5\x81\xc3\xb3"
       "d\xc5\xba",
       "csi\xc2\x9b"
       "2J",
       "csi\\xc2\\x9b2J"},
      {"raw CSI and OSC, then OSC in UTF-8",
       "raw\x9b"
       "2J\x9d",
       "raw\\x9b2J\\x9d",
       "\xc2\x9d"
       "0;t\xc2\x9c",
       "\\xc2\\x9d0;t\\xc2\\x9c"},
      {"a lone backslash, then an escape as four characters", "a\\b", "a\\b",
       "\\x1b[2J", "\\\\x1b[2J"},
      {"a backslash beside ESC, then a backslash beside CSI", "\\\x1b",
       "\\\\\\x1b", "\\\xc2\x9b", "\\\\\\xc2\\x9b"},
  };
  return cases;
}

std::string replacedLine(const std::string& oldLabel,
                         const std::string& newLabel) {
  return "'" + oldLabel + "' has been replaced by '" + newLabel + "'.\r\n";
}

TEST(TerminalLabels, C1ControlsAndAmbiguousBackslashesAreEscapedOnlyThere) {
  std::vector<StarmapEntry> section2;
  std::vector<StarmapEntry> items;
  std::string raw;
  std::string shown;
  double key = 10.0;
  for (const Replacement& c : replacements()) {
    section2.push_back(star(key, c.oldLabel));
    items.push_back(star(key, c.newLabel));
    raw += replacedLine(c.oldLabel, c.newLabel);
    shown += replacedLine(c.oldShown, c.newShown);
    key += 1.0;
  }
  const std::string inboxBytes = inbox(items, {note(2.0, "\xc2\x9b note")});
  const std::string store = starmapStore({star(1.0, "Alpha")}, section2);
  WorkDir redirected(store, inboxBytes);
  WorkDir terminal(store, inboxBytes);

  // Redirected: every byte as it is.
  RunResult plain = redirected.run();
  EXPECT_TRUE(plain.end.exited) << tool_runner::describe(plain.end);
  EXPECT_EQ(plain.end.status, 0);
  EXPECT_EQ(plain.err, "");
  EXPECT_TRUE(plain.out.starts_with(IMPORTING_STARMAP + raw + IMPORTING_GUIDE))
      << plain.out;

  // Wine's console host shows the bytes as the characters of its code page
  // (where 0x80 to 0x9F are printable unless it is UTF-8).
  SKIP_UNDER_WINE("the console host recodes what the tool writes");
  tool_runner::TerminalRun run(tool_runner::toolBinary(), terminal.path());
  ASSERT_TRUE(run.started()) << run.setupError();
  ASSERT_TRUE(run.waitForOutputEnding(DONE, PATIENCE)) << run.output();
  ASSERT_TRUE(run.waitForMode(
      [](const tool_runner::TerminalMode& mode) { return !mode.echoes(); },
      PATIENCE));
  ASSERT_TRUE(run.type("x"));
  tool_runner::ToolExit end = run.waitForExit(PATIENCE);
  EXPECT_TRUE(end.exited) << tool_runner::describe(end);
  EXPECT_EQ(end.status, 0);
  EXPECT_TRUE(
      run.output().starts_with(IMPORTING_STARMAP + shown + IMPORTING_GUIDE))
      << run.output();
  for (const Replacement& c : replacements()) {
    EXPECT_NE(run.output().find(replacedLine(c.oldShown, c.newShown)),
              std::string::npos)
        << c.label;
  }
  // The logs and stores hold the same bytes either way.
  EXPECT_EQ(terminal.snapshot(), redirected.snapshot());
}

}  // namespace
