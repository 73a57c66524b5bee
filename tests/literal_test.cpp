// SPDX-License-Identifier: Apache-2.0
#include <quorvane/utils/literal.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "helpers.hpp"

namespace quorvane::utils {
namespace {

using test::ExpectError;
using test::Must;

// Every literal but the raw line feed is a raw string, so its backslashes reach UnquoteLiteral as
// typed. Refused rows share one kind and message, whatever is wrong with them.
TEST(Literal, UnquotesEscapesAndRefusesMalformedText) {
  struct Case {
    const char* name;
    std::string_view literal;
    // No value means the literal must be refused. The "empty" row needs that distinction, since an
    // empty text is a valid result.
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
  // The length 11 counts every byte up to 0xff; it must change with the text.
  const std::string tricky = std::string("a\"b\\c\nd\r\x01\x7f\xff", 11);
  const std::string quoted = QuoteLiteral(tricky);
  EXPECT_EQ(quoted, R"("a\"b\\c\nd\r\x01\x7f\xff")");
  const auto back = Must(UnquoteLiteral(quoted));
  EXPECT_EQ(back, tricky);
}

TEST(Literal, EscapingControlsKeepsOrdinaryTextAsItIs) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view escaped;
  };
  // A hex escape in C++ takes every hex digit that follows. That is why "\x9b" and "31m" are
  // separate strings and why the b after \xa0 is written \x62. The explicit length 8 keeps the
  // final NUL, where a plain literal would end before it.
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
    // Malformed input is escaped byte by byte and reading then resumes: in e2 82 z c3 the z stays.
    // Well-formed C1 controls are escaped too. Backslashes pass unchanged, so the result cannot be
    // turned back into the text without ambiguity.
    EXPECT_EQ(EscapeControls(c.text), c.escaped);
  }
}

}  // namespace
}  // namespace quorvane::utils
