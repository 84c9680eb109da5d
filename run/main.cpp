// starmap-merge: merges data\INBOX.ZIP into the starmap and guide stores of
// the working directory. Reads no arguments, environment or configuration.
#include <exception>
#include <new>

#include "output/console.h"
#include "platform/platform.h"
#include "run/run_sequence.h"

int main() {
  platform::prepareProcess();
  Console console = Console::standardOutput();
  // The one last-resort catch: every failure the run knows of comes back as
  // a result; only a refused small allocation can arrive here. The stores
  // are replaced atomically, so none is ever left half written.
  try {
    return runSequence(console);
  } catch (const std::bad_alloc&) {
    return endRunOnFailure(console, OUT_OF_MEMORY_MESSAGE);
  } catch (const std::exception&) {
    return endRunOnFailure(
        console,
        "An unexpected error ended the run. Nothing more was saved.\n");
  }
}
