// The whole import path of the tool (load with its order check, batched
// starmap lookups, indexed guide import, sort of the new entries and linear
// merge, save) against the literal reference run, on generated working
// directories full of near keys, NaN and signed-zero keys, equal keys,
// repeated guide records and truncated inboxes: the same console, stores
// and logs, byte for byte.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "inbox/inbox_reader.h"
#include "inbox/merge.h"
#include "platform/platform.h"
#include "platform/testing/fault_seam.h"
#include "store/store_file.h"
#include "store/table_sort.h"
#include "tests/support/fixtures.h"
#include "tests/support/reference_run.h"
#include "tests/support/threads_refused.h"
#include "tests/support/unit_helpers.h"

using starmap::Status;
using starmap::StatusKind;

namespace {

using fixtures::note;
using fixtures::star;

struct Shape {
  int starmap1, starmap2, guide1, guide2, starmapItems, guideItems;
};

std::string keyOf(const StarmapEntry& e) {
  return std::string(reinterpret_cast<const char*>(e.key), KEY_SIZE);
}

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) {}

  std::uint64_t below(std::uint64_t n) { return n ? random_() % n : 0; }

  // Keys that crowd within KEY_TOLERANCE of each other, every special
  // value, and the bytes "Removed:".
  std::string key() {
    static const std::uint64_t SPECIAL_BITS[] = {
        0x0000000000000000, 0x8000000000000000,  // +0.0, -0.0
        0x7FF8000000000000, 0x7FF8000000000001,  // NaNs
        0xFFF8000000000000, 0x7FF0000000000001,
        0x7FF0000000000000, 0xFFF0000000000000,  // +inf, -inf
        0x0000000000000001,                      // the least subnormal
    };
    static const double NEAR_ZERO[] = {1e-05,   -1e-05,     5e-06,      2e-05,
                                       1.5e-05, 1.9999e-05, 2.00001e-05};
    switch (below(8)) {
      case 0: {
        std::uint64_t bits = SPECIAL_BITS[below(std::size(SPECIAL_BITS))];
        return unit::keyFromBits(bits);
      }
      case 1:
        return fixtures::keyBytes(NEAR_ZERO[below(std::size(NEAR_ZERO))]);
      case 2:
        return std::string(reinterpret_cast<const char*>(REMOVED_MARKER), 8);
      case 3:  // within or just beyond the tolerance of a grid point
        return fixtures::keyBytes(
            grid() + (static_cast<double>(below(25)) - 12.0) * 1e-06);
      case 4:
        return fixtures::keyBytes(grid() + 1e-05);
      default:
        return fixtures::keyBytes(grid());
    }
  }

  std::string label() {
    static const char* const LABELS[] = {"Vega", "Deneb", "Altair", ""};
    switch (below(6)) {
      case 0:
        return std::string("Vega\0x", 6);  // differs from Vega after NUL
      case 1:
        return std::string(24, 'L');  // fills the field, no NUL
      default:
        return LABELS[below(4)];
    }
  }

  std::string comment() {
    static const char* const COMMENTS[] = {"bright", "double", "line\nfeed"};
    switch (below(6)) {
      case 0:
        return std::string("\0hidden", 7);  // begins with NUL
      case 1:
        return std::string(76, 'C');
      case 2:
        return std::string("bright\0x", 8);
      default:
        return COMMENTS[below(3)];
    }
  }

  std::string guideKey() {
    static const double KEYS[] = {0.0, -0.0, 1.0, 2.0};
    if (below(5) == 0) return unit::keyFromBits(0x7FF8000000000000 + below(2));
    return fixtures::keyBytes(KEYS[below(4)]);
  }

  reference::Inputs inputs(const Shape& shape) {
    std::vector<StarmapEntry> s1, s2;
    for (int i = 0; i < shape.starmap1; ++i) s1.push_back(star(key(), label()));
    for (int i = 0; i < shape.starmap2; ++i) s2.push_back(star(key(), label()));
    // Half the stores are saved ones (sorted sections), half not.
    if (below(2)) {
      StarmapTable t = unit::makeTable(s1, std::ssize(s1));
      sortByKey(t);
      s1.assign(t.records, t.records + t.count);
      StarmapTable u = unit::makeTable(s2, std::ssize(s2));
      sortByKey(u);
      s2.assign(u.records, u.records + u.count);
    }
    std::vector<GuideEntry> g1, g2;
    for (int i = 0; i < shape.guide1; ++i)
      g1.push_back(note(guideKey(), comment()));
    for (int i = 0; i < shape.guide2; ++i)
      g2.push_back(below(3) == 0 && !g2.empty() ? g2[below(g2.size())]
                                                : note(guideKey(), comment()));

    std::vector<StarmapEntry> items;
    for (int i = 0; i < shape.starmapItems; ++i) {
      std::uint64_t from = below(4);
      if (from == 0 && !s1.empty()) {
        StarmapEntry e = s1[below(s1.size())];
        items.push_back(below(2) ? e : star(keyOf(e), label()));
      } else if (from == 1 && !s2.empty()) {
        StarmapEntry e = s2[below(s2.size())];
        items.push_back(below(2) ? e : star(keyOf(e), label()));
      } else {
        items.push_back(star(key(), label()));
      }
    }
    std::vector<GuideEntry> notes;
    for (int i = 0; i < shape.guideItems; ++i) {
      std::uint64_t from = below(4);
      if (from == 0 && !g1.empty()) {
        notes.push_back(g1[below(g1.size())]);
      } else if (from == 1 && !g2.empty()) {
        notes.push_back(g2[below(g2.size())]);
      } else if (from == 2 && !notes.empty()) {
        notes.push_back(notes[below(notes.size())]);
      } else {
        notes.push_back(note(guideKey(), comment()));
      }
    }
    // Some section-2 records arrive cleared already.
    for (GuideEntry& r : g2)
      if (below(8) == 0) r.comment[0] = 0;

    reference::Inputs in;
    in.starmapStore = fixtures::starmapStore(s1, s2);
    in.guideStore = fixtures::guideStore(g1, g2);
    in.inbox = fixtures::inbox(items, notes);
    switch (below(8)) {
      case 0:  // cut anywhere
        in.inbox.resize(below(in.inbox.size() + 1));
        break;
      case 1:  // a tail of 0 to 7 bytes after the last guide item
        in.inbox += std::string(below(8), 'T');
        break;
      case 2:
        in.inbox.replace(0, 8, "STARMAX_");
        break;
      default:
        break;
    }
    return in;
  }

 private:
  double grid() {
    // Points 7e-6 apart: neighbours are near, next-but-one are not.
    return 100.0 + static_cast<double>(below(40)) * 7e-06;
  }
  std::mt19937_64 random_;
};

reference::Outputs runTool(const reference::Inputs& in) {
  unit::ScratchRun run;
  fixtures::writeFile(run.dir / "data/starmap.bin", in.starmapStore);
  fixtures::writeFile(run.dir / "data/guide.bin", in.guideStore);
  fixtures::writeFile(run.dir / "data/INBOX.ZIP", in.inbox);
  RunState& state = run.state;
  EXPECT_EQ(loadStore(state.starmap).kind, StatusKind::OK);
  EXPECT_EQ(loadStore(state.guide).kind, StatusKind::OK);
  platform::File file;
  Status error = platform::openForReading(INBOX_PATH, file);
  EXPECT_TRUE(error.ok());
  {
    FileStream stream(file);
    EXPECT_EQ(readInbox(state, stream).kind, StatusKind::OK);
  }
  if (!state.importFailed) {
    EXPECT_EQ(mergeAndSave(state).kind, StatusKind::OK);
  }
  run.closeLogs();
  reference::Outputs out;
  out.console = run.console.captured();
  out.starmapStore = run.file("data/starmap.bin");
  out.guideStore = run.file("data/guide.bin");
  auto log = [&](const char* name) -> std::optional<std::string> {
    if (!run.exists(name)) return std::nullopt;
    return run.file(name);
  };
  out.labelsLog = log("labels.log");
  out.duplicatesLog = log("duplicates.err");
  out.commentsLog = log("comments.log");
  return out;
}

void expectSameRun(const reference::Inputs& in, const std::string& label) {
  reference::Outputs want = reference::run(in);
  reference::Outputs got = runTool(in);
  EXPECT_EQ(got.console, want.console) << label;
  EXPECT_TRUE(got.starmapStore == want.starmapStore) << label;
  EXPECT_TRUE(got.guideStore == want.guideStore) << label;
  EXPECT_EQ(got.labelsLog, want.labelsLog) << label;
  EXPECT_EQ(got.duplicatesLog, want.duplicatesLog) << label;
  EXPECT_EQ(got.commentsLog, want.commentsLog) << label;
}

TEST(ImportReference, GeneratedRunsMatchTheLiteralPasses) {
  const Shape SHAPES[] = {
      {0, 0, 0, 0, 0, 0},
      {3, 2, 2, 2, 10, 10},
      {40, 10, 20, 20, 60, 60},
      {200, 50, 60, 40, 300, 200},
      {2000, 300, 300, 100, 3000, 1500},  // growth past 1024, radix sorts
  };
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    const Shape& shape = SHAPES[seed % std::size(SHAPES)];
    Generator generator(seed);
    expectSameRun(generator.inputs(shape), "seed " + std::to_string(seed));
  }
}

TEST(ImportReference, AStarmapSectionOfSeveralBatchesMatches) {
  // More items than one batch of lookups holds, cut inside the last one.
  // The lookups of each batch run beside the import of the batch before
  // it, or after it on this thread when no thread can be had.
  Generator generator(7);
  reference::Inputs in = generator.inputs({3000, 500, 10, 10, 600'000, 50});
  for (bool refused : unit::threadModes()) {
    unit::ThreadsRefused threads(refused);
    std::string mode = refused ? ", threads refused" : "";
    expectSameRun(in, "600000 items" + mode);
    reference::Inputs cut = in;
    cut.inbox.resize(8 + 32 * 550'000 + 20);
    expectSameRun(cut, "cut in the label of item 550001" + mode);
  }
}

#if defined(STARMAP_FAULT_SEAM)
TEST(ImportReference, SeveralBatchesRefusedMemoryAnywhereEndCleanly) {
  // One batch is looked up beside the import of the one before it: memory
  // refused at any allocation of the import ends the run as if it had come
  // (the same lines so far, then the failure) or changes nothing at all.
  Generator generator(11);
  reference::Inputs in = generator.inputs({3000, 500, 10, 10, 600'000, 50});
  reference::Outputs want = reference::run(in);
  auto importUnder = [&](const fault_seam::Plan& plan, Status& read) {
    unit::ScratchRun run;
    fixtures::writeFile(run.dir / "data/starmap.bin", in.starmapStore);
    fixtures::writeFile(run.dir / "data/guide.bin", in.guideStore);
    fixtures::writeFile(run.dir / "data/INBOX.ZIP", in.inbox);
    EXPECT_TRUE(loadStore(run.state.starmap).ok());
    EXPECT_TRUE(loadStore(run.state.guide).ok());
    platform::File file;
    EXPECT_TRUE(platform::openForReading(INBOX_PATH, file).ok());
    fault_seam::arm(plan);
    try {
      FileStream stream(file);
      read = readInbox(run.state, stream);
    } catch (const std::bad_alloc&) {
      // The run's own way out: the memory message.
      read = starmap::failure(StatusKind::OUT_OF_MEMORY);
    }
    fault_seam::disarm();
    return run.console.captured();
  };
  Status read;
  fault_seam::arm({});
  std::string whole = importUnder({}, read);
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(want.console.compare(0, whole.size(), whole), 0);
  std::uint64_t allocations = fault_seam::allocationCount();
  ASSERT_GT(allocations, 20U);
  for (std::uint64_t n = 1; n <= allocations; ++n) {
    fault_seam::Plan plan;
    plan.refuseAllocation = n;
    std::string console = importUnder(plan, read);
    if (read.kind == StatusKind::OUT_OF_MEMORY) {
      EXPECT_LE(console.size(), whole.size()) << "allocation " << n;
      EXPECT_EQ(whole.compare(0, console.size(), console), 0)
          << "allocation " << n;
    } else {
      EXPECT_TRUE(read.ok()) << "allocation " << n;
      EXPECT_EQ(console, whole) << "allocation " << n;
    }
  }
}
#endif

}  // namespace
