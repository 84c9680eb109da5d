// starmap-merge: merges data\INBOX.ZIP into the starmap and guide stores of
// the working directory. Reads no arguments, environment or configuration.
#include "output/console.h"
#include "platform/platform.h"
#include "run/run_sequence.h"

int main() {
  platform::prepareProcess();
  Console console = Console::standardOutput();
  return runTool(console);
}
