// starmap-files diff: the records by which two stores differ.
#include "files/diff_command.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "files/command_messages.h"
#include "files/diff.h"
#include "files/dump.h"
#include "files/store_walk.h"
#include "platform/platform.h"
#include "store/parallel.h"

using starmap::Status;

namespace {

// Files of at least this many bytes each have their first passes at once,
// and their walk in parts at once: below it a thread costs more than it
// saves.
constexpr std::int64_t PARALLEL_DIFF = std::int64_t{4} << 20;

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
  // One pass over each file, A's first, as a pipe given twice is read:
  // it learns the length and header that the checks below need, and which
  // sections are in key order, before the walk writes a line.
  std::int64_t lengths[2] = {};
  for (int i = 0; i < 2; ++i) {
    Status error = platform::fileLength(files[i], lengths[i]);
    if (!error.ok()) {
      return diffTrouble("cannot read " + paths[i] + ": " + error.detail);
    }
  }
  DiffStore stores[2];
  std::string reasons[2];
  bool read[2] = {};
  auto pass = [&](int i) {
    read[i] = firstPass(*kind, files[i], lengths[i], diffWindowRecords(*kind),
                        stores[i], reasons[i]);
  };
  // Two large files are read at once, B's on a thread of its own; what
  // has no length (a pipe, which given twice is one stream) is read in
  // turn, A first.
  bool large = std::min(lengths[0], lengths[1]) >= PARALLEL_DIFF;
  if (large) {
    BackgroundWork second;
    second.start([&pass] { pass(1); });
    pass(0);
    second.join();
  } else {
    pass(0);
    if (read[0]) pass(1);
  }
  for (int i = 0; i < 2; ++i) {
    if (!read[i]) {
      return diffTrouble("cannot read " + paths[i] + ": " + reasons[i]);
    }
  }
  for (int i = 0; i < 2; ++i) {
    std::string why;
    KindFit fit = storeKindFit(*kind, stores[i].length, stores[i].header, why);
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
  DiffFailure failure;
  DiffEnd end = diffStores(
      *kind, stores[0], stores[1], diffWindowRecords(*kind),
      [](std::string_view text) {
        return platform::writeStandardOutput(text.data(), text.size());
      },
      counts, failure, large);
  if (end == DiffEnd::READ_FAILED) {
    return diffTrouble("cannot read " + paths[failure.store] + ": " +
                       failure.reason);
  }
  if (end == DiffEnd::SINK_STOPPED) {
    return diffTrouble("cannot write to standard output");
  }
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
