// starmap-files dump: a file of the tool printed as its text form.
#include "files/dump_command.h"

#include <optional>
#include <string>

#include "files/command_messages.h"
#include "files/dump.h"
#include "files/whole_file.h"
#include "platform/platform.h"

using starmap::Status;

int runDump(const CommandLine& line) {
  // Mistakes in the command line are told before the file is touched, so they do not depend on
  // whether the path exists.
  if (line.output) return usageMistake("dump takes no option '-o'");
  if (line.operands.size() != 1) {
    return usageMistake("dump takes one PATH");
  }
  std::string path(line.operands[0]);
  std::optional<FileKind> kind;
  if (line.as) {
    int status = 0;
    // When it gives no kind, `status` holds the exit status to return.
    kind = kindFromOption(*line.as, status);
    if (!kind) return status;
  }
  // A path that does not exist is told before anything about its name.
  platform::File file;
  // The file is opened here but read only once its kind is known; readOpenFile goes on with this
  // same open file.
  Status error = platform::openNativeStreamForReading(path, file);
  if (!error.ok()) {
    return fail("cannot read " + path + ": " + error.detail);
  }
  if (!kind) {
    kind = kindFromFileName(path);
    if (!kind) {
      return usageMistake("cannot tell the kind of file from the name '" +
                          path + "'; use --as starmap, guide or inbox");
    }
  }
  std::string bytes;
  std::string reason;
  if (!readOpenFile(file, bytes, reason)) {
    return fail("cannot read " + path + ": " + reason);
  }
  // Only a kind chosen by --as is tested this way. A kind told by the name goes straight to
  // dumpFile, which refuses a damaged store itself.
  if (line.as) {
    std::string why;
    KindFit fit = kindFit(*kind, bytes, why);
    if (fit == KindFit::DAMAGED) {
      // The reason may bring its own full stop, and the message adds one at its end.
      if (why.back() == '.') why.pop_back();
      return fail("refusing to read " + path + " as " + kindWords(*kind) +
                  ": " + why + ".");
    }
    // --as reads all that a run would read; what looks amiss is told.
    if (fit == KindFit::ODD) {
      note(path + " read as " + kindWords(*kind) + ": " + why);
    }
  }
  std::string damage;
  bool written = false;
  bool dumped = dumpFile(
      *kind, bytes,
      [&](std::string_view text) {
        written = platform::writeStandardOutput(text.data(), text.size());
        return written;
      },
      damage);
  if (!dumped) {
    // `damage` is filled only for a store that dumpFile refused; if it is empty, the output
    // failed.
    if (!damage.empty()) {
      return fail(path + " is damaged: " + damage +
                  " starmap-merge would not load it.");
    }
    return fail("cannot write to standard output");
  }
  return 0;
}
