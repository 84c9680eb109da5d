// The dump of a file's bytes as one text, for the companion's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "files/dump.h"

namespace dump_text {

// The text dumpFile writes for `bytes`; a failed dump fails the test that
// asked, with the dump's reason.
inline std::string dumped(FileKind kind, const std::string& bytes) {
  std::string text;
  std::string error;
  EXPECT_TRUE(dumpFile(
      kind, bytes,
      [&](std::string_view piece) {
        text += piece;
        return true;
      },
      error))
      << error;
  return text;
}

}  // namespace dump_text
