// SPDX-License-Identifier: Apache-2.0
#include <quorvane/utils/utf8.hpp>

#include <string>

namespace quorvane::utils {

namespace {

constexpr char32_t kInvalid = Utf8Char::kInvalid;

bool isContinuation(std::uint8_t b) noexcept {
  return (b & 0xC0) == 0x80;
}

}  // namespace

Utf8Char DecodeFirst(std::span<const std::uint8_t> s) noexcept {
  const std::uint8_t b0 = s[0];
  if (b0 < 0x80) return {b0, 1};
  std::size_t size;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    size = 2, cp = b0 & 0x1Fu, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    size = 3, cp = b0 & 0x0Fu, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    size = 4, cp = b0 & 0x07u, min = 0x10000;
  } else {
    return {kInvalid, 1};
  }
  if (s.size() < size) return {kInvalid, 1};
  for (std::size_t i = 1; i < size; ++i) {
    if (!isContinuation(s[i])) return {kInvalid, 1};
    cp = (cp << 6) | (s[i] & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kInvalid, 1};
  return {cp, size};
}

Utf8Char DecodeLast(std::span<const std::uint8_t> s) noexcept {
  const std::size_t end = s.size();
  if (s[end - 1] < 0x80) return {s[end - 1], 1};
  // Look back at most three continuation bytes for the start of the sequence.
  std::size_t start = end - 1;
  const std::size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && isContinuation(s[start])) {
    --start;
  }
  const Utf8Char d = DecodeFirst(s.subspan(start));
  if (d.codePoint == kInvalid || start + d.size != end) return {kInvalid, 1};
  return d;
}

Utf8Char DecodeFirst(std::string_view text) noexcept {
  return DecodeFirst(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace quorvane::utils
