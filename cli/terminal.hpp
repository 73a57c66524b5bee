// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>

namespace quorvane::cli {

// Columns of the terminal on standard input; 80 when it is no terminal or reports 0.
[[nodiscard]] std::size_t TerminalWidth() noexcept;

}  // namespace quorvane::cli
