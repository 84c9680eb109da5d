// A test-only library preloaded into the tool (LD_PRELOAD) to signal it at
// one exact moment: the first write to a file whose path contains the text
// in STARMAP_SHIM_PATH_PART. It then writes its process id to the file named
// by STARMAP_SHIM_MARKER (when set) and raises signal STARMAP_SHIM_SIGNAL.
// Without STARMAP_SHIM_SIGNAL it does nothing.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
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

// The test's own parent may have left these ignored; the tool must see them
// with their default action, as a user's shell gives them.
__attribute__((constructor)) void setUp() {
  const char* signal = std::getenv("STARMAP_SHIM_SIGNAL");
  if (signal == nullptr) return;
  wantedSignal = static_cast<int>(std::strtol(signal, nullptr, 10));
  pathPart = std::getenv("STARMAP_SHIM_PATH_PART");
  marker = std::getenv("STARMAP_SHIM_MARKER");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) (void)std::signal(sig, SIG_DFL);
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
  if (wantedSignal != 0 && !fired && isWantedFile(fd)) fire();
  return real(fd, buffer, size);
}
