#include "tests/support/fault_plans.h"

#include <cerrno>

namespace fault_plans {

using fault_seam::Call;

std::vector<int> faultsOf(Call kind, bool windows) {
  switch (kind) {
    case Call::OPEN:
      if (windows) return {EACCES, EBUSY};
      // EROFS: a store's directory on a read-only mount.
      return {EACCES, EPERM, EBUSY, EROFS, EINTR};
    case Call::READ:
      if (windows) return {EIO, 0};
      return {EIO, EINTR, 0};
    case Call::WRITE:
      if (windows) return {ENOSPC, EIO, 0};
      return {ENOSPC, EIO, EINTR, 0};
    case Call::SYNC:
      return {EIO};
    case Call::CLOSE:
      // An interrupted close has released the descriptor: taken as done.
      if (windows) return {EIO};
      return {EIO, EINTR};
    case Call::RENAME:
      if (windows) return {EACCES, EBUSY, EIO};
      return {EACCES, EPERM, EBUSY};
    case Call::QUERY:
    case Call::LIST:
      return {EIO, EACCES};
    case Call::LOCK:
      if (windows) return {EIO};
      return {EIO, EINTR};
    case Call::REMOVE:
      return {};
  }
  return {};
}

bool retried(Call kind, int error, bool windows) {
  if (error == 0) return true;
  if (!windows) return error == EINTR;
  return kind == Call::RENAME && (error == EACCES || error == EBUSY);
}

}  // namespace fault_plans
