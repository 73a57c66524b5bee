// SPDX-License-Identifier: Apache-2.0
#include <quorvane/crypto/base64.hpp>

#include <array>

namespace quorvane::base64 {

namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::string_view symbols(Alphabet alphabet) {
  return alphabet == Alphabet::Standard ? kStandard : kUrl;
}

// Each byte's six-bit value, or 0xFF.
constexpr std::array<std::uint8_t, 256> table(std::string_view chars) {
  std::array<std::uint8_t, 256> values{};
  values.fill(0xFF);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    values[static_cast<unsigned char>(chars[i])] = static_cast<std::uint8_t>(i);
  }
  return values;
}

constexpr auto kStandardValues = table(kStandard);
constexpr auto kUrlValues = table(kUrl);

}  // namespace

void Encode(std::span<const std::uint8_t> data, Alphabet alphabet, bool pad,
            utils::SecureBytes& out) {
  const std::string_view chars = symbols(alphabet);
  pad = pad && alphabet == Alphabet::Standard;
  out.reserve(out.size() + (data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t group =
        std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | std::uint32_t{data[i + 2]};
    for (int shift = 18; shift >= 0; shift -= 6) {
      out.push_back(static_cast<std::uint8_t>(chars[group >> shift & 0x3F]));
    }
  }
  const std::size_t rest = data.size() - i;
  if (rest == 0) return;
  std::uint32_t group = std::uint32_t{data[i]} << 16;
  if (rest == 2) group |= std::uint32_t{data[i + 1]} << 8;
  out.push_back(static_cast<std::uint8_t>(chars[group >> 18 & 0x3F]));
  out.push_back(static_cast<std::uint8_t>(chars[group >> 12 & 0x3F]));
  if (rest == 2) out.push_back(static_cast<std::uint8_t>(chars[group >> 6 & 0x3F]));
  if (pad) out.insert(out.end(), rest == 1 ? 2 : 1, '=');
}

Result<utils::SecureBytes> Decode(std::string_view text, Alphabet alphabet) {
  const auto& values = alphabet == Alphabet::Standard ? kStandardValues : kUrlValues;
  const std::string_view name = alphabet == Alphabet::Standard ? "base64" : "base64url";
  std::size_t padding = 0;
  if (alphabet == Alphabet::Standard) {
    if (text.size() % 4 != 0) return Fail(ErrorKind::InvalidKey, "a truncated base64 encoding");
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
      ++padding;
    }
    text.remove_suffix(padding);
  }
  if (text.size() % 4 == 1)
    return Fail(ErrorKind::InvalidKey, "a truncated " + std::string(name) + " encoding");
  utils::SecureBytes out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  int bits = 0;
  for (const char c : text) {
    constexpr int kNone = 0xFF;
    const int value = values[static_cast<unsigned char>(c)];
    if (value == kNone) {
      if (c == '=')
        return Fail(ErrorKind::InvalidKey, std::string(name) + " padding where none belongs");
      return Fail(ErrorKind::InvalidKey,
                  "a character outside the " + std::string(name) + " alphabet");
    }
    group = group << 6 | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(group >> bits));
      group &= (1U << bits) - 1;
    }
  }
  if (group != 0)
    return Fail(ErrorKind::InvalidKey,
                "stray bits after the last byte of the " + std::string(name));
  // Standard padding must make up exactly the missing characters.
  if (alphabet == Alphabet::Standard && (text.size() + padding) % 4 != 0) {
    return Fail(ErrorKind::InvalidKey, "a truncated base64 encoding");
  }
  if (alphabet == Alphabet::Standard && padding != (4 - text.size() % 4) % 4) {
    return Fail(ErrorKind::InvalidKey, "base64 padding of the wrong length");
  }
  return out;
}

}  // namespace quorvane::base64
