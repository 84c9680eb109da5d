// The in-memory platform layer's own controls, for tests and fuzz targets
// that link it (starmap_platform_memory) in place of the system's: files as
// byte strings in directories, a recorded sequence of the writes, syncs and
// renames, and the console's standard output and error as text.
//
// Paths here are native ones, '/'-separated, relative to the working
// directory of the memory file system or absolute from its root. Names are
// case-sensitive, as on a POSIX file system, so that the tool's own paths
// are found through the portable lookup of path_lookup.h. Every function
// of platform.h acts on this file system, with the contracts and the
// errors (and errno texts) that platform.h states for POSIX.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::memory {

// Empties the file system (only the root directory is left, and it is the
// working directory), the recorded steps, standard input and the captured
// standard output and error. Every open file is forgotten.
void reset();

// Creates or overwrites the file at `path` with `bytes`, making every
// missing directory above it. Not recorded.
void putFile(std::string_view path, std::string_view bytes);
// Makes the directory at `path` and every missing one above it.
void makeDirectory(std::string_view path);
// Removes the entry at `path` and everything below it, if it exists.
void removeAll(std::string_view path);
// Marks the file or directory at `path` read-only (no write permission
// bit) or writable again.
void setReadOnly(std::string_view path, bool readOnly);

bool exists(std::string_view path);
bool isDirectory(std::string_view path);
// The bytes of the file at `path`; empty when there is none.
std::string fileBytes(std::string_view path);
// The names in the directory at `path`, sorted; empty when there is none.
std::vector<std::string> namesIn(std::string_view path);

// Every directory and file below the root, by their paths from the root
// ("data", "data/starmap.bin"), for saving and restoring a whole state.
struct Image {
  std::set<std::string> directories;
  std::map<std::string, std::string> files;
  bool operator==(const Image&) const = default;
};
Image image();
// Makes the file system hold exactly `state`; the working directory
// becomes the root.
void restore(const Image& state);

// Standard input of readStandardInput, and what writeStandardOutput and
// writeStandardError were given since the last reset.
void setStandardInput(std::string_view bytes);
const std::string& standardOutput();
const std::string& standardError();

// One step that decides what a power loss may leave: the data of files
// and the names in directories. Files are named by an inode number that
// stays with a file through renames.
struct Step {
  enum class Kind {
    CREATE,          // a new empty file `inode` under `path`
    TRUNCATE,        // file `inode` emptied
    WRITE,           // `bytes` written into file `inode` at `offset`
    SYNC,            // file `inode`'s data made durable
    RENAME,          // the entry `path` renamed over `to`
    REMOVE,          // the entry `path` removed
    SYNC_DIRECTORY,  // the names in directory `path` made durable
  };
  Kind kind;
  std::uint64_t inode = 0;
  std::string path;  // from the root
  std::string to;    // from the root
  std::int64_t offset = 0;
  std::string bytes;
};
// Starts or stops recording; starting forgets the steps recorded before.
void record(bool on);
const std::vector<Step>& steps();

}  // namespace platform::memory
