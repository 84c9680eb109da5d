// End-to-end runs of starmap-files check and preview where two of the run's
// names are one file: they predict the run's stop and write nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tool_runner.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using fixtures::inbox;
using fixtures::star;
using fixtures::starmapStore;
using tool_runner::RunOptions;
using tool_runner::RunResult;

class WorkDir : public tool_runner::WorkDir {
 public:
  RunResult run(const std::string& command) const {
    RunOptions options;
    options.arguments = {command};
    return runBinary(tool_runner::filesBinary(), options);
  }
};

// A store that loads as a starmap store and as a guide store alike: no
// section 1, three starmap records in section 2, which hold one guide
// record and 12 bytes in no record.
const std::string SHARED_STORE = starmapStore(
    {}, {star(10.0, "Ten"), star(20.0, "Twenty"), star(30.0, "Thirty")});

const std::string AS_STARMAP =
    "data\\starmap.bin: sound\n"
    "  section 1: 0 records, 0 cleared, 0 keyed \"Removed:\"\n"
    "  section 2: 3 records, 0 cleared, 0 keyed \"Removed:\"\n"
    "  bytes in no record: 0\n";
const std::string AS_GUIDE =
    "data\\guide.bin: sound\n"
    "  section 1: 0 records, 0 cleared, 0 keyed \"Removed:\"\n"
    "  section 2: 1 record, 0 cleared, 0 keyed \"Removed:\"\n"
    "  bytes in no record: 12\n";
// The inbox: two new labels.
const std::string INBOX_LINES =
    "data\\INBOX.ZIP: complete\n"
    "  starmap items: 2\n"
    "  guide marker: at byte 72\n"
    "  guide items: 0\n"
    "  ignored tail bytes: 0\n";
// A store read as the inbox: its header word, then NUL bytes.
const std::string STORE_AS_INBOX =
    "data\\INBOX.ZIP: wrong header \"\\x04\", so nothing "
    "after it is read\n"
    "  bytes not read: 92\n";

enum class Link { HARD, SYMBOLIC };

TEST(CheckSameFile, StoresThatAreOneFileOrAStoreThatIsTheInboxPredictTheStop) {
  struct Case {
    const char* target;
    const char* name;
    std::string report;
  };
  const Case cases[] = {
      {"starmap.bin", "guide.bin",
       AS_STARMAP + AS_GUIDE + INBOX_LINES +
           "A run would stop with \"data\\guide.bin is the same file as "
           "data\\starmap.bin. Nothing was saved.\" and save nothing.\n"},
      {"starmap.bin", "INBOX.ZIP",
       AS_STARMAP + AS_GUIDE + STORE_AS_INBOX +
           "A run would stop with \"data\\inbox.zip is the same file as "
           "data\\starmap.bin. Nothing was saved.\" and save nothing.\n"},
      {"guide.bin", "INBOX.ZIP",
       AS_STARMAP + AS_GUIDE + STORE_AS_INBOX +
           "A run would stop with \"data\\inbox.zip is the same file as "
           "data\\guide.bin. Nothing was saved.\" and save nothing.\n"},
  };
  for (const Case& c : cases) {
    for (Link link : {Link::HARD, Link::SYMBOLIC}) {
      std::string label = std::string(c.name) +
                          (link == Link::HARD ? " as a hard link to "
                                              : " as a symbolic link to ") +
                          c.target;
      WorkDir work;
      work.put("data/starmap.bin", SHARED_STORE);
      work.put("data/guide.bin", SHARED_STORE);
      work.put("data/INBOX.ZIP",
               inbox({star(2.0, "Two"), star(3.0, "Three")}));
      fs::path data = work.path() / "data";
      fs::remove(data / c.name);
      if (link == Link::HARD) {
        fs::create_hard_link(data / c.target, data / c.name);
      } else {
        fs::create_symlink(c.target, data / c.name);
      }
      auto before = work.snapshot();

      RunResult checked = work.run("check");
      RunResult previewed = work.run("preview");

      EXPECT_TRUE(checked.end.exited && checked.end.status == 1)
          << label << ": " << tool_runner::describe(checked.end);
      EXPECT_EQ(checked.out, c.report) << label;
      EXPECT_EQ(checked.err, "") << label;
      std::string ending = c.report.substr(c.report.rfind("A run would"));
      EXPECT_EQ(previewed.out.substr(previewed.out.find('\n') + 1),
                "end\t" + ending)
          << label;
      EXPECT_TRUE(previewed.end.exited && previewed.end.status == 1) << label;
      EXPECT_EQ(work.snapshot(), before) << label;
    }
  }
}

}  // namespace
