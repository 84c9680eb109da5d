// Space reserved for a new file on POSIX: the file's length and bytes are
// those written, whatever was reserved, and a reserve the content did not
// fill is given back before the file takes its target's place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "tests/support/fixtures.h"

namespace {

constexpr std::int64_t KIB = 1024;

struct Allocation {
  std::int64_t length = -1;
  std::int64_t allocated = -1;  // bytes of blocks the file holds
};

Allocation allocationOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {info.st_size, static_cast<std::int64_t>(info.st_blocks) * 512};
}

// Whether the file system of `dir` reserves blocks beyond a file's end, as
// ext4, XFS and tmpfs do: where it does, the reserve must take effect.
bool reservesBeyondTheEnd(const std::string& dir) {
#if defined(__linux__)
  std::string probe = dir + "/probe";
  int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  bool reserved = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 1 << 20) == 0;
  ::close(fd);
  reserved = reserved && allocationOf(probe).allocated >= (1 << 20);
  ::unlink(probe.c_str());
  return reserved;
#else
  (void)dir;
  return false;
#endif
}

TEST(ReservedSpace, ANewFileHoldsItsContentAndNoBlockBeyondIt) {
  struct Case {
    const char* what;
    std::int64_t reserved;
    std::int64_t written;
  };
  const Case cases[] = {
      {"nothing reserved", 0, 96 * KIB},
      {"less than the content", 8 * KIB, 96 * KIB},
      {"the content exactly", 96 * KIB, 96 * KIB},
      {"far more than the content", 8192 * KIB, 96 * KIB},
      {"room for content that never came", 8192 * KIB, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::ScratchDir dir;
    bool canReserve = reservesBeyondTheEnd(dir.path().string());
    std::string target = (dir / "store.bin").string();
    std::string bytes(static_cast<std::size_t>(c.written), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(i % 253 + 1);

    platform::Replacement replacement;
    ASSERT_TRUE(platform::beginNativeReplace(target, replacement).ok());
    platform::reserveSpace(replacement, c.reserved);
    Allocation reserved = allocationOf(replacement.tempPath);
    // The reserve leaves the length alone, and takes effect where the file
    // system can reserve; elsewhere only the rest of the case holds.
    EXPECT_EQ(reserved.length, 0);
    bool tookEffect = reserved.allocated >= c.reserved;
    if (canReserve) {
      EXPECT_TRUE(tookEffect) << reserved.allocated;
    }
    ASSERT_TRUE(
        platform::writeAll(replacement.file, bytes.data(), bytes.size()).ok());
    ASSERT_TRUE(platform::commitReplace(replacement).ok());

    // Compared whole, not printed: the bytes are many.
    EXPECT_TRUE(fixtures::readFile(target) == bytes);
    Allocation saved = allocationOf(target);
    EXPECT_EQ(saved.length, c.written);
    if (tookEffect && c.reserved > c.written) {
      // Whole blocks of the content, and no more than one block of slack
      // (64 KiB, the largest in common use).
      EXPECT_LE(saved.allocated, c.written + 64 * KIB) << saved.allocated;
    }
  }
}

}  // namespace
