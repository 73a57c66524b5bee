// SPDX-License-Identifier: Apache-2.0
#include <quorvane/crypto/whitespace.hpp>

#include <cstddef>

namespace quorvane::des {

namespace {

struct Decoded {
  char32_t codePoint;  // kInvalid when the bytes are no valid UTF-8
  std::size_t size;
};

constexpr char32_t kInvalid = 0xFFFFFFFF;

bool isContinuation(std::uint8_t b) noexcept {
  return (b & 0xC0) == 0x80;
}

// Decodes the first character of `s` (not empty); an invalid sequence counts as one byte.
Decoded decodeFirst(std::span<const std::uint8_t> s) noexcept {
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

// Decodes the last character of `s` (not empty): it must end exactly at the end of `s`.
Decoded decodeLast(std::span<const std::uint8_t> s) noexcept {
  const std::size_t end = s.size();
  if (s[end - 1] < 0x80) return {s[end - 1], 1};
  // Look back at most three continuation bytes for the start of the sequence.
  std::size_t start = end - 1;
  const std::size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && isContinuation(s[start])) {
    --start;
  }
  const Decoded d = decodeFirst(s.subspan(start));
  if (d.codePoint == kInvalid || start + d.size != end) return {kInvalid, 1};
  return d;
}

bool isWhiteSpace(char32_t cp) noexcept {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

std::span<const std::uint8_t> TrimWhiteSpace(std::span<const std::uint8_t> bytes) noexcept {
  while (!bytes.empty()) {
    const Decoded d = decodeFirst(bytes);
    if (!isWhiteSpace(d.codePoint)) break;
    bytes = bytes.subspan(d.size);
  }
  while (!bytes.empty()) {
    const Decoded d = decodeLast(bytes);
    if (!isWhiteSpace(d.codePoint)) break;
    bytes = bytes.first(bytes.size() - d.size);
  }
  return bytes;
}

}  // namespace quorvane::des
