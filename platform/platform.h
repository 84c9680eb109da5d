// The only door to the operating system: files, the console and the key
// wait. Each product binary links exactly one real layer that implements
// it, platform_posix.cpp or platform_windows.cpp, with the parts that both
// share (file.cpp, path_lookup.cpp, temp_name.cpp). Test builds add two
// things under platform/testing/: an in-memory layer (platform_memory.cpp,
// memory_files.h) that a Linux unit test or fuzz target may link in place
// of the real one, and the fault seam (fault_seam.h). Where
// STARMAP_FAULT_SEAM is defined (the test presets, never a shipped
// program), each OS call of the real layers and each large allocation
// (allocation.h) passes the seam's counter, so that a test can fail any
// one; without it the layers make the plain calls and no hook is compiled,
// and of the seam only its header is read (the kinds of call and the
// BestEffort marks, which then do nothing).
//
// Paths given to these functions are the tool's own: relative to the working
// directory, with '\' as the separator ("data\starmap.bin"). Each
// implementation finds the entry that such a path names on its file system,
// matching names without regard to (ASCII) case.
//
// Native paths, for commands that take a path from the user: the path is
// used exactly as given (relative to the working directory or absolute,
// with the system's own separators), without the lookup of the tool's
// paths described above.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace platform {

// Every operation here that can fail returns a Status: OK, or OS_FAILED
// with the OS's own message ("No space left on device") as its detail, or
// the layer's own where a contract below says so.

// ---------------------------------------------------------------------------
// Files: open, read, write, close and hold
// ---------------------------------------------------------------------------

// An open file. Owns its OS handle (a descriptor or a HANDLE, as an
// integer) and closes it on destruction. Only the platform layers make
// one from a handle or look at the handle.
class File {
 public:
  static constexpr std::intptr_t INVALID = -1;

  File() = default;
  // Takes ownership of `owned` (INVALID for a closed file).
  explicit File(std::intptr_t owned) : handle_(owned) {}
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool isOpen() const { return handle_ != INVALID; }

  // The OS handle, still owned by this File; INVALID when closed.
  std::intptr_t handle() const { return handle_; }
  // Closes the handle held so far (closeFile) and takes ownership of
  // `owned`.
  void adopt(std::intptr_t owned);
  // Hands the handle to the caller, who closes it; this File is closed.
  std::intptr_t release() {
    std::intptr_t held = handle_;
    handle_ = INVALID;
    return held;
  }

 private:
  std::intptr_t handle_ = INVALID;
};

// The reason given when a path names something other than a regular file
// (a device, a FIFO, a console) where only a regular file may be.
inline constexpr char NOT_REGULAR_FILE_REASON[] = "Not a regular file";

// Closes `file` if it is open. Closing a file open for reading cannot fail
// in a way that matters; use commitReplace/closeWritten for written files.
void closeFile(File& file);

// Opens the existing regular file at `path` for reading raw bytes.
// Fails (with the OS's reason) when it is missing, lies in a missing
// directory, cannot be read, or is a directory. Anything else that is not
// a regular file (a FIFO, a device, a console) is refused too, without
// waiting for a partner and without reading from it.
starmap::Status openForReading(std::string_view path, File& file);

// As openForReading, for the native path `nativePath` as given.
starmap::Status openNativeForReading(std::string_view nativePath, File& file);

// As openNativeForReading, but a pipe or FIFO is accepted too and read as
// a stream to its end: for input that the user names ("/dev/fd/3", a
// FIFO). The open itself never waits; a FIFO without a writer reads as
// empty. Devices and consoles are still refused.
starmap::Status openNativeStreamForReading(std::string_view nativePath,
                                           File& file);

// The length of an open file in bytes, as a 64-bit value; 0 for a pipe or
// FIFO, which has none and is read to its end.
starmap::Status fileLength(File& file, std::int64_t& length);

// What makes an open file itself, whatever name reached it: two names of
// one file (hard or symbolic links, case variants) give the same file.
// POSIX: the device and inode; Windows: the volume serial number and the
// 128-bit file ID (the 64-bit file index is not unique on ReFS).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t idLow = 0;
  std::uint64_t idHigh = 0;
  std::uint64_t names = 1;  // how many names (hard links) the file has

  bool sameFileAs(const FileIdentity& other) const {
    return volume == other.volume && idLow == other.idLow &&
           idHigh == other.idHigh;
  }
};

// The identity of the open file `file`, asked of the handle itself, so
// that no rename between an open and this call can change the answer.
starmap::Status fileIdentity(File& file, FileIdentity& identity);

// Reads up to `size` bytes from the current position into `buffer`,
// retrying interrupted and partial reads until `size` bytes arrived or the
// file ended. `got` is the number of bytes delivered; a read error stops
// the read, keeps the bytes already delivered and fails.
starmap::Status readFully(File& file, void* buffer, std::size_t size,
                          std::size_t& got);

// As readFully, from byte `offset` of the file instead of the current
// position, which is left undefined. Several threads may read distinct
// parts of one open file at once.
starmap::Status readFullyAt(File& file, std::int64_t offset, void* buffer,
                            std::size_t size, std::size_t& got);

// A read-only view of the first bytes of a file: the file's own pages,
// read where they lie as they are touched, with no copy into fresh memory.
// It outlives the File it was made from, until unmapFile or its
// destruction. Where the file under it is cut short, or its device fails a
// read, the bytes it no longer backs read as 0 from then on, and viewFailed
// says so: a view never ends the process, but what read it since may have
// read zeros in place of the file's bytes.
class FileView {
 public:
  FileView() = default;
  ~FileView();
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  const std::uint8_t* bytes = nullptr;  // null for no view
  std::int64_t length = 0;
  // Writable bytes behind the file's `length` in the same address range;
  // a view with room may be written throughout (see mapFile).
  std::int64_t room = 0;
  int slot = -1;  // the layer's own record of the view
};

// Maps the first `length` bytes (1 or more) of the regular file `file`
// into `view`, which must be empty: read-only, or with `room` > 0 writable
// and followed by `room` bytes that hold nothing defined until written; a
// write changes this process's copy of a page, never the file. Room is
// address space only until it is written. False, with `view` empty, where
// the layer maps nothing (Windows, where a mapped file could not be renamed
// over; the in-memory layer) or the OS refuses: the caller reads the bytes
// instead.
bool mapFile(File& file, std::int64_t length, FileView& view,
             std::int64_t room = 0);

// Ends the view; nothing may read its bytes after this. Empty views too.
void unmapFile(FileView& view);

// Bytes [from, to) of the view's file will not be read again by this run:
// their pages go back to the system as the page cache's own, where no
// other process maps them, so that memory freshly written meanwhile (a
// save) reuses them rather than new memory. A later read reads them again
// from the file. A hint: false where the pages stayed (the layer or the
// OS cannot give them back, or they hold changes not yet written to the
// disk, which the system keeps), so that the caller stops asking.
bool releaseViewed(const FileView& view, std::int64_t from, std::int64_t to);

// True once a byte of `view` was found without the file behind it (read
// as 0 since) or a write of its bytes failed for that.
bool viewFailed(const FileView& view);

// Creates the file at `path`, or empties it when it exists, and opens it for
// writing raw bytes. An existing file is found without regard to case; a new
// one gets the name as spelled. An existing entry that is not a regular
// file (a directory, a FIFO, a device, also behind a link) is refused,
// without waiting and without emptying it.
starmap::Status createOrTruncate(std::string_view path, File& file);

// As createOrTruncate, for the native path `nativePath` as given.
starmap::Status createOrTruncateNative(std::string_view nativePath, File& file);

// The first half of createOrTruncateNative: creates the file at the native
// path `nativePath` when there is none and opens it for writing raw bytes
// from its start, but leaves the bytes of an existing file as they are, so
// that its identity can be asked (fileIdentity) before anything in it is
// lost. What is refused is refused as by createOrTruncate, with nothing
// created or opened.
starmap::Status openOrCreateNative(std::string_view nativePath, File& file);

// The second half: empties the file that openOrCreateNative opened; the
// next write goes to its start. On failure the file stays open, its bytes
// as they were as far as the OS tells.
// Requires: nothing was written to `file` since it was opened.
starmap::Status truncateFile(File& file);

// Writes all `size` bytes at the current position, retrying interrupted and
// partial writes. Fails on the first failed write. For the temporary file of
// a replacement, where the OS allows it, the device write of each few MiB
// is started as soon as they are written, so that the sync at commit waits
// only for the tail; durability still comes from commitReplace alone.
starmap::Status writeAll(File& file, const void* buffer, std::size_t size);

// Writes all `size` bytes at byte `offset` of the file instead of the
// current position, which is left undefined; for bytes that a file's
// writer fills in after what follows them (a store's header). Outside the
// early writeback of writeAll: the sync at commit covers them.
starmap::Status writeAllAt(File& file, std::int64_t offset, const void* buffer,
                           std::size_t size);

// Flushes and closes a file that was written with writeAll. Fails when the
// OS reports that written data could not be kept.
starmap::Status closeWritten(File& file);

// An exclusive hold on a directory for the length of a run, that the OS
// releases by itself when the process ends however it ends; no file is
// created for it. Held while `lock` is open: closeFile releases it.
enum class LockOutcome {
  TAKEN,        // the hold is ours
  HELD,         // another process holds it; nothing was changed
  UNAVAILABLE,  // the directory cannot be opened (missing, unreadable)
                // or its file system cannot lock: no hold, go on without
  FAILED,       // lockFile only: the lock was refused otherwise (an I/O
                // error, no descriptor left); no hold, which must be told
};
// The hold on a directory is a best effort beside the holds of lockFile on
// the files themselves: a directory that cannot be opened (mode 0333) or
// whose lock fails gives UNAVAILABLE.
LockOutcome lockDirectory(std::string_view path, File& lock);
// As lockDirectory, for the directory that holds the native path
// `nativePath` as given (where a link leads, as beginNativeReplace writes).
LockOutcome lockDirectoryHolding(std::string_view nativePath, File& lock);

// An exclusive hold on the open regular file `file` itself, whatever name
// reached it, that another process meets through any name of the file and
// the OS releases when the process ends; `file` may be closed meanwhile.
// Held while `lock` is open. POSIX: an flock on the file's open
// description, which `lock` keeps open (a second descriptor of it), so it
// belongs to the file and not to its name: a rename over a held file's
// name leaves the new file unheld, and the file renamed into place keeps
// its hold. Windows: a named mutex from the file's volume serial number and
// file ID, which a rename keeps. TAKEN, HELD (another process holds the
// file), UNAVAILABLE (the file system cannot lock at all: ENOLCK, no
// support) or FAILED with the OS's reason in `error`. One process holding
// one file twice is refused (HELD) on POSIX: callers hold each file once.
LockOutcome lockFile(File& file, File& lock, starmap::Status& error);

// ---------------------------------------------------------------------------
// Replacement: new content takes a file's place whole or not at all
// ---------------------------------------------------------------------------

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
  // The hold of lockFile on the temporary file, taken by beginReplace: it
  // passes with the rename to the file that then stands at the target, and
  // lasts until it is closed (or moved on), also after the commit. Closed
  // where the file system cannot lock.
  File hold;
  // The bytes reserveSpace asked the file system for, 0 for none:
  // finishReplace gives back what the content did not fill.
  std::int64_t reserved = 0;
};

// Creates a fresh temporary file (exclusively: never an existing name) in
// the directory of `path`, opens it in `replacement.file` and holds it in
// `replacement.hold` (lockFile; a failed lock fails the call, a file system
// that cannot lock leaves the hold closed). The target
// need not exist yet; an existing target that is not a regular file after
// following links (a device, a FIFO, a directory) is refused before
// anything is created, with NOT_REGULAR_FILE_REASON (for a directory the
// OS's own words: "Is a directory", "Access is denied"). On failure
// nothing is left behind; when the directory refuses new files,
// the failure's detail says so and names the directory ("the directory data
// cannot be written (Permission denied)").
// From the moment its temporary file exists until the replacement is
// committed or destroyed, SIGINT, SIGQUIT, SIGTERM and SIGHUP remove that
// file before they end the process as they would have.
starmap::Status beginReplace(std::string_view path, Replacement& replacement);

// As beginReplace, for the native path `nativePath` as given; commit and
// clean-up are those of any other replacement.
starmap::Status beginNativeReplace(std::string_view nativePath,
                                   Replacement& replacement);

// Asks the file system to allocate `length` bytes for the temporary file
// of `replacement` before they are written, leaving its length as it is:
// the writes then fill blocks already found (ext4: a 330 MB save written
// in 48 ms rather than 68). A best effort that changes no byte: where the
// system cannot reserve (another file system, no room, Windows, which
// allocates as the file is written) the writes find their blocks as ever,
// and any room they then lack fails them as it would have.
void reserveSpace(Replacement& replacement, std::int64_t length);

// Makes the content written to `replacement.file` durable and puts it in
// place of the target in one atomic step: sync, close, give it the target's
// permissions, rename over the target, sync the directory. On failure the
// temporary file is removed and the target keeps its old bytes.
starmap::Status commitReplace(Replacement& replacement);

// The two steps of commitReplace, for content that must take the place of
// several targets together: finishReplace makes the temporary file durable
// and complete (space reserved beyond its content given back, sync, close,
// the target's permissions) without touching the target; putInPlace then
// renames each finished replacement over its target, in order, and syncs their
// directories. Termination signals (SIGINT, SIGQUIT, SIGTERM, SIGHUP) that
// arrive during putInPlace take effect only after its last rename. `placed`
// counts the targets replaced; on failure the replacement that failed and those
// after it keep their temporary files, which their destructors remove.
starmap::Status finishReplace(Replacement& replacement);
starmap::Status putInPlace(Replacement* const* replacements, std::size_t count,
                           std::size_t& placed);

// Why the file at the tool path `path` cannot be replaced, checked before
// anything is written: it exists and is read-only (no write permission bit
// on POSIX, whoever runs the tool; FILE_ATTRIBUTE_READONLY on Windows).
// True, with `reason` empty, when nothing stands in the way that can be
// seen without writing; false with the OS's reason when the file cannot be
// looked at (other than for a file that does not exist).
bool checkReplaceable(std::string_view path, std::string& reason);

// ---------------------------------------------------------------------------
// Listing and lookup
// ---------------------------------------------------------------------------

// The native path that the tool path `path` names now (see the top of this
// file), which openForReading, createOrTruncate and beginReplace would use
// for it: on a file system whose names are case-sensitive the spelling
// that the lookup found (with '/' separators), elsewhere `path` as given,
// since the file system itself then matches names without regard to case.
// For a file that is opened again and again, resolving it once spares a
// directory listing per try.
std::string resolvePath(std::string_view path);

// The names in the native directory `nativeDir` ("" is the working
// directory), without "." and "..", in no particular order. False when the
// directory cannot be listed.
bool listDirectory(const std::string& nativeDir,
                   std::vector<std::string>& names);

// The native path `nativePath`, relative to the native directory
// `nativeDir`, as a path relative to where `nativeDir` itself is: the two
// joined with the system's separator ("shop" and "data/starmap.bin" give
// "shop/data/starmap.bin"), none added where `nativeDir` already ends in
// one (or, on Windows, in a drive's colon); `nativePath` as it is when
// `nativeDir` is "". For messages that name a path as the user would type
// it.
std::string nativePathUnder(std::string_view nativeDir,
                            std::string_view nativePath);

// ---------------------------------------------------------------------------
// Console and key wait
// ---------------------------------------------------------------------------

// True when standard output is a terminal or console, so that each message
// must be flushed as it is printed.
bool standardOutputIsTerminal();

// True when standard error is a terminal or console.
bool standardErrorIsTerminal();

// True when the terminal or console that standard output or standard error
// is may act on C1 controls (U+0080 to U+009F in UTF-8, bytes 0x80 to 0x9F):
// on POSIX every terminal; on Windows a console whose output code page is
// UTF-8 (65001), since in any other code page these bytes are printable
// characters. Meaningful only where standardOutputIsTerminal() or
// standardErrorIsTerminal() holds.
bool terminalTakesC1Controls();

// Writes `size` bytes to standard output, retrying partial writes. False
// when standard output cannot take them (closed, full disk).
bool writeStandardOutput(const void* buffer, std::size_t size);

// Writes `size` bytes to standard error, retrying partial writes. False
// when standard error cannot take them.
bool writeStandardError(const void* buffer, std::size_t size);

// Reads standard input to its end as raw bytes (no text translation) and
// appends them to `bytes`, retrying interrupted reads. Fails on a read
// error; the bytes read before it are kept.
starmap::Status readStandardInput(std::string& bytes);

// Waits for one key press on the terminal or console keyboard (never on
// standard input) and returns its character code, 0 to 255. During the wait
// the key is not echoed, no Enter is needed and Ctrl+C counts as a key; the
// terminal mode in force before is restored before returning, and on POSIX
// also when SIGINT, SIGQUIT, SIGTERM or SIGHUP from another process ends
// the process during the wait (one that the process was started with
// ignored stays ignored). Returns -1 at once when there is no keyboard to
// read, and on POSIX also when the process runs in the background of its
// terminal (not in the foreground process group): the terminal's mode is
// then left untouched.
int waitForKey();

// ---------------------------------------------------------------------------
// Process
// ---------------------------------------------------------------------------

// Sets the process up for the rest of this layer; called first in main,
// before anything is opened. On POSIX a write to a closed pipe then fails
// (EPIPE) like any other failed write instead of ending the process with
// SIGPIPE, and a standard descriptor that the process was started without
// (0, 1 or 2 closed) is held by the null device, open in the direction that
// keeps using it a failure (standard input for writing, standard output
// and error for reading), so that no file the run opens can take its place.
void prepareProcess();

// Runs `start`, which starts a thread, with the termination signals
// (SIGINT, SIGQUIT, SIGTERM, SIGHUP) held back from the calling thread: the
// new thread is born with them held back for its whole life, so that they
// always reach the main thread, and never a thread beside it while the main
// thread creates a temporary file that their clean-up must know of. Runs it
// as it is on Windows, where a console event comes on a thread of its own.
void startHoldingSignals(const std::function<void()>& start);

// A hint that the `size` bytes of heap memory at `address`, not yet
// touched, will be used as one large table: where the OS offers it the
// pages that hold them are backed by large pages, which costs fewer page
// faults and fewer address translation misses than small ones. Changes no
// byte and cannot fail.
void adviseLargePages(void* address, std::size_t size);

// The arguments of main() after the program's name, in the form that the
// native-path functions take: on POSIX argv's bytes unchanged; on Windows
// the process's wide command line in UTF-8, because argv there is in the
// ANSI code page, which cannot spell every file name.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Makes the native directory `nativeDir` the working directory of the
// process, so that the tool's own paths are found under it. Fails, with the
// working directory unchanged, when it cannot be entered.
starmap::Status changeWorkingDirectory(std::string_view nativeDir);

}  // namespace platform
