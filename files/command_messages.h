// What every starmap-files command says: its output on standard output and
// its notes, failures and usage mistakes on standard error, each with the
// exit status that goes with it.
#pragma once

#include <string>
#include <string_view>

// The name that every message on standard error begins with.
inline constexpr char PROGRAM[] = "starmap-files";

// Writes `text` to standard output. False when it could not be written.
bool writeOut(std::string_view text);

// Writes `text` to standard error; a failure there has nowhere to be told.
void writeErr(std::string_view text);

// `message` as standard error shows it. Messages quote the user's input (a
// text line's field, an argument); on a terminal its control bytes are
// shown visibly, so that they cannot drive the terminal.
std::string shownMessage(const std::string& message);

// Writes "starmap-files: note: MESSAGE": a remark that changes neither the
// output nor the status.
void note(const std::string& message);

// Writes "starmap-files: MESSAGE", a failure of the command. Returns 1.
int fail(const std::string& message);

// Writes "starmap-files: MESSAGE" and the hint to --help, a mistake in the
// command line. Returns 2.
int usageMistake(const std::string& message);
