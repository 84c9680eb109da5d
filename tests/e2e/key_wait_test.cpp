// The closing key wait of the real binary on a pseudo-terminal: the prompt
// comes first, the wait holds until one key, the key is not echoed and is
// consumed whole, and the terminal mode is restored.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tool_runner.h"

namespace {

using namespace std::chrono_literals;
using fixtures::inbox;
using fixtures::note;
using fixtures::star;
using tool_runner::describe;
using tool_runner::Signal;
using tool_runner::TerminalMode;
using tool_runner::TerminalRun;
using tool_runner::ToolExit;

// The bound on every wait, so that a fault fails the test instead of
// hanging it.
constexpr auto PATIENCE = 5s;

constexpr char DONE[] = "Done. Press any key to continue.";

enum class Scene { COMPLETE_RUN, NO_INBOX, NO_STARMAP_STORE };

void prepare(const fixtures::ScratchDir& dir, Scene scene) {
  std::filesystem::create_directory(dir / "data");
  if (scene != Scene::NO_STARMAP_STORE) {
    fixtures::writeFile(dir / "data/starmap.bin",
                        fixtures::starmapStore({star(1.0, "Alpha")}));
  }
  fixtures::writeFile(dir / "data/guide.bin",
                      fixtures::guideStore({note(1.0, "First")}));
  if (scene == Scene::COMPLETE_RUN) {
    fixtures::writeFile(dir / "data/INBOX.ZIP",
                        inbox({star(2.0, "Two")}, {note(2.0, "Second")}));
  }
}

// Echo, line input, signal keys, extended input and flow control all off.
// Under wine the console host sets the terminal's mode and leaves signal
// keys on; it still hands Ctrl+C to the console input as a key.
bool keyWaitMode(const TerminalMode& mode) {
  return !mode.echoes() && !mode.lineInput() &&
         (!mode.signalKeys() || tool_runner::runsUnderWine()) &&
         !mode.extendedInput() && !mode.flowControl();
}

bool cookedMode(const TerminalMode& mode) {
  return mode.echoes() && mode.lineInput() && mode.signalKeys() &&
         mode.extendedInput() && mode.flowControl();
}

TEST(KeyWait, PromptThenOneUnechoedKeyEndsTheWaitAndTheModeIsRestored) {
  struct Case {
    const char* label;
    Scene scene;
    std::string key;
    std::string prompt;  // how the output ends before the key
    std::string out;     // the whole output, when pinned here
    int status;
  };
  const std::vector<Case> cases = {
      {"plain key after a missing inbox", Scene::NO_INBOX, "x", DONE,
       "data\\inbox.zip not found.\r\n" + std::string(DONE), 0},
      {"Ctrl+C after a complete run", Scene::COMPLETE_RUN, "\x03",
       "Saving starmap.\r\nSaving guide.\r\n" + std::string(DONE), "", 0},
      {"arrow key", Scene::NO_INBOX, "\x1b[A", DONE,
       "data\\inbox.zip not found.\r\n" + std::string(DONE), 0},
      {"key at an early stop", Scene::NO_STARMAP_STORE, "q",
       "Press any key to continue.",
       "Missing data\\starmap.bin.\r\nPress any key to continue.", 1},
  };
  for (const Case& c : cases) {
    fixtures::ScratchDir dir;
    prepare(dir, c.scene);
    TerminalRun run(tool_runner::toolBinary(), dir.path());
    ASSERT_TRUE(run.started()) << c.label << ": " << run.setupError();
    ASSERT_TRUE(cookedMode(run.modeBefore()))
        << c.label << ": " << describe(run.modeBefore());

    // The prompt is on the terminal before any key is sent.
    ASSERT_TRUE(run.waitForOutputEnding(c.prompt, PATIENCE))
        << c.label << ": " << run.output();
    if (!c.out.empty()) {
      EXPECT_EQ(run.output(), c.out) << c.label;
    }
    EXPECT_TRUE(run.waitForMode(keyWaitMode, PATIENCE))
        << c.label << ": " << describe(run.mode());

    // No key, no end: standard input at end of file does not count.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(run.running()) << c.label;
    const std::string shown = run.output();

    std::string key = c.key;
    if (key == "\x1b[A" && tool_runner::runsUnderWine()) {
      // A Windows console reports an arrow as a key that types no
      // character, so the wait goes on until one that does.
      ASSERT_TRUE(run.type(key)) << c.label;
      std::this_thread::sleep_for(300ms);
      EXPECT_TRUE(run.running()) << c.label;
      key = "x";
    }
    ASSERT_TRUE(run.type(key)) << c.label;
    ToolExit end = run.waitForExit(PATIENCE);
    EXPECT_TRUE(end.exited) << c.label << ": " << describe(end);
    EXPECT_EQ(end.status, c.status) << c.label;

    // Nothing after the prompt: no echo of the key, no line break.
    run.drainOutput(100ms);
    EXPECT_EQ(run.output(), shown) << c.label;
    // The rest of a multi-byte key does not wait for the next program.
    EXPECT_EQ(run.pendingInput(), 0) << c.label;
    EXPECT_EQ(run.mode(), run.modeBefore()) << c.label;
    EXPECT_EQ(run.errorOutput(), "") << c.label;
  }
}

TEST(KeyWait, SignalThatEndsTheWaitRestoresTheMode) {
  struct Case {
    const char* label;
    Signal signal;
  };
  for (Case c :
       {Case{"SIGTERM", Signal::TERMINATE}, Case{"SIGHUP", Signal::HANG_UP}}) {
    fixtures::ScratchDir dir;
    prepare(dir, Scene::NO_INBOX);
    TerminalRun run(tool_runner::toolBinary(), dir.path());
    ASSERT_TRUE(run.started()) << c.label << ": " << run.setupError();
    ASSERT_TRUE(run.waitForOutputEnding(DONE, PATIENCE))
        << c.label << ": " << run.output();
    ASSERT_TRUE(run.waitForMode(keyWaitMode, PATIENCE))
        << c.label << ": " << describe(run.mode());

    run.sendSignal(c.signal);
    ToolExit end = run.waitForExit(PATIENCE);

    EXPECT_FALSE(end.exited) << c.label << ": " << describe(end);
    EXPECT_FALSE(end.timedOut) << c.label;
    EXPECT_EQ(run.mode(), run.modeBefore()) << c.label;
    EXPECT_EQ(run.errorOutput(), "") << c.label;
  }
}

}  // namespace

namespace {

// A job started in the background of the terminal ("starmap-merge &") may
// not set the terminal's mode (SIGTTOU would stop it) and gets no key: its
// wait ends at once, as without a terminal, and the mode stays as it was.
TEST(KeyWait, BackgroundJobDoesNotWaitAndLeavesTheModeAlone) {
  SKIP_UNDER_WINE("a Windows console has no background process groups");
  for (Scene scene : {Scene::COMPLETE_RUN, Scene::NO_STARMAP_STORE}) {
    const std::string label =
        scene == Scene::COMPLETE_RUN ? "complete run" : "early stop";
    fixtures::ScratchDir dir;
    prepare(dir, scene);
    TerminalRun run(tool_runner::toolBinary(), dir.path(),
                    tool_runner::JobPlacement::BACKGROUND);
    ASSERT_TRUE(run.started()) << label << ": " << run.setupError();

    ToolExit end = run.waitForExit(PATIENCE);

    EXPECT_NE(end.status, tool_runner::BACKGROUND_JOB_STOPPED)
        << label << ": stopped in the background";
    EXPECT_TRUE(end.exited) << label << ": " << describe(end);
    EXPECT_EQ(end.status, scene == Scene::COMPLETE_RUN ? 0 : 1) << label;
    run.drainOutput(100ms);
    EXPECT_TRUE(run.output().ends_with(
        scene == Scene::COMPLETE_RUN ? DONE : "Press any key to continue."))
        << label << ": " << run.output();
    EXPECT_EQ(run.mode(), run.modeBefore()) << label;
    EXPECT_EQ(run.errorOutput(), "") << label;
  }
}

}  // namespace
