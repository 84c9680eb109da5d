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

namespace {

bool inRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 sequence that starts `text` (the
// Unicode standard's table of well-formed byte sequences: no overlong
// forms, no surrogates, nothing beyond U+10FFFF), or 0 when none does.
std::size_t utf8SequenceLength(std::string_view text) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
  if (inRange(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (inRange(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (inRange(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || !inRange(at(1), secondLow, secondHigh)) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (!inRange(at(i), 0x80, 0xBF)) return 0;
  }
  return length;
}

// Appends `text` as appendShowingControls does, with each backslash doubled
// when `doubleBackslashes`. True when it wrote any escape.
bool appendEscaped(std::string& out, std::string_view text,
                   ControlBytes controls, bool doubleBackslashes) {
  static constexpr char HEX[] = "0123456789abcdef";
  auto escape = [&](unsigned char byte) {
    const char shown[4] = {'\\', 'x', HEX[byte >> 4], HEX[byte & 0x0F]};
    out.append(shown, sizeof shown);
  };
  bool escaped = false;
  bool c1 = controls == ControlBytes::C0_AND_C1;
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      escape(byte);
      escaped = true;
      ++i;
    } else if (byte < 0x80) {
      if (byte == '\\' && doubleBackslashes) out += '\\';
      out += text[i];
      ++i;
    } else if (!c1) {
      out += text[i];
      ++i;
    } else if (std::size_t length = utf8SequenceLength(text.substr(i))) {
      // U+0080 to U+009F: C2 followed by 80 to 9F.
      auto second = static_cast<unsigned char>(text[i + 1]);
      if (byte == 0xC2 && second <= 0x9F) {
        escape(byte);
        escape(second);
        escaped = true;
      } else {
        out.append(text.data() + i, length);
      }
      i += length;
    } else {
      // A byte outside well-formed UTF-8: a terminal that does not decode
      // UTF-8, or that resynchronizes here, may take 0x80 to 0x9F as C1.
      if (byte <= 0x9F) {
        escape(byte);
        escaped = true;
      } else {
        out += text[i];
      }
      ++i;
    }
  }
  return escaped;
}

}  // namespace

void appendShowingControls(std::string& out, std::string_view text,
                           ControlBytes controls) {
  std::size_t start = out.size();
  bool escaped = appendEscaped(out, text, controls, false);
  // A backslash could then be read as the start of an escape: the text is
  // written again with every backslash doubled.
  if ((escaped || text.find("\\x") != std::string_view::npos) &&
      text.find('\\') != std::string_view::npos) {
    out.resize(start);
    appendEscaped(out, text, controls, true);
  }
}

Console Console::standardOutput() {
  bool terminal = platform::standardOutputIsTerminal();
  ControlBytes controls = terminal && platform::terminalTakesC1Controls()
                              ? ControlBytes::C0_AND_C1
                              : ControlBytes::C0;
  return Console(Sink::STANDARD_OUTPUT, terminal, terminal, controls);
}

Console Console::memory(bool asTerminal, ControlBytes controls) {
  return Console(Sink::MEMORY, false, asTerminal, controls);
}

Console Console::discarding() {
  return Console(Sink::DISCARD, false, false, ControlBytes::C0);
}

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
      appendShowingControls(buffer_, piece.text, controls_);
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
