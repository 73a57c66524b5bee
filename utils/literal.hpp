// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

#include <quorvane/utils/error.hpp>

// Quoted literals and escaped text, so a word or a path in a message stays one line and sends a
// terminal no control.
namespace quorvane::utils {

// A double-quoted literal of `text`: printable ASCII as is, everything else escaped, so the
// result is one line and reads back through UnquoteLiteral.
[[nodiscard]] std::string QuoteLiteral(std::string_view text);

// True when `text` needs quoting to be shown: it holds a byte outside printable ASCII.
[[nodiscard]] bool HasUnprintable(std::string_view text) noexcept;

// `text` with its control characters escaped as QuoteLiteral does (\n, \t, \x1b), without
// quotes, and so are the bytes of C1 controls (U+0080 to U+009F) and of anything that is not
// valid UTF-8 (\xc2\x9b, \xff); valid UTF-8 stays as it is. Paths in messages go through it,
// so a message stays one line, sends a terminal no control, and an ordinary path reads
// unchanged.
[[nodiscard]] std::string EscapeControls(std::string_view text);

// Reads a double-quoted literal that spans all of `text`. Escapes: \a \b \f \n \r \t \v \\ \"
// \' , \xHH, \OOO (octal, at most 377), \uHHHH and \UHHHHHHHH (a Unicode scalar value, written
// as UTF-8). Raw line feeds are not allowed inside. Fails with "invalid syntax".
[[nodiscard]] Result<std::string> UnquoteLiteral(std::string_view text);

}  // namespace quorvane::utils
