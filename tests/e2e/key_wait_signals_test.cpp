// Signals from another process during the closing key wait of the real
// binary on a pseudo-terminal: each that ends the process restores the
// terminal's mode first and ends it as that signal does; one that the run
// was started with ignored stays ignored.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "tests/support/fixtures.h"
#include "tests/support/tool_runner.h"

namespace {

using namespace std::chrono_literals;
using fixtures::note;
using fixtures::star;
using tool_runner::describe;
using tool_runner::Signal;
using tool_runner::TerminalMode;
using tool_runner::TerminalRun;
using tool_runner::ToolExit;

constexpr auto PATIENCE = 5s;

constexpr char DONE[] = "Done. Press any key to continue.";

// A run that finds no inbox and waits for its key.
void prepareWaitingRun(const fixtures::ScratchDir& dir) {
  std::filesystem::create_directory(dir / "data");
  fixtures::writeFile(dir / "data/starmap.bin",
                      fixtures::starmapStore({star(1.0, "Alpha")}));
  fixtures::writeFile(dir / "data/guide.bin",
                      fixtures::guideStore({note(1.0, "First")}));
}

bool keyWaitMode(const TerminalMode& mode) {
  return !mode.echoes() && !mode.lineInput() && !mode.signalKeys();
}

TEST(KeyWaitSignals, InterruptAndQuitRestoreTheModeAndEndTheRunByThatSignal) {
  SKIP_UNDER_WINE(
      "wine turns neither SIGINT nor SIGQUIT into the console events that "
      "the Windows build handles");
  for (Signal which : {Signal::INTERRUPT, Signal::QUIT}) {
    const int sig = tool_runner::signalNumber(which);
    const std::string label = strsignal(sig);
    fixtures::ScratchDir dir;
    prepareWaitingRun(dir);
    TerminalRun run(tool_runner::toolBinary(), dir.path());
    ASSERT_TRUE(run.started()) << label << ": " << run.setupError();
    ASSERT_TRUE(run.waitForOutputEnding(DONE, PATIENCE))
        << label << ": " << run.output();
    ASSERT_TRUE(run.waitForMode(keyWaitMode, PATIENCE))
        << label << ": " << describe(run.mode());

    run.sendSignal(which);
    ToolExit end = run.waitForExit(PATIENCE);

    EXPECT_FALSE(end.exited) << label << ": " << describe(end);
    EXPECT_FALSE(end.timedOut) << label;
    EXPECT_EQ(end.signal, sig) << label << ": " << describe(end);
    EXPECT_EQ(run.mode(), run.modeBefore()) << label;
    EXPECT_EQ(run.errorOutput(), "") << label;
  }
}

// Started under nohup, a run takes no SIGHUP for an end: it goes on
// waiting, and its key ends it as usual.
TEST(KeyWaitSignals, HangUpIgnoredAtStartStaysIgnoredDuringTheWait) {
  SKIP_UNDER_WINE("wine does not pass an ignored SIGHUP on to the program");
  fixtures::ScratchDir dir;
  prepareWaitingRun(dir);
  TerminalRun run(tool_runner::toolBinary(), dir.path(),
                  tool_runner::JobPlacement::FOREGROUND, {Signal::HANG_UP});
  ASSERT_TRUE(run.started()) << run.setupError();
  ASSERT_TRUE(run.waitForOutputEnding(DONE, PATIENCE)) << run.output();
  ASSERT_TRUE(run.waitForMode(keyWaitMode, PATIENCE)) << describe(run.mode());

  run.sendSignal(Signal::HANG_UP);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(run.running()) << "a SIGHUP ended the run";
  EXPECT_TRUE(keyWaitMode(run.mode())) << describe(run.mode());

  ASSERT_TRUE(run.type("x"));
  ToolExit end = run.waitForExit(PATIENCE);
  EXPECT_TRUE(end.exited) << describe(end);
  EXPECT_EQ(end.status, 0) << describe(end);
  EXPECT_EQ(run.mode(), run.modeBefore());
  EXPECT_EQ(run.errorOutput(), "");
}

}  // namespace
