// runInParts and BackgroundWork: threads, and the calling thread in their
// place.
#include "store/parallel.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/fault_seam.h"

namespace {

// A thread for `body`, on which the termination signals never arrive.
// Throws std::system_error (or std::bad_alloc) when
// none can be had, as does std::thread; so does a test build while the
// fault seam refuses threads.
template <typename Body>
std::thread startThread(Body&& body) {
#if defined(STARMAP_FAULT_SEAM)
  if (fault_seam::noThreads()) {
    throw std::system_error(
        std::make_error_code(std::errc::resource_unavailable_try_again));
  }
#endif
  // Born with the termination signals held back, which stay the main
  // thread's to take.
  std::thread thread;
  platform::startHoldingSignals(
      [&] { thread = std::thread(std::forward<Body>(body)); });
  return thread;
}

}  // namespace

void runInParts(std::size_t parts, std::size_t threads,
                const std::function<void(std::size_t)>& work) {
  if (threads > parts) threads = parts;
  if (threads <= 1) {
    for (std::size_t part = 0; part < parts; ++part) work(part);
    return;
  }
  struct Share {
    std::thread thread;
    std::exception_ptr threw;
  };
  std::vector<Share> share(threads);
  auto runShare = [&work, &share, parts, threads](std::size_t t) {
    try {
      for (std::size_t part = t; part < parts; part += threads) work(part);
    } catch (...) {
      share[t].threw = std::current_exception();
    }
  };
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      share[t].thread = startThread([&runShare, t] { runShare(t); });
    } catch (...) {
      runShare(t);  // no thread: this share here, in turn
    }
  }
  runShare(0);
  for (Share& s : share) {
    if (s.thread.joinable()) s.thread.join();
  }
  for (Share& s : share) {
    if (s.threw) std::rethrow_exception(s.threw);
  }
}

std::size_t processorsUpTo(std::size_t most) {
  std::size_t count = std::max(1U, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, std::min(count, most));
}

BackgroundWork::~BackgroundWork() {
  if (thread_.joinable()) thread_.join();
}

void BackgroundWork::start(std::function<void()> work) {
  work_ = std::move(work);
  threw_ = nullptr;
  try {
    thread_ = startThread([this] {
      try {
        work_();
      } catch (...) {
        threw_ = std::current_exception();
      }
    });
  } catch (...) {
    // No thread: the work waits for join, on the caller.
  }
}

void BackgroundWork::join() {
  if (thread_.joinable()) {
    thread_.join();
    work_ = nullptr;
    if (threw_) std::rethrow_exception(std::exchange(threw_, nullptr));
    return;
  }
  // No thread: the work runs here, and what it throws reaches the caller
  // directly.
  std::function<void()> work = std::move(work_);
  work_ = nullptr;
  if (work) work();
}
