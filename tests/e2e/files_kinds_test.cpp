// End-to-end runs of starmap-files on files whose kind their names do not
// tell: dump and diff read them as a run reads that kind, a diff's exit
// status, and pack's computed section offset.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tool_runner.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using fixtures::bytesOf;
using fixtures::guideStore;
using fixtures::inbox;
using fixtures::note;
using fixtures::star;
using fixtures::starmapStore;
using fixtures::withHeader;
using tool_runner::RunOptions;
using tool_runner::RunResult;

using WorkDir = tool_runner::FilesWorkDir;

using tool_runner::expectExit;

// Prefix of the notes expected on standard error. A test appends the file name and then the case's
// own text.
const std::string NOTE = "starmap-files: note: ";
// Starts with a space because it is joined directly behind the file name, and ends with the
// newline because the whole of standard error is compared.
const std::string NOT_AN_INBOX =
    " read as an inbox: it does not begin with \"STARMAP_\", the header of "
    "every inbox; a run would stop at the header\n";

// dump --as reads every file that a run loads as that kind, exactly as the
// file's own name would have it read; what plainly is not of that kind is
// a note, and the dump packs back to the same bytes.
TEST(DumpAs, ReadsWhatARunReadsAndPacksBackToTheSameBytes) {
  // One file content with the two ways to have it read: by a name that tells the kind, and by --as
  // under a name that does not.
  struct Case {
    const char* label;
    const char* kind;
    const char* ownName;  // a name that tells the kind
    std::string bytes;
    std::string note;  // after "x.dat"; empty: none
  };
  // Four records, so that the odd offset below falls inside the third one and leaves bytes of real
  // data on both sides of it.
  const std::vector<StarmapEntry> four = {star(1.0, "A"), star(2.0, "B"),
                                          star(3.0, "C"), star(4.0, "D")};
  const std::vector<GuideEntry> three = {note(1.0, "N1"), note(2.0, "N2"),
                                         note(3.0, "N3")};
  // A note is due when the offset less the 4 header bytes is no multiple of the record size.
  // Offset 78 leaves 74, two 32-byte records and 10 bytes. Offset 88 leaves 84, which is 2 * 32 +
  // 20 but exactly one guide record, hence the hint at the other kind. Offset 138 leaves 134, a
  // multiple of neither 84 nor 32, so no hint follows. Offset 36 leaves 32, one whole starmap
  // record. Trailing bytes alone earn no note, as the sound store ending in "r" shows.
  const Case cases[] = {
      {"starmap, section 2 off a record boundary, trailing bytes", "starmap",
       "starmap.bin", withHeader(4 + 2 * 32 + 10, bytesOf(four) + "xyz"),
       " read as a starmap store: its header puts section 2 at byte 78, not "
       "behind whole 32-byte records\n"},
      {"a guide store as a starmap store", "starmap", "starmap.bin",
       guideStore({note(1.0, "First")}, {note(2.0, "Second")}) + "zz",
       " read as a starmap store: its header puts section 2 at byte 88, not "
       "behind whole 32-byte records; it would fit a guide store\n"},
      {"guide, section 2 off a record boundary, trailing bytes", "guide",
       "guide.bin", withHeader(4 + 84 + 50, bytesOf(three) + "q"),
       " read as a guide store: its header puts section 2 at byte 138, not "
       "behind whole 84-byte records\n"},
      {"a starmap store as a guide store", "guide", "guide.bin",
       starmapStore({star(1.0, "Alpha")}, {star(2.0, "Beta")}),
       " read as a guide store: its header puts section 2 at byte 36, not "
       "behind whole 84-byte records; it would fit a starmap store\n"},
      {"an inbox with another header, items behind it", "inbox", "INBOX.ZIP",
       "STARMAP!" + bytesOf(four) + "GUIDE___" + bytesOf(three), NOT_AN_INBOX},
      {"an inbox cut short in its header", "inbox", "INBOX.ZIP", "STAR",
       NOT_AN_INBOX},
      {"an empty inbox", "inbox", "inbox.zip", "", NOT_AN_INBOX},
      {"a starmap store as an inbox", "inbox", "INBOX.ZIP",
       starmapStore({star(1.0, "Alpha")}, {}), NOT_AN_INBOX},
      {"a sound starmap store", "starmap", "starmap.bin",
       starmapStore(four, {star(5.0, "E")}) + "r", ""},
      {"a sound inbox", "inbox", "INBOX.ZIP",
       inbox({star(1.0, "A")}, {note(1.0, "N")}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WorkDir work;
    // The same bytes lie under both names, so any difference between the two dumps can come only
    // from how the kind was chosen.
    const std::string named = std::string("named/") + c.ownName;
    work.put("x.dat", c.bytes);
    work.put(named, c.bytes);

    RunResult byName = work.run({"dump", named});
    expectExit(byName, 0, "dump by name");
    // Without --as there is no note, even for the files whose offset or header is wrong; the notes
    // belong to an explicitly stated kind.
    EXPECT_EQ(byName.err, "");
    RunResult as = work.run({"dump", "--as", c.kind, "x.dat"});
    expectExit(as, 0, "dump --as");
    EXPECT_EQ(as.out, byName.out);
    // The note quotes the file name as it was given on the command line, so here it is x.dat and
    // below it is the path with its directory.
    EXPECT_EQ(as.err, c.note.empty() ? "" : NOTE + "x.dat" + c.note);
    // --as notes the same whatever the name.
    RunResult asNamed = work.run({"dump", "--as", c.kind, named});
    EXPECT_EQ(asNamed.out, byName.out);
    EXPECT_EQ(asNamed.err, c.note.empty() ? "" : NOTE + named + c.note);

    // The dump goes back in through standard input, which pack reads when its input is named "-".
    // The kind has to come from the dump text, since neither that nor back.dat names one.
    work.put("dump.txt", as.out);
    RunResult packed =
        work.run({"pack", "-", "-o", "back.dat"}, work.path() / "dump.txt");
    expectExit(packed, 0, "pack");
    EXPECT_EQ(packed.out + packed.err, "");
    // The strict check of the round trip: odd offsets, a wrong or short header and trailing bytes
    // must all survive, not just the records.
    EXPECT_EQ(work.get("back.dat"), c.bytes);
  }
}

// The first line of a diff that finds differences. Each later row has the same six columns, with
// the columns of a side left empty when the record is not there.
const std::string DIFF_HEADER =
    "change\tkey\tsection-a\ttext-a\tsection-b\ttext-b\n";

// A kept copy under any name is compared with the store whose name tells
// the kind; two names of two kinds, or names that tell none, are mistakes.
TEST(DiffKinds, AKeptCopyTakesTheKindThatTheOtherNameTells) {
  // One directory serves all the cases and mistakes below, since the commands run in it are all
  // diffs and none of them has an output file.
  WorkDir work;
  work.put("old-starmap.bin", starmapStore({star(1.0, "Alpha")}, {}));
  work.put("data/starmap.bin",
           starmapStore({star(1.0, "Alpha"), star(2.0, "Beta")}, {}));
  work.put("guide.bak", guideStore({note(1.0, "Old note")}, {}));
  work.put("data/guide.bin", guideStore({note(1.0, "New note")}, {}));
  // Holds guide records under a name that tells no kind, so the other argument decides how it is
  // read. Its key and text match the second record of data/starmap.bin, which is why that record
  // yields no row when both are read as starmap stores.
  work.put("wrong.bin", guideStore({note(2.0, "Beta")}, {}));
  work.put("data/INBOX.ZIP", inbox({}, {}));
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
  };
  // The first four cases are two pairs with the arguments swapped: the telling name works on
  // either side, while a and b in the output keep to the order of the arguments. In the last case
  // the 84 bytes make two whole 32-byte records, and the 20 bytes left over make none. Key 0 is
  // then only in b, key 1 only in a, and key 2 is equal.
  const Case cases[] = {
      {{"diff", "old-starmap.bin", "data/starmap.bin"},
       DIFF_HEADER + "only-in-b\t2\t\t\t1\tBeta\n"
                     "total\tonly-in-a 0\tonly-in-b 1\tdiffers 0\n",
       ""},
      {{"diff", "data/starmap.bin", "old-starmap.bin"},
       DIFF_HEADER + "only-in-a\t2\t1\tBeta\t\t\n"
                     "total\tonly-in-a 1\tonly-in-b 0\tdiffers 0\n",
       ""},
      {{"diff", "guide.bak", "data/guide.bin"},
       DIFF_HEADER + "differs\t1\t1\tOld note\t1\tNew note\n"
                     "total\tonly-in-a 0\tonly-in-b 0\tdiffers 1\n",
       ""},
      {{"diff", "data/guide.bin", "guide.bak"},
       DIFF_HEADER + "differs\t1\t1\tNew note\t1\tOld note\n"
                     "total\tonly-in-a 0\tonly-in-b 0\tdiffers 1\n",
       ""},
      // A copy that is plainly of the other kind is compared as a run would
      // read it, with a note: as a starmap store its 84 bytes from byte 4
      // hold the records 2 "Beta" and a cleared one keyed 0.
      {{"diff", "data/starmap.bin", "wrong.bin"},
       DIFF_HEADER + "only-in-b\t0\t\t\t1\t\n"
                     "only-in-a\t1\t1\tAlpha\t\t\n"
                     "total\tonly-in-a 1\tonly-in-b 1\tdiffers 0\n",
       NOTE + "wrong.bin read as a starmap store: its header puts section 2 "
              "at byte 88, not behind whole 32-byte records; it would fit "
              "a guide store\n"},
  };
  for (const Case& c : cases) {
    std::string label = c.arguments[1] + " " + c.arguments[2];
    RunResult result = work.run(c.arguments);
    // Every case here has at least one difference, so status 1 is right throughout, also for the
    // one that prints a note.
    expectExit(result, 1, label);
    EXPECT_EQ(result.out, c.out) << label;
    EXPECT_EQ(result.err, c.err) << label;
  }

  // Mistakes in the arguments end with this pointer to the help; the failures on file contents
  // further down do not have it.
  const std::string hint =
      "\nTry 'starmap-files --help' for more information.\n";
  // The message depends on what the names tell: two different kinds, nothing from either name, or
  // one name that is no store's. The last one quotes only the inbox.
  const std::pair<std::vector<std::string>, std::string> mistakes[] = {
      {{"diff", "data/starmap.bin", "data/guide.bin"},
       "diff compares two stores of the same kind, not a starmap store and a "
       "guide store"},
      {{"diff", "guide.bak", "wrong.bin"},
       "cannot tell a store from the names 'guide.bak' and 'wrong.bin'; use "
       "--as starmap or guide"},
      {{"diff", "old-starmap.bin", "data/INBOX.ZIP"},
       "cannot tell a store from the name 'data/INBOX.ZIP'; use --as starmap "
       "or guide"},
  };
  for (const auto& [arguments, error] : mistakes) {
    RunResult result = work.run(arguments);
    // Status 2 keeps a mistaken call apart from status 1, stores that differ. The first file name
    // serves as the label.
    expectExit(result, 2, arguments[1]);
    EXPECT_EQ(result.out, "") << arguments[1];
    EXPECT_EQ(result.err, "starmap-files: " + error + hint) << arguments[1];
  }
}

// Status 1 means only that the stores differ, also when no record is in
// one store alone: a text, even past its first NUL, or a section.
TEST(DiffStatus, RecordsThatDifferOnlyInTextOrSectionDiffer) {
  struct Case {
    const char* label;
    const char* name;
    std::string a;
    std::string b;
    std::string line;
  };
  // The explicit length 6 keeps the NUL and the x behind it; built from the literal alone, the
  // string would end at "Beta". The dump of that text shows the NUL as \0. In the last case key
  // and text agree and only the section columns differ, 1 against 2.
  const Case cases[] = {
      {"one label changed", "starmap.bin",
       starmapStore({star(1.0, "Alpha"), star(2.0, "Beta")}, {star(3.0, "C")}),
       starmapStore({star(1.0, "Alpha"), star(2.0, "Bet")}, {star(3.0, "C")}),
       "differs\t2\t1\tBeta\t1\tBet\n"},
      {"a label that differs behind its NUL", "starmap.bin",
       starmapStore({star(1.0, std::string("Beta\0x", 6))}, {}),
       starmapStore({star(1.0, "Beta")}, {}),
       "differs\t1\t1\tBeta\\0x\t1\tBeta\n"},
      {"a comment in the other section", "guide.bin",
       guideStore({note(1.0, "Same")}, {}), guideStore({}, {note(1.0, "Same")}),
       "differs\t1\t1\tSame\t2\tSame\n"},
  };
  for (const Case& c : cases) {
    WorkDir work;
    // Both copies keep the telling name in directories of their own, so neither --as nor a note
    // comes into play.
    work.put(std::string("a/") + c.name, c.a);
    work.put(std::string("b/") + c.name, c.b);
    RunResult result = work.run(
        {"diff", std::string("a/") + c.name, std::string("b/") + c.name});
    expectExit(result, 1, c.label);
    EXPECT_EQ(result.out, DIFF_HEADER + c.line +
                              "total\tonly-in-a 0\tonly-in-b 0\tdiffers 1\n")
        << c.label;
    EXPECT_EQ(result.err, "") << c.label;
  }
}

// diff of `a` and old.bin in `work`, whose third read of old.bin fails: a
// failure, status 2, with the OS's reason and no line written.
void expectOldUnreadable(WorkDir& work, const std::string& a) {
  RunOptions options;
  options.arguments = {"diff", a, "old.bin"};
  options.environment = {"LD_PRELOAD=" STARMAP_READ_FAULT_LIBRARY,
                         "STARMAP_READ_FAULT_NAME=old.bin",
                         "STARMAP_READ_FAULT_AFTER=2",
                         "ASAN_OPTIONS=verify_asan_link_order=0"};
  RunResult failed = work.run(options);
  expectExit(failed, 2, "read error");
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err,
            "starmap-files: cannot read old.bin: Input/output error\n");
}

// Every failure of diff is status 2, never the 1 of stores that differ.
TEST(DiffStatus, EveryFailureIsStatusTwo) {
  WorkDir work;
  const std::string store = starmapStore({star(1.0, "Alpha")}, {});
  work.put("data/starmap.bin", store);
  work.put("damaged.bin", withHeader(9, ""));
  work.put("old.bin", store);

  RunResult damaged = work.run({"diff", "damaged.bin", "data/starmap.bin"});
  expectExit(damaged, 2, "damaged copy");
  EXPECT_EQ(damaged.out, "");
  EXPECT_EQ(damaged.err,
            "starmap-files: damaged.bin is damaged: section 2 begins at byte 9 "
            "of a 4-byte file. starmap-merge would not load it.\n");

  if (!tool_runner::runsUnderWine()) {
    expectOldUnreadable(work, "data/starmap.bin");
  }
}

// Stores of 4 MiB or more each have their first passes at once, on two
// threads: the same lines and the same failures as in turn.
TEST(DiffStatus, TwoLargeStoresGiveTheirLinesAndTheirFailures) {
  std::vector<StarmapEntry> records;
  for (int i = 0; i < 140'000; ++i) records.push_back(star(i, "s"));
  const std::string a = starmapStore(records, {star(-1.0, "o")});
  records[5] = star(5, "t");
  const std::string b = starmapStore(records, {star(-1.0, "o")});
  ASSERT_GE(b.size(), std::size_t{4} << 20);
  WorkDir work;
  work.put("a/starmap.bin", a);
  work.put("old.bin", b);
  RunResult result = work.run({"diff", "a/starmap.bin", "old.bin"});
  expectExit(result, 1, "two large stores");
  EXPECT_EQ(result.out, DIFF_HEADER + "differs\t5\t1\ts\t1\tt\n" +
                            "total\tonly-in-a 0\tonly-in-b 0\tdiffers 1\n");
  if (!tool_runner::runsUnderWine()) {
    expectOldUnreadable(work, "a/starmap.bin");
  }
}

TEST(DiffStatus, MemoryRunningOutIsStatusTwo) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the "
                  "limit allows";
#endif
  SKIP_UNDER_WINE("wine itself cannot start under this address space limit");
  // Two equal sparse stores of 32 MiB each (cleared records, the first
  // keyed 1 and the rest 0: section 1 out of order, which diff holds
  // whole), compared under a 16 MiB address space limit.
  WorkDir work;
  constexpr std::uint32_t LENGTH = 4 + (std::uint32_t{1} << 20) * 32;
  for (const char* name : {"a/starmap.bin", "b.bin"}) {
    work.put(name, withHeader(LENGTH, bytesOf({star(1.0, "")})));
    fs::resize_file(work.path() / name, LENGTH);
  }
  RunOptions options;
  options.arguments = {"diff", "a/starmap.bin", "b.bin"};
  RunResult unlimited = work.run(options);
  expectExit(unlimited, 0, "without a limit");
  EXPECT_EQ(unlimited.out + unlimited.err, "");

  options.addressSpaceLimit = std::uint64_t{16} << 20;
  RunResult limited = work.run(options);
  expectExit(limited, 2, "under the limit");
  EXPECT_EQ(limited.out, "");
  EXPECT_EQ(limited.err, "starmap-files: not enough memory\n");
}

// "section-offset auto" puts section 2 behind the listed section 1; a
// written offset that does not fit says which one would.
TEST(PackAuto, ComputesTheSectionOffsetFromTheSection1Lines) {
  struct Case {
    const char* label;
    const char* kind;
    std::string text;
    std::string bytes;
    std::string header;  // the header line of its dump
  };
  // Two records in section 1 give 4 + 2 * 32 = 68; none gives 4, directly behind the header. The
  // index in the second column starts at 0 again in section 2, and the rest line's hex digits
  // become the bytes behind the last record. The guide text also covers a leading comment line and
  // CRLF line ends.
  const Case cases[] = {
      {"starmap, both sections and a rest", "starmap",
       "starmap-files\tstarmap\tsection-offset\tauto\n"
       "1\t0\t1\tAlpha\n1\t1\t2\tBeta\n2\t0\t3\tOld\nrest\t0102\n",
       starmapStore({star(1.0, "Alpha"), star(2.0, "Beta")},
                    {star(3.0, "Old")}) +
           "\x01\x02",
       "starmap-files\tstarmap\tsection-offset\t68\n"},
      {"guide, section 2 only", "guide",
       "# by hand\r\nstarmap-files\tguide\tsection-offset\tauto\r\n"
       "2\t0\t1\tNote\r\n",
       guideStore({}, {note(1.0, "Note")}),
       "starmap-files\tguide\tsection-offset\t4\n"},
  };
  for (const Case& c : cases) {
    WorkDir work;
    work.put("text.txt", c.text);
    RunResult packed = work.run({"pack", "text.txt", "-o", "out.bin"});
    expectExit(packed, 0, c.label);
    EXPECT_EQ(packed.out + packed.err, "") << c.label;
    EXPECT_EQ(work.get("out.bin"), c.bytes) << c.label;
    RunResult dumped = work.run({"dump", "--as", c.kind, "out.bin"});
    // Cuts out the first line with its newline. Without any newline, npos + 1 wraps to 0 and the
    // empty result fails the comparison. The dump must show the computed number, not "auto".
    EXPECT_EQ(dumped.out.substr(0, dumped.out.find('\n') + 1), c.header)
        << c.label;
  }

  WorkDir work;
  // Offset 96 leaves 92 bytes, two whole records and 28 bytes, while the text lists three. Those
  // need 4 + 3 * 32 = 100, the offset the message proposes.
  work.put("text.txt",
           "starmap-files\tstarmap\tsection-offset\t96\n"
           "1\t0\t1\tA\n1\t1\t2\tB\n1\t2\t3\tC\n");
  // Taken once the text is in place, so that the comparison at the end catches an out.bin or any
  // other leftover of the refused pack.
  auto before = work.snapshot();
  RunResult refused =
      work.run({"pack", "-", "-o", "out.bin"}, work.path() / "text.txt");
  expectExit(refused, 1, "a wrong offset");
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "starmap-files: standard input, line 1: section offset 96 gives 2 "
            "records in section 1, the text has 3; 3 records in section 1 "
            "need section offset 100 (or \"auto\"); nothing was written.\n");
  EXPECT_EQ(work.snapshot(), before);
}

}  // namespace
