/*
 * Gives the fault loops their plan and their verdict: the errors to inject into a kind of call,
 * and whether a run may carry on as if the call had not failed. A loop takes its errors from
 * faultsOf; retried and bestEffortReason then name the two grounds on which a failure may stay
 * unseen. The three have to agree, so an error added to a list needs a look at retried as well.
 * Nothing is shared between calls but one constant map.
 */
#include "tests/support/fault_plans.h"

#include <cerrno>
#include <map>

namespace fault_plans {

using fault_seam::Call;

// A 0 stands only in the lists of READ and WRITE, the calls that can move fewer bytes than asked,
// and EINTR only in POSIX lists.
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
    case Call::MAP:
      return {ENOMEM, ENODEV};
    case Call::REMOVE:
      // An empty list gives a loop nothing to inject, so removals are never failed through this
      // plan.
      return {};
  }
  // Reached only by a value without a case above. With no default label, compilers can warn when a
  // new Call is left out of the switch.
  return {};
}

// Sites are matched by their exact text, so a site reworded where it is declared must be reworded
// here too, or its failures count as ones that must show. The reasons are string literals and stay
// valid for the whole run.
const char* bestEffortReason(const std::string& site) {
  // Every place where the tool goes on without a failed call by design.
  static const std::map<std::string, const char*> REASONS = {
      {"case-insensitive lookup",
       "a directory that cannot be listed leaves the path as given, and the "
       "open that follows tells its own failure"},
      {"type check before an open",
       "the type of the open descriptor is checked once more and decides"},
      {"close of a file not written",
       "its bytes were read, or the hold on a directory is given up: nothing "
       "is lost"},
      {"directory sync after the renames",
       "the renames cannot be undone: the new files are in place for every "
       "later reader"},
      {"directory lock",
       "a directory that cannot be held is worked in without the hold, as on "
       "a file system without locks"},
      {"type check before a replace",
       "on Windows, a target that cannot be opened to learn its type is left "
       "to the rename, which retries while another program holds the file"},
      {"128-bit file ID",
       "on Windows, a file whose 128-bit ID cannot be read is known by its "
       "64-bit file index, as before Windows 8"},
      {"look again at a held name",
       "a name that cannot be looked at again is taken for one given to "
       "another file meanwhile, and the open and the lock are tried again"},
      {"hold of a pack target",
       "a target that cannot be opened has no file to hold; the replace "
       "that follows tells its own failure"},
      {"view of a store section",
       "a section that cannot be mapped is read into memory instead, the "
       "same bytes"},
      {"space reserved for a new file",
       "the reserve only finds a new file's blocks ahead of its writes, or "
       "gives back those they did not fill; the writes find their own and "
       "tell their own failures"},
      {"key where a diff splits",
       "a key that cannot be read leaves the diff in one piece, which reads "
       "every record again and tells a read that fails"},
      {"length before an emptying",
       "a file whose length cannot be read is emptied, which tells its own "
       "failure; the length only spares an empty file the truncation"},
      {"inbox length as a buffer size",
       "the length only sizes the first buffer; the inbox is read to its end "
       "either way"},
  };
  auto found = REASONS.find(site);
  return found == REASONS.end() ? nullptr : found->second;
}

bool retried(Call kind, int error, bool windows) {
  if (error == 0) return true;
  if (!windows) return error == EINTR;
  // The kind matters here: EBUSY on a Windows rename is retried, while the same EBUSY on an open
  // is not and has to show.
  return kind == Call::RENAME && (error == EACCES || error == EBUSY);
}

}  // namespace fault_plans
