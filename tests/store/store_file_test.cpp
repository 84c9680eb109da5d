// Tests of the store files: load, save, capacities and malformed stores.
#include "store/store_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/fault_seam.h"
#include "tests/support/fault_plans.h"
#include "tests/support/fixtures.h"
#include "tests/support/store_saves.h"
#include "tests/support/threads_refused.h"
#include "tests/support/unit_helpers.h"

using starmap::Status;
using starmap::StatusKind;

namespace {

namespace fs = std::filesystem;
using fixtures::guideStore;
using fixtures::note;
using fixtures::star;
using fixtures::starmapStore;
using fixtures::withHeader;
using store_saves::saveStore;
using unit::tableBytes;

// Both paths are relative and are used in two ways: the tests join them to the scratch directory,
// while loadStore and saveStore take no path and find their files below the current working
// directory. The two views agree because the fixture makes the scratch directory the current one.
const std::string STARMAP_FILE = "data/starmap.bin";
const std::string GUIDE_FILE = "data/guide.bin";

// A scratch working directory with an empty "data" directory.
class StoreFileTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, so dir exists and is already the working directory
  // when "data" is added to it. Tests that need no "data", or one spelled in another case, remove
  // this one first, which works because fs::remove deletes a directory that is still empty.
  StoreFileTest() { fs::create_directory(dir / "data"); }

  void write(const std::string& relative, const std::string& bytes) {
    fixtures::writeFile(dir / relative, bytes);
  }
  std::string read(const std::string& relative) {
    return fixtures::readFile(dir / relative);
  }
  std::vector<std::string> dataListing() { return listing("data"); }
  // An empty relative path lists the scratch directory itself, which is how the case test checks
  // that no second data directory has appeared.
  std::vector<std::string> listing(const std::string& relative) {
    return fixtures::listNames(dir / relative);
  }

  // The order of these two members matters: cwd is initialised from dir.path(), so dir has to be
  // declared first. Destruction runs the other way round, so cwd goes before the directory it
  // points to.
  fixtures::ScratchDir dir;
  fixtures::WorkingDirectory cwd{dir.path()};
  // Keeps the progress text in memory, so that a test can compare it exactly through captured(),
  // line end included.
  Console console = Console::memory();
};

// The sizes follow from 32-byte star records: S1 takes 96 bytes and S2 takes 64. Keys ascend
// within each list, so the sort at load leaves them as they are and a saved file can be compared
// with the original image.
const std::vector<StarmapEntry> S1 = {star(1.0, "alpha"), star(2.0, "beta"),
                                      star(3.0, "gamma")};
const std::vector<StarmapEntry> S2 = {star(4.0, "delta"), star(5.0, "epsilon")};
// The keys descend on purpose: a guide store is not sorted at load, so any reordering would show
// up in the byte comparisons. A note record takes 84 bytes.
const std::vector<GuideEntry> G1 = {note(9.0, "first note"),
                                    note(1.0, "second note")};
const std::vector<GuideEntry> G2 = {note(7.0, "old note")};

// The header holds the byte at which section 2 begins, counted from the start of the file: 4 + 3 *
// 32 = 100, which is 0x64. Two more records give 100 + 64 = 164 bytes.
TEST_F(StoreFileTest, StarmapStoreOfThreeAndTwoRecordsIs164BytesWithHeader100) {
  std::string image = starmapStore(S1, S2);
  ASSERT_EQ(image.size(), 164u);
  // The length is passed because the literal contains zero bytes; without it the string would end
  // after the first byte. The expected bytes are the little-endian form of 100.
  ASSERT_EQ(image.substr(0, 4), std::string("\x64\0\0\0", 4));
  write(STARMAP_FILE, image);

  StarmapStore store;
  ASSERT_EQ(loadStore(store).kind, StatusKind::OK);
  EXPECT_EQ(tableBytes(store.entries1), fixtures::bytesOf(S1));
  EXPECT_EQ(tableBytes(store.entriesO1), fixtures::bytesOf(S2));

  // With the input gone, the bytes compared below must come from the save; a save that wrote
  // nothing could not pass.
  fs::remove(dir / STARMAP_FILE);
  ASSERT_TRUE(saveStore(store, console).ok());
  EXPECT_EQ(read(STARMAP_FILE), image);
  EXPECT_EQ(console.captured(), "Saving starmap.\r\n");
}

TEST_F(StoreFileTest, GuideStoreWithThreeAppendedCommentsHasHeader424) {
  write(GUIDE_FILE, guideStore(G1, G2));
  GuideStore store;
  ASSERT_EQ(loadStore(store).kind, StatusKind::OK);
  const std::vector<GuideEntry> added = {note(3.0, "a"), note(2.0, "b"),
                                         note(1.0, "c")};
  // The new notes go behind G1 and ahead of section 2, in the order they were appended, although
  // their keys 3, 2, 1 descend.
  for (const GuideEntry& e : added)
    appendEntry(store.entriesG1, e.key, e.comment);

  ASSERT_TRUE(saveStore(store, console).ok());

  // Section 1 has grown from two records to five, so section 2 moves to 4 + 5 * 84 = 424, or
  // 0x1A8, stored low byte first as A8 01 00 00.
  std::string expected = std::string("\xA8\x01\0\0", 4) +
                         fixtures::bytesOf(G1) + fixtures::bytesOf(added) +
                         fixtures::bytesOf(G2);
  EXPECT_EQ(read(GUIDE_FILE), expected);
  EXPECT_EQ(console.captured(), "Saving guide.\r\n");
}

// Loading leaves room for 1024 appended records in section 1 and none in section 2. For the
// starmap with three and two records that means capacities of 1027 and 2, plus an empty entriesN1
// with room for 1024.
TEST_F(StoreFileTest, LoadGivesTheCapacitiesOfEachTable) {
  struct Case {
    const char* label;
    std::string bytes;
    std::int64_t s1;
    std::int64_t s2;
  };
  // An empty file and a file holding just the header value 4 both count as a valid store without
  // records. A file of 1 to 3 bytes does not; see damagedCases.
  const Case starmapCases[] = {
      {"0-byte store", "", 0, 0},
      {"header 4 only", withHeader(4, ""), 0, 0},
      {"three and two", starmapStore(S1, S2), 3, 2},
      {"section 2 only", starmapStore({}, S2), 0, 2},
  };
  for (const Case& c : starmapCases) {
    write(STARMAP_FILE, c.bytes);
    // A new store for each case, so that tables from the previous load cannot satisfy the checks.
    StarmapStore store;
    ASSERT_EQ(loadStore(store).kind, StatusKind::OK) << c.label;
    EXPECT_EQ(store.entries1.count, c.s1) << c.label;
    EXPECT_EQ(store.entries1.capacity, c.s1 + 1024) << c.label;
    EXPECT_EQ(store.entriesO1.count, c.s2) << c.label;
    EXPECT_EQ(store.entriesO1.capacity, c.s2) << c.label;
    EXPECT_EQ(store.entriesN1.count, 0) << c.label;
    EXPECT_EQ(store.entriesN1.capacity, 1024) << c.label;
  }
  // A guide store has no counterpart to entriesN1, so the two section tables are checked here and
  // nothing else. Two and one records give capacities of 1026 and 1.
  const Case guideCases[] = {
      {"0-byte store", "", 0, 0},
      {"header 4 only", withHeader(4, ""), 0, 0},
      {"two and one", guideStore(G1, G2), 2, 1},
  };
  for (const Case& c : guideCases) {
    write(GUIDE_FILE, c.bytes);
    GuideStore store;
    ASSERT_EQ(loadStore(store).kind, StatusKind::OK) << c.label;
    EXPECT_EQ(store.entriesG1.count, c.s1) << c.label;
    EXPECT_EQ(store.entriesG1.capacity, c.s1 + 1024) << c.label;
    EXPECT_EQ(store.entriesGO1.count, c.s2) << c.label;
    EXPECT_EQ(store.entriesGO1.capacity, c.s2) << c.label;
  }
}

// A 0-byte file does not stay 0 bytes long: the save writes a full header whose offset 4 says that
// section 2 begins right behind it, with no records in either section.
TEST_F(StoreFileTest, EmptyStoresAreSavedWithHeader4) {
  write(STARMAP_FILE, "");
  write(GUIDE_FILE, "");
  StarmapStore starmap;
  GuideStore guide;
  ASSERT_EQ(loadStore(starmap).kind, StatusKind::OK);
  ASSERT_EQ(loadStore(guide).kind, StatusKind::OK);
  ASSERT_TRUE(saveStore(starmap, console).ok());
  ASSERT_TRUE(saveStore(guide, console).ok());
  EXPECT_EQ(read(STARMAP_FILE), std::string("\x04\0\0\0", 4));
  EXPECT_EQ(read(GUIDE_FILE), std::string("\x04\0\0\0", 4));
}

TEST_F(StoreFileTest, StarmapSectionsAreSortedAtLoadAndSavedInKeyOrder) {
  // Both sections are out of order in the file, and each is sorted by itself: key 8 of section 2
  // moves ahead of 9 but does not cross into section 1. The negative key checks that the order is
  // numeric.
  write(STARMAP_FILE,
        starmapStore({star(3.0, "c"), star(-1.0, "a"), star(2.0, "b")},
                     {star(9.0, "z"), star(8.0, "y")}));
  StarmapStore store;
  ASSERT_EQ(loadStore(store).kind, StatusKind::OK);
  EXPECT_EQ(
      tableBytes(store.entries1),
      fixtures::bytesOf({star(-1.0, "a"), star(2.0, "b"), star(3.0, "c")}));
  EXPECT_EQ(tableBytes(store.entriesO1),
            fixtures::bytesOf({star(8.0, "y"), star(9.0, "z")}));
  ASSERT_TRUE(saveStore(store, console).ok());
  EXPECT_EQ(read(STARMAP_FILE),
            starmapStore({star(-1.0, "a"), star(2.0, "b"), star(3.0, "c")},
                         {star(8.0, "y"), star(9.0, "z")}));
}

// A section 2 large enough to be ordered on a second thread is ordered
// the same way, beside an unordered section 1, also where no thread can be
// had.
TEST_F(StoreFileTest, LargeStarmapSectionsAreSortedAtLoad) {
  // The same data is loaded once for each thread mode, and the result must not depend on whether a
  // thread could be started.
  for (bool refused : unit::threadModes()) {
    unit::ThreadsRefused threads(refused);
    std::vector<StarmapEntry> section2;
    // Exactly the threshold number of records, with keys running from that number down to 1, which
    // is the reverse of the order wanted. Since the keys are distinct, just one sorted result is
    // possible.
    for (std::int64_t i = SECOND_THREAD_MIN_RECORDS; i > 0; --i) {
      section2.push_back(star(static_cast<double>(i), "r"));
    }
    write(STARMAP_FILE,
          starmapStore({star(3.0, "c"), star(-1.0, "a")}, section2));
    StarmapStore store;
    ASSERT_EQ(loadStore(store).kind, StatusKind::OK) << "refused " << refused;
    // Reversing the input gives the expected ascending order without relying on the sorting code
    // under test. It comes after the write, so the file still holds the descending order.
    std::reverse(section2.begin(), section2.end());
    EXPECT_EQ(tableBytes(store.entriesO1), fixtures::bytesOf(section2))
        << "refused " << refused;
    EXPECT_EQ(tableBytes(store.entries1),
              fixtures::bytesOf({star(-1.0, "a"), star(3.0, "c")}))
        << "refused " << refused;
  }
}

// Neither section is in key order, so sorting as for the starmap would change the bytes both after
// the load and after the save.
TEST_F(StoreFileTest, GuideRecordsKeepTheOrderOfTheFile) {
  const std::vector<GuideEntry> unsorted1 = {note(5.0, "e"), note(-2.0, "b"),
                                             note(9.0, "z")};
  const std::vector<GuideEntry> unsorted2 = {note(8.0, "y"), note(1.0, "a")};
  write(GUIDE_FILE, guideStore(unsorted1, unsorted2));
  GuideStore store;
  ASSERT_EQ(loadStore(store).kind, StatusKind::OK);
  EXPECT_EQ(tableBytes(store.entriesG1), fixtures::bytesOf(unsorted1));
  EXPECT_EQ(tableBytes(store.entriesGO1), fixtures::bytesOf(unsorted2));
  ASSERT_TRUE(saveStore(store, console).ok());
  EXPECT_EQ(read(GUIDE_FILE), guideStore(unsorted1, unsorted2));
}

TEST_F(StoreFileTest, TrailingPartialRecordIsNeitherLoadedNorSaved) {
  // The smallest and largest remainders that do not make up a 32-byte record. With 31 extra bytes
  // the file is 195 bytes long, and (195 - 100) / 32 = 2, so the tail is dropped by the integer
  // division.
  for (std::size_t extra : {1u, 31u}) {
    write(STARMAP_FILE, starmapStore(S1, S2) + std::string(extra, '\x5A'));
    StarmapStore store;
    ASSERT_EQ(loadStore(store).kind, StatusKind::OK) << extra;
    EXPECT_EQ(store.entriesO1.count, 2) << extra;
    ASSERT_TRUE(saveStore(store, console).ok()) << extra;
    // The saved file is equal to the image without the tail, so the leftover bytes are neither
    // carried over nor left at the end of the file.
    EXPECT_EQ(read(STARMAP_FILE), starmapStore(S1, S2)) << extra;
  }
  // The same limits for 84-byte records. With 83 extra bytes, 84 + 83 = 167 bytes follow section
  // 1, and 167 / 84 = 1.
  for (std::size_t extra : {1u, 83u}) {
    write(GUIDE_FILE, guideStore(G1, G2) + std::string(extra, '\x5A'));
    GuideStore store;
    ASSERT_EQ(loadStore(store).kind, StatusKind::OK) << extra;
    EXPECT_EQ(store.entriesGO1.count, 1) << extra;
    ASSERT_TRUE(saveStore(store, console).ok()) << extra;
    EXPECT_EQ(read(GUIDE_FILE), guideStore(G1, G2)) << extra;
  }
}

// sectionOffset 78 lies 10 bytes into record 2: s1 counts records 0 and 1,
// section 2 is read from byte 68 (records 2 and 3), and s2 is
// (164 - 78) / 32 = 2, so record 4 is not loaded.
TEST_F(StoreFileTest, SectionTwoIsReadBehindTheWholeRecordsOfSectionOne) {
  const std::vector<StarmapEntry> records = {star(1.0, "r0"), star(2.0, "r1"),
                                             star(3.0, "r2"), star(4.0, "r3"),
                                             star(5.0, "r4")};
  write(STARMAP_FILE, withHeader(78, fixtures::bytesOf(records)));
  StarmapStore store;
  ASSERT_EQ(loadStore(store).kind, StatusKind::OK);
  EXPECT_EQ(tableBytes(store.entries1),
            fixtures::bytesOf({records[0], records[1]}));
  EXPECT_EQ(store.entries1.capacity, 2 + 1024);
  // Reading from the header's byte 78 instead of byte 68 would start in the middle of r2 and shift
  // the fields of both records, so comparing bytes checks the start as well as the count.
  EXPECT_EQ(tableBytes(store.entriesO1),
            fixtures::bytesOf({records[2], records[3]}));
  EXPECT_EQ(store.entriesO1.capacity, 2);
}

// Both ends of the allowed range are valid: for this 100-byte file, offset 100 puts all three
// records in section 1 and offset 4 puts them all in section 2. The offsets just outside, 3 and
// one past the end, are among the damaged cases.
TEST_F(StoreFileTest, SectionOffsetAtEitherEndOfTheFileLoads) {
  std::string body = fixtures::bytesOf(S1);
  write(STARMAP_FILE, withHeader(4 + 96, body));
  StarmapStore atEnd;
  ASSERT_EQ(loadStore(atEnd).kind, StatusKind::OK) << "at the end";
  EXPECT_EQ(atEnd.entries1.count, 3) << "at the end";
  EXPECT_EQ(atEnd.entriesO1.count, 0) << "at the end";

  write(STARMAP_FILE, withHeader(4, body));
  StarmapStore atStart;
  ASSERT_EQ(loadStore(atStart).kind, StatusKind::OK) << "at 4";
  EXPECT_EQ(atStart.entries1.count, 0) << "at 4";
  EXPECT_EQ(atStart.entriesO1.count, 3) << "at 4";
}

// One malformed file with the exact reason a load must give for it; the label names the case when
// a check fails.
struct DamagedCase {
  const char* label;
  std::string bytes;
  std::string detail;
};

// Builds the cases for a given record size, so that one list serves both kinds of store. The file
// of three records is 4 + 3 * 32 = 100 bytes long for the starmap and 4 + 3 * 84 = 256 for the
// guide. The largest offset, 2^32 - 1, must be reported as a past-the-end value, not as a negative
// number or as beyond the signed limit. The later sizes check the article in the message: "an"
// before 8, 11, 18 and 88, "a" before 180.
std::vector<DamagedCase> damagedCases(std::size_t recordSize) {
  std::string threeRecords(3 * recordSize, 'r');
  std::string length = std::to_string(4 + threeRecords.size());
  return {
      {"1 byte", std::string("\x04", 1),
       "the file is 1 byte long, too short for its 4-byte header."},
      {"2 bytes", std::string("\x04\0", 2),
       "the file is 2 bytes long, too short for its 4-byte header."},
      {"3 bytes", std::string("\x04\0\0", 3),
       "the file is 3 bytes long, too short for its 4-byte header."},
      {"offset 0", withHeader(0, threeRecords),
       "section 2 begins at byte 0, inside the 4-byte header."},
      {"offset 3", withHeader(3, threeRecords),
       "section 2 begins at byte 3, inside the 4-byte header."},
      {"offset 500", withHeader(500, threeRecords),
       "section 2 begins at byte 500 of a " + length + "-byte file."},
      {"offset one past the end",
       withHeader(static_cast<std::uint32_t>(4 + 3 * recordSize + 1),
                  threeRecords),
       "section 2 begins at byte " + std::to_string(4 + 3 * recordSize + 1) +
           " of a " + length + "-byte file."},
      {"offset 2^32 - 1", withHeader(0xFFFFFFFF, threeRecords),
       "section 2 begins at byte 4294967295 of a " + length + "-byte file."},
      {"offset beyond an 88-byte file", withHeader(200, std::string(84, 'r')),
       "section 2 begins at byte 200 of an 88-byte file."},
      {"offset beyond an 11-byte file", withHeader(12, std::string(7, 'r')),
       "section 2 begins at byte 12 of an 11-byte file."},
      {"offset beyond an 8-byte file", withHeader(9, std::string(4, 'r')),
       "section 2 begins at byte 9 of an 8-byte file."},
      {"offset beyond an 18-byte file", withHeader(19, std::string(14, 'r')),
       "section 2 begins at byte 19 of an 18-byte file."},
      {"offset beyond a 180-byte file", withHeader(181, std::string(176, 'r')),
       "section 2 begins at byte 181 of a 180-byte file."},
  };
}

// The two kinds of store, for the tests that hold for both alike.
struct StarmapKind {
  using Store = StarmapStore;
  using Record = StarmapEntry;
  static constexpr const char* FILE = "data/starmap.bin";
  static Record record(double key, const std::string& text) {
    return star(key, text);
  }
  // Takes the key as text instead of a number, as needed for "Removed:".
  static Record record(const char* key, const std::string& text) {
    return star(key, text);
  }
  static std::string image(const std::vector<Record>& section1,
                           const std::vector<Record>& section2) {
    return starmapStore(section1, section2);
  }
  // These return references, so a test can change a record in the loaded table and then save the
  // store.
  static StarmapTable& section1(Store& store) { return store.entries1; }
  static StarmapTable& section2(Store& store) { return store.entriesO1; }
  // The table that a load creates beside the sections: entriesN1.
  static std::int64_t newCapacity(const Store& store) {
    return store.entriesN1.capacity;
  }
};

struct GuideKind {
  using Store = GuideStore;
  using Record = GuideEntry;
  static constexpr const char* FILE = "data/guide.bin";
  static Record record(double key, const std::string& text) {
    return note(key, text);
  }
  static Record record(const char* key, const std::string& text) {
    return note(key, text);
  }
  static std::string image(const std::vector<Record>& section1,
                           const std::vector<Record>& section2) {
    return guideStore(section1, section2);
  }
  static GuideTable& section1(Store& store) { return store.entriesG1; }
  static GuideTable& section2(Store& store) { return store.entriesGO1; }
  // A guide store has no such table. Returning 0 lets the shared check that a refused load creates
  // nothing hold for both kinds.
  static std::int64_t newCapacity(const Store&) { return 0; }
};

// Adds nothing to the fixture but the type parameter. Because the base members are reached through
// a template, the typed tests have to write this-> in front of them.
template <typename Kind>
class EitherStoreTest : public StoreFileTest {};
using StoreKinds = ::testing::Types<StarmapKind, GuideKind>;
// Each TYPED_TEST below runs once for StarmapKind and once for GuideKind.
TYPED_TEST_SUITE(EitherStoreTest, StoreKinds);

TYPED_TEST(EitherStoreTest, MalformedStoreIsRefusedWithItsReason) {
  using Kind = TypeParam;
  for (const DamagedCase& c : damagedCases(sizeof(typename Kind::Record))) {
    this->write(Kind::FILE, c.bytes);
    typename Kind::Store store;
    Status result = loadStore(store);
    EXPECT_EQ(result.kind, StatusKind::DAMAGED) << c.label;
    EXPECT_EQ(result.detail, c.detail) << c.label;
    // A refused load must leave no table behind: the capacities are checked as well as the counts,
    // since a valid empty store would also have a count of 0 but a capacity of 1024 in section 1.
    EXPECT_EQ(Kind::section1(store).count, 0) << c.label;
    EXPECT_EQ(Kind::section1(store).capacity, 0) << c.label;
    EXPECT_EQ(Kind::section2(store).count, 0) << c.label;
    EXPECT_EQ(Kind::section2(store).capacity, 0) << c.label;
    EXPECT_EQ(Kind::newCapacity(store), 0) << c.label;
  }
}

// Section 1 is written whole; section 2 without its cleared records and
// those keyed "Removed:" (in that case only), whether they were so in the
// file or became so in the run. The file's records are in key order, so
// that both kinds hold them in the same order once loaded.
TYPED_TEST(EitherStoreTest, SaveDropsClearedAndRemovedRecordsOfSectionTwoOnly) {
  using Kind = TypeParam;
  using Record = typename Kind::Record;
  // Section 1 gets a record of each sort that section 2 loses, removed and cleared, to show that
  // the filter does not reach it.
  const Record removed1 = Kind::record("Removed:", "kept in section 1");
  const Record cleared1 = unit::cleared(Kind::record(1.5, "cleared in 1"));
  const Record otherCase = Kind::record("removed:", "kept, other case");
  this->write(
      Kind::FILE,
      Kind::image({removed1, Kind::record(1.0, "a"), cleared1},
                  {Kind::record("Removed:", "removed"), otherCase,
                   unit::cleared(Kind::record(4.0, "cleared in file")),
                   Kind::record(6.0, "kept"), Kind::record(7.0, "cleared now"),
                   Kind::record(8.0, "kept too")}));
  typename Kind::Store store;
  ASSERT_EQ(loadStore(store).kind, StatusKind::OK);
  auto& section2 = Kind::section2(store);
  ASSERT_EQ(section2.count, 6) << "all of section 2 is loaded";
  // Makes sure that index 4 is the record with key 7 before it is cleared; if the load had dropped
  // or moved a record, the wrong one would be changed.
  ASSERT_EQ(keyAsNumber(section2.records[4].key), 7.0);
  section2.records[4] = unit::cleared(section2.records[4]);  // by this run

  ASSERT_TRUE(saveStore(store, this->console).ok());
  // Three of the six records of section 2 remain. Those keyed "Removed:", cleared in the file and
  // cleared after the load are gone, and the others close up in their old order.
  EXPECT_EQ(this->read(Kind::FILE),
            Kind::image({removed1, Kind::record(1.0, "a"), cleared1},
                        {otherCase, Kind::record(6.0, "kept"),
                         Kind::record(8.0, "kept too")}));
}

// A file of 2 GiB whose header points beyond 2^31 - 1 but inside the file;
// sparse, so it costs no disk space where the file system allows that.
TEST_F(StoreFileTest, SectionOffsetAboveTheSignedLimitIsRefused) {
  // 0x80000000 is 2147483648, one more than the largest signed 32-bit value.
  write(STARMAP_FILE, withHeader(0x80000000, ""));
  std::error_code error;
  // Extends the file to 16 bytes past the offset. The offset therefore lies inside the file, and
  // the load has to refuse it for exceeding the limit instead of for pointing past the end.
  fs::resize_file(dir / STARMAP_FILE, 0x80000010, error);
  if (error) GTEST_SKIP() << "cannot make a 2 GiB file: " << error.message();

  StarmapStore store;
  Status result = loadStore(store);
  EXPECT_EQ(result.kind, StatusKind::DAMAGED);
  EXPECT_EQ(result.detail,
            "section 2 begins at byte 2147483648, beyond the 2147483647-byte "
            "limit of a store header.");
  EXPECT_EQ(store.entries1.capacity, 0);
}

TEST_F(StoreFileTest, StoreThatCannotBeOpenedIsMissing) {
  StarmapStore starmap;
  GuideStore guide;
  EXPECT_EQ(loadStore(starmap).kind, StatusKind::MISSING) << "no file";
  EXPECT_EQ(loadStore(guide).kind, StatusKind::MISSING) << "no file";
  EXPECT_EQ(starmap.entriesN1.capacity, 0) << "no file";

  // A directory with the store's name exists but cannot be read as a file; this counts as missing,
  // not as damaged.
  fs::create_directory(dir / STARMAP_FILE);
  EXPECT_EQ(loadStore(starmap).kind, StatusKind::MISSING) << "directory";
  // Has to go first, because fs::remove does not delete a directory that still has something in
  // it.
  fs::remove(dir / STARMAP_FILE);

  fs::remove(dir / "data");
  EXPECT_EQ(loadStore(starmap).kind, StatusKind::MISSING) << "no data";
  EXPECT_EQ(loadStore(guide).kind, StatusKind::MISSING) << "no data";
  // None of the failed loads may create the data directory or a store as a side effect.
  EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing created";
}

TEST_F(StoreFileTest, StoreIsFoundAndSavedWithoutRegardToCase) {
  // Made anew rather than renamed: wine keeps the case of a directory
  // renamed to another case of its own name.
  fs::remove(dir / "data");
  fs::create_directory(dir / "Data");
  write("Data/STARMAP.Bin", starmapStore(S1, S2));
  StarmapStore store;
  ASSERT_EQ(loadStore(store).kind, StatusKind::OK);
  EXPECT_EQ(store.entries1.count, 3);
  // Key 4 follows the last key of section 1, so the appended record keeps the section in key
  // order. It also makes the saved bytes differ from the loaded ones, which proves that the file
  // was really written.
  appendEntry(store.entries1, S2[0].key, S2[0].label);
  ASSERT_TRUE(saveStore(store, console).ok());
  EXPECT_EQ(read("Data/STARMAP.Bin"),
            starmapStore({S1[0], S1[1], S1[2], S2[0]}, S2));
  // The save must replace the file under the name it already has. A second file in the code's own
  // spelling would show here on a file system that distinguishes case.
  EXPECT_EQ(listing("Data"), std::vector<std::string>{"STARMAP.Bin"});
  // No second directory in the spelled case.
  EXPECT_EQ(listing(""), std::vector<std::string>{"Data"});
}

TEST_F(StoreFileTest, SaveLeavesOnlyTheStoresInData) {
  write(STARMAP_FILE, starmapStore(S1, S2));
  write(GUIDE_FILE, guideStore(G1, G2));
  StarmapStore starmap;
  GuideStore guide;
  ASSERT_EQ(loadStore(starmap).kind, StatusKind::OK);
  ASSERT_EQ(loadStore(guide).kind, StatusKind::OK);
  ASSERT_TRUE(saveStore(starmap, console).ok());
  ASSERT_TRUE(saveStore(guide, console).ok());
  // The whole listing is compared, so a temporary file left by either save would fail the test.
  EXPECT_EQ(dataListing(),
            (std::vector<std::string>{"guide.bin", "starmap.bin"}));
}

TEST_F(StoreFileTest, SaveCreatesAStoreThatDidNotExist) {
  StarmapStore store;
  // Built by hand instead of loaded, with the capacity a load of three records would give: 3 +
  // 1024. The other tables stay empty, so the file ends after section 1.
  store.entries1 = unit::makeTable(S1, 1027);
  ASSERT_TRUE(saveStore(store, console).ok());
  EXPECT_EQ(read(STARMAP_FILE), starmapStore(S1));
  EXPECT_EQ(dataListing(), std::vector<std::string>{"starmap.bin"});
}

TEST_F(StoreFileTest, SavedStoreKeepsThePermissionsOfTheOldFile) {
  // The modes differ in their group and other bits, so a save that gave the file one fixed default
  // mode could not match all three.
  for (fs::perms mode : {fs::perms(0640), fs::perms(0604), fs::perms(0600)}) {
    write(STARMAP_FILE, starmapStore(S1));
    fs::permissions(dir / STARMAP_FILE, mode);
    // Reads the mode back before relying on it; where the bits do not stick, the comparison after
    // the save would say nothing about the save.
    if ((fs::status(dir / STARMAP_FILE).permissions() & fs::perms::all) !=
        mode) {
      GTEST_SKIP() << "this file system keeps no POSIX permission bits";
    }
    StarmapStore store;
    ASSERT_EQ(loadStore(store).kind, StatusKind::OK);
    ASSERT_TRUE(saveStore(store, console).ok());
    EXPECT_EQ(fs::status(dir / STARMAP_FILE).permissions() & fs::perms::all,
              mode)
        << static_cast<int>(mode);
  }
}

TEST_F(StoreFileTest, StoreReachedThroughALinkIsReplacedAtTheLinkTarget) {
  write("elsewhere.bin", guideStore(G1));
  std::error_code linkError;
  // A relative link target is resolved from the directory that holds the link, so
  // "../elsewhere.bin" leads out of "data" to the file in the scratch directory.
  fs::create_symlink("../elsewhere.bin", dir / GUIDE_FILE, linkError);
  if (linkError) GTEST_SKIP() << "no symbolic link here: " << linkError;
  GuideStore store;
  ASSERT_EQ(loadStore(store).kind, StatusKind::OK);
  appendEntry(store.entriesG1, G2[0].key, G2[0].comment);
  ASSERT_TRUE(saveStore(store, console).ok());
  // The save must write through the link. Replacing the link itself with a regular file would
  // leave elsewhere.bin with its old contents.
  EXPECT_TRUE(fs::is_symlink(dir / GUIDE_FILE));
  EXPECT_EQ(read("elsewhere.bin"), guideStore({G1[0], G1[1], G2[0]}));
  EXPECT_EQ(dataListing(), std::vector<std::string>{"guide.bin"});
}

// A directory in the store's place cannot be replaced by a file, even by
// root, so the failure can be forced anywhere.
TEST_F(StoreFileTest, FailedSaveLeavesNoTemporaryFileAndReportsWhy) {
  fs::create_directory(dir / STARMAP_FILE);
  // A file inside the directory shows that the failed save neither removed nor emptied what stood
  // in its way.
  write("data/starmap.bin/inside", "keep");
  StarmapStore store;
  store.entries1 = unit::makeTable(S1, 1027);
  Status result = saveStore(store, console);
  EXPECT_FALSE(result.ok());
  EXPECT_FALSE(result.detail.empty());
  // The progress line is printed even though the save fails, so it announces the attempt and not
  // its success.
  EXPECT_EQ(console.captured(), "Saving starmap.\r\n");
  EXPECT_EQ(dataListing(), std::vector<std::string>{"starmap.bin"});
  EXPECT_EQ(read("data/starmap.bin/inside"), "keep");
}

TEST_F(StoreFileTest, SaveIntoAMissingDataDirectoryFailsAndCreatesNothing) {
  fs::remove(dir / "data");
  GuideStore store;
  store.entriesG1 = unit::makeTable(G1, 1026);
  Status result = saveStore(store, console);
  EXPECT_FALSE(result.ok());
  // The OS's own words for a missing directory, as opening a file in it
  // gives them ("No such file or directory" on Linux).
  platform::File probe;
  // Tries to open a file in the same missing directory and uses the resulting text as the expected
  // reason, so the test does not depend on the wording of one operating system.
  Status missing = platform::openForReading("data\\guide.bin", probe);
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.detail.empty());
  EXPECT_EQ(result.detail, missing.detail);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The header is checked before any record is touched, so a table that only
// claims 2^26 records (a 2 GiB section 1) shows the refusal without the
// memory.
TEST_F(StoreFileTest, SectionOneTooLargeForTheHeaderIsRefusedBeforeWriting) {
  write(STARMAP_FILE, starmapStore(S1, S2));
  StarmapStore store;
  // The smallest count that does not fit: (2147483647 - 4) / 32 is 67108863 in integer division,
  // and one more is 67108864, or 2^26. Section 1 would then end at 4 + 2^26 * 32 = 2147483652, the
  // number in the expected message.
  constexpr std::int64_t TOO_MANY = (MAX_SECTION_OFFSET - 4) / 32 + 1;
  store.entries1.count = TOO_MANY;
  store.entries1.capacity = TOO_MANY;

  Status result = saveStore(store, console);
  // No memory stands behind the claimed records, so the claim is withdrawn as soon as the save
  // returns, before the store is used or destroyed.
  store.entries1.count = store.entries1.capacity = 0;

  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.detail,
            "section 1 would end at byte 2147483652, beyond the "
            "2147483647-byte limit of a store header");
  EXPECT_EQ(read(STARMAP_FILE), starmapStore(S1, S2));
  EXPECT_EQ(dataListing(), std::vector<std::string>{"starmap.bin"});
}

// A guide store large enough that each section is read in parts at once:
// the parts meet without a gap or an overlap, and an odd section 1 puts the
// start of section 2 inside a page.
TEST_F(StoreFileTest, LargeSectionsReadInPartsLoadByteForByte) {
  std::vector<GuideEntry> section1;
  std::vector<GuideEntry> section2;
  // Section 1 takes 300001 * 84 = 25200084 bytes, so section 2 starts at byte 25200088, which is
  // 1496 bytes into a 4096-byte page.
  for (int i = 0; i < 300001; ++i)
    section1.push_back(note(static_cast<double>(i), std::to_string(i)));
  for (int i = 0; i < 250000; ++i)
    section2.push_back(note(-1.0 * i, "old " + std::to_string(i)));
  std::string image = guideStore(section1, section2);
  // Guards the premise of the test: the image is 46200088 bytes long, above 40 MiB, and a smaller
  // one might not be read in parts.
  ASSERT_GT(image.size(), std::size_t{40} << 20);
  write(GUIDE_FILE, image);

  GuideStore store;
  ASSERT_EQ(loadStore(store).kind, StatusKind::OK);
  // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both strings on a failure,
  // and they are tens of megabytes long.
  EXPECT_TRUE(tableBytes(store.entriesG1) == fixtures::bytesOf(section1));
  EXPECT_TRUE(tableBytes(store.entriesGO1) == fixtures::bytesOf(section2));
}

#if defined(STARMAP_FAULT_SEAM)
// The numbers (from 1) of the calls of `kind` in the last armed run.
std::vector<std::uint64_t> callsOf(fault_seam::Call kind) {
  // The position counts calls of all kinds, as Plan::failCall does, not just those of the kind
  // asked for. If the second and fourth calls of a run are writes, the result for WRITE is 2 and
  // 4.
  std::vector<fault_seam::Call> kinds = fault_seam::callKinds();
  std::vector<std::uint64_t> numbers;
  for (std::size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] == kind) numbers.push_back(i + 1);
  return numbers;
}

// A section read in parts at once: a failed read of any part makes the
// store damaged, told with how much was read and why, and leaves no table;
// an interrupted or short read of a part is read on.
TEST_F(StoreFileTest,
       APartOfALargeSectionThatCannotBeReadMakesTheStoreDamaged) {
  // With threads and, as where none can be had, without.
  for (bool refused : unit::threadModes()) {
    unit::ThreadsRefused threads(refused);
    std::vector<GuideEntry> section1;
    for (int i = 0; i < 250000; ++i)
      section1.push_back(note(static_cast<double>(i), std::to_string(i)));
    std::string image = guideStore(section1, G2);
    ASSERT_GT(image.size(), std::size_t{16} << 20);
    write(GUIDE_FILE, image);
    const std::size_t wanted = section1.size() * sizeof(GuideEntry);
    {
      GuideStore store;
      // An empty plan makes nothing fail but still records the calls. The numbers learned here are
      // used to aim the faults in later loads of the same file.
      fault_seam::arm({});
      ASSERT_EQ(loadStore(store).kind, StatusKind::OK);
    }
    // The header's read, those of section 1's parts, then section 2's.
    std::vector<std::uint64_t> reads = callsOf(fault_seam::Call::READ);
    // At least one read each for the header, section 1 and section 2; with fewer, the loop below
    // would have no part to fail and would pass without testing anything.
    ASSERT_GE(reads.size(), 3U);
    const std::string tail = " bytes of section 1 could be read (" +
                             fault_seam::reasonFor(EIO) + ").";
    // Starts after the header's read and stops before the last one, which belongs to the single
    // record of section 2.
    for (std::size_t r = 1; r + 1 < reads.size(); ++r) {
      // An error of 0 stands for a short read instead of a failing one.
      for (int error : fault_plans::faultsOf(fault_seam::Call::READ,
                                             fault_seam::windowsErrors())) {
        fault_seam::Plan plan;
        plan.failCall = reads[r];
        plan.error = error;
        // A short read delivers 4096 bytes and reports no error, so the loader has to ask for the
        // rest of the part itself.
        plan.shortTo = error == 0 ? 4096 : 0;
        GuideStore store;
        fault_seam::arm(plan);
        Status result = loadStore(store);
        // Disarmed before the checks, so that the plan stays limited to the load.
        fault_seam::disarm();
        std::string label = "read " + std::to_string(r) + ", " +
                            (error == 0 ? "short" : std::strerror(error)) +
                            (refused ? ", threads refused" : "");
        // Without this check, a fault that was never reached would look like a load that had
        // recovered from it.
        ASSERT_TRUE(fault_seam::fired()) << label;
        // EIO is the one fault here that ends the load. After the others the load must succeed
        // with every byte of section 1 in place.
        if (error != EIO) {
          ASSERT_EQ(result.kind, StatusKind::OK)
              << label << ": " << result.detail;
          EXPECT_TRUE(tableBytes(store.entriesG1) ==
                      fixtures::bytesOf(section1))
              << label;
          continue;
        }
        EXPECT_EQ(result.kind, StatusKind::DAMAGED) << label;
        EXPECT_EQ(result.file, std::string(GUIDE_STORE_PATH)) << label;
        // Only whole parts before the failed one count as read.
        std::size_t got = 0;
        // The count depends on which part failed, so it is taken from the message first; the whole
        // message is then rebuilt around it and compared exactly.
        ASSERT_EQ(std::sscanf(result.detail.c_str(), "only %zu of", &got), 1)
            << label << ": " << result.detail;
        EXPECT_EQ(result.detail, "only " + std::to_string(got) + " of the " +
                                     std::to_string(wanted) + tail)
            << label;
        // Parts are whole multiples of 1 MiB. With 21000000 bytes wanted, the largest count that
        // can be reported is 20 MiB, or 20971520.
        EXPECT_EQ(got % (std::size_t{1} << 20), 0U) << label;
        EXPECT_LT(got, wanted) << label;
        EXPECT_EQ(store.entriesG1.records, nullptr) << label;
        EXPECT_EQ(store.entriesGO1.records, nullptr) << label;
      }
    }
  }
}

// A write that fails in the middle of section 2 (after whole blocks of it
// were written) fails the save with the OS's reason; the store keeps its
// old bytes and no temporary file stays.
TEST_F(StoreFileTest, AWriteThatFailsInsideSectionTwoLeavesTheStoreAsItWas) {
  write(STARMAP_FILE, starmapStore(S1, S2));
  std::vector<StarmapEntry> section2;
  // 100000 records make 3200000 bytes, enough for section 2 to be written in several blocks.
  for (int i = 0; i < 100000; ++i)
    section2.push_back(star(static_cast<double>(i), std::to_string(i)));
  StarmapStore store;
  store.entries1 = unit::makeTable(S1, 1027);
  store.entriesO1 = unit::makeTable(section2, std::ssize(section2));
  fault_seam::arm({});
  // A clean save of the same tables shows which calls are writes and what a successful save would
  // leave in the file.
  ASSERT_TRUE(saveStore(store, console).ok());
  std::string saved = read(STARMAP_FILE);
  // Header, section 1, then the blocks of section 2: fail the second block.
  std::vector<std::uint64_t> writes = callsOf(fault_seam::Call::WRITE);
  ASSERT_GE(writes.size(), 5U);
  // The clean save has replaced the old store, so its bytes are put back before the failing run.
  write(STARMAP_FILE, starmapStore(S1, S2));
  Console failing = Console::memory();
  fault_seam::Plan plan;
  // Index 0 is the header, 1 is section 1 and 2 is the first block of section 2, so 3 is the
  // second block: some of the new section is already written when the error comes.
  plan.failCall = writes[3];
  plan.error = ENOSPC;
  fault_seam::arm(plan);
  Status result = saveStore(store, failing);
  fault_seam::disarm();
  ASSERT_TRUE(fault_seam::fired());
  EXPECT_EQ(result.kind, StatusKind::SAVE_FAILED);
  EXPECT_EQ(result.detail, fault_seam::reasonFor(ENOSPC));
  EXPECT_EQ(failing.captured(), "Saving starmap.\r\n");
  EXPECT_EQ(read(STARMAP_FILE), starmapStore(S1, S2));
  // The complete save gives a different file, so finding the old bytes above really means that the
  // failed save did not replace the store.
  EXPECT_NE(saved, starmapStore(S1, S2));
  EXPECT_EQ(dataListing(), std::vector<std::string>{"starmap.bin"});
}

// With new entries, section 1 is merged into blocks: a write that fails in
// any of them, or in section 2 behind them, fails the save with the OS's
// reason and leaves the store as it was.
TEST_F(StoreFileTest, AWriteThatFailsInsideAMergedSectionOneLeavesTheStore) {
  std::vector<StarmapEntry> old;
  std::vector<StarmapEntry> added;
  for (int i = 0; i < 40000; ++i) {
    // Old records get the even keys and new ones the odd keys, so the merge has to alternate
    // between the two tables all the way through.
    old.push_back(star(2.0 * i, "old " + std::to_string(i)));
    added.push_back(star(2.0 * i + 1, "new " + std::to_string(i)));
  }
  StarmapStore store;
  store.entries1 = unit::makeTable(old, std::ssize(old));
  store.entriesN1 = unit::makeTable(added, std::ssize(added));
  store.entriesO1 = unit::makeTable(S2, std::ssize(S2));
  write(STARMAP_FILE, starmapStore(S1, S2));
  fault_seam::arm({});
  ASSERT_TRUE(saveStore(store, console).ok());
  // The header, several blocks of section 1 (2.56 MB), then section 2.
  std::vector<std::uint64_t> writes = callsOf(fault_seam::Call::WRITE);
  ASSERT_GE(writes.size(), 5U);
  // Skips the header and fails each later write in turn, through the blocks of the merged section
  // 1 and on to section 2.
  for (std::size_t w = 1; w < writes.size(); ++w) {
    // Every round starts from the same old store, so a round that damaged the file cannot affect
    // the next one.
    write(STARMAP_FILE, starmapStore(S1, S2));
    Console failing = Console::memory();
    fault_seam::Plan plan;
    plan.failCall = writes[w];
    plan.error = ENOSPC;
    fault_seam::arm(plan);
    Status result = saveStore(store, failing);
    fault_seam::disarm();
    ASSERT_TRUE(fault_seam::fired()) << w;
    EXPECT_EQ(result.kind, StatusKind::SAVE_FAILED) << w;
    EXPECT_EQ(result.detail, fault_seam::reasonFor(ENOSPC)) << w;
    EXPECT_EQ(failing.captured(), "Saving starmap.\r\n") << w;
    EXPECT_EQ(read(STARMAP_FILE), starmapStore(S1, S2)) << w;
    EXPECT_EQ(dataListing(), std::vector<std::string>{"starmap.bin"}) << w;
  }
}
#endif

}  // namespace
