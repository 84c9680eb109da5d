// The platform layer on POSIX systems: descriptors, case-insensitive path
// lookup over directory listings, atomic replacement and the terminal key
// wait.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <utility>

#include "platform/path_lookup.h"
#include "platform/platform.h"
#include "platform/temp_name.h"
#include "platform/testing/fault_seam.h"

using starmap::failure;
using starmap::Status;
using starmap::StatusKind;

// ---------------------------------------------------------------------------
// The fault seam (platform/testing/fault_seam.h). Every OS call of this
// layer that touches a file goes through one of the os* wrappers below, so
// that a test build (STARMAP_FAULT_SEAM) can count it and fail any one; in a
// release build they are the plain calls. The rest of the file names the
// seam only in its fault_seam::BestEffort scopes, which mark the calls that
// the tool goes on without when they fail.
// ---------------------------------------------------------------------------

#if defined(STARMAP_FAULT_SEAM)
// The seam's errors are this layer's own.
bool fault_seam::windowsErrors() { return false; }
std::string fault_seam::reasonFor(int error) { return std::strerror(error); }
#endif

namespace platform {
namespace {

using fault_seam::Call;

// True, with errno set, when the seam fails this call; `size` is lowered
// for a short transfer.
bool faulted(Call kind, std::size_t& size) {
#if defined(STARMAP_FAULT_SEAM)
  if (int injected = fault_seam::enter(kind, size)) {
    errno = injected;
    return true;
  }
#else
  (void)kind;
  (void)size;
#endif
  return false;
}

bool faulted(Call kind) {
  std::size_t none = 0;
  return faulted(kind, none);
}

int osOpen(const char* path, int flags, mode_t mode) {
  return faulted(Call::OPEN) ? -1 : ::open(path, flags, mode);
}
ssize_t osRead(int fd, void* buffer, std::size_t size) {
  return faulted(Call::READ, size) ? -1 : ::read(fd, buffer, size);
}
ssize_t osPread(int fd, void* buffer, std::size_t size, off_t offset) {
  return faulted(Call::READ, size) ? -1 : ::pread(fd, buffer, size, offset);
}
ssize_t osWrite(int fd, const void* buffer, std::size_t size) {
  return faulted(Call::WRITE, size) ? -1 : ::write(fd, buffer, size);
}
ssize_t osPwrite(int fd, const void* buffer, std::size_t size, off_t offset) {
  return faulted(Call::WRITE, size) ? -1 : ::pwrite(fd, buffer, size, offset);
}
int osFsync(int fd) { return faulted(Call::SYNC) ? -1 : ::fsync(fd); }
int osRename(const char* from, const char* to) {
  return faulted(Call::RENAME) ? -1 : ::rename(from, to);
}
// The descriptor is released whatever the outcome, as by close itself.
int osClose(int fd) {
  int result = ::close(fd);
  return faulted(Call::CLOSE) ? -1 : result;
}
int osStat(const char* path, struct stat* info) {
  return faulted(Call::QUERY) ? -1 : ::stat(path, info);
}
int osLstat(const char* path, struct stat* info) {
  return faulted(Call::QUERY) ? -1 : ::lstat(path, info);
}
int osFstat(int fd, struct stat* info) {
  return faulted(Call::QUERY) ? -1 : ::fstat(fd, info);
}
int osFchmod(int fd, mode_t mode) {
  return faulted(Call::QUERY) ? -1 : ::fchmod(fd, mode);
}
int osFtruncate(int fd, off_t length) {
  return faulted(Call::QUERY) ? -1 : ::ftruncate(fd, length);
}
#if defined(__linux__)
int osFallocate(int fd, int mode, off_t offset, off_t length) {
  return faulted(Call::QUERY) ? -1 : ::fallocate(fd, mode, offset, length);
}
#endif
int osFlock(int fd, int operation) {
  return faulted(Call::LOCK) ? -1 : ::flock(fd, operation);
}
DIR* osOpendir(const char* path) {
  return faulted(Call::LIST) ? nullptr : ::opendir(path);
}
struct dirent* osReaddir(DIR* dir) {
  return faulted(Call::LIST) ? nullptr : ::readdir(dir);
}
char* osRealpath(const char* path) {
  return faulted(Call::QUERY) ? nullptr : ::realpath(path, nullptr);
}
int osGetFlags(int fd) {
  return faulted(Call::QUERY) ? -1 : ::fcntl(fd, F_GETFL);
}
// The second descriptor that keeps a file's lock: a part of the lock.
int osDupForLock(int fd) {
  return faulted(Call::LOCK) ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}
#if defined(__linux__)
int osSyncFileRange(int fd, std::int64_t from, std::int64_t length,
                    unsigned int flags) {
  return faulted(Call::SYNC) ? -1 : ::sync_file_range(fd, from, length, flags);
}
#endif
int osUnlink(const char* path) {
  return faulted(Call::REMOVE) ? -1 : ::unlink(path);
}
// A private mapping of the file's first `length` bytes at `at` (anywhere
// for null; MAP_FIXED otherwise), readable, and writable when asked.
void* osMapFile(void* at, int fd, std::size_t length, bool writable) {
  if (faulted(Call::MAP)) return MAP_FAILED;
  int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
  int flags = at == nullptr ? MAP_PRIVATE : MAP_PRIVATE | MAP_FIXED;
  // A private page that is written is the process's own copy; the pages
  // written are at most those of the records appended behind the file's.
  if (writable) flags |= MAP_NORESERVE;
  return ::mmap(at, length, protection, flags, fd, 0);
}

// True while a test has taken the keyboard away (fault_seam::setNoKeyboard).
bool keyboardTakenAway() {
#if defined(STARMAP_FAULT_SEAM)
  return fault_seam::noKeyboard();
#else
  return false;
#endif
}

}  // namespace
}  // namespace platform

// ------------------------- end of the fault seam -------------------------

namespace platform {
namespace {

// Largest single read or write handed to the kernel; Linux moves at most
// about 2 GiB per call anyway.
constexpr std::size_t MAX_IO_CHUNK = std::size_t{1} << 30;

// A replacement's temporary file has the device write of each block of this
// many bytes started as soon as the block is written: large enough for
// efficient device requests, small enough that the final sync waits only
// for a short tail.
constexpr std::int64_t WRITEBACK_STEP = std::int64_t{8} << 20;

int fdOf(const File& file) { return static_cast<int>(file.handle()); }

// The failure of an OS call that set `errnum`, with the OS's reason.
Status fail(int errnum) {
  return failure(StatusKind::OS_FAILED, std::strerror(errnum));
}

// Writes all `size` bytes to `fd`, retrying interrupted and partial
// writes. Returns 0, or the errno of the first failed write.
int writeAllTo(int fd, const void* buffer, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    std::size_t chunk = std::min(size - done, MAX_IO_CHUNK);
    ssize_t n = osWrite(fd, bytes + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// The early writeback of a replacement's temporary file, kept by its
// descriptor from beginNativeReplace until the file is closed: the device
// write of the bytes below `from` has been started, and `written` counts
// every byte that writeAll wrote. `from` is -1 once the system could not
// start one; `fd` is -1 in a free entry. A file without an entry (any
// other file, or a temporary file that found the table full) is written
// without early writeback, which changes no byte: the sync at commit
// covers every byte either way.
struct Writeback {
  int fd = -1;
  std::int64_t from = 0;
  std::int64_t written = 0;
};

// More than the replacements that are ever in progress at once (the two
// stores of a save, a pack's target).
constexpr int WRITEBACK_CAPACITY = 8;

// Entries are taken and freed under the mutex, and never move, so that a
// writer keeps a pointer to its own; only the thread that writes a file
// (one at a time, as for any File) touches its entry's counts. The count of
// entries in use spares every other file's write and close the mutex when
// no replacement is in progress.
struct WritebackTable {
  std::mutex mutex;
  Writeback entries[WRITEBACK_CAPACITY];
  std::atomic<int> count{0};
};
WritebackTable writebacks;

// Gives the newly opened temporary file `fd` early writeback, from its
// first byte, where an entry is free.
void beginWriteback(int fd) {
  std::lock_guard<std::mutex> held(writebacks.mutex);
  for (Writeback& entry : writebacks.entries) {
    if (entry.fd != -1) continue;
    entry = Writeback{fd, 0, 0};
    writebacks.count.fetch_add(1, std::memory_order_release);
    return;
  }
}

// The entry of `fd`, or nullptr when it has none.
Writeback* writebackOf(int fd) {
  if (writebacks.count.load(std::memory_order_acquire) == 0) return nullptr;
  std::lock_guard<std::mutex> held(writebacks.mutex);
  for (Writeback& entry : writebacks.entries) {
    if (entry.fd == fd) return &entry;
  }
  return nullptr;
}

// Frees the entry of `fd`, if any; called before `fd` is closed, so that a
// descriptor reused by the next open never finds it.
void endWriteback(int fd) {
  if (writebacks.count.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> held(writebacks.mutex);
  for (Writeback& entry : writebacks.entries) {
    if (entry.fd != fd) continue;
    entry = Writeback{};
    writebacks.count.fetch_sub(1, std::memory_order_release);
    return;
  }
}

// Starts the device write of the bytes of `fd` from writeback.from to
// writeback.written without waiting for it. Where the system cannot do
// that, early writeback is switched off for the file; the sync at commit
// covers every byte either way.
void startWriteback(int fd, Writeback& writeback) {
#if defined(__linux__)
  int result;
  do {
    result =
        osSyncFileRange(fd, writeback.from, writeback.written - writeback.from,
                        SYNC_FILE_RANGE_WRITE);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    writeback.from = writeback.written;
    return;
  }
#else
  (void)fd;
#endif
  writeback.from = -1;
}

std::string nativePath(std::string_view toolPath) {
  return resolveToolPath(toolPath, listDirectory);
}

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int openRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = osOpen(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// What may stand at a path that is opened as a file.
enum class Accept { REGULAR, REGULAR_OR_PIPE };

bool accepted(mode_t mode, Accept accept) {
  return S_ISREG(mode) || (accept == Accept::REGULAR_OR_PIPE && S_ISFIFO(mode));
}

// The errno for an entry that is not a file that may be opened.
int refusedKind(mode_t mode) { return S_ISDIR(mode) ? EISDIR : EINVAL; }

// Opens `path` with `flags` without ever waiting: a FIFO without a partner
// or a device must not hold the run in open. Anything but what `accept`
// allows is refused, unopened where the type is known beforehand (opening
// some devices has effects of its own) and by the open descriptor's own
// type otherwise. An accepted descriptor is blocking again. Returns the
// descriptor, or -1 with errno set.
int openChecked(const std::string& path, int flags, mode_t mode,
                Accept accept) {
  struct stat info {};
  bool looked;
  {
    // Only to keep the open away from a FIFO or a device: where the name
    // cannot be looked at, the open descriptor's own type decides.
    fault_seam::BestEffort site("type check before an open");
    looked = osStat(path.c_str(), &info) == 0;
  }
  if (looked && !accepted(info.st_mode, accept)) {
    errno = refusedKind(info.st_mode);
    return -1;
  }
  int fd = openRetrying(path.c_str(), flags | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) return -1;
  int errnum = 0;
  if (osFstat(fd, &info) != 0) {
    errnum = errno;
  } else if (!accepted(info.st_mode, accept)) {
    errnum = refusedKind(info.st_mode);
  } else {
    int status = osGetFlags(fd);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
      errnum = errno;
    }
  }
  if (errnum != 0) {
    osClose(fd);
    errno = errnum;
    return -1;
  }
  return fd;
}

bool syncDirectory(const std::string& dir) {
  int fd =
      openRetrying(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return false;
  bool ok = osFsync(fd) == 0;
  osClose(fd);
  return ok;
}

// The temporary files of replacements in progress, for the handler of the
// termination signals: fixed storage, so that the handler only reads
// memory and calls unlink, and a slot is marked used only once its path is
// complete. A path too long for a slot is not covered (it stays behind
// after a signal, as after a kill -9).
constexpr int TEMP_SLOTS = 4;
constexpr std::size_t TEMP_PATH_SIZE = 4096;
struct TempSlot {
  volatile sig_atomic_t used;
  char path[TEMP_PATH_SIZE];
};
TempSlot tempSlots[TEMP_SLOTS];
int tempSlotsInUse = 0;  // only outside the handler

// The signals whose default action ends the process and that a user or a
// service manager sends to stop a run, which the temporary files' clean-up
// and the key wait's terminal restore handle: SIGQUIT too, as its core
// dump is no reason to leave a temporary file or a raw terminal behind.
constexpr int TERMINATION_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr int TERMINATION_SIGNAL_COUNT = 4;
struct sigaction cleanupSaved[TERMINATION_SIGNAL_COUNT];
bool cleanupInstalled[TERMINATION_SIGNAL_COUNT];

// A failure here cannot be reported: the process is about to end.
void removeTempFilesOnSignal(int sig) {
  int saved = errno;
  for (TempSlot& slot : tempSlots) {
    if (slot.used) (void)::unlink(slot.path);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  (void)::sigaction(sig, &fallback, nullptr);
  errno = saved;
  // Delivered with the default action once this handler returns.
  (void)::raise(sig);
}

void installTempCleanup() {
  for (int i = 0; i < TERMINATION_SIGNAL_COUNT; ++i) {
    cleanupInstalled[i] = false;
    if (::sigaction(TERMINATION_SIGNALS[i], nullptr, &cleanupSaved[i]) != 0)
      continue;
    // An ignored signal (nohup, a background job) stays ignored: it would
    // not have ended the process.
    if (cleanupSaved[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = removeTempFilesOnSignal;
    sigemptyset(&action.sa_mask);
    for (int other : TERMINATION_SIGNALS) sigaddset(&action.sa_mask, other);
    cleanupInstalled[i] =
        ::sigaction(TERMINATION_SIGNALS[i], &action, nullptr) == 0;
  }
}

void removeTempCleanup() {
  for (int i = 0; i < TERMINATION_SIGNAL_COUNT; ++i) {
    if (cleanupInstalled[i])
      (void)::sigaction(TERMINATION_SIGNALS[i], &cleanupSaved[i], nullptr);
    cleanupInstalled[i] = false;
  }
}

void registerTempFile(const std::string& path) {
  if (path.size() >= TEMP_PATH_SIZE) return;
  for (TempSlot& slot : tempSlots) {
    if (slot.used) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.used = 1;
    if (tempSlotsInUse++ == 0) installTempCleanup();
    return;
  }
}

void unregisterTempFile(const std::string& path) {
  for (TempSlot& slot : tempSlots) {
    if (!slot.used || path != slot.path) continue;
    slot.used = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (--tempSlotsInUse == 0) removeTempCleanup();
    return;
  }
}

// Holds the termination signals (TERMINATION_SIGNALS) back for its lifetime;
// one that arrives meanwhile is delivered when it ends.
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : TERMINATION_SIGNALS) sigaddset(&held, sig);
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~TerminationSignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

 private:
  sigset_t previous_{};
};

// Where a symbolic link at `path` points (as beginNativeReplace follows
// it), else `path` itself.
std::string followLink(const std::string& path) {
  struct stat link {};
  if (osLstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* real = osRealpath(path.c_str())) {
      std::string target = real;
      std::free(real);
      return target;
    }
  }
  return path;
}

// Takes the hold of lockDirectory on the directory open in `fd`, which it
// takes over.
LockOutcome lockOpenDirectory(int fd, File& lock) {
  if (fd < 0) return LockOutcome::UNAVAILABLE;
  int rc;
  do {
    rc = osFlock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    lock.adopt(fd);
    return LockOutcome::TAKEN;
  }
  int errnum = errno;
  osClose(fd);
  // Any other failure (a network file system without flock) means that
  // this file system cannot lock at all.
  return errnum == EWOULDBLOCK ? LockOutcome::HELD : LockOutcome::UNAVAILABLE;
}

// True when a failed flock says that the file system cannot lock at all,
// rather than that this lock failed.
bool cannotLock(int errnum) {
  return errnum == ENOLCK || errnum == EOPNOTSUPP || errnum == ENOTSUP ||
         errnum == ENOSYS || errnum == EINVAL;
}

// The terminal state of a key wait in progress, for the signal handlers,
// and the actions that the wait's handlers stand in for. Written only
// while no handler of the wait is installed.
volatile sig_atomic_t waitTerminalFd = -1;
struct termios waitSavedMode;
struct sigaction waitSavedActions[TERMINATION_SIGNAL_COUNT];
bool waitInstalled[TERMINATION_SIGNAL_COUNT];

// Restores the terminal, puts back the action that the wait replaced and
// delivers the signal to it: the process ends as it would have without the
// wait (through the temporary files' clean-up when that was installed).
// A failure here cannot be reported: the process is about to end.
void restoreTerminalOnSignal(int sig) {
  int saved = errno;
  if (waitTerminalFd >= 0)
    (void)::tcsetattr(waitTerminalFd, TCSANOW, &waitSavedMode);
  for (int i = 0; i < TERMINATION_SIGNAL_COUNT; ++i) {
    if (TERMINATION_SIGNALS[i] == sig && waitInstalled[i])
      (void)::sigaction(sig, &waitSavedActions[i], nullptr);
  }
  errno = saved;
  // Blocked while this handler runs; delivered once it returns.
  (void)::raise(sig);
}

// Puts a terminal into key-wait mode and restores it on destruction, also
// when SIGINT, SIGQUIT, SIGTERM or SIGHUP from another process ends the
// process during the wait. A signal that the process was started with
// ignored (nohup) stays ignored.
class TerminalModeGuard {
 public:
  TerminalModeGuard(int fd, const struct termios& saved) : fd_(fd) {
    waitSavedMode = saved;
    waitTerminalFd = fd;
    struct sigaction action {};
    action.sa_handler = restoreTerminalOnSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : TERMINATION_SIGNALS) sigaddset(&action.sa_mask, sig);
    for (int i = 0; i < TERMINATION_SIGNAL_COUNT; ++i) {
      waitInstalled[i] = false;
      if (::sigaction(TERMINATION_SIGNALS[i], nullptr, &waitSavedActions[i]) !=
              0 ||
          waitSavedActions[i].sa_handler == SIG_IGN) {
        continue;
      }
      waitInstalled[i] =
          ::sigaction(TERMINATION_SIGNALS[i], &action, nullptr) == 0;
    }
  }
  ~TerminalModeGuard() {
    ::tcsetattr(fd_, TCSANOW, &waitSavedMode);
    waitTerminalFd = -1;
    for (int i = 0; i < TERMINATION_SIGNAL_COUNT; ++i) {
      if (waitInstalled[i])
        ::sigaction(TERMINATION_SIGNALS[i], &waitSavedActions[i], nullptr);
      waitInstalled[i] = false;
    }
  }
  TerminalModeGuard(const TerminalModeGuard&) = delete;
  TerminalModeGuard& operator=(const TerminalModeGuard&) = delete;

 private:
  int fd_;
};

}  // namespace

void closeFile(File& file) {
  if (!file.isOpen()) return;
  endWriteback(fdOf(file));
  fault_seam::BestEffort site("close of a file not written");
  // The descriptor is released even when close reports EINTR, so no retry.
  osClose(static_cast<int>(file.release()));
}

Status openForReading(std::string_view path, File& file) {
  return openNativeForReading(nativePath(path), file);
}

Status openNativeForReading(std::string_view path, File& file) {
  std::string native(path);
  int fd = openChecked(native, O_RDONLY, 0, Accept::REGULAR);
  if (fd < 0) return fail(errno);
  file.adopt(fd);
  return {};
}

Status openNativeStreamForReading(std::string_view path, File& file) {
  std::string native(path);
  int fd = openChecked(native, O_RDONLY, 0, Accept::REGULAR_OR_PIPE);
  if (fd < 0) return fail(errno);
  file.adopt(fd);
  return {};
}

Status fileLength(File& file, std::int64_t& length) {
  struct stat info {};
  if (osFstat(fdOf(file), &info) != 0) return fail(errno);
  // A pipe has no length; it is read to its end.
  length = S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_size) : 0;
  return {};
}

Status fileIdentity(File& file, FileIdentity& identity) {
  struct stat info {};
  if (osFstat(fdOf(file), &info) != 0) return fail(errno);
  identity = FileIdentity{};
  identity.volume = static_cast<std::uint64_t>(info.st_dev);
  identity.idLow = static_cast<std::uint64_t>(info.st_ino);
  identity.names = static_cast<std::uint64_t>(info.st_nlink);
  return {};
}

Status readFully(File& file, void* buffer, std::size_t size, std::size_t& got) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  got = 0;
  while (got < size) {
    std::size_t chunk = std::min(size - got, MAX_IO_CHUNK);
    ssize_t n = osRead(fdOf(file), bytes + got, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;  // end of file
    got += static_cast<std::size_t>(n);
  }
  return {};
}

Status readFullyAt(File& file, std::int64_t offset, void* buffer,
                   std::size_t size, std::size_t& got) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  got = 0;
  while (got < size) {
    std::size_t chunk = std::min(size - got, MAX_IO_CHUNK);
    ssize_t n = osPread(fdOf(file), bytes + got, chunk,
                        static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;  // end of file
    got += static_cast<std::size_t>(n);
  }
  return {};
}

// ---------------------------------------------------------------------------
// File views. A byte of a view that the file no longer backs (cut short by
// another program, or a read error of the device) raises SIGBUS in the
// thread that touches it, any thread. The handler maps a page of zeros over
// the page that faulted, marks the view failed and returns, so that the
// read completes with zeros; the caller checks viewFailed before it trusts
// what it read. The kernel's own reads of a view (a write() from it) fail
// with EFAULT instead, which writeAll marks the same way. A fault outside
// every view goes on to the action that was there before.
// ---------------------------------------------------------------------------

namespace {

// The views that the handler knows; a view beyond them is not made.
struct ViewSlot {
  std::atomic<std::uintptr_t> begin{0};  // 0: a free slot
  std::atomic<std::uintptr_t> end{0};    // the end of the file's pages
  std::atomic<bool> failed{false};
  std::atomic<bool> writable{false};
};
constexpr int VIEW_SLOTS = 4;
ViewSlot viewSlots[VIEW_SLOTS];
std::mutex viewSlotsTaken;
struct sigaction busBefore {};
std::uintptr_t pageSize = 0;

void onBusError(int signal, siginfo_t* info, void* context) {
  auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (ViewSlot& slot : viewSlots) {
    std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    if (begin == 0 || address < begin ||
        address >= slot.end.load(std::memory_order_acquire)) {
      continue;
    }
    void* page = static_cast<char*>(info->si_addr) - (address & (pageSize - 1));
    // mmap is a plain system call, which a signal handler may make.
    // A writable view stays writable: the write that faulted runs again.
    int protection = slot.writable.load(std::memory_order_acquire)
                         ? PROT_READ | PROT_WRITE
                         : PROT_READ;
    if (::mmap(page, pageSize, protection,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      slot.failed.store(true, std::memory_order_release);
      return;
    }
    break;
  }
  if ((busBefore.sa_flags & SA_SIGINFO) != 0 &&
      busBefore.sa_sigaction != nullptr) {
    busBefore.sa_sigaction(signal, info, context);
    return;
  }
  // The action from before, taken as the faulting instruction runs again;
  // an ignored SIGBUS of a fault would only fault again.
  (void)::signal(
      SIGBUS, busBefore.sa_handler == SIG_IGN ? SIG_DFL : busBefore.sa_handler);
}

// Installs the handler once, before the first view.
bool handleBusErrors() {
  if (pageSize != 0) return true;
  long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return false;
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  pageSize = static_cast<std::uintptr_t>(page);
  if (::sigaction(SIGBUS, &action, &busBefore) != 0) {
    pageSize = 0;
    return false;
  }
  return true;
}

// The bytes of the pages that hold `bytes` bytes from a page's start.
std::size_t wholePages(std::size_t bytes) {
  return (bytes + pageSize - 1) & ~(pageSize - 1);
}

// A writable view: the room first, as one range of the whole size, then
// the file's pages over its start, so that the file's bytes and the room
// behind them are one address range; the room past the file's last page
// asks for large pages.
void* mapWithRoom(int fd, std::size_t length, std::size_t room) {
  std::size_t whole = wholePages(length) + wholePages(room);
  void* range = ::mmap(nullptr, whole, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (range == MAP_FAILED) return MAP_FAILED;
  if (osMapFile(range, fd, length, true) == MAP_FAILED) {
    ::munmap(range, whole);
    return MAP_FAILED;
  }
  adviseLargePages(static_cast<char*>(range) + wholePages(length),
                   wholePages(room));
  return range;
}

// Marks failed every view that holds a byte of [data, data + size).
void viewReadFailed(const void* data, std::size_t size) {
  auto begin = reinterpret_cast<std::uintptr_t>(data);
  for (ViewSlot& slot : viewSlots) {
    std::uintptr_t from = slot.begin.load(std::memory_order_acquire);
    if (from != 0 && begin < slot.end.load(std::memory_order_acquire) &&
        begin + size > from) {
      slot.failed.store(true, std::memory_order_release);
    }
  }
}

}  // namespace

bool mapFile(File& file, std::int64_t length, FileView& view,
             std::int64_t room) {
  if (length <= 0 || room < 0 || view.bytes != nullptr) return false;
  auto size = static_cast<std::size_t>(length);
  std::lock_guard<std::mutex> taking(viewSlotsTaken);
  if (!handleBusErrors()) return false;
  ViewSlot* free = nullptr;
  for (ViewSlot& slot : viewSlots) {
    if (slot.begin.load(std::memory_order_acquire) == 0) {
      free = &slot;
      break;
    }
  }
  if (free == nullptr) return false;
  void* mapped =
      room == 0 ? osMapFile(nullptr, fdOf(file), size, false)
                : mapWithRoom(fdOf(file), size, static_cast<std::size_t>(room));
  if (mapped == MAP_FAILED) return false;
  auto begin = reinterpret_cast<std::uintptr_t>(mapped);
  free->failed.store(false, std::memory_order_relaxed);
  free->writable.store(room > 0, std::memory_order_relaxed);
  free->end.store(begin + wholePages(size), std::memory_order_relaxed);
  free->begin.store(begin, std::memory_order_release);
  view.bytes = static_cast<const std::uint8_t*>(mapped);
  view.length = length;
  view.room = room;
  view.slot = static_cast<int>(free - viewSlots);
  return true;
}

void unmapFile(FileView& view) {
  if (view.bytes == nullptr) return;
  {
    std::lock_guard<std::mutex> taking(viewSlotsTaken);
    viewSlots[view.slot].begin.store(0, std::memory_order_release);
  }
  ::munmap(const_cast<std::uint8_t*>(view.bytes),
           wholePages(static_cast<std::size_t>(view.length)) +
               wholePages(static_cast<std::size_t>(view.room)));
  view.bytes = nullptr;
  view.length = 0;
  view.room = 0;
  view.slot = -1;
}

bool releaseViewed(const FileView& view, std::int64_t from, std::int64_t to) {
#if defined(MADV_PAGEOUT)
  if (view.bytes == nullptr || from >= to || from < 0) return false;
  // Whole pages only; the view's last page is whole to the layer. The
  // view begins at a page.
  std::size_t first = wholePages(static_cast<std::size_t>(from));
  std::size_t last = to >= view.length
                         ? wholePages(static_cast<std::size_t>(view.length))
                         : static_cast<std::size_t>(to) & ~(pageSize - 1);
  if (last <= first) return true;
  void* range = const_cast<std::uint8_t*>(view.bytes) + first;
  if (::madvise(range, last - first, MADV_PAGEOUT) != 0) return false;
  // The first page tells for the range: pages written since their file
  // was last synced stay in the cache, and a walk over them gains nothing.
  unsigned char resident = 0;
  return ::mincore(range, pageSize, &resident) == 0 && (resident & 1) == 0;
#else
  (void)view;
  (void)from;
  (void)to;
  return false;
#endif
}

bool viewFailed(const FileView& view) {
  return view.bytes != nullptr &&
         viewSlots[view.slot].failed.load(std::memory_order_acquire);
}

Status createOrTruncate(std::string_view path, File& file) {
  return createOrTruncateNative(nativePath(path), file);
}

Status writeAllAt(File& file, std::int64_t offset, const void* buffer,
                  std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    std::size_t chunk = std::min(size - done, MAX_IO_CHUNK);
    ssize_t n = osPwrite(fdOf(file), bytes + done, chunk,
                         static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EFAULT) viewReadFailed(bytes, size);
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status writeAll(File& file, const void* buffer, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  int fd = fdOf(file);
  Writeback* writeback = writebackOf(fd);
  if (writeback == nullptr) {
    int errnum = writeAllTo(fd, bytes, size);
    if (errnum == EFAULT) viewReadFailed(bytes, size);
    return errnum == 0 ? Status{} : fail(errnum);
  }
  std::size_t done = 0;
  while (done < size) {
    // With early writeback, pieces end where a writeback block is full.
    std::size_t piece = size - done;
    if (writeback->from >= 0) {
      auto room = static_cast<std::size_t>(
          WRITEBACK_STEP - (writeback->written - writeback->from));
      piece = std::min(piece, room);
    }
    int errnum = writeAllTo(fd, bytes + done, piece);
    if (errnum == EFAULT) viewReadFailed(bytes + done, piece);
    if (errnum != 0) return fail(errnum);
    done += piece;
    writeback->written += static_cast<std::int64_t>(piece);
    if (writeback->from >= 0 &&
        writeback->written - writeback->from >= WRITEBACK_STEP) {
      startWriteback(fd, *writeback);
    }
  }
  return {};
}

Status closeWritten(File& file) {
  if (!file.isOpen()) return {};
  endWriteback(fdOf(file));
  auto fd = static_cast<int>(file.release());
  if (osClose(fd) != 0 && errno != EINTR) return fail(errno);
  return {};
}

Replacement::~Replacement() {
  if (!tempPath.empty()) {
    closeFile(file);
    osUnlink(tempPath.c_str());
    unregisterTempFile(tempPath);
  }
}

Status beginReplace(std::string_view path, Replacement& replacement) {
  return beginNativeReplace(nativePath(path), replacement);
}

namespace {

// The failure, from errno, of a replacement of `target` before anything is
// written; a refusal of its directory names that directory.
Status directoryFailure(const std::string& target) {
  int errnum = errno;
  Status error = fail(errnum);
  if (errnum == EACCES || errnum == EPERM || errnum == EROFS) {
    std::string dir = directoryOf(target);
    error.detail = (dir.empty() ? std::string("the working directory")
                                : "the directory " + dir) +
                   " cannot be written (" + error.detail + ")";
  }
  return error;
}

}  // namespace

Status beginNativeReplace(std::string_view path, Replacement& replacement) {
  std::string target(path);
  // A file reached through a symbolic link is replaced where the link
  // points, so that the link itself stays in place. When the link cannot
  // be looked at or followed (other than for a target that does not
  // exist), nothing is replaced: the rename would put a file in the link's
  // place and leave the store it points to old.
  struct stat link {};
  if (osLstat(target.c_str(), &link) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return directoryFailure(target);
  } else if (S_ISLNK(link.st_mode)) {
    if (char* real = osRealpath(target.c_str())) {
      target = real;
      std::free(real);
    } else if (errno != ENOENT) {
      return directoryFailure(target);
    }
  }
  // Only a regular file is ever replaced: a device, a FIFO or a directory
  // (also behind a link) stays as it is, and nothing is written. A target
  // that cannot be looked at is not replaced either.
  struct stat existing {};
  if (osStat(target.c_str(), &existing) == 0) {
    if (!S_ISREG(existing.st_mode)) {
      return failure(StatusKind::OS_FAILED, S_ISDIR(existing.st_mode)
                                                ? std::strerror(EISDIR)
                                                : NOT_REGULAR_FILE_REASON);
    }
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return directoryFailure(target);
  }
  std::string dir = directoryOf(target);
  std::string prefix =
      (dir.empty() ? "" : dir + "/") + baseNameOf(target) + ".";

  // A termination signal between the create and the registration would
  // leave the new file behind, and a name registered before the create
  // could remove a file that another process made under it: the signals
  // wait until the file is registered.
  TerminationSignalsHeld held;
  // O_EXCL with O_CREAT never follows or reuses an existing name.
  int fd = -1;
  int errnum = 0;
  std::string temp;
  CreateTry made = createWithTempName(
      prefix, std::random_device{}(),
      [&](const std::string& name) {
        fd = openRetrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) return CreateTry::CREATED;
        errnum = errno;
        return errnum == EEXIST ? CreateTry::EXISTS : CreateTry::FAILED;
      },
      temp);
  if (made == CreateTry::CREATED) {
    replacement.file.adopt(fd);
    beginWriteback(fd);
    replacement.tempPath = temp;
    replacement.targetPath = target;
    registerTempFile(temp);
    // Held before a byte is written, so that the file that the rename puts
    // in place is never unheld.
    Status error;
    LockOutcome hold = lockFile(replacement.file, replacement.hold, error);
    if (hold == LockOutcome::HELD) error = fail(EWOULDBLOCK);
    if (hold == LockOutcome::HELD || hold == LockOutcome::FAILED) {
      closeFile(replacement.file);
      osUnlink(temp.c_str());
      unregisterTempFile(temp);
      replacement.tempPath.clear();
      return error;
    }
    return {};
  }
  if (made == CreateTry::EXISTS) return fail(EEXIST);
  errno = errnum;
  return directoryFailure(target);
}

void reserveSpace(Replacement& replacement, std::int64_t length) {
#if defined(__linux__)
  if (length <= 0 || !replacement.file.isOpen()) return;
  fault_seam::BestEffort site("space reserved for a new file");
  // Beyond the end of the file, so that its length stays that of what is
  // written. A refusal may leave part of the room reserved: finishReplace
  // gives it back all the same.
  replacement.reserved = length;
  (void)osFallocate(fdOf(replacement.file), FALLOC_FL_KEEP_SIZE, 0,
                    static_cast<off_t>(length));
#else
  (void)replacement;
  (void)length;
#endif
}

Status finishReplace(Replacement& replacement) {
  int fd = fdOf(replacement.file);
  const std::string& target = replacement.targetPath;

  // Reserved blocks that the content did not fill would stay the file's
  // beyond its end: a truncation to its own length gives them back. Left
  // as they are when that fails, they change no byte of the file.
  if (replacement.reserved > 0) {
    fault_seam::BestEffort site("space reserved for a new file");
    struct stat written {};
    if (osFstat(fd, &written) == 0 && written.st_size < replacement.reserved)
      (void)osFtruncate(fd, written.st_size);
  }

  // The new file keeps the permissions (and, where allowed, the owner) of
  // the file it replaces; a new store gets the usual 0666 less the umask.
  struct stat old {};
  if (osStat(target.c_str(), &old) == 0) {
    if (osFchmod(fd, old.st_mode & 07777) != 0) {
      return fail(errno);
    }
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      (void)::fchown(fd, old.st_uid, old.st_gid);  // best effort
    }
  } else if (errno == ENOENT) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    if (osFchmod(fd, 0666 & ~mask) != 0) return fail(errno);
  } else {
    // An existing target whose permissions cannot be read would get the
    // default ones in its place: a private store would be opened to all.
    return fail(errno);
  }

  if (osFsync(fd) != 0) return fail(errno);
  return closeWritten(replacement.file);
}

Status putInPlace(Replacement* const* replacements, std::size_t count,
                  std::size_t& placed) {
  placed = 0;
  {
    // A signal between two renames would leave the first target new and
    // the second old; held back, it ends the process after both.
    TerminationSignalsHeld held;
    for (; placed < count; ++placed) {
      Replacement& replacement = *replacements[placed];
      const std::string& target = replacement.targetPath;
      if (osRename(replacement.tempPath.c_str(), target.c_str()) != 0) {
        return fail(errno);
      }
      unregisterTempFile(replacement.tempPath);
      replacement.tempPath.clear();  // it is the target now
    }
  }
  // The renames are done; a failed directory sync cannot undo them, and the
  // new content is already in place for every later reader.
  fault_seam::BestEffort site("directory sync after the renames");
  std::string synced;
  for (std::size_t i = 0; i < count; ++i) {
    std::string dir = directoryOf(replacements[i]->targetPath);
    if (i > 0 && dir == synced) continue;
    syncDirectory(dir);
    synced = dir;
  }
  return {};
}

bool checkReplaceable(std::string_view path, std::string& reason) {
  reason.clear();
  std::string native = nativePath(path);
  struct stat info {};
  // Permission bits, not access(): a run as root would write over them.
  if (osStat(native.c_str(), &info) != 0) {
    // A missing store is written anew; one whose bits cannot be read might
    // be read-only, and is not written over.
    if (errno == ENOENT || errno == ENOTDIR) return true;
    reason = std::strerror(errno);
    return false;
  }
  if (S_ISREG(info.st_mode) &&
      (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    reason = "the file is read-only";
    return false;
  }
  return true;
}

LockOutcome lockDirectory(std::string_view path, File& lock) {
  // A directory that cannot be held is run in without the hold.
  fault_seam::BestEffort site("directory lock");
  std::string native = nativePath(path);
  return lockOpenDirectory(
      openRetrying(native.c_str(), O_RDONLY | O_DIRECTORY, 0), lock);
}

LockOutcome lockDirectoryHolding(std::string_view nativePath, File& lock) {
  fault_seam::BestEffort site("directory lock");
  std::string target = followLink(std::string(nativePath));
  std::size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "."
                    : slash == 0               ? "/"
                                               : target.substr(0, slash);
  return lockOpenDirectory(openRetrying(dir.c_str(), O_RDONLY | O_DIRECTORY, 0),
                           lock);
}

LockOutcome lockFile(File& file, File& lock, Status& error) {
  int rc;
  do {
    rc = osFlock(fdOf(file), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int errnum = errno;
    if (errnum == EWOULDBLOCK) return LockOutcome::HELD;
    if (cannotLock(errnum)) return LockOutcome::UNAVAILABLE;
    error = fail(errnum);
    return LockOutcome::FAILED;
  }
  // The lock lives as long as one descriptor of the open description does:
  // a second one keeps it when `file` is closed. Counted as a part of the
  // lock by the seam.
  int held;
  do {
    held = osDupForLock(fdOf(file));
  } while (held < 0 && errno == EINTR);
  if (held < 0) {
    int errnum = errno;
    (void)::flock(fdOf(file), LOCK_UN);
    error = fail(errnum);
    return LockOutcome::FAILED;
  }
  lock.adopt(held);
  return LockOutcome::TAKEN;
}

std::string resolvePath(std::string_view path) { return nativePath(path); }

Status createOrTruncateNative(std::string_view nativePath, File& file) {
  File opened;
  Status status = openOrCreateNative(nativePath, opened);
  if (!status.ok()) return status;
  status = truncateFile(opened);
  if (!status.ok()) return status;  // `opened` closes it
  file = std::move(opened);
  return {};
}

Status openOrCreateNative(std::string_view nativePath, File& file) {
  std::string native(nativePath);
  // Opened only once it is known to be a regular file.
  int fd = openChecked(native, O_WRONLY | O_CREAT, 0666, Accept::REGULAR);
  if (fd < 0) return fail(errno);
  file.adopt(fd);
  return {};
}

// Emptying changes the file, although not the File object: not const.
// cppcheck-suppress constParameter
Status truncateFile(File& file) {
  // An empty file is left as it is: ext4 takes a truncation to 0 for a
  // file being replaced, and its close then writes back all that was
  // written to it since (three new logs: 10-30 ms at the end of a run).
  {
    fault_seam::BestEffort site("length before an emptying");
    struct stat info {};
    if (osFstat(fdOf(file), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_size == 0) {
      return {};
    }
  }
  int truncated;
  do {
    truncated = osFtruncate(fdOf(file), 0);
  } while (truncated != 0 && errno == EINTR);
  if (truncated != 0) return fail(errno);
  return {};
}

bool listDirectory(const std::string& nativeDir,
                   std::vector<std::string>& names) {
  DIR* dir = osOpendir(nativeDir.empty() ? "." : nativeDir.c_str());
  if (dir == nullptr) return false;
  // readdir gives nullptr both at the end and on a read error, which
  // errno alone tells apart: a listing cut short by an error is no listing.
  for (;;) {
    errno = 0;
    const struct dirent* entry = osReaddir(dir);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  bool complete = errno == 0;
  ::closedir(dir);
  return complete;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  if (argc < 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

Status changeWorkingDirectory(std::string_view nativeDir) {
  std::string dir(nativeDir);
  if (::chdir(dir.c_str()) != 0) return fail(errno);
  return {};
}

std::string nativePathUnder(std::string_view nativeDir,
                            std::string_view nativePath) {
  std::string joined(nativeDir);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += nativePath;
  return joined;
}

Status readStandardInput(std::string& bytes) {
  char block[64 * 1024];
  for (;;) {
    ssize_t n = osRead(STDIN_FILENO, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) return {};
    bytes.append(block, static_cast<std::size_t>(n));
  }
}

bool writeStandardError(const void* buffer, std::size_t size) {
  return writeAllTo(STDERR_FILENO, buffer, size) == 0;
}

namespace {

// Opens the null device at the closed standard descriptor `fd`, in the
// direction that keeps using it a failure: standard input write-only,
// standard output and error read-only. Without a null device, the end of a
// pipe that has the same effect.
void fillClosedDescriptor(int fd) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
  // open and pipe give the lowest free descriptors, and those below `fd`
  // are open already.
  int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
  if (opened < 0) {
    int ends[2];
    if (::pipe(ends) != 0) return;
    opened = fd == STDIN_FILENO ? ends[1] : ends[0];
    int other = fd == STDIN_FILENO ? ends[0] : ends[1];
    // An end that landed on `fd` itself is replaced by dup2 below.
    if (other != fd) ::close(other);
  }
  if (opened != fd) {
    (void)::dup2(opened, fd);
    ::close(opened);
  }
}

}  // namespace

void startHoldingSignals(const std::function<void()>& start) {
  TerminationSignalsHeld held;
  start();
}

void prepareProcess() {
  // A standard descriptor left closed by whoever started the process
  // (a scheduler, "<&- >&-") would be taken by the first file opened, and
  // console text would go into that file: each is held by the null device
  // before anything else is opened.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    fillClosedDescriptor(fd);
  }
  // A closed pipe or terminal makes a write fail with EPIPE, which the
  // callers already treat as a failed write, instead of ending the process.
  (void)::signal(SIGPIPE, SIG_IGN);
}

void adviseLargePages(void* address, std::size_t size) {
#ifdef MADV_HUGEPAGE
  // madvise takes whole pages: every page that holds a byte of the block.
  // A mapping of the allocator's own for one block is covered whole, so
  // it stays one mapping that a later realloc can still move.
  long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0 || size == 0) return;
  auto mask = static_cast<std::uintptr_t>(page) - 1;
  std::uintptr_t into = reinterpret_cast<std::uintptr_t>(address) & mask;
  std::size_t length = (into + size + mask) & ~mask;
  // A refusal (no transparent huge pages here) leaves small pages.
  (void)::madvise(static_cast<char*>(address) - into, length, MADV_HUGEPAGE);
#else
  (void)address;
  (void)size;
#endif
}

bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

// A UTF-8 terminal takes C2 80 to C2 9F as C1 controls, a Latin one the
// bytes 0x80 to 0x9F, and the tool cannot tell which it writes to.
bool terminalTakesC1Controls() { return true; }

bool writeStandardOutput(const void* buffer, std::size_t size) {
  return writeAllTo(STDOUT_FILENO, buffer, size) == 0;
}

int waitForKey() {
  // The controlling terminal, not standard input: a redirected standard
  // input neither feeds nor ends the wait.
  if (keyboardTakenAway()) return -1;
  // Not through the seam: whether a keyboard is there depends on where
  // the tests run, and the count of calls must not.
  int fd;
  do {
    fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  // Owned by `terminal`, which closes it on every return.
  const File terminal(fd);
  // A job in the background may not change the terminal's mode (SIGTTOU
  // would stop it) and gets no keys: nobody waits at this keyboard for it.
  if (::tcgetpgrp(fd) != ::getpgrp()) return -1;

  struct termios saved {};
  if (::tcgetattr(fd, &saved) != 0) return -1;
  struct termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  TerminalModeGuard guard(fd, saved);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return -1;

  unsigned char key = 0;
  ssize_t n;
  do {
    n = ::read(fd, &key, 1);
  } while (n < 0 && errno == EINTR);
  // The rest of a multi-byte key (an arrow key's escape sequence) must not
  // reach the shell after the tool exits.
  ::tcflush(fd, TCIFLUSH);
  return n == 1 ? key : -1;
}

}  // namespace platform
