// Console output: every message goes to standard output with each LF
// written as CR LF; nothing goes to standard error.
#pragma once

#include <string>
#include <string_view>

class Console {
 public:
  // Standard output. On a terminal each message is flushed as it is
  // printed; otherwise text is buffered and written by flush().
  static Console standardOutput();
  // A console that keeps what is printed, for tests.
  static Console memory();
  // A console that drops what is printed, for dry runs.
  static Console discarding();

  ~Console();
  Console(Console&&) = default;
  Console& operator=(Console&&) = delete;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Prints `text` exactly, with each LF byte written as CR LF.
  void print(std::string_view text);
  // Writes out whatever is buffered. Called before every key wait.
  void flush();
  // The bytes printed so far, after translation (memory consoles only).
  const std::string& captured() const { return buffer_; }

 private:
  enum class Sink { STANDARD_OUTPUT, MEMORY, DISCARD };
  Console(Sink sink, bool flushEachMessage)
      : sink_(sink), flushEachMessage_(flushEachMessage) {}

  Sink sink_;
  bool flushEachMessage_;
  std::string buffer_;
};

// Appends `text` to `out` with each LF written as CR LF: the text mode of the
// console and of the run logs.
void appendWithCrLf(std::string& out, std::string_view text);
