// Fuzz target: whole runs of the tool on a working directory made from the
// input. The input is split into the two stores and the inbox:
//
//   offset  size  field
//   0       1     which files exist: bit 0 starmap store, bit 1 guide
//                 store, bit 2 inbox; bit 3 makes "data" a file instead
//   1       2     length a of the starmap store (little-endian, cut to
//                 what is left)
//   3       2     length b of the guide store (likewise)
//   5       a     starmap store bytes
//   5 + a   b     guide store bytes
//   5+a+b   rest  inbox bytes
//
// Checks the run's ending and exit status against what the files hold, that
// nothing is written where nothing should be, and that rewritten stores are
// well formed (section 1 sorted, no cleared or "Removed:" section-2 record,
// as many section-1 records as the summary said) and load again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output/console.h"
#include "run/run_sequence.h"
#include "store/store_file.h"
#include "tests/fuzz/fuzz_support.h"

using starmap::StatusKind;

namespace {

using fuzz::check;

constexpr char DONE[] = "Done. Press any key to continue.";
constexpr char PRESS_ANY_KEY[] = "Press any key to continue.";
const std::vector<std::string> LOGS = {"labels.log", "duplicates.err",
                                       "comments.log"};

struct Layout {
  bool hasStarmap = false;
  bool hasGuide = false;
  bool hasInbox = false;
  bool dataIsFile = false;
  std::string_view starmap;
  std::string_view guide;
  std::string_view inbox;
};

Layout split(std::string_view input) {
  Layout layout;
  if (input.size() < 5) return layout;  // nothing at all exists
  auto byte = [&](std::size_t i) {
    return static_cast<std::uint8_t>(input[i]);
  };
  layout.hasStarmap = (byte(0) & 1) != 0;
  layout.hasGuide = (byte(0) & 2) != 0;
  layout.hasInbox = (byte(0) & 4) != 0;
  layout.dataIsFile = (byte(0) & 8) != 0;
  std::size_t a = byte(1) | static_cast<std::size_t>(byte(2)) << 8;
  std::size_t b = byte(3) | static_cast<std::size_t>(byte(4)) << 8;
  std::string_view rest = input.substr(5);
  layout.starmap = rest.substr(0, std::min(a, rest.size()));
  rest.remove_prefix(layout.starmap.size());
  layout.guide = rest.substr(0, std::min(b, rest.size()));
  rest.remove_prefix(layout.guide.size());
  layout.inbox = rest;
  return layout;
}

// The value on the summary line that begins with `name`, or -1.
long long summaryValue(const std::string& out, const std::string& name) {
  // The summary is the last place a name can appear: labels are printed
  // only before it.
  std::size_t at = out.rfind("\n" + name);
  if (at == std::string::npos) return -1;
  return std::stoll(out.substr(at + 1 + name.size()));
}

bool startsWith(const std::string& text, const std::string& head) {
  return text.rfind(head, 0) == 0;
}

void wholeRun(std::string_view input) {
  Layout layout = split(input);
  fuzz::emptyFiles();
  if (layout.dataIsFile) {
    fuzz::putFile("data", "not a directory");
  } else {
    fuzz::makeDirectory("data");
    if (layout.hasStarmap) fuzz::putFile("data/starmap.bin", layout.starmap);
    if (layout.hasGuide) fuzz::putFile("data/guide.bin", layout.guide);
    if (layout.hasInbox) fuzz::putFile("data/INBOX.ZIP", layout.inbox);
  }
  const std::vector<std::string> dataBefore =
      layout.dataIsFile ? std::vector<std::string>{} : fuzz::namesIn("data");

  Console console = Console::memory();
  int status = runSequence(console);
  const std::string& out = console.captured();
  check(status == 0 || status == 1, "the exit status is 0 or 1");
  if (!layout.dataIsFile) {
    check(fuzz::namesIn("data") == dataBefore,
          "no temporary file or other name is left in data");
  }
  // A file that was not created must still be missing.
  auto same = [](const std::string& path, bool exists, std::string_view bytes) {
    return exists ? fuzz::fileBytes(path) == bytes : !fuzz::fileExists(path);
  };
  auto unchanged = [&] {
    return layout.dataIsFile
               ? fuzz::fileBytes("data") == "not a directory"
               : same("data/starmap.bin", layout.hasStarmap, layout.starmap) &&
                     same("data/guide.bin", layout.hasGuide, layout.guide) &&
                     same("data/INBOX.ZIP", layout.hasInbox, layout.inbox);
  };
  check(layout.dataIsFile ||
            same("data/INBOX.ZIP", layout.hasInbox, layout.inbox),
        "the inbox is never written");

  bool present = !layout.dataIsFile;
  fuzz::StoreModel starmap =
      fuzz::modelStore(layout.starmap, sizeof(StarmapEntry));
  fuzz::StoreModel guide = fuzz::modelStore(layout.guide, sizeof(GuideEntry));
  const std::string stop = std::string("\r\n") + PRESS_ANY_KEY;
  auto noLogs = [&] {
    return std::none_of(LOGS.begin(), LOGS.end(), fuzz::fileExists);
  };
  if (!present || !layout.hasStarmap || !starmap.loads) {
    check(status == 1 && unchanged() && noLogs(),
          "a starmap store that cannot be loaded stops the run early");
    check(out == "Missing data\\starmap.bin." + stop ||
              (startsWith(out, "data\\starmap.bin is damaged: ") && present &&
               layout.hasStarmap && !starmap.loads),
          "the starmap early stop prints its message");
    return;
  }
  if (!layout.hasGuide || !guide.loads) {
    check(status == 1 && unchanged() && noLogs(),
          "a guide store that cannot be loaded stops the run early");
    check(out == "Missing data\\guide.bin." + stop ||
              (startsWith(out, "data\\guide.bin is damaged: ") &&
               layout.hasGuide),
          "the guide early stop prints its message");
    return;
  }
  check(out.size() >= sizeof DONE - 1 &&
            out.compare(out.size() - (sizeof DONE - 1), sizeof DONE - 1,
                        DONE) == 0,
        "a run that gets past the loads ends with the closing prompt");
  if (!layout.hasInbox) {
    check(status == 0 && unchanged() && noLogs() &&
              out == "data\\inbox.zip not found.\r\n" + std::string(DONE),
          "a missing inbox ends the run and touches nothing");
    return;
  }
  fuzz::InboxModel inbox = fuzz::modelInbox(layout.inbox);
  if (inbox.cutShort) {
    check(status == 0 && unchanged(),
          "an incomplete inbox leaves both stores unwritten");
    check(out.find("Merging new and existing starmaps.") == std::string::npos,
          "an incomplete inbox prints no summary");
    return;
  }
  check(status == 0, "a complete run ends with status 0");
  long long num1 = summaryValue(out, "num1Entries: ");
  long long numN1 = summaryValue(out, "numN1Entries: ");
  long long numG1 = summaryValue(out, "numG1Entries: ");
  check(num1 == starmap.s1 && numN1 >= 0 && numG1 >= guide.s1,
        "the summary shows the loaded counts");
  std::string starmapImage = fuzz::fileBytes("data/starmap.bin");
  std::string guideImage = fuzz::fileBytes("data/guide.bin");
  fuzz::SavedImage savedStarmap = fuzz::checkSavedImage(
      starmapImage, sizeof(StarmapEntry), true, "saved starmap well formed");
  fuzz::SavedImage savedGuide = fuzz::checkSavedImage(
      guideImage, sizeof(GuideEntry), false, "saved guide well formed");
  check(static_cast<long long>(savedStarmap.section1.size()) == num1 + numN1,
        "starmap section 1 holds num1Entries plus numN1Entries records");
  check(static_cast<long long>(savedGuide.section1.size()) == numG1,
        "guide section 1 holds numG1Entries records");
  check(static_cast<std::int64_t>(savedStarmap.section2.size()) <= starmap.s2 &&
            static_cast<std::int64_t>(savedGuide.section2.size()) <= guide.s2,
        "section 2 never gains records");
  StarmapStore starmapAgain;
  GuideStore guideAgain;
  check(loadStore(starmapAgain).kind == StatusKind::OK &&
            loadStore(guideAgain).kind == StatusKind::OK,
        "the saved stores load again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  wholeRun(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
