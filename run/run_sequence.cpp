// The run sequence: phases, early stops, end of the run.
#include "run/run_sequence.h"

#include <exception>
#include <new>
#include <string>

#include "inbox/inbox_reader.h"
#include "inbox/merge.h"
#include "inbox/run_state.h"
#include "output/messages.h"
#include "platform/platform.h"
#include "store/store_file.h"

using starmap::Status;
using starmap::StatusKind;

namespace {

void waitForKeyAfter(Console& console, const char* prompt) {
  console.print(prompt);
  // Every message must be on the screen before the wait begins.
  console.flush();
  platform::waitForKey();
}

// Lets go of data and of both store files: a run waiting for its key
// keeps no other run out.
void releaseHolds(RunState& state) {
  platform::closeFile(state.dataLock);
  platform::closeFile(state.starmap.hold);
  platform::closeFile(state.guide.hold);
}

// A store that could not be loaded ends the run before anything is
// created or written.
int stopEarly(RunState& state, const Status& loaded) {
  Console& console = state.console;
  if (loaded.kind != StatusKind::MISSING &&
      loaded.kind != StatusKind::DAMAGED && loaded.kind != StatusKind::IN_USE &&
      loaded.kind != StatusKind::LOCK_FAILED) {
    return endRunOnFailure(console, OUT_OF_MEMORY_MESSAGE);
  }
  console.print(statusMessage(loaded));
  releaseHolds(state);
  waitForKeyAfter(console, "Press any key to continue.");
  return 1;
}

int endRun(RunState& state, int status) {
  // A starmap save begun ahead of a run that did not save goes first: the
  // tables it reads are released below.
  dropSaveAhead(state);
  closeLog(state.duplicatesLog, state.console);
  closeLog(state.labelsLog, state.console);
  closeLog(state.commentsLog, state.console);
  // The work is done: a run waiting for its key keeps no other run out.
  releaseHolds(state);
  releaseTable(state.starmap.entries1);
  platform::unmapFile(state.starmap.section1View);
  releaseTable(state.starmap.entriesO1);
  releaseTable(state.starmap.entriesN1);
  releaseTable(state.guide.entriesG1);
  platform::unmapFile(state.guide.section1View);
  releaseTable(state.guide.entriesGO1);
  waitForKeyAfter(state.console, "Done. Press any key to continue.");
  return status;
}

// Reads the inbox and, when it was complete, merges and saves. Returns the
// exit status for the end of the run.
int importAndSave(RunState& state, platform::File& inboxFile) {
  Console& console = state.console;
  Status read;
  {
    FileStream inbox(inboxFile);
    read = readInbox(state, inbox);
  }
  platform::closeFile(inboxFile);
  if (read.kind == StatusKind::OUT_OF_MEMORY) {
    console.print(statusMessage(read));
    return 1;
  }
  if (!read.ok()) return 1;  // the reader told its read error
  if (state.importFailed) return 0;

  Status merged = mergeAndSave(state);
  if (merged.ok()) return 0;
  console.print(statusMessage(merged));
  return 1;
}

// Why the run must not read the open inbox: it is one of the stores under
// another name (importing it and saving would read and replace one file),
// or its identity cannot be read to tell. "" when it may be read; it is
// then one of the run's files, which no log may be.
std::string inboxStop(RunState& state, platform::File& inboxFile) {
  platform::FileIdentity identity;
  Status known = platform::fileIdentity(inboxFile, identity);
  if (!known.ok()) return inboxReadErrorMessage(known.detail);
  if (const char* store = sameFileIn(state.runFiles, identity))
    return sameFileMessage(INBOX_SHOWN_PATH, store);
  state.runFiles.push_back({identity, INBOX_SHOWN_PATH});
  return "";
}

}  // namespace

int endRunOnFailure(Console& console, const char* message) {
  console.print(message);
  waitForKeyAfter(console, "Done. Press any key to continue.");
  return 1;
}

int runSequence(Console& console) {
  RunState state(console);

  // One run at a time per store file: a second run would load the stores
  // before the first saves them, and one of the two imports would be lost.
  // The loads hold the files themselves, whatever names reach them (links
  // shared between working directories); the hold on data beside them is
  // a best effort, which turns a second run away before it opens a store.
  // Without a data directory the loads give their own message.
  if (platform::lockDirectory(DATA_DIRECTORY, state.dataLock) ==
      platform::LockOutcome::HELD) {
    console.print(DATA_IN_USE_MESSAGE);
    waitForKeyAfter(console, "Press any key to continue.");
    return 1;
  }
  Status loaded = loadStore(state.starmap, StoreAccess::HOLD);
  if (!loaded.ok()) {
    return stopEarly(state, loaded);
  }
  // Both stores may be one file under two names, held once.
  loaded = loadStore(
      state.guide, StoreAccess::HOLD,
      state.starmap.hold.isOpen() ? &state.starmap.identity : nullptr);
  if (!loaded.ok()) {
    return stopEarly(state, loaded);
  }
  // One file under both names: the guide save would rename its records
  // over the starmap store.
  if (state.guide.identity.sameFileAs(state.starmap.identity)) {
    console.print(sameFileMessage(GUIDE_STORE_PATH, STARMAP_STORE_PATH));
    return endRun(state, 1);
  }
  state.runFiles.push_back({state.starmap.identity, STARMAP_STORE_PATH});
  state.runFiles.push_back({state.guide.identity, GUIDE_STORE_PATH});

  // The logs have no stream until an item needs them.
  int status = 0;
  platform::File inboxFile;
  Status error = platform::openForReading(INBOX_PATH, inboxFile);
  if (!error.ok()) {
    console.print(INBOX_MISSING_MESSAGE);
  } else if (std::string stop = inboxStop(state, inboxFile); !stop.empty()) {
    platform::closeFile(inboxFile);
    console.print(stop);
    status = 1;
  } else {
    status = importAndSave(state, inboxFile);
  }
  return endRun(state, status);
}

int runTool(Console& console) {
  // The one last-resort catch: every failure the run knows of comes back as
  // a result; only a refused small allocation can arrive here. The stores
  // are replaced atomically, so none is ever left half written.
  try {
    return runSequence(console);
  } catch (const std::bad_alloc&) {
    return endRunOnFailure(console, OUT_OF_MEMORY_MESSAGE);
  } catch (const std::exception&) {
    return endRunOnFailure(
        console,
        "An unexpected error ended the run. Nothing more was saved.\n");
  }
}
