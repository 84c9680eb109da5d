// Tests of the inbox reader: the header, the two sections, and a truncation
// at every field boundary with its message.
#include "inbox/inbox_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "store/store_file.h"
#include "store/table.h"
#include "store/table_search.h"
#include "tests/support/fixtures.h"
#include "tests/support/threads_refused.h"
#include "tests/support/unit_helpers.h"

using starmap::failure;
using starmap::Status;
using starmap::StatusKind;

namespace {

using fixtures::bytesOf;
using fixtures::inbox;
using fixtures::inboxWithoutMarker;
using fixtures::note;
using fixtures::star;
using fixtures::truncateBy;

const std::string STARMAP_SECTION = "Importing starmap entries.\r\n";
const std::string GUIDE_SECTION = "Importing guide entries.\r\n";
const std::string MISSING_HEADER =
    "It looks like inbox.zip is incomplete. (Missing header)\r\n";
const std::string INVALID_HEADER =
    "It looks like inbox.zip is invalid or corrupt. (Header doesn't say "
    "'STARMAP_')\r\n";
const std::string MISSING_ENTRY =
    "It looks like inbox.zip is incomplete. (Missing entry)\r\n";
const std::string MISSING_LABEL =
    "It looks like inbox.zip is incomplete. (Missing label)\r\n";
const std::string MISSING_GUIDE_PART =
    "It looks like inbox.zip is missing part of the guide section.\r\n";

const std::vector<StarmapEntry> STARS = {star(1.0, "one"), star(2.0, "two")};
const StarmapEntry THIRD_STAR = star(3.0, "three");
const std::vector<GuideEntry> NOTES = {note(1.0, "first"), note(2.0, "second")};

struct ReaderCase {
  std::string label;
  std::string bytes;
  std::string console;
  bool importFailed;
  std::vector<StarmapEntry> starmapItems = {};  // handed to the starmap import
  std::vector<GuideEntry> guideItems = {};      // handed to the guide import
};

// Runs each case on empty stores, where every item is new and so lands in
// entriesN1 or entriesG1 in the order it was handed on.
void runCases(const std::vector<ReaderCase>& cases) {
  for (const ReaderCase& c : cases) {
    unit::ScratchRun run;
    run.state.importFailed = !c.importFailed;  // the reader must reset it
    MemoryStream stream(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(readInbox(run.state, stream).kind, StatusKind::OK) << c.label;
    EXPECT_EQ(run.console.captured(), c.console) << c.label;
    EXPECT_EQ(run.state.importFailed, c.importFailed) << c.label;
    EXPECT_EQ(unit::tableBytes(run.state.starmap.entriesN1),
              bytesOf(c.starmapItems))
        << c.label;
    EXPECT_EQ(unit::tableBytes(run.state.guide.entriesG1),
              bytesOf(c.guideItems))
        << c.label;
  }
}

TEST(ReadInbox, ShortOrWrongHeaderEndsTheReading) {
  std::vector<ReaderCase> cases;
  for (std::size_t n = 0; n < 8; ++n) {
    cases.push_back({std::to_string(n) + " bytes of the header",
                     std::string("STARMAP_", n), MISSING_HEADER, true});
  }
  const std::string rest = inbox(STARS, NOTES).substr(8);
  cases.push_back(
      {"lower-case header", "starmap_" + rest, INVALID_HEADER, false});
  cases.push_back(
      {"guide marker as header", "GUIDE___" + rest, INVALID_HEADER, false});
  cases.push_back({"header with a NUL", std::string("STARMAP\0", 8) + rest,
                   INVALID_HEADER, false});
  cases.push_back({"wrong header alone", "STARMAPX", INVALID_HEADER, false});
  runCases(cases);
}

TEST(ReadInbox, StarmapSectionEndsOnlyAtTheGuideMarker) {
  std::vector<ReaderCase> cases = {
      {"header only", "STARMAP_", STARMAP_SECTION + MISSING_ENTRY, true},
      {"header and marker", "STARMAP_GUIDE___", STARMAP_SECTION + GUIDE_SECTION,
       false},
      {"whole items without marker", inboxWithoutMarker(STARS),
       STARMAP_SECTION + MISSING_ENTRY, true, STARS},
      {"whole inbox", inbox(STARS, NOTES), STARMAP_SECTION + GUIDE_SECTION,
       false, STARS, NOTES},
      {"marker in other case", inboxWithoutMarker(STARS) + "guide___",
       STARMAP_SECTION + MISSING_LABEL, true, STARS},
  };
  for (std::size_t n = 1; n < 8; ++n) {
    cases.push_back({std::to_string(n) + " bytes of the marker",
                     inboxWithoutMarker(STARS) + std::string("GUIDE___", n),
                     STARMAP_SECTION + MISSING_ENTRY, true, STARS});
  }
  runCases(cases);
}

TEST(ReadInbox, StarmapItemCutShortReportsItsMissingField) {
  std::vector<ReaderCase> cases;
  const std::string third = bytesOf({THIRD_STAR});
  for (std::size_t n = 1; n < 32; ++n) {
    cases.push_back({std::to_string(n) + " bytes of the third item",
                     inboxWithoutMarker(STARS) + third.substr(0, n),
                     STARMAP_SECTION + (n < 8 ? MISSING_ENTRY : MISSING_LABEL),
                     true, STARS});
  }
  runCases(cases);
}

TEST(ReadInbox, BytesAfterTheLastGuideItemAreATailOrAnotherItem) {
  std::vector<ReaderCase> cases;
  std::string extra;
  for (int i = 0; i < 84 + 7; ++i) extra += static_cast<char>(0xA0 + i % 50);
  const GuideEntry extraItem =
      note(extra.substr(0, 8), std::string_view(extra).substr(8, 76));
  for (std::size_t n = 1; n <= 84 + 7; ++n) {
    ReaderCase c{std::to_string(n) + " bytes after the last item",
                 inbox(STARS, NOTES) + extra.substr(0, n),
                 STARMAP_SECTION + GUIDE_SECTION,
                 false,
                 STARS,
                 NOTES};
    if (n >= 8 && n < 84) {
      c.console += MISSING_GUIDE_PART;
      c.importFailed = true;
    }
    if (n >= 84) c.guideItems.push_back(extraItem);
    cases.push_back(c);
  }
  cases.push_back({"guide section without items", inbox(STARS),
                   STARMAP_SECTION + GUIDE_SECTION, false, STARS});
  runCases(cases);
}

TEST(ReadInbox, KeysInTheGuideSectionAreNeverMarkers) {
  const std::vector<GuideEntry> notes = {note("GUIDE___", "second marker"),
                                         note("STARMAP_", "header bytes")};
  runCases({{"marker and header as guide keys", inbox(STARS, notes),
             STARMAP_SECTION + GUIDE_SECTION, false, STARS, notes}});
}

// The marker is all 8 key bytes: a key that differs from it in any one
// byte, the last included, is a starmap item like any other.
TEST(ReadInbox, StarmapKeyNearTheMarkerIsAStarmapItem) {
  std::vector<ReaderCase> cases;
  for (std::size_t i = 0; i < 8; ++i) {
    std::string key = "GUIDE___";
    key[i] = 'X';
    std::vector<StarmapEntry> items = STARS;
    items.push_back(star(key, "near the marker"));
    cases.push_back({"key " + key, inbox(items, NOTES),
                     STARMAP_SECTION + GUIDE_SECTION, false, items, NOTES});
  }
  runCases(cases);
}

// A starmap item keyed "GUIDE___" ends the starmap section: its 24 label
// bytes become the key and the first 16 comment bytes of a guide item.
TEST(ReadInbox, StarmapKeyEqualToTheMarkerStartsTheGuideSection) {
  const std::string label24 = "KEYBYTES" + std::string("comment begins..");
  const std::string comment60(60, 'c');
  const std::string bytes = inboxWithoutMarker(STARS) + "GUIDE___" + label24;
  runCases({
      {"label and 60 more bytes make a guide item",
       bytes + comment60,
       STARMAP_SECTION + GUIDE_SECTION,
       false,
       STARS,
       {note("KEYBYTES", "comment begins.." + comment60)}},
      {"the label alone is a cut guide item", bytes,
       STARMAP_SECTION + GUIDE_SECTION + MISSING_GUIDE_PART, true, STARS},
  });
}

TEST(ReadInbox, ItemsReadBeforeATruncationKeepTheirLogLines) {
  unit::ScratchRun run;
  const std::string bytes =
      inboxWithoutMarker({star(1.0, "one"), star(2.0, "two")});
  MemoryStream stream(bytes.data(), bytes.size());
  readInbox(run.state, stream);
  run.closeLogs();
  EXPECT_TRUE(run.state.importFailed);
  EXPECT_EQ(run.state.labelsImported, 2);
  EXPECT_EQ(run.file("labels.log"), "one added.\r\ntwo added.\r\n");
}

// Writes each effect the reader tells as one line.
class RecordingObserver : public ImportObserver {
 public:
  void starmapItemApplied(const StarmapItemEffect& e) override {
    lines.push_back(
        std::string(shownText(e.label, LABEL_SIZE)) + " s2:" +
        (e.section2 ? std::string(shownText(e.section2Label, LABEL_SIZE)) +
                          (e.section2Label[0] ? "" : "(cleared)")
                    : "-") +
        " s1:" +
        (e.section1 ? std::string(shownText(e.section1->label, LABEL_SIZE))
                    : "-") +
        (e.added ? " added" : ""));
  }
  void guideItemApplied(const GuideItemEffect& e) override {
    lines.push_back(std::string(shownText(e.comment, COMMENT_SIZE)) +
                    " cleared " + std::to_string(e.cleared) +
                    (e.added ? " added" : ""));
  }
  std::vector<std::string> lines;
};

// The observer sees each item's lookups and outcome, in inbox order, with
// the run's console and tables unchanged by it; with tables out of order
// the items are looked up one at a time, and it sees the same.
TEST(ReadInbox, TellsAnObserverTheEffectOfEachItem) {
  const std::string bytes =
      inbox({star(10.0, "Ten"), star(10.0, "Again"), star(1.0, "One"),
             star(1.0, "Uno"), star(3.0, "Three")},
            {note(5.0, "E"), note(5.0, "E"), note(6.0, "F")});
  const std::vector<std::string> expected = {"Ten s2:Old ten s1:- added",
                                             "Again s2:(cleared) s1:-",
                                             "One s2:- s1:One",
                                             "Uno s2:- s1:One",
                                             "Three s2:- s1:- added",
                                             "E cleared 2 added",
                                             "E cleared 0",
                                             "F cleared 0 added"};
  // What one run leaves: its console, section 2 of both stores, the count
  // of labels added and what the observer was told.
  struct Outcome {
    std::string console, starmap2, guide2;
    std::int64_t labels;
    std::vector<std::string> told;
  };
  auto runOnce = [&](bool sorted, bool observing) {
    // One run at a time: the scratch runs share the working directory.
    unit::ScratchRun run;
    unit::setUpStarmap(run.state, {star(1.0, "One")}, {star(10.0, "Old ten")});
    if (!sorted) {
      run.state.starmap.entries1 =
          unit::makeTable({star(2.0, "Two"), star(1.0, "One")}, 1026);
    }
    unit::setUpGuide(run.state, {note(1.0, "A")},
                     {note(5.0, "E"), note(5.0, "E")});
    MemoryStream stream(bytes.data(), bytes.size());
    RecordingObserver observer;
    InboxWalk walk;
    EXPECT_EQ(
        readInbox(run.state, stream, observing ? &observer : nullptr, walk)
            .kind,
        StatusKind::OK);
    EXPECT_EQ(walk.starmapItems, 5);
    EXPECT_EQ(walk.guideItems, 3);
    run.closeLogs();
    return Outcome{run.console.captured(),
                   unit::tableBytes(run.state.starmap.entriesO1),
                   unit::tableBytes(run.state.guide.entriesGO1),
                   run.state.labelsImported, observer.lines};
  };
  for (bool sorted : {true, false}) {
    SCOPED_TRACE(sorted ? "sorted tables" : "tables out of order");
    Outcome plain = runOnce(sorted, false);
    Outcome observed = runOnce(sorted, true);
    std::vector<std::string> lines = expected;
    if (!sorted) {
      // findNear's probe path misses key 1 in {2, 1}: both items are new.
      lines[2] = "One s2:- s1:- added";
      lines[3] = "Uno s2:- s1:- added";
    }
    EXPECT_EQ(observed.told, lines);
    EXPECT_EQ(observed.labels, plain.labels);
    EXPECT_EQ(observed.console, plain.console);
    EXPECT_EQ(observed.starmap2, plain.starmap2);
    EXPECT_EQ(observed.guide2, plain.guide2);
  }
}

// An inbox several times the size of the file stream's buffer, read from a
// file, hands on the same items as the same bytes in memory.
TEST(FileStream, DeliversAnInboxLargerThanItsBuffer) {
  std::vector<StarmapEntry> stars;
  for (int i = 0; i < 20000; ++i) {
    stars.push_back(star(i, "label " + std::to_string(i)));
  }
  std::vector<GuideEntry> notes;
  for (int i = 0; i < 5000; ++i) {
    notes.push_back(note(i, "comment " + std::to_string(i)));
  }
  const std::string bytes = inbox(stars, notes) + "tail";

  unit::ScratchRun run;
  fixtures::writeFile(run.dir / "data/INBOX.ZIP", bytes);
  platform::File file;
  Status error = platform::openForReading(INBOX_PATH, file);
  ASSERT_TRUE(error.ok()) << error.detail;
  FileStream stream(file);
  EXPECT_EQ(readInbox(run.state, stream).kind, StatusKind::OK);
  EXPECT_FALSE(run.state.importFailed);
  EXPECT_EQ(run.console.captured(), STARMAP_SECTION + GUIDE_SECTION);
  EXPECT_EQ(unit::tableBytes(run.state.starmap.entriesN1), bytesOf(stars));
  EXPECT_EQ(unit::tableBytes(run.state.guide.entriesG1), bytesOf(notes));
}

// A guide store large enough for the index to be built on a second thread
// while the starmap items are imported gives the guide items the outcome
// that the rules give them one by one; so does one built where no thread
// can be had.
TEST(ReadInbox, GuideItemsAgainstALargeGuideStore) {
  for (bool refused : unit::threadModes()) {
    unit::ThreadsRefused threads(refused);
    unit::ScratchRun run;
    std::vector<GuideEntry> section1;
    for (int i = 0; i < SECOND_THREAD_MIN_RECORDS; ++i) {
      section1.push_back(note(i, "Note " + std::to_string(i)));
    }
    const GuideEntry twin = note(0.5, "twin");
    fixtures::writeFile(run.dir / "data/guide.bin",
                        fixtures::guideStore(section1, {twin}));
    fixtures::writeFile(run.dir / "data/starmap.bin",
                        fixtures::starmapStore({}));
    ASSERT_EQ(loadStore(run.state.starmap).kind, StatusKind::OK);
    ASSERT_EQ(loadStore(run.state.guide).kind, StatusKind::OK);
    const GuideEntry fresh = note(-1.0, "fresh");
    const std::string bytes =
        inbox(STARS, {note(5.0, "Note 5"), twin, fresh});  // dropped, clears
    MemoryStream stream(bytes.data(), bytes.size());
    ASSERT_EQ(readInbox(run.state, stream).kind, StatusKind::OK)
        << "refused " << refused;
    std::vector<GuideEntry> expected = section1;
    expected.push_back(twin);
    expected.push_back(fresh);
    EXPECT_EQ(unit::tableBytes(run.state.guide.entriesG1), bytesOf(expected))
        << "refused " << refused;
    ASSERT_EQ(run.state.guide.entriesGO1.count, 1);
    EXPECT_EQ(run.state.guide.entriesGO1.records[0].comment[0], 0)
        << "the section-2 twin is cleared, refused " << refused;
  }
}

// The buffer is sized by the file's length when the stream is made; a file
// that grows past that before it is read is still read to its end.
TEST(FileStream, ReadsAFileThatGrewAfterTheStreamWasMade) {
  std::vector<StarmapEntry> stars;
  for (int i = 0; i < 500; ++i) {
    stars.push_back(star(i, "label " + std::to_string(i)));
  }
  const std::string bytes = inbox(stars, NOTES);
  unit::ScratchRun run;
  fixtures::writeFile(run.dir / "data/INBOX.ZIP", bytes.substr(0, 100));
  platform::File file;
  Status error = platform::openForReading(INBOX_PATH, file);
  ASSERT_TRUE(error.ok()) << error.detail;
  FileStream stream(file);
  fixtures::writeFile(run.dir / "data/INBOX.ZIP", bytes);
  EXPECT_EQ(readInbox(run.state, stream).kind, StatusKind::OK);
  EXPECT_FALSE(run.state.importFailed);
  EXPECT_EQ(unit::tableBytes(run.state.starmap.entriesN1), bytesOf(stars));
  EXPECT_EQ(unit::tableBytes(run.state.guide.entriesG1), bytesOf(NOTES));
}

TEST(FileStream, ReportsAGuideItemCutShortAtTheEndOfTheFile) {
  const std::string bytes = truncateBy(inbox(STARS, NOTES), 1);
  unit::ScratchRun run;
  fixtures::writeFile(run.dir / "data/inbox.zip", bytes);
  platform::File file;
  Status error = platform::openForReading(INBOX_PATH, file);
  ASSERT_TRUE(error.ok()) << error.detail;
  FileStream stream(file);
  readInbox(run.state, stream);
  EXPECT_TRUE(run.state.importFailed);
  EXPECT_EQ(run.console.captured(),
            STARMAP_SECTION + GUIDE_SECTION + MISSING_GUIDE_PART);
  EXPECT_EQ(unit::tableBytes(run.state.guide.entriesG1), bytesOf({NOTES[0]}));
}

// A stream whose read fails after `limit` bytes, as a failing disk's.
class FailingStream : public ByteStream {
 public:
  FailingStream(const std::string& bytes, std::size_t limit)
      : inner_(bytes.data(), std::min(limit, bytes.size())) {
    error_ = failure(StatusKind::OS_FAILED, "Input/output error");
  }
  std::size_t read(std::uint8_t* buffer, std::size_t size) override {
    std::size_t got = inner_.read(buffer, size);
    if (got < size) failed_ = true;
    return got;
  }
  const Status* readError() const override {
    return failed_ ? &error_ : nullptr;
  }

 private:
  MemoryStream inner_;
  Status error_;
  bool failed_ = false;
};

// A failed read is never the end of the inbox, not even where the inbox
// could end: the import stops and is marked failed, with its own message.
TEST(ReadInbox, ReadErrorIsNotTheEndOfTheInbox) {
  const std::string bytes = inbox(STARS, NOTES);
  const std::string failed =
      "Could not read data\\inbox.zip: Input/output error. Nothing was "
      "saved.\r\n";
  struct Case {
    const char* label;
    std::size_t limit;
    std::string console;
  };
  const Case cases[] = {
      {"at the end", bytes.size(), STARMAP_SECTION + GUIDE_SECTION + failed},
      {"after one guide item", 8 + 64 + 8 + 84,
       STARMAP_SECTION + GUIDE_SECTION + failed},
      {"before the marker", 8 + 64, STARMAP_SECTION + failed},
      {"in the header", 0, failed},
  };
  for (const Case& c : cases) {
    unit::ScratchRun run;
    FailingStream stream(bytes, c.limit);
    EXPECT_EQ(readInbox(run.state, stream).kind, StatusKind::READ_FAILED)
        << c.label;
    EXPECT_EQ(run.console.captured(), c.console) << c.label;
    EXPECT_TRUE(run.state.importFailed) << c.label;
  }
}

}  // namespace
