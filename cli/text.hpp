// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::cli {

// Wraps `text` to `width` columns (below 10 counts as 10). Each line of `text` is trimmed and
// wrapped on its own: at the last space within the width, or, with no space there, after
// width - 1 characters and a "-". Every piece but the first starts a new line with `indent`;
// an empty line stays empty.
[[nodiscard]] std::string Wrap(std::string_view text, std::size_t width, std::string_view indent);

// The least number of single-byte insertions, deletions and substitutions from `a` to `b`.
[[nodiscard]] std::size_t EditDistance(std::string_view a, std::string_view b);

// "a, b or c" (a single name stands alone).
[[nodiscard]] std::string JoinOr(std::span<const std::string_view> names);

}  // namespace quorvane::cli
