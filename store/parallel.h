// The one way the tool runs work beside the calling thread: in parts on up
// to k threads, or started now and joined later. When no thread can be had
// the calling thread does the work itself, with the same result.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <thread>

// Runs work(0) to work(parts - 1), each exactly once, on up to `threads`
// threads counting the caller: thread t (the caller is 0) runs parts t,
// t + threads, t + 2 * threads ... in that order. Returns when every part
// has finished. A thread that cannot be started (std::system_error, or
// std::bad_alloc for its state) leaves its parts to the caller, which runs
// them at once, in turn. An exception thrown by a part ends the parts of
// its thread; once every thread has finished, the exception of the lowest
// numbered thread that threw is rethrown to the caller. With `threads` 1 (or
// 0, or one part) no thread is started.
// Requires: the parts touch nothing in common that any of them writes; none
// writes the console, a log or a store file.
void runInParts(std::size_t parts, std::size_t threads,
                const std::function<void(std::size_t)>& work);

// The processors of this machine, at most `most` and at least 1: how many
// threads work in parts may use. It costs a file read on Linux, so it is
// asked only for work large enough to be split.
std::size_t processorsUpTo(std::size_t most);

// Work started now on a thread of its own and joined later, while the
// caller does something else. Neither copied nor moved: the thread refers
// to it.
class BackgroundWork {
 public:
  BackgroundWork() = default;
  // Waits for a thread that is still running; work that never got a thread
  // is dropped unrun, and an exception not yet rethrown is dropped (this is
  // the path of an exception in the caller's own work).
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // Starts `work` on a thread of its own. When none can be started
  // (std::system_error, or std::bad_alloc for its state) the work is kept
  // and runs on the caller at join. Throws std::bad_alloc when `work`
  // itself cannot be stored.
  // Requires: nothing started since the last join; the work touches nothing
  // the caller writes before join, and writes no console, log or store file.
  void start(std::function<void()> work);

  // Waits for the started work, or runs it here when no thread could be
  // had, then rethrows an exception it threw. Nothing when nothing was
  // started.
  void join();

  // Whether the started work has a thread of its own; work without one
  // runs at join.
  bool running() const { return thread_.joinable(); }

 private:
  std::function<void()> work_;  // until joined
  std::thread thread_;          // joinable while the work has a thread
  std::exception_ptr threw_;    // what the work threw on its thread
};
