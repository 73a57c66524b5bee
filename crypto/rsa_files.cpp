// SPDX-License-Identifier: Apache-2.0
// The RSA key files: the decimal text that WriteTo makes and the loaders read back.
#include <sys/types.h>

#include <utility>

#include <quorvane/crypto/bigint_internal.hpp>
#include <quorvane/crypto/openssl.hpp>
#include <quorvane/crypto/rsa.hpp>
#include <quorvane/crypto/rsa_internal.hpp>
#include <quorvane/utils/convert.hpp>
#include <quorvane/utils/literal.hpp>
#include <quorvane/utils/utils_internal.hpp>

namespace quorvane::rsa {

namespace {

const BIGNUM* bn(const BigInt& value) noexcept {
  return BigIntAccess::Get(value);
}

constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPublicFileMode = 0644;
// No number above kMaxKeyBits has a use here, and converting a huge decimal line is quadratic.
constexpr std::size_t kMaxDecimalDigits = 4933;  // ceil(16384 * log10(2))

// Decimal numbers joined by single line feeds, with no final one.
[[nodiscard]] Result<utils::SecureBytes> decimalLines(std::span<const BIGNUM* const> numbers) {
  utils::SecureBytes text;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i != 0) text.push_back('\n');
    if (auto done = AppendDecimal(text, numbers[i]); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  return text;
}

// What a key text's errors name: "load PATH" for a file, or the text's name.
std::string fileSource(const std::filesystem::path& path) {
  return "load " + utils::EscapeControls(path.native());
}

// "SOURCE: line N: reason": a text that is no key, unless the reason is of another kind
// (memory that ran out while converting a number).
Error lineError(std::string_view source, std::size_t line, std::string_view reason,
                ErrorKind kind = ErrorKind::InvalidKey) {
  return Error(kind,
               std::string(source) + ": line " + std::to_string(line) + ": " + std::string(reason));
}

// A number line of a key file: an optional sign and digits only.
[[nodiscard]] Result<BigInt> parseNumberLine(std::string_view path, std::size_t line,
                                             std::string_view text) {
  if (!utils::IsDecimalInteger(text)) {
    // The text itself is not repeated: it may be a private number.
    return std::unexpected(lineError(path, line, "not a decimal integer"));
  }
  const auto digits = text.find_first_not_of("+-0");
  if (digits != std::string_view::npos && text.size() - digits > kMaxDecimalDigits) {
    return std::unexpected(lineError(
        path, line,
        "number too large for an RSA key (over " + std::to_string(kMaxKeyBits) + " bits)"));
  }
  auto value = BigInt::FromDecimal(text);
  if (!value) {
    // The syntax is checked above: what is left is a failure of the conversion itself.
    return std::unexpected(lineError(path, line, value.error().message(), value.error().kind()));
  }
  return value;
}

std::string_view asText(const utils::SecureBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// N, a line feed and E, in decimal, with no final line feed.
[[nodiscard]] Result<utils::SecureBytes> publicFileText(const RSAPubKey& key) {
  const BIGNUM* numbers[] = {bn(key.N())};
  auto text = decimalLines(numbers);
  if (!text) return text;
  const std::string e = '\n' + std::to_string(key.E());
  text->insert(text->end(), e.begin(), e.end());
  return text;
}

[[nodiscard]] Result<RSAPubKey> parsePublicText(std::string_view path, std::string_view text) {
  const auto lines = utils::SplitLines(text);
  auto n = parseNumberLine(path, 1, lines[0]);
  if (!n) return std::unexpected(std::move(n.error()));
  if (lines.size() < 2) {
    return std::unexpected(lineError(path, 2, "missing: no public exponent after the modulus"));
  }
  auto e = utils::ParseStoredInt64(lines[1]);
  if (!e) return std::unexpected(lineError(path, 2, e.error().message()));
  return RSAPubKey(std::move(*n), *e);
}

[[nodiscard]] Result<RSAPubKey> parsePublicKey(const std::filesystem::path& path) {
  auto content = utils::ReadFile(path);
  if (!content) return std::unexpected(std::move(content.error()));
  return parsePublicText(fileSource(path), asText(*content));
}

}  // namespace

namespace detail {

Result<PrivateNumbers> ParsePrivateText(std::string_view source, std::string_view text) {
  const auto lines = utils::SplitLines(text);
  auto d = parseNumberLine(source, 1, lines[0]);
  if (!d) return std::unexpected(std::move(d.error()));
  std::vector<BigInt> primes;
  primes.reserve(lines.size() - 1);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto prime = parseNumberLine(source, i + 1, lines[i]);
    if (!prime) return std::unexpected(std::move(prime.error()));
    primes.push_back(std::move(*prime));
  }
  return PrivateNumbers{std::move(*d), std::move(primes)};
}

Result<PrivateNumbers> LoadPrivateFile(const std::filesystem::path& path) {
  auto content = utils::ReadFile(path);
  if (!content) return std::unexpected(std::move(content.error()));
  return ParsePrivateText(fileSource(path), asText(*content));
}

Result<RSAPubKey> ParsePublicText(std::string_view source, std::string_view text) {
  return parsePublicText(source, text);
}

Result<utils::SecureBytes> PublicText(const RSAPubKey& key) {
  return publicFileText(key);
}

Result<utils::SecureBytes> PrivateText(const RSAKey& key) {
  std::vector<const BIGNUM*> numbers{bn(key.D())};
  for (const auto& prime : key.Primes())
    numbers.push_back(bn(prime));
  return decimalLines(numbers);
}

}  // namespace detail

Result<void> RSAPubKey::WriteTo(const std::filesystem::path& path) const {
  const ossl::ErrorScope errors;
  auto text = publicFileText(*this);
  if (!text) return std::unexpected(std::move(text.error()));
  return utils::WriteFile(path, *text, kPublicFileMode);
}

Result<void> RSAKey::WriteTo(const std::filesystem::path& publicPath,
                             const std::filesystem::path& privatePath) const {
  const ossl::ErrorScope errors;
  auto privateText = detail::PrivateText(*this);
  if (!privateText) return std::unexpected(std::move(privateText.error()));
  auto publicText = publicFileText(PublicKey());
  if (!publicText) return std::unexpected(std::move(publicText.error()));
  // Both files are ready before either replaces its path; the private one goes first.
  const utils::FileWrite files[] = {{privatePath, *privateText, kPrivateFileMode},
                                    {publicPath, *publicText, kPublicFileMode}};
  return utils::WriteFiles(files);
}

Result<RSAPubKey> LoadRSAPubKey(const std::filesystem::path& path) {
  const ossl::ErrorScope errors;
  return parsePublicKey(path);
}

Result<RSAKey> LoadRSAKeys(const std::filesystem::path& publicPath,
                           const std::filesystem::path& privatePath) {
  const ossl::ErrorScope errors;
  auto publicKey = parsePublicKey(publicPath);
  if (!publicKey) return std::unexpected(std::move(publicKey.error()));
  auto numbers = detail::LoadPrivateFile(privatePath);
  if (!numbers) return std::unexpected(std::move(numbers.error()));
  return RSAKey(std::move(*publicKey), std::move(numbers->d), std::move(numbers->primes),
                std::nullopt);
}

}  // namespace quorvane::rsa
