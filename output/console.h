// Console output: every message goes to standard output with each LF
// written as CR LF; nothing goes to standard error.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

class Console {
 public:
  // Standard output. On a terminal each message is flushed as it is
  // printed; otherwise text is buffered and written by flush().
  static Console standardOutput();
  // A console that keeps what is printed, for tests; `asTerminal` makes it
  // show input text as a terminal console does.
  static Console memory(bool asTerminal = false);
  // A console that drops what is printed, for dry runs.
  static Console discarding();

  ~Console();
  Console(Console&&) = default;
  Console& operator=(Console&&) = delete;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // A piece of a message: the tool's own text, or text that came from the
  // inbox or a store (a label, a comment), which may hold any byte.
  struct Piece {
    std::string_view text;
    bool fromInput = false;
  };

  // Prints `text` exactly, with each LF byte written as CR LF.
  void print(std::string_view text);
  // Prints the pieces as one message, as print() prints their
  // concatenation, except that on a terminal the control bytes of input
  // pieces are shown as appendShowingControls shows them: a label must not
  // be able to drive the user's terminal. Redirected output keeps every
  // byte.
  void print(std::initializer_list<Piece> pieces);
  // Writes out whatever is buffered. Called before every key wait.
  void flush();
  // The bytes printed so far, after translation (memory consoles only).
  const std::string& captured() const { return buffer_; }

 private:
  enum class Sink { STANDARD_OUTPUT, MEMORY, DISCARD };
  Console(Sink sink, bool flushEachMessage, bool showControls)
      : sink_(sink),
        flushEachMessage_(flushEachMessage),
        showControls_(showControls) {}

  void flushIfDue();

  Sink sink_;
  bool flushEachMessage_;
  bool showControls_;  // input text goes to a terminal
  std::string buffer_;
};

// Appends `text` to `out` with each LF written as CR LF: the text mode of the
// console and of the run logs.
void appendWithCrLf(std::string& out, std::string_view text);

// A piece of a message that came from input, for Console::print.
inline Console::Piece fromInput(std::string_view text) { return {text, true}; }

// Appends `text` to `out` with each C0 control byte (0x00 to 0x1F) and DEL
// (0x7F) written as a visible \xNN escape (lowercase hex: ESC is "\x1b",
// LF "\x0a"); every other byte as it is. For input text shown on a
// terminal.
void appendShowingControls(std::string& out, std::string_view text);
