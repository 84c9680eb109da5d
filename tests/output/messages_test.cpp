// Tests of the message texts built from a failed result, one per kind.
#include "output/messages.h"

#include <gtest/gtest.h>

#include <string>

using starmap::failure;
using starmap::Status;
using starmap::StatusKind;

namespace {

// Checks the exact text that statusMessage builds from a failed result. The helper makes a Status
// through failure and then sets the file fields, so that a table row can give kind, detail and
// files in one expression. Its defaults leave the second file out, the form for a failed save that
// has no other file to report on.
Status status(StatusKind kind, std::string detail, const char* file,
              const char* otherFile = nullptr, bool otherSaved = false) {
  Status s = failure(kind, std::move(detail));
  s.file = file;
  s.otherFile = otherFile;
  s.otherSaved = otherSaved;
  return s;
}

TEST(StatusMessage, EachKindHasItsText) {
  struct Case {
    const char* label;
    Status status;
    std::string message;
  };
  // DAMAGED takes its full stop from the detail, while READ_FAILED and SAVE_FAILED add one after
  // it. READ_FAILED names the inbox although file is null. SAVE_FAILED adds a second line only
  // when there is another file, and otherSaved picks its wording. OS_FAILED gives an empty text
  // even with a detail.
  const Case cases[] = {
      {"missing", status(StatusKind::MISSING, "", "data\\starmap.bin"),
       "Missing data\\starmap.bin.\n"},
      {"damaged",
       status(StatusKind::DAMAGED, "section 2 begins at byte 0.",
              "data\\guide.bin"),
       "data\\guide.bin is damaged: section 2 begins at byte 0.\n"},
      {"out of memory", status(StatusKind::OUT_OF_MEMORY, "", nullptr),
       "Not enough memory for the tables. Nothing was saved.\n"},
      {"read failed",
       status(StatusKind::READ_FAILED, "Input/output error", nullptr),
       "Could not read data\\inbox.zip: Input/output error. Nothing was "
       "saved.\n"},
      {"save failed alone",
       status(StatusKind::SAVE_FAILED, "the file is read-only",
              "data\\starmap.bin"),
       "Could not save data\\starmap.bin: the file is read-only. The file "
       "was left unchanged.\n"},
      {"save failed, other unchanged",
       status(StatusKind::SAVE_FAILED, "No space left on device",
              "data\\guide.bin", "data\\starmap.bin", false),
       "Could not save data\\guide.bin: No space left on device. The file "
       "was left unchanged.\ndata\\starmap.bin was left unchanged too.\n"},
      {"save failed, other saved",
       status(StatusKind::SAVE_FAILED, "Permission denied", "data\\guide.bin",
              "data\\starmap.bin", true),
       "Could not save data\\guide.bin: Permission denied. The file was "
       "left unchanged.\ndata\\starmap.bin was saved.\n"},
      {"os failed has none", status(StatusKind::OS_FAILED, "x", nullptr), ""},
      {"ok has none", Status{}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statusMessage(c.status), c.message) << c.label;
  }
}

}  // namespace
