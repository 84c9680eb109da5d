// starmap-files: shows, checks and makes the files of starmap-merge.
// Hands the command line to runCommand (files/command_line.h), which
// parses it and runs one command: dump, pack, check, preview or diff.
#include <string>
#include <vector>

#include "files/command_line.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  platform::prepareProcess();
  // In the form the platform's native-path functions take.
  const std::vector<std::string> arguments =
      platform::commandLineArguments(argc, argv);
  return runCommand(arguments);
}
