// File views on POSIX: the file's bytes where they lie, and a file cut
// short under its view, which must never end the process, on the main
// thread or any other, and must be told by viewFailed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

// Released bytes are read again from the file; bytes this process wrote
// into a view with room are its own and stay, wherever the range ends. A
// file just written keeps its pages until they reach the disk, and the
// release says so, which stops a save asking for the rest.
TEST_F(ViewedFile, BytesReleasedReadAsBeforeAndWrittenOnesStay) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < SIZE; ++i) sum += view.bytes[i];
  platform::releaseViewed(view, 100, static_cast<std::int64_t>(SIZE) - 100);
  EXPECT_FALSE(
      platform::releaseViewed(view, 0, static_cast<std::int64_t>(SIZE)));
  for (std::size_t i = 0; i < SIZE; ++i) sum -= view.bytes[i];
  EXPECT_EQ(sum, 0U);
  EXPECT_FALSE(platform::viewFailed(view));

  constexpr std::size_t LENGTH = (std::size_t{1} << 20) + 10;
  constexpr std::size_t ROOM = std::size_t{1} << 20;
  platform::FileView written;
  {
    platform::File file;
    ASSERT_TRUE(platform::openNativeForReading(path().string(), file).ok());
    ASSERT_TRUE(platform::mapFile(file, LENGTH, written, ROOM));
  }
  auto* bytes = const_cast<std::uint8_t*>(written.bytes);
  std::memset(bytes + 5000, 0xEE, 10);
  std::memset(bytes + LENGTH - 5, 0xDD, 10);
  platform::releaseViewed(written, 0, static_cast<std::int64_t>(LENGTH));
  EXPECT_EQ(written.bytes[5000], 0xEE);
  EXPECT_EQ(written.bytes[LENGTH - 5], 0xDD);
  EXPECT_EQ(written.bytes[LENGTH + 4], 0xDD);
  EXPECT_EQ(written.bytes[4999], 4999 % 251 + 1);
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

// A view with room is writable from the file's first byte to the room's
// last: what is written stays this process's copy and never reaches the
// file, also in the page that the file's last bytes share with the room.
// A page the file loses later reads as zeros and still takes writes.
TEST(FileView, AViewWithRoomIsWrittenWithoutChangingTheFile) {
  constexpr std::size_t FILE_SIZE = (std::size_t{3} << 20) + 100;
  constexpr std::size_t LENGTH = (std::size_t{2} << 20) + 10;  // mid-page
  constexpr std::size_t ROOM = std::size_t{5} << 20;
  fixtures::ScratchDir dir;
  const fs::path path = dir.path() / "viewed.bin";
  std::string bytes(FILE_SIZE, '\0');
  for (std::size_t i = 0; i < FILE_SIZE; ++i)
    bytes[i] = static_cast<char>(i % 251 + 1);
  fixtures::writeFile(path, bytes);
  platform::FileView view;
  // Untouched until the file is cut: its first write past the file's
  // length falls in a page the file no longer backs.
  platform::FileView untouched;
  {
    platform::File file;
    ASSERT_TRUE(platform::openNativeForReading(path.string(), file).ok());
    ASSERT_TRUE(platform::mapFile(file, LENGTH, view, ROOM));
    ASSERT_TRUE(platform::mapFile(file, LENGTH, untouched, ROOM));
  }
  ASSERT_EQ(view.room, static_cast<std::int64_t>(ROOM));
  auto* writable = const_cast<std::uint8_t*>(view.bytes);
  EXPECT_EQ(view.bytes[LENGTH - 1], (LENGTH - 1) % 251 + 1);
  std::memset(writable, 0xEE, 10);
  std::memset(writable + LENGTH, 0xDD, ROOM);
  EXPECT_EQ(view.bytes[9], 0xEE);
  EXPECT_EQ(view.bytes[LENGTH - 1], (LENGTH - 1) % 251 + 1);
  EXPECT_EQ(view.bytes[LENGTH], 0xDD);
  EXPECT_EQ(view.bytes[LENGTH + ROOM - 1], 0xDD);
  EXPECT_TRUE(fixtures::readFile(path) == bytes);

  fs::resize_file(path, 4096);
  EXPECT_EQ(view.bytes[LENGTH / 2], 0);
  writable[LENGTH / 2 + 1] = 0x11;
  EXPECT_EQ(view.bytes[LENGTH / 2 + 1], 0x11);
  EXPECT_TRUE(platform::viewFailed(view));
  EXPECT_EQ(view.bytes[9], 0xEE);
  EXPECT_EQ(view.bytes[LENGTH + ROOM - 1], 0xDD);
  const_cast<std::uint8_t*>(untouched.bytes)[LENGTH + 1] = 0x22;
  EXPECT_EQ(untouched.bytes[LENGTH + 1], 0x22);
  EXPECT_TRUE(platform::viewFailed(untouched));
  platform::unmapFile(view);
  EXPECT_EQ(view.room, 0);
}

}  // namespace
