// A test-only library preloaded into the tool (LD_PRELOAD) to signal it at
// one exact moment: the first write to a file whose path contains the text
// in STARMAP_SHIM_PATH_PART, or with STARMAP_SHIM_AT=create the return of
// the first open that creates such a file exclusively (O_CREAT | O_EXCL).
// It then writes its process id to the file named by STARMAP_SHIM_MARKER
// (when set) and raises signal STARMAP_SHIM_SIGNAL. Without
// STARMAP_SHIM_SIGNAL it does nothing.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

using WriteFunction = ssize_t (*)(int, const void*, size_t);

int wantedSignal = 0;
const char* pathPart = nullptr;
const char* marker = nullptr;
bool fired = false;
bool atCreate = false;

// The test's own parent may have left these ignored; the tool must see them
// with their default action, as a user's shell gives them.
__attribute__((constructor)) void setUp() {
  const char* signal = std::getenv("STARMAP_SHIM_SIGNAL");
  if (signal == nullptr) return;
  wantedSignal = static_cast<int>(std::strtol(signal, nullptr, 10));
  pathPart = std::getenv("STARMAP_SHIM_PATH_PART");
  marker = std::getenv("STARMAP_SHIM_MARKER");
  const char* at = std::getenv("STARMAP_SHIM_AT");
  atCreate = at != nullptr && std::strcmp(at, "create") == 0;
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    (void)std::signal(sig, SIG_DFL);
  }
}

bool isWantedFile(int fd) {
  if (fd <= 2 || pathPart == nullptr) return false;
  char link[64];
  (void)std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  return std::strstr(path, pathPart) != nullptr;
}

void fire() {
  fired = true;
  if (marker != nullptr) {
    char text[32];
    int length = std::snprintf(text, sizeof text, "%d", ::getpid());
    int fd = ::open(marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto real = reinterpret_cast<WriteFunction>(::dlsym(RTLD_NEXT, "write"));
    if (fd >= 0) {
      (void)real(fd, text, static_cast<size_t>(length));
      ::close(fd);
    }
  }
  (void)::raise(wantedSignal);
}

}  // namespace

// glibc names the parameters with reserved identifiers, which are not ours
// to spell.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" ssize_t write(int fd, const void* buffer, size_t size) {
  static auto real =
      reinterpret_cast<WriteFunction>(::dlsym(RTLD_NEXT, "write"));
  if (wantedSignal != 0 && !atCreate && !fired && isWantedFile(fd)) fire();
  return real(fd, buffer, size);
}

namespace {

using OpenFunction = int (*)(const char*, int, ...);

// The open through `real`, and the signal just after it when it created
// the wanted file.
int openAndMaybeFire(OpenFunction real, const char* path, int flags,
                     va_list rest) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) mode = static_cast<mode_t>(va_arg(rest, int));
  int fd = real(path, flags, mode);
  constexpr int EXCLUSIVE = O_CREAT | O_EXCL;
  if (fd >= 0 && wantedSignal != 0 && atCreate && !fired &&
      (flags & EXCLUSIVE) == EXCLUSIVE && pathPart != nullptr &&
      std::strstr(path, pathPart) != nullptr) {
    fire();
  }
  return fd;
}

}  // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int open(const char* path, int flags, ...) {
  static auto real = reinterpret_cast<OpenFunction>(::dlsym(RTLD_NEXT, "open"));
  va_list rest;
  va_start(rest, flags);
  int fd = openAndMaybeFire(real, path, flags, rest);
  va_end(rest);
  return fd;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int open64(const char* path, int flags, ...) {
  static auto real =
      reinterpret_cast<OpenFunction>(::dlsym(RTLD_NEXT, "open64"));
  va_list rest;
  va_start(rest, flags);
  int fd = openAndMaybeFire(real, path, flags, rest);
  va_end(rest);
  return fd;
}
