// A seam for tests that proves every failure point: each OS call of the
// platform layer and each large allocation of the tool passes a counter, and
// a test arms one call (or one allocation) by its number to fail. All but
// the kinds of call are compiled in only when STARMAP_FAULT_SEAM is defined
// (the test builds); a release build has neither the counters nor any hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fault_seam {

// The kinds of OS call that the platform layer counts.
enum class Call {
  OPEN,    // open
  READ,    // read, pread
  WRITE,   // write
  SYNC,    // fsync of a file or a directory, early writeback
  RENAME,  // rename
  CLOSE,   // close (the descriptor is released even when it "fails")
  QUERY,   // stat, fstat, lstat, fcntl, fchmod, ftruncate, fallocate,
           // realpath
  LIST,    // opendir, readdir
  LOCK,    // flock
  MAP,     // mmap of a file view
  REMOVE,  // unlink of a temporary file (counted, never failed: the
           // clean-up of a failure has no one left to tell)
};

#if defined(STARMAP_FAULT_SEAM)

// Marks the OS calls that this thread makes during its life as best-effort
// ones, whose failure the tool goes on without by design, under `site` (a
// string literal): the fault loops accept such a failure unnoticed only at
// the sites that they list. Scopes nest; the innermost names the call.
class BestEffort {
 public:
  explicit BestEffort(const char* site);
  ~BestEffort();
  BestEffort(const BestEffort&) = delete;
  BestEffort& operator=(const BestEffort&) = delete;

 private:
  const char* outer_;
};

// The plan of one run: the number (from 1) of the OS call that fails with
// `error`, or, with `error` 0 and `shortTo` > 0, that moves at most
// `shortTo` bytes (a short read or write); and the number of the
// allocation that is refused. 0 arms nothing.
struct Plan {
  std::uint64_t failCall = 0;
  int error = 0;
  std::size_t shortTo = 0;
  std::uint64_t refuseAllocation = 0;
};

// Starts counting afresh under `plan`, and keeps the kind of every call.
void arm(const Plan& plan);
// Stops failing; the counts stay readable.
void disarm();

// The OS calls and allocations counted since arm, and the kind of each
// call in order.
std::uint64_t callCount();
std::uint64_t allocationCount();
std::vector<Call> callKinds();
// True when the armed call or allocation came.
bool fired();
// The BestEffort site of the armed call when it came within one, else "".
std::string firedSite();

// While set, the key wait returns at once as without a keyboard, so that a
// test can run the whole tool in its own process even on a terminal.
void setNoKeyboard(bool none);
bool noKeyboard();

// While set, no thread can be started: the thread helper (store/parallel.h)
// meets std::system_error as when the system refuses a thread, so that a
// test sees the work done on the calling thread.
void setNoThreads(bool none);
bool noThreads();

// A process started with STARMAP_FAULT_PLAN="N,E,K" in its environment is
// armed from the start as by arm() with failCall N, error E and shortTo K,
// and with "N,E,K,A" also refuseAllocation A; with STARMAP_FAULT_KINDS=PATH
// it writes the kind of each of its calls to PATH at exit, one number a
// line; with STARMAP_FAULT_ALLOCATIONS=PATH the count of its allocations;
// and with STARMAP_FAULT_REPORT=PATH a line "1" when the armed call came,
// else "0", and a line with firedSite(). For tests of the real binaries.

// For the platform layer, before an OS call of `kind` that would move
// `size` bytes (0 for other calls): the errno to fail with, or 0; `size` is
// lowered for a short transfer.
int enter(Call kind, std::size_t& size);
inline int enter(Call kind) {
  std::size_t none = 0;
  return enter(kind, none);
}

// For the allocation helpers: true when this allocation must be refused.
bool refuseAllocation();

// Defined by the platform layer that the build's calls go through (POSIX or
// Windows), for the loops that plan the faults: true where the layer meets
// Windows errors, to which it maps the errno values above (ENOSPC to
// ERROR_DISK_FULL, EIO to ERROR_IO_DEVICE, EACCES and EPERM both to
// ERROR_ACCESS_DENIED, EBUSY to ERROR_SHARING_VIOLATION; no Windows call is
// ever interrupted, so EINTR is not planned there); and the reason that the
// layer reports for a call failed with `error`.
bool windowsErrors();
std::string reasonFor(int error);

#else

// Release builds mark nothing. The destructor is the test build's scope
// end, kept so that both builds read each scope as a guard.
class BestEffort {
 public:
  explicit BestEffort(const char* site) { (void)site; }
  ~BestEffort() {}  // NOLINT(modernize-use-equals-default)
  BestEffort(const BestEffort&) = delete;
  BestEffort& operator=(const BestEffort&) = delete;
};

#endif

}  // namespace fault_seam
