// The run logs: creation on first use, buffered CR LF lines, close.
#include "output/logs.h"

using starmap::Status;

namespace {

// Lines are written to the file in blocks of about this size.
constexpr std::size_t LOG_BUFFER = std::size_t{64} * 1024;

void writePending(RunLog& log) {
  if (log.pending.empty()) return;
  if (!log.writeFailed) {
    Status written =
        platform::writeAll(log.stream, log.pending.data(), log.pending.size());
    if (!written.ok()) {
      log.writeFailed = true;
      log.writeError = written.detail;
    }
  }
  log.pending.clear();
}

// Opens the log's file without emptying it, and empties it only once it is
// known to be none of the run's other files. False when it could not be
// created, with the log without a stream.
bool createLogFile(RunLog& log) {
  if (!platform::openOrCreateNative(log.nativeName, log.stream).ok()) {
    return false;
  }
  platform::FileIdentity identity;
  if (log.runFiles != nullptr) {
    if (!platform::fileIdentity(log.stream, identity).ok()) {
      platform::closeFile(log.stream);
      return false;
    }
    log.refusedAs = sameFileIn(*log.runFiles, identity);
    if (log.refusedAs != nullptr) {
      platform::closeFile(log.stream);
      return false;
    }
  }
  if (!platform::truncateFile(log.stream).ok()) {
    platform::closeFile(log.stream);
    return false;
  }
  if (log.runFiles != nullptr)
    log.runFiles->push_back({identity, log.fileName});
  return true;
}

// What a disabled log's first openLog finds: an existing file is refused or
// joins runFiles as createLogFile would do; a new one would be none of them.
void judgeDisabledLog(RunLog& log) {
  log.judged = true;
  if (log.runFiles == nullptr) return;
  platform::File file;
  platform::FileIdentity identity;
  if (!platform::openNativeForReading(log.nativeName, file).ok() ||
      !platform::fileIdentity(file, identity).ok()) {
    return;
  }
  log.refusedAs = sameFileIn(*log.runFiles, identity);
  if (log.refusedAs == nullptr)
    log.runFiles->push_back({identity, log.fileName});
}

}  // namespace

const char* sameFileIn(const RunFiles& files,
                       const platform::FileIdentity& identity) {
  for (const RunFile& other : files) {
    if (identity.sameFileAs(other.identity)) return other.name;
  }
  return nullptr;
}

RunLog::~RunLog() {
  if (isLogOpen(*this)) writePending(*this);
}

void openLog(RunLog& log, Console& console) {
  if (isLogOpen(log) || log.refusedAs != nullptr) return;
  if (log.disabled && log.judged) return;
  if (log.nativeName.empty())
    log.nativeName = platform::resolvePath(log.fileName);
  if (log.disabled) {
    judgeDisabledLog(log);
    return;
  }
  if (createLogFile(log)) return;
  if (!log.createWarned) {
    log.createWarned = true;
    console.print(std::string("Could not create ") + log.fileName + ".\n");
  }
}

void writeLog(RunLog& log, std::string_view text) { writeLog(log, {text}); }

void writeLog(RunLog& log, std::initializer_list<std::string_view> pieces) {
  if (!isLogOpen(log)) return;
  for (std::string_view piece : pieces) appendWithCrLf(log.pending, piece);
  if (log.pending.size() >= LOG_BUFFER) writePending(log);
}

void closeLog(RunLog& log, Console& console) {
  if (!isLogOpen(log)) return;
  writePending(log);
  Status closed = platform::closeWritten(log.stream);
  if (!closed.ok() && !log.writeFailed) {
    log.writeFailed = true;
    log.writeError = closed.detail;
  }
  if (log.writeFailed) {
    console.print(std::string("Could not write all of ") + log.fileName + ": " +
                  log.writeError + ".\n");
  }
}
