// starmap-files check and preview, in this process on files in memory, with
// each of their allocations refused in turn: each run must give the clean
// run's report or say that memory ran out, with status 2 (their own
// failure, not a run that would not save), and write no file.
#include "files/dry_run_command.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "files/command_line.h"
#include "platform/testing/fault_seam.h"
#include "platform/testing/memory_files.h"
#include "store/table.h"
#include "tests/support/fixtures.h"

#if defined(STARMAP_FAULT_SEAM)
namespace {

namespace memory = platform::memory;
using fixtures::guideStore;
using fixtures::inbox;
using fixtures::note;
using fixtures::star;
using fixtures::starmapStore;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  bool operator==(const Outcome&) const = default;
};

Outcome runInMemory(const memory::Image& before, const char* command,
                    const fault_seam::Plan& plan) {
  memory::reset();
  memory::restore(before);
  const std::vector<std::string> arguments = {command};
  fault_seam::arm(plan);
  Outcome outcome;
  outcome.status = runCommand(arguments);
  fault_seam::disarm();
  outcome.out = memory::standardOutput();
  outcome.err = memory::standardError();
  return outcome;
}

TEST(CompanionMemory, EveryAllocationRefusedInTurnIsToldAsTheRunWouldTellIt) {
  // Both stores, and an inbox of more new items than the loaded tables
  // have room for, so that the dry import grows them.
  std::vector<StarmapEntry> stars;
  std::vector<GuideEntry> notes;
  for (int i = 0; i < TABLE_GROWTH + 10; ++i) {
    stars.push_back(star(100.0 + i, "Grown " + std::to_string(i)));
    notes.push_back(note(100.0 + i, "Grown note " + std::to_string(i)));
  }
  stars.push_back(star(1.0, "Alpha"));
  memory::Image before;
  before.directories = {"data"};
  before.files = {
      {"data/starmap.bin",
       starmapStore({star(1.0, "Alpha"), star(2.0, "Beta")},
                    {star(3.0, "Old three"), star("Removed:", "Gone")})},
      {"data/guide.bin",
       guideStore({note(1.0, "First note")}, {note(3.0, "Stale note")})},
      {"data/INBOX.ZIP", inbox(stars, notes)},
  };
  const std::string memoryStop =
      "Not enough memory for the tables. Nothing was saved.";
  for (const char* command : {"check", "preview"}) {
    Outcome clean = runInMemory(before, command, {});
    std::uint64_t allocations = fault_seam::allocationCount();
    ASSERT_EQ(clean.status, 0) << command << clean.err;
    ASSERT_GT(allocations, 3U) << command;
    int told = 0;
    for (std::uint64_t n = 1; n <= allocations; ++n) {
      fault_seam::Plan plan;
      plan.refuseAllocation = n;
      Outcome got = runInMemory(before, command, plan);
      std::string label =
          std::string(command) + ", allocation " + std::to_string(n);
      EXPECT_TRUE(fault_seam::fired()) << label;
      EXPECT_TRUE(memory::image() == before) << label << ": a file changed";
      if (got == clean) continue;
      ++told;
      EXPECT_EQ(got.status, 2) << label;
      if (got.err.empty()) {
        // At the load the run stops; later it ends.
        bool stops = got.out.find("A run would stop with \"" + memoryStop +
                                  "\" and save nothing.") != std::string::npos;
        bool ends = got.out.find("A run would end with \"" + memoryStop +
                                 "\" and save nothing.") != std::string::npos;
        EXPECT_TRUE(stops || ends) << label << ":\n" << got.out;
      } else {
        EXPECT_EQ(got.err, "starmap-files: not enough memory\n") << label;
      }
    }
    EXPECT_GT(told, 0) << command;
    std::cout << command << ": " << allocations << " allocations, " << told
              << " told as memory running out\n";
  }
}
}  // namespace
#endif
