// What every starmap-files command says on standard output and error.
#include "files/command_messages.h"

#include "output/console.h"
#include "platform/platform.h"

bool writeOut(std::string_view text) {
  // The length goes along with the pointer, so the view needs no terminating zero.
  return platform::writeStandardOutput(text.data(), text.size());
}

void writeErr(std::string_view text) {
  platform::writeStandardError(text.data(), text.size());
}

std::string shownMessage(const std::string& message) {
  // Redirected to a file or pipe, the message keeps its exact bytes.
  if (!platform::standardErrorIsTerminal()) return message;
  std::string shown;
  appendShowingControls(shown, message,
                        platform::terminalTakesC1Controls()
                            ? ControlBytes::C0_AND_C1
                            : ControlBytes::C0);
  return shown;
}

void note(const std::string& message) {
  writeErr(std::string(PROGRAM) + ": note: " + shownMessage(message) + "\n");
}

// Not for diff's own failures: there 1 means that the stores differ, so diffTrouble returns 2
// instead.
int fail(const std::string& message) {
  writeErr(std::string(PROGRAM) + ": " + shownMessage(message) + "\n");
  return 1;
}

int usageMistake(const std::string& message) {
  // The line breaks are joined on outside shownMessage, so its treatment of control bytes does not
  // reach them.
  writeErr(std::string(PROGRAM) + ": " + shownMessage(message) + "\nTry '" +
           PROGRAM + " --help' for more information.\n");
  return 2;
}
