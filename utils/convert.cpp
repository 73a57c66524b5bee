// SPDX-License-Identifier: Apache-2.0
#include <quorvane/utils/convert.hpp>

#include <algorithm>
#include <charconv>

#include <quorvane/utils/literal.hpp>

namespace quorvane::utils {

namespace {

constexpr std::string_view kInvalidSyntax = "invalid syntax";
constexpr std::string_view kOutOfRange = "value out of range";

std::unexpected<Error> conversionError(std::string_view shown, std::string_view reason) {
  std::string message = "ParseInt64: parsing ";
  message += shown;
  message += ": ";
  message += reason;
  return Fail(ErrorKind::InvalidArgument, std::move(message));
}

bool isDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}

}  // namespace

bool IsDecimalInteger(std::string_view text) noexcept {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  for (const char c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

namespace {

// The value, or why `text` is none: kInvalidSyntax or kOutOfRange.
std::expected<std::int64_t, std::string_view> parseInt64(std::string_view text) {
  if (!IsDecimalInteger(text)) return std::unexpected(kInvalidSyntax);
  if (text.front() == '+') text.remove_prefix(1);  // from_chars takes "-" but not "+"
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return std::unexpected(kOutOfRange);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::unexpected(kInvalidSyntax);
  return value;
}

// "a" or "an" before a count spoken in English: an 8-, an 11-, an 18-, an 80-digit number.
std::string_view article(std::size_t count) {
  const std::string digits = std::to_string(count);
  const bool vowel =
      digits.front() == '8' ||
      (digits.size() % 3 == 2 && (digits.starts_with("11") || digits.starts_with("18")));
  return vowel ? "an" : "a";
}

}  // namespace

Result<std::int64_t> ParseInt64(std::string_view text) {
  auto value = parseInt64(text);
  if (!value) return conversionError(QuoteLiteral(text), value.error());
  return *value;
}

Result<std::int64_t> ParseStoredInt64(std::string_view text) {
  auto value = parseInt64(text);
  if (value) return *value;
  if (text.empty()) return conversionError(QuoteLiteral(text), value.error());
  constexpr std::size_t kMaxInt64Digits = 19;
  constexpr std::size_t kMaxQuoted = 40;
  const std::size_t digits = text.size() - (text.front() == '+' || text.front() == '-' ? 1 : 0);
  if (IsDecimalInteger(text) && digits > kMaxInt64Digits) {
    std::string shown(article(digits));
    shown += ' ';
    shown += std::to_string(digits);
    shown += "-digit number";
    return conversionError(shown, value.error());
  }
  // Digits and junk, such as a prime with a carriage return: still no run of secret digits.
  if (std::ranges::count_if(text, isDigit) > static_cast<std::ptrdiff_t>(kMaxInt64Digits)) {
    return conversionError(
        std::string(article(text.size())) + ' ' + std::to_string(text.size()) + "-character text",
        value.error());
  }
  // Anything else than printable ASCII may be key bytes (a Triple-DES key file read as a
  // public key): never shown. A carriage return, from a file with CR LF line ends, is quoted.
  const auto quotable = [](char c) { return c == '\r' || (c >= 0x20 && c < 0x7F); };
  if (!std::ranges::all_of(text, quotable)) {
    return conversionError(std::string(article(text.size())) + ' ' + std::to_string(text.size()) +
                               "-byte unprintable text",
                           value.error());
  }
  if (text.size() > kMaxQuoted) {
    return conversionError(QuoteLiteral(text.substr(0, kMaxQuoted)) + "...", value.error());
  }
  return conversionError(QuoteLiteral(text), value.error());
}

}  // namespace quorvane::utils
