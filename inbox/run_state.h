// The state of one run: the five tables and searchKey, the import counters,
// the run flag and the three run logs. It lives from the start of the run
// to its end and is handed to every phase.
#pragma once

#include <cstdint>
#include <memory>

#include "output/console.h"
#include "output/logs.h"
#include "platform/platform.h"
#include "store/parallel.h"
#include "store/store_file.h"

// The starmap store's save of a large run, begun on the main thread as
// soon as the store is final (at the guide marker) and then sorted,
// written and synced beside the guide import and the guide store's save.
// What it tells is told in the save's turn.
struct SaveAhead {
  // Set once beginSave ran, with its outcome in `result`, until dropped.
  std::unique_ptr<PreparedSave> save;
  bool handed = false;  // the rest runs as `work`: `result` is known at join
  starmap::Status result;
  // Declared last: destroyed first, it waits for the work before the save
  // (and its temporary file) goes.
  BackgroundWork work;
};

struct RunState {
  explicit RunState(Console& out) : console(out) {}

  Console& console;
  StarmapStore starmap;
  GuideStore guide;
  std::int64_t labelsImported = 0;    // items appended to entriesN1
  std::int64_t commentsImported = 0;  // items appended to entriesG1
  bool importFailed = false;          // the inbox proved incomplete
  // The stores, the inbox and the open logs, which no log may be; filled
  // as the run opens them.
  RunFiles runFiles;
  RunLog labelsLog{"labels.log", &runFiles};
  RunLog duplicatesLog{"duplicates.err", &runFiles};
  RunLog commentsLog{"comments.log", &runFiles};
  // The hold on the data directory that keeps a second run out, from
  // before the first load until the logs are closed.
  platform::File dataLock;
  SaveAhead starmapAhead;
  // The guide store's save begun beside the starmap store's, and the
  // records of section 1 that it writes from where the load left them.
  SaveAhead guideAhead;
  const GuideEntry* guideAheadRecords = nullptr;
  std::int64_t guideAheadCount = 0;
};
