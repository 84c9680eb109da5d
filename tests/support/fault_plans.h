// The faults that the loops plan for each kind of OS call (fault_seam.h),
// on a platform layer that meets POSIX errors or one that meets Windows
// errors.
#pragma once

#include <string>
#include <vector>

#include "platform/testing/fault_seam.h"

namespace fault_plans {

// The errno values that a call of `kind` is failed with in turn, and 0 for
// a short transfer where the call moves bytes. On POSIX: ENOSPC and EIO for
// writes, EIO for reads and syncs, EACCES, EPERM and EBUSY for opens and
// renames, EINTR wherever the layer retries. On Windows EPERM is the same
// error as EACCES and no call is interrupted; a rename refused by another
// process's hold is retried, so an EIO shows its failure.
std::vector<int> faultsOf(fault_seam::Call kind, bool windows);

// True when the layer retries a call of `kind` failed with `error` (0: a
// short transfer) until it goes through: the run must not notice it.
bool retried(fault_seam::Call kind, int error, bool windows);

// Why a run goes on without a call that failed at the best-effort `site`
// (fault_seam::BestEffort) as if it had not failed; nullptr for a site
// that is not listed and for "" (a call outside every such site), where a
// failure must show.
const char* bestEffortReason(const std::string& site);

}  // namespace fault_plans
