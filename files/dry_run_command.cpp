// starmap-files check and preview: a dry run in a working directory.
#include "files/dry_run_command.h"

#include <new>
#include <string>

#include "files/check.h"
#include "files/command_messages.h"
#include "files/dry_run.h"
#include "files/preview.h"
#include "platform/platform.h"

using starmap::Status;

namespace {

// A failure of check or preview themselves, told apart from a run that
// would not save: the message on standard error, status DRY_RUN_FAILED.
int dryRunTrouble(const std::string& message) {
  writeErr(std::string(PROGRAM) + ": " + shownMessage(message) + "\n");
  return DRY_RUN_FAILED;
}

// Enters DIR when one is given. Returns 0, or the exit status of a failure
// already reported.
int enterDirectory(const CommandLine& line, const char* command) {
  if (line.as || line.output) {
    return usageMistake(std::string(command) + " takes no options");
  }
  if (line.operands.size() > 1) {
    return usageMistake(std::string(command) + " takes one DIR");
  }
  if (line.operands.size() == 1) {
    Status error;
    std::string dir(line.operands[0]);
    error = platform::changeWorkingDirectory(dir);
    if (!error.ok()) {
      return dryRunTrouble("cannot enter " + dir + ": " + error.detail);
    }
  }
  return 0;
}

}  // namespace

int runCheck(const CommandLine& line) {
  if (int status = enterDirectory(line, "check")) return status;
  std::string report;
  std::string dir = line.operands.empty() ? "" : std::string(line.operands[0]);
  int status = 0;
  try {
    status = checkWorkingDirectory(dir, report);
  } catch (const std::bad_alloc&) {
    return dryRunTrouble("not enough memory");
  }
  // A verdict whose report nobody saw is no verdict.
  if (!writeOut(report)) {
    return dryRunTrouble("cannot write to standard output");
  }
  return status;
}

int runPreview(const CommandLine& line) {
  if (int status = enterDirectory(line, "preview")) return status;
  int status = 0;
  try {
    status = previewWorkingDirectory([](std::string_view text) {
      return platform::writeStandardOutput(text.data(), text.size());
    });
  } catch (const std::bad_alloc&) {
    return dryRunTrouble("not enough memory");
  }
  if (status < 0) return dryRunTrouble("cannot write to standard output");
  return status;
}
