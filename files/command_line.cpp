// The starmap-files command line: parsing, usage and version, dispatch.
#include "files/command_line.h"

#include <exception>
#include <new>

#include "files/command_messages.h"
#include "files/diff_command.h"
#include "files/dry_run_command.h"
#include "files/dump_command.h"
#include "files/pack_command.h"

namespace {

// Turns the argument list into one call of a run function and hands back that call's exit status.
// runCommand makes views of its strings and gives them to dispatch, which answers help and version
// first, then has parseArguments fill a CommandLine and picks the command by its name. The views
// in that CommandLine point into the strings given to runCommand, so they hold only while that
// call lasts. kindFromOption stands apart from this path and turns an --as value into a kind of
// file.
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

// Splits the arguments after the command into options and operands.
// Returns 0, or the exit status of a usage mistake already reported.
int parseArguments(const std::vector<std::string_view>& args,
                   CommandLine& line) {
  // Needs at least one argument, which dispatch has checked. A command that looks like an option
  // is stored as it is and refused by dispatch afterwards.
  line.command = args[0];
  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" is an operand, since pack takes it for standard input. The test for an empty
    // argument must come before arg[0] is read.
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      line.operands.push_back(arg);
      continue;
    }
    // Only the first "--" is dropped: in "dump -- --as" the operand is "--as", and a second "--"
    // would be an operand too.
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Points at the field that the option fills, so that the checks for a missing and a repeated
    // value below serve both options.
    std::optional<std::string_view>* target = nullptr;
    std::string_view name;
    std::optional<std::string_view> value;
    if (arg == "--as" || arg.substr(0, 5) == "--as=") {
      target = &line.as;
      name = "--as";
      // "--as=guide" gives "guide". "--as=" gives an empty value that still counts as given, so
      // the next argument is not consumed.
      if (arg.size() > 4) value = arg.substr(5);
    } else if (arg.substr(0, 2) == "-o") {
      target = &line.output;
      name = "-o";
      // The value may be joined on: "-oout.bin" gives "out.bin".
      if (arg.size() > 2) value = arg.substr(2);
    } else {
      return usageMistake("unknown option '" + std::string(arg) + "'");
    }
    if (!value) {
      if (i + 1 == args.size()) {
        return usageMistake("option '" + std::string(name) + "' needs a value");
      }
      // Takes the next argument whatever it looks like, even with a leading '-', and steps over it
      // so that the loop does not read it again.
      value = args[++i];
    }
    // Tests for presence, not content, so an empty first value also makes a second one a mistake.
    if (target->has_value()) {
      return usageMistake("option '" + std::string(name) + "' given twice");
    }
    *target = *value;
  }
  return 0;
}

int dispatch(const std::vector<std::string_view>& args) {
  if (args.empty()) return usageMistake("no command given");
  // Runs before any parsing, so "dump --bogus --help" prints the usage instead of refusing
  // --bogus.
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--") break;
    bool help = arg == "--help" || arg == "-h";
    if (!help && arg != "--version") continue;
    // Help or version must come last: "dump --help" works, "--help dump" is a mistake.
    if (i + 1 < args.size()) {
      return usageMistake("extra argument '" + std::string(args[i + 1]) +
                          "' after '" + std::string(arg) + "'");
    }
    bool written = help ? writeOut(USAGE)
                        : writeOut(std::string(PROGRAM) + " " +
                                   STARMAP_FILES_VERSION + "\n");
    return written ? 0 : fail("cannot write to standard output");
  }
  CommandLine line;
  if (int status = parseArguments(args, line)) return status;
  // A lone "-" passes this test and ends as an unknown command.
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

std::optional<FileKind> kindFromOption(std::string_view name, int& status) {
  std::optional<FileKind> kind = kindFromName(name);
  // On success `status` is left untouched, so a caller must test the returned kind, not `status`.
  if (!kind) {
    status = usageMistake("unknown kind '" + std::string(name) +
                          "' for --as (starmap, guide or inbox)");
  }
  return kind;
}

int runCommand(const std::vector<std::string>& arguments) {
  // The one last-resort catch: a refused allocation for a large file.
  try {
    std::vector<std::string_view> args(arguments.begin(), arguments.end());
    return dispatch(args);
  } catch (const std::bad_alloc&) {
    return fail("not enough memory");
  } catch (const std::exception& e) {
    return fail(std::string("unexpected error: ") + e.what());
  }
}
