// The run logs: creation on first use, buffered CR LF lines, close.
#include "output/logs.h"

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

}  // namespace

RunLog::~RunLog() {
  if (isLogOpen(*this)) writePending(*this);
}

void openLog(RunLog& log, Console& console) {
  if (isLogOpen(log) || log.disabled) return;
  if (log.nativeName.empty())
    log.nativeName = platform::resolvePath(log.fileName);
  if (platform::createOrTruncateNative(log.nativeName, log.stream).ok()) {
    return;
  }
  if (!log.createWarned) {
    log.createWarned = true;
    console.print(std::string("Could not create ") + log.fileName + ".\n");
  }
}

void writeLog(RunLog& log, std::string_view text) {
  if (!isLogOpen(log)) return;
  appendWithCrLf(log.pending, text);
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
