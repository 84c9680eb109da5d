// diff on generated stores of many records with repeated keys, few enough
// for the insertion sort and enough for the radix sort: key order, equal
// keys matched in file order, and sections in or out of order giving what
// sorted copies of the stores give.
#include "files/diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "files/store_walk.h"
#include "files/text_format.h"
#include "platform/platform.h"
#include "platform/testing/fault_seam.h"
#include "store/record.h"
#include "tests/support/fault_plans.h"
#include "tests/support/fixtures.h"
#include "tests/support/threads_refused.h"
#include "tests/support/unit_helpers.h"

namespace {

using fixtures::guideStore;
using fixtures::keyBytes;
using fixtures::note;
using fixtures::star;
using fixtures::starmapStore;

// One record of a generated store, as a diff line shows it.
struct Shown {
  int section;
  std::string text;
};

// A store with each key of `keys` 0 to 2 times, in a shuffled file order
// cut into two sections; `byKey[k]` holds the records of keys[k] in file
// order, built without sorting anything.
struct Generated {
  std::string bytes;
  std::vector<std::vector<Shown>> byKey;
};

Generated generate(FileKind kind, const std::vector<std::string>& keys,
                   std::mt19937& pick) {
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    for (std::uint32_t n = pick() % 3; n > 0; --n) order.push_back(k);
  }
  std::shuffle(order.begin(), order.end(), pick);
  std::size_t section1 = pick() % (order.size() + 1);
  Generated store;
  store.byKey.resize(keys.size());
  std::vector<StarmapEntry> stars[2];
  std::vector<GuideEntry> notes[2];
  for (std::size_t i = 0; i < order.size(); ++i) {
    int section = i < section1 ? 1 : 2;
    std::string text = pick() % 2 == 0 ? "x" : "y";
    const std::string& key = keys[order[i]];
    if (kind == FileKind::STARMAP) {
      stars[section - 1].push_back(star(key, text));
    } else {
      notes[section - 1].push_back(note(key, text));
    }
    store.byKey[order[i]].push_back({section, text});
  }
  store.bytes = kind == FileKind::STARMAP ? starmapStore(stars[0], stars[1])
                                          : guideStore(notes[0], notes[1]);
  return store;
}

// The diff of A and B key by key, in the order of `keys`: the n-th record
// of a key in A meets the n-th in B.
std::string expectedDiff(const std::vector<std::string>& keys,
                         const Generated& a, const Generated& b) {
  std::string lines;
  DiffCounts counts;
  auto side = [](const Shown* shown) {
    return shown ? std::to_string(shown->section) + '\t' + shown->text
                 : std::string("\t");
  };
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const std::vector<Shown>& x = a.byKey[k];
    const std::vector<Shown>& y = b.byKey[k];
    std::string key =
        formatKey(reinterpret_cast<const std::uint8_t*>(keys[k].data()));
    for (std::size_t n = 0; n < std::max(x.size(), y.size()); ++n) {
      const Shown* left = n < x.size() ? &x[n] : nullptr;
      const Shown* right = n < y.size() ? &y[n] : nullptr;
      const char* change = "differs";
      if (!right) {
        change = "only-in-a";
        ++counts.onlyInA;
      } else if (!left) {
        change = "only-in-b";
        ++counts.onlyInB;
      } else if (left->section == right->section && left->text == right->text) {
        continue;
      } else {
        ++counts.differ;
      }
      lines += std::string(change) + '\t' + key + '\t' + side(left) + '\t' +
               side(right) + '\n';
    }
  }
  if (lines.empty()) return "";
  return std::string(DIFF_HEADER) + '\n' + lines + "total\tonly-in-a " +
         std::to_string(counts.onlyInA) + "\tonly-in-b " +
         std::to_string(counts.onlyInB) + "\tdiffers " +
         std::to_string(counts.differ) + '\n';
}

// `numbers` keys in their diff order: starmap keys as numbers from
// negative to positive, -0 just before 0, then `nans` NaN keys by their
// bits; guide keys as bytes, of which the first five are the same in all
// (so that the radix sort makes an odd number of passes).
std::vector<std::string> keysInOrder(FileKind kind, int numbers, int nans) {
  std::vector<std::string> keys;
  if (kind == FileKind::GUIDE) {
    for (int i = 0; i < numbers; ++i) {
      auto value = static_cast<std::uint32_t>(i) * 9509;
      keys.push_back(std::string(5, 'G') + static_cast<char>(value >> 16) +
                     static_cast<char>((value >> 8) & 0xFF) +
                     static_cast<char>(value & 0xFF));
    }
    return keys;
  }
  for (int i = -numbers / 2; i < numbers - numbers / 2; ++i) {
    if (i == 0) keys.push_back(keyBytes(-0.0));
    keys.push_back(keyBytes(i * 0.75));
  }
  for (int i = 0; i < nans; ++i) {
    std::uint64_t bits = i % 2 == 0 ? 0x7FF0000000000001 + std::uint64_t(i)
                                    : 0xFFF8000000000000 + std::uint64_t(i);
    keys.push_back(unit::keyFromBits(bits));
  }
  std::stable_partition(keys.begin() + numbers + 1, keys.end(),
                        [](const std::string& key) {
                          return static_cast<unsigned char>(key[7]) < 0x80;
                        });
  return keys;
}

TEST(Diff, ManyRecordsWithRepeatedKeysGoByKeyAndMeetInFileOrder) {
  struct Case {
    const char* label;
    FileKind kind;
    int numbers;
    int nans;
  };
  const Case cases[] = {
      {"a few starmap records", FileKind::STARMAP, 12, 4},
      {"many starmap records", FileKind::STARMAP, 400, 120},
      {"a few guide records", FileKind::GUIDE, 15, 0},
      {"many guide records", FileKind::GUIDE, 500, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> keys = keysInOrder(c.kind, c.numbers, c.nans);
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
      std::mt19937 pick(seed);
      Generated a = generate(c.kind, keys, pick);
      Generated b = generate(c.kind, keys, pick);
      std::string out;
      DiffCounts counts;
      ASSERT_TRUE(diffStores(
          c.kind, a.bytes, b.bytes,
          [&](std::string_view text) {
            out += text;
            return true;
          },
          counts));
      EXPECT_EQ(out, expectedDiff(keys, a, b)) << c.label << ", seed " << seed;
    }
  }
}

// The order of diff as a plain comparison, for the reference below:
// starmap keys as numbers with -0.0 before +0.0, NaNs after every number
// and among themselves by their bits as an unsigned number; guide keys as
// bytes.
bool keySortsBefore(FileKind kind, const std::string& x, const std::string& y) {
  if (kind == FileKind::GUIDE) return x.compare(0, 8, y, 0, 8) < 0;
  auto bits = [](const std::string& record) {
    return loadLittleEndian64(
        reinterpret_cast<const std::uint8_t*>(record.data()));
  };
  double p = keyAsNumber(reinterpret_cast<const std::uint8_t*>(x.data()));
  double q = keyAsNumber(reinterpret_cast<const std::uint8_t*>(y.data()));
  bool nanP = p != p;
  bool nanQ = q != q;
  if (nanP || nanQ) return nanP && nanQ ? bits(x) < bits(y) : nanQ;
  if (p != q) return p < q;
  return std::signbit(p) && !std::signbit(q);
}

// A store's records in file order, section 1 first.
struct Records {
  std::vector<std::string> section[2];
};

std::string storeBytes(FileKind kind, const Records& store) {
  std::size_t size = kind == FileKind::STARMAP ? 32 : 84;
  std::string body;
  for (const std::string& record : store.section[0]) body += record;
  auto header = static_cast<std::uint32_t>(4 + body.size());
  for (const std::string& record : store.section[1]) body += record;
  EXPECT_EQ(body.size() % size, 0u);
  return fixtures::withHeader(header, body);
}

// diff as it was first written: a sorted copy of each store (stable, so
// that equal keys keep file order and section 1 comes first), then a merge.
std::string referenceDiff(FileKind kind, const Records& a, const Records& b) {
  struct Ref {
    const std::string* record;
    int section;
  };
  auto sorted = [&](const Records& store) {
    std::vector<Ref> refs;
    for (int s = 0; s < 2; ++s) {
      for (const std::string& record : store.section[s])
        refs.push_back({&record, s + 1});
    }
    std::stable_sort(refs.begin(), refs.end(), [&](Ref x, Ref y) {
      return keySortsBefore(kind, *x.record, *y.record);
    });
    return refs;
  };
  std::vector<Ref> x = sorted(a);
  std::vector<Ref> y = sorted(b);
  auto bytes = [](const Ref& ref) {
    return reinterpret_cast<const std::uint8_t*>(ref.record->data());
  };
  auto side = [&](const Ref* ref) {
    if (!ref) return std::string("\t");
    return std::to_string(ref->section) + '\t' +
           escapeText(bytes(*ref) + 8, ref->record->size() - 8);
  };
  std::string lines;
  DiffCounts counts;
  auto line = [&](const char* change, const Ref* left, const Ref* right) {
    lines += std::string(change) + '\t' +
             formatKey(bytes(left ? *left : *right)) + '\t' + side(left) +
             '\t' + side(right) + '\n';
  };
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < x.size() || j < y.size()) {
    if (j == y.size() ||
        (i < x.size() && keySortsBefore(kind, *x[i].record, *y[j].record))) {
      ++counts.onlyInA;
      line("only-in-a", &x[i++], nullptr);
    } else if (i == x.size() ||
               x[i].record->compare(0, 8, *y[j].record, 0, 8) != 0) {
      ++counts.onlyInB;
      line("only-in-b", nullptr, &y[j++]);
    } else {
      if (x[i].section != y[j].section ||
          x[i].record->compare(8, std::string::npos, *y[j].record, 8,
                               std::string::npos) != 0) {
        ++counts.differ;
        line("differs", &x[i], &y[j]);
      }
      ++i;
      ++j;
    }
  }
  if (lines.empty()) return "";
  return std::string(DIFF_HEADER) + '\n' + lines + "total\tonly-in-a " +
         std::to_string(counts.onlyInA) + "\tonly-in-b " +
         std::to_string(counts.onlyInB) + "\tdiffers " +
         std::to_string(counts.differ) + '\n';
}

// How a generated section is laid out in its file.
enum class Layout { IN_ORDER, NEARLY, REVERSED, SHUFFLED, LATE };

void arrange(FileKind kind, std::vector<std::string>& section, Layout layout,
             std::mt19937& pick) {
  std::stable_sort(section.begin(), section.end(),
                   [&](const std::string& x, const std::string& y) {
                     return keySortsBefore(kind, x, y);
                   });
  if (layout == Layout::NEARLY) {
    // A few neighbours swapped, as a sort that took two keys for equal
    // leaves them (0.0 and -0.0, two NaNs).
    for (std::size_t n = 0; n < 3 && section.size() > 1; ++n) {
      std::size_t at = pick() % (section.size() - 1);
      std::swap(section[at], section[at + 1]);
    }
  } else if (layout == Layout::REVERSED) {
    std::reverse(section.begin(), section.end());
  } else if (layout == Layout::SHUFFLED) {
    std::shuffle(section.begin(), section.end(), pick);
  } else if (layout == Layout::LATE) {
    // In order but for two neighbours with different keys, three quarters
    // of the way in: past the first windows of a walk.
    for (std::size_t at = section.size() * 3 / 4; at + 1 < section.size();
         ++at) {
      if (keySortsBefore(kind, section[at], section[at + 1])) {
        std::swap(section[at], section[at + 1]);
        break;
      }
    }
  }
}

// Keys that diff must keep apart although they sort near or as one
// elsewhere: both zeros, both infinities, NaNs of either sign, the smallest
// numbers, and repeats of each.
std::vector<std::string> awkwardKeys(FileKind kind, std::size_t count,
                                     std::mt19937& pick) {
  const std::uint64_t special[] = {
      0x0000000000000000, 0x8000000000000000, 0x7FF0000000000000,
      0xFFF0000000000000, 0x7FF0000000000001, 0x7FF8000000000000,
      0x7FFFFFFFFFFFFFFF, 0xFFF0000000000001, 0xFFF8000000000000,
      0xFFFFFFFFFFFFFFFF, 0x0000000000000001, 0x8000000000000001,
      0x3FF0000000000000, 0xBFF0000000000000};
  std::vector<std::string> keys;
  for (std::uint64_t bits : special) keys.push_back(unit::keyFromBits(bits));
  while (keys.size() < count) {
    std::uint64_t bits = (std::uint64_t{pick()} << 32) | pick();
    if (kind == FileKind::STARMAP && pick() % 2 == 0)
      bits &= 0xC00FFFFFFFFFFFFF;  // numbers near 1 and -1
    keys.push_back(unit::keyFromBits(bits));
  }
  return keys;
}

// A record with a text of the few that make equal keys differ or match: a
// label, another label, a cleared record, bytes after a NUL.
std::string record(FileKind kind, const std::string& key, std::mt19937& pick) {
  std::size_t size = kind == FileKind::STARMAP ? 32 : 84;
  const std::string texts[] = {"x", "y", std::string("\0x", 2),
                               std::string("x\0z", 3)};
  std::string record = key + texts[pick() % 4];
  record.resize(size, '\0');
  return record;
}

// Two stores of `records` records each from few distinct awkward keys, so
// that most come several times over: A, and B as runs change A (some
// records relabelled, moved to the other section, dropped or added), each
// section then laid out as told.
void generatePair(FileKind kind, std::size_t records, Layout section1,
                  Layout section2, std::uint32_t seed, Records& a, Records& b) {
  std::mt19937 pick(seed);
  std::vector<std::string> keys = awkwardKeys(kind, records / 3, pick);
  for (std::size_t n = 0; n < records; ++n) {
    a.section[pick() % 4 == 0 ? 1 : 0].push_back(
        record(kind, keys[pick() % keys.size()], pick));
  }
  for (int s = 0; s < 2; ++s) {
    for (const std::string& r : a.section[s]) {
      std::uint32_t change = pick() % 10;
      if (change == 0) continue;
      std::string copy = change == 1 ? record(kind, r.substr(0, 8), pick) : r;
      b.section[change == 2 ? 1 - s : s].push_back(copy);
    }
  }
  for (std::size_t n = 0; n < records / 10; ++n) {
    b.section[pick() % 2].push_back(
        record(kind, keys[pick() % keys.size()], pick));
  }
  for (Records* store : {&a, &b}) {
    arrange(kind, store->section[0], section1, pick);
    arrange(kind, store->section[1], section2, pick);
  }
}

TEST(Diff, SectionsInAnyOrderGiveTheDiffOfSortedCopies) {
  struct Case {
    const char* label;
    FileKind kind;
    std::size_t records;  // per store
    Layout section1;
    Layout section2;
  };
  const Case cases[] = {
      {"starmap, both in order", FileKind::STARMAP, 600, Layout::IN_ORDER,
       Layout::IN_ORDER},
      {"starmap, section 2 nearly in order", FileKind::STARMAP, 600,
       Layout::IN_ORDER, Layout::NEARLY},
      {"starmap, section 2 reversed", FileKind::STARMAP, 600, Layout::IN_ORDER,
       Layout::REVERSED},
      {"starmap, section 2 shuffled", FileKind::STARMAP, 600, Layout::IN_ORDER,
       Layout::SHUFFLED},
      {"starmap, section 1 nearly in order", FileKind::STARMAP, 600,
       Layout::NEARLY, Layout::IN_ORDER},
      {"starmap, both shuffled", FileKind::STARMAP, 600, Layout::SHUFFLED,
       Layout::SHUFFLED},
      {"starmap, few records, section 2 reversed", FileKind::STARMAP, 40,
       Layout::IN_ORDER, Layout::REVERSED},
      {"guide, both in order", FileKind::GUIDE, 600, Layout::IN_ORDER,
       Layout::IN_ORDER},
      {"guide, section 2 nearly in order", FileKind::GUIDE, 600,
       Layout::IN_ORDER, Layout::NEARLY},
      {"guide, section 1 reversed", FileKind::GUIDE, 600, Layout::REVERSED,
       Layout::IN_ORDER},
      {"guide, few records, both shuffled", FileKind::GUIDE, 40,
       Layout::SHUFFLED, Layout::SHUFFLED},
  };
  for (const Case& c : cases) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
      Records a;
      Records b;
      generatePair(c.kind, c.records, c.section1, c.section2, seed, a, b);
      std::string out;
      DiffCounts counts;
      ASSERT_TRUE(diffStores(
          c.kind, storeBytes(c.kind, a), storeBytes(c.kind, b),
          [&](std::string_view text) {
            out += text;
            return true;
          },
          counts));
      EXPECT_EQ(out, referenceDiff(c.kind, a, b))
          << c.label << ", seed " << seed;
    }
  }
}

// A and B as the command reads them from the files at `a` and `b`: one
// first pass over each through windows of `window` records, then the walk,
// split in parts where `split`; B read whole, as a pipe is, where `bWhole`.
// `betweenPasses` runs after the first passes. The sink takes `pieces`
// pieces at most, then stops.
struct Streamed {
  bool passed = false;  // both first passes read their files
  std::string passReason;
  bool aInOrder[2] = {false, false};
  DiffEnd end = DiffEnd::COMPARED;
  DiffFailure failure;
  std::string out;
  std::vector<std::size_t> pieces;  // the size of each piece the sink took
};

Streamed streamedDiff(FileKind kind, const std::filesystem::path& a,
                      const std::filesystem::path& b, std::size_t window,
                      bool bWhole = false,
                      const std::function<void()>& betweenPasses = nullptr,
                      bool split = false, std::size_t pieces = SIZE_MAX) {
  Streamed result;
  platform::File files[2];
  DiffStore stores[2];
  std::string whole = fixtures::readFile(b);
  const std::filesystem::path* paths[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    if (i == 1 && bWhole) {
      firstPass(kind, whole, stores[1]);
      continue;
    }
    EXPECT_TRUE(
        platform::openNativeStreamForReading(paths[i]->string(), files[i])
            .ok());
    if (!firstPass(kind, files[i], window, stores[i], result.passReason))
      return result;
  }
  result.passed = true;
  result.aInOrder[0] = stores[0].inOrder[0];
  result.aInOrder[1] = stores[0].inOrder[1];
  if (betweenPasses) betweenPasses();
  DiffCounts counts;
  result.end = diffStores(
      kind, stores[0], stores[1], window,
      [&](std::string_view text) {
        if (result.pieces.size() == pieces) return false;
        result.out += text;
        result.pieces.push_back(text.size());
        return true;
      },
      counts, result.failure, split);
  return result;
}

TEST(StreamedDiff, GivesTheDiffOfSortedCopiesThroughAnyWindow) {
  struct Case {
    const char* label;
    FileKind kind;
    Layout section1;
    Layout section2;
  };
  const Case cases[] = {
      {"starmap, both in order", FileKind::STARMAP, Layout::IN_ORDER,
       Layout::IN_ORDER},
      {"starmap, section 1 in order, section 2 shuffled", FileKind::STARMAP,
       Layout::IN_ORDER, Layout::SHUFFLED},
      {"starmap, section 1 out of order late", FileKind::STARMAP, Layout::LATE,
       Layout::IN_ORDER},
      {"starmap, section 2 out of order late", FileKind::STARMAP,
       Layout::IN_ORDER, Layout::LATE},
      {"starmap, both shuffled", FileKind::STARMAP, Layout::SHUFFLED,
       Layout::SHUFFLED},
      {"guide, section 1 in order, section 2 reversed", FileKind::GUIDE,
       Layout::IN_ORDER, Layout::REVERSED},
      {"guide, section 1 out of order late", FileKind::GUIDE, Layout::LATE,
       Layout::IN_ORDER},
  };
  fixtures::ScratchDir dir;
  for (const Case& c : cases) {
    for (std::uint32_t seed = 1; seed <= 2; ++seed) {
      Records a;
      Records b;
      generatePair(c.kind, 600, c.section1, c.section2, seed, a, b);
      fixtures::writeFile(dir / "a.bin", storeBytes(c.kind, a));
      fixtures::writeFile(dir / "b.bin", storeBytes(c.kind, b));
      const std::string expected = referenceDiff(c.kind, a, b);
      for (std::size_t window : {1, 3, 50, 100000}) {
        for (bool bWhole : {false, true}) {
          std::string label = std::string(c.label) + ", seed " +
                              std::to_string(seed) + ", window " +
                              std::to_string(window) +
                              (bWhole ? ", B read whole" : "");
          Streamed got = streamedDiff(c.kind, dir / "a.bin", dir / "b.bin",
                                      window, bWhole);
          ASSERT_TRUE(got.passed) << label << ": " << got.passReason;
          EXPECT_EQ(got.aInOrder[0], c.section1 == Layout::IN_ORDER) << label;
          EXPECT_EQ(got.aInOrder[1], c.section2 == Layout::IN_ORDER) << label;
          EXPECT_EQ(got.end, DiffEnd::COMPARED) << label;
          EXPECT_EQ(got.out, expected) << label;
        }
      }
    }
  }
}

// Split by keys into parts compared at once (where every section is in
// order but for its strays), the diff gives the same lines in the same
// pieces as in one piece: equal keys that straddle a part's bound meet as
// they would, and the lines of each part follow those before it. Without a
// thread it is the diff in one piece.
TEST(StreamedDiff, SplitInPartsGivesTheSameLinesInTheSamePieces) {
  struct Case {
    const char* label;
    FileKind kind;
    std::size_t records;
    Layout section1;
    Layout section2;
  };
  const Case cases[] = {
      {"starmap, both in order", FileKind::STARMAP, 3000, Layout::IN_ORDER,
       Layout::IN_ORDER},
      {"starmap, section 2 nearly in order", FileKind::STARMAP, 3000,
       Layout::IN_ORDER, Layout::NEARLY},
      {"starmap, both nearly in order", FileKind::STARMAP, 3000, Layout::NEARLY,
       Layout::NEARLY},
      {"starmap, few records", FileKind::STARMAP, 12, Layout::IN_ORDER,
       Layout::NEARLY},
      {"guide, section 1 nearly in order", FileKind::GUIDE, 2000,
       Layout::NEARLY, Layout::IN_ORDER},
  };
  fixtures::ScratchDir dir;
  for (bool refused : unit::threadModes()) {
    unit::ThreadsRefused threads(refused);
    for (const Case& c : cases) {
      for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        Records a;
        Records b;
        generatePair(c.kind, c.records, c.section1, c.section2, seed, a, b);
        fixtures::writeFile(dir / "a.bin", storeBytes(c.kind, a));
        fixtures::writeFile(dir / "b.bin", storeBytes(c.kind, b));
        const std::string expected = referenceDiff(c.kind, a, b);
        for (std::size_t window : {3, 50, 100000}) {
          for (bool bWhole : {false, true}) {
            std::string label = std::string(c.label) + ", seed " +
                                std::to_string(seed) + ", window " +
                                std::to_string(window) +
                                (bWhole ? ", B read whole" : "") +
                                (refused ? ", threads refused" : "");
            Streamed one = streamedDiff(c.kind, dir / "a.bin", dir / "b.bin",
                                        window, bWhole);
            Streamed parts = streamedDiff(c.kind, dir / "a.bin", dir / "b.bin",
                                          window, bWhole, nullptr, true);
            ASSERT_TRUE(parts.passed) << label << ": " << parts.passReason;
            EXPECT_EQ(parts.end, DiffEnd::COMPARED) << label;
            EXPECT_EQ(parts.out, expected) << label;
            EXPECT_EQ(parts.pieces, one.pieces) << label;
          }
        }
      }
    }
  }
}

// A store of 6000 records in section 1, keyed 0 to 5999, and 600 in
// section 2, each labelled `label`: with another label, every record
// differs, and the lines fill several of the sink's blocks. Section 2 holds
// distinct keys out of order, or else one key 600 times over, so that a
// window of it read again looks like the one before.
std::string labelledStore(const std::string& label, bool section2Shuffled) {
  std::vector<StarmapEntry> section1;
  std::vector<StarmapEntry> section2;
  for (int i = 0; i < 6000; ++i) section1.push_back(star(i, label));
  for (int i = 0; i < 600; ++i) {
    double key = section2Shuffled ? (i * 7) % 600 * 10 + 0.5 : 0.5;
    section2.push_back(star(key, label));
  }
  return starmapStore(section1, section2);
}

// Whether `part` is how `whole` begins.
bool begins(const std::string& whole, const std::string& part) {
  return whole.compare(0, part.size(), part) == 0;
}

// A store's file that the walk finds other than the first pass did (cut
// short, a key out of order) stops the diff, naming that store; what was
// written is the start of the diff; bytes that came after the first pass
// are not read.
TEST(StreamedDiff, AStoreThatChangedAfterTheFirstPassStopsTheDiff) {
  fixtures::ScratchDir dir;
  // A's section 2 is walked from its file, B's (out of order) read whole.
  const std::string a = labelledStore("a", false);
  const std::string b = labelledStore("b", true);
  fixtures::writeFile(dir / "a.bin", a);
  fixtures::writeFile(dir / "b.bin", b);
  const Streamed full =
      streamedDiff(FileKind::STARMAP, dir / "a.bin", dir / "b.bin", 64);
  ASSERT_EQ(full.end, DiffEnd::COMPARED);
  ASSERT_GT(full.out.size(), std::size_t{128} * 1024);

  auto cut = [&](const char* name, std::size_t bytes) {
    return [&dir, name, bytes] {
      std::filesystem::path path = dir / name;
      std::filesystem::resize_file(path,
                                   std::filesystem::file_size(path) - bytes);
    };
  };
  // Record 5000 of B's section 1 keyed -1.
  auto unorder = [&dir] {
    std::fstream file(dir / "b.bin",
                      std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4 + 5000 * 32);
    file.write(keyBytes(-1.0).data(), 8);
  };
  auto grow = [&dir] {
    std::ofstream(dir / "b.bin", std::ios::app | std::ios::binary)
        << std::string(32, 'x');
  };
  struct Case {
    const char* label;
    const char* first;  // the file compared with b.bin
    std::function<void()> change;
    DiffEnd end;
    int store;
    bool written;  // some of the diff written before it stopped
  };
  const Case cases[] = {
      // A's section 2, one key, is walked early, by windows that look alike.
      {"A's section 2 cut short", "a.bin", cut("a.bin", 32),
       DiffEnd::READ_FAILED, 0, false},
      {"B's section 2, read whole, cut short", "a.bin", cut("b.bin", 40),
       DiffEnd::READ_FAILED, 1, false},
      {"a key of B's section 1 out of order", "a.bin", unorder,
       DiffEnd::READ_FAILED, 1, true},
      // Both walks meet the key, in a run of records that are the same.
      {"a key out of order in a store compared with itself", "b.bin", unorder,
       DiffEnd::READ_FAILED, 0, false},
      {"B grown", "a.bin", grow, DiffEnd::COMPARED, 0, true},
  };
  for (const Case& c : cases) {
    fixtures::writeFile(dir / "a.bin", a);
    fixtures::writeFile(dir / "b.bin", b);
    Streamed got = streamedDiff(FileKind::STARMAP, dir / c.first, dir / "b.bin",
                                64, false, c.change);
    ASSERT_TRUE(got.passed) << c.label;
    EXPECT_EQ(got.end, c.end) << c.label;
    if (c.end == DiffEnd::COMPARED) {
      EXPECT_EQ(got.out, full.out) << c.label;
      continue;
    }
    EXPECT_EQ(got.failure.store, c.store) << c.label;
    EXPECT_EQ(got.failure.reason, STORE_CHANGED_REASON) << c.label;
    EXPECT_TRUE(begins(full.out, got.out)) << c.label;
    EXPECT_EQ(!got.out.empty(), c.written) << c.label;
    if (c.written) {
      EXPECT_LT(got.out.size(), full.out.size()) << c.label;
    }
  }
}

// A diff split in parts stops, as the diff in one piece does, at a store
// that changed after the first pass, where the change moved a key across
// the bound between two parts.
TEST(StreamedDiff, AKeyMovedAcrossAPartsBoundStopsASplitDiff) {
  fixtures::ScratchDir dir;
  fixtures::writeFile(dir / "a.bin", labelledStore("a", false));
  fixtures::writeFile(dir / "b.bin", labelledStore("b", false));
  const Streamed full =
      streamedDiff(FileKind::STARMAP, dir / "a.bin", dir / "b.bin", 64);
  // Record 2999 of B's section 1 keyed 3500.5: behind the bound at the
  // middle of section 1 (key 3000) of a diff in two or four parts.
  auto raise = [&dir] {
    std::fstream file(dir / "b.bin",
                      std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4 + 2999 * 32);
    file.write(keyBytes(3500.5).data(), 8);
  };
  for (bool split : {false, true}) {
    fixtures::writeFile(dir / "b.bin", labelledStore("b", false));
    Streamed got = streamedDiff(FileKind::STARMAP, dir / "a.bin", dir / "b.bin",
                                64, false, raise, split);
    std::string label = split ? "split" : "in one piece";
    ASSERT_TRUE(got.passed) << label;
    EXPECT_EQ(got.end, DiffEnd::READ_FAILED) << label;
    EXPECT_EQ(got.failure.store, 1) << label;
    EXPECT_EQ(got.failure.reason, STORE_CHANGED_REASON) << label;
    EXPECT_TRUE(begins(full.out, got.out)) << label;
  }
}

// A sink that stops ends a diff split in parts after the same pieces as
// the diff in one piece.
TEST(StreamedDiff, ASinkThatStopsEndsASplitDiffAfterTheSamePieces) {
  fixtures::ScratchDir dir;
  fixtures::writeFile(dir / "a.bin", labelledStore("a", false));
  fixtures::writeFile(dir / "b.bin", labelledStore("b", false));
  const Streamed full =
      streamedDiff(FileKind::STARMAP, dir / "a.bin", dir / "b.bin", 64);
  ASSERT_GE(full.pieces.size(), std::size_t{3});
  for (std::size_t pieces = 0; pieces < full.pieces.size(); ++pieces) {
    Streamed one = streamedDiff(FileKind::STARMAP, dir / "a.bin", dir / "b.bin",
                                64, false, nullptr, false, pieces);
    Streamed parts =
        streamedDiff(FileKind::STARMAP, dir / "a.bin", dir / "b.bin", 64, false,
                     nullptr, true, pieces);
    EXPECT_EQ(parts.end, DiffEnd::SINK_STOPPED) << pieces;
    EXPECT_EQ(parts.pieces, one.pieces) << pieces;
    EXPECT_EQ(parts.out, one.out) << pieces;
  }
}

#if defined(STARMAP_FAULT_SEAM)
// A read that fails in a first pass stops diff before a line is written; one
// that fails in the walk stops it with the start of the diff written. An
// interrupted or short read is read on.
void expectFailedReadsStopTheDiff(bool split);

TEST(StreamedDiff, AFailedReadStopsTheDiffWithTheStartWritten) {
  for (bool split : {false, true}) {
    SCOPED_TRACE(split ? "split in parts" : "in one piece");
    expectFailedReadsStopTheDiff(split);
  }
}

void expectFailedReadsStopTheDiff(bool split) {
  fixtures::ScratchDir dir;
  // Split in parts only where each section is nearly in order.
  fixtures::writeFile(dir / "a.bin", labelledStore("a", false));
  fixtures::writeFile(dir / "b.bin", labelledStore("b", !split));
  auto diff = [&dir, split] {
    return streamedDiff(FileKind::STARMAP, dir / "a.bin", dir / "b.bin", 512,
                        false, nullptr, split);
  };
  fault_seam::arm({});
  const Streamed full = diff();
  fault_seam::disarm();
  ASSERT_EQ(full.end, DiffEnd::COMPARED);
  std::vector<fault_seam::Call> kinds = fault_seam::callKinds();
  bool windows = fault_seam::windowsErrors();
  int inPass = 0;
  int inWalk = 0;
  for (std::size_t call = 1; call <= kinds.size(); ++call) {
    if (kinds[call - 1] != fault_seam::Call::READ) continue;
    for (int error : fault_plans::faultsOf(fault_seam::Call::READ, windows)) {
      fault_seam::Plan plan;
      plan.failCall = call;
      plan.error = error;
      plan.shortTo = error == 0 ? 2 : 0;
      fault_seam::arm(plan);
      Streamed got = diff();
      fault_seam::disarm();
      std::string label = "read " + std::to_string(call) + ", " +
                          (error == 0 ? "short" : std::strerror(error));
      ASSERT_TRUE(fault_seam::fired()) << label;
      if (fault_plans::retried(fault_seam::Call::READ, error, windows) ||
          fault_seam::firedSite() == "key where a diff splits") {
        EXPECT_TRUE(got.passed) << label;
        EXPECT_EQ(got.end, DiffEnd::COMPARED) << label;
        EXPECT_EQ(got.out, full.out) << label;
        continue;
      }
      std::string reason = fault_seam::reasonFor(error);
      if (!got.passed) {
        ++inPass;
        EXPECT_EQ(got.passReason, reason) << label;
        EXPECT_EQ(got.out, "") << label;
        continue;
      }
      ++inWalk;
      EXPECT_EQ(got.end, DiffEnd::READ_FAILED) << label;
      EXPECT_EQ(got.failure.reason, reason) << label;
      EXPECT_TRUE(begins(full.out, got.out)) << label;
      EXPECT_LT(got.out.size(), full.out.size()) << label;
    }
  }
  EXPECT_GT(inPass, 0);
  EXPECT_GT(inWalk, 0);
}
#endif

}  // namespace
