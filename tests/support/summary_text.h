// The fifteen summary lines of a run that merges, as the console shows
// them (CR LF), for the end-to-end tests.
#pragma once

#include <cstdint>
#include <string>

namespace summary_text {

// The counts of the summary; the maxima default to those of a run on
// empty stores.
struct Summary {
  std::int64_t labels = 0;
  std::int64_t comments = 0;
  std::int64_t g1 = 0;
  std::int64_t maxG1 = 1024;
  std::int64_t s1 = 0;
  std::int64_t max1 = 1024;
  std::int64_t go1 = 0;
  std::int64_t maxGO1 = 0;
  std::int64_t o1 = 0;
  std::int64_t maxO1 = 0;
  std::int64_t n1 = 0;
  std::int64_t maxN1 = 1024;
};

inline std::string summaryLines(const Summary& s) {
  auto n = [](std::int64_t value) { return std::to_string(value); };
  return "Merging new and existing starmaps.\r\n" + n(s.labels) +
         " labels imported.\r\n" + n(s.comments) +
         " comments imported.\r\nnumG1Entries: " + n(s.g1) +
         " \r\nmaxG1Entries: " + n(s.maxG1) + " \r\nnum1Entries: " + n(s.s1) +
         "\r\nmax1Entries: " + n(s.max1) + "\r\nnumGO1Entries: " + n(s.go1) +
         "\r\nmaxGO1Entries: " + n(s.maxGO1) + "\r\nnumG1Entries: " + n(s.g1) +
         "\r\nmaxG1Entries: " + n(s.maxG1) + "\r\nnumO1Entries: " + n(s.o1) +
         "\r\nmaxO1Entries: " + n(s.maxO1) + "\r\nnumN1Entries: " + n(s.n1) +
         "\r\nmaxN1Entries: " + n(s.maxN1) + "\r\n";
}

}  // namespace summary_text
