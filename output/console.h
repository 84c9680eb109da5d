// Console output: every message goes to standard output with each LF
// written as CR LF; nothing goes to standard error.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// The bytes that a terminal may act on as controls: C0 (0x00 to 0x1F) and
// DEL, and on most terminals also C1 (U+0080 to U+009F in UTF-8, and bytes
// 0x80 to 0x9F outside well-formed UTF-8).
enum class ControlBytes { C0, C0_AND_C1 };

class Console {
 public:
  // Standard output. On a terminal each message is flushed as it is
  // printed; otherwise text is buffered and written by flush().
  static Console standardOutput();
  // A console that keeps what is printed, for tests; `asTerminal` makes it
  // show input text as a terminal console that takes `controls` does.
  static Console memory(bool asTerminal = false,
                        ControlBytes controls = ControlBytes::C0_AND_C1);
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
  // concatenation, except that on a terminal each input piece is shown as
  // appendShowingControls shows it: a label must not be able to drive the
  // user's terminal. Redirected output keeps every byte.
  void print(std::initializer_list<Piece> pieces);
  // Writes out whatever is buffered. Called before every key wait.
  void flush();
  // The bytes printed so far, after translation (memory consoles only).
  const std::string& captured() const { return buffer_; }

 private:
  enum class Sink { STANDARD_OUTPUT, MEMORY, DISCARD };
  Console(Sink sink, bool flushEachMessage, bool showControls,
          ControlBytes controls)
      : sink_(sink),
        flushEachMessage_(flushEachMessage),
        showControls_(showControls),
        controls_(controls) {}

  void flushIfDue();

  Sink sink_;
  bool flushEachMessage_;
  bool showControls_;      // input text goes to a terminal
  ControlBytes controls_;  // what that terminal takes as controls
  std::string buffer_;
};

// Appends `text` to `out` with each LF written as CR LF: the text mode of the
// console and of the run logs.
void appendWithCrLf(std::string& out, std::string_view text);

// A piece of a message that came from input, for Console::print.
inline Console::Piece fromInput(std::string_view text) { return {text, true}; }

// Appends `text` to `out` with each control byte written as a visible \xNN
// escape (lowercase hex: ESC is "\x1b", LF "\x0a"); every other byte as it
// is. Control bytes are C0 (0x00 to 0x1F) and DEL (0x7F), and with
// C0_AND_C1 also both bytes of a C1 control in UTF-8 (U+009B is "\xc2\x9b")
// and each byte 0x80 to 0x9F that is not part of well-formed UTF-8; inside
// well-formed UTF-8 these bytes belong to ordinary letters ("\xc5\x9b" is
// U+015B) and are kept. So that the result reads back unambiguously, a text
// that shows any escape or holds a backslash followed by 'x' has each of its
// backslashes written as "\\"; any other text keeps its backslashes. For
// input text shown on a terminal.
void appendShowingControls(std::string& out, std::string_view text,
                           ControlBytes controls);
