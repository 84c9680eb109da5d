// The fixed stores of the inbox fuzz target, from readable records.
#include "tests/fuzz/fixed_stores.h"

#include <limits>
#include <string_view>

#include "tests/support/fixtures.h"

namespace fuzz {
namespace {

using fixtures::note;
using fixtures::star;

// A quiet NaN, as raw key bytes.
const std::string NAN_KEY =
    fixtures::keyBytes(std::numeric_limits<double>::quiet_NaN());

// Zeroes the first text byte in its own copy of the record; the key and the remaining text bytes
// stay as they were built.
template <typename Record>
Record cleared(Record record) {
  textField(record)[0] = 0;
  return record;
}

}  // namespace

std::string fixedStarmapStore() {
  // The corpus inbox's key 10.000004 lies 0.000004 above the 10.0 here and 0.000001 below
  // 10.000005, so it comes near two section-2 records at once.
  return fixtures::starmapStore(
      {star(1.0, "Alpha"), star(2.0, "Beta"), star(-0.0, "Minus zero"),
       star(NAN_KEY, "Not a number"), star("Removed:", "Removed in 1"),
       star(1e300, "Huge"), cleared(star(3.0, "Cleared in 1"))},
      {star(10.0, "Old ten"), star(10.000005, "Near ten"),
       star(2.0, "Beta, old"), cleared(star(11.0, "Gone")),
       star("Removed:", "Removed in 2"), star(12.0, "Twelve"),
       star(std::numeric_limits<double>::infinity(), "Infinity")});
}

std::string fixedGuideStore() {
  // An inbox note equal to the 5.0 note must clear both copies, which a search that stops at its
  // first match would miss.
  return fixtures::guideStore(
      {note(1.0, "First note"), note("STARMAP_", "Marker as a key"),
       cleared(note(2.0, "Cleared in 1"))},
      {note(5.0, "Old note"), note(5.0, "Old note"), note(6.0, "Other note"),
       note("Removed:", "Removed note"), cleared(note(7.0, "Gone note"))});
}

}  // namespace fuzz
