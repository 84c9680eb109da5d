// Tests of the thread helper: every part once, on the threads allowed,
// the calling thread in place of a thread refused, exceptions carried.
#include "store/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/threads_refused.h"

namespace {

using unit::ThreadsRefused;

struct PartsCase {
  std::size_t parts;
  std::size_t threads;
};

const PartsCase PARTS_CASES[] = {{0, 4}, {1, 4}, {2, 2}, {4, 4},
                                 {7, 3}, {5, 1}, {3, 0}, {2, 8}};

std::string label(const PartsCase& c, bool refused) {
  return std::to_string(c.parts) + " parts on " + std::to_string(c.threads) +
         (refused ? " threads, all refused" : " threads");
}

// Each part runs once; part k on the thread of part k % threads, part 0's
// being the caller; with threads refused all of them on the caller.
TEST(RunInParts, RunsEachPartOnceOnTheThreadOfItsShare) {
  for (bool refused : unit::threadModes()) {
    for (const PartsCase& c : PARTS_CASES) {
      ThreadsRefused guard(refused);
      std::vector<std::thread::id> ranOn(c.parts);
      std::vector<int> runs(c.parts, 0);
      runInParts(c.parts, c.threads, [&](std::size_t part) {
        ranOn[part] = std::this_thread::get_id();
        ++runs[part];
      });
      const std::size_t used =
          std::max<std::size_t>(1, std::min(c.parts, c.threads));
      std::set<std::thread::id> distinct;
      for (std::size_t part = 0; part < c.parts; ++part) {
        EXPECT_EQ(runs[part], 1) << label(c, refused) << ", part " << part;
        distinct.insert(ranOn[part]);
        if (refused || part % used == 0) {
          EXPECT_EQ(ranOn[part], std::this_thread::get_id())
              << label(c, refused) << ", part " << part;
        } else {
          EXPECT_NE(ranOn[part], std::this_thread::get_id())
              << label(c, refused) << ", part " << part;
          EXPECT_EQ(ranOn[part], ranOn[part % used])
              << label(c, refused) << ", part " << part;
        }
      }
      EXPECT_EQ(distinct.size(), refused || c.parts == 0
                                     ? std::min<std::size_t>(c.parts, 1)
                                     : used)
          << label(c, refused);
    }
  }
}

// An exception of a part reaches the caller only after every other part
// has finished; of several, the one of the lowest numbered thread.
TEST(RunInParts, CarriesAnExceptionToTheCallerAfterAllParts) {
  for (bool refused : unit::threadModes()) {
    ThreadsRefused guard(refused);
    std::atomic<int> finished{0};
    try {
      runInParts(4, 4, [&finished](std::size_t part) {
        if (part == 1 || part == 3) {
          throw std::runtime_error("part " + std::to_string(part));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++finished;
      });
      ADD_FAILURE() << "nothing thrown, refused " << refused;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "part 1") << "refused " << refused;
    }
    EXPECT_EQ(finished, 2) << "refused " << refused;
  }
}

TEST(BackgroundWork, RunsBesideTheCallerUntilJoined) {
  std::atomic<bool> release{false};
  std::thread::id ranOn;
  BackgroundWork work;
  work.start([&] {
    while (!release) std::this_thread::yield();
    ranOn = std::this_thread::get_id();
  });
  release = true;  // would never end on the caller's own thread
  work.join();
  EXPECT_NE(ranOn, std::this_thread::get_id());
}

// Without a thread the work waits for the join and runs there, on the
// caller; without a join it is dropped.
TEST(BackgroundWork, WithoutAThreadRunsAtTheJoin) {
#if !defined(STARMAP_FAULT_SEAM)
  GTEST_SKIP() << "threads are refused only through the fault seam";
#endif
  ThreadsRefused guard;
  int runs = 0;
  std::thread::id ranOn;
  {
    BackgroundWork work;
    work.start([&] {
      ++runs;
      ranOn = std::this_thread::get_id();
    });
    EXPECT_EQ(runs, 0) << "not before the join";
    work.join();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    work.join();
    EXPECT_EQ(runs, 1) << "a second join runs nothing";
  }
  {
    BackgroundWork dropped;
    dropped.start([&] { ++runs; });
  }
  EXPECT_EQ(runs, 1) << "never joined, never run";
}

TEST(BackgroundWork, RethrowsAtTheJoin) {
  for (bool refused : unit::threadModes()) {
    ThreadsRefused guard(refused);
    BackgroundWork work;
    work.start([] { throw std::runtime_error("from the work"); });
    EXPECT_THROW(work.join(), std::runtime_error) << "refused " << refused;
    EXPECT_NO_THROW(work.join()) << "refused " << refused;
  }
}

// The destructor waits for work that has a thread, so that what the work
// refers to may end with the caller's scope.
TEST(BackgroundWork, DestructorWaitsForARunningThread) {
  std::atomic<bool> done{false};
  {
    BackgroundWork work;
    work.start([&done] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      done = true;
    });
  }
  EXPECT_TRUE(done);
}

}  // namespace
