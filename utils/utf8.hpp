// SPDX-License-Identifier: Apache-2.0
#pragma once

// The one UTF-8 decoder and encoder of the project; not installed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::utils {

struct Utf8Char {
  static constexpr char32_t kInvalid = 0xFFFFFFFF;
  char32_t codePoint;  // kInvalid when the bytes are no valid, shortest-form UTF-8
  std::size_t size;    // its bytes; 1 for an invalid sequence
};

// The first character of `bytes`, which is not empty.
[[nodiscard]] Utf8Char DecodeFirst(std::span<const std::uint8_t> bytes) noexcept;
[[nodiscard]] Utf8Char DecodeFirst(std::string_view text) noexcept;

// The last character of `bytes` (not empty): a sequence that ends exactly at its end.
[[nodiscard]] Utf8Char DecodeLast(std::span<const std::uint8_t> bytes) noexcept;

// Appends the UTF-8 encoding of `cp`, a Unicode scalar value.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace quorvane::utils
