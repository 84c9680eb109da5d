// Test fixtures built from readable records.
#include "tests/support/fixtures.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace fixtures {
namespace {

// Both sizes are checked before anything is copied. A text as long as the field is accepted and
// leaves no NUL after it; one byte more throws.
template <typename Record>
Record makeRecord(std::string_view key8, std::string_view text) {
  if (key8.size() != KEY_SIZE)
    throw std::invalid_argument("key is not 8 bytes");
  if (text.size() > TEXT_SIZE<Record>)
    throw std::invalid_argument("text too long");
  // Value-initialised, so the text field is zero beyond the copied bytes: the label "ab" is
  // followed by 22 NULs. Tests compare whole records byte by byte and would otherwise meet
  // indeterminate bytes.
  Record record{};
  std::memcpy(record.key, key8.data(), KEY_SIZE);
  std::memcpy(textField(record), text.data(), text.size());
  return record;
}

// Takes each record as it lies in memory, so the result matches the stored form only while the
// record types have no padding between or after their fields.
template <typename Record>
std::string recordBytes(const std::vector<Record>& records) {
  std::string out;
  for (const Record& r : records) {
    out.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  return out;
}

template <typename Record>
std::string storeBytes(const std::vector<Record>& section1,
                       const std::vector<Record>& section2) {
  // The header word is the offset at which section 2 begins, counting its own 4 bytes: two starmap
  // records of 32 bytes give 4 + 64 = 68, and an empty section 1 gives 4. Section 2 has no length
  // of its own in the image.
  return withHeader(
      static_cast<std::uint32_t>(4 + section1.size() * sizeof(Record)),
      recordBytes(section1) + recordBytes(section2));
}

}  // namespace

std::string keyBytes(double key) {
  std::uint8_t bytes[KEY_SIZE];
  storeKeyNumber(key, bytes);
  // The length is passed because key bytes often hold NULs: 1.0 begins with six of them in
  // little-endian order, and a plain C string would end at once.
  return std::string(reinterpret_cast<const char*>(bytes), KEY_SIZE);
}

StarmapEntry star(double key, std::string_view label) {
  return makeRecord<StarmapEntry>(keyBytes(key), label);
}
// Raw bytes skip the conversion from a number, which lets a test set an exact NaN pattern or a
// text key such as "Removed:".
StarmapEntry star(std::string_view key8, std::string_view label) {
  return makeRecord<StarmapEntry>(key8, label);
}
GuideEntry note(double key, std::string_view comment) {
  return makeRecord<GuideEntry>(keyBytes(key), comment);
}
GuideEntry note(std::string_view key8, std::string_view comment) {
  return makeRecord<GuideEntry>(key8, comment);
}

std::string bytesOf(const std::vector<StarmapEntry>& records) {
  return recordBytes(records);
}
std::string bytesOf(const std::vector<GuideEntry>& records) {
  return recordBytes(records);
}

std::string starmapStore(const std::vector<StarmapEntry>& section1,
                         const std::vector<StarmapEntry>& section2) {
  return storeBytes(section1, section2);
}
std::string guideStore(const std::vector<GuideEntry>& section1,
                       const std::vector<GuideEntry>& section2) {
  return storeBytes(section1, section2);
}

std::string withHeader(std::uint32_t sectionOffset, std::string_view body) {
  std::uint8_t header[4];
  storeLittleEndian32(sectionOffset, header);
  return std::string(reinterpret_cast<const char*>(header), 4) +
         std::string(body);
}

std::string inbox(const std::vector<StarmapEntry>& starmapItems,
                  const std::vector<GuideEntry>& guideItems) {
  // The guide marker is written even when there are no guide items; only inboxWithoutMarker leaves
  // it out.
  return inboxWithoutMarker(starmapItems) + "GUIDE___" +
         recordBytes(guideItems);
}

std::string inboxWithoutMarker(const std::vector<StarmapEntry>& starmapItems) {
  return "STARMAP_" + recordBytes(starmapItems);
}

// Needs n to be at most the size of bytes, as the subtraction is unsigned.
std::string truncateBy(std::string bytes, std::size_t n) {
  bytes.resize(bytes.size() - n);
  return bytes;
}

std::vector<std::string> listNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order, so the names are sorted to compare equal from run
  // to run.
  std::sort(names.begin(), names.end());
  return names;
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  // Binary mode keeps Windows from turning each "\n" byte into "\r\n", which would shift every
  // record after it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ScratchDir::ScratchDir() {
  std::random_device seed;
  std::mt19937_64 pick(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate =
        std::filesystem::temp_directory_path() /
        ("starmap-test-" + std::to_string(pick()));
    // A false result means that the directory already exists; it is left to its owner and another
    // name is tried. Other errors throw.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch directory");
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Restore write access first so that a test's read-only files go too.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

// The old directory is saved before the change, so a failed change throws with nothing to undo.
// The working directory belongs to the whole process: guards must end in reverse order, and one
// that enters a ScratchDir should end before it, since Windows refuses to remove a current
// directory.
WorkingDirectory::WorkingDirectory(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

// The error_code overload keeps a failure from throwing out of the destructor.
WorkingDirectory::~WorkingDirectory() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

}  // namespace fixtures
