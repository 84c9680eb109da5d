// starmap-files: shows, checks and makes the files of starmap-merge.
// Parses the command line and runs one command: dump, pack or check.
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/check.h"
#include "files/dump.h"
#include "files/pack.h"
#include "files/text_format.h"
#include "output/console.h"
#include "platform/platform.h"

namespace {

constexpr char PROGRAM[] = "starmap-files";

constexpr char USAGE[] =
    "Usage: starmap-files dump PATH [--as starmap|guide|inbox]\n"
    "       starmap-files pack TEXT|- -o PATH\n"
    "       starmap-files check [DIR]\n"
    "       starmap-files --help | --version\n"
    "\n"
    "Shows, checks and makes the files of starmap-merge.\n"
    "\n"
    "  dump   Prints a starmap store, a guide store or an inbox as text on\n"
    "         standard output. The kind of file is told by its name\n"
    "         (starmap.bin, guide.bin, inbox.zip, in any case) or by --as.\n"
    "  pack   Writes the file that such a text describes to PATH; '-' reads\n"
    "         the text from standard input. A text with a bad line is\n"
    "         refused with its line number, and nothing is written.\n"
    "  check  Reports whether data\\starmap.bin, data\\guide.bin and\n"
    "         data\\INBOX.ZIP in DIR (default: the working directory) are\n"
    "         sound, and what a run of starmap-merge would do, in counts.\n"
    "         It writes nothing.\n"
    "\n"
    "Exit status: 0 on success (for check: a run would complete and save),\n"
    "1 on failure, 2 for a mistake in the command line.\n";

void writeOut(std::string_view text) {
  platform::writeStandardOutput(text.data(), text.size());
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
  appendShowingControls(shown, message);
  return shown;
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

// Reads a whole file at a native path; a pipe or FIFO that the user names
// is read as a stream to its end.
bool readNativeFile(std::string_view path, std::string& bytes,
                    std::string& reason) {
  platform::File file;
  platform::OsError error;
  std::int64_t length = 0;
  if (!platform::openNativeStreamForReading(path, file, error) ||
      !platform::fileLength(file, length, error)) {
    reason = error.message;
    return false;
  }
  bytes.resize(static_cast<std::size_t>(length));
  std::size_t got = 0;
  if (!platform::readFully(file, bytes.data(), bytes.size(), got, error)) {
    reason = error.message;
    return false;
  }
  // A file that grew or shrank while it was read is taken as read.
  bytes.resize(got);
  std::uint8_t more[4096];
  for (;;) {
    if (!platform::readFully(file, more, sizeof more, got, error)) {
      reason = error.message;
      return false;
    }
    bytes.append(reinterpret_cast<const char*>(more), got);
    if (got < sizeof more) return true;
  }
}

int runDump(const CommandLine& line) {
  if (line.output) return usageMistake("dump takes no option '-o'");
  if (line.operands.size() != 1) {
    return usageMistake("dump takes one PATH");
  }
  std::string path(line.operands[0]);
  std::optional<FileKind> kind;
  if (line.as) {
    kind = kindFromName(*line.as);
    if (!kind) {
      return usageMistake("unknown kind '" + std::string(*line.as) +
                          "' for --as (starmap, guide or inbox)");
    }
  } else {
    kind = kindFromFileName(path);
    if (!kind) {
      return usageMistake("cannot tell the kind of file from the name '" +
                          path + "'; use --as starmap, guide or inbox");
    }
  }
  std::string bytes;
  std::string reason;
  if (!readNativeFile(path, bytes, reason)) {
    return fail("cannot read " + path + ": " + reason);
  }
  std::string error;
  bool written = false;
  bool dumped = dumpFile(
      *kind, bytes,
      [&](std::string_view text) {
        written = platform::writeStandardOutput(text.data(), text.size());
        return written;
      },
      error);
  if (!dumped) {
    if (!error.empty()) {
      return fail(path + " is damaged: " + error +
                  " starmap-merge would not load it.");
    }
    return fail("cannot write to standard output");
  }
  return 0;
}

int runPack(const CommandLine& line) {
  if (line.as) return usageMistake("pack takes no option '--as'");
  if (line.operands.size() != 1) {
    return usageMistake("pack takes one TEXT (or '-' for standard input)");
  }
  if (!line.output) return usageMistake("pack needs '-o PATH'");
  std::string source(line.operands[0]);
  std::string target(*line.output);
  std::string text;
  std::string reason;
  if (source == "-") {
    platform::OsError error;
    if (!platform::readStandardInput(text, error)) {
      return fail("cannot read standard input: " + error.message);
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
  // A run of starmap-merge that holds the target's directory would save
  // its stores over the packed file, or have it replaced under its loads.
  platform::File lock;
  if (platform::lockDirectoryHolding(target, lock) ==
      platform::LockOutcome::HELD) {
    return fail("cannot write " + target +
                ": its directory is in use by a run of starmap-merge; "
                "nothing was written.");
  }
  // The file appears whole or not at all.
  platform::Replacement replacement;
  platform::OsError error;
  if (!platform::beginNativeReplace(target, replacement, error) ||
      !platform::writeAll(replacement.file, bytes.data(), bytes.size(),
                          error) ||
      !platform::commitReplace(replacement, error)) {
    return fail("cannot write " + target + ": " + error.message +
                "; nothing was written.");
  }
  return 0;
}

int runCheck(const CommandLine& line) {
  if (line.as || line.output) return usageMistake("check takes no options");
  if (line.operands.size() > 1) return usageMistake("check takes one DIR");
  if (line.operands.size() == 1) {
    platform::OsError error;
    std::string dir(line.operands[0]);
    if (!platform::changeWorkingDirectory(dir, error)) {
      return fail("cannot enter " + dir + ": " + error.message);
    }
  }
  std::string report;
  int status = checkWorkingDirectory(report);
  writeOut(report);
  return status;
}

int runCommand(const std::vector<std::string_view>& args) {
  if (args.empty()) return usageMistake("no command given");
  for (std::string_view arg : args) {
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      writeOut(USAGE);
      return 0;
    }
    if (arg == "--version") {
      writeOut(std::string(PROGRAM) + " " + STARMAP_FILES_VERSION + "\n");
      return 0;
    }
  }
  CommandLine line;
  if (int status = parseArguments(args, line)) return status;
  if (line.command == "dump") return runDump(line);
  if (line.command == "pack") return runPack(line);
  if (line.command == "check") return runCheck(line);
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
