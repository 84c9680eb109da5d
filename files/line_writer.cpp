// Lines collected and handed on in blocks.
#include "files/line_writer.h"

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
  // Once the sink has stopped it is not called again; the text is still cleared, so it cannot pile
  // up.
  if (ok_ && !pending_.empty()) ok_ = sink_(pending_);
  pending_.clear();
  return ok_;
}
