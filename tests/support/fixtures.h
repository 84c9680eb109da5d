// Test fixtures built from readable records: store and inbox images, and
// scratch working directories.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/record.h"

namespace fixtures {

// The 8 key bytes of a number, little-endian.
std::string keyBytes(double key);

// A starmap record: `label` is padded with NUL bytes to 24 (it may hold
// bytes after a NUL); `key` is a number or 8 raw bytes.
StarmapEntry star(double key, std::string_view label);
StarmapEntry star(std::string_view key8, std::string_view label);

// A guide record: `comment` padded with NUL bytes to 76.
GuideEntry note(double key, std::string_view comment);
GuideEntry note(std::string_view key8, std::string_view comment);

// The raw bytes of records, back to back.
std::string bytesOf(const std::vector<StarmapEntry>& records);
std::string bytesOf(const std::vector<GuideEntry>& records);

// A store image as a save writes it: header 4 + s1 * R, section 1,
// section 2.
std::string starmapStore(const std::vector<StarmapEntry>& section1,
                         const std::vector<StarmapEntry>& section2 = {});
std::string guideStore(const std::vector<GuideEntry>& section1,
                       const std::vector<GuideEntry>& section2 = {});

// A 4-byte little-endian header word followed by `body`.
std::string withHeader(std::uint32_t sectionOffset, std::string_view body);

// An inbox: "STARMAP_", the starmap items, "GUIDE___", the guide items.
std::string inbox(const std::vector<StarmapEntry>& starmapItems,
                  const std::vector<GuideEntry>& guideItems = {});
// "STARMAP_" and the starmap items, with no guide marker after them.
std::string inboxWithoutMarker(const std::vector<StarmapEntry>& starmapItems);

// `bytes` with its last `n` bytes cut off.
std::string truncateBy(std::string bytes, std::size_t n);

// The names in directory `dir`, sorted.
std::vector<std::string> listNames(const std::filesystem::path& dir);

// Whole-file helpers; readFile of a missing file gives "".
void writeFile(const std::filesystem::path& path, std::string_view bytes);
std::string readFile(const std::filesystem::path& path);

// A fresh empty directory under the system's temporary directory, removed
// with everything in it on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& relative) const {
    return path_ / relative;
  }

 private:
  std::filesystem::path path_;
};

// Makes `dir` the working directory for the lifetime of the guard.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& dir);
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace fixtures
