// SPDX-License-Identifier: Apache-2.0
#include <quorvane/crypto/des.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <map>
#include <set>

#include <quorvane/crypto/des_internal.hpp>
#include <quorvane/crypto/whitespace.hpp>

#include "helpers.hpp"

namespace quorvane::des {
namespace {

using test::ExpectError;
using test::Must;

using test::Bytes;
using test::FromHex;
using test::TempDir;

// Takes its left operand by value, so the append works on a copy and the caller's vector stays as
// it was. That lets the tests chain it, as in space + space + core + space.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a,
                                    const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Copies the trimmed range into a vector of its own, so that the tests can compare it with an
// expected vector directly.
std::vector<std::uint8_t> trimmed(const std::vector<std::uint8_t>& bytes) {
  const auto t = TrimWhiteSpace(bytes);
  return {t.begin(), t.end()};
}

// The table holds UTF-8 encodings: U+0085 is C2 85 and U+00A0 is C2 A0. The run from U+2000 to
// U+200A is sampled at both ends and at U+2005.
TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCharacterAtEitherEnd) {
  const std::vector<std::vector<std::uint8_t>> spaces = {
      {0x09},
      {0x0A},
      {0x0B},
      {0x0C},
      {0x0D},
      {0x20},
      {0xC2, 0x85},
      {0xC2, 0xA0},
      {0xE1, 0x9A, 0x80},
      {0xE2, 0x80, 0x80},
      {0xE2, 0x80, 0x85},
      {0xE2, 0x80, 0x8A},
      {0xE2, 0x80, 0xA8},
      {0xE2, 0x80, 0xA9},
      {0xE2, 0x80, 0xAF},
      {0xE2, 0x81, 0x9F},
      {0xE3, 0x80, 0x80},
  };
  const auto core = Bytes("key");
  for (const auto& space : spaces) {
    SCOPED_TRACE(test::ToHex(space));
    EXPECT_EQ(trimmed(space + core), core);
    EXPECT_EQ(trimmed(core + space), core);
    // Two characters in a row at the front show that trimming repeats, rather than taking off one
    // character and stopping.
    EXPECT_EQ(trimmed(space + space + core + space), core);
  }
}

TEST(TrimWhiteSpace, StopsAtAnythingElse) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> kept;
  };
  // The expected bytes are exact, since a key is raw bytes and need not be valid UTF-8. E2 80 8B
  // is one past U+200A (E2 80 8A), so a range check one too wide would eat it. A lone 85 or A0
  // stays because it is no character without its C2 in front.
  const Case cases[] = {
      {"lone 0x85 at the end", {'k', 0x85}, {'k', 0x85}},
      {"lone 0xA0 at the front", {0xA0, 'k'}, {0xA0, 'k'}},
      {"overlong space", {0xC0, 0xA0, 'k', 0xC0, 0xA0}, {0xC0, 0xA0, 'k', 0xC0, 0xA0}},
      {"cut sequence at the end", {'k', 0xE2, 0x80}, {'k', 0xE2, 0x80}},
      {"zero width space is not white space", {0xE2, 0x80, 0x8B, 'k'}, {0xE2, 0x80, 0x8B, 'k'}},
      {"mongolian vowel separator is not", {'k', 0xE1, 0xA0, 0x8E}, {'k', 0xE1, 0xA0, 0x8E}},
      {"NUL is not", {0x00, 'k', 0x00}, {0x00, 'k', 0x00}},
      {"inner white space stays", {' ', 'a', ' ', 'b', ' '}, {'a', ' ', 'b'}},
      {"all white space", {' ', 0xC2, 0xA0, '\n'}, {}},
      {"continuation byte before a space", {'k', 0x80, ' '}, {'k', 0x80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trimmed(c.bytes), c.kept);
  }
}

// Loading does not judge the size: "abc" comes back as a three-byte key, and an empty file as an
// empty one. A wrong size is reported when the key is used, as CipherErrors below shows.
TEST(LoadDESKey, StripsWhiteSpaceAtTheEdgesAndChecksNothingElse) {
  TempDir dir;
  const std::string key(24, 'K');
  struct Case {
    const char* name;
    std::string content;
    std::string loaded;
  };
  const Case cases[] = {
      {"raw", key, key},
      {"line feed", key + "\n", key},
      {"carriage return and line feed", key + "\r\n", key},
      {"empty file", "", ""},
      {"short key", "abc", "abc"},
      {"white space at the front", " \t" + key, key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteText(dir / "k", c.content);
    const auto loaded = Must(LoadDESKey(dir / "k"));
    EXPECT_EQ(std::string(loaded.Bytes().begin(), loaded.Bytes().end()), c.loaded);
  }
  const auto missing = LoadDESKey(dir / "missing");
  ExpectError(missing, ErrorKind::FileSystem,
              "open " + (dir / "missing").string() + ": No such file or directory");
}

// What loading gave, as text across the process boundary: the kind, the errno and the message.
std::string loadDes(const std::string& path) {
  const auto key = LoadDESKey(path);
  if (key) return "loaded";
  return std::string(KindName(key.error().kind())) + ' ' + std::to_string(key.error().errnum()) +
         ' ' + key.error().message();
}

// As a user without root's power over file modes.
TEST(LoadDESKey, AnUnreadableFileGivesTheSystemsReason) {
  TempDir dir;
  // The directory is opened to others with 0755 while the file gets 0000, so the refusal comes
  // from the file's own mode and not from the way to it.
  test::GiveToUnprivileged(dir.path(), 0755);
  const auto desKey = dir / "des-key";
  test::WriteText(desKey, std::string(24, 'k'));
  test::GiveToUnprivileged(desKey, 0000);
  // One comparison covers the error kind, the errno and the message, because loadDes joins the
  // three with spaces.
  EXPECT_EQ(
      test::RunUnprivileged(&loadDes, desKey.string()),
      "file system " + std::to_string(EACCES) + " open " + desKey.string() + ": Permission denied");
}

// The limit has to hold while reading. The devices never reach an end of file, and their reported
// size does not tell how much they will give, so a loader that read to the end or checked only the
// size would hang or run out of memory.
TEST(LoadDESKey, RefusesHugeFilesAndEndlessDevices) {
  TempDir dir;
  test::WriteText(dir / "des-key", std::string(std::size_t{30} << 20, '7'));  // 30 MiB
  const auto tooLarge = [](const std::filesystem::path& path) {
    return "read " + path.string() + ": too large for a key file (over 1048576 bytes)";
  };
  ExpectError(LoadDESKey(dir / "des-key"), ErrorKind::InvalidKey, tooLarge(dir / "des-key"));
  for (const char* device : {"/dev/zero", "/dev/urandom"}) {
    ExpectError(LoadDESKey(device), ErrorKind::InvalidKey, tooLarge(device));
  }
}

// A random source that hands out prepared keys in turn, the last one again and again.
struct PreparedSource {
  // Must hold at least one draw: with none, size() - 1 wraps round and the index falls outside the
  // vector.
  std::vector<std::vector<std::uint8_t>> draws;
  // Counts the calls made, not the position in draws, so it keeps growing while the last draw is
  // being repeated.
  std::size_t next = 0;
  Result<void> operator()(std::span<std::uint8_t> out) {
    // With four draws, calls one to four use indexes 0 to 3, and a fifth would use min(4, 3) = 3
    // again.
    const auto& draw = draws[std::min(next++, draws.size() - 1)];
    // Copies the whole draw without looking at the size of out, so a draw must not be longer than
    // the key asked for.
    std::copy(draw.begin(), draw.end(), out.begin());
    return {};
  }
};

// The rejected draws cover a one-byte space at the end, a two-byte one at the front and a
// three-byte one at the end. A check of single edge bytes against the ASCII spaces would let the
// last two through.
TEST(GenDESKey, DrawsAgainUntilNeitherEdgeIsWhiteSpace) {
  const std::vector<std::uint8_t> good(24, 0x42);
  auto endsInSpace = good;
  endsInSpace.back() = 0x20;
  auto startsWithNbsp = good;
  startsWithNbsp[0] = 0xC2;
  startsWithNbsp[1] = 0xA0;
  auto endsInIdeographicSpace = good;
  // U+3000 is E3 80 80 and fills the last three of the 24 bytes, at indexes 21 to 23.
  endsInIdeographicSpace[21] = 0xE3, endsInIdeographicSpace[22] = 0x80,
  endsInIdeographicSpace[23] = 0x80;
  PreparedSource source{{endsInSpace, startsWithNbsp, endsInIdeographicSpace, good}};
  // std::ref hands over this very source, so its call count can be read afterwards. A copy would
  // leave next at 0 here.
  const auto key = Must(detail::GenDESKeyWith(std::ref(source)));
  EXPECT_EQ(std::vector<std::uint8_t>(key.Bytes().begin(), key.Bytes().end()), good);
  // Three refused draws and the good one make four calls, so the generator stops at the first key
  // that will do.
  EXPECT_EQ(source.next, 4u);

  PreparedSource broken{{endsInSpace}};  // a broken source must not spin forever
  // The single draw is repeated for each call and ends in a space, so no attempt can succeed. The
  // error shows that the number of attempts is bounded.
  const auto refused = detail::GenDESKeyWith(std::ref(broken));
  ExpectError(refused, ErrorKind::Internal,
              "random source keeps producing keys with white space at an edge");
}

// Loading strips white space, so a key with some at an edge would come back short. Six of the 256
// byte values are one-byte spaces: without the redraw, about 1 - (250/256)^2 = 4.6% of keys, some
// 139 of these 3000, would fail the round trip.
TEST(GenDESKey, EveryGeneratedKeySurvivesItsOwnFile) {
  TempDir dir;
  std::set<std::array<std::uint8_t, kKeySize>> seen;
  for (int i = 0; i < 3000; ++i) {
    const auto key = Must(GenDESKey());
    ASSERT_EQ(key.Bytes().size(), kKeySize);
    Must(key.WriteTo(dir / "k"));
    const auto loaded = Must(LoadDESKey(dir / "k"));
    const std::vector<std::uint8_t> bytes(key.Bytes().begin(), key.Bytes().end());
    ASSERT_EQ(std::vector<std::uint8_t>(loaded.Bytes().begin(), loaded.Bytes().end()), bytes);
    std::array<std::uint8_t, kKeySize> fixed{};
    // The size assertion above keeps this copy within the fixed array.
    std::copy(bytes.begin(), bytes.end(), fixed.begin());
    seen.insert(fixed);
  }
  // A set drops duplicates, so a smaller count would mean that the generator had repeated a key.
  EXPECT_EQ(seen.size(), 3000u);
}

TEST(DESKeyFile, IsTheRawKeyCreatedOwnerOnlyAndRewrittenWholly) {
  TempDir dir;
  // Under umask 022 a file created with the usual 0666 ends up as 0644, so the 0600 seen below
  // must come from WriteTo itself. The mask belongs to the whole process, which is why the old one
  // is kept and put back.
  const mode_t old = ::umask(022);
  const DESKey key(Bytes("0123456789abcdefghijklmn"));
  Must(key.WriteTo(dir / "k"));
  EXPECT_EQ(test::ModeOf(dir / "k"), 0600u);
  EXPECT_EQ(test::ReadText(dir / "k"), "0123456789abcdefghijklmn");

  // Longer than the 24-byte key on purpose: a rewrite that did not cut the file would leave 76 of
  // the x's behind it.
  test::WriteText(dir / "old", std::string(100, 'x'));
  // Sets a mode that differs from the 0600 of a new file, so that keeping the old bits and
  // applying the new ones give different results.
  ASSERT_EQ(::chmod((dir / "old").c_str(), 0644), 0);
  Must(key.WriteTo(dir / "old"));
  EXPECT_EQ(test::ReadText(dir / "old"), "0123456789abcdefghijklmn");
  EXPECT_EQ(test::ModeOf(dir / "old"), 0644u);  // an existing file keeps its bits
  ::umask(old);
}

// The key is built on first use and lives until the program ends, so the references and spans that
// tests take from it stay valid. OpensslEnc repeats the same hex digits in keyHex_, and the two
// must change together.
const DESKey& testKey() {
  static const DESKey key(FromHex("b5cb6e715e8bfc3e74e90759e54e8bd2eb4f5ce194a4f163"));
  return key;
}

// The size is the 8-byte IV plus the text padded up to the next block, with a whole block added
// when it already fits. So 7 bytes give 8 + 8 = 16, 8 give 8 + 16 = 24, and 1000 give 8 + 1008 =
// 1016.
TEST(Crypt, LaysOutIvThenWholeBlocksAndRoundTrips) {
  struct Case {
    std::size_t clear;
    std::size_t ciphered;
  };
  for (const auto& c :
       {Case{0, 16}, Case{7, 16}, Case{8, 24}, Case{15, 24}, Case{16, 32}, Case{1000, 1016}}) {
    SCOPED_TRACE(c.clear);
    std::vector<std::uint8_t> clear(c.clear);
    for (std::size_t i = 0; i < clear.size(); ++i)
      clear[i] = static_cast<std::uint8_t>(i * 7);
    // Kept to show that Crypt leaves the caller's buffer as it was and does not pad or encrypt in
    // place.
    const auto copy = clear;
    const auto ciphered = Must(testKey().Crypt(clear));
    EXPECT_EQ(ciphered.size(), c.ciphered);
    EXPECT_EQ(clear, copy);
    const auto back = Must(testKey().Decrypt(ciphered));
    EXPECT_EQ(test::Plain(back), clear);
  }
}

TEST(Crypt, PadsAFullBlockWithEightEights) {
  const auto clear = Bytes("8 bytes!");
  const auto ciphered = Must(testKey().Crypt(clear));
  ASSERT_EQ(ciphered.size(), 24u);
  std::vector<std::uint8_t> raw(16);
  // Decrypts below the level of Decrypt, which would strip the padding before it could be seen. Of
  // the 24 bytes the first 8 are the IV, which leaves 16 for raw: the text block and the padding
  // block.
  Must(detail::CbcCrypt(testKey().Bytes(), std::span(ciphered).first<kBlockSize>(),
                        detail::Direction::Decrypt, {.blocks = std::span(ciphered).subspan(8)},
                        raw));
  EXPECT_EQ(std::vector<std::uint8_t>(raw.begin() + 8, raw.end()),
            std::vector<std::uint8_t>(8, 0x08));
}

// Blocks and tail are two pieces of one CBC chain: the tail continues from the last block of the
// first piece. Where the text is cut must therefore make no difference to the output.
TEST(CbcCrypt, ChainsTheTailOnTheBlocksAndChecksTheirSizes) {
  const auto key = testKey().Bytes();
  const auto iv = FromHex("0001020304050607");
  const auto ivBlock = std::span(iv).first<kBlockSize>();
  const auto text = Bytes("three whole blocks, 24 b");
  std::vector<std::uint8_t> whole(text.size());
  Must(detail::CbcCrypt(key, ivBlock, detail::Direction::Encrypt, {.blocks = text}, whole));
  // The splits at 0 and 24 leave one of the two pieces empty, and the chain must carry on across
  // that too.
  for (const std::size_t split : {0u, 8u, 16u, 24u}) {
    SCOPED_TRACE(split);
    std::vector<std::uint8_t> parts(text.size());
    Must(detail::CbcCrypt(
        key, ivBlock, detail::Direction::Encrypt,
        {.blocks = std::span(text).first(split), .tail = std::span(text).subspan(split)}, parts));
    EXPECT_EQ(parts, whole);
  }

  struct Case {
    const char* name;
    std::size_t blocks, tail, out;
  };
  // The ragged cases have an output that fits the sum: 12 + 4 = 16, which is even whole blocks,
  // and 8 + 4 = 12. The first is caught only by checking the pieces separately. The last two have
  // whole blocks but 24 bytes for an output of 16, and 16 for one of 24.
  const Case cases[] = {
      {"ragged blocks", 12, 4, 16},
      {"ragged tail", 8, 4, 12},
      {"output too short", 16, 8, 16},
      {"output too long", 16, 0, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> out(c.out + 8, 0xEE);  // a guard after the output
    const auto done = detail::CbcCrypt(
        key, ivBlock, detail::Direction::Decrypt,
        {.blocks = std::span(text).first(c.blocks), .tail = std::span(text).subspan(8, c.tail)},
        std::span(out).first(c.out));
    ExpectError(done, ErrorKind::InvalidArgument,
                "Triple-DES: the text is not whole blocks or does not fit the output");
    // Compares the guard and the output together: a refused call must leave both untouched, so the
    // sizes have to be checked before the first byte is written.
    EXPECT_EQ(out, std::vector<std::uint8_t>(c.out + 8, 0xEE));
  }
}

TEST(CipherTextSize, IsWhatCryptWritesUpToTheLargestSize) {
  // Passes the block edges at 8, 16, 24 and 32 with sizes on both sides of them, where the added
  // padding jumps from one byte to eight.
  for (std::size_t n = 0; n <= 33; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Must(CipherTextSize(n)), Must(testKey().Crypt(std::vector<std::uint8_t>(n))).size());
  }
  // SIZE_MAX - 16 is one short of a multiple of 8: one byte of padding and 8 of IV give SIZE_MAX -
  // 7. One byte more needs a full padding block, and 8 + 8 on top of SIZE_MAX - 15 would wrap to
  // 0.
  EXPECT_EQ(Must(CipherTextSize(SIZE_MAX - 16)), SIZE_MAX - 7);
  ExpectError(CipherTextSize(SIZE_MAX - 15), ErrorKind::OutOfMemory, "clear text too long");
  ExpectError(CipherTextSize(SIZE_MAX), ErrorKind::OutOfMemory, "clear text too long");
}

TEST(DESKey, KeysAreEqualWhenTheirBytesAre) {
  const auto bytes = FromHex("0123456789abcdef0123456789abcdef0123456789abcdef");
  const DESKey key(bytes);
  auto lastBit = bytes;
  // The lowest bit of a DES key byte is parity and does not affect the cipher. The keys must still
  // differ, because equality is about the bytes and not about what they encrypt to.
  lastBit.back() ^= 1;
  auto longer = bytes;
  longer.push_back(0);
  EXPECT_EQ(key, DESKey(bytes));
  EXPECT_NE(key, DESKey(lastBit));
  // A 23-byte prefix and, below, a copy with one zero byte more show that the length counts, not
  // just the bytes the two have in common.
  EXPECT_NE(key, DESKey(std::span(bytes).first(23)));
  EXPECT_NE(key, DESKey(longer));
  EXPECT_NE(key, DESKey());
  EXPECT_EQ(DESKey(), DESKey(std::vector<std::uint8_t>{}));
}

TEST(Crypt, UsesAFreshIvEveryTime) {
  const auto clear = Bytes("the same clear text");
  const auto a = Must(testKey().Crypt(clear));
  const auto b = Must(testKey().Crypt(clear));
  // The IV is the first 8 bytes of the result. With the same key, text and IV, CBC would give the
  // same cipher text, so a repeated IV would show that two texts are equal.
  EXPECT_NE(std::vector<std::uint8_t>(a.begin(), a.begin() + 8),
            std::vector<std::uint8_t>(b.begin(), b.begin() + 8));
  EXPECT_NE(a, b);
  EXPECT_EQ(test::Plain(Must(testKey().Decrypt(a))), clear);
  EXPECT_EQ(test::Plain(Must(testKey().Decrypt(b))), clear);
}

// CBC XORs the IV into the first decrypted block, so a changed IV bit reaches that block alone and
// leaves the padding at the end intact. Bit 13, for example, is byte 1, mask 0x20. It also shows
// that decryption does not detect such a change.
TEST(Decrypt, FlippingAnIvBitFlipsTheSameClearBitOnly) {
  const auto clear = Bytes("first block, second block, third");
  auto ciphered = Must(testKey().Crypt(clear));
  for (int bit = 0; bit < 64; bit += 13) {
    auto altered = ciphered;
    altered[static_cast<std::size_t>(bit / 8)] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    const auto back = Must(testKey().Decrypt(altered));
    auto expected = clear;
    expected[static_cast<std::size_t>(bit / 8)] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_EQ(test::Plain(back), expected) << bit;
  }
}

// The key size is checked first, then that the text holds an IV, then that it is whole blocks, and
// the padding last. Inputs that break two rules at once, such as a 23-byte key with 7 bytes of
// text, pin that order.
TEST(CipherErrors, ComeInTheirOrder) {
  const DESKey shortKey(std::vector<std::uint8_t>(23, 1));
  const DESKey longKey(std::vector<std::uint8_t>(25, 1));
  const DESKey emptyKey;
  const std::string keySize23 = "invalid Triple-DES key size 23 (want 24 bytes)";
  struct Case {
    const char* name;
    // A reference, so the keys have to outlive the table: three are locals declared before it, and
    // testKey() is static.
    const DESKey& key;
    std::size_t cipheredSize;
    ErrorKind kind;
    std::string error;
  };
  const Case cases[] = {
      {"key size before a short text", shortKey, 7, ErrorKind::InvalidKey, keySize23},
      {"key size before a ragged text", shortKey, 12, ErrorKind::InvalidKey, keySize23},
      {"long key", longKey, 16, ErrorKind::InvalidKey,
       "invalid Triple-DES key size 25 (want 24 bytes)"},
      {"empty key", emptyKey, 16, ErrorKind::InvalidKey,
       "invalid Triple-DES key size 0 (want 24 bytes)"},
      {"empty text", testKey(), 0, ErrorKind::InvalidArgument, "ciphered content is too short"},
      {"seven bytes", testKey(), 7, ErrorKind::InvalidArgument, "ciphered content is too short"},
      {"twelve bytes", testKey(), 12, ErrorKind::InvalidArgument,
       "ciphered content is not a multiple of the block size"},
      {"IV and no body", testKey(), 8, ErrorKind::InvalidArgument,
       "PKCS#7 padding missing: the content is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = c.key.Decrypt(std::vector<std::uint8_t>(c.cipheredSize, 0));
    ExpectError(result, c.kind, c.error);
    // The bound that a caller sizes its buffer by fails as Decrypt does, up to the padding.
    const auto bound = c.key.ClearTextBound(c.cipheredSize);
    // Eight bytes are an IV with no body, so the bound is 8 - 8 = 0 and succeeds. The missing
    // padding shows up only once Decrypt looks for it.
    if (c.cipheredSize == 8 && c.kind == ErrorKind::InvalidArgument) {
      EXPECT_EQ(Must(bound), 0u);
    } else {
      ExpectError(bound, c.kind, c.error);
    }
  }
  const auto crypt = shortKey.Crypt(Bytes("abc"));
  ExpectError(crypt, ErrorKind::InvalidKey, keySize23);
  // Usable gives the same error without needing a text, so a caller can check a key before it has
  // anything to encrypt.
  ExpectError(shortKey.Usable(), ErrorKind::InvalidKey, keySize23);
}

TEST(Decrypt, AWrongKeyIsNotDetectedAndNeverReadsOutside) {
  const auto clear = Bytes("some clear text that spans blocks");
  const auto ciphered = Must(testKey().Crypt(clear));
  const auto right = Must(testKey().Decrypt(ciphered));
  EXPECT_EQ(test::Plain(right), clear);
  const DESKey other(FromHex("0123456789abcdef0123456789abcdef0123456789abcdef"));
  // Each alteration gives the wrong key another last byte: some are taken as padding and
  // give other bytes without an error, the others are refused; none reads outside the text.
  int decrypted = 0, refused = 0;
  // XOR with 0 to 255 puts each possible value once into the last cipher byte. That changes the
  // last block, and with it the byte that the wrong key takes for the padding length.
  for (int i = 0; i < 256; ++i) {
    auto altered = ciphered;
    altered[altered.size() - 1] ^= static_cast<std::uint8_t>(i);
    const auto result = other.Decrypt(altered);
    if (result) {
      ++decrypted;
      // The 33-byte text is padded to 40 and has 8 bytes of IV in front, 48 in all. No result may
      // exceed those 40, and a padding length above 40 is what the refusal below reports.
      EXPECT_LE(result->size(), ciphered.size() - 8);
      EXPECT_NE(test::Plain(*result), clear);
    } else {
      ++refused;
      ExpectError(result, ErrorKind::InvalidArgument, "PKCS#7 padding longer than the content");
    }
  }
  // Both outcomes must occur, or one branch of the loop would have checked nothing.
  EXPECT_GT(decrypted, 0);
  EXPECT_GT(refused, 0);
}

// NIST CAVP three-key TDES CBC multi-block message tests, through the cipher set-up that
// Crypt and Decrypt use.
TEST(TripleDesKnownAnswers, MatchTheNistMultiBlockVectors) {
  std::ifstream in(std::string(QUORVANE_TEST_DATA) + "/TCBCMMT3.rsp");
  ASSERT_TRUE(in) << "missing tests/data/TCBCMMT3.rsp";
  std::map<std::string, std::string> fields;
  bool encrypt = true;
  int checked = 0;
  auto check = [&] {
    const auto key = FromHex(fields["KEY1"] + fields["KEY2"] + fields["KEY3"]);
    const auto iv = FromHex(fields["IV"]);
    const auto plain = FromHex(fields["PLAINTEXT"]);
    const auto cipher = FromHex(fields["CIPHERTEXT"]);
    // The direction decides which text goes in and which one is expected, so one routine serves
    // both sections of the file.
    const auto& input = encrypt ? plain : cipher;
    const auto& expected = encrypt ? cipher : plain;
    // The vectors are whole blocks without padding, so the output is as long as the input.
    std::vector<std::uint8_t> out(input.size());
    // Has to come before first<kBlockSize>(), which needs that many bytes. A failure leaves only
    // this lambda, and since checked is then not raised, the final count fails too.
    ASSERT_EQ(iv.size(), kBlockSize);
    Must(detail::CbcCrypt(key, std::span(iv).first<kBlockSize>(),
                          encrypt ? detail::Direction::Encrypt : detail::Direction::Decrypt,
                          {.blocks = input}, out));
    EXPECT_EQ(out, expected) << (encrypt ? "encrypt " : "decrypt ") << fields["COUNT"];
    ++checked;
  };
  std::string line;
  while (std::getline(in, line)) {
    // getline takes off the line feed only. A carriage return left behind would keep the section
    // headers from matching and end up in the hex values.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "[ENCRYPT]" || line == "[DECRYPT]") {
      encrypt = line == "[ENCRYPT]";
      continue;
    }
    const auto eq = line.find(" = ");
    if (eq != std::string::npos) {
      fields[line.substr(0, eq)] = line.substr(eq + 3);
      // Waits for both texts in whichever order they come, then clears the fields. Without the
      // clearing, the first text of the next record would pair up with an old one and be checked
      // too early.
      if (fields.contains("CIPHERTEXT") && fields.contains("PLAINTEXT")) {
        check();
        fields.clear();
      }
    }
  }
  // Guards against a loop that passes because it recognised too few records, or none at all.
  EXPECT_EQ(checked, 20);
}

class OpensslEnc : public ::testing::Test {
 protected:
  void SetUp() override {
    openssl_ = test::FindProgram("openssl");
    if (openssl_.empty()) {
      REQUIRED_IN_CI("openssl");
    }
  }
  std::filesystem::path openssl_;
  TempDir dir_;
  // The same key as testKey(), as the hex digits that openssl takes after -K.
  const std::string keyHex_ = "b5cb6e715e8bfc3e74e90759e54e8bd2eb4f5ce194a4f163";
};

TEST_F(OpensslEnc, DecryptsWhatCryptWrote) {
  for (const std::size_t size : {0u, 5u, 8u, 1000u}) {
    std::vector<std::uint8_t> clear(size);
    for (std::size_t i = 0; i < size; ++i)
      clear[i] = static_cast<std::uint8_t>(i * 31 + 1);
    const auto ciphered = Must(testKey().Crypt(clear));
    // The command line tool takes the IV as an option and expects the cipher text alone, so the
    // first 8 bytes are split off and passed as hex. Size 0 leaves a body of one padding block.
    test::WriteText(dir_ / "body", std::string(ciphered.begin() + 8, ciphered.end()));
    const auto ivHex = test::ToHex({ciphered.begin(), ciphered.begin() + 8});
    const auto run = test::Run({openssl_, "enc", "-d", "-des-ede3-cbc", "-K", keyHex_, "-iv", ivHex,
                                "-in", (dir_ / "body").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // openssl strips the PKCS#7 padding itself, so equal output means that it accepts the padding
    // as well as the cipher.
    EXPECT_EQ(run.out, std::string(clear.begin(), clear.end())) << size;
  }
}

TEST_F(OpensslEnc, CipherTextFromOpensslDecrypts) {
  const std::string clear = "written by the openssl command line, padded by it too";
  const std::string ivHex = "0011223344556677";
  test::WriteText(dir_ / "clear", clear);
  const auto run = test::Run({openssl_, "enc", "-e", "-des-ede3-cbc", "-K", keyHex_, "-iv", ivHex,
                              "-in", (dir_ / "clear").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // Given -K and -iv, openssl writes the cipher text without the IV, so it is put in front here to
  // get the layout Decrypt reads. The 53 bytes of text become 56 with padding and 64 with the IV.
  const auto ciphered = FromHex(ivHex) + Bytes(run.out);
  const auto back = Must(testKey().Decrypt(ciphered));
  EXPECT_EQ(std::string(back.begin(), back.end()), clear);
}

}  // namespace
}  // namespace quorvane::des
