// The File handle's ownership rules, the same on every platform: each
// implementation supplies closeFile.
#include "platform/platform.h"

namespace platform {

File::~File() { closeFile(*this); }

File::File(File&& other) noexcept
    : handle_(other.handle_),
      writebackFrom_(other.writebackFrom_),
      written_(other.written_) {
  other.handle_ = INVALID;
  other.writebackFrom_ = -1;
  other.written_ = 0;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    closeFile(*this);
    handle_ = other.handle_;
    writebackFrom_ = other.writebackFrom_;
    written_ = other.written_;
    other.handle_ = INVALID;
    other.writebackFrom_ = -1;
    other.written_ = 0;
  }
  return *this;
}

}  // namespace platform
