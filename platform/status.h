// The one result shape of everything that can fail: a kind and the detail
// that the kind's message needs. The message texts are built from it in
// one place (output/messages.h).
#pragma once

#include <string>
#include <utility>

namespace starmap {

enum class StatusKind {
  OK,
  MISSING,        // a store that cannot be opened; `file` names it
  DAMAGED,        // a store whose header does not fit the file; `file`
                  // names it, `detail` says why as a sentence
  OUT_OF_MEMORY,  // storage for a table was refused
  READ_FAILED,    // reading the inbox failed; `detail` is the OS's reason
  SAVE_FAILED,    // a store could not be saved; `file` names it, `detail`
                  // says why without a final period
  OS_FAILED,      // an OS call failed; `detail` is the OS's reason
  IN_USE,         // another process holds a store; `file` names it
  LOCK_FAILED,    // a store could not be held; `file` names it, `detail`
                  // is the OS's reason
};

struct Status {
  StatusKind kind = StatusKind::OK;
  std::string detail;
  const char* file = nullptr;  // the tool path concerned, where one is
  // For SAVE_FAILED of one of two stores saved together: the other store,
  // when its fate is to be told, and whether it was saved already or was
  // left unchanged with the failed one.
  const char* otherFile = nullptr;
  bool otherSaved = false;

  bool ok() const { return kind == StatusKind::OK; }
};

// A failure of kind `kind` with `detail`.
inline Status failure(StatusKind kind, std::string detail = {}) {
  Status status;
  status.kind = kind;
  status.detail = std::move(detail);
  return status;
}

}  // namespace starmap
