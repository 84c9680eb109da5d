// diff on stores of many records with repeated keys, few enough for the
// insertion sort and enough for the radix sort: key order, and equal keys
// matched in file order.
#include "files/diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "files/text_format.h"
#include "tests/support/fixtures.h"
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

}  // namespace
