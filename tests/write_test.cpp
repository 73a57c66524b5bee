// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <quorvane/utils/utils.hpp>
#include <quorvane/utils/utils_internal.hpp>
#include <quorvane/utils/write_internal.hpp>

#include "helpers.hpp"

namespace quorvane::utils {
namespace {

using test::ExpectError;
using test::Must;

using test::Bytes;
using test::ModeOf;
using test::ReadText;
using test::TempDir;
using test::WriteText;

class WriteFileTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(WriteFileTest, CreatesWithTheModeLessTheUmask) {
  const mode_t old = ::umask(022);
  Must(WriteFile(dir / "a", Bytes("abc"), 0666));
  ::umask(077);
  Must(WriteFile(dir / "b", Bytes("abc"), 0644));
  ::umask(old);
  EXPECT_EQ(ModeOf(dir / "a"), 0644u);
  EXPECT_EQ(ModeOf(dir / "b"), 0600u);
  EXPECT_EQ(ReadText(dir / "a"), "abc");
}

TEST_F(WriteFileTest, RewritesWithoutTailAndKeepsTheBits) {
  WriteText(dir / "a", "a much longer old content");
  ASSERT_EQ(::chmod((dir / "a").c_str(), 0640), 0);
  Must(WriteFile(dir / "a", Bytes("new"), 0600));
  EXPECT_EQ(ReadText(dir / "a"), "new");
  EXPECT_EQ(ModeOf(dir / "a"), 0640u);
}

TEST_F(WriteFileTest, ReportsEachFailingStep) {
  const auto missingDir = WriteFile(dir / "no" / "a", Bytes("x"), 0600);
  ExpectError(missingDir, ErrorKind::FileSystem,
              "open " + (dir / "no" / "a").string() + ": No such file or directory");

  const auto directory = WriteFile(dir.path(), Bytes("x"), 0600);
  ExpectError(directory, ErrorKind::FileSystem, "open " + dir.path().string() + ": Is a directory");

  const auto full = WriteFile("/dev/full", Bytes("x"), 0600);
  ExpectError(full, ErrorKind::FileSystem, "write /dev/full: No space left on device");
}

ssize_t failingWrite(int, const void*, std::size_t) {
  errno = EIO;
  return -1;
}

ssize_t stuckWrite(int, const void*, std::size_t) {
  return 0;
}

Result<void> writeWith(const std::filesystem::path& path, std::string_view text,
                       const detail::WriteFunction& write) {
  const auto bytes = Bytes(text);
  const FileWrite file{path, bytes, 0600};
  return detail::WriteFilesWith({&file, 1}, write);
}

TEST_F(WriteFileTest, RetriesInterruptedAndShortWritesUntilEveryByteIsWritten) {
  // Interrupted every third call; otherwise a few bytes at a time.
  int calls = 0;
  const auto choppyWrite = [&calls](int fd, const void* data, std::size_t size) -> ssize_t {
    if (calls++ % 3 == 0) {
      errno = EINTR;
      return -1;
    }
    return ::write(fd, data, std::min<std::size_t>(size, 5));
  };
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz";
  Must(writeWith(dir / "a", text, choppyWrite));
  EXPECT_EQ(ReadText(dir / "a"), text);
  EXPECT_GT(calls, 8);
}

// Another program puts a file at the path while the new content is written: the write starts
// again from the file now there, so it is that file's mode that the path keeps.
TEST_F(WriteFileTest, AFileSwappedInMeanwhileIsTheOneReplaced) {
  WriteText(dir / "a", "old");
  ASSERT_EQ(::chmod((dir / "a").c_str(), 0600), 0);
  WriteText(dir / "other", "other");
  ASSERT_EQ(::chmod((dir / "other").c_str(), 0640), 0);
  int swaps = 0;
  const auto swapping = [&](int fd, const void* data, std::size_t size) -> ssize_t {
    if (swaps++ == 0 && ::rename((dir / "other").c_str(), (dir / "a").c_str()) != 0) return -1;
    return ::write(fd, data, size);
  };
  ASSERT_TRUE(writeWith(dir / "a", "new", swapping));
  EXPECT_EQ(ReadText(dir / "a"), "new");
  EXPECT_EQ(ModeOf(dir / "a"), 0640u);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"a"});
}

// A failed write changes nothing: an old file keeps its content and no new name is left.
TEST_F(WriteFileTest, NeverReportsAShortFileAsWritten) {
  WriteText(dir / "old", "old");
  const auto failed = writeWith(dir / "a", "abc", &failingWrite);
  ExpectError(failed, ErrorKind::FileSystem,
              "write " + (dir / "a").string() + ": Input/output error");
  const auto stuck = writeWith(dir / "b", "abc", &stuckWrite);
  ExpectError(stuck, ErrorKind::FileSystem,
              "write " + (dir / "b").string() + ": No space left on device");
  const auto over = writeWith(dir / "old", "abc", &failingWrite);
  ExpectError(over, ErrorKind::FileSystem,
              "write " + (dir / "old").string() + ": Input/output error");
  // The open through a dangling link creates the target: taken back too.
  std::filesystem::create_symlink("target", dir / "link");
  const auto linked = writeWith(dir / "link", "abc", &failingWrite);
  ExpectError(linked, ErrorKind::FileSystem,
              "write " + (dir / "link").string() + ": Input/output error");
  // A pair whose first file fails in place: the second, created empty by its open, goes again.
  const auto bytes = Bytes("abc");
  const FileWrite pair[] = {{"/dev/full", bytes, 0600}, {dir / "pub", bytes, 0644}};
  ExpectError(WriteFiles(pair), ErrorKind::FileSystem, "write /dev/full: No space left on device");
  EXPECT_EQ(ReadText(dir / "old"), "old");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"link", "old"}));
}

// The walk follows a path as the kernel would: links relative and absolute, up to 40 of them,
// ".." after a link from the directory it reached; and fails where the kernel fails.
TEST_F(WriteFileTest, FollowsAPathAsTheKernelDoes) {
  std::filesystem::create_directories(dir / "sub" / "deep");
  WriteText(dir / "file", "file");
  std::filesystem::create_symlink("target", dir / "l40");
  for (int i = 39; i >= 0; --i) {
    // Appended, not "l" + text: g++ 12 misjudges that as overlapping copies.
    std::string next = "l";
    std::string name = "l";
    next += std::to_string(i + 1);
    name += std::to_string(i);
    std::filesystem::create_symlink(next, dir / name);
  }
  std::filesystem::create_symlink(dir / "sub" / "abs", dir / "absolute");
  std::filesystem::create_symlink("sub/deep", dir / "deep");
  std::filesystem::create_symlink("sub/", dir / "slash");
  const struct {
    std::string path;
    std::string written;  // where the content lands; empty: refused with `error`
    std::string error;
  } cases[] = {
      {"l1", "target", ""},
      {"l0", "", "Too many levels of symbolic links"},
      {"absolute", "sub/abs", ""},
      {"deep/../up", "sub/up", ""},
      {"slash", "", "Is a directory"},
      {"file/x", "", "Not a directory"},
      {"none/x", "", "No such file or directory"},
  };
  const auto bytes = Bytes("key");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto written = WriteFile(dir / c.path, bytes, 0600);
    if (c.written.empty()) {
      ExpectError(written, ErrorKind::FileSystem,
                  "open " + (dir / c.path).string() + ": " + c.error);
    } else {
      Must(written);
      EXPECT_EQ(ReadText(dir / c.written), "key");
    }
  }
}

// An exclusive write refuses whatever is at the name already, as O_EXCL does: a file, or a link,
// even a dangling one; only a free name is written.
TEST_F(WriteFileTest, AnExclusiveWriteTakesOnlyAFreeName) {
  WriteText(dir / "old", "old");
  std::filesystem::create_symlink("old", dir / "link");
  std::filesystem::create_symlink("none", dir / "dangling");
  const auto bytes = Bytes("new");
  for (const char* name : {"old", "link", "dangling"}) {
    SCOPED_TRACE(name);
    const FileWrite file{dir / name, bytes, 0600, true};
    ExpectError(WriteFiles({&file, 1}), ErrorKind::FileSystem,
                "open " + (dir / name).string() + ": File exists");
  }
  const FileWrite fresh{dir / "new", bytes, 0600, true};
  Must(WriteFiles({&fresh, 1}));
  EXPECT_EQ(ReadText(dir / "new"), "new");
  EXPECT_EQ(ModeOf(dir / "new"), 0600u);
  EXPECT_EQ(ReadText(dir / "old"), "old");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"dangling", "link", "new", "old"}));
}

TEST_F(WriteFileTest, ASecretRefusesAnotherUsersFileInAStickyDirectoryOfAGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to plant a file as another user";
  const auto shared = dir / "group";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01770), 0);
  WriteText(shared / "key", "planted");
  ASSERT_EQ(::chown((shared / "key").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((shared / "key").c_str(), 0666), 0);
  ExpectError(WriteFile(shared / "key", Bytes("secret"), 0600), ErrorKind::FileSystem,
              "open " + (shared / "key").string() + ": Permission denied");
  EXPECT_EQ(ReadText(shared / "key"), "planted");
}

}  // namespace
}  // namespace quorvane::utils
