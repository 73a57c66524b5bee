// SPDX-License-Identifier: Apache-2.0
#include <quorvane/utils/utf8.hpp>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorvane::utils {
namespace {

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

}  // namespace
}  // namespace quorvane::utils
