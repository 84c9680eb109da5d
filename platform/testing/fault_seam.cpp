// The counters of the fault seam. Calls may come from several threads (the
// guide index is built beside the import, large sections are read in
// parts), so the counts are atomic and the kinds are kept under a lock.
#include "platform/testing/fault_seam.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace fault_seam {
namespace {

std::atomic<std::uint64_t> calls{0};
std::atomic<std::uint64_t> allocations{0};
std::atomic<bool> hit{false};
std::atomic<bool> keyboardAbsent{false};
std::atomic<bool> threadsRefused{false};
Plan armed;
std::mutex kindsLock;
std::vector<Call> kinds;
const char* armedSite = "";
thread_local const char* currentSite = "";

// Arms the process from its environment before main, and writes its call
// kinds at exit (see the header).
const char* kindsPath = nullptr;
const char* allocationsPath = nullptr;
const char* reportPath = nullptr;

void writeKinds() {
  std::ofstream out(kindsPath);
  for (Call kind : callKinds()) out << static_cast<int>(kind) << "\n";
}

void writeAllocations() {
  std::ofstream out(allocationsPath);
  out << allocationCount() << "\n";
}

void writeReport() {
  std::ofstream out(reportPath);
  out << (fired() ? "1" : "0") << "\n" << firedSite() << "\n";
}

struct ArmedFromEnvironment {
  ArmedFromEnvironment() {
    if (const char* plan = std::getenv("STARMAP_FAULT_PLAN")) {
      Plan parsed;
      char* end = nullptr;
      parsed.failCall = std::strtoull(plan, &end, 10);
      if (*end == ',')
        parsed.error = static_cast<int>(std::strtol(end + 1, &end, 10));
      if (*end == ',') parsed.shortTo = std::strtoull(end + 1, &end, 10);
      if (*end == ',')
        parsed.refuseAllocation = std::strtoull(end + 1, &end, 10);
      arm(parsed);
    }
    kindsPath = std::getenv("STARMAP_FAULT_KINDS");
    // Without the handler the file is not written, which the test sees.
    if (kindsPath != nullptr) (void)std::atexit(writeKinds);
    allocationsPath = std::getenv("STARMAP_FAULT_ALLOCATIONS");
    if (allocationsPath != nullptr) (void)std::atexit(writeAllocations);
    reportPath = std::getenv("STARMAP_FAULT_REPORT");
    if (reportPath != nullptr) (void)std::atexit(writeReport);
  }
};
const ArmedFromEnvironment armedFromEnvironment;

}  // namespace

void arm(const Plan& plan) {
  std::lock_guard<std::mutex> hold(kindsLock);
  armed = plan;
  calls = 0;
  allocations = 0;
  hit = false;
  armedSite = "";
  kinds.clear();
}

void disarm() {
  std::lock_guard<std::mutex> hold(kindsLock);
  armed = Plan{};
}

std::uint64_t callCount() { return calls; }
std::uint64_t allocationCount() { return allocations; }

std::vector<Call> callKinds() {
  std::lock_guard<std::mutex> hold(kindsLock);
  return kinds;
}

bool fired() { return hit; }

std::string firedSite() {
  std::lock_guard<std::mutex> hold(kindsLock);
  return armedSite;
}

BestEffort::BestEffort(const char* site) : outer_(currentSite) {
  currentSite = site;
}

BestEffort::~BestEffort() { currentSite = outer_; }

void setNoKeyboard(bool none) { keyboardAbsent = none; }
bool noKeyboard() { return keyboardAbsent; }

void setNoThreads(bool none) { threadsRefused = none; }
bool noThreads() { return threadsRefused; }

int enter(Call kind, std::size_t& size) {
  std::lock_guard<std::mutex> hold(kindsLock);
  std::uint64_t number = ++calls;
  kinds.push_back(kind);
  if (number != armed.failCall || kind == Call::REMOVE) return 0;
  armedSite = currentSite;
  if (armed.error != 0) {
    hit = true;
    return armed.error;
  }
  if (armed.shortTo > 0 && size > armed.shortTo) {
    hit = true;
    size = armed.shortTo;
  }
  return 0;
}

bool refuseAllocation() {
  std::lock_guard<std::mutex> hold(kindsLock);
  std::uint64_t number = ++allocations;
  if (number != armed.refuseAllocation) return false;
  hit = true;
  return true;
}

}  // namespace fault_seam
