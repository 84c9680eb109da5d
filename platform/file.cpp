// The File handle's ownership rules, the same on every platform: each
// implementation supplies closeFile.
#include "platform/platform.h"

namespace platform {

File::~File() { closeFile(*this); }

File::File(File&& other) noexcept : handle_(other.handle_) {
  other.handle_ = INVALID;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    closeFile(*this);
    handle_ = other.handle_;
    other.handle_ = INVALID;
  }
  return *this;
}

}  // namespace platform
