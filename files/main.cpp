// starmap-files: shows, checks and makes the files of starmap-merge.
// Parses the command line and runs one command: dump, pack, check, preview
// or diff.
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/check.h"
#include "files/diff.h"
#include "files/dry_run.h"
#include "files/dump.h"
#include "files/pack.h"
#include "files/preview.h"
#include "files/text_format.h"
#include "output/console.h"
#include "platform/fault_seam.h"
#include "platform/platform.h"

namespace {

constexpr char PROGRAM[] = "starmap-files";

constexpr char USAGE[] =
    "Usage: starmap-files dump PATH [--as starmap|guide|inbox]\n"
    "       starmap-files pack TEXT|- -o PATH [--as starmap|guide|inbox]\n"
    "       starmap-files check [DIR]\n"
    "       starmap-files preview [DIR]\n"
    "       starmap-files diff A B [--as starmap|guide]\n"
    "       starmap-files --help | --version\n"
    "\n"
    "Shows, checks and makes the files of starmap-merge.\n"
    "\n"
    "  dump     Prints a starmap store, a guide store or an inbox as text on\n"
    "           standard output. The kind of file is told by its name\n"
    "           (starmap.bin, guide.bin, inbox.zip, in any case) or by --as,\n"
    "           which reads it as a run reads that kind and notes on standard\n"
    "           error what plainly does not fit the kind.\n"
    "  pack     Writes the file that such a text describes to PATH; '-' reads\n"
    "           the text from standard input. A text with a bad line is\n"
    "           refused with its line number, and nothing is written. A text\n"
    "           of one kind is not written to a name of another kind (an\n"
    "           inbox text to starmap.bin) unless --as names the text's kind.\n"
    "           A store text's section offset may be \"auto\": 4 + 32 (or 84)\n"
    "           times its section-1 records.\n"
    "  check    Reports whether data\\starmap.bin, data\\guide.bin and\n"
    "           data\\INBOX.ZIP in DIR (default: the working directory) are\n"
    "           sound, and what a run of starmap-merge would do, in counts.\n"
    "  preview  Prints what a run in DIR would do with each inbox item, in\n"
    "           inbox order, then the section-2 records its save would leave\n"
    "           out and how the run would end: tab-separated lines under a\n"
    "           header line, keys and texts written as dump writes them.\n"
    "  diff     Prints the records, by key, that are only in store A, only\n"
    "           in store B, or whose section or text differs, in key order,\n"
    "           then a line with the counts; nothing when they are the same.\n"
    "           The kind is told by --as or by either name: a kept copy under\n"
    "           another name takes the kind of the store it is compared with.\n"
    "\n"
    "check and preview write nothing; they run the tool's own code on tables\n"
    "that are never saved.\n"
    "\n"
    "Exit status: 0 on success (for check and preview: a run would complete\n"
    "and save; for diff: the stores hold the same records), 1 on failure\n"
    "(for check and preview: a run would not complete and save; for diff:\n"
    "the stores differ), 2 for a mistake in the command line (for check and\n"
    "preview also their own failure: DIR cannot be entered, memory runs out,\n"
    "a file cannot be read, the output cannot be written; for diff every\n"
    "failure: a store that cannot be read or is damaged, memory running\n"
    "out).\n";

bool writeOut(std::string_view text) {
  return platform::writeStandardOutput(text.data(), text.size());
}

void writeErr(std::string_view text) {
  platform::writeStandardError(text.data(), text.size());
}

// A message for standard error. Messages quote the user's input (a text
// line's field, an argument); on a terminal its control bytes are shown
// visibly, so that they cannot drive the terminal.
std::string shownMessage(const std::string& message) {
  if (!platform::standardErrorIsTerminal()) return message;
  std::string shown;
  appendShowingControls(shown, message,
                        platform::terminalTakesC1Controls()
                            ? ControlBytes::C0_AND_C1
                            : ControlBytes::C0);
  return shown;
}

// A remark on standard error that changes neither the output nor the
// status.
void note(const std::string& message) {
  writeErr(std::string(PROGRAM) + ": note: " + shownMessage(message) + "\n");
}

// A failure of the command: the message on standard error, status 1.
int fail(const std::string& message) {
  writeErr(std::string(PROGRAM) + ": " + shownMessage(message) + "\n");
  return 1;
}

// A mistake in the command line: the message and a hint, status 2.
int usageMistake(const std::string& message) {
  writeErr(std::string(PROGRAM) + ": " + shownMessage(message) + "\nTry '" +
           PROGRAM + " --help' for more information.\n");
  return 2;
}

struct CommandLine {
  std::string_view command;
  std::vector<std::string_view> operands;
  std::optional<std::string_view> as;      // --as KIND
  std::optional<std::string_view> output;  // -o PATH
};

// Splits the arguments after the command into options and operands.
// Returns 0, or the exit status of a usage mistake already reported.
int parseArguments(const std::vector<std::string_view>& args,
                   CommandLine& line) {
  line.command = args[0];
  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      line.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::optional<std::string_view>* target = nullptr;
    std::string_view name;
    std::optional<std::string_view> value;
    if (arg == "--as" || arg.substr(0, 5) == "--as=") {
      target = &line.as;
      name = "--as";
      if (arg.size() > 4) value = arg.substr(5);
    } else if (arg.substr(0, 2) == "-o") {
      target = &line.output;
      name = "-o";
      if (arg.size() > 2) value = arg.substr(2);
    } else {
      return usageMistake("unknown option '" + std::string(arg) + "'");
    }
    if (!value) {
      if (i + 1 == args.size()) {
        return usageMistake("option '" + std::string(name) + "' needs a value");
      }
      value = args[++i];
    }
    if (target->has_value()) {
      return usageMistake("option '" + std::string(name) + "' given twice");
    }
    *target = *value;
  }
  return 0;
}

// Reads the rest of an open file.
bool readOpenFile(platform::File& file, std::string& bytes,
                  std::string& reason) {
  Status error;
  std::int64_t length = 0;
  error = platform::fileLength(file, length);
  if (!error.ok()) {
    reason = error.detail;
    return false;
  }
  bytes.resize(static_cast<std::size_t>(length));
  std::size_t got = 0;
  error = platform::readFully(file, bytes.data(), bytes.size(), got);
  if (!error.ok()) {
    reason = error.detail;
    return false;
  }
  // A file that grew or shrank while it was read is taken as read.
  bytes.resize(got);
  std::uint8_t more[4096];
  for (;;) {
    error = platform::readFully(file, more, sizeof more, got);
    if (!error.ok()) {
      reason = error.detail;
      return false;
    }
    bytes.append(reinterpret_cast<const char*>(more), got);
    if (got < sizeof more) return true;
  }
}

// Reads a whole file at a native path; a pipe or FIFO that the user names
// is read as a stream to its end.
bool readNativeFile(std::string_view path, std::string& bytes,
                    std::string& reason) {
  platform::File file;
  Status error = platform::openNativeStreamForReading(path, file);
  if (!error.ok()) {
    reason = error.detail;
    return false;
  }
  return readOpenFile(file, bytes, reason);
}

// The kind named by --as, or a usage mistake already reported (status in
// `status`).
std::optional<FileKind> kindFromOption(std::string_view name, int& status) {
  std::optional<FileKind> kind = kindFromName(name);
  if (!kind) {
    status = usageMistake("unknown kind '" + std::string(name) +
                          "' for --as (starmap, guide or inbox)");
  }
  return kind;
}

int runDump(const CommandLine& line) {
  if (line.output) return usageMistake("dump takes no option '-o'");
  if (line.operands.size() != 1) {
    return usageMistake("dump takes one PATH");
  }
  std::string path(line.operands[0]);
  std::optional<FileKind> kind;
  if (line.as) {
    int status = 0;
    kind = kindFromOption(*line.as, status);
    if (!kind) return status;
  }
  // A path that does not exist is told before anything about its name.
  platform::File file;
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
  if (line.as) {
    std::string why;
    KindFit fit = kindFit(*kind, bytes, why);
    if (fit == KindFit::DAMAGED) {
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
    if (!damage.empty()) {
      return fail(path + " is damaged: " + damage +
                  " starmap-merge would not load it.");
    }
    return fail("cannot write to standard output");
  }
  return 0;
}

// The kind that the header line of a text names, or none.
std::optional<FileKind> textKind(std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line[0] != '#') {
      std::size_t tab = line.find('\t');
      if (tab == std::string_view::npos) return std::nullopt;
      std::string_view rest = line.substr(tab + 1);
      return kindFromName(rest.substr(0, rest.find('\t')));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

int runPack(const CommandLine& line) {
  if (line.operands.size() != 1) {
    return usageMistake("pack takes one TEXT (or '-' for standard input)");
  }
  if (!line.output) return usageMistake("pack needs '-o PATH'");
  std::optional<FileKind> asKind;
  if (line.as) {
    int status = 0;
    asKind = kindFromOption(*line.as, status);
    if (!asKind) return status;
  }
  std::string source(line.operands[0]);
  std::string target(*line.output);
  std::string text;
  std::string reason;
  if (source == "-") {
    Status error = platform::readStandardInput(text);
    if (!error.ok()) {
      return fail("cannot read standard input: " + error.detail);
    }
    source = "standard input";
  } else if (!readNativeFile(source, text, reason)) {
    return fail("cannot read " + source + ": " + reason);
  }

  std::string bytes;
  PackError refused;
  if (!packText(text, bytes, refused)) {
    return fail(source + ", line " + std::to_string(refused.line) + ": " +
                refused.reason + "; nothing was written.");
  }
  // A text written under a name of another kind would be read as that
  // kind by the tool (or by dump): only --as makes it deliberate.
  std::optional<FileKind> kind = textKind(text);
  if (kind && asKind && *asKind != *kind) {
    return fail(source + " describes " + kindWords(*kind) + ", not " +
                kindWords(*asKind) + "; nothing was written.");
  }
  std::optional<FileKind> named = kindFromFileName(target);
  if (kind && named && *named != *kind && !asKind) {
    return fail("refusing to write " + kindWords(*kind) + " to " + target +
                ", the name of " + kindWords(*named) + "; add --as " +
                kindName(*kind) + " to write it anyway. Nothing was written.");
  }
  // A run of starmap-merge that holds the target's directory would save
  // its stores over the packed file, or have it replaced under its loads.
  platform::File lock;
  if (platform::lockDirectoryHolding(target, lock) ==
      platform::LockOutcome::HELD) {
    return fail("cannot write " + target +
                ": its directory is in use by a run of starmap-merge; "
                "nothing was written.");
  }
  // A run holds the store files themselves, whatever name reached them
  // (a link into another working directory): the target is held too, until
  // the new file, held from its creation, has taken its place. A target
  // that does not exist yet has no file to hold.
  platform::File targetFile;
  platform::File targetHold;
  platform::FileIdentity targetIdentity;
  Status held;
  {
    fault_seam::BestEffort site("hold of a pack target");
    held =
        openHeld(target, true, targetFile, targetIdentity, targetHold, nullptr);
  }
  platform::closeFile(targetFile);
  if (held.kind == StatusKind::IN_USE) {
    return fail("cannot write " + target +
                ": it is in use by a run of starmap-merge; nothing was "
                "written.");
  }
  if (held.kind == StatusKind::LOCK_FAILED ||
      held.kind == StatusKind::OS_FAILED) {
    return fail("cannot write " + target + ": " + held.detail +
                "; nothing was written.");
  }
  // The file appears whole or not at all.
  platform::Replacement replacement;
  Status error;
  if (!(error = platform::beginNativeReplace(target, replacement)).ok() ||
      !(error =
            platform::writeAll(replacement.file, bytes.data(), bytes.size()))
           .ok() ||
      !(error = platform::commitReplace(replacement)).ok()) {
    return fail("cannot write " + target + ": " + error.detail +
                "; nothing was written.");
  }
  return 0;
}

int enterDirectory(const CommandLine& line, const char* command);

// A failure of check or preview themselves, told apart from a run that
// would not save: the message on standard error, status DRY_RUN_FAILED.
int dryRunTrouble(const std::string& message) {
  writeErr(std::string(PROGRAM) + ": " + shownMessage(message) + "\n");
  return DRY_RUN_FAILED;
}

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

int runCommand(const std::vector<std::string_view>& args) {
  if (args.empty()) return usageMistake("no command given");
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--") break;
    bool help = arg == "--help" || arg == "-h";
    if (!help && arg != "--version") continue;
    if (i + 1 < args.size()) {
      return usageMistake("extra argument '" + std::string(args[i + 1]) +
                          "' after '" + std::string(arg) + "'");
    }
    bool written =
        help ? writeOut(USAGE)
             : writeOut(std::string(PROGRAM) + " " + STARMAP_FILES_VERSION +
                        "\n");
    return written ? 0 : fail("cannot write to standard output");
  }
  CommandLine line;
  if (int status = parseArguments(args, line)) return status;
  if (line.command.size() > 1 && line.command[0] == '-') {
    return usageMistake("unknown option '" + std::string(line.command) + "'");
  }
  if (line.command == "dump") return runDump(line);
  if (line.command == "pack") return runPack(line);
  if (line.command == "check") return runCheck(line);
  if (line.command == "preview") return runPreview(line);
  if (line.command == "diff") return runDiff(line);
  return usageMistake("unknown command '" + std::string(line.command) + "'");
}

}  // namespace

int main(int argc, char** argv) {
  platform::prepareProcess();
  // In the form the platform's native-path functions take.
  const std::vector<std::string> arguments =
      platform::commandLineArguments(argc, argv);
  std::vector<std::string_view> args(arguments.begin(), arguments.end());
  // The one last-resort catch: a refused allocation for a large file.
  try {
    return runCommand(args);
  } catch (const std::bad_alloc&) {
    return fail("not enough memory");
  } catch (const std::exception& e) {
    return fail(std::string("unexpected error: ") + e.what());
  }
}
