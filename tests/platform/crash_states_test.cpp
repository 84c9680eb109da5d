// Power loss at every step of a whole run and of a pack: the in-memory
// platform layer records the run's creates, writes, syncs, renames and
// directory syncs; from that record every state that the files may be in
// after a crash is built under POSIX rules, and each one is checked to hold
// every store old or new, never anything else, and to give the stores of
// an uninterrupted run when the run is started again.
//
// The rules: a file's data that no sync has covered may be lost or partly
// present (any prefix of whole pages, or any mixture of old and new whole
// pages); a create, rename or removal that no sync of its directory has
// covered may or may not have happened, each independently of the others.
// The data of the watched files (the stores and the inbox) is varied in
// every such way; the unsynced data of every other file (temporary files,
// logs) is taken either all as written or all as lost.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files/command_line.h"
#include "files/dump.h"
#include "output/console.h"
#include "platform/testing/memory_files.h"
#include "run/run_sequence.h"
#include "store/store_file.h"
#include "tests/support/fixtures.h"

using starmap::StatusKind;

namespace {

namespace memory = platform::memory;
using fixtures::guideStore;
using fixtures::note;
using fixtures::star;
using fixtures::starmapStore;
using memory::Image;
using memory::Step;

constexpr std::size_t PAGE = 4096;
constexpr std::size_t MAX_MIXED_PAGES = 6;

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A change of names not yet covered by a sync of its directory.
struct NameChange {
  enum class Kind { LINK, RENAME, UNLINK };
  Kind kind;
  std::string dir;
  std::string path;
  std::string to;
  std::uint64_t inode = 0;
};

using Names = std::map<std::string, std::uint64_t>;

void apply(const NameChange& change, Names& names) {
  switch (change.kind) {
    case NameChange::Kind::LINK:
      names[change.path] = change.inode;
      break;
    case NameChange::Kind::RENAME: {
      // Without its source (its create not kept) it did not happen.
      auto from = names.find(change.path);
      if (from == names.end()) break;
      std::uint64_t inode = from->second;
      names.erase(from);
      names[change.to] = inode;
      break;
    }
    case NameChange::Kind::UNLINK:
      names.erase(change.path);
      break;
  }
}

// What a crash may leave of a file whose data is `durable` on the disk and
// `current` in the cache: every prefix of whole pages of the new data, the
// whole new data, the old data, and (for small files) every mixture of old
// and new pages at the new length.
std::set<std::string> contentsAfterCrash(const std::string& durable,
                                         const std::string& current) {
  std::set<std::string> out = {durable, current};
  if (durable == current) return out;
  std::size_t pages = (current.size() + PAGE - 1) / PAGE;
  for (std::size_t p = 0; p <= pages; ++p) {
    out.insert(current.substr(0, std::min(current.size(), p * PAGE)));
  }
  if (pages <= MAX_MIXED_PAGES) {
    std::string old = durable;
    old.resize(current.size(), '\0');
    for (std::size_t mask = 0; mask < (std::size_t{1} << pages); ++mask) {
      std::string mixed = old;
      for (std::size_t p = 0; p < pages; ++p) {
        if ((mask >> p & 1) == 0) continue;
        std::size_t at = p * PAGE;
        mixed.replace(at, std::min(PAGE, current.size() - at),
                      current.substr(at, PAGE));
      }
      out.insert(mixed);
    }
  }
  return out;
}

// The files as the recorded steps leave them in the cache and on the disk.
class DiskModel {
 public:
  explicit DiskModel(const Image& before) : directories_(before.directories) {
    std::uint64_t next = std::uint64_t{1} << 62;  // apart from the layer's
    for (const auto& [path, bytes] : before.files) {
      names_[path] = durableNames_[path] = next;
      data_[next] = {bytes, bytes};
      ++next;
    }
  }

  void step(const Step& s) {
    using Kind = Step::Kind;
    switch (s.kind) {
      case Kind::CREATE:
        data_[s.inode] = {};
        names_[s.path] = s.inode;
        pending_.push_back(
            {NameChange::Kind::LINK, directoryOf(s.path), s.path, {}, s.inode});
        break;
      case Kind::TRUNCATE:
        data_[inodeOf(s)].current.clear();
        break;
      case Kind::WRITE: {
        std::string& bytes = data_[inodeOf(s)].current;
        auto at = static_cast<std::size_t>(s.offset);
        if (bytes.size() < at + s.bytes.size())
          bytes.resize(at + s.bytes.size());
        bytes.replace(at, s.bytes.size(), s.bytes);
        break;
      }
      case Kind::SYNC: {
        Data& data = data_[inodeOf(s)];
        data.durable = data.current;
        break;
      }
      case Kind::RENAME:
        apply({NameChange::Kind::RENAME, {}, s.path, s.to, 0}, names_);
        pending_.push_back(
            {NameChange::Kind::RENAME, directoryOf(s.to), s.path, s.to, 0});
        break;
      case Kind::REMOVE:
        names_.erase(s.path);
        pending_.push_back(
            {NameChange::Kind::UNLINK, directoryOf(s.path), s.path, {}, 0});
        break;
      case Kind::SYNC_DIRECTORY: {
        std::vector<NameChange> left;
        for (const NameChange& change : pending_) {
          if (change.dir == s.path) {
            apply(change, durableNames_);
          } else {
            left.push_back(change);
          }
        }
        pending_ = left;
        break;
      }
    }
  }

  // Every state a crash now may leave, each passed to `visit`.
  void crashStates(const std::set<std::string>& watched,
                   const std::function<void(const Image&)>& visit) const {
    ASSERT_LE(pending_.size(), 16u) << "too many unsynced name changes";
    for (std::size_t mask = 0; mask < (std::size_t{1} << pending_.size());
         ++mask) {
      Names names = durableNames_;
      for (std::size_t i = 0; i < pending_.size(); ++i) {
        if ((mask >> i & 1) != 0) apply(pending_[i], names);
      }
      for (bool othersWritten : {false, true}) {
        Image state;
        state.directories = directories_;
        std::vector<std::pair<std::string, std::set<std::string>>> varied;
        for (const auto& [path, inode] : names) {
          const Data& data = data_.at(inode);
          if (watched.count(path) > 0) {
            varied.emplace_back(path,
                                contentsAfterCrash(data.durable, data.current));
          } else {
            state.files[path] = othersWritten ? data.current : data.durable;
          }
        }
        visitEach(varied, 0, state, visit);
      }
    }
  }

 private:
  struct Data {
    std::string durable;
    std::string current;
  };

  std::uint64_t inodeOf(const Step& s) {
    if (data_.count(s.inode) > 0) return s.inode;
    auto alias = alias_.find(s.inode);
    if (alias != alias_.end()) return alias->second;
    // A file that existed before the recording, first met by its name.
    std::uint64_t inode = names_.at(s.path);
    alias_[s.inode] = inode;
    return inode;
  }

  static void visitEach(
      const std::vector<std::pair<std::string, std::set<std::string>>>& varied,
      std::size_t at, Image& state,
      const std::function<void(const Image&)>& visit) {
    if (at == varied.size()) {
      visit(state);
      return;
    }
    for (const std::string& bytes : varied[at].second) {
      state.files[varied[at].first] = bytes;
      visitEach(varied, at + 1, state, visit);
    }
  }

  std::set<std::string> directories_;
  Names names_;
  Names durableNames_;
  std::map<std::uint64_t, Data> data_;
  std::map<std::uint64_t, std::uint64_t> alias_;
  std::vector<NameChange> pending_;
};

// A digest of a whole state, to check each distinct state once.
std::size_t digest(const Image& state) {
  std::string all;
  for (const std::string& dir : state.directories) all += dir + '\n';
  for (const auto& [path, bytes] : state.files) {
    all += path + '\n' + std::to_string(bytes.size()) + '\n' + bytes;
  }
  return std::hash<std::string>{}(all);
}

struct Tally {
  std::size_t steps = 0;
  std::size_t states = 0;    // enumerated, after every step
  std::size_t distinct = 0;  // checked
};

// Runs `command` on `before` while recording, then for the crash after
// each step (and before the first) passes every distinct state to `check`.
// `withoutFileSyncs` leaves the syncs of file data out of the record, as
// if the command made none.
Tally forEachCrashState(const Image& before,
                        const std::function<void()>& command,
                        const std::set<std::string>& watched,
                        const std::function<void(const Image&)>& check,
                        bool withoutFileSyncs = false) {
  memory::reset();
  memory::restore(before);
  memory::record(true);
  command();
  memory::record(false);
  std::vector<Step> steps;
  for (const Step& s : memory::steps()) {
    if (!withoutFileSyncs || s.kind != Step::Kind::SYNC) steps.push_back(s);
  }

  Tally tally;
  tally.steps = steps.size();
  std::set<std::size_t> seen;
  DiskModel model(before);
  for (std::size_t k = 0; k <= steps.size(); ++k) {
    if (k > 0) model.step(steps[k - 1]);
    model.crashStates(watched, [&](const Image& state) {
      ++tally.states;
      if (seen.insert(digest(state)).second) check(state);
    });
  }
  tally.distinct = seen.size();
  return tally;
}

int runTool() {
  Console console = Console::memory();
  return runSequence(console);
}

const char* const STARMAP = "data/starmap.bin";
const char* const GUIDE = "data/guide.bin";
const char* const INBOX = "data/INBOX.ZIP";

// The stores and inbox of a run that adds, replaces, finds duplicates and
// clears, with stores of two pages each, so that pages can mix.
struct Workload {
  std::string starmap;
  std::string guide;
  std::string inbox;
};

Workload mergeWorkload(bool withSuperseded) {
  std::vector<StarmapEntry> section1;
  for (int i = 1; i <= 150; ++i) {
    section1.push_back(star(i, "Star " + std::to_string(i)));
  }
  std::vector<StarmapEntry> section2 = {star(1000.0, "Old thousand"),
                                        star(1001.0, "Old 1001")};
  if (withSuperseded) {
    section2.push_back(star(2000.0, std::string("\0was 2000", 9)));
  }
  std::vector<GuideEntry> guide1;
  for (int i = 1; i <= 60; ++i) {
    guide1.push_back(note(i, "Note " + std::to_string(i)));
  }
  const std::vector<GuideEntry> guide2 = {note(500.0, "Old comment"),
                                          note(501.0, "Kept comment")};
  std::vector<StarmapEntry> items = {
      star(1000.0, "New thousand"),  // replaces a section-2 label
      star(5.0, "Star 5"),           // a duplicate, same label
      star(6.0, "Six, renamed"),     // a duplicate, another label
  };
  for (int i = 200; i < 220; ++i) {
    items.push_back(star(i, "Added " + std::to_string(i)));
  }
  if (withSuperseded) items.push_back(star(2000.0, "Two thousand"));
  const std::vector<GuideEntry> notes = {
      note(500.0, "Old comment"),  // clears its section-2 twin
      note(7.0, "Note 7"),         // already in section 1
      note(300.0, "New comment"),
  };
  return {starmapStore(section1, section2), guideStore(guide1, guide2),
          fixtures::inbox(items, notes)};
}

Image imageOf(const Workload& w) {
  Image image;
  image.directories = {"data"};
  image.files = {{STARMAP, w.starmap}, {GUIDE, w.guide}, {INBOX, w.inbox}};
  return image;
}

struct Stores {
  std::string starmap;
  std::string guide;
};

Stores storesAfterOneRun(const Image& before) {
  memory::reset();
  memory::restore(before);
  EXPECT_EQ(runTool(), 0);
  return {memory::fileBytes(STARMAP), memory::fileBytes(GUIDE)};
}

bool isOldOrNew(const Image& state, const std::string& path,
                const std::string& old, const std::string& now) {
  auto it = state.files.find(path);
  return it != state.files.end() && (it->second == old || it->second == now);
}

// The records of a store image by section, as strings.
std::pair<std::multiset<std::string>, std::multiset<std::string>> sectionsOf(
    const std::string& image, std::size_t recordSize) {
  std::uint32_t offset = 0;
  for (int i = 3; i >= 0; --i)
    offset = offset << 8 | static_cast<std::uint8_t>(image[i]);
  std::pair<std::multiset<std::string>, std::multiset<std::string>> out;
  for (std::size_t at = 4; at + recordSize <= image.size(); at += recordSize) {
    (at < offset ? out.first : out.second).insert(image.substr(at, recordSize));
  }
  return out;
}

TEST(CrashStates, EveryStateOfAWholeRunIsOldOrNewAndARerunCompletesIt) {
  const Workload w = mergeWorkload(false);
  const Image before = imageOf(w);
  const Stores after = storesAfterOneRun(before);
  ASSERT_NE(after.starmap, w.starmap);
  ASSERT_NE(after.guide, w.guide);
  ASSERT_GT(after.starmap.size(), PAGE);
  ASSERT_GT(after.guide.size(), PAGE);

  std::size_t mixedStores = 0;
  Tally tally = forEachCrashState(
      before, [] { EXPECT_EQ(runTool(), 0); }, {STARMAP, GUIDE, INBOX},
      [&](const Image& state) {
        ASSERT_TRUE(isOldOrNew(state, STARMAP, w.starmap, after.starmap));
        ASSERT_TRUE(isOldOrNew(state, GUIDE, w.guide, after.guide));
        ASSERT_EQ(state.files.at(INBOX), w.inbox);
        if ((state.files.at(STARMAP) == w.starmap) !=
            (state.files.at(GUIDE) == w.guide)) {
          ++mixedStores;
        }
        memory::reset();
        memory::restore(state);
        StarmapStore starmap;
        GuideStore guide;
        ASSERT_EQ(loadStore(starmap).kind, StatusKind::OK);
        ASSERT_EQ(loadStore(guide).kind, StatusKind::OK);
        ASSERT_EQ(runTool(), 0);
        ASSERT_EQ(memory::fileBytes(STARMAP), after.starmap);
        ASSERT_EQ(memory::fileBytes(GUIDE), after.guide);
      });
  // Both renames are covered by one directory sync: in between, either
  // store may be the new one beside the other's old one.
  EXPECT_GT(mixedStores, 0u);
  RecordProperty("steps", static_cast<int>(tally.steps));
  RecordProperty("states", static_cast<int>(tally.states));
  RecordProperty("distinct", static_cast<int>(tally.distinct));
  std::printf("whole run: %zu steps, %zu crash states, %zu distinct checked\n",
              tally.steps, tally.states, tally.distinct);
}

// The check finds what it looks for: without the syncs of the temporary
// files' data, a rename may put a file of partial data in a store's place.
TEST(CrashStates, ARunWithoutFileSyncsCouldLeaveADamagedStore) {
  const Workload w = mergeWorkload(false);
  const Image before = imageOf(w);
  const Stores after = storesAfterOneRun(before);
  std::size_t damaged = 0;
  forEachCrashState(
      before, [] { EXPECT_EQ(runTool(), 0); }, {STARMAP, GUIDE},
      [&](const Image& state) {
        if (!isOldOrNew(state, STARMAP, w.starmap, after.starmap) ||
            !isOldOrNew(state, GUIDE, w.guide, after.guide)) {
          ++damaged;
        }
      },
      true);
  EXPECT_GT(damaged, 0u);
}

// A starmap store whose section 2 holds an already superseded record: the
// first run drops the inbox item that finds it, and the save drops the
// record. A rerun on the new starmap store then adds that item as a new
// label; everything else is as after an uninterrupted run.
TEST(CrashStates, ARerunAfterTheStarmapRenameAddsItemsOfSupersededRecords) {
  const Workload w = mergeWorkload(true);
  const Image before = imageOf(w);
  const Stores after = storesAfterOneRun(before);
  const StarmapEntry dropped = star(2000.0, "Two thousand");
  const std::string droppedRecord(reinterpret_cast<const char*>(&dropped),
                                  sizeof dropped);
  // Named variables, not a structured binding: clang 14 cannot capture
  // one in the lambda below.
  const auto afterSections = sectionsOf(after.starmap, sizeof(StarmapEntry));
  const std::multiset<std::string>& after1 = afterSections.first;
  const std::multiset<std::string>& after2 = afterSections.second;
  ASSERT_EQ(after1.count(droppedRecord), 0u);

  std::size_t rerunsWithTheException = 0;
  Tally tally = forEachCrashState(
      before, [] { EXPECT_EQ(runTool(), 0); }, {STARMAP, GUIDE, INBOX},
      [&](const Image& state) {
        ASSERT_TRUE(isOldOrNew(state, STARMAP, w.starmap, after.starmap));
        ASSERT_TRUE(isOldOrNew(state, GUIDE, w.guide, after.guide));
        bool starmapNew = state.files.at(STARMAP) == after.starmap;
        memory::reset();
        memory::restore(state);
        ASSERT_EQ(runTool(), 0);
        ASSERT_EQ(memory::fileBytes(GUIDE), after.guide);
        if (!starmapNew) {
          ASSERT_EQ(memory::fileBytes(STARMAP), after.starmap);
          return;
        }
        ++rerunsWithTheException;
        auto [rerun1, rerun2] =
            sectionsOf(memory::fileBytes(STARMAP), sizeof(StarmapEntry));
        std::multiset<std::string> expected1 = after1;
        expected1.insert(droppedRecord);
        ASSERT_EQ(rerun1, expected1);
        ASSERT_EQ(rerun2, after2);
      });
  EXPECT_GT(rerunsWithTheException, 0u);
  std::printf(
      "whole run, superseded record: %zu steps, %zu crash states, %zu "
      "distinct checked\n",
      tally.steps, tally.states, tally.distinct);
}

TEST(CrashStates, EveryStateOfAPackIsTheOldFileOrTheNewOne) {
  std::vector<StarmapEntry> records;
  for (int i = 1; i <= 200; ++i) {
    records.push_back(star(i, "Packed " + std::to_string(i)));
  }
  const std::string packed = starmapStore(records, {star(900.0, "Spare")});
  std::string text;
  std::string error;
  ASSERT_TRUE(dumpFile(
      FileKind::STARMAP, packed,
      [&](std::string_view piece) {
        text.append(piece);
        return true;
      },
      error));
  const std::string old = starmapStore({star(1.0, "Old")});
  Image before;
  before.directories = {"out"};
  before.files = {{"stars.txt", text}, {"out/starmap.bin", old}};

  auto pack = [] {
    return runCommand({"pack", "stars.txt", "-o", "out/starmap.bin"});
  };
  Tally tally = forEachCrashState(
      before, [&] { EXPECT_EQ(pack(), 0); }, {"out/starmap.bin"},
      [&](const Image& state) {
        ASSERT_TRUE(isOldOrNew(state, "out/starmap.bin", old, packed));
        memory::reset();
        memory::restore(state);
        ASSERT_EQ(pack(), 0);
        ASSERT_EQ(memory::fileBytes("out/starmap.bin"), packed);
      });
  std::printf("pack: %zu steps, %zu crash states, %zu distinct checked\n",
              tally.steps, tally.states, tally.distinct);
}

}  // namespace
