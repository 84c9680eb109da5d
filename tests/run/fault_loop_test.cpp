// Every failure point of a whole run, proven by brute force: a clean run of
// a representative working directory counts the OS calls and allocations,
// then the run is repeated once for every call with that call failing in
// each way its kind can fail (and once with it moving fewer bytes), and
// once for every allocation with that allocation refused. Each run must
// tell its failure by the tool's own rules, leave each store with exactly
// its old or exactly its new bytes, leave no temporary file and never
// touch the inbox. A run may end as the clean one only where the failed
// call is retried or is one of the listed best-effort calls.
//
// The runs are in this process (the tool's entry routine with a console in
// memory and no key wait), in a working directory in memory where there is
// one, so that a loop of a thousand runs takes seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "output/console.h"
#include "platform/platform.h"
#include "platform/testing/fault_seam.h"
#include "run/run_sequence.h"
#include "store/table.h"
#include "tests/support/fault_plans.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_scratch.h"

using starmap::Status;
using starmap::StatusKind;

namespace {

namespace fs = std::filesystem;
using fault_seam::Call;
using fixtures::guideStore;
using fixtures::inbox;
using fixtures::note;
using fixtures::star;
using fixtures::starmapStore;

// Every regular file below a directory by its relative name.
using Files = std::map<std::string, std::string>;

constexpr char STARMAP[] = "data/starmap.bin";
constexpr char GUIDE[] = "data/guide.bin";
constexpr char INBOX[] = "data/INBOX.ZIP";
constexpr char DONE[] = "Done. Press any key to continue.";
constexpr char PRESS_ANY_KEY[] = "Press any key to continue.";
const std::string NO_INBOX_OUTPUT =
    std::string("data\\inbox.zip not found.\r\n") + DONE;

bool startsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The value that stands in Files for a symbolic link to `target`.
std::string linkTo(const std::string& target) {
  return std::string("\0link to ", 9) + target;
}

Files readTree(const fs::path& root) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_symlink()) {
      files[entry.path().lexically_relative(root).generic_string()] =
          linkTo(fs::read_symlink(entry.path()).string());
      continue;
    }
    if (!entry.is_regular_file()) continue;
    files[entry.path().lexically_relative(root).generic_string()] =
        fixtures::readFile(entry.path());
  }
  return files;
}

// The stores' permission bits, which no default gives: a save must keep
// them, whatever fails. A file system without them (Windows) shows every
// file alike.
constexpr fs::perms STORE_PERMISSIONS =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;

void writeTree(const fs::path& root, const Files& files) {
  for (const auto& entry : fs::directory_iterator(root))
    fs::remove_all(entry.path());
  fs::create_directory(root / "data");
  for (const auto& [name, bytes] : files) {
    if (startsWith(bytes, linkTo(""))) {
      fs::create_directories((root / name).parent_path());
      fs::create_symlink(bytes.substr(linkTo("").size()), root / name);
      continue;
    }
    fs::create_directories((root / name).parent_path());
    fixtures::writeFile(root / name, bytes);
    if (name == STARMAP || name == GUIDE || startsWith(name, "real/"))
      fs::permissions(root / name, STORE_PERMISSIONS);
  }
}

struct Outcome {
  int status = -1;
  std::string out;
  Files files;
  bool storePermissionsKept = true;
};

// One whole run of the tool in `root`, whose files are first set to
// `before`, under `plan`.
Outcome runUnder(const fs::path& root, const Files& before,
                 const fault_seam::Plan& plan) {
  writeTree(root, before);
  std::map<std::string, fs::perms> permissions;
  for (const char* store : {STARMAP, GUIDE}) {
    std::error_code missing;
    fs::perms set = fs::status(root / store, missing).permissions();
    if (!missing) permissions[store] = set;
  }
  Outcome outcome;
  {
    Console console = Console::memory();
    fault_seam::arm(plan);
    outcome.status = runTool(console);
    fault_seam::disarm();
    outcome.out = console.captured();
  }
  outcome.files = readTree(root);
  for (const auto& [store, set] : permissions) {
    std::error_code missing;
    fs::perms now = fs::status(root / store, missing).permissions();
    if (!missing && now != set) outcome.storePermissionsKept = false;
  }
  return outcome;
}

// The ways each kind of call is failed on this build's platform layer.
std::vector<int> faultsOf(Call kind) {
  return fault_plans::faultsOf(kind, fault_seam::windowsErrors());
}

const char* kindName(Call kind) {
  switch (kind) {
    case Call::OPEN:
      return "open";
    case Call::READ:
      return "read";
    case Call::WRITE:
      return "write";
    case Call::SYNC:
      return "sync";
    case Call::RENAME:
      return "rename";
    case Call::CLOSE:
      return "close";
    case Call::QUERY:
      return "query";
    case Call::LIST:
      return "list";
    case Call::LOCK:
      return "lock";
    case Call::MAP:
      return "map";
    case Call::REMOVE:
      return "remove";
  }
  return "?";
}

// `text` without its first line that begins with `head`, or "" when it
// has none.
std::string withoutLine(const std::string& text, const std::string& head) {
  std::size_t at = startsWith(text, head) ? 0 : text.find("\r\n" + head);
  if (at == std::string::npos) return "";
  if (at > 0) at += 2;
  std::size_t end = text.find("\r\n", at);
  if (end == std::string::npos) return "";
  return text.substr(0, at) + text.substr(end + 2);
}

std::string fileOr(const Files& files, const std::string& name) {
  auto found = files.find(name);
  return found == files.end() ? std::string("<missing>") : found->second;
}

// What a run of the scenario gives without a fault, and where it began.
struct Baseline {
  Files before;
  Outcome clean;
};

// The rules that a run with one failed call or allocation must follow;
// "" when it does, else what it broke. `reason` is the OS's text for the
// fault ("" for a short transfer or a refused allocation); `mayBeClean`
// lets the run end as the clean one, which a failure that is neither
// retried nor best-effort must not.
std::string brokenRule(const Baseline& base, const Outcome& got,
                       const std::string& reason, bool mustBeAbsorbed,
                       bool mayBeClean, std::map<std::string, int>& told) {
  const Files& before = base.before;
  const Outcome& clean = base.clean;
  if (got.status != 0 && got.status != 1) return "exit status not 0 or 1";
  if (fileOr(got.files, INBOX) != fileOr(before, INBOX))
    return "the inbox changed";
  if (!got.storePermissionsKept) return "a store lost its permission bits";
  for (const auto& [name, now] : got.files) {
    if (!startsWith(name, "data/") && !startsWith(name, "real/")) continue;
    if (now != fileOr(before, name) && now != fileOr(clean.files, name))
      return name + " holds neither its old nor its new bytes";
  }
  for (const auto& [name, old] : before) {
    if (got.files.count(name) == 0) return name + " was removed";
  }
  for (const auto& [name, bytes] : got.files) {
    if (before.count(name) == 0 && clean.files.count(name) == 0)
      return "a file was left behind: " + name;
  }
  auto same = [](const Files& a, const Files& b, const char* name) {
    return fileOr(a, name) == fileOr(b, name);
  };
  auto storesOld = [&] {
    return same(got.files, before, STARMAP) && same(got.files, before, GUIDE);
  };
  auto storesNew = [&] {
    return same(got.files, clean.files, STARMAP) &&
           same(got.files, clean.files, GUIDE);
  };

  if (got.out == clean.out) {
    if (got.status != clean.status) return "same output, other exit status";
    if (got.files != clean.files) return "same output, other files";
    if (!mayBeClean) return "a failed call that the run did not notice";
    ++told["the clean run's outcome"];
    return "";
  }
  if (mustBeAbsorbed) return "a retried call changed the run's output";
  auto hasReason = [&](const std::string& text) {
    return reason.empty() || text.find(reason) != std::string::npos;
  };

  // A failed save: the failed store keeps its old bytes; the other store's
  // line says what became of it.
  for (const char* store : {"data\\starmap.bin", "data\\guide.bin"}) {
    std::string head = std::string("Could not save ") + store + ": ";
    std::size_t at = got.out.find(head);
    if (at == std::string::npos) continue;
    std::string tail = ". The file was left unchanged.\r\n";
    std::size_t end = got.out.find(tail, at);
    if (end == std::string::npos) return "a save failure without its ending";
    std::string said = got.out.substr(at + head.size(), end - at - head.size());
    if (!hasReason(said) && said != "Not enough memory")
      return "a save failure with the wrong reason: " + said;
    std::string rest = got.out.substr(end + tail.size());
    bool starmapFailed = store[5] == 's';
    const char* failedName = starmapFailed ? STARMAP : GUIDE;
    const char* otherName = starmapFailed ? GUIDE : STARMAP;
    const char* otherShown =
        starmapFailed ? "data\\guide.bin" : "data\\starmap.bin";
    if (!same(got.files, before, failedName))
      return "the store whose save failed was replaced";
    bool otherNew = false;
    if (startsWith(rest, std::string(otherShown) + " was saved.\r\n")) {
      otherNew = true;
      rest = rest.substr(std::strlen(otherShown) + 13);
    } else if (startsWith(rest, std::string(otherShown) +
                                    " was left unchanged too.\r\n")) {
      rest = rest.substr(std::strlen(otherShown) + 26);
    }
    if (!same(got.files, otherNew ? clean.files : before, otherName))
      return "the other store is not as its line says";
    if (rest != DONE) return "a save failure that does not end the run";
    std::string prefix = got.out.substr(0, at);
    if (!endsWith(prefix, "Saving starmap.\r\n") &&
        !endsWith(prefix, "Saving guide.\r\n"))
      return "a save failure not right after its saving line";
    if (!startsWith(clean.out, prefix))
      return "the run before the save failure differs";
    if (got.status != 1) return "a failed save with exit status 0";
    ++told[otherNew ? "a failed save, the other store saved"
                    : "a failed save, both stores old"];
    return "";
  }

  const std::string memory =
      std::string("Not enough memory for the tables. Nothing was saved.\r\n") +
      DONE;
  if (endsWith(got.out, memory)) {
    if (!storesOld()) return "a store was written after memory ran out";
    if (got.status != 1) return "memory ran out with exit status 0";
    ++told["the memory stop"];
    return "";
  }

  const std::string readError = "Could not read data\\inbox.zip: ";
  if (got.out.find(readError) != std::string::npos) {
    std::size_t at = got.out.find(readError);
    std::string line = got.out.substr(at, got.out.find("\r\n", at) - at);
    if (!hasReason(line)) return "an inbox read error with the wrong reason";
    if (!endsWith(line, ". Nothing was saved."))
      return "an inbox read error without its ending";
    if (!storesOld()) return "a store was written after an inbox read error";
    if (got.status != 1) return "an inbox read error with exit status 0";
    if (!endsWith(got.out, line + "\r\n" + DONE))
      return "an inbox read error that does not end the run";
    ++told["the inbox read error"];
    return "";
  }

  // A store that could not be held stops the run before it is read.
  for (const char* store : {"data\\starmap.bin", "data\\guide.bin"}) {
    std::string head = std::string("Could not lock ") + store + ": ";
    if (!startsWith(got.out, head)) continue;
    if (got.out != head + reason + ". Nothing was saved.\r\n" + PRESS_ANY_KEY)
      return "a failed hold with the wrong reason or ending";
    if (got.files != before) return "a file was written after a failed hold";
    if (got.status != 1) return "a failed hold with exit status 0";
    ++told["a store not held"];
    return "";
  }

  for (const char* store : {"data\\starmap.bin", "data\\guide.bin"}) {
    std::string stop = std::string("\r\n") + PRESS_ANY_KEY;
    bool missing = got.out == std::string("Missing ") + store + "." + stop;
    bool damaged = startsWith(got.out, std::string(store) + " is damaged: ") &&
                   endsWith(got.out, stop) && hasReason(got.out);
    if (!missing && !damaged) continue;
    if (got.files != before) return "a file was written before an early stop";
    if (got.status != 1) return "an early stop with exit status 0";
    ++told[missing ? "a store missing" : "a store damaged"];
    return "";
  }

  if (got.out == std::string("data\\inbox.zip not found.\r\n") + DONE) {
    if (got.files != before) return "a file was written without an inbox";
    if (got.status != 0) return "a missing inbox with exit status 1";
    ++told["the inbox not found"];
    return "";
  }

  // A log that could not be created or written: the rest of the run is the
  // clean run's, the stores included.
  for (const char* log : {"labels.log", "duplicates.err", "comments.log"}) {
    for (const std::string& head :
         {std::string("Could not create ") + log + ".",
          std::string("Could not write all of ") + log + ": "}) {
      std::string rest = withoutLine(got.out, head);
      if (rest.empty() || rest != clean.out) continue;
      if (head.back() == ' ' && !hasReason(got.out))
        return "a log warning with the wrong reason";
      if (!storesNew()) return "a log failure changed the stores";
      if (got.status != clean.status) return "a log failure changed the status";
      ++told["a log warning"];
      return "";
    }
  }
  return "an output that follows no rule";
}

struct Scenario {
  const char* name;
  Files before;
};

// Both stores with both sections; an inbox that adds, replaces, duplicates
// and clears.
Files completeRun() {
  Files files;
  files[STARMAP] = starmapStore(
      {star(3.0, "Gamma"), star(1.0, "Alpha"), star(2.0, "Beta")},
      {star(50.0, "Old fifty"), star(10.0, "Old ten"), star("Removed:", "Gone"),
       star(20.0, "Twenty"), star(30.0, ""), star(40.0, "Kept")});
  files[GUIDE] =
      guideStore({note(1.0, "First note"), note(2.0, "Second note")},
                 {note(3.0, "Stale note"), note("Removed:", "Gone note"),
                  note(3.0, "Stale note"), note(4.0, "Kept note")});
  files[INBOX] = inbox(
      {star(10.0, "New ten"), star(20.0, "Twenty"), star(30.0, "Thirty"),
       star(2.000001, "Beta prime"), star(1.0, "Alpha"), star(5.0, "Five"),
       star(50.0, "New fifty")},
      {note(3.0, "Stale note"), note(1.0, "First note"), note(5.0, "Five")});
  files["labels.log"] = "earlier labels\r\n";
  return files;
}

// True when a symbolic link to a file can be made in `dir`.
bool linksHere(const fs::path& dir) {
  std::error_code error;
  fs::create_symlink("target", dir / "link", error);
  std::error_code ignored;
  fs::remove(dir / "link", ignored);
  return !error;
}

// Both stores, and an inbox of more new labels and new comments than the
// tables have room for when loaded: the import grows them, and the logs
// are written in more than one block.
Files growingRun() {
  Files files = completeRun();
  std::vector<StarmapEntry> stars;
  std::vector<GuideEntry> notes;
  for (int i = 0; i < 3 * TABLE_GROWTH; ++i) {
    stars.push_back(star(100.0 + i, "Grown label no. " + std::to_string(i)));
    notes.push_back(
        note(100.0 + i, "Grown note, one of many, no. " + std::to_string(i)));
  }
  files[INBOX] = inbox(stars, notes);
  return files;
}

// `linked`: with the scenario of a store behind a symbolic link, which
// only a system that has them can set up.
std::vector<Scenario> scenarios(bool linked) {
  Files complete = completeRun();
  Files cutShort = complete;
  cutShort[INBOX] = fixtures::truncateBy(cutShort[INBOX], 1);
  Files noInbox = complete;
  noInbox.erase(INBOX);
  std::vector<Scenario> all = {{"complete inbox", complete},
                               {"inbox cut short", cutShort},
                               {"no inbox", noInbox},
                               {"inbox that grows the tables", growingRun()}};
  if (!linked) {
    std::cout << "no symbolic links here: the scenario of a store behind a "
                 "link is left out\n";
    return all;
  }
  // The starmap store reached through a symbolic link, which a save
  // replaces where it points.
  Files behindLink = complete;
  behindLink["real/starmap.bin"] = behindLink[STARMAP];
  behindLink[STARMAP] = linkTo("../real/starmap.bin");
  all.push_back({"starmap store behind a link", behindLink});
  return all;
}

class FaultLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    fault_seam::setNoKeyboard(true);
    cwd_ = std::make_unique<fixtures::WorkingDirectory>(scratch_.path());
  }
  void TearDown() override {
    cwd_.reset();
    fault_seam::setNoKeyboard(false);
  }

  Baseline baseline(const Scenario& scenario) {
    Baseline base;
    base.before = scenario.before;
    base.clean = runUnder(scratch_.path(), base.before, {});
    return base;
  }

  fixtures::MemoryScratch scratch_;
  std::unique_ptr<fixtures::WorkingDirectory> cwd_;
};

// Reports at most this many broken runs of one loop in full.
constexpr std::size_t SHOWN = 20;

void printTold(const std::map<std::string, int>& told) {
  for (const auto& [outcome, runs] : told)
    std::cout << "  " << runs << " runs: " << outcome << "\n";
}

TEST_F(FaultLoop, EveryOsCallFailedInTurnIsToldAndKeepsTheStoresWhole) {
  std::size_t totalRuns = 0;
  std::map<std::string, int> told;
  std::map<std::string, int> bestEffortSites;
  for (const Scenario& scenario : scenarios(linksHere(scratch_.path()))) {
    Baseline base = baseline(scenario);
    std::vector<Call> kinds = fault_seam::callKinds();
    ASSERT_GT(kinds.size(), 10U) << scenario.name;
    std::vector<std::string> broken;
    for (std::size_t n = 1; n <= kinds.size(); ++n) {
      for (int error : faultsOf(kinds[n - 1])) {
        fault_seam::Plan plan;
        plan.failCall = n;
        plan.error = error;
        plan.shortTo = error == 0 ? 3 : 0;
        Outcome got = runUnder(scratch_.path(), base.before, plan);
        ++totalRuns;
        bool retried = !fault_seam::fired() ||
                       fault_plans::retried(kinds[n - 1], error,
                                            fault_seam::windowsErrors());
        std::string site = fault_seam::firedSite();
        bool bestEffort = fault_plans::bestEffortReason(site) != nullptr;
        // Without an inbox the clean run's open of it fails too: an open
        // failed there is told as the same "not found".
        bool failsCleanToo =
            kinds[n - 1] == Call::OPEN && base.clean.out == NO_INBOX_OUTPUT;
        std::string rule = brokenRule(
            base, got, error == 0 ? "" : fault_seam::reasonFor(error), retried,
            retried || bestEffort || failsCleanToo, told);
        if (rule.empty() && bestEffort && !retried && got.out == base.clean.out)
          ++bestEffortSites[site];
        if (rule.empty()) continue;
        broken.push_back(std::string(scenario.name) + ", call " +
                         std::to_string(n) + " (" + kindName(kinds[n - 1]) +
                         (site.empty() ? "" : ", " + site) + ") " +
                         (error == 0 ? "short" : std::strerror(error)) + ": " +
                         rule + "\n" + got.out);
      }
    }
    EXPECT_TRUE(broken.empty())
        << broken.size() << " broken runs; first:\n"
        << [&] {
             std::string text;
             for (std::size_t i = 0; i < broken.size() && i < SHOWN; ++i)
               text += broken[i] + "\n---\n";
             return text;
           }();
    std::cout << scenario.name << ": " << kinds.size() << " OS calls\n";
  }
  std::cout << totalRuns << " runs with one failed call\n";
  printTold(told);
  for (const auto& [site, runs] : bestEffortSites)
    std::cout << "  " << runs
              << " runs as clean after a best-effort call: " << site << "\n";
}

TEST_F(FaultLoop, EveryAllocationRefusedInTurnEndsWithTheMemoryMessage) {
  std::map<std::string, int> told;
  for (const Scenario& scenario : scenarios(linksHere(scratch_.path()))) {
    Baseline base = baseline(scenario);
    std::uint64_t allocations = fault_seam::allocationCount();
    ASSERT_GT(allocations, 3U) << scenario.name;
    std::vector<std::string> broken;
    for (std::uint64_t n = 1; n <= allocations; ++n) {
      fault_seam::Plan plan;
      plan.refuseAllocation = n;
      Outcome got = runUnder(scratch_.path(), base.before, plan);
      // A refusal may be worked around: the clean run's outcome is fine.
      std::string rule =
          brokenRule(base, got, "", !fault_seam::fired(), true, told);
      const std::string memory =
          std::string(
              "Not enough memory for the tables. Nothing was saved.\r\n") +
          DONE;
      // A refusal is either worked around (the same run) or the memory
      // stop, with no store written.
      if (rule.empty() && got.out != base.clean.out &&
          !endsWith(got.out, memory))
        rule = "a refused allocation without the memory message";
      if (rule.empty()) continue;
      broken.push_back(std::string(scenario.name) + ", allocation " +
                       std::to_string(n) + ": " + rule + "\n" + got.out);
    }
    EXPECT_TRUE(broken.empty())
        << broken.size() << " broken runs; first:\n"
        << [&] {
             std::string text;
             for (std::size_t i = 0; i < broken.size() && i < SHOWN; ++i)
               text += broken[i] + "\n---\n";
             return text;
           }();
    std::cout << scenario.name << ": " << allocations << " allocations\n";
  }
  printTold(told);
}

}  // namespace

// A directory listing that a read error cuts short is no listing: the
// names read before the error must not pass for the whole directory.
TEST(FaultSeam, ListingCutShortByAReadErrorFails) {
  fixtures::MemoryScratch scratch;
  for (const char* name : {"a", "b", "c"})
    fixtures::writeFile(scratch.path() / name, "x");
  std::vector<std::string> names;
  fault_seam::Plan plan;
  plan.failCall = 3;  // opendir, then the first readdir; the second fails
  plan.error = EIO;
  fault_seam::arm(plan);
  bool listed = platform::listDirectory(scratch.path().string(), names);
  fault_seam::disarm();
  ASSERT_TRUE(fault_seam::fired());
  EXPECT_EQ(fault_seam::callKinds()[2], Call::LIST);
  EXPECT_FALSE(listed);

  names.clear();
  fault_seam::arm({});
  EXPECT_TRUE(platform::listDirectory(scratch.path().string(), names));
  EXPECT_EQ(names.size(), 3U);
}

// A replacement whose target's permissions cannot be read fails instead of
// giving the new file the default permissions: a private store must not
// become readable by all.
TEST(FaultSeam, ReplacementFailsWhenTheTargetsPermissionsCannotBeRead) {
  if (fault_seam::windowsErrors())
    GTEST_SKIP() << "a replacement on Windows takes no permissions over";
  fixtures::MemoryScratch scratch;
  const std::string target = (scratch.path() / "store.bin").string();
  fixtures::writeFile(target, "old");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  auto replace = [&](const fault_seam::Plan& plan) {
    fault_seam::arm(plan);
    platform::Replacement replacement;
    Status result = platform::beginNativeReplace(target, replacement);
    if (result.ok()) result = platform::writeAll(replacement.file, "new", 3);
    if (result.ok()) result = platform::commitReplace(replacement);
    fault_seam::disarm();
    return result;
  };
  ASSERT_TRUE(replace({}).ok());
  ASSERT_EQ(fixtures::readFile(target), "new");
  // The first query after the write reads the target's permissions.
  std::vector<Call> kinds = fault_seam::callKinds();
  auto write = std::find(kinds.begin(), kinds.end(), Call::WRITE);
  auto query = std::find(write, kinds.end(), Call::QUERY);
  ASSERT_NE(query, kinds.end());

  fault_seam::Plan plan;
  plan.failCall = static_cast<std::uint64_t>(query - kinds.begin()) + 1;
  plan.error = EIO;
  Status result = replace(plan);
  ASSERT_TRUE(fault_seam::fired());
  EXPECT_EQ(result.kind, StatusKind::OS_FAILED);
  EXPECT_EQ(result.detail, std::strerror(EIO));
  EXPECT_EQ(fixtures::readFile(target), "new");
  EXPECT_EQ(fs::status(target).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fixtures::listNames(scratch.path()),
            std::vector<std::string>{"store.bin"});
}

// A replacement of a file behind a symbolic link that cannot be looked at
// or followed fails: its rename would put a file in the link's place and
// leave the file that the link points to old.
TEST(FaultSeam, ReplacementBehindALinkThatCannotBeFollowedFails) {
  if (fault_seam::windowsErrors())
    GTEST_SKIP() << "the Windows layer does not look at links";
  fixtures::MemoryScratch scratch;
  const fs::path real = scratch.path() / "real.bin";
  const fs::path link = scratch.path() / "link.bin";
  fixtures::writeFile(real, "old");
  fs::create_symlink("real.bin", link);
  // The first two calls look at the link and follow it.
  for (std::uint64_t call : {1, 2}) {
    fault_seam::Plan plan;
    plan.failCall = call;
    plan.error = EIO;
    fault_seam::arm(plan);
    platform::Replacement replacement;
    Status result = platform::beginNativeReplace(link.string(), replacement);
    if (result.ok()) result = platform::writeAll(replacement.file, "new", 3);
    if (result.ok()) result = platform::commitReplace(replacement);
    fault_seam::disarm();
    ASSERT_TRUE(fault_seam::fired()) << call;
    EXPECT_EQ(fault_seam::callKinds()[call - 1], Call::QUERY) << call;
    EXPECT_EQ(result.detail, std::strerror(EIO)) << call;
    EXPECT_TRUE(fs::is_symlink(link)) << call;
    EXPECT_EQ(fixtures::readFile(real), "old") << call;
    EXPECT_EQ(fixtures::listNames(scratch.path()),
              (std::vector<std::string>{"link.bin", "real.bin"}))
        << call;
  }
}
