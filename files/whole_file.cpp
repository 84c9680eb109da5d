// Reading a whole file that a starmap-files command is given.
#include "files/whole_file.h"

#include <cstdint>

using starmap::Status;

namespace {

// From this size on a file is read into memory that asks for large pages.
constexpr std::size_t LARGE_FILE = std::size_t{4} << 20;

}  // namespace

bool readOpenFile(platform::File& file, std::string& bytes,
                  std::string& reason) {
  Status error;
  std::int64_t length = 0;
  error = platform::fileLength(file, length);
  if (!error.ok()) {
    reason = error.detail;
    return false;
  }
  // Room taken before a byte of it is touched, so that a large file's pages
  // fault in as large ones: its first touch costs a fraction as much.
  auto size = static_cast<std::size_t>(length);
  bytes.reserve(size);
  if (size >= LARGE_FILE) platform::adviseLargePages(bytes.data(), size);
  bytes.resize(size);
  std::size_t got = 0;
  error = platform::readFully(file, bytes.data(), bytes.size(), got);
  if (!error.ok()) {
    reason = error.detail;
    return false;
  }
  // A file that grew or shrank while it was read is taken as read.
  bytes.resize(got);
  std::uint8_t more[4096];
  for (;;) {
    error = platform::readFully(file, more, sizeof more, got);
    if (!error.ok()) {
      reason = error.detail;
      return false;
    }
    bytes.append(reinterpret_cast<const char*>(more), got);
    if (got < sizeof more) return true;
  }
}

bool readNativeFile(std::string_view path, std::string& bytes,
                    std::string& reason) {
  platform::File file;
  Status error = platform::openNativeStreamForReading(path, file);
  if (!error.ok()) {
    reason = error.detail;
    return false;
  }
  return readOpenFile(file, bytes, reason);
}
