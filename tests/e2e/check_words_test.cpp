// check and preview as a new user meets them, through the real binary: the
// paths a missing file was looked for at, the data directory given for DIR,
// and an item counted on both axes, what becomes of it and what it does to
// section 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tool_runner.h"
#include "tests/support/work_dir.h"

namespace {

using fixtures::guideStore;
using fixtures::inbox;
using fixtures::note;
using fixtures::star;
using fixtures::starmapStore;
using tool_runner::RunOptions;
using tool_runner::RunResult;
using tool_runner::WorkDir;

const std::string STARMAP = starmapStore({star(1.0, "Alpha")});
const std::string GUIDE = guideStore({note(1.0, "First note")});

RunResult runFiles(const WorkDir& work, const std::string& where,
                   const std::vector<std::string>& arguments) {
  RunOptions options;
  options.arguments = arguments;
  return tool_runner::runTool(tool_runner::filesBinary(), work.path() / where,
                              options);
}

// A native path as the binary under test spells it, given with '/'.
std::string native(std::string path) {
  if (tool_runner::runsUnderWine()) {
    std::replace(path.begin(), path.end(), '/', '\\');
  }
  return path;
}

std::string missing(const std::string& path, const std::string& tried) {
  return path + ": missing (tried " + native(tried) + ")\n";
}

const std::string STOP =
    "A run would stop with \"Missing data\\starmap.bin.\" and save "
    "nothing.\n";

// The data directory given for DIR, or entered: check says where it looked
// and names the directory to check instead; a run would not save.
TEST(CheckWords, TheDataDirectoryGivenForDirPointsToItsParent) {
  struct Case {
    const char* label;
    const char* where;  // the working directory of check, under the scratch
    std::vector<std::string> arguments;
    const char* storesIn;
    std::vector<const char*> stores;
    std::string out;
  };
  const std::string under = "data/data/";
  const Case cases[] = {
      {"check data",
       "",
       {"check", "data"},
       "data/",
       {"starmap.bin", "guide.bin"},
       missing("data\\starmap.bin", under + "starmap.bin") +
           missing("data\\guide.bin", under + "guide.bin") +
           missing("data\\INBOX.ZIP", under + "INBOX.ZIP") + STOP +
           "data holds starmap.bin and guide.bin but no data directory: check "
           "DIR wants the directory that holds data; try \"starmap-files "
           "check .\".\n"},
      {"check in data, the guide store alone",
       "data",
       {"check"},
       "data/",
       {"guide.bin"},
       missing("data\\starmap.bin", "data/starmap.bin") +
           missing("data\\guide.bin", "data/guide.bin") +
           missing("data\\INBOX.ZIP", "data/INBOX.ZIP") + STOP +
           "The working directory holds guide.bin but no data directory: "
           "check DIR wants the directory that holds data; try "
           "\"starmap-files check ..\".\n"},
      {"check shop/data",
       "",
       {"check", native("shop/data")},
       "shop/data/",
       {"starmap.bin", "guide.bin"},
       missing("data\\starmap.bin", "shop/data/data/starmap.bin") +
           missing("data\\guide.bin", "shop/data/data/guide.bin") +
           missing("data\\INBOX.ZIP", "shop/data/data/INBOX.ZIP") + STOP +
           native("shop/data") +
           " holds starmap.bin and guide.bin but no data directory: check "
           "DIR wants the directory that holds data; try \"starmap-files "
           "check " +
           native("shop/data/..") + "\".\n"},
  };
  for (const Case& c : cases) {
    WorkDir work;
    for (const char* store : c.stores) {
      work.put(std::string(c.storesIn) + store,
               std::string(store) == "guide.bin" ? GUIDE : STARMAP);
    }
    const auto before = work.snapshot();
    RunResult result = runFiles(work, c.where, c.arguments);
    EXPECT_TRUE(result.end.exited && result.end.status == 1)
        << c.label << ": " << tool_runner::describe(result.end);
    EXPECT_EQ(result.out, c.out) << c.label;
    EXPECT_EQ(result.err, "") << c.label;
    EXPECT_EQ(work.snapshot(), before) << c.label;
  }
}

// A file found under another spelling and one not found are both named by
// the native path, under the DIR given: on Linux the lookup's spelling of
// the directories found, and the name as spelled where nothing matched.
TEST(CheckWords, MissingFilesNameThePathTriedUnderDir) {
  WorkDir work;
  work.put("shop/Data/Guide.BIN", GUIDE);
  work.put("shop/Data/INBOX.ZIP", inbox({star(2.0, "Two")}));
  RunResult result = runFiles(work, "", {"check", "shop"});
  EXPECT_TRUE(result.end.exited && result.end.status == 1)
      << tool_runner::describe(result.end);
  const bool wine = tool_runner::runsUnderWine();
  auto found = [&](const std::string& path, const std::string& as) {
    return wine ? path : path + " (found as " + as + ")";
  };
  EXPECT_EQ(result.out,
            missing("data\\starmap.bin",
                    wine ? "shop/data/starmap.bin" : "shop/Data/starmap.bin") +
                found("data\\guide.bin", "shop/Data/Guide.BIN") +
                ": sound\n"
                "  section 1: 1 record, 0 cleared, 0 keyed \"Removed:\"\n"
                "  section 2: 0 records, 0 cleared, 0 keyed \"Removed:\"\n"
                "  bytes in no record: 0\n" +
                found("data\\INBOX.ZIP", "shop/Data/INBOX.ZIP") +
                ": complete\n"
                "  starmap items: 1\n"
                "  guide marker: at byte 40\n"
                "  guide items: 0\n"
                "  ignored tail bytes: 0\n" +
                STOP);
  EXPECT_EQ(result.err, "");
}

// One item supersedes a section-2 record and is added, another supersedes
// one and is a duplicate, a third lands on a record it found cleared: each
// is counted once for what becomes of it and once for what it does to
// section 2, in check and in preview alike.
TEST(CheckWords, AnItemThatSupersedesARecordIsAlsoAddedOrADuplicate) {
  WorkDir work;
  work.put("data/starmap.bin",
           starmapStore({star(1.0, "Alpha"), star(20.0, "Twenty")},
                        {star(10.0, "Old ten"), star(20.0, "Twenty"),
                         star(30.0, "Thirty")}));
  work.put("data/guide.bin", GUIDE);
  work.put("data/INBOX.ZIP", inbox({star(10.0, "Ten"),     // replaced, added
                                    star(20.0, "Twenty"),  // confirmed, dup
                                    star(30.0, "Thirty"),  // confirmed, added
                                    star(10.0, "Ten again")}));  // dropped
  RunResult check = runFiles(work, "", {"check"});
  EXPECT_TRUE(check.end.exited && check.end.status == 0) << check.err;
  const std::string work1 =
      "A run would import the whole inbox and save both stores.\n"
      "  labels added: 2\n"
      "  duplicates (key already in section 1): 1 (all with the same label, "
      "not logged)\n"
      "  dropped (section-2 record already cleared): 1 (not shown by the "
      "run)\n"
      "  section-2 labels superseded (by labels added or duplicates): 3 (1 "
      "replaced with another label, shown by the run; 2 confirmed with the "
      "same label, not shown)\n"
      "  comments added: 0\n"
      "  duplicate comments (already in section 1): 0\n"
      "  section-2 comments cleared: 0\n"
      "  records the save would leave out: 3 of starmap section 2, 0 of guide "
      "section 2\n";
  EXPECT_TRUE(check.out.ends_with(work1)) << check.out;

  RunResult preview = runFiles(work, "", {"preview"});
  EXPECT_TRUE(preview.end.exited && preview.end.status == 0) << preview.err;
  EXPECT_EQ(preview.out,
            "item\tindex\tkey\ttext\tsection-2\tsection-2-text\toutcome\t"
            "section-1-text\tshown\n"
            "starmap\t0\t10\tTen\treplaced\tOld ten\tadded\t\t"
            "console,labels.log\n"
            "starmap\t1\t20\tTwenty\tconfirmed\tTwenty\tduplicate\tTwenty\t"
            "none\n"
            "starmap\t2\t30\tThirty\tconfirmed\tThirty\tadded\t\tlabels.log\n"
            "starmap\t3\t10\tTen again\talready cleared\tOld ten\tdropped\t\t"
            "none\n"
            "starmap-store\t\t10\tOld ten\tleft out at save\tsuperseded by the "
            "inbox\t\t\tnone\n"
            "starmap-store\t\t20\tTwenty\tleft out at save\tsuperseded by the "
            "inbox\t\t\tnone\n"
            "starmap-store\t\t30\tThirty\tleft out at save\tsuperseded by the "
            "inbox\t\t\tnone\n"
            "end\tA run would import the whole inbox and save both stores.\n");
  EXPECT_EQ(preview.err, "");
}

}  // namespace
