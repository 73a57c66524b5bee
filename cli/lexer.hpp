// SPDX-License-Identifier: Apache-2.0
#pragma once

// How an option word divides into names and values: one reading of the syntax, shared by the
// parser and the completion walk.

#include <optional>
#include <string_view>
#include <vector>

#include <quorvane/cli/scope.hpp>

namespace quorvane::cli {

// "--name" or "--name=value", without its "--".
struct LongWord {
  std::string_view name;
  std::optional<std::string_view> attached;  // the text after the first "=", possibly empty
};
[[nodiscard]] LongWord SplitLong(std::string_view body) noexcept;

// A word of short options, without its "-". Either one letter with a value attached ("x=V",
// or "xV" when x is in scope and takes a value), or every letter in turn, the last of which
// alone may take the next word as its value.
struct ShortWord {
  std::vector<std::string_view> letters;
  std::optional<std::string_view> attached;  // the first letter's value
};
[[nodiscard]] ShortWord SplitShort(std::string_view letters, const Scope& scope);

}  // namespace quorvane::cli
