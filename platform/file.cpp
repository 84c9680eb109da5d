// What is the same on every platform: the File handle's ownership rules
// (each implementation supplies closeFile) and the replacement of one file.
#include "platform/platform.h"

using starmap::Status;

namespace platform {

File::~File() { closeFile(*this); }

FileView::~FileView() { unmapFile(*this); }

File::File(File&& other) noexcept : handle_(other.release()) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) adopt(other.release());
  return *this;
}

void File::adopt(std::intptr_t owned) {
  closeFile(*this);
  handle_ = owned;
}

Status commitReplace(Replacement& replacement) {
  Replacement* const one[] = {&replacement};
  std::size_t placed = 0;
  Status finished = finishReplace(replacement);
  return finished.ok() ? putInPlace(one, 1, placed) : finished;
}

}  // namespace platform
