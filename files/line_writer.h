// The companion's text output: lines collected and handed to a sink in
// blocks.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

// Receives the text in pieces, in order. False stops the output.
using TextSink = std::function<bool(std::string_view)>;

// Collects lines and hands them to `sink` in blocks of about 64 KiB. Once
// the sink has returned false nothing more is handed on, and flush and ok
// say false. The sink must outlive the writer.
class LineWriter {
 public:
  explicit LineWriter(const TextSink& sink) : sink_(sink) {}

  // `text` and a line feed. Inline, as the dump of a store writes a line
  // per record.
  void line(std::string_view text) {
    pending_ += text;
    ended();
  }
  // The fields separated by tabs, and a line feed.
  void line(std::initializer_list<std::string_view> fields);
  // Hands on what is collected; false once the sink has stopped.
  bool flush();
  // False once the sink has stopped.
  bool ok() const { return ok_; }

 private:
  // Text is handed to the sink in blocks of about this size.
  static constexpr std::size_t BLOCK = std::size_t{64} * 1024;

  void ended() {
    pending_ += '\n';
    if (pending_.size() >= BLOCK) flush();
  }

  const TextSink& sink_;
  std::string pending_;
  bool ok_ = true;
};
