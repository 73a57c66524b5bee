// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <span>

namespace quorvane::des {

// `bytes` without the Unicode white space at either end, reading UTF-8 one character at a time
// from each side. A byte that does not start a valid, shortest-form sequence is not white space.
[[nodiscard]] std::span<const std::uint8_t> TrimWhiteSpace(
    std::span<const std::uint8_t> bytes) noexcept;

}  // namespace quorvane::des
