// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <quorvane/crypto/bigint.hpp>
#include <quorvane/crypto/rsa.hpp>
#include <quorvane/utils/error.hpp>
#include <quorvane/utils/export.hpp>
#include <quorvane/utils/secure.hpp>

/// RSA keys in the formats other programs speak (SPKI, PKCS#1, PKCS#8, OpenSSH, JWK), in and
/// out; the key-file texts in memory; keys from their numbers; fingerprints.
namespace quorvane::rsa {

/// A key format, named as the C interface and the Python package name it.
enum class KeyFormat {
  SpkiDer,   ///< "spki-der": SubjectPublicKeyInfo, DER (public)
  SpkiPem,   ///< "spki-pem": `BEGIN PUBLIC KEY` (public)
  Pkcs1Der,  ///< "pkcs1-der": RSAPublicKey or RSAPrivateKey, DER
  Pkcs1Pem,  ///< "pkcs1-pem": `BEGIN RSA PUBLIC KEY` or `BEGIN RSA PRIVATE KEY`
  OpenSSH,   ///< "openssh": one `ssh-rsa AAAA...` line (public)
  Jwk,       ///< "jwk": a JSON Web Key, `kty` RSA; with `d`, `p`, `q`, `dp`, `dq`, `qi` if private
  Pkcs8Der,  ///< "pkcs8-der": PrivateKeyInfo or EncryptedPrivateKeyInfo, DER (private)
  Pkcs8Pem,  ///< "pkcs8-pem": `BEGIN PRIVATE KEY` or `BEGIN ENCRYPTED PRIVATE KEY` (private)
};

/// The format's name: "spki-der", "spki-pem", "pkcs1-der", "pkcs1-pem", "openssh", "jwk",
/// "pkcs8-der", "pkcs8-pem".
[[nodiscard]] QUORVANE_EXPORT std::string_view FormatName(KeyFormat format) noexcept;
/// The format of that name. Error: "unknown key format `NAME'".
[[nodiscard]] QUORVANE_EXPORT Result<KeyFormat> FormatFromName(std::string_view name);
/// Whether the format holds a public key (every one but PKCS#8).
[[nodiscard]] QUORVANE_EXPORT bool HoldsPublicKey(KeyFormat format) noexcept;
/// Whether the format holds a private key (PKCS#8, PKCS#1 and JWK).
[[nodiscard]] QUORVANE_EXPORT bool HoldsPrivateKey(KeyFormat format) noexcept;

/// How a passphrase becomes the AES-256-CBC key of an encrypted PKCS#8 (PBES2).
enum class PassphraseKdf {
  Scrypt,        ///< scrypt, N = 2^14, r = 8, p = 1: what readers accept by default
  Pbkdf2Sha256,  ///< PBKDF2 with HMAC-SHA-256, 600000 rounds, for readers without scrypt
};

/// How a private key leaves: encrypted with a passphrase (PKCS#8 only), or in the clear, which
/// must be asked for.
struct PrivateExport {
  /// Encrypts the PKCS#8 with this passphrase (not empty).
  std::optional<std::span<const std::uint8_t>> passphrase;
  /// The key derivation of an encrypted export.
  PassphraseKdf kdf = PassphraseKdf::Scrypt;
  /// Lets the key leave without a passphrase.
  bool unencrypted = false;
};

/// The public key in a public format: PEM text, DER bytes, an OpenSSH line or JWK text (the
/// two texts end with a line feed). Errors: a private-only format, or why the numbers make no
/// key.
[[nodiscard]] QUORVANE_EXPORT Result<std::vector<std::uint8_t>> ExportPublicKey(
    const RSAPubKey& key, KeyFormat format);

/// The private key in a private format, in wiping memory. Without a passphrase only when
/// `how.unencrypted` says so ("export pkcs8-pem: a private key leaves in the clear only when
/// asked to"); a passphrase only for PKCS#8. The key is checked as Validate does first, and
/// needs its two primes.
[[nodiscard]] QUORVANE_EXPORT Result<utils::SecureBytes> ExportPrivateKey(const RSAKey& key,
                                                                          KeyFormat format,
                                                                          const PrivateExport& how);

/// A public key read strictly from `data` in `format`: the PEM label of the format, nothing
/// after the DER or the PEM block, E odd from 3 to 2^63 - 1, a modulus of 512 to 16384 bits.
/// A private PKCS#1, PKCS#8 or JWK is refused, never reduced to its public half. Errors:
/// "import FORMAT: <what is wrong>", quoting no number.
[[nodiscard]] QUORVANE_EXPORT Result<RSAPubKey> ImportPublicKey(std::span<const std::uint8_t> data,
                                                                KeyFormat format);

/// A private key read strictly from `data`, as ImportPublicKey reads a public one, with two
/// primes, CRT values that agree with D and the primes, and the checks of Validate. An
/// encrypted PKCS#8 needs `passphrase` ("import pkcs8-pem: wrong passphrase or damaged key");
/// a clear one refuses it.
[[nodiscard]] QUORVANE_EXPORT Result<RSAKey> ImportPrivateKey(
    std::span<const std::uint8_t> data, KeyFormat format,
    std::optional<std::span<const std::uint8_t>> passphrase = std::nullopt);

/// How a write treats a file that is already at the path.
enum class WriteMode {
  Replace,    ///< replaced whole, as the tool does
  Exclusive,  ///< refused, as with O_EXCL ("open PATH: File exists"), even for a link
};

/// ExportPublicKey written to `path` by the key-file writer (0644 for a new file).
[[nodiscard]] QUORVANE_EXPORT Result<void> WritePublicKeyAs(const RSAPubKey& key, KeyFormat format,
                                                            const std::filesystem::path& path,
                                                            WriteMode mode = WriteMode::Replace);
/// ExportPrivateKey written to `path` by the key-file writer, as a secret (0600 for a new file,
/// the writer's rules for secrets).
[[nodiscard]] QUORVANE_EXPORT Result<void> WritePrivateKeyAs(const RSAKey& key, KeyFormat format,
                                                             const PrivateExport& how,
                                                             const std::filesystem::path& path,
                                                             WriteMode mode = WriteMode::Replace);

/// RSAPubKey::WriteTo with a mode: Exclusive refuses a file already at `path`.
[[nodiscard]] QUORVANE_EXPORT Result<void> WritePublicKeyFile(const RSAPubKey& key,
                                                              const std::filesystem::path& path,
                                                              WriteMode mode);
/// RSAKey::WriteTo with a mode: Exclusive refuses a file already at either path. The private
/// file goes first, so when the public one is refused the private one has been written.
[[nodiscard]] QUORVANE_EXPORT Result<void> WriteKeyFiles(const RSAKey& key,
                                                         const std::filesystem::path& publicPath,
                                                         const std::filesystem::path& privatePath,
                                                         WriteMode mode);

/// The public key of N and E, checked as an import is.
[[nodiscard]] QUORVANE_EXPORT Result<RSAPubKey> PublicKeyFromNumbers(BigInt n, std::int64_t e);
/// The key of these numbers with its CRT values, checked as an import is (Validate included).
[[nodiscard]] QUORVANE_EXPORT Result<RSAKey> KeyFromNumbers(BigInt n, std::int64_t e, BigInt d,
                                                            BigInt p, BigInt q);

/// The public key file's bytes: N, a line feed, E.
[[nodiscard]] QUORVANE_EXPORT Result<std::vector<std::uint8_t>> PublicKeyText(const RSAPubKey& key);
/// The private key file's bytes: D, then each prime, one per line.
[[nodiscard]] QUORVANE_EXPORT Result<utils::SecureBytes> PrivateKeyText(const RSAKey& key);
/// A public key file's text read with LoadRSAPubKey's rules; errors name it "public key text"
/// where the loader names the file ("public key text: line 2: ...").
[[nodiscard]] QUORVANE_EXPORT Result<RSAPubKey> ParsePublicKeyText(std::string_view text);
/// The two files' texts read with LoadRSAKeys's rules ("private key text: line 3: ...").
[[nodiscard]] QUORVANE_EXPORT Result<RSAKey> ParseKeyTexts(std::string_view publicText,
                                                           std::string_view privateText);

/// The public key of the private key file alone: N the product of its two primes, E the inverse
/// of D modulo lcm(p - 1, q - 1); the key is then checked as Validate does. Errors: the
/// loader's, or "recover public key from PATH: <why>".
[[nodiscard]] QUORVANE_EXPORT Result<RSAPubKey> RecoverPublicKey(
    const std::filesystem::path& privatePath);
/// RecoverPublicKey of a private key file's text ("private key text" in its errors).
[[nodiscard]] QUORVANE_EXPORT Result<RSAPubKey> RecoverPublicKeyFromText(
    std::string_view privateText);

/// SHA-256 of the SPKI DER, as 64 lower-case hex digits; from the numbers alone, so every
/// spelling of one key gives one fingerprint.
[[nodiscard]] QUORVANE_EXPORT Result<std::string> Fingerprint(const RSAPubKey& key);
/// "SHA256:" and the unpadded base64 of SHA-256 over the OpenSSH key blob.
[[nodiscard]] QUORVANE_EXPORT Result<std::string> OpenSSHFingerprint(const RSAPubKey& key);

}  // namespace quorvane::rsa
