// End-to-end runs of starmap-files whose memory runs out outside diff, which
// tells its own: the companion's last-resort catch reports it with status 1
// and the command writes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tool_runner.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using fixtures::withHeader;
using tool_runner::RunOptions;
using tool_runner::RunResult;

TEST(FilesLastResort, MemoryRunningOutInDumpOrPackIsStatusOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the "
                  "limit allows";
#endif
  SKIP_UNDER_WINE("wine itself cannot start under this address space limit");
  // A sparse store and a sparse text of 32 MiB each, read whole under a
  // 16 MiB address space limit.
  tool_runner::WorkDir work;
  constexpr std::uint32_t LENGTH = 4 + (std::uint32_t{1} << 20) * 32;
  work.put("starmap.bin", withHeader(LENGTH, ""));
  fs::resize_file(work.path() / "starmap.bin", LENGTH);
  work.put("big.txt", "");
  fs::resize_file(work.path() / "big.txt", LENGTH);
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"dump", {"dump", "starmap.bin"}},
      {"pack", {"pack", "big.txt", "-o", "packed.bin"}},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.arguments = c.arguments;
    options.addressSpaceLimit = std::uint64_t{16} << 20;
    RunResult got = work.runBinary(tool_runner::filesBinary(), options);
    EXPECT_TRUE(got.end.exited)
        << c.label << ": " << tool_runner::describe(got.end);
    EXPECT_EQ(got.end.status, 1) << c.label;
    EXPECT_EQ(got.out, "") << c.label;
    EXPECT_EQ(got.err, "starmap-files: not enough memory\n") << c.label;
  }
  EXPECT_FALSE(fs::exists(work.path() / "packed.bin"));
}

}  // namespace
