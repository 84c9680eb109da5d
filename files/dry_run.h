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

// One store as the dry run's load found it.
struct StoreFound {
  explicit StoreFound(const char* toolPath) : path(toolPath) {}
  const char* path;     // the tool's path, "data\starmap.bin"
  std::string foundAs;  // the native path opened, when spelled otherwise
  Status loaded;
  std::int64_t length = 0;  // bytes in the file, when it loaded
  // Why the length of a store that loaded could not be read, "" when it
  // was.
  std::string lengthError;
};

struct DryRun {
  DryRun() : state(console) {}
  DryRun(const DryRun&) = delete;
  DryRun& operator=(const DryRun&) = delete;

  Console console = Console::discarding();
  RunState state;  // logs disabled: a dry run creates no file
  StoreFound starmap{STARMAP_STORE_PATH};
  StoreFound guide{GUIDE_STORE_PATH};
  // Both stores loaded, are two files and the inbox is neither, so a run
  // reads the inbox; otherwise the run stops with `stopMessage` and the
  // inbox is only walked, for its report.
  bool importing = false;
  std::string stopMessage;
  bool inboxFound = false;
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

// The path as a report names it: "data\starmap.bin", followed by
// " (found as Data/StarMap.BIN)" when the lookup chose another spelling.
std::string reportedPath(const char* path, const std::string& foundAs);
