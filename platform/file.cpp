// The File handle's ownership rules, the same on every platform: each
// implementation supplies closeFile.
#include "platform/platform.h"

namespace platform {

File::~File() { closeFile(*this); }

File::File(File&& other) noexcept : handle_(other.release()) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) adopt(other.release());
  return *this;
}

void File::adopt(std::intptr_t handle) {
  closeFile(*this);
  handle_ = handle;
}

}  // namespace platform
