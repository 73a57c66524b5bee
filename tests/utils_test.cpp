// SPDX-License-Identifier: Apache-2.0
#include <quorvane/utils/utils.hpp>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include <quorvane/utils/convert.hpp>
#include <quorvane/utils/literal.hpp>
#include <quorvane/utils/secure_internal.hpp>
#include <quorvane/utils/utf8.hpp>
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

struct IntCase {
  const char* name;
  std::string_view text;
  std::optional<std::int64_t> value;
  const char* error;
};

void expectParses(Result<std::int64_t> (*parse)(std::string_view), std::span<const IntCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = parse(c.text);
    if (c.value) {
      EXPECT_EQ(Must(result), *c.value);
    } else {
      ExpectError(result, ErrorKind::InvalidArgument, c.error);
    }
  }
}

TEST(WipeOnExit, WipesTheMemoryItCoversOnEveryWayOut) {
  std::array<std::uint64_t, 5> words{};
  const auto fill = [&] { words.fill(~std::uint64_t{0}); };
  const std::array<std::uint64_t, 5> prefixWiped = {0, 0, 0, ~std::uint64_t{0}, ~std::uint64_t{0}};

  fill();
  {
    const WipeOnExit wipe(words);
  }
  EXPECT_EQ(words, (std::array<std::uint64_t, 5>{}));

  fill();
  {
    const WipeOnExit wipe{std::span(words).first(3)};
  }
  EXPECT_EQ(words, prefixWiped) << "a part in use, and nothing after it";

  fill();
  EXPECT_THROW(
      {
        const WipeOnExit wipe{std::span(words).first(3)};
        throw std::runtime_error("left early");
      },
      std::runtime_error);
  EXPECT_EQ(words, prefixWiped);
}

TEST(ParseInt64, AcceptsDecimalsInRangeAndNamesTheFailure) {
  const IntCase cases[] = {
      {"plain", "1024", 1024, nullptr},
      {"plus sign", "+7", 7, nullptr},
      {"minus sign", "-2048", -2048, nullptr},
      {"leading zeros", "007", 7, nullptr},
      {"largest", "9223372036854775807", INT64_MAX, nullptr},
      {"smallest", "-9223372036854775808", INT64_MIN, nullptr},
      {"empty", "", {}, "ParseInt64: parsing \"\": invalid syntax"},
      {"sign alone", "-", {}, "ParseInt64: parsing \"-\": invalid syntax"},
      {"letters", "abc", {}, "ParseInt64: parsing \"abc\": invalid syntax"},
      {"space", " 1", {}, "ParseInt64: parsing \" 1\": invalid syntax"},
      {"hex", "0x10", {}, "ParseInt64: parsing \"0x10\": invalid syntax"},
      {"carriage return", "65537\r", {}, "ParseInt64: parsing \"65537\\r\": invalid syntax"},
      {"two signs", "+-1", {}, "ParseInt64: parsing \"+-1\": invalid syntax"},
      {"one past largest",
       "9223372036854775808",
       {},
       "ParseInt64: parsing \"9223372036854775808\": value out of range"},
      {"one past smallest",
       "-9223372036854775809",
       {},
       "ParseInt64: parsing \"-9223372036854775809\": value out of range"},
      {"twenty digits",
       "99999999999999999999",
       {},
       "ParseInt64: parsing \"99999999999999999999\": value out of range"},
      {"syntax before range",
       "99999999999999999999x",
       {},
       "ParseInt64: parsing \"99999999999999999999x\": invalid syntax"},
  };
  expectParses(ParseInt64, cases);
}

// Text read from a file may be a private number or key bytes: long numbers and anything but
// printable ASCII are named by their length only.
TEST(ParseStoredInt64, NeverQuotesALongNumberOrALongText) {
  const std::string prime(155, '7'), eighty(80, '1'), elevenThousand(11000, '1'),
      hundredThousand(100000, '1'), forty(40, 'x'), fortyOne(41, 'y'), primeCr = prime + "\r",
                                                                       crFortyOne = "\r" + fortyOne;
  // The 22 bytes after the first line feed of a Triple-DES key.
  const std::string desKey(
      "\x8f\x03k\xd2\x9a!\x17\xee\xc4\x05Y\x80\x7f\x91\xab\x2c\xf0\x11\xde\x42\x9bz", 22);
  const IntCase cases[] = {
      {"in range", "65537", 65537, nullptr},
      {"nineteen digits, quoted",
       "9999999999999999999",
       {},
       "ParseInt64: parsing \"9999999999999999999\": value out of range"},
      {"twenty digits",
       "99999999999999999999",
       {},
       "ParseInt64: parsing a 20-digit number: value out of range"},
      {"signed",
       "-99999999999999999999",
       {},
       "ParseInt64: parsing a 20-digit number: value out of range"},
      {"a prime", prime, {}, "ParseInt64: parsing a 155-digit number: value out of range"},
      {"eighty digits", eighty, {}, "ParseInt64: parsing an 80-digit number: value out of range"},
      {"eleven thousand digits",
       elevenThousand,
       {},
       "ParseInt64: parsing an 11000-digit number: value out of range"},
      {"a hundred thousand digits",
       hundredThousand,
       {},
       "ParseInt64: parsing a 100000-digit number: value out of range"},
      {"short junk, quoted", "65537\r", {}, "ParseInt64: parsing \"65537\\r\": invalid syntax"},
      {"forty characters, whole",
       forty,
       {},
       "ParseInt64: parsing \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\": invalid syntax"},
      {"forty-one characters, cut",
       fortyOne,
       {},
       "ParseInt64: parsing \"yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy\"...: invalid syntax"},
      {"a prime and a carriage return",
       primeCr,
       {},
       "ParseInt64: parsing a 156-character text: invalid syntax"},
      {"twenty digits among letters",
       "1234567890a1234567890",
       {},
       "ParseInt64: parsing a 21-character text: invalid syntax"},
      {"a carriage return in a long text, quoted and cut",
       crFortyOne,
       {},
       "ParseInt64: parsing \"\\ryyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy\"...: invalid syntax"},
      {"key bytes", desKey, {}, "ParseInt64: parsing a 22-byte unprintable text: invalid syntax"},
      {"one byte above ASCII",
       "\xff",
       {},
       "ParseInt64: parsing a 1-byte unprintable text: invalid syntax"},
      {"an escape character",
       "65537\x1b[0m",
       {},
       "ParseInt64: parsing a 9-byte unprintable text: invalid syntax"},
      {"a tab", "65537\t", {}, "ParseInt64: parsing a 6-byte unprintable text: invalid syntax"},
      {"a null byte",
       std::string_view("655\0"
                        "37",
                        6),
       {},
       "ParseInt64: parsing a 6-byte unprintable text: invalid syntax"},
      {"UTF-8", "caf\xc3\xa9", {}, "ParseInt64: parsing a 5-byte unprintable text: invalid syntax"},
      {"eighteen bytes",
       std::string_view(desKey).substr(0, 18),
       {},
       "ParseInt64: parsing an 18-byte unprintable text: invalid syntax"},
  };
  expectParses(ParseStoredInt64, cases);
}

TEST(Literal, UnquotesEscapesAndRefusesMalformedText) {
  struct Case {
    const char* name;
    std::string_view literal;
    std::optional<std::string_view> text;
  };
  const Case cases[] = {
      {"plain", R"("abc")", "abc"},
      {"empty", R"("")", ""},
      {"space", R"("a b")", "a b"},
      {"simple escapes", R"("\a\b\f\n\r\t\v\\\"\'")", "\a\b\f\n\r\t\v\\\"'"},
      {"hex", R"("\x41\x7e")", "A~"},
      {"octal", R"("\101\377")", "A\xff"},
      {"unicode", R"("\u00e9\U0001F600")", "\xc3\xa9\xf0\x9f\x98\x80"},
      {"no closing quote", R"("abc)", {}},
      {"quote alone", R"(")", {}},
      {"text after the closing quote", R"("ab"c")", {}},
      {"escaped closing quote", R"("abc\")", {}},
      {"unknown escape", R"("\q")", {}},
      {"short hex", R"("\x4")", {}},
      {"octal above 377", R"("\400")", {}},
      {"surrogate", R"("\ud800")", {}},
      {"beyond unicode", R"("\U00110000")", {}},
      {"raw line feed", "\"a\nb\"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = UnquoteLiteral(c.literal);
    if (c.text) {
      EXPECT_EQ(Must(result), *c.text);
    } else {
      ExpectError(result, ErrorKind::InvalidArgument, "invalid syntax");
    }
  }
}

TEST(Literal, QuotingKeepsOneLineAndReadsBack) {
  const std::string tricky = std::string("a\"b\\c\nd\r\x01\x7f\xff", 11);
  const std::string quoted = QuoteLiteral(tricky);
  EXPECT_EQ(quoted, R"("a\"b\\c\nd\r\x01\x7f\xff")");
  const auto back = Must(UnquoteLiteral(quoted));
  EXPECT_EQ(back, tricky);
}

// Each encoded length at both of its ends, against the decoder that reads the same bytes.
TEST(Utf8, EncodesEveryLengthAsTheDecoderReadsIt) {
  struct Case {
    char32_t codePoint;
    std::string_view bytes;
  };
  const Case cases[] = {
      {0x00, std::string_view("\0", 1)},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xD7FF, "\xed\x9f\xbf"},
      {0xE000, "\xee\x80\x80"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.codePoint));
    std::string encoded = "x";
    AppendUtf8(encoded, c.codePoint);
    EXPECT_EQ(encoded.substr(1), c.bytes);
    const Utf8Char decoded = DecodeFirst(c.bytes);
    EXPECT_EQ(decoded.codePoint, c.codePoint);
    EXPECT_EQ(decoded.size, c.bytes.size());
  }
}

TEST(Literal, EscapingControlsKeepsOrdinaryTextAsItIs) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view escaped;
  };
  const Case cases[] = {
      {"ordinary path", "keys/a b-c_d.pub", "keys/a b-c_d.pub"},
      {"UTF-8 and quotes stay", "cl\xc3\xa9s/\"q\"\\", "cl\xc3\xa9s/\"q\"\\"},
      {"three- and four-byte UTF-8", "\xe2\x82\xac\xf0\x9f\x94\x91\xef\xbf\xbd",
       "\xe2\x82\xac\xf0\x9f\x94\x91\xef\xbf\xbd"},
      {"U+00A0, just past C1", "a\u00a0b", "a\xc2\xa0\x62"},
      {"largest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"line feed", "x\nwrite des-key: forged", "x\\nwrite des-key: forged"},
      {"C0 controls and DEL", std::string_view("\t\x1b[31m\x7f\0", 8), "\\t\\x1b[31m\\x7f\\x00"},
      {"C1 control sequence introducer",
       "a\xc2\x9b"
       "31mb",
       "a\\xc2\\x9b31mb"},
      {"first and last C1", "\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
      {"raw 0x9b",
       "a\x9b"
       "31m",
       "a\\x9b31m"},
      {"lone continuation bytes", "\x80\xbf", "\\x80\\xbf"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"truncated at the end", "ab\xe2\x82", "ab\\xe2\\x82"},
      {"truncated before ASCII", "\xe2\x82z\xc3", "\\xe2\\x82z\\xc3"},
      {"bytes that never start UTF-8", "\xf8\xfe\xff", "\\xf8\\xfe\\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeControls(c.text), c.escaped);
  }
}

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
  auto lines = std::async(std::launch::async, [&] { return ReadLines(fifo); });
  if (lines.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Give the waiting reader a writer, so that the test ends.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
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
  ASSERT_EQ(::write(fds[1], small.data(), small.size()), static_cast<ssize_t>(small.size()));
  ::close(fds[1]);
  const auto content = ReadFile("/dev/fd/" + std::to_string(fds[0]));
  ::close(fds[0]);
  const auto piped = Must(content);
  EXPECT_EQ(std::string(piped.begin(), piped.end()), small);

  // A longer stream: the reader takes kMaxFileSize + 1 bytes and leaves the rest in the pipe.
  ASSERT_EQ(::pipe(fds), 0);
  constexpr std::size_t kLeft = 99;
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
  writer.join();
  std::array<char, 4096> rest{};
  const ssize_t left = ::read(fds[0], rest.data(), rest.size());
  ::close(fds[0]);
  ExpectError(refused, ErrorKind::InvalidKey,
              "read " + path + ": too large for a key file (over 1048576 bytes)");
  EXPECT_EQ(left, static_cast<ssize_t>(kLeft));
}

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
