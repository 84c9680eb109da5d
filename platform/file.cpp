// The File handle's ownership rules, the same on every platform: each
// implementation supplies closeFile.
#include "platform/platform.h"

namespace platform {

File::~File() { closeFile(*this); }

File::File(File&& other) noexcept
    : handle_(other.release()), writeback_(other.writeback_) {
  other.writeback_ = {};
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Writeback moved = other.writeback_;
    other.writeback_ = {};
    adopt(other.release());
    writeback_ = moved;
  }
  return *this;
}

void File::adopt(std::intptr_t owned) {
  closeFile(*this);
  handle_ = owned;
}

}  // namespace platform
