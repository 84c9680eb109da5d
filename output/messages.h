// The texts that both the tool and starmap-files print or quote: the run's
// stops and failures, built in one place so the two say the same.
#pragma once

#include <string>

#include "platform/status.h"

// Printed when storage for the tables is refused; nothing is saved then.
inline constexpr char OUT_OF_MEMORY_MESSAGE[] =
    "Not enough memory for the tables. Nothing was saved.\n";

// Printed when there is no inbox; the run then ends without saving.
inline constexpr char INBOX_MISSING_MESSAGE[] = "data\\inbox.zip not found.\n";

// Printed, before "Press any key to continue.", when another run holds the
// data directory; the run then stops without reading or writing anything.
inline constexpr char DATA_IN_USE_MESSAGE[] =
    "data is in use by another run of starmap-merge.\n";

// "Could not lock data\starmap.bin: <reason>. Nothing was saved." and a
// line break: the store at `path` could not be held for the run, for the
// OS's `reason`; the run then stops before reading it.
std::string storeLockFailedMessage(const char* path, const std::string& reason);

// The inbox as the run's messages name it.
inline constexpr char INBOX_SHOWN_PATH[] = "data\\inbox.zip";

// "data\guide.bin is the same file as data\starmap.bin. Nothing was saved."
// and a line break: two of the run's files, `path` and `otherPath`, are one
// file under two names, so the run stops before it writes anything.
std::string sameFileMessage(const char* path, const char* otherPath);

// "Missing data\starmap.bin." and a line break: the store at `path` could
// not be opened.
std::string storeMissingMessage(const char* path);

// "data\guide.bin is damaged: <detail>" and a line break; `detail` is a
// sentence with its final period.
std::string storeDamagedMessage(const char* path, const std::string& detail);

// "Could not read data\inbox.zip: <reason>. Nothing was saved." and a line
// break: reading the inbox failed with the OS's `reason`.
std::string inboxReadErrorMessage(const std::string& reason);

// "Could not save <path>: <reason>. The file was left unchanged." and a
// line break; `reason` has no final period.
std::string saveFailedMessage(const char* path, const std::string& reason);

// What became of the other store after a failed save: "<path> was saved."
// or "<path> was left unchanged too.", and a line break.
std::string otherStoreMessage(const char* path, bool saved);

// The message of a failed `status`, built from the texts above: MISSING and
// DAMAGED as the run's stop for the store in `file`, IN_USE as
// DATA_IN_USE_MESSAGE, LOCK_FAILED as the failed hold of `file`,
// OUT_OF_MEMORY as
// OUT_OF_MEMORY_MESSAGE, READ_FAILED as the inbox's read error, SAVE_FAILED
// as the failed save of `file` and, with otherFile, the other store's line.
// "" for OK and OS_FAILED, which has no message of its own: the operation
// that met it reports it as one of the kinds above.
std::string statusMessage(const starmap::Status& status);
