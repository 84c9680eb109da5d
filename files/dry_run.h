// A dry run: the tool's own load, reader and imports in the working
// directory, on tables that are never saved. Behind check and preview.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inbox/inbox_reader.h"
#include "inbox/run_state.h"
#include "output/console.h"
#include "store/store_file.h"

// The exit statuses of check and preview: a run would save both stores; a
// run would not; the dry run itself failed (memory ran out, a file could
// not be read, the output could not be written), so what a run would do is
// not fully known.
inline constexpr int RUN_WOULD_SAVE = 0;
inline constexpr int RUN_WOULD_NOT_SAVE = 1;
inline constexpr int DRY_RUN_FAILED = 2;

// One store as the dry run's load found it.
struct StoreFound {
  explicit StoreFound(const char* toolPath) : path(toolPath) {}
  const char* path;     // the tool's path, "data\starmap.bin"
  std::string native;   // the native path that the lookup opened or tried
  std::string foundAs;  // `native` when it is spelled otherwise, and found
  starmap::Status loaded;
  std::int64_t length = 0;  // bytes in the file, when it loaded
  std::uint64_t names = 1;  // the file's names (hard links), when it loaded
  // Why the length of a store that loaded could not be read, "" when it
  // was.
  std::string lengthError;
};

struct DryRun {
  DryRun() : state(console) {}
  DryRun(const DryRun&) = delete;
  DryRun& operator=(const DryRun&) = delete;

  // The DIR that check or preview was given, as given ("" for the working
  // directory): reports name native paths from where the user stands.
  std::string dir;
  Console console = Console::discarding();
  RunState state;  // logs disabled: a dry run creates no file
  StoreFound starmap{STARMAP_STORE_PATH};
  StoreFound guide{GUIDE_STORE_PATH};
  // Both stores loaded, are two files and the inbox is neither, so a run
  // reads the inbox; otherwise the run stops with `stopMessage` and the
  // inbox is only walked, for its report.
  bool importing = false;
  std::string stopMessage;
  // When no data directory is found but the working directory holds
  // starmap.bin or guide.bin itself: their names, else empty.
  std::vector<const char*> storesBeside;
  bool inboxFound = false;
  std::string inboxNative;   // as StoreFound::native
  std::string inboxFoundAs;  // as StoreFound::foundAs
  std::int64_t inboxLength = 0;
  std::uint8_t inboxHead[8] = {};  // the first bytes, for a wrong header
  InboxWalk walk;
  std::string readError;     // the OS's reason when a read of it failed
  bool outOfMemory = false;  // the import could not grow a table
  // When asked for: the first text byte of each section-2 record as loaded
  // (entriesO1 in table order, entriesGO1 in file order), so that a record
  // cleared by the import can be shown as the file holds it.
  bool keepFirstBytes = false;
  std::vector<std::uint8_t> starmapFirstBytes;
  std::vector<std::uint8_t> guideFirstBytes;
};

// Loads both stores of the working directory exactly as a run does (the
// same lookup and load). Creates, changes and removes no file.
void loadDry(DryRun& dry);

// Then reads the inbox as a run does (the same batched reader and imports)
// when both stores loaded, or only walks it when not, telling `observer`
// (when not nullptr) the effect of every item imported. Creates, changes
// and removes no file.
void importDry(DryRun& dry, ImportObserver* observer);

// How the run would end, as a sentence with its line break ("A run would
// import the whole inbox and save both stores."). Sets `saves` when the
// run would save both stores.
std::string runEnding(const DryRun& dry, bool& saves);

// True when the dry run's own load or import failed: memory ran out for a
// store or a table, or a read of the inbox failed.
bool dryRunFailed(const DryRun& dry);

// A native path of the dry run as the user would type it: under dry.dir.
std::string userPath(const DryRun& dry, const std::string& native);

// The path as a report names it: "data\starmap.bin", followed by
// " (found as Data/StarMap.BIN)" when the lookup chose another spelling, or
// for a file that is missing by ": missing (tried data/starmap.bin)", the
// native path tried.
std::string reportedPath(const DryRun& dry, const char* path,
                         const std::string& native, const std::string& foundAs,
                         bool missing);
