// Console output with CR LF line breaks, buffered unless on a terminal.
#include "output/console.h"

#include <cstring>

#include "platform/platform.h"

namespace {

// A redirected console is written in blocks of this size.
constexpr std::size_t CONSOLE_BUFFER = std::size_t{64} * 1024;

}  // namespace

void appendWithCrLf(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const void* lf = std::memchr(text.data(), '\n', text.size());
    std::size_t run = lf ? static_cast<std::size_t>(
                               static_cast<const char*>(lf) - text.data())
                         : text.size();
    out.append(text.data(), run);
    if (!lf) break;
    out.append("\r\n", 2);
    text.remove_prefix(run + 1);
  }
}

void appendShowingControls(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      const char escape[4] = {'\\', 'x', HEX[byte >> 4], HEX[byte & 0x0F]};
      out.append(escape, sizeof escape);
    } else {
      out += c;
    }
  }
}

Console Console::standardOutput() {
  bool terminal = platform::standardOutputIsTerminal();
  return Console(Sink::STANDARD_OUTPUT, terminal, terminal);
}

Console Console::memory(bool asTerminal) {
  return Console(Sink::MEMORY, false, asTerminal);
}

Console Console::discarding() { return Console(Sink::DISCARD, false, false); }

Console::~Console() { flush(); }

void Console::print(std::string_view text) {
  if (sink_ == Sink::DISCARD) return;
  appendWithCrLf(buffer_, text);
  flushIfDue();
}

void Console::print(std::initializer_list<Piece> pieces) {
  if (sink_ == Sink::DISCARD) return;
  for (const Piece& piece : pieces) {
    if (piece.fromInput && showControls_) {
      appendShowingControls(buffer_, piece.text);
    } else {
      appendWithCrLf(buffer_, piece.text);
    }
  }
  flushIfDue();
}

void Console::flushIfDue() {
  if (sink_ == Sink::STANDARD_OUTPUT &&
      (flushEachMessage_ || buffer_.size() >= CONSOLE_BUFFER)) {
    flush();
  }
}

void Console::flush() {
  if (sink_ != Sink::STANDARD_OUTPUT || buffer_.empty()) return;
  // A console that cannot be written (closed or full) loses the text but
  // must not stop the run.
  platform::writeStandardOutput(buffer_.data(), buffer_.size());
  buffer_.clear();
}
