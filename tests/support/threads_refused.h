// A guard under which no thread can be started (test builds with the fault
// seam), so that a test sees the work of store/parallel.h done on the
// calling thread.
#pragma once

#include <vector>

#include "platform/testing/fault_seam.h"

namespace unit {

// While alive with `refused`, every thread the tool asks for is refused.
// Without the fault seam it refuses nothing: see threadModes.
class ThreadsRefused {
 public:
  explicit ThreadsRefused(bool refused = true) {
#if defined(STARMAP_FAULT_SEAM)
    fault_seam::setNoThreads(refused);
#else
    (void)refused;
#endif
  }
  ~ThreadsRefused() {
#if defined(STARMAP_FAULT_SEAM)
    fault_seam::setNoThreads(false);
#endif
  }
  ThreadsRefused(const ThreadsRefused&) = delete;
  ThreadsRefused& operator=(const ThreadsRefused&) = delete;
};

// The values of `refused` a test can run under: threads allowed, and where
// the build has the fault seam, threads refused.
inline std::vector<bool> threadModes() {
#if defined(STARMAP_FAULT_SEAM)
  return {false, true};
#else
  return {false};
#endif
}

}  // namespace unit
