// SPDX-License-Identifier: Apache-2.0
#pragma once

// What the format sources share: the checks every imported key passes, and the formats written
// by hand (OpenSSH, JWK). Not installed.

#include <openssl/bn.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <quorvane/crypto/bigint.hpp>
#include <quorvane/crypto/rsa.hpp>
#include <quorvane/crypto/rsa_formats.hpp>
#include <quorvane/utils/error.hpp>
#include <quorvane/utils/secure.hpp>

namespace quorvane::rsa::detail {

// "import FORMAT: <reason>"
[[nodiscard]] std::unexpected<Error> ImportFailed(KeyFormat format, std::string_view reason,
                                                  ErrorKind kind = ErrorKind::InvalidKey);
// The same with another error's message and kind.
[[nodiscard]] std::unexpected<Error> ImportFailed(KeyFormat format, const Error& error);

// E as the key holds it, when N and E make a key that may be imported: N odd, of kMinKeyBits
// to kMaxKeyBits bits; E odd, at least 3 and within int64. Errors: the reason alone.
[[nodiscard]] Result<std::int64_t> CheckPublicNumbers(const BIGNUM* n, const BIGNUM* e);

// The numbers of a private key as a format holds them; the CRT values may be absent.
struct ImportedNumbers {
  BigInt n, e, d, p, q;
  std::optional<CRTValues> crt;
};

// The key of these numbers, when they are one: the public checks, CRT values that agree with D
// and the primes, then Validate. Errors: the reason alone.
[[nodiscard]] Result<RSAKey> MakeImportedKey(ImportedNumbers numbers);

// The CRT values of a key with two primes that multiply to N, its own or computed. Error: the
// reason alone.
[[nodiscard]] Result<CRTValues> CrtOf(const RSAKey& key);

// The big-endian magnitude of `value`, with no leading zero (one zero byte for zero).
[[nodiscard]] utils::SecureBytes BigEndian(const BIGNUM* value);

// A number from its big-endian bytes.
[[nodiscard]] Result<BigInt> FromBigEndian(std::span<const std::uint8_t> bytes);

// The OpenSSH key blob: string "ssh-rsa", mpint e, mpint n.
[[nodiscard]] std::vector<std::uint8_t> OpenSSHBlob(const RSAPubKey& key);
// The "ssh-rsa BASE64" line with a line feed.
[[nodiscard]] std::vector<std::uint8_t> ExportOpenSSH(const RSAPubKey& key);
[[nodiscard]] Result<RSAPubKey> ImportOpenSSH(std::span<const std::uint8_t> data);

// The JWK text with a line feed: public members only, or all of them.
[[nodiscard]] std::vector<std::uint8_t> ExportJwkPublic(const RSAPubKey& key);
[[nodiscard]] Result<utils::SecureBytes> ExportJwkPrivate(const RSAKey& key);
[[nodiscard]] Result<RSAPubKey> ImportJwkPublic(std::span<const std::uint8_t> data);
[[nodiscard]] Result<RSAKey> ImportJwkPrivate(std::span<const std::uint8_t> data);

}  // namespace quorvane::rsa::detail
