// SPDX-License-Identifier: Apache-2.0
#include <quorvane/crypto/pkcs7.hpp>

#include <gtest/gtest.h>

#include "helpers.hpp"

namespace quorvane::pkcs7 {
namespace {

using test::ExpectError;
using test::Must;

// The count is mod - length % mod: 300 bytes to 16 leave 12, so 4 bytes of value 4 are added. A
// length that already fits, such as 16 to 8, gets a whole block of 8, so there is always a last
// byte to read the count from.
TEST(Pkcs7Pad, AppendsOneToModBytesOfTheirCount) {
  struct Case {
    std::size_t length;
    int mod;
    std::uint8_t complement;
  };
  const Case cases[] = {{0, 8, 8}, {7, 8, 1},     {8, 8, 8},     {15, 8, 1},  {16, 8, 8},
                        {3, 1, 1}, {0, 255, 255}, {254, 255, 1}, {300, 16, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes to " << c.mod);
    const std::vector<std::uint8_t> content(c.length, 0x41);
    const auto padded = Must(Pkcs7Pad(content, c.mod));
    ASSERT_EQ(padded.size(), c.length + c.complement);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), padded.begin()));
    for (std::size_t i = c.length; i < padded.size(); ++i)
      EXPECT_EQ(padded[i], c.complement);
    // Unpadding is not told the block size; the last byte alone says how much to remove.
    const auto unpadded = Must(Pkcs7Unpad(padded));
    EXPECT_EQ(test::Plain(unpadded), content);
  }
}

TEST(Pkcs7Pad, RefusesBlockSizesOutsideOneTo255) {
  // The count is stored in one byte, so a block of 256 could need a value that does not fit.
  for (const int mod : {0, -1, 256, 1 << 20}) {
    SCOPED_TRACE(mod);
    ExpectError(Pkcs7Pad(test::Bytes("abc"), mod), ErrorKind::InvalidArgument,
                "PKCS#7 block size " + std::to_string(mod) + " is outside 1..255");
  }
}

TEST(Pkcs7Unpad, RemovesWhatTheLastByteSaysAndChecksNothingElse) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> content;
    // Zero is a valid outcome, when the padding is the whole text, so refusal is marked by having
    // no value.
    std::optional<std::size_t> kept;
    const char* error = nullptr;  // when nothing is kept
  };
  // In {1, 2, 9, 2} the final 2 removes the 9 as well, though it differs. Twenty bytes of 9 keep
  // 20 - 9 = 11. In {1, 5} the count 5 exceeds the 2 bytes present and is refused.
  const Case cases[] = {
      {"last byte 0 removes nothing", {1, 2, 3, 0}, 4},
      {"other padding bytes not compared", {1, 2, 9, 2}, 2},
      {"count above the block size", std::vector<std::uint8_t>(20, 9), 11},
      {"whole text", {3, 3, 3}, 0},
      {"empty text", {}, {}, "PKCS#7 padding missing: the content is empty"},
      {"count longer than the text", {1, 5}, {}, "PKCS#7 padding longer than the content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Pkcs7Unpad(c.content);
    if (c.kept) {
      EXPECT_EQ(test::Plain(Must(result)),
                std::vector<std::uint8_t>(
                    c.content.begin(), c.content.begin() + static_cast<std::ptrdiff_t>(*c.kept)));
    } else {
      ExpectError(result, ErrorKind::InvalidArgument, c.error);
    }
  }
}

}  // namespace
}  // namespace quorvane::pkcs7
