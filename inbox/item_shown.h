// ItemShown: which lines a run gives one inbox item, as its import decides.
#pragma once

// The console and log lines that one item takes. The import sets these
// where it prints and logs, by the rule that decides each line; a log's
// flag is set also when the log has no stream (a dry run's disabled logs,
// a log that could not be created, a log refused as another name of one
// of the run's files), so that a dry run tells what a run with its logs
// shows. All false: the run keeps the item silent.
struct ItemShown {
  bool console = false;        // "'<old>' has been replaced by '<new>'."
  bool labelsLog = false;      // "<label> added."
  bool duplicatesLog = false;  // "Duplicate starmap entry '<new>' ..."
  bool commentsLog = false;    // "<comment> "
};
