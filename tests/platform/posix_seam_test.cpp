// The POSIX layer's own failure paths through the fault seam: early
// writeback, a taken temporary name, owners kept, a type that cannot be
// seen first, an interrupted truncation, positioned reads, the signals
// of a replacement and those of the threads beside the main one. The Windows
// layer has none of these calls.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/fault_seam.h"
#include "store/parallel.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_scratch.h"

using starmap::Status;

using fault_seam::Call;
using fixtures::MemoryScratch;
namespace fs = std::filesystem;

namespace {

// The number (from 1) of each call of `kind` among `kinds`, from `from` on.
std::vector<std::uint64_t> callsOf(const std::vector<Call>& kinds, Call kind,
                                   std::size_t from = 0) {
  std::vector<std::uint64_t> numbers;
  for (std::size_t i = from; i < kinds.size(); ++i)
    if (kinds[i] == kind) numbers.push_back(i + 1);
  return numbers;
}

// Replaces `target` by `bytes` under `plan`, in pieces of `piece` bytes.
Status replaceUnder(const std::string& target, const std::string& bytes,
                    const fault_seam::Plan& plan,
                    std::size_t piece = std::string::npos) {
  fault_seam::arm(plan);
  platform::Replacement replacement;
  Status result = platform::beginNativeReplace(target, replacement);
  for (std::size_t at = 0; result.ok() && at < bytes.size(); at += piece)
    result = platform::writeAll(replacement.file, bytes.data() + at,
                                std::min(piece, bytes.size() - at));
  if (result.ok()) result = platform::commitReplace(replacement);
  fault_seam::disarm();
  return result;
}

}  // namespace

// A large replacement starts the device write of each full block early;
// where that fails or is interrupted, the replacement goes on all the
// same, and the final sync makes every byte durable.
TEST(FaultSeam, AReplacementWhoseEarlyWritebackFailsIsStillWhole) {
  MemoryScratch scratch;
  const std::string target = (scratch.path() / "store.bin").string();
  fixtures::writeFile(target, "old");
  std::string bytes(20 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 7 + i / 4096);
  ASSERT_TRUE(replaceUnder(target, bytes, {}, 3 << 20).ok());
  ASSERT_EQ(fixtures::readFile(target), bytes);
  // Every sync but the last two (the file's and its directory's) is an
  // early writeback.
  std::vector<std::uint64_t> syncs =
      callsOf(fault_seam::callKinds(), Call::SYNC);
  ASSERT_GE(syncs.size(), 4U);
  syncs.resize(syncs.size() - 2);
  for (std::uint64_t call : syncs) {
    for (int error : {EIO, EINTR}) {
      fixtures::writeFile(target, "old");
      fault_seam::Plan plan;
      plan.failCall = call;
      plan.error = error;
      Status result = replaceUnder(target, bytes, plan, 3 << 20);
      std::string label =
          "call " + std::to_string(call) + ", " + std::strerror(error);
      EXPECT_TRUE(fault_seam::fired()) << label;
      EXPECT_TRUE(result.ok()) << label << ": " << result.detail;
      EXPECT_TRUE(fixtures::readFile(target) == bytes) << label;
      EXPECT_EQ(fixtures::listNames(scratch.path()),
                std::vector<std::string>{"store.bin"})
          << label;
    }
  }
}

// The first temporary name may be taken (by a run that was killed): the
// replacement is made under another one, and only the target remains.
TEST(FaultSeam, AReplacementWhoseTemporaryNameIsTakenTriesAnother) {
  MemoryScratch scratch;
  const std::string target = (scratch.path() / "store.bin").string();
  fixtures::writeFile(target, "old");
  ASSERT_TRUE(replaceUnder(target, "new", {}).ok());
  std::vector<std::uint64_t> opens =
      callsOf(fault_seam::callKinds(), Call::OPEN);
  ASSERT_FALSE(opens.empty());
  fault_seam::Plan plan;
  plan.failCall = opens[0];
  plan.error = EEXIST;
  fixtures::writeFile(target, "old");
  Status result = replaceUnder(target, "newer", plan);
  ASSERT_TRUE(fault_seam::fired());
  EXPECT_TRUE(result.ok()) << result.detail;
  EXPECT_EQ(fixtures::readFile(target), "newer");
  EXPECT_EQ(fixtures::listNames(scratch.path()),
            std::vector<std::string>{"store.bin"});
}

// A replaced file keeps its owner and group where the run may give them
// (as root), also when they are not the run's own.
TEST(FaultSeam, AReplacedFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  MemoryScratch scratch;
  const std::string target = (scratch.path() / "store.bin").string();
  constexpr uid_t OTHER = 54321;
  struct Case {
    const char* label;
    uid_t owner;
    gid_t group;
  };
  const Case cases[] = {{"another owner", OTHER, ::getegid()},
                        {"another group", ::geteuid(), OTHER}};
  for (const Case& c : cases) {
    fixtures::writeFile(target, "old");
    ASSERT_EQ(::chown(target.c_str(), c.owner, c.group), 0) << c.label;
    ASSERT_TRUE(replaceUnder(target, "new", {}).ok()) << c.label;
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0) << c.label;
    EXPECT_EQ(info.st_uid, c.owner) << c.label;
    EXPECT_EQ(info.st_gid, c.group) << c.label;
    EXPECT_EQ(fixtures::readFile(target), "new") << c.label;
  }
}

// A store path whose type cannot be looked at first is still refused by
// the open descriptor's own type when it is no regular file.
TEST(FaultSeam, AnOpenRefusesWhatIsNoFileEvenWhenItsTypeCannotBeSeenFirst) {
  MemoryScratch scratch;
  const fs::path fifo = scratch.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    int refusal;
  };
  const Case cases[] = {{scratch.path(), EISDIR}, {fifo, EINVAL}};
  for (const Case& c : cases) {
    fault_seam::Plan plan;
    plan.failCall = 1;  // the look at the path's type
    plan.error = EIO;
    fault_seam::arm(plan);
    platform::File file;
    Status result = platform::openNativeForReading(c.path.string(), file);
    fault_seam::disarm();
    ASSERT_TRUE(fault_seam::fired()) << c.path;
    EXPECT_EQ(fault_seam::callKinds()[0], Call::QUERY) << c.path;
    EXPECT_EQ(result.detail, std::strerror(c.refusal)) << c.path;
    EXPECT_FALSE(file.isOpen()) << c.path;
  }
}

// The truncation of a log that is created or emptied is retried when
// interrupted; when it fails, the file is neither emptied nor kept open.
TEST(FaultSeam, ALogIsEmptiedThoughItsTruncationIsInterrupted) {
  MemoryScratch scratch;
  const std::string log = (scratch.path() / "labels.log").string();
  fixtures::writeFile(log, "old lines\r\n");
  fault_seam::arm({});
  {
    platform::File file;
    ASSERT_TRUE(platform::createOrTruncateNative(log, file).ok());
  }
  // The truncation is the last call before the file is handed over.
  std::vector<std::uint64_t> queries =
      callsOf(fault_seam::callKinds(), Call::QUERY);
  ASSERT_FALSE(queries.empty());
  for (int error : {EINTR, EIO}) {
    fixtures::writeFile(log, "old lines\r\n");
    fault_seam::Plan plan;
    plan.failCall = queries.back();
    plan.error = error;
    fault_seam::arm(plan);
    platform::File file;
    Status result = platform::createOrTruncateNative(log, file);
    fault_seam::disarm();
    ASSERT_TRUE(fault_seam::fired()) << std::strerror(error);
    if (error == EINTR) {
      EXPECT_TRUE(result.ok()) << result.detail;
      EXPECT_TRUE(file.isOpen());
      EXPECT_EQ(fixtures::readFile(log), "");
    } else {
      EXPECT_EQ(result.detail, std::strerror(EIO));
      EXPECT_FALSE(file.isOpen());
      EXPECT_EQ(fixtures::readFile(log), "old lines\r\n");
    }
  }
}

// A positioned read that meets the end of the file delivers what there is
// and says how much: the end is no error.
TEST(PosixLayer, APositionedReadStopsAtTheEndOfTheFile) {
  MemoryScratch scratch;
  const std::string path = (scratch.path() / "short.bin").string();
  fixtures::writeFile(path, "abcdef");
  platform::File file;
  ASSERT_TRUE(platform::openNativeForReading(path, file).ok());
  char buffer[10] = {};
  std::size_t got = 99;
  Status result = platform::readFullyAt(file, 2, buffer, sizeof buffer, got);
  EXPECT_TRUE(result.ok()) << result.detail;
  EXPECT_EQ(std::string(buffer, got), "cdef");
}

// A termination signal that the run was started with ignored (nohup, a
// background job) stays ignored while a replacement is in progress: it
// would not have ended the run. The others remove the temporary file, and
// every handler is put back once the replacement is done.
TEST(PosixLayer, ASignalIgnoredAtTheStartStaysIgnoredDuringAReplacement) {
  MemoryScratch scratch;
  const std::string target = (scratch.path() / "store.bin").string();
  fixtures::writeFile(target, "old");
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &saved), 0);
  auto handlerOf = [](int sig) {
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    return now.sa_handler;
  };
  void (*const termBefore)(int) = handlerOf(SIGTERM);
  {
    platform::Replacement replacement;
    ASSERT_TRUE(platform::beginNativeReplace(target, replacement).ok());
    EXPECT_EQ(handlerOf(SIGHUP), SIG_IGN);
    EXPECT_NE(handlerOf(SIGTERM), termBefore);
    ASSERT_TRUE(platform::writeAll(replacement.file, "new", 3).ok());
    ASSERT_TRUE(platform::commitReplace(replacement).ok());
  }
  EXPECT_EQ(handlerOf(SIGHUP), SIG_IGN);
  EXPECT_EQ(handlerOf(SIGTERM), termBefore);
  EXPECT_EQ(fixtures::readFile(target), "new");
  ::sigaction(SIGHUP, &saved, nullptr);
}

// Every thread the tool starts beside the main one holds the termination
// signals back for its whole life, so that they reach the main thread,
// whose clean-up knows every temporary file; the starting thread's own
// mask is as it was.
TEST(PosixLayer, AThreadBesideTheMainOneNeverTakesATerminationSignal) {
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &before), 0);
  auto allHeld = [](const sigset_t& set) {
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
      if (sigismember(&set, sig) != 1) return false;
    return true;
  };
  sigset_t inBackground;
  BackgroundWork work;
  work.start([&] { ::pthread_sigmask(SIG_BLOCK, nullptr, &inBackground); });
  work.join();
  EXPECT_TRUE(allHeld(inBackground));
  sigset_t inParts[2];
  runInParts(2, 2, [&](std::size_t part) {
    ::pthread_sigmask(SIG_BLOCK, nullptr, &inParts[part]);
  });
  EXPECT_TRUE(allHeld(inParts[1]));  // part 1 runs on a thread of its own
  sigset_t after;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
    EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
}
