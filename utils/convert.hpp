// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"

// Text conversions shared by the command line and the key files, so both report a bad number
// with the same words.
namespace quorvane::utils {

// A decimal integer: an optional "+" or "-", then one or more digits, within int64.
// Errors: `ParseInt64: parsing "<text>": invalid syntax` or `... value out of range`.
[[nodiscard]] Result<std::int64_t> ParseInt64(std::string_view text);

// True for an optional sign followed by one or more decimal digits and nothing else.
[[nodiscard]] bool IsDecimalInteger(std::string_view text) noexcept;

// A double-quoted literal of `text`: printable ASCII as is, everything else escaped, so the
// result is one line and reads back through UnquoteLiteral.
[[nodiscard]] std::string QuoteLiteral(std::string_view text);

// True when `text` needs quoting to be shown: it holds a byte outside printable ASCII.
[[nodiscard]] bool HasUnprintable(std::string_view text) noexcept;

// Reads a double-quoted literal that spans all of `text`. Escapes: \a \b \f \n \r \t \v \\ \"
// \' , \xHH, \OOO (octal, at most 377), \uHHHH and \UHHHHHHHH (a Unicode scalar value, written
// as UTF-8). Raw line feeds are not allowed inside. Fails with "invalid syntax".
[[nodiscard]] Result<std::string> UnquoteLiteral(std::string_view text);

}  // namespace quorvane::utils
