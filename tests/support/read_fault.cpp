// A library for LD_PRELOAD that makes reads of one file fail, as a failing
// disk would: after STARMAP_READ_FAULT_AFTER bytes of the file whose name
// ends in "/" STARMAP_READ_FAULT_NAME have been delivered, every read() of
// it fails with EIO. Tests only; the binaries under test know nothing of
// it.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);

ReadFunction realRead() {
  static const auto real =
      reinterpret_cast<ReadFunction>(::dlsym(RTLD_NEXT, "read"));
  return real;
}

// True when `fd` is open on the file to fail.
bool isFaultyFile(int fd, const char* name) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[4096];
  ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  std::string path(target, static_cast<std::size_t>(n));
  std::string suffix = std::string("/") + name;
  return path.size() >= suffix.size() &&
         path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::size_t delivered = 0;  // bytes of the file handed out so far

}  // namespace

// Takes the place of the C library's read(); named as this file names
// things, not as the library's header does.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  const char* name = std::getenv("STARMAP_READ_FAULT_NAME");
  const char* after = std::getenv("STARMAP_READ_FAULT_AFTER");
  if (name == nullptr || after == nullptr || !isFaultyFile(fd, name)) {
    return realRead()(fd, buffer, count);
  }
  std::size_t limit = std::strtoull(after, nullptr, 10);
  if (delivered >= limit) {
    errno = EIO;
    return -1;
  }
  // Up to the limit exactly, so the failure falls where the test wants it.
  std::size_t wanted = count < limit - delivered ? count : limit - delivered;
  ssize_t n = realRead()(fd, buffer, wanted);
  if (n > 0) delivered += static_cast<std::size_t>(n);
  return n;
}
