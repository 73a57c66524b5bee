// SPDX-License-Identifier: Apache-2.0
#include <quorvane/utils/utils.hpp>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <quorvane/utils/utils_internal.hpp>

#include "helpers.hpp"

namespace quorvane::utils {
namespace {

using test::ExpectError;
using test::Must;

using test::TempDir;
using test::WriteText;

// A line feed separates lines rather than ending them, so there is always one line more than there
// are feeds: "a\nb\n" has two feeds and gives "a", "b" and "", and an empty file gives a single
// empty line.
TEST(ReadLines, SplitsAtEveryLineFeedAndTrimsNothing) {
  struct Case {
    const char* name;
    std::string_view content;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty file", "", {""}},
      {"one line", "abc", {"abc"}},
      {"final line feed", "a\nb\n", {"a", "b", ""}},
      {"carriage return stays", "a\r\nb", {"a\r", "b"}},
      {"empty lines", "\n\n", {"", "", ""}},
      {"spaces stay", " a \n b ", {" a ", " b "}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(dir / "f", c.content);
    const auto lines = Must(ReadLines(dir / "f"));
    EXPECT_EQ(lines, c.lines);
  }
}

// The two paths fail at different steps: a missing file cannot be opened, while a directory opens
// for reading and fails only at the read. The message must name the step that failed.
TEST(ReadFile, ReportsTheOperationThePathAndTheReason) {
  TempDir dir;
  const auto missing = ReadFile(dir / "missing");
  ExpectError(missing, ErrorKind::FileSystem,
              "open " + (dir / "missing").string() + ": No such file or directory");
  EXPECT_EQ(missing.error().errnum(), ENOENT);
  EXPECT_EQ(missing.error().path(), dir / "missing");

  const auto directory = ReadFile(dir.path());
  ExpectError(directory, ErrorKind::FileSystem, "read " + dir.path().string() + ": Is a directory");
  EXPECT_EQ(directory.error().errnum(), EISDIR);
  EXPECT_EQ(directory.error().path(), dir.path());
}

// A FIFO that nobody writes to reads as empty at once; a loader then reports what it reports
// for an empty file.
TEST(ReadFile, AFifoWithoutAWriterReadsAsEmptyAtOnce) {
  TempDir dir;
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Reading on another thread lets the test give up after five seconds instead of hanging with the
  // reader.
  auto lines = std::async(std::launch::async, [&] { return ReadLines(fifo); });
  if (lines.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Give the waiting reader a writer, so that the test ends.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // O_NONBLOCK makes the open fail rather than wait if no reader is there. Closing the writer
    // gives the reader its end of file; otherwise the future's destructor would wait for it
    // forever.
    if (writer >= 0) ::close(writer);
    FAIL() << "reading a FIFO without a writer waited";
  }
  const auto read = lines.get();
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, std::vector<std::string>{""});
}

TEST(ReadFile, ReadsUpToTheBoundAndRefusesMore) {
  TempDir dir;
  std::string whole(kMaxFileSize, 'x');
  // A distinct last byte shows that the read reached the very end, which the size alone would not
  // prove.
  whole.back() = 'y';
  WriteText(dir / "whole", whole);
  const auto content = Must(ReadFile(dir / "whole"));
  ASSERT_EQ(content.size(), kMaxFileSize);
  EXPECT_EQ(content.back(), 'y');

  WriteText(dir / "over", whole + "z");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::filesystem::path path;
  };
  // The devices report no length that could be checked beforehand, so only counting the bytes as
  // they are read can stop these reads.
  const Case cases[] = {
      {"one byte over", dir / "over"},
      {"an endless device", "/dev/zero"},
      {"random bytes", "/dev/urandom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = ReadFile(c.path);
    ExpectError(refused, ErrorKind::InvalidKey,
                "read " + c.path.string() + ": too large for a key file (over 1048576 bytes)");
  }
}

TEST(ReadFile, ReadsPipesAndStopsOneBytePastTheBound) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string small = "12345\n65537";
  // Eleven bytes fit in the pipe's buffer, so this write needs no reader yet. The write end must
  // be closed before the read, or the reader would wait for more instead of seeing the end.
  ASSERT_EQ(::write(fds[1], small.data(), small.size()), static_cast<ssize_t>(small.size()));
  ::close(fds[1]);
  const auto content = ReadFile("/dev/fd/" + std::to_string(fds[0]));
  ::close(fds[0]);
  const auto piped = Must(content);
  EXPECT_EQ(std::string(piped.begin(), piped.end()), small);

  // A longer stream: the reader takes kMaxFileSize + 1 bytes and leaves the rest in the pipe.
  ASSERT_EQ(::pipe(fds), 0);
  constexpr std::size_t kLeft = 99;
  // The stream of 1048576 + 1 + 99 bytes exceeds a pipe's usual capacity, so writing it on the
  // test's own thread would block before ReadFile could start.
  std::thread writer([fd = fds[1]] {
    const std::string stream(kMaxFileSize + 1 + kLeft, 'x');
    for (std::string_view rest = stream; !rest.empty();) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
  });
  const auto path = "/dev/fd/" + std::to_string(fds[0]);
  const auto refused = ReadFile(path);
  // The test's own read end is still open, so the writer can finish after ReadFile has stopped.
  // Once it is joined, everything left is in the pipe and one read gets it all.
  writer.join();
  std::array<char, 4096> rest{};
  // The buffer is larger than the 99 bytes expected, so a reader that stopped one byte early would
  // show up here as 100.
  const ssize_t left = ::read(fds[0], rest.data(), rest.size());
  ::close(fds[0]);
  ExpectError(refused, ErrorKind::InvalidKey,
              "read " + path + ": too large for a key file (over 1048576 bytes)");
  EXPECT_EQ(left, static_cast<ssize_t>(kLeft));
}

}  // namespace
}  // namespace quorvane::utils
