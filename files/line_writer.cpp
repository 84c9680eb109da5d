// Lines collected and handed on in blocks.
#include "files/line_writer.h"

#include <cstddef>

namespace {

// Text is handed to the sink in blocks of about this size.
constexpr std::size_t LINE_BLOCK = std::size_t{64} * 1024;

}  // namespace

void LineWriter::line(std::string_view text) {
  pending_ += text;
  ended();
}

void LineWriter::line(std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (std::string_view field : fields) {
    if (!first) pending_ += '\t';
    pending_ += field;
    first = false;
  }
  ended();
}

bool LineWriter::flush() {
  if (ok_ && !pending_.empty()) ok_ = sink_(pending_);
  pending_.clear();
  return ok_;
}

void LineWriter::ended() {
  pending_ += '\n';
  if (pending_.size() >= LINE_BLOCK) flush();
}
