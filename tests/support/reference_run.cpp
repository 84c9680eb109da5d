// The literal run: plain loops and whole-table sorts, no indexes.
#include "tests/support/reference_run.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "store/key.h"
#include "store/record.h"

namespace reference {
namespace {

// Turns the bytes of two stores and an inbox into console text, up to three logs and new store
// bytes. run loads each store into two tables and sorts the starmap ones, because the lookup
// halves its range and needs that order. New starmap entries wait in a table of their own until
// the merge, while new guide entries join section 1 at once. A section 2 record is retired by
// zeroing the first byte of its text, and only the save leaves it out.
template <typename Record>
struct Table {
  std::vector<Record> records;
  std::int64_t capacity = 0;

  void append(const Record& r) {
    // The capacity is only a number for the summary, since the vector grows by itself. A table
    // loaded with 10 records starts at 1034, and appending to it when it holds 1034 makes it 2058.
    if (std::ssize(records) >= capacity) capacity += 1024;
    records.push_back(r);
  }
};

template <typename Record>
void loadSections(const std::string& file, Table<Record>& s1,
                  Table<Record>& s2) {
  constexpr std::int64_t R = sizeof(Record);
  // An empty (guide) store is two empty sections.
  std::int64_t offset =
      file.empty() ? 4
                   : loadLittleEndian32(
                         reinterpret_cast<const std::uint8_t*>(file.data()));
  // The offset counts from the start of the file, header included: with R = 32, an offset of 68
  // means (68 - 4) / 32 = 2 records. Division drops a partial record at the end of either section.
  std::int64_t n1 = (offset - 4) / R;
  std::int64_t n2 = file.empty() ? 0 : (std::ssize(file) - offset) / R;
  const char* at = file.data() + 4;
  s1.records.resize(static_cast<std::size_t>(n1));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n1) std::memcpy(s1.records.data(), at, static_cast<std::size_t>(n1 * R));
  s2.records.resize(static_cast<std::size_t>(n2));
  if (n2)
    std::memcpy(s2.records.data(), at + n1 * R,
                static_cast<std::size_t>(n2 * R));
  s1.capacity = n1 + 1024;
  s2.capacity = n2;
}

// Ascending numbers, +0.0 equal to -0.0, NaNs after all numbers; equal keys
// keep their order.
void sortTable(Table<StarmapEntry>& t) {
  std::stable_sort(t.records.begin(), t.records.end(),
                   [](const StarmapEntry& a, const StarmapEntry& b) {
                     double x = keyAsNumber(a.key);
                     double y = keyAsNumber(b.key);
                     // A bare x < y would make a NaN equivalent to every number, which is not the
                     // strict weak ordering stable_sort requires. Two NaNs compare equal here.
                     if (std::isnan(x)) return false;
                     if (std::isnan(y)) return true;
                     return x < y;
                   });
}

// Returns the first match the halving meets, not the first in the table: with three equal keys
// alone in a table, mid is 1 and the second is returned. The pointer is valid only until the table
// grows.
StarmapEntry* probe(Table<StarmapEntry>& t, const std::uint8_t* key) {
  StarmapEntry searchKey{};
  std::memcpy(searchKey.key, key, KEY_SIZE);
  if (t.records.empty()) return nullptr;
  std::int64_t lo = 0;
  std::int64_t hi = std::ssize(t.records) - 1;
  while (lo <= hi) {
    std::int64_t mid = (lo + hi) / 2;
    int c = compareKeyNear(searchKey, t.records[static_cast<std::size_t>(mid)]);
    if (c == 0) return &t.records[static_cast<std::size_t>(mid)];
    if (c < 0) {
      if (mid == 0) return nullptr;
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return nullptr;
}

std::string text(const std::uint8_t* field, std::size_t width) {
  return std::string(shownText(field, width));
}

void print(std::string& out, const std::string& s) {
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
}

void logLine(std::optional<std::string>& log, const std::string& s) {
  if (!log) log = "";
  print(*log, s);
}

template <typename Record>
std::string save(const Table<Record>& s1, const Table<Record>& s2) {
  std::string out(4, '\0');
  storeLittleEndian32(
      static_cast<std::uint32_t>(4 + s1.records.size() * sizeof(Record)),
      reinterpret_cast<std::uint8_t*>(out.data()));
  // Section 1 is written whole, blanked records included, so the offset stored above matches its
  // length.
  for (const Record& r : s1.records)
    out.append(reinterpret_cast<const char*>(&r), sizeof r);
  for (const Record& r : s2.records) {
    if (textField(r)[0] == 0 ||
        std::memcmp(r.key, REMOVED_MARKER, KEY_SIZE) == 0)
      continue;
    out.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  return out;
}

}  // namespace

Outputs run(const Inputs& in) {
  Outputs out;
  out.starmapStore = in.starmapStore;
  out.guideStore = in.guideStore;
  Table<StarmapEntry> e1, o1, n1;
  Table<GuideEntry> g1, go1;
  loadSections(in.starmapStore, e1, o1);
  sortTable(e1);
  sortTable(o1);
  n1.capacity = 1024;
  loadSections(in.guideStore, g1, go1);
  std::int64_t labelsImported = 0;
  std::int64_t commentsImported = 0;

  const std::string& box = in.inbox;
  std::size_t at = 0;
  auto take = [&](void* to, std::size_t n) {
    // Since at never passes box.size(), the subtraction can't wrap. A short read uses up what is
    // left.
    if (box.size() - at < n) {
      at = box.size();
      return false;
    }
    std::memcpy(to, box.data() + at, n);
    at += n;
    return true;
  };
  std::uint8_t header[8];
  bool failed = false;
  bool readGuide = false;
  if (!take(header, 8)) {
    print(out.console,
          "It looks like inbox.zip is incomplete. (Missing header)\n");
    failed = true;
  } else if (std::memcmp(header, "STARMAP_", 8) != 0) {
    print(out.console,
          "It looks like inbox.zip is invalid or corrupt. (Header doesn't "
          "say 'STARMAP_')\n");
  } else {
    print(out.console, "Importing starmap entries.\n");
    for (;;) {
      StarmapEntry item;
      if (!take(item.key, 8)) {
        print(out.console,
              "It looks like inbox.zip is incomplete. (Missing entry)\n");
        failed = true;
        break;
      }
      // The marker stands where a key would, so an inbox that ends before it counts as incomplete.
      if (std::memcmp(item.key, "GUIDE___", 8) == 0) {
        print(out.console, "Importing guide entries.\n");
        readGuide = true;
        break;
      }
      if (!take(item.label, 24)) {
        print(out.console,
              "It looks like inbox.zip is incomplete. (Missing label)\n");
        failed = true;
        break;
      }
      if (StarmapEntry* r = probe(o1, item.key)) {
        // A blank label means the record was already retired, so the item is skipped. This also
        // stops a second inbox item with a key that was replaced earlier in this run.
        if (r->label[0] == 0) continue;
        if (std::memcmp(r->label, item.label, 24) != 0) {
          print(out.console, "'" + text(r->label, 24) +
                                 "' has been replaced by '" +
                                 text(item.label, 24) + "'.\n");
        }
        // Blanked only after the message above has read the old label. The item still has to pass
        // the section 1 check below.
        r->label[0] = 0;
      }
      if (const StarmapEntry* d = probe(e1, item.key)) {
        // Opens the log even when the labels are equal and no line follows, giving an empty log
        // instead of nullopt.
        if (!out.duplicatesLog) out.duplicatesLog = "";
        if (std::memcmp(d->label, item.label, 24) != 0) {
          logLine(out.duplicatesLog,
                  "Duplicate starmap entry '" + text(item.label, 24) +
                      "' already exists as '" + text(d->label, 24) +
                      "'- Keeping '" + text(d->label, 24) + "'.\n");
        }
        continue;
      }
      // Lookups don't search n1, so a key found in neither section but sent twice is added twice.
      n1.append(item);
      ++labelsImported;
      logLine(out.labelsLog, text(item.label, 24) + " added.\n");
    }
  }
  while (readGuide) {
    GuideEntry item;
    // The guide section has no end marker: running out of bytes at a key ends it normally, but a
    // key without its full comment is a failure.
    if (!take(item.key, 8)) break;
    if (!take(item.comment, 76)) {
      print(out.console,
            "It looks like inbox.zip is missing part of the guide "
            "section.\n");
      failed = true;
      break;
    }
    // Runs before the duplicate check, so a matching section 2 record is blanked even if section 1
    // already holds the item.
    for (GuideEntry& r : go1.records) {
      if (std::memcmp(&r, &item, sizeof item) == 0) r.comment[0] = 0;
    }
    bool duplicate = false;
    // Key and comment must both match. Items appended earlier in this loop are seen too, so a
    // repeat within the inbox is dropped.
    for (const GuideEntry& r : g1.records) {
      if (std::memcmp(&r, &item, sizeof item) == 0) {
        duplicate = true;
        break;
      }
    }
    if (duplicate) continue;
    g1.append(item);
    logLine(out.commentsLog, text(item.comment, 76) + " \n");
    ++commentsImported;
  }
  // The logs and console text gathered so far are still returned, beside the unchanged stores.
  if (failed) return out;

  auto line = [&](const std::string& name, std::int64_t v, const char* after) {
    print(out.console, name + std::to_string(v) + after);
  };
  print(out.console, "Merging new and existing starmaps.\n");
  line("", labelsImported, " labels imported.\n");
  line("", commentsImported, " comments imported.\n");
  line("numG1Entries: ", std::ssize(g1.records), " \n");
  line("maxG1Entries: ", g1.capacity, " \n");
  // Printed before the merge, so this count leaves out the new labels, whereas the g1 count
  // already includes the new comments.
  line("num1Entries: ", std::ssize(e1.records), "\n");
  line("max1Entries: ", e1.capacity, "\n");
  line("numGO1Entries: ", std::ssize(go1.records), "\n");
  line("maxGO1Entries: ", go1.capacity, "\n");
  line("numG1Entries: ", std::ssize(g1.records), "\n");
  line("maxG1Entries: ", g1.capacity, "\n");
  line("numO1Entries: ", std::ssize(o1.records), "\n");
  line("maxO1Entries: ", o1.capacity, "\n");
  line("numN1Entries: ", std::ssize(n1.records), "\n");
  line("maxN1Entries: ", n1.capacity, "\n");
  for (const StarmapEntry& r : n1.records) e1.append(r);
  // The sort is stable, so a new entry lands after existing ones with an equal key, and new ones
  // keep their inbox order.
  sortTable(e1);
  print(out.console, "Saving starmap.\n");
  out.starmapStore = save(e1, o1);
  print(out.console, "Saving guide.\n");
  out.guideStore = save(g1, go1);
  return out;
}

}  // namespace reference
