// SPDX-License-Identifier: Apache-2.0
#include <quorvane/utils/convert.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "helpers.hpp"

namespace quorvane::utils {
namespace {

using test::ExpectError;
using test::Must;

// Feeds tables of texts to ParseInt64 and ParseStoredInt64 and checks either the number or the
// expected error. Both tables go through expectParses, which takes the parser as a function
// pointer, so a row means the same for either. A row without a value must fail with
// InvalidArgument and its message. The first table expects the input quoted in full, while the
// second shows when a message quotes the text, cuts it or gives only its length.
struct IntCase {
  const char* name;
  // A view, so a row can hold a null byte or a piece of a longer string. Whatever it points to
  // must outlive the table.
  std::string_view text;
  std::optional<std::int64_t> value;
  // Null in rows that have a value, where it is not read.
  const char* error;
};

void expectParses(Result<std::int64_t> (*parse)(std::string_view), std::span<const IntCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = parse(c.text);
    // Asks whether a number is present, not whether it is nonzero, so a row expecting 0 would
    // still take this branch.
    if (c.value) {
      EXPECT_EQ(Must(result), *c.value);
    } else {
      ExpectError(result, ErrorKind::InvalidArgument, c.error);
    }
  }
}

TEST(ParseInt64, AcceptsDecimalsInRangeAndNamesTheFailure) {
  // Both limits are tried from each side: 9223372036854775807 parses and the next number up does
  // not, while with a minus sign ...808 still parses and ...809 fails. Syntax is judged before
  // range, so twenty nines followed by x are invalid syntax although the digits alone would be out
  // of range.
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
  // Named variables, not temporaries, because the table keeps only views of them until
  // expectParses returns. The lengths also try the article in the message: 80 and 11000 take "an",
  // 155 and 100000 take "a".
  const std::string prime(155, '7'), eighty(80, '1'), elevenThousand(11000, '1'),
      hundredThousand(100000, '1'), forty(40, 'x'), fortyOne(41, 'y'), primeCr = prime + "\r",
                                                                       crFortyOne = "\r" + fortyOne;
  // The 22 bytes after the first line feed of a Triple-DES key.
  const std::string desKey(
      "\x8f\x03k\xd2\x9a!\x17\xee\xc4\x05Y\x80\x7f\x91\xab\x2c\xf0\x11\xde\x42\x9bz", 22);
  // Plain numbers are quoted at 19 digits and counted from 20, without the sign. Other printable
  // text is quoted up to 40 characters and cut there, unless it holds many digits: ten digits, an
  // a and ten more give only "a 21-character text". A carriage return still counts as printable
  // and is escaped, but a tab, a null or a byte above ASCII makes the text unprintable, counted in
  // bytes. The null-byte literal is split because \037 would be read as one octal escape, and its
  // length is given because a plain literal would end at the null.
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

}  // namespace
}  // namespace quorvane::utils
