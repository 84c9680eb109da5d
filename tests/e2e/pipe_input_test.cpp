// starmap-files reading a pipe whose writer has nothing to give yet: the
// read waits for the bytes instead of failing or taking the pipe as empty.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tool_runner.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using fixtures::inbox;
using fixtures::note;
using fixtures::star;
using tool_runner::RunOptions;
using tool_runner::RunResult;

const std::string INBOX =
    inbox({star(2.0, "Two"), star(3.0, "Three")}, {note(2.0, "Second")});

RunResult runFiles(const fs::path& dir, std::vector<std::string> arguments,
                   RunOptions options = {}) {
  options.arguments = std::move(arguments);
  options.timeout = 5s;
  return tool_runner::runTool(tool_runner::filesBinary(), dir, options);
}

// True when a starmap-files process holds the file `target` open on a
// descriptor of its own (above standard error) and sleeps: it opened
// /dev/stdin and waits in its read.
bool toolWaitsOn(const fs::path& target) {
  struct stat wanted {};
  if (::stat(target.c_str(), &wanted) != 0) return false;
  std::error_code error;
  for (const fs::directory_entry& process :
       fs::directory_iterator("/proc", error)) {
    std::string pid = process.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm;
    std::getline(std::ifstream(process.path() / "comm"), comm);
    if (comm != "starmap-files") continue;
    bool holds = false;
    for (const fs::directory_entry& fd :
         fs::directory_iterator(process.path() / "fd", error)) {
      struct stat info {};
      std::string name = fd.path().filename();
      if (name.size() == 1 && name[0] <= '2') continue;
      if (::stat(fd.path().c_str(), &info) == 0 &&
          info.st_dev == wanted.st_dev && info.st_ino == wanted.st_ino) {
        holds = true;
      }
    }
    std::string stat;
    std::getline(std::ifstream(process.path() / "stat"), stat);
    std::size_t end = stat.rfind(')');
    if (holds && end != std::string::npos && end + 2 < stat.size() &&
        stat[end + 2] == 'S') {
      return true;
    }
  }
  return false;
}

// The pipe on standard input has a writer from the start, but its bytes
// come only once the tool is blocked reading: a descriptor left
// non-blocking would read "no data yet" as a failure.
TEST(PipeInput, DumpWaitsForAWriterThatWritesAfterTheReadBegan) {
  SKIP_UNDER_WINE("a FIFO is not a Windows name");
  fixtures::ScratchDir dir;
  fixtures::writeFile(dir / "inbox.zip", INBOX);
  RunResult fromFile = runFiles(dir.path(), {"dump", "inbox.zip"});
  ASSERT_TRUE(fromFile.end.exited) << tool_runner::describe(fromFile.end);
  ASSERT_EQ(fromFile.end.status, 0) << fromFile.err;

  const fs::path pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  bool sawWait = false;
  std::thread writer([&] {
    int fd = ::open(pipe.c_str(), O_WRONLY);
    if (fd < 0) return;
    // The tool that never waits ends meanwhile: nothing is written then,
    // so no write meets a pipe without a reader.
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!(sawWait = toolWaitsOn(pipe)) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    if (sawWait) {
      // In two parts, the second once the tool waits again.
      std::size_t half = INBOX.size() / 2;
      (void)!::write(fd, INBOX.data(), half);
      std::this_thread::sleep_for(50ms);
      (void)!::write(fd, INBOX.data() + half, INBOX.size() - half);
    }
    ::close(fd);
  });
  RunOptions options;
  options.standardInput = pipe;
  RunResult fromPipe =
      runFiles(dir.path(), {"dump", "/dev/stdin", "--as", "inbox"}, options);
  writer.join();
  EXPECT_TRUE(sawWait) << "the tool never waited on the pipe";
  EXPECT_TRUE(fromPipe.end.exited) << tool_runner::describe(fromPipe.end);
  EXPECT_EQ(fromPipe.end.status, 0);
  EXPECT_EQ(fromPipe.err, "");
  EXPECT_EQ(fromPipe.out, fromFile.out);
}

}  // namespace
