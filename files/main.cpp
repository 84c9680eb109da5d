// starmap-files: shows, checks and makes the files of starmap-merge.
// Parses the command line and runs one command: dump, pack, check, preview
// or diff.
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/check.h"
#include "files/diff.h"
#include "files/dump.h"
#include "files/pack.h"
#include "files/preview.h"
#include "files/text_format.h"
#include "inbox/inbox_reader.h"
#include "output/console.h"
#include "platform/platform.h"
#include "store/record.h"
#include "store/store_file.h"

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
    "           (starmap.bin, guide.bin, inbox.zip, in any case) or by --as;\n"
    "           a file that plainly is not of the kind --as names is refused.\n"
    "  pack     Writes the file that such a text describes to PATH; '-' reads\n"
    "           the text from standard input. A text with a bad line is\n"
    "           refused with its line number, and nothing is written. A text\n"
    "           of one kind is not written to a name of another kind (an\n"
    "           inbox text to starmap.bin) unless --as names the text's kind.\n"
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
    "\n"
    "check and preview write nothing; they run the tool's own code on tables\n"
    "that are never saved.\n"
    "\n"
    "Exit status: 0 on success (for check and preview: a run would complete\n"
    "and save; for diff: the stores hold the same records), 1 on failure\n"
    "(for diff: the stores differ), 2 for a mistake in the command line (for\n"
    "diff also a store that cannot be read or is damaged).\n";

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

// "a starmap store", "a guide store", "an inbox".
std::string kindWords(FileKind kind) {
  switch (kind) {
    case FileKind::STARMAP:
      return "a starmap store";
    case FileKind::GUIDE:
      return "a guide store";
    case FileKind::INBOX:
      return "an inbox";
  }
  return "";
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

// Why the bytes of a file plainly are not of `kind`, "" when they may be:
// a store whose header does not fit records of that kind, an inbox without
// its header.
std::string misfit(FileKind kind, std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (kind == FileKind::INBOX) {
    if (bytes.size() >= sizeof STARMAP_HEADER &&
        std::memcmp(data, STARMAP_HEADER, sizeof STARMAP_HEADER) == 0) {
      return "";
    }
    return "it does not begin with \"STARMAP_\", the header of every inbox";
  }
  if (bytes.empty()) return "";
  std::int64_t size = kind == FileKind::STARMAP ? sizeof(StarmapEntry)
                                                : sizeof(GuideEntry);
  std::uint32_t word = bytes.size() >= 4 ? loadLittleEndian32(data) : 0;
  StoreLayout layout;
  Status laidOut =
      storeLayout(static_cast<std::int64_t>(bytes.size()), word, size, layout);
  if (laidOut.kind != StatusKind::OK) return laidOut.detail;
  if ((layout.sectionOffset - 4) % size == 0) return "";
  std::string why = "its header puts section 2 at byte " +
                    std::to_string(layout.sectionOffset) +
                    ", not behind whole " + std::to_string(size) +
                    "-byte records";
  FileKind other =
      kind == FileKind::STARMAP ? FileKind::GUIDE : FileKind::STARMAP;
  std::int64_t otherSize = kind == FileKind::STARMAP ? sizeof(GuideEntry)
                                                     : sizeof(StarmapEntry);
  if ((layout.sectionOffset - 4) % otherSize == 0) {
    why += "; it fits " + kindWords(other);
  }
  return why;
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
    std::string why = misfit(*kind, bytes);
    if (!why.empty()) {
      if (why.back() == '.') why.pop_back();
      return fail("refusing to read " + path + " as " + kindWords(*kind) +
                  ": " + why + ".");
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

int runCheck(const CommandLine& line) {
  if (int status = enterDirectory(line, "check")) return status;
  std::string report;
  int status = checkWorkingDirectory(report);
  // A verdict whose report nobody saw is no verdict.
  if (!writeOut(report)) return fail("cannot write to standard output");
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
      return fail("cannot enter " + dir + ": " + error.detail);
    }
  }
  return 0;
}

int runPreview(const CommandLine& line) {
  if (int status = enterDirectory(line, "preview")) return status;
  int status = previewWorkingDirectory([](std::string_view text) {
    return platform::writeStandardOutput(text.data(), text.size());
  });
  if (status < 0) return fail("cannot write to standard output");
  return status;
}

// diff's own failure: an unreadable or damaged store is status 2, as for
// cmp and diff.
int diffTrouble(const std::string& message) {
  writeErr(std::string(PROGRAM) + ": " + message + "\n");
  return 2;
}

int runDiff(const CommandLine& line) {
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
  std::string bytes[2];
  for (int i = 0; i < 2; ++i) {
    platform::File file;
    Status error = platform::openNativeStreamForReading(paths[i], file);
    if (!error.ok()) {
      return diffTrouble("cannot read " + paths[i] + ": " + error.detail);
    }
    if (!line.as) {
      std::optional<FileKind> named = kindFromFileName(paths[i]);
      if (!named || *named == FileKind::INBOX) {
        return usageMistake("cannot tell a store from the name '" + paths[i] +
                            "'; use --as starmap or guide");
      }
      if (kind && *kind != *named) {
        return usageMistake("diff compares two stores of the same kind, not " +
                            kindWords(*kind) + " and " + kindWords(*named));
      }
      kind = named;
    }
    std::string reason;
    if (!readOpenFile(file, bytes[i], reason)) {
      return diffTrouble("cannot read " + paths[i] + ": " + reason);
    }
  }
  std::int64_t size =
      *kind == FileKind::STARMAP ? sizeof(StarmapEntry) : sizeof(GuideEntry);
  for (int i = 0; i < 2; ++i) {
    const std::string& b = bytes[i];
    std::uint32_t word =
        b.size() >= 4 ? loadLittleEndian32(
                            reinterpret_cast<const std::uint8_t*>(b.data()))
                      : 0;
    StoreLayout layout;
    Status laidOut =
        storeLayout(static_cast<std::int64_t>(b.size()), word, size, layout);
    if (laidOut.kind != StatusKind::OK) {
      return diffTrouble(paths[i] + " is damaged: " + laidOut.detail +
                         " starmap-merge would not load it.");
    }
    std::string why = line.as ? misfit(*kind, b) : std::string();
    if (!why.empty()) {
      return diffTrouble("refusing to read " + paths[i] + " as " +
                         kindWords(*kind) + ": " + why + ".");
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
