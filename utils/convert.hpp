// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <quorvane/utils/error.hpp>

// Text conversions shared by the command line and the key files, so both report a bad number
// with the same words.
namespace quorvane::utils {

// A decimal integer: an optional "+" or "-", then one or more digits, within int64.
// Errors: `ParseInt64: parsing "<text>": invalid syntax` or `... value out of range`.
[[nodiscard]] Result<std::int64_t> ParseInt64(std::string_view text);

// ParseInt64 for text read from a file, which may be a private number or key bytes from the
// wrong file: a failing number of more than 19 digits is named by its length (`parsing a
// 155-digit number`), and so is any other text holding more than 19 digits (`parsing a
// 156-character text`) or any byte outside printable ASCII but the carriage return (`parsing a
// 24-byte unprintable text`); any other failing text is quoted, cut to 40 characters and "...".
[[nodiscard]] Result<std::int64_t> ParseStoredInt64(std::string_view text);

// True for an optional sign followed by one or more decimal digits and nothing else.
[[nodiscard]] bool IsDecimalInteger(std::string_view text) noexcept;

}  // namespace quorvane::utils
