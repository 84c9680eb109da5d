// The workload generator.
#include "bench/workload.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "store/record.h"

namespace {

// Records are written through blocks of this size.
constexpr std::size_t BLOCK = std::size_t{4} << 20;

class BlockWriter {
 public:
  explicit BlockWriter(const std::filesystem::path& path)
      : out_(path, std::ios::binary | std::ios::trunc) {
    buffer_.reserve(BLOCK);
  }
  void put(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    if (buffer_.size() >= BLOCK) flush();
  }
  bool finish() {
    flush();
    out_.close();
    return static_cast<bool>(out_);
  }

 private:
  void flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }
  std::ofstream out_;
  std::vector<char> buffer_;
};

void putHeader(BlockWriter& out, std::int64_t s1, std::size_t recordSize) {
  std::uint8_t header[4];
  storeLittleEndian32(static_cast<std::uint32_t>(
                          4 + s1 * static_cast<std::int64_t>(recordSize)),
                      header);
  out.put(header, sizeof header);
}

void setText(std::uint8_t* field, std::size_t width, const std::string& text) {
  std::memset(field, 0, width);
  // A text field needs no NUL when the text fills it.
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

StarmapEntry star(double key, const std::string& label) {
  StarmapEntry e{};
  storeKeyNumber(key, e.key);
  setText(e.label, LABEL_SIZE, label);
  return e;
}

GuideEntry note(std::uint64_t keyBits, const std::string& comment) {
  GuideEntry e{};
  storeLittleEndian64(keyBits, e.key);
  setText(e.comment, COMMENT_SIZE, comment);
  return e;
}

std::string starName(std::uint64_t n) { return "HD " + std::to_string(n); }

// The generator advances with every draw, so it cannot be const.
// cppcheck-suppress constParameter
std::string commentText(std::uint64_t n, std::mt19937_64& random) {
  static const char* const WORDS[] = {"bright", "double", "variable", "red",
                                      "faint",  "binary", "nebula",   "giant",
                                      "dwarf",  "cluster"};
  std::string text = "Obs " + std::to_string(n) + ":";
  std::size_t words = 2 + random() % 8;
  for (std::size_t i = 0; i < words; ++i) {
    text += ' ';
    text += WORDS[random() % 10];
  }
  return text;
}

}  // namespace

bool leadingCount(const char* text, std::int64_t& value) {
  const char* end = text + std::strlen(text);
  return std::from_chars(text, end, value).ec == std::errc{} && value >= 0;
}

bool presetSize(const std::string& name, WorkloadSize& size) {
  if (name == "small")
    size = {100'000, 10'000, 10'000, 1'000};
  else if (name == "medium")
    size = {1'000'000, 100'000, 100'000, 10'000};
  else if (name == "large")
    size = {10'000'000, 1'000'000, 1'000'000, 100'000};
  else if (name == "cap")  // section 1 of the starmap store near 2^31 bytes
    size = {60'000'000, 6'000'000, 6'000'000, 600'000};
  else
    return false;
  return true;
}

bool writeWorkload(const std::string& directory, const WorkloadSize& size,
                   std::uint64_t seed, std::string& error) {
  namespace fs = std::filesystem;
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  fs::path data = fs::path(directory) / "data";
  std::error_code ec;
  fs::create_directories(data, ec);
  if (ec) {
    error = data.string() + ": " + ec.message();
    return false;
  }

  // Starmap keys: ascending, gaps of about 0.1 (never below 1e-3), so that
  // stored keys are never near each other; each goes to section 2 with
  // probability 1/10. Both sections come out sorted, as a save leaves them.
  std::vector<double> keys1;
  std::vector<double> keys2;
  keys1.reserve(static_cast<std::size_t>(size.starmapRecords * 9 / 10 + 16));
  keys2.reserve(static_cast<std::size_t>(size.starmapRecords / 10 + 16));
  double key = -1000.0;
  for (std::int64_t i = 0; i < size.starmapRecords; ++i) {
    key += 0.001 + 0.2 * unit(random);
    if (random() % 10 == 0) {
      keys2.push_back(key);
    } else {
      keys1.push_back(key);
    }
  }
  {
    BlockWriter out(data / "starmap.bin");
    putHeader(out, static_cast<std::int64_t>(keys1.size()),
              sizeof(StarmapEntry));
    std::uint64_t n = 0;
    for (double k : keys1) {
      StarmapEntry e = star(k, starName(n++));
      out.put(&e, sizeof e);
    }
    for (double k : keys2) {
      StarmapEntry e = star(k, starName(n++));
      // About 1 in 50 section-2 records is already removed or cleared.
      std::uint64_t r = random() % 100;
      if (r == 0) std::memcpy(e.key, REMOVED_MARKER, KEY_SIZE);
      if (r == 1) e.label[0] = 0;
      out.put(&e, sizeof e);
    }
    if (!out.finish()) {
      error = "cannot write " + (data / "starmap.bin").string();
      return false;
    }
  }

  // Guide records: keys are raw bytes (often star keys), comments vary.
  std::vector<GuideEntry> guide1;
  std::vector<GuideEntry> guide2;
  {
    std::int64_t g2 = size.guideRecords / 10;
    std::int64_t g1 = size.guideRecords - g2;
    BlockWriter out(data / "guide.bin");
    putHeader(out, g1, sizeof(GuideEntry));
    // Only a sample of the records is kept for the inbox to repeat.
    std::int64_t keepEvery = std::max<std::int64_t>(
        1, size.guideRecords / std::max<std::int64_t>(1, size.guideItems));
    for (std::int64_t i = 0; i < size.guideRecords; ++i) {
      std::uint64_t keyBits =
          keys1.empty()
              ? random()
              : std::bit_cast<std::uint64_t>(keys1[random() % keys1.size()]);
      GuideEntry e =
          note(keyBits, commentText(static_cast<std::uint64_t>(i), random));
      out.put(&e, sizeof e);
      if (i % keepEvery == 0) (i < g1 ? guide1 : guide2).push_back(e);
    }
    if (!out.finish()) {
      error = "cannot write " + (data / "guide.bin").string();
      return false;
    }
  }

  BlockWriter inbox(data / "INBOX.ZIP");
  inbox.put("STARMAP_", 8);
  // Stored record i of section 1 is labelled starName(i), record j of
  // section 2 starName(s1 + j).
  auto s1 = static_cast<std::uint64_t>(keys1.size());
  auto s2 = static_cast<std::uint64_t>(keys2.size());
  for (std::int64_t i = 0; i < size.starmapItems; ++i) {
    std::uint64_t kind = random() % 20;
    std::uint64_t n = random() % 100'000'000;
    std::uint64_t at1 = s1 ? random() % s1 : 0;
    std::uint64_t at2 = s2 ? random() % s2 : 0;
    if ((kind < 5 && s2 == 0) || (kind >= 5 && kind < 11 && s1 == 0)) kind = 19;
    StarmapEntry e;
    if (kind < 2) {  // a section-2 key with its stored label
      e = star(keys2[at2], starName(s1 + at2));
    } else if (kind < 5) {  // a section-2 key with a changed label
      e = star(keys2[at2], "Renamed " + std::to_string(n));
    } else if (kind < 7) {  // a section-1 key with its stored label
      e = star(keys1[at1], starName(at1));
    } else if (kind < 9) {  // a section-1 key with another label
      e = star(keys1[at1], "Other " + std::to_string(n));
    } else if (kind < 11) {  // a key within 1e-05 of a stored key
      double offset = (unit(random) * 2.0 - 1.0) * 0.9e-05;
      double near = kind == 9 ? keys1[at1] : keys2[at2];
      e = star(near + offset, "Near " + std::to_string(n));
    } else {  // a new key, between stored ones
      e = star(-1000.0 + unit(random) * (key + 1000.0),
               "New " + std::to_string(n));
    }
    inbox.put(&e, sizeof e);
  }
  inbox.put("GUIDE___", 8);
  std::vector<GuideEntry> fresh;
  for (std::int64_t i = 0; i < size.guideItems; ++i) {
    std::uint64_t kind = random() % 20;
    GuideEntry e;
    if (kind < 6 && !guide2.empty()) {
      e = guide2[random() % guide2.size()];
    } else if (kind < 12 && !guide1.empty()) {
      e = guide1[random() % guide1.size()];
    } else if (kind == 12 && !fresh.empty()) {
      e = fresh[random() % fresh.size()];  // the same new comment twice
    } else {
      e = note(random(), commentText(random() % 1'000'000, random));
      fresh.push_back(e);
    }
    inbox.put(&e, sizeof e);
  }
  if (!inbox.finish()) {
    error = "cannot write " + (data / "INBOX.ZIP").string();
    return false;
  }
  return true;
}
