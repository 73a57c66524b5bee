// SPDX-License-Identifier: Apache-2.0
#include <quorvane/crypto/whitespace.hpp>

#include <cstddef>

#include <quorvane/utils/utf8.hpp>

namespace quorvane::des {

namespace {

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
    const utils::Utf8Char d = utils::DecodeFirst(bytes);
    if (!isWhiteSpace(d.codePoint)) break;
    bytes = bytes.subspan(d.size);
  }
  while (!bytes.empty()) {
    const utils::Utf8Char d = utils::DecodeLast(bytes);
    if (!isWhiteSpace(d.codePoint)) break;
    bytes = bytes.first(bytes.size() - d.size);
  }
  return bytes;
}

}  // namespace quorvane::des
