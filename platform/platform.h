// The only door to the operating system: files, the console and the key
// wait. Exactly one implementation is compiled (POSIX or Windows).
//
// Paths given to these functions are the tool's own: relative to the working
// directory, with '\' as the separator ("data\starmap.bin"). Each
// implementation finds the entry that such a path names on its file system,
// matching names without regard to (ASCII) case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Where an OS call failed: the call, the native path it was given (empty
// when none) and the OS's own message ("No space left on device").
struct OsError {
  std::string call;
  std::string path;
  std::string message;
};

// An open file. Owns its OS handle and closes it on destruction.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool isOpen() const { return handle_ != INVALID; }

  // Implementation detail: the OS handle (a descriptor or a HANDLE).
  static constexpr std::intptr_t INVALID = -1;
  std::intptr_t handle_ = INVALID;
  // Implementation detail, for a replacement's temporary file where the OS
  // can start writing back early: writeback of the bytes below
  // writebackFrom_ has been started, and bytes written counts every byte
  // that writeAll wrote. -1: no early writeback for this file.
  std::int64_t writebackFrom_ = -1;
  std::int64_t written_ = 0;
};

// Closes `file` if it is open. Closing a file open for reading cannot fail
// in a way that matters; use commitReplace/closeWritten for written files.
void closeFile(File& file);

// Opens the existing regular file at `path` for reading raw bytes.
// Fails (with the OS's reason) when it is missing, lies in a missing
// directory, cannot be read, or is a directory.
bool openForReading(std::string_view path, File& file, OsError& error);

// The length of an open file in bytes, as a 64-bit value.
bool fileLength(File& file, std::int64_t& length, OsError& error);

// Reads up to `size` bytes from the current position into `buffer`,
// retrying interrupted and partial reads until `size` bytes arrived or the
// file ended. `got` is the number of bytes delivered; a read error stops
// the read, keeps the bytes already delivered and returns false.
bool readFully(File& file, void* buffer, std::size_t size, std::size_t& got,
               OsError& error);

// As readFully, from byte `offset` of the file instead of the current
// position, which is left undefined. Several threads may read distinct
// parts of one open file at once.
bool readFullyAt(File& file, std::int64_t offset, void* buffer,
                 std::size_t size, std::size_t& got, OsError& error);

// Creates the file at `path`, or empties it when it exists, and opens it for
// writing raw bytes. An existing file is found without regard to case; a new
// one gets the name as spelled.
bool createOrTruncate(std::string_view path, File& file, OsError& error);

// Writes all `size` bytes at the current position, retrying interrupted and
// partial writes. False on the first failed write. For the temporary file of
// a replacement, where the OS allows it, the device write of each few MiB
// is started as soon as they are written, so that the sync at commit waits
// only for the tail; durability still comes from commitReplace alone.
bool writeAll(File& file, const void* buffer, std::size_t size, OsError& error);

// Flushes and closes a file that was written with writeAll. False when the
// OS reports that written data could not be kept.
bool closeWritten(File& file, OsError& error);

// A replacement of a file in progress: new content goes to a temporary file
// beside the target and takes the target's place only at commitReplace.
// Destroying an uncommitted replacement removes the temporary file and
// leaves the target as it was.
class Replacement {
 public:
  Replacement() = default;
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  File file;               // the temporary file, open for writing
  std::string tempPath;    // native path of the temporary file
  std::string targetPath;  // native path that the content will replace
};

// Creates a fresh temporary file (exclusively: never an existing name) in
// the directory of `path` and opens it in `replacement.file`. The target
// need not exist yet. On failure nothing is left behind.
bool beginReplace(std::string_view path, Replacement& replacement,
                  OsError& error);

// Makes the content written to `replacement.file` durable and puts it in
// place of the target in one atomic step: sync, close, give it the target's
// permissions, rename over the target, sync the directory. On failure the
// temporary file is removed and the target keeps its old bytes.
bool commitReplace(Replacement& replacement, OsError& error);

// The names in the native directory `nativeDir` ("" is the working
// directory), without "." and "..", in no particular order. False when the
// directory cannot be listed.
bool listDirectory(const std::string& nativeDir,
                   std::vector<std::string>& names);

// True when standard output is a terminal or console, so that each message
// must be flushed as it is printed.
bool standardOutputIsTerminal();

// Writes `size` bytes to standard output, retrying partial writes. False
// when standard output cannot take them (closed, full disk).
bool writeStandardOutput(const void* buffer, std::size_t size);

// Waits for one key press on the terminal or console keyboard (never on
// standard input) and returns its character code, 0 to 255. During the wait
// the key is not echoed, no Enter is needed and Ctrl+C counts as a key; the
// terminal mode in force before is restored before returning. Returns -1 at
// once when there is no keyboard to read.
int waitForKey();

// Native paths, for commands that take a path from the user: the path is
// used exactly as given (relative to the working directory or absolute,
// with the system's own separators), without the lookup of the tool's
// paths described at the top of this file.

// The arguments of main() after the program's name, in the form that the
// functions below take: on POSIX argv's bytes unchanged; on Windows the
// process's wide command line in UTF-8, because argv there is in the ANSI
// code page, which cannot spell every file name.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// As openForReading, for the native path `nativePath` as given.
bool openNativeForReading(std::string_view nativePath, File& file,
                          OsError& error);

// As beginReplace, for the native path `nativePath` as given; commit and
// clean-up are those of any other replacement.
bool beginNativeReplace(std::string_view nativePath, Replacement& replacement,
                        OsError& error);

// Makes the native directory `nativeDir` the working directory of the
// process, so that the tool's own paths are found under it. False, with the
// working directory unchanged, when it cannot be entered.
bool changeWorkingDirectory(std::string_view nativeDir, OsError& error);

// Reads standard input to its end as raw bytes (no text translation) and
// appends them to `bytes`, retrying interrupted reads. False on a read
// error; the bytes read before it are kept.
bool readStandardInput(std::string& bytes, OsError& error);

// Writes `size` bytes to standard error, retrying partial writes. False
// when standard error cannot take them.
bool writeStandardError(const void* buffer, std::size_t size);

}  // namespace platform
