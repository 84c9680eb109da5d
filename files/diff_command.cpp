// starmap-files diff: the records by which two stores differ.
#include "files/diff_command.h"

#include <exception>
#include <new>
#include <optional>
#include <string>

#include "files/command_messages.h"
#include "files/diff.h"
#include "files/dump.h"
#include "files/whole_file.h"
#include "platform/platform.h"

using starmap::Status;

namespace {

// diff's own failure: an unreadable or damaged store is status 2, as for
// cmp and diff.
int diffTrouble(const std::string& message) {
  writeErr(std::string(PROGRAM) + ": " + message + "\n");
  return 2;
}

int compareStores(const CommandLine& line) {
  if (line.output) return usageMistake("diff takes no option '-o'");
  if (line.operands.size() != 2) return usageMistake("diff takes two stores");
  std::string paths[2] = {std::string(line.operands[0]),
                          std::string(line.operands[1])};
  std::optional<FileKind> kind;
  if (line.as) {
    int status = 0;
    kind = kindFromOption(*line.as, status);
    if (!kind) return status;
    if (*kind == FileKind::INBOX) {
      return usageMistake("diff compares stores, not inboxes");
    }
  }
  platform::File files[2];
  for (int i = 0; i < 2; ++i) {
    Status error = platform::openNativeStreamForReading(paths[i], files[i]);
    if (!error.ok()) {
      return diffTrouble("cannot read " + paths[i] + ": " + error.detail);
    }
  }
  if (!kind) {
    FileKind named = FileKind::STARMAP;
    std::string mistake;
    if (!diffKindFromNames(paths[0], paths[1], named, mistake)) {
      return usageMistake(mistake);
    }
    kind = named;
  }
  std::string bytes[2];
  for (int i = 0; i < 2; ++i) {
    std::string reason;
    if (!readOpenFile(files[i], bytes[i], reason)) {
      return diffTrouble("cannot read " + paths[i] + ": " + reason);
    }
  }
  for (int i = 0; i < 2; ++i) {
    std::string why;
    KindFit fit = kindFit(*kind, bytes[i], why);
    if (fit == KindFit::DAMAGED) {
      return diffTrouble(paths[i] + " is damaged: " + why +
                         " starmap-merge would not load it.");
    }
    // As for dump --as; a store whose own name tells the kind is read as
    // named.
    if (fit == KindFit::ODD &&
        (line.as || kindFromFileName(paths[i]) != kind)) {
      note(paths[i] + " read as " + kindWords(*kind) + ": " + why);
    }
  }
  DiffCounts counts;
  bool written = diffStores(
      *kind, bytes[0], bytes[1],
      [](std::string_view text) {
        return platform::writeStandardOutput(text.data(), text.size());
      },
      counts);
  if (!written) return diffTrouble("cannot write to standard output");
  return counts.onlyInA + counts.onlyInB + counts.differ == 0 ? 0 : 1;
}

}  // namespace

// Status 1 says that the stores differ, so every failure of diff, memory
// running out included, is status 2.
int runDiff(const CommandLine& line) {
  try {
    return compareStores(line);
  } catch (const std::bad_alloc&) {
    return diffTrouble("not enough memory");
  } catch (const std::exception& e) {
    return diffTrouble(std::string("unexpected error: ") + e.what());
  }
}
