// RunLog: one text log of the run (labels.log, duplicates.err,
// comments.log), created or emptied by its first line of the run.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "output/console.h"
#include "platform/platform.h"

// One of the files of a run that none of its logs may be: the stores and
// the inbox as the run opened them, and each log once it is open. Emptying
// a log that is another name of one of them would destroy it.
struct RunFile {
  platform::FileIdentity identity;
  const char* name;  // as messages name it: "data\starmap.bin", "labels.log"
};
using RunFiles = std::vector<RunFile>;

// The name of the one of `files` that is the file `identity`, nullptr when
// none is.
const char* sameFileIn(const RunFiles& files,
                       const platform::FileIdentity& identity);

struct RunLog {
  // `files`, when not nullptr, is the run's RunFiles, shared by its logs and
  // outliving this log.
  explicit RunLog(const char* name, RunFiles* files = nullptr)
      : fileName(name), runFiles(files) {}
  // A log still open here (a run cut short by an unexpected failure) keeps
  // the lines written to it.
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  const char* fileName;  // in the working directory, spelled as created
  // The file that fileName names, found once, at the first openLog: a log
  // that cannot be created is tried again at each due line, and each try
  // must not list the working directory again.
  std::string nativeName;
  platform::File stream;  // open from the first openLog to closeLog
  std::string pending;    // lines not yet written, already in CR LF form
  bool createWarned = false;
  bool writeFailed = false;
  std::string writeError;  // the OS's reason for the first failed write
  // Set for a dry run: openLog then never creates the file, so the log
  // stays without a stream and its lines go nowhere.
  bool disabled = false;
  // The run's files that this log must not be; nullptr: none are known.
  RunFiles* runFiles;
  // The name of the one of runFiles that the log's file turned out to be,
  // nullptr while none: a refused log's file was left as it was, and the
  // log stays without a stream for the rest of the run.
  const char* refusedAs = nullptr;
  // For a disabled log: whether its first openLog has looked at the file.
  bool judged = false;
};

// If the log has no stream: creates its file, or empties it when it exists
// (found without regard to case), and opens it for writing, then adds it
// to runFiles. Does nothing when the log is open or refused. When the file
// cannot be created the log stays without a stream (the next due line
// tries again) and the console shows "Could not create <name>.", once per
// log per run. A file that is one of runFiles (a link to a store, the inbox
// or another log) cannot be created either: it is closed before a byte of
// it changes, and the log is refused, never tried again.
// A disabled log creates, changes and opens for writing nothing: its first
// openLog only opens an existing file for reading, to be refused or added
// to runFiles as a run's log would be.
void openLog(RunLog& log, Console& console);

// Appends `text` to an open log with each LF written as CR LF; lines are
// buffered until closeLog. Does nothing when the log has no stream.
void writeLog(RunLog& log, std::string_view text);
// The same for a line given in pieces, appended in turn: no line is built
// first.
void writeLog(RunLog& log, std::initializer_list<std::string_view> pieces);

// If the log is open: writes out its buffered lines, closes it and leaves
// it without a stream. When not every line could be written the console
// shows "Could not write all of <name>: <reason>.", once.
void closeLog(RunLog& log, Console& console);

// True when the log has a stream.
inline bool isLogOpen(const RunLog& log) { return log.stream.isOpen(); }
