// SPDX-License-Identifier: Apache-2.0
#include <quorvane/utils/literal.hpp>

#include <optional>

#include <quorvane/utils/utf8.hpp>

namespace quorvane::utils {

namespace {

constexpr std::string_view kInvalidSyntax = "invalid syntax";

bool isDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}

std::optional<unsigned> hexValue(char c) noexcept {
  if (isDigit(c)) return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

// Reads `digits` hexadecimal digits at the front of `in`.
std::optional<char32_t> takeHex(std::string_view& in, std::size_t digits) {
  if (in.size() < digits) return std::nullopt;
  char32_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const auto v = hexValue(in[i]);
    if (!v) return std::nullopt;
    value = value * 16 + *v;
  }
  in.remove_prefix(digits);
  return value;
}

}  // namespace

bool HasUnprintable(std::string_view text) noexcept {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) return true;
  }
  return false;
}

namespace {

// Appends the escape for a byte that cannot stand as it is in a one-line message, and returns
// true; returns false for a printable ASCII byte. `all` escapes every byte outside printable
// ASCII, otherwise only the control characters.
bool appendEscape(std::string& out, unsigned char b, bool all) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* named = nullptr;
  switch (b) {
    case '\a':
      named = "\\a";
      break;
    case '\b':
      named = "\\b";
      break;
    case '\f':
      named = "\\f";
      break;
    case '\n':
      named = "\\n";
      break;
    case '\r':
      named = "\\r";
      break;
    case '\t':
      named = "\\t";
      break;
    case '\v':
      named = "\\v";
      break;
    default:
      break;
  }
  if (named != nullptr) {
    out += named;
    return true;
  }
  if (b < 0x20 || b == 0x7F || (all && b > 0x7F)) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
    return true;
  }
  return false;
}

}  // namespace

std::string QuoteLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (!appendEscape(out, static_cast<unsigned char>(c), true)) {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    if (static_cast<unsigned char>(text.front()) < 0x80) {
      if (!appendEscape(out, static_cast<unsigned char>(text.front()), false)) out += text.front();
      text.remove_prefix(1);
      continue;
    }
    // C1 controls (0x9B starts a control sequence on some terminals) and bytes that are no
    // UTF-8, which a terminal may read as C1 or swallow with what follows: \xNN for each byte.
    const Utf8Char c = DecodeFirst(text);
    const std::string_view bytes = text.substr(0, c.size);
    if (c.codePoint == Utf8Char::kInvalid || (c.codePoint >= 0x80 && c.codePoint <= 0x9F)) {
      for (const char b : bytes)
        appendEscape(out, static_cast<unsigned char>(b), true);
    } else {
      out += bytes;
    }
    text.remove_prefix(c.size);
  }
  return out;
}

Result<std::string> UnquoteLiteral(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
    return Fail(ErrorKind::InvalidArgument, std::string(kInvalidSyntax));
  }
  std::string_view in = text.substr(1, text.size() - 2);
  std::string out;
  out.reserve(in.size());
  while (!in.empty()) {
    const char c = in.front();
    in.remove_prefix(1);
    if (c == '"' || c == '\n') {
      return Fail(ErrorKind::InvalidArgument, std::string(kInvalidSyntax));
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (in.empty()) {
      return Fail(ErrorKind::InvalidArgument,
                  std::string(kInvalidSyntax));  // the closing quote was escaped
    }
    const char e = in.front();
    in.remove_prefix(1);
    switch (e) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case '\'':
        out += '\'';
        break;
      case 'x': {
        const auto v = takeHex(in, 2);
        if (!v) return Fail(ErrorKind::InvalidArgument, std::string(kInvalidSyntax));
        out += static_cast<char>(*v);
        break;
      }
      case 'u':
      case 'U': {
        const auto v = takeHex(in, e == 'u' ? 4 : 8);
        if (!v || *v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) {
          return Fail(ErrorKind::InvalidArgument, std::string(kInvalidSyntax));
        }
        AppendUtf8(out, *v);
        break;
      }
      default: {
        if (e < '0' || e > '7' || in.size() < 2 || in[0] < '0' || in[0] > '7' || in[1] < '0' ||
            in[1] > '7') {
          return Fail(ErrorKind::InvalidArgument, std::string(kInvalidSyntax));
        }
        const unsigned v = static_cast<unsigned>(e - '0') * 64 +
                           static_cast<unsigned>(in[0] - '0') * 8 +
                           static_cast<unsigned>(in[1] - '0');
        if (v > 0xFF) return Fail(ErrorKind::InvalidArgument, std::string(kInvalidSyntax));
        in.remove_prefix(2);
        out += static_cast<char>(v);
      }
    }
  }
  return out;
}

}  // namespace quorvane::utils
