// The shared message texts.
#include "output/messages.h"

using starmap::Status;
using starmap::StatusKind;

// Like the other builders here, returns the finished text with its line break and leaves the
// printing to the caller. `path` must not be null, since it is appended as a C string.
std::string storeMissingMessage(const char* path) {
  return std::string("Missing ") + path + ".\n";
}

std::string sameFileMessage(const char* path, const char* otherPath) {
  return std::string(path) + " is the same file as " + otherPath +
         ". Nothing was saved.\n";
}

std::string storeDamagedMessage(const char* path, const std::string& detail) {
  return std::string(path) + " is damaged: " + detail + "\n";
}

std::string storeLockFailedMessage(const char* path,
                                   const std::string& reason) {
  return std::string("Could not lock ") + path + ": " + reason +
         ". Nothing was saved.\n";
}

std::string inboxReadErrorMessage(const std::string& reason) {
  return "Could not read data\\inbox.zip: " + reason + ". Nothing was saved.\n";
}

std::string saveFailedMessage(const char* path, const std::string& reason) {
  return std::string("Could not save ") + path + ": " + reason +
         ". The file was left unchanged.\n";
}

// The "too" refers back to the sentence of saveFailedMessage, so this line reads correctly only
// after it.
std::string otherStoreMessage(const char* path, bool saved) {
  return std::string(path) +
         (saved ? " was saved.\n" : " was left unchanged too.\n");
}

std::string statusMessage(const Status& status) {
  switch (status.kind) {
    case StatusKind::MISSING:
      return storeMissingMessage(status.file);
    case StatusKind::DAMAGED:
      return storeDamagedMessage(status.file, status.detail);
    case StatusKind::IN_USE:
      return DATA_IN_USE_MESSAGE;
    case StatusKind::LOCK_FAILED:
      return storeLockFailedMessage(status.file, status.detail);
    case StatusKind::OUT_OF_MEMORY:
      return OUT_OF_MEMORY_MESSAGE;
    case StatusKind::READ_FAILED:
      return inboxReadErrorMessage(status.detail);
    // One or two lines: with `otherFile` set and `otherSaved` true, "Could not save ..." is
    // followed by "<otherFile> was saved."; a null `otherFile` leaves the first line alone.
    case StatusKind::SAVE_FAILED: {
      std::string message = saveFailedMessage(status.file, status.detail);
      if (status.otherFile != nullptr)
        message += otherStoreMessage(status.otherFile, status.otherSaved);
      return message;
    }
    // These kinds are listed instead of using a default, so a compiler that checks enum switches
    // can point out a newly added kind that has no text here.
    case StatusKind::OK:
    case StatusKind::OS_FAILED:
      break;
  }
  return "";
}
