// File views on POSIX: the file's bytes where they lie, and a file cut
// short under its view, which must never end the process, on the main
// thread or any other, and must be told by viewFailed.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

// A file of `size` bytes, byte i being i % 251 + 1 (never 0), viewed whole.
class ViewedFile : public ::testing::Test {
 protected:
  static constexpr std::size_t SIZE = std::size_t{3} << 20;

  void SetUp() override {
    std::string bytes(SIZE, '\0');
    for (std::size_t i = 0; i < SIZE; ++i)
      bytes[i] = static_cast<char>(i % 251 + 1);
    fixtures::writeFile(path(), bytes);
    platform::File file;
    ASSERT_TRUE(platform::openNativeForReading(path().string(), file).ok());
    ASSERT_TRUE(platform::mapFile(file, SIZE, view));
  }

  fs::path path() const { return dir.path() / "viewed.bin"; }

  // Cuts the file to its first `length` bytes, as another program may.
  void cutTo(std::size_t length) { fs::resize_file(path(), length); }

  fixtures::ScratchDir dir;
  platform::FileView view;
};

TEST_F(ViewedFile, HoldsTheFileBytesAfterTheFileIsClosed) {
  ASSERT_NE(view.bytes, nullptr);
  EXPECT_EQ(view.length, static_cast<std::int64_t>(SIZE));
  for (std::size_t i : {std::size_t{0}, std::size_t{4095}, SIZE / 2, SIZE - 1})
    EXPECT_EQ(view.bytes[i], i % 251 + 1) << i;
  EXPECT_FALSE(platform::viewFailed(view));
  platform::unmapFile(view);
  EXPECT_EQ(view.bytes, nullptr);
  EXPECT_FALSE(platform::viewFailed(view));
}

TEST_F(ViewedFile, BytesCutAwayReadAsZerosOnAnyThreadAndTheViewFails) {
  cutTo(SIZE / 2);
  // The bytes the file kept are its own; those it lost read as zeros, on
  // this thread and on another, and the process lives on.
  EXPECT_EQ(view.bytes[SIZE / 2 - 1], (SIZE / 2 - 1) % 251 + 1);
  EXPECT_EQ(view.bytes[SIZE / 2 + 5], 0);
  EXPECT_TRUE(platform::viewFailed(view));
  int seen = -1;
  std::thread reader([this, &seen] { seen = view.bytes[SIZE - 1]; });
  reader.join();
  EXPECT_EQ(seen, 0);
}

TEST_F(ViewedFile, AWriteOfBytesCutAwayFailsAndTheViewFails) {
  cutTo(4096);
  platform::File out;
  ASSERT_TRUE(
      platform::createOrTruncateNative((dir.path() / "out").string(), out)
          .ok());
  EXPECT_FALSE(platform::writeAll(out, view.bytes, SIZE).ok());
  EXPECT_TRUE(platform::viewFailed(view));
}

TEST(FileView, AViewThatFailedTellsNothingOfAnother) {
  fixtures::ScratchDir dir;
  const fs::path first = dir.path() / "first";
  const fs::path second = dir.path() / "second";
  fixtures::writeFile(first, std::string(8192, 'a'));
  fixtures::writeFile(second, std::string(8192, 'b'));
  platform::FileView a;
  platform::FileView b;
  {
    platform::File file;
    ASSERT_TRUE(platform::openNativeForReading(first.string(), file).ok());
    ASSERT_TRUE(platform::mapFile(file, 8192, a));
    ASSERT_TRUE(platform::openNativeForReading(second.string(), file).ok());
    ASSERT_TRUE(platform::mapFile(file, 8192, b));
  }
  fs::resize_file(first, 0);
  EXPECT_EQ(a.bytes[100], 0);
  EXPECT_EQ(b.bytes[100], 'b');
  EXPECT_TRUE(platform::viewFailed(a));
  EXPECT_FALSE(platform::viewFailed(b));
}

}  // namespace
