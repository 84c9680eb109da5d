// Writes the seed corpus of the fuzz targets from readable records, one
// file per case, into <directory>/<target>/<case>. Run by the fuzz-corpus
// target; its output is committed under tests/fuzz/corpus.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fixed_stores.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::bytesOf;
using fixtures::guideStore;
using fixtures::inbox;
using fixtures::inboxWithoutMarker;
using fixtures::note;
using fixtures::star;
using fixtures::starmapStore;
using fixtures::truncateBy;
using fixtures::withHeader;

fs::path root;

void put(const std::string& target, const std::string& name,
         const std::string& bytes) {
  fs::create_directories(root / target);
  fixtures::writeFile(root / target / name, bytes);
}

template <typename Record>
Record cleared(Record record) {
  textField(record)[0] = 0;
  return record;
}

// An input of the whole-run target: which files exist, then the bytes of
// the starmap store, the guide store and the inbox.
enum Files : std::uint8_t {
  STARMAP = 1,
  GUIDE = 2,
  INBOX = 4,
  DATA_IS_FILE = 8,
  ALL = STARMAP | GUIDE | INBOX,
};

std::string wholeRun(std::uint8_t files, const std::string& starmap,
                     const std::string& guide, const std::string& inboxBytes) {
  std::string out(1, static_cast<char>(files));
  for (std::size_t length : {starmap.size(), guide.size()}) {
    out += static_cast<char>(length & 0xFF);
    out += static_cast<char>(length >> 8 & 0xFF);
  }
  return out + starmap + guide + inboxBytes;
}

const std::string NAN_KEY =
    fixtures::keyBytes(std::numeric_limits<double>::quiet_NaN());

void storeLoadCases() {
  const std::vector<StarmapEntry> stars = {
      star(3.0, "gamma"), star(1.0, "alpha"), star(2.0, "beta")};
  const std::vector<StarmapEntry> old = {star(5.0, "epsilon"),
                                         star(4.0, "delta")};
  put("store_load", "empty", "");
  put("store_load", "header-only", withHeader(4, ""));
  put("store_load", "starmap-three-and-two", starmapStore(stars, old));
  put("store_load", "guide-two-and-one",
      guideStore({note(9.0, "first note"), note(1.0, "second note")},
                 {note(7.0, "old note")}));
  put("store_load", "cleared-and-removed",
      starmapStore({star("Removed:", "kept in 1"), cleared(star(1.5, "c"))},
                   {cleared(star(4.0, "cleared")), star("Removed:", "gone"),
                    star(6.0, "kept")}));
  put("store_load", "odd-keys",
      starmapStore({star(NAN_KEY, "nan"), star(-0.0, "minus zero"),
                    star(0.0, "zero"), star(1e-300, "tiny"),
                    star(-std::numeric_limits<double>::infinity(), "-inf")}));
  put("store_load", "offset-inside-a-record",
      withHeader(78, bytesOf({star(1.0, "r0"), star(2.0, "r1"), star(3.0, "r2"),
                              star(4.0, "r3"), star(5.0, "r4")})));
  put("store_load", "trailing-partial-record",
      starmapStore(stars, old) + std::string(31, 'Z'));
  put("store_load", "one-byte", std::string("\x04", 1));
  put("store_load", "offset-in-header", withHeader(3, bytesOf(stars)));
  put("store_load", "offset-beyond-the-end", withHeader(500, bytesOf(stars)));
  put("store_load", "offset-above-signed-range",
      withHeader(0x80000000u, bytesOf(stars)));
}

void inboxCases() {
  // Against the fixed stores: a replaced label, a near key, a duplicate
  // with another label, a silent duplicate, a dropped item for a cleared
  // record, new keys twice, a label with a line feed; guide items equal to
  // a record held twice in section 2, equal to section 1, new and repeated.
  const std::vector<StarmapEntry> stars = {
      star(10.0, "Ten, renamed"),      star(10.000004, "Near ten"),
      star(1.0, "Alpha, renamed"),     star(2.0, "Beta"),
      star(11.0, "For a cleared one"), star(20.0, "New"),
      star(20.0, "New again"),         star(21.0, "Line\nfeed"),
      star("Removed:", "Removed key"), star(NAN_KEY, "Not a number")};
  const std::vector<GuideEntry> notes = {
      note(5.0, "Old note"),
      note(1.0, "First note"),
      note(8.0, "New note"),
      note(8.0, "New note"),
      note("GUIDE___", "Marker as a key"),
      note(9.0, std::string("After\0NUL", 9))};
  const std::string complete = inbox(stars, notes);
  put("inbox", "complete", complete);
  put("inbox", "no-items", inbox({}, {}));
  put("inbox", "wrong-header", "starmap_" + complete.substr(8));
  put("inbox", "missing-header", "STARM");
  put("inbox", "missing-entry", inboxWithoutMarker(stars));
  put("inbox", "missing-label", truncateBy(inboxWithoutMarker(stars), 10));
  put("inbox", "missing-guide-part", truncateBy(complete, 30));
  put("inbox", "ignored-tail", complete + "1234567");
  put("inbox", "marker-as-starmap-key",
      inbox({star(1.0, "x")}) + std::string(24, 'g') + bytesOf(notes));
}

void wholeRunCases() {
  const std::string starmap = fuzz::fixedStarmapStore();
  const std::string guide = fuzz::fixedGuideStore();
  const std::string complete =
      inbox({star(10.0, "Ten, renamed"), star(1.0, "Alpha, renamed"),
             star(30.0, "New")},
            {note(5.0, "Old note"), note(8.0, "New note")});
  put("whole_run", "complete", wholeRun(ALL, starmap, guide, complete));
  put("whole_run", "empty-stores", wholeRun(ALL, "", "", complete));
  put("whole_run", "no-inbox", wholeRun(STARMAP | GUIDE, starmap, guide, ""));
  put("whole_run", "no-starmap-store",
      wholeRun(GUIDE | INBOX, "", guide, complete));
  put("whole_run", "no-guide-store",
      wholeRun(STARMAP | INBOX, starmap, "", complete));
  put("whole_run", "data-is-a-file", wholeRun(DATA_IS_FILE, "", "", ""));
  put("whole_run", "damaged-starmap",
      wholeRun(ALL, withHeader(500, ""), guide, complete));
  put("whole_run", "damaged-guide", wholeRun(ALL, starmap, "\x04", complete));
  put("whole_run", "incomplete-inbox",
      wholeRun(ALL, starmap, guide, truncateBy(complete, 5)));
  // Bytes for an inbox that is not created: the first case fuzzing found
  // (a fault of the target's own check, which took them for the inbox).
  put("whole_run", "damaged-guide-inbox-bytes-without-inbox",
      wholeRun(STARMAP | GUIDE, starmap,
               withHeader(0x40260000, bytesOf({note(1.0, "x")})), complete));
  put("whole_run", "wrong-header",
      wholeRun(ALL, starmap, guide, "STARMAP-" + complete.substr(8)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fprintf(stderr, "usage: make_fuzz_corpus <corpus directory>\n");
    return 2;
  }
  root = argv[1];
  storeLoadCases();
  inboxCases();
  wholeRunCases();
  return 0;
}
