// The platform layer on Windows: file handles through the wide-character
// API, atomic replacement by rename, console output and the console key
// wait. The only file of the tool that includes <windows.h>.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After <windows.h>, which it needs; WIN32_LEAN_AND_MEAN leaves it out.
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>

#include "platform/platform.h"
#include "platform/temp_name.h"
#include "platform/testing/fault_seam.h"

using starmap::failure;
using starmap::Status;
using starmap::StatusKind;

// ---------------------------------------------------------------------------
// The fault seam (platform/testing/fault_seam.h). Every OS call of this
// layer that touches a file goes through one of the os* wrappers below, so
// that a test build (STARMAP_FAULT_SEAM) can count it and fail any one, met
// as the Win32 error of the same failure; in a release build they are the
// plain calls. The rest of the file names the seam only in its
// fault_seam::BestEffort scopes, which mark the calls that the tool goes on
// without when they fail.
// ---------------------------------------------------------------------------

namespace platform {
namespace {

// Defined below with the layer's other helpers.
std::string systemMessage(DWORD code);

using fault_seam::Call;

#if defined(STARMAP_FAULT_SEAM)
// The Win32 error that a call meets where POSIX gives `errnum`. These calls
// are never interrupted: an EINTR stands for an aborted call.
DWORD win32ErrorOf(int errnum) {
  switch (errnum) {
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EIO:
      return ERROR_IO_DEVICE;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EBUSY:
      return ERROR_SHARING_VIOLATION;
    case EINTR:
      return ERROR_OPERATION_ABORTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}
#endif

// True, with the last error set, when the seam fails this call; `size` is
// lowered for a short transfer.
bool faulted(Call kind, std::size_t& size) {
#if defined(STARMAP_FAULT_SEAM)
  if (int injected = fault_seam::enter(kind, size)) {
    ::SetLastError(win32ErrorOf(injected));
    return true;
  }
#else
  (void)kind;
  (void)size;
#endif
  return false;
}

bool faulted(Call kind) {
  std::size_t none = 0;
  return faulted(kind, none);
}

HANDLE osCreateFile(const wchar_t* path, DWORD access, DWORD share,
                    DWORD disposition, DWORD flags) {
  return faulted(Call::OPEN) ? INVALID_HANDLE_VALUE
                             : ::CreateFileW(path, access, share, nullptr,
                                             disposition, flags, nullptr);
}
BOOL osReadFile(HANDLE handle, void* buffer, DWORD size, DWORD* got,
                OVERLAPPED* position) {
  std::size_t moved = size;
  if (faulted(Call::READ, moved)) return FALSE;
  return ::ReadFile(handle, buffer, static_cast<DWORD>(moved), got, position);
}
BOOL osWriteFile(HANDLE handle, const void* buffer, DWORD size,
                 DWORD* written) {
  std::size_t moved = size;
  if (faulted(Call::WRITE, moved)) return FALSE;
  return ::WriteFile(handle, buffer, static_cast<DWORD>(moved), written,
                     nullptr);
}
BOOL osFlushFileBuffers(HANDLE handle) {
  return faulted(Call::SYNC) ? FALSE : ::FlushFileBuffers(handle);
}
BOOL osMoveFileEx(const wchar_t* from, const wchar_t* to, DWORD flags) {
  return faulted(Call::RENAME) ? FALSE : ::MoveFileExW(from, to, flags);
}
// The handle is released whatever the outcome, as by CloseHandle itself.
BOOL osCloseHandle(HANDLE handle) {
  BOOL closed = ::CloseHandle(handle);
  return faulted(Call::CLOSE) ? FALSE : closed;
}
// FILE_TYPE_UNKNOWN with the last error NO_ERROR is a type; with another
// error it is a failure.
DWORD osGetFileType(HANDLE handle) {
  if (faulted(Call::QUERY)) return FILE_TYPE_UNKNOWN;
  ::SetLastError(NO_ERROR);
  return ::GetFileType(handle);
}
BOOL osGetFileSizeEx(HANDLE handle, LARGE_INTEGER* size) {
  return faulted(Call::QUERY) ? FALSE : ::GetFileSizeEx(handle, size);
}
BOOL osSetEndOfFile(HANDLE handle) {
  return faulted(Call::QUERY) ? FALSE : ::SetEndOfFile(handle);
}
BOOL osGetFileInformationByHandle(HANDLE handle,
                                  BY_HANDLE_FILE_INFORMATION* info) {
  return faulted(Call::QUERY) ? FALSE
                              : ::GetFileInformationByHandle(handle, info);
}
BOOL osGetFileInformationByHandleEx(HANDLE handle,
                                    FILE_INFO_BY_HANDLE_CLASS kind, void* info,
                                    DWORD size) {
  return faulted(Call::QUERY)
             ? FALSE
             : ::GetFileInformationByHandleEx(handle, kind, info, size);
}
DWORD osGetFileAttributes(const wchar_t* path) {
  return faulted(Call::QUERY) ? INVALID_FILE_ATTRIBUTES
                              : ::GetFileAttributesW(path);
}
DWORD osGetFinalPathNameByHandle(HANDLE handle, wchar_t* path, DWORD size) {
  return faulted(Call::QUERY) ? 0
                              : ::GetFinalPathNameByHandleW(
                                    handle, path, size, FILE_NAME_NORMALIZED);
}
HANDLE osFindFirstFile(const wchar_t* pattern, WIN32_FIND_DATAW* entry) {
  return faulted(Call::LIST)
             ? INVALID_HANDLE_VALUE
             : ::FindFirstFileExW(pattern, FindExInfoBasic, entry,
                                  FindExSearchNameMatch, nullptr, 0);
}
BOOL osFindNextFile(HANDLE find, WIN32_FIND_DATAW* entry) {
  return faulted(Call::LIST) ? FALSE : ::FindNextFileW(find, entry);
}
HANDLE osCreateMutex(const wchar_t* name) {
  return faulted(Call::LOCK) ? nullptr : ::CreateMutexW(nullptr, FALSE, name);
}
BOOL osDeleteFile(const wchar_t* path) {
  return faulted(Call::REMOVE) ? FALSE : ::DeleteFileW(path);
}

// True while a test has taken the keyboard away (fault_seam::setNoKeyboard).
bool keyboardTakenAway() {
#if defined(STARMAP_FAULT_SEAM)
  return fault_seam::noKeyboard();
#else
  return false;
#endif
}

}  // namespace
}  // namespace platform

#if defined(STARMAP_FAULT_SEAM)
bool fault_seam::windowsErrors() { return true; }
std::string fault_seam::reasonFor(int error) {
  return platform::systemMessage(platform::win32ErrorOf(error));
}
#endif

// ------------------------- end of the fault seam -------------------------

namespace platform {
namespace {

// Largest single ReadFile or WriteFile on a file; the byte count is a DWORD.
constexpr std::size_t MAX_IO_CHUNK = std::size_t{1} << 30;

// Largest single write to standard output: older consoles refuse writes of
// 64 KiB and more.
constexpr std::size_t MAX_CONSOLE_CHUNK = std::size_t{16} * 1024;

// A rename over a store that another process (a virus scanner, an editor,
// a backup tool) holds open is retried this many times, this far apart.
constexpr int REPLACE_ATTEMPTS = 20;
constexpr DWORD REPLACE_RETRY_MS = 50;

HANDLE handleOf(const File& file) {
  return reinterpret_cast<HANDLE>(file.handle());
}

void adopt(File& file, HANDLE handle) {
  file.adopt(reinterpret_cast<std::intptr_t>(handle));
}

// Every 8-bit path is UTF-8: the tool's own paths are ASCII, which UTF-8
// maps to the same UTF-16 text whatever the ANSI code page, and the paths a
// user gives come from commandLineArguments, which hands them over in
// UTF-8, so any name the file system holds can be given.
std::wstring widePath(std::string_view path) {
  if (path.empty()) return {};
  int size = ::MultiByteToWideChar(CP_UTF8, 0, path.data(),
                                   static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  if (size > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, path.data(),
                          static_cast<int>(path.size()), wide.data(), size);
  }
  return wide;
}

std::string narrow(const wchar_t* text, int length, UINT codePage) {
  if (length <= 0) return {};
  int size = ::WideCharToMultiByte(codePage, 0, text, length, nullptr, 0,
                                   nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(codePage, 0, text, length, out.data(), size, nullptr,
                          nullptr);
  }
  return out;
}

// The code page in which the console shows bytes: the messages that embed
// an OS reason are written there. Without a console, the OEM code page that
// a new console window starts with.
UINT consoleCodePage() {
  UINT codePage = ::GetConsoleOutputCP();
  return codePage != 0 ? codePage : ::GetOEMCP();
}

// The system's text for `code`, in the console's code page, as one line
// without its closing period: the tool's messages put their own punctuation
// after the reason ("... : Access is denied. The file was left unchanged.").
std::string systemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length > 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) ::LocalFree(buffer);

  // Line breaks inside the text become single spaces, trailing ones go.
  std::wstring line;
  for (wchar_t ch : text) {
    if (ch == L'\r' || ch == L'\n') {
      if (!line.empty() && line.back() != L' ') line += L' ';
    } else {
      line += ch;
    }
  }
  while (!line.empty() && (line.back() == L' ' || line.back() == L'.')) {
    line.pop_back();
  }
  if (line.empty()) return "Windows error " + std::to_string(code);
  return narrow(line.data(), static_cast<int>(line.size()), consoleCodePage());
}

// The failure of an OS call that gave `code`, with the OS's reason.
Status fail(DWORD code) {
  return failure(StatusKind::OS_FAILED, systemMessage(code));
}

// The failure of the OS call that failed last.
Status failLast() { return fail(::GetLastError()); }

// The error of an osGetFileType that gave `type`, read right after the
// call: NO_ERROR unless the call itself failed.
DWORD typeError(DWORD type) {
  return type == FILE_TYPE_UNKNOWN ? ::GetLastError() : NO_ERROR;
}

// Why osGetFileType gave `type` where a file on disk must be: the call's
// own error when it failed, else ERROR_INVALID_FUNCTION (a console, pipe
// or device). Read right after the call.
DWORD typeFailure(DWORD type) {
  DWORD code = typeError(type);
  return code != NO_ERROR ? code : ERROR_INVALID_FUNCTION;
}

// Writes all `size` bytes to `handle` in pieces of at most `chunk` bytes.
// Returns 0, or the error code of the first failed write.
DWORD writeAllTo(HANDLE handle, const void* buffer, std::size_t size,
                 std::size_t chunk) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    auto piece = static_cast<DWORD>(std::min(size - done, chunk));
    DWORD written = 0;
    if (!osWriteFile(handle, bytes + done, piece, &written)) {
      return ::GetLastError();
    }
    // A write that takes nothing would repeat forever.
    if (written == 0) return ERROR_WRITE_FAULT;
    done += written;
  }
  return 0;
}

// Temporary names need only differ between runs and attempts; the clock
// and the process id give that without a system random source.
std::uint64_t nameSeed() {
  LARGE_INTEGER counter{};
  ::QueryPerformanceCounter(&counter);
  return static_cast<std::uint64_t>(counter.QuadPart) ^
         (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) ^
         ::GetTickCount64();
}

bool isLockedByOthers(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
         code == ERROR_LOCK_VIOLATION;
}

// The temporary files of replacements in progress, for the console control
// handler, which runs on a thread of its own: fixed storage under one lock.
// A replacement's temporary file is opened with FILE_SHARE_DELETE, so the
// handler can delete it while the main thread still writes it.
constexpr int TEMP_SLOTS = 4;
constexpr std::size_t TEMP_PATH_SIZE = 4096;
struct TempSlot {
  bool used;
  wchar_t path[TEMP_PATH_SIZE];
};
TempSlot tempSlots[TEMP_SLOTS];
int tempSlotsInUse = 0;
SRWLOCK tempSlotsLock = SRWLOCK_INIT;

// Ctrl+C, Ctrl+Break, closing the console window, logoff and shutdown end
// the process; first its temporary files go. A rename in progress holds the
// lock, so the handler waits until the stores are in place.
BOOL WINAPI tempCleanupControlHandler(DWORD) {
  ::AcquireSRWLockExclusive(&tempSlotsLock);
  for (TempSlot& slot : tempSlots) {
    if (slot.used) ::DeleteFileW(slot.path);
  }
  ::ReleaseSRWLockExclusive(&tempSlotsLock);
  return FALSE;  // the next handler, in the end the default, ends it
}

void registerTempFile(const std::wstring& path) {
  if (path.size() >= TEMP_PATH_SIZE) return;
  ::AcquireSRWLockExclusive(&tempSlotsLock);
  for (TempSlot& slot : tempSlots) {
    if (slot.used) continue;
    std::wmemcpy(slot.path, path.c_str(), path.size() + 1);
    slot.used = true;
    if (tempSlotsInUse++ == 0) {
      ::SetConsoleCtrlHandler(tempCleanupControlHandler, TRUE);
    }
    break;
  }
  ::ReleaseSRWLockExclusive(&tempSlotsLock);
}

// Requires: tempSlotsLock held.
void unregisterTempFileLocked(const std::wstring& path) {
  for (TempSlot& slot : tempSlots) {
    if (!slot.used || path != slot.path) continue;
    slot.used = false;
    if (--tempSlotsInUse == 0) {
      ::SetConsoleCtrlHandler(tempCleanupControlHandler, FALSE);
    }
    return;
  }
}

void unregisterTempFile(const std::wstring& path) {
  ::AcquireSRWLockExclusive(&tempSlotsLock);
  unregisterTempFileLocked(path);
  ::ReleaseSRWLockExclusive(&tempSlotsLock);
}

// The directory part of a native path, "" for a bare name.
std::string directoryOf(const std::string& path) {
  std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The hold of lockDirectory: a named mutex that exists while its one
// handle is open, named after the directory's full final path (links
// resolved, case folded), so every path to one directory finds the same
// mutex. Closing the handle, or the end of the process, removes it.
LockOutcome lockDirectoryAt(const std::string& nativeDir, File& lock) {
  HANDLE dir =
      osCreateFile(widePath(nativeDir.empty() ? "." : nativeDir).c_str(),
                   FILE_READ_ATTRIBUTES,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (dir == INVALID_HANDLE_VALUE) return LockOutcome::UNAVAILABLE;
  std::wstring full(32768, L'\0');
  DWORD length = osGetFinalPathNameByHandle(dir, full.data(),
                                            static_cast<DWORD>(full.size()));
  osCloseHandle(dir);
  if (length == 0 || length >= full.size()) return LockOutcome::UNAVAILABLE;
  full.resize(length);
  ::CharUpperBuffW(full.data(), length);
  // Mutex names are limited in length and take no '\': a hash of the path.
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (wchar_t ch : full) {
    hash = (hash ^ static_cast<std::uint16_t>(ch)) * 1099511628211ULL;
  }
  wchar_t name[64];
  std::swprintf(name, 64, L"Local\\starmap-merge-data-%016llx",
                static_cast<unsigned long long>(hash));
  HANDLE mutex = osCreateMutex(name);
  if (mutex == nullptr) return LockOutcome::UNAVAILABLE;
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    osCloseHandle(mutex);
    return LockOutcome::HELD;
  }
  adopt(lock, mutex);
  return LockOutcome::TAKEN;
}

// The hold of lockFile: a named mutex, as for a directory, named after the
// file's volume serial number and file ID, which every name of the file
// shares and a rename keeps. With `fresh`, for a file this process has
// just created, which no one else can hold: a hold found taken by its name
// then belongs to a deleted file whose ID the new one got, not yet let go
// of by its run, and is taken all the same (the named mutex lives on with
// this hold too).
LockOutcome lockFileAt(File& file, File& lock, Status& error,
                       bool fresh = false) {
  FileIdentity identity;
  error = fileIdentity(file, identity);
  if (!error.ok()) return LockOutcome::FAILED;
  wchar_t name[96];
  std::swprintf(name, 96, L"Local\\starmap-merge-file-%016llx-%016llx%016llx",
                static_cast<unsigned long long>(identity.volume),
                static_cast<unsigned long long>(identity.idHigh),
                static_cast<unsigned long long>(identity.idLow));
  HANDLE mutex = osCreateMutex(name);
  if (mutex == nullptr) {
    error = failLast();
    return LockOutcome::FAILED;
  }
  if (::GetLastError() == ERROR_ALREADY_EXISTS && !fresh) {
    osCloseHandle(mutex);
    return LockOutcome::HELD;
  }
  adopt(lock, mutex);
  return LockOutcome::TAKEN;
}

// The console input of a key wait in progress, for the control handler.
HANDLE waitConsole = INVALID_HANDLE_VALUE;
DWORD waitSavedMode = 0;

// During the wait Ctrl+C is a key. It arrives as an event only when sent
// by another program (or by a terminal under wine): it then ends the wait
// as the key would, through the console input, and does not end the
// process. Ctrl+Break, closing the window, logoff and shutdown still end
// it, and the console keeps the mode it had before.
BOOL WINAPI keyWaitControlHandler(DWORD event) {
  HANDLE console = waitConsole;
  if (console == INVALID_HANDLE_VALUE) return FALSE;
  if (event == CTRL_C_EVENT) {
    INPUT_RECORD key{};
    key.EventType = KEY_EVENT;
    key.Event.KeyEvent.bKeyDown = TRUE;
    key.Event.KeyEvent.wRepeatCount = 1;
    key.Event.KeyEvent.wVirtualKeyCode = 'C';
    key.Event.KeyEvent.uChar.UnicodeChar = 3;
    key.Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
    DWORD written = 0;
    if (::WriteConsoleInputW(console, &key, 1, &written) && written == 1) {
      return TRUE;
    }
  }
  ::SetConsoleMode(console, waitSavedMode);
  return FALSE;  // the default handling ends the process
}

// Puts the console input into key-wait mode and restores the saved mode
// on destruction, also when a control event ends the process.
class ConsoleModeGuard {
 public:
  ConsoleModeGuard(HANDLE console, DWORD saved) {
    waitSavedMode = saved;
    waitConsole = console;
    ::SetConsoleCtrlHandler(keyWaitControlHandler, TRUE);
  }
  ~ConsoleModeGuard() {
    ::SetConsoleMode(waitConsole, waitSavedMode);
    ::SetConsoleCtrlHandler(keyWaitControlHandler, FALSE);
    waitConsole = INVALID_HANDLE_VALUE;
  }
  ConsoleModeGuard(const ConsoleModeGuard&) = delete;
  ConsoleModeGuard& operator=(const ConsoleModeGuard&) = delete;
};

// The character that a console input event types, or -1 for any other
// event: key releases, bare Shift, Ctrl and Alt, mouse, focus and size.
int typedCharacter(const INPUT_RECORD& event, UINT codePage) {
  if (event.EventType != KEY_EVENT) return -1;
  const KEY_EVENT_RECORD& key = event.Event.KeyEvent;
  if (!key.bKeyDown || key.uChar.UnicodeChar == 0) return -1;
  wchar_t ch = key.uChar.UnicodeChar;
  if (ch < 0x80) return ch;
  // Other characters as the console's input code page gives them; the
  // first byte of a multi-byte character stands for all of it.
  std::string bytes = narrow(&ch, 1, codePage);
  return bytes.empty() ? '?' : static_cast<unsigned char>(bytes[0]);
}

}  // namespace

void closeFile(File& file) {
  if (!file.isOpen()) return;
  fault_seam::BestEffort site("close of a file not written");
  osCloseHandle(reinterpret_cast<HANDLE>(file.release()));
}

Status openForReading(std::string_view path, File& file) {
  // The file system matches names without regard to case and takes '\' as
  // the separator: the tool's paths are native paths here.
  return openNativeForReading(path, file);
}

namespace {

// Opens `nativePath` for reading; only a file on disk, or also a pipe when
// `pipeToo`, is kept.
Status openTypedForReading(std::string_view nativePath, bool pipeToo,
                           File& file) {
  // Shared like a POSIX open: others may read, write, rename or delete the
  // file meanwhile. Without FILE_FLAG_BACKUP_SEMANTICS a directory is
  // refused with "Access is denied".
  HANDLE handle = osCreateFile(
      widePath(nativePath).c_str(), GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  if (handle == INVALID_HANDLE_VALUE) {
    return failLast();
  }
  // Only files on disk: no console, pipe or device under a store's name.
  DWORD type = osGetFileType(handle);
  if (type != FILE_TYPE_DISK && !(pipeToo && type == FILE_TYPE_PIPE)) {
    DWORD code = typeFailure(type);
    osCloseHandle(handle);
    return fail(code);
  }
  adopt(file, handle);
  return {};
}

}  // namespace

Status openNativeForReading(std::string_view nativePath, File& file) {
  return openTypedForReading(nativePath, false, file);
}

Status openNativeStreamForReading(std::string_view nativePath, File& file) {
  return openTypedForReading(nativePath, true, file);
}

Status fileLength(File& file, std::int64_t& length) {
  // A pipe has no length; it is read to its end.
  DWORD type = osGetFileType(handleOf(file));
  if (DWORD code = typeError(type); code != NO_ERROR) return fail(code);
  if (type == FILE_TYPE_PIPE) {
    length = 0;
    return {};
  }
  LARGE_INTEGER size{};
  if (!osGetFileSizeEx(handleOf(file), &size)) {
    return failLast();
  }
  length = static_cast<std::int64_t>(size.QuadPart);
  return {};
}

// The declaration is every layer's; this one only asks the handle.
// cppcheck-suppress constParameter
Status fileIdentity(File& file, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!osGetFileInformationByHandle(handleOf(file), &info)) return failLast();
  identity = FileIdentity{};
  identity.names = info.nNumberOfLinks;
  FILE_ID_INFO id{};
  bool fullId;
  {
    fault_seam::BestEffort site("128-bit file ID");
    fullId = osGetFileInformationByHandleEx(handleOf(file), FileIdInfo, &id,
                                            sizeof id) != 0;
  }
  if (fullId) {
    identity.volume = id.VolumeSerialNumber;
    std::memcpy(&identity.idLow, id.FileId.Identifier, 8);
    std::memcpy(&identity.idHigh, id.FileId.Identifier + 8, 8);
    return {};
  }
  // Before Windows 8 (and on file systems without 128-bit IDs) the 64-bit
  // file index is the file ID.
  identity.volume = info.dwVolumeSerialNumber;
  identity.idLow =
      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return {};
}

Status readFully(File& file, void* buffer, std::size_t size, std::size_t& got) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  got = 0;
  while (got < size) {
    auto chunk = static_cast<DWORD>(std::min(size - got, MAX_IO_CHUNK));
    DWORD n = 0;
    if (!osReadFile(handleOf(file), bytes + got, chunk, &n, nullptr)) {
      // A pipe whose writing end was closed has ended.
      DWORD code = ::GetLastError();
      if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) break;
      return fail(code);
    }
    if (n == 0) break;  // end of file
    got += n;
  }
  return {};
}

Status readFullyAt(File& file, std::int64_t offset, void* buffer,
                   std::size_t size, std::size_t& got) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  got = 0;
  while (got < size) {
    auto chunk = static_cast<DWORD>(std::min(size - got, MAX_IO_CHUNK));
    // On a handle opened for synchronous I/O the offset in OVERLAPPED
    // makes this one read positional.
    auto at = static_cast<std::uint64_t>(offset) + got;
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(at & 0xFFFFFFFF);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD n = 0;
    if (!osReadFile(handleOf(file), bytes + got, chunk, &n, &position)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return failLast();
    }
    if (n == 0) break;  // end of file
    got += n;
  }
  return {};
}

Status createOrTruncate(std::string_view path, File& file) {
  return createOrTruncateNative(path, file);
}

Status createOrTruncateNative(std::string_view path, File& file) {
  // CREATE_ALWAYS empties an existing file in place, keeping its name as
  // the directory spells it.
  HANDLE handle =
      osCreateFile(widePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) {
    return failLast();
  }
  // A device or pipe behind the name is no log file.
  DWORD type = osGetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    DWORD code = typeFailure(type);
    osCloseHandle(handle);
    return fail(code);
  }
  adopt(file, handle);
  return {};
}

Status openOrCreateNative(std::string_view path, File& file) {
  // OPEN_ALWAYS keeps an existing file's bytes and its name as the
  // directory spells it. Writers are shared, as on POSIX, so that a second
  // name of a file that the run already writes opens too, and its identity
  // tells the caller so, instead of a sharing violation that looks like
  // any other failure.
  HANDLE handle = osCreateFile(widePath(path).c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) {
    return failLast();
  }
  bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  // A device or pipe behind the name is no log file.
  DWORD type = osGetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    DWORD code = typeFailure(type);
    osCloseHandle(handle);
    return fail(code);
  }
  // A hidden or system file is refused as CREATE_ALWAYS refuses it, so
  // that createOrTruncateNative and these two halves take the same files.
  if (existed) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!osGetFileInformationByHandle(handle, &info)) {
      DWORD code = ::GetLastError();
      osCloseHandle(handle);
      return fail(code);
    }
    if ((info.dwFileAttributes &
         (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) {
      osCloseHandle(handle);
      return fail(ERROR_ACCESS_DENIED);
    }
  }
  adopt(file, handle);
  return {};
}

// Emptying changes the file, although not the File object: not const.
// cppcheck-suppress constParameter
Status truncateFile(File& file) {
  // Nothing was written since the open: the position is at the start.
  if (!osSetEndOfFile(handleOf(file))) return failLast();
  return {};
}

// Writing changes the file, although not the File object: not const.
// cppcheck-suppress constParameter
Status writeAll(File& file, const void* buffer, std::size_t size) {
  DWORD code = writeAllTo(handleOf(file), buffer, size, MAX_IO_CHUNK);
  return code == 0 ? Status{} : fail(code);
}

Status writeAllAt(File& file, std::int64_t offset, const void* buffer,
                  std::size_t size) {
  LARGE_INTEGER at{};
  at.QuadPart = offset;
  if (!::SetFilePointerEx(handleOf(file), at, nullptr, FILE_BEGIN))
    return failLast();
  return writeAll(file, buffer, size);
}

Status closeWritten(File& file) {
  if (!file.isOpen()) return {};
  auto* handle = reinterpret_cast<HANDLE>(file.release());
  if (!osCloseHandle(handle)) return failLast();
  return {};
}

Replacement::~Replacement() {
  if (!tempPath.empty()) {
    closeFile(file);
    // The hold goes before the file: a file created once this one is gone
    // may get its ID, and should not find it held.
    closeFile(hold);
    std::wstring temp = widePath(tempPath);
    osDeleteFile(temp.c_str());
    unregisterTempFile(temp);
  }
}

Status beginReplace(std::string_view path, Replacement& replacement) {
  return beginNativeReplace(path, replacement);
}

Status beginNativeReplace(std::string_view nativePath,
                          Replacement& replacement) {
  std::string target(nativePath);
  // Only a file on disk is ever replaced: a device (NUL, CON, COM1) or a
  // pipe stays as it is, and nothing is written. Opened without access,
  // only to learn its type. A directory is refused here too, with the
  // words its rename would have given, so that nothing is written first.
  // A target that cannot be opened, or whose attributes cannot be read, is
  // left to the rename, which retries while another program holds it.
  HANDLE existing;
  {
    fault_seam::BestEffort site("type check before a replace");
    existing =
        osCreateFile(widePath(target).c_str(), 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  }
  if (existing != INVALID_HANDLE_VALUE) {
    DWORD type = osGetFileType(existing);
    DWORD typeCode = typeError(type);
    bool directory;
    {
      fault_seam::BestEffort site("type check before a replace");
      BY_HANDLE_FILE_INFORMATION info{};
      directory = osGetFileInformationByHandle(existing, &info) &&
                  (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      osCloseHandle(existing);
    }
    if (typeCode != NO_ERROR) {
      return fail(typeCode);
    }
    if (type != FILE_TYPE_DISK) {
      return failure(StatusKind::OS_FAILED, NOT_REGULAR_FILE_REASON);
    }
    if (directory) {
      return fail(ERROR_ACCESS_DENIED);
    }
  }
  std::string prefix = target + ".";

  // CREATE_NEW never opens or reuses an existing name. Shared for
  // deletion only, by the control handler.
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD code = 0;
  std::wstring wideTemp;
  std::string temp;
  CreateTry made = createWithTempName(
      prefix,
      static_cast<std::uint32_t>(nameSeed() % std::minstd_rand::modulus),
      [&](const std::string& name) {
        wideTemp = widePath(name);
        handle =
            osCreateFile(wideTemp.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_DELETE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
        if (handle != INVALID_HANDLE_VALUE) return CreateTry::CREATED;
        code = ::GetLastError();
        return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS
                   ? CreateTry::EXISTS
                   : CreateTry::FAILED;
      },
      temp);
  if (made == CreateTry::CREATED) {
    adopt(replacement.file, handle);
    replacement.tempPath = temp;
    replacement.targetPath = target;
    registerTempFile(wideTemp);
    // Held before a byte is written; the file ID, and so the hold, goes
    // with the file through the rename.
    Status error;
    LockOutcome hold =
        lockFileAt(replacement.file, replacement.hold, error, true);
    if (hold == LockOutcome::HELD) error = fail(ERROR_LOCK_VIOLATION);
    if (hold == LockOutcome::HELD || hold == LockOutcome::FAILED) {
      closeFile(replacement.file);
      osDeleteFile(wideTemp.c_str());
      unregisterTempFile(wideTemp);
      replacement.tempPath.clear();
      return error;
    }
    return {};
  }
  if (made == CreateTry::EXISTS) {
    return fail(ERROR_FILE_EXISTS);
  }
  if (code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT) {
    std::string dir = directoryOf(target);
    Status error = fail(code);
    error.detail = (dir.empty() ? std::string("the working directory")
                                : "the directory " + dir) +
                   " cannot be written (" + error.detail + ")";
    return error;
  }
  return fail(code);
}

// NTFS allocates as the file is written, in runs as long as it can find:
// nothing to reserve ahead.
void reserveSpace(Replacement& replacement, std::int64_t length) {
  (void)replacement;
  (void)length;
}

Status finishReplace(Replacement& replacement) {
  if (!osFlushFileBuffers(handleOf(replacement.file))) {
    return failLast();
  }
  return closeWritten(replacement.file);
}

Status putInPlace(Replacement* const* replacements, std::size_t count,
                  std::size_t& placed) {
  placed = 0;
  // The control handler waits for the renames: a console closed between
  // two of them would leave the first target new and the second old.
  ::AcquireSRWLockExclusive(&tempSlotsLock);
  for (; placed < count; ++placed) {
    Replacement& replacement = *replacements[placed];
    // One rename on the same volume: readers see the old or the new file,
    // never a mix. Write-through returns only once the rename is on disk.
    std::wstring from = widePath(replacement.tempPath);
    std::wstring to = widePath(replacement.targetPath);
    DWORD code = 0;
    bool moved = false;
    for (int attempt = 1;; ++attempt) {
      if (osMoveFileEx(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        moved = true;
        break;
      }
      code = ::GetLastError();
      if (!isLockedByOthers(code) || attempt == REPLACE_ATTEMPTS) break;
      ::Sleep(REPLACE_RETRY_MS);
    }
    if (!moved) {
      ::ReleaseSRWLockExclusive(&tempSlotsLock);
      // The destructor of the replacement removes the temporary file.
      return fail(code);
    }
    unregisterTempFileLocked(from);
    replacement.tempPath.clear();  // it is the target now
  }
  ::ReleaseSRWLockExclusive(&tempSlotsLock);
  return {};
}

bool checkReplaceable(std::string_view path, std::string& reason) {
  reason.clear();
  DWORD attributes = osGetFileAttributes(widePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // A missing store is written anew; one whose attributes cannot be read
    // might be read-only, and is not written over.
    DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return true;
    }
    reason = systemMessage(code);
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    reason = "the file is read-only";
    return false;
  }
  return true;
}

LockOutcome lockDirectory(std::string_view path, File& lock) {
  // A directory that cannot be held is run in without the hold.
  fault_seam::BestEffort site("directory lock");
  return lockDirectoryAt(std::string(path), lock);
}

LockOutcome lockDirectoryHolding(std::string_view nativePath, File& lock) {
  fault_seam::BestEffort site("directory lock");
  return lockDirectoryAt(directoryOf(std::string(nativePath)), lock);
}

LockOutcome lockFile(File& file, File& lock, Status& error) {
  return lockFileAt(file, lock, error);
}

std::string resolvePath(std::string_view path) { return std::string(path); }

bool listDirectory(const std::string& nativeDir,
                   std::vector<std::string>& names) {
  std::wstring pattern =
      nativeDir.empty() ? std::wstring(L"*") : widePath(nativeDir) + L"\\*";
  WIN32_FIND_DATAW entry{};
  HANDLE find = osFindFirstFile(pattern.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    // An empty directory still lists "." and ".."; this is a real failure
    // only when the directory itself is missing or unreadable.
    return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  do {
    std::wstring_view name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    // UTF-8 keeps every name distinct and gives ASCII names unchanged.
    names.push_back(
        narrow(name.data(), static_cast<int>(name.size()), CP_UTF8));
  } while (osFindNextFile(find, &entry));
  // FindNextFileW fails both at the end and on a read error: a listing cut
  // short by an error is no listing.
  bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::FindClose(find);
  return complete;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  // The command line as the process received it, split by the system's
  // own rules for quotes and backslashes; argv is the same split in the
  // ANSI code page, kept only should the wide one be unavailable.
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (wide == nullptr) {
    if (argc > 1) arguments.assign(argv + 1, argv + argc);
    return arguments;
  }
  for (int i = 1; i < count; ++i) {
    arguments.push_back(
        narrow(wide[i], static_cast<int>(std::wcslen(wide[i])), CP_UTF8));
  }
  ::LocalFree(wide);
  return arguments;
}

Status changeWorkingDirectory(std::string_view nativeDir) {
  if (!::SetCurrentDirectoryW(widePath(nativeDir).c_str())) {
    return failLast();
  }
  return {};
}

std::string nativePathUnder(std::string_view nativeDir,
                            std::string_view nativePath) {
  std::string joined(nativeDir);
  // "C:" names the working directory of drive C, so "C:" + "data" is
  // "C:data"; either separator ends a directory already.
  if (!joined.empty() && joined.back() != '\\' && joined.back() != '/' &&
      joined.back() != ':') {
    joined += '\\';
  }
  joined += nativePath;
  return joined;
}

Status readStandardInput(std::string& bytes) {
  // ReadFile on the handle itself, below the C runtime: no text mode, so
  // the CR, LF and Ctrl+Z bytes of a file or a pipe arrive unchanged.
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) {
    return fail(ERROR_INVALID_HANDLE);
  }
  char block[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!osReadFile(in, block, sizeof block, &n, nullptr)) {
      // The writing end of a pipe was closed: the end of the input.
      DWORD code = ::GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return {};
      return fail(code);
    }
    if (n == 0) return {};  // end of file, or Ctrl+Z typed on a console
    bytes.append(block, n);
  }
}

bool writeStandardError(const void* buffer, std::size_t size) {
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return false;
  // As standard output: the bytes unchanged, LF stays LF.
  return writeAllTo(err, buffer, size, MAX_CONSOLE_CHUNK) == 0;
}

void startHoldingSignals(const std::function<void()>& start) { start(); }

void prepareProcess() {
  // Nothing to do: a write to a closed pipe fails (ERROR_NO_DATA) without
  // a signal, and a process started without standard handles gets NULL
  // from GetStdHandle, which the console functions below take as "none":
  // a file opened later gets a handle of its own, never a standard one.
}

void adviseLargePages(void* address, std::size_t size) {
  // Large pages here need a privilege that users rarely hold and memory
  // allocated for them alone: heap memory stays as it is.
  (void)address;
  (void)size;
}

// A file that a process maps cannot be renamed over while the view lasts,
// and a run renames its saves over the very stores it reads: the stores
// are read into memory here.
bool mapFile(File& file, std::int64_t length, FileView& view,
             std::int64_t room) {
  (void)file;
  (void)length;
  (void)view;
  (void)room;
  return false;
}

void unmapFile(FileView& view) {
  view.bytes = nullptr;
  view.length = 0;
  view.room = 0;
}

bool releaseViewed(const FileView& /*view*/, std::int64_t /*from*/,
                   std::int64_t /*to*/) {
  return false;
}

bool viewFailed(const FileView& view) {
  (void)view;
  return false;
}

bool standardErrorIsTerminal() {
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  return ::GetFileType(err) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(err, &mode) != 0;
}

bool standardOutputIsTerminal() {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  // NUL is a character device too, but has no console mode.
  DWORD mode = 0;
  return ::GetFileType(out) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(out, &mode) != 0;
}

bool terminalTakesC1Controls() {
  // One output code page per console, for standard output and error alike.
  return ::GetConsoleOutputCP() == CP_UTF8;
}

bool writeStandardOutput(const void* buffer, std::size_t size) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  // WriteFile, not WriteConsole or the C runtime: the bytes reach a
  // console unchanged (no LF to CR LF) and are shown in its output code
  // page, as they reach a file or a pipe.
  return writeAllTo(out, buffer, size, MAX_CONSOLE_CHUNK) == 0;
}

int waitForKey() {
  if (keyboardTakenAway()) return -1;
  // Not through the seam: whether a console is there depends on where the
  // tests run, and the count of calls must not.
  //
  // A standard input without a console mode (redirected, or no console at
  // all) means nobody is at a keyboard. Checked first: a console input
  // opened without one may block forever.
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD inMode = 0;
  if (in == nullptr || in == INVALID_HANDLE_VALUE ||
      !::GetConsoleMode(in, &inMode)) {
    return -1;
  }
  // The console's own keyboard input, whatever standard input is.
  HANDLE console = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return -1;
  File consoleFile;
  adopt(consoleFile, console);

  DWORD saved = 0;
  if (!::GetConsoleMode(console, &saved)) return -1;
  // Without processed input Ctrl+C arrives as a key and does not end the
  // process; without line input and echo one key ends the read, unshown.
  DWORD raw =
      saved & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                  ENABLE_PROCESSED_INPUT);
  ConsoleModeGuard guard(console, saved);
  if (!::SetConsoleMode(console, raw)) return -1;

  UINT codePage = ::GetConsoleCP();
  int key = -1;
  while (key < 0) {
    INPUT_RECORD event{};
    DWORD count = 0;
    if (!::ReadConsoleInputW(console, &event, 1, &count)) return -1;
    if (count == 1) key = typedCharacter(event, codePage);
  }
  // The rest of what was typed (the release of the key, a pasted text)
  // must not reach the program that runs next in this console.
  ::FlushConsoleInputBuffer(console);
  return key;
}

}  // namespace platform
