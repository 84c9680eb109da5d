// The starmap-files command line: its parsing, the usage text and version,
// and the dispatch to one command (dump, pack, check, preview or diff).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/text_format.h"

// A command line split into the command, its operands and its options.
// The views point into the arguments that runCommand was given.
struct CommandLine {
  std::string_view command;
  std::vector<std::string_view> operands;
  std::optional<std::string_view> as;      // --as KIND
  std::optional<std::string_view> output;  // -o PATH
};

// The kind that --as names. None when it names no kind, the usage mistake
// then reported and its exit status put in `status`.
std::optional<FileKind> kindFromOption(std::string_view name, int& status);

// Runs the command that `arguments` (the command line after the program's
// name, in the form platform::commandLineArguments gives it) name, writing
// through the platform layer's standard output and error. Returns the exit
// status: 0 on success, 1 on a failure of the command (for diff: the
// stores differ), 2 on a mistake in the command line, and each command's
// own statuses. Never throws: a refused allocation or an unexpected error
// anywhere below is told on standard error with status 1.
int runCommand(const std::vector<std::string>& arguments);
