// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <quorvane/crypto/bigint.hpp>
#include <quorvane/utils/error.hpp>
#include <quorvane/utils/export.hpp>
#include <quorvane/utils/secure.hpp>

/// RSA key pairs, their decimal key files, and PKCS#1 v1.5 signatures over the bare SHA-512
/// digest (no DigestInfo in front of it). Keys do not change once made: their const operations
/// (signing, verifying, writing) may run from many threads at once.
namespace quorvane::rsa {

class KeyAccess;  ///< the key module's own view of a key's OpenSSL form

/// The length of a SHA-512 digest, which SignDigest and VerifyDigest take.
inline constexpr std::size_t kDigestSize = 64;

/// The smallest modulus GenRSAKeys makes, in bits. Keys below 593 bits cannot sign: a signature
/// needs 75 bytes of modulus for the 64-byte digest and at least 11 bytes of padding.
inline constexpr std::int64_t kMinKeyBits = 512;
/// The largest modulus GenRSAKeys makes and the loaders accept, in bits.
inline constexpr std::int64_t kMaxKeyBits = 16384;
/// E of every generated key.
inline constexpr std::int64_t kPublicExponent = 65537;

/// The values that let the private operation work by the Chinese remainder theorem.
struct CRTValues {
  BigInt Dp;    ///< D mod (p - 1)
  BigInt Dq;    ///< D mod (q - 1)
  BigInt Qinv;  ///< q^-1 mod p
};

/// An RSA public key: the verifying key. Immutable; copies are cheap and share the key, and
/// its operations may run from many threads at once.
class QUORVANE_EXPORT RSAPubKey {
 public:
  /// The key of modulus `n` and exponent `e`. Numbers that make no usable key are kept, and
  /// VerifySignature then returns why ("invalid RSA public key: ...").
  RSAPubKey(BigInt n, std::int64_t e);

  /// The modulus.
  [[nodiscard]] const BigInt& N() const noexcept;
  /// The public exponent.
  [[nodiscard]] std::int64_t E() const noexcept;

  /// Two decimal lines, N and E, with no final line feed; a new file gets 0644 (less the umask),
  /// an existing one keeps its group and mode (quorvane-keyfiles(5) says how).
  [[nodiscard]] Result<void> WriteTo(const std::filesystem::path& path) const;

  /// No error when `signature` is exactly the modulus length and its public operation gives
  /// the encoded SHA-512 digest of `message`; one verification error for every mismatch, "RSA
  /// signature verification failed" (ErrorKind::InvalidSignature). Numbers that make no key
  /// give ErrorKind::InvalidKey ("invalid RSA public key: ...").
  [[nodiscard]] Result<void> VerifySignature(std::span<const std::uint8_t> message,
                                             std::span<const std::uint8_t> signature) const;

  /// VerifySignature of a message whose SHA-512 digest is `digest`: exactly kDigestSize bytes,
  /// any other length is refused ("RSA verification: the digest is N bytes, not a 64-byte
  /// SHA-512 digest").
  [[nodiscard]] Result<void> VerifyDigest(std::span<const std::uint8_t> digest,
                                          std::span<const std::uint8_t> signature) const;
  /// VerifySignature of everything read from `fd` until its end, in chunks: any size, pipes
  /// and FIFOs too. The descriptor stays open. Read errors: "read <name>: <reason>".
  [[nodiscard]] Result<void> VerifyStream(int fd, std::string_view name,
                                          std::span<const std::uint8_t> signature) const;
  /// VerifyStream of the file at `path` (a FIFO waits for its writer).
  [[nodiscard]] Result<void> VerifyFile(const std::filesystem::path& path,
                                        std::span<const std::uint8_t> signature) const;
  /// The same N and E.
  friend QUORVANE_EXPORT bool operator==(const RSAPubKey& a, const RSAPubKey& b) noexcept;

 private:
  friend class RSAKey;
  friend class KeyAccess;
  struct Impl;
  std::shared_ptr<const Impl> impl_;  ///< made once, never changed: copies share it
};

/// An RSA private key with its public part: the signing key. Immutable; copies are cheap and
/// share the key, and its operations may run from many threads at once. Its numbers are wiped
/// when the last copy goes.
class QUORVANE_EXPORT RSAKey {
 public:
  /// The key of these numbers. With `precomputed` absent, two primes that multiply to N give
  /// the CRT values anyway; otherwise signing works from D and N alone. Numbers that make no
  /// usable key are kept, and Sign and Validate then return why.
  RSAKey(RSAPubKey publicKey, BigInt d, std::vector<BigInt> primes,
         std::optional<CRTValues> precomputed);

  /// The public half.
  [[nodiscard]] const RSAPubKey& PublicKey() const noexcept;
  /// The private exponent: secret.
  [[nodiscard]] const BigInt& D() const noexcept;
  /// The prime factors of N, in file order (two for a generated key): secret.
  [[nodiscard]] const std::vector<BigInt>& Primes() const noexcept;
  /// Filled for a generated key, empty for a loaded one.
  [[nodiscard]] const std::optional<CRTValues>& Precomputed() const noexcept;

  /// The private file (D, then each prime; 0600) first, then the public file (0644). Both are
  /// written and synced before either replaces its path, so a failure or a kill before then
  /// leaves the old pair whole. When the private file fails nothing else is written; when the
  /// public one fails the private is put in place. Writers of the same pair take turns (a lock
  /// on the private file that readers cannot hold). The private file is a secret: refused at a
  /// link or file that another user planted in a sticky directory (quorvane-keyfiles(5) says how).
  [[nodiscard]] Result<void> WriteTo(const std::filesystem::path& publicPath,
                                     const std::filesystem::path& privatePath) const;

  /// The k-byte signature of 00 01 FF..FF 00 || SHA-512(message), blinded. The same key and
  /// message always give the same signature. Errors: SignatureSize()'s, then a failure of the
  /// private operation.
  [[nodiscard]] Result<std::vector<std::uint8_t>> Sign(std::span<const std::uint8_t> message) const;

  /// Sign of a message whose SHA-512 digest is `digest`, which must be exactly kDigestSize
  /// bytes: any other length is refused, never hashed or padded ("RSA signing: the digest is N
  /// bytes, not a 64-byte SHA-512 digest").
  [[nodiscard]] Result<std::vector<std::uint8_t>> SignDigest(
      std::span<const std::uint8_t> digest) const;
  /// Sign of everything read from `fd` until its end, in chunks: any size, pipes and FIFOs
  /// too. The descriptor stays open. Read errors: "read <name>: <reason>".
  [[nodiscard]] Result<std::vector<std::uint8_t>> SignStream(int fd, std::string_view name) const;
  /// SignStream of the file at `path` (a FIFO waits for its writer).
  [[nodiscard]] Result<std::vector<std::uint8_t>> SignFile(const std::filesystem::path& path) const;
  /// The length of every signature of this key, k, the modulus's length in bytes. Errors,
  /// Sign's own: a modulus of fewer than 75 bytes, which has no room for the 64-byte digest and
  /// 11 bytes of padding ("RSA signing: message too long for RSA key size (64 bytes; at least 75
  /// needed)"), then why the numbers make no key; both ErrorKind::InvalidKey.
  [[nodiscard]] Result<std::size_t> SignatureSize() const;

  /// The same public key, D and primes; the private numbers are compared in time that depends
  /// on their lengths only.
  friend QUORVANE_EXPORT bool operator==(const RSAKey& a, const RSAKey& b);

  /// Whether the two halves are one key: D below N; the primes, when there are any, distinct
  /// probable primes above 1 and below N that multiply to N; the library's private-key check;
  /// and a private operation that the public one undoes, as every generated key passes before
  /// it is returned. Loading checks nothing, so a program can refuse a mismatched pair at
  /// start-up with this instead of signing with it. The primes come from a file, not from the
  /// generator, so each gets OpenSSL's full primality test (64 rounds or more): that is most of
  /// the cost, about 30 ms for a 2048-bit key. Errors: "RSA key check: <why>" (for instance
  /// "RSA key check: prime 2 is not a probable prime") or why the numbers make no key.
  [[nodiscard]] Result<void> Validate() const;

 private:
  friend class KeyAccess;
  struct Impl;
  std::shared_ptr<const Impl> impl_;  ///< made once, never changed: copies share it
};

/// How far a key generation has come, counted over all of its threads.
struct GenerationProgress {
  std::uint64_t candidates = 0;  ///< prime candidates tried so far
  std::uint64_t primes = 0;      ///< probable primes found so far, kept or not
};

/// The most threads one key generation may use.
inline constexpr unsigned kMaxGenerationThreads = 256;

/// How GenRSAKeys searches. The default is one thread and no callback, as the tool uses.
struct GenerationOptions {
  /// Threads that search for the primes, from 1 to kMaxGenerationThreads; the calling thread is
  /// one of them, and no thread is started for 1. Every thread has ended when the call
  /// returns. A thread that cannot be started leaves the search to the others. The key has the
  /// same distribution whatever the count: the primes are those the one-thread search would
  /// pick from the same candidates, the first ones in the order they were drawn, never the
  /// ones found first. More threads give one key sooner, not more keys per second: a program
  /// that makes many keys at once does better with one thread per key. See bench/README.md
  /// for the figures.
  unsigned threads = 1;
  /// Called, one call at a time, from the searching threads with the counts so far: when a
  /// thread finds a probable prime, and otherwise at most every few milliseconds a thread.
  /// Returning false stops the search: GenRSAKeys then returns "RSA key generation: cancelled"
  /// within about one modular exponentiation a thread, and no key. An exception it throws
  /// stops the search too, and GenRSAKeys throws it again once every thread has ended.
  std::function<bool(const GenerationProgress&)> progress;
};

/// A new two-prime key with E = 65537 and exactly `size` bits of modulus, for sizes from
/// kMinKeyBits to kMaxKeyBits; any other size is refused at once.
[[nodiscard]] QUORVANE_EXPORT Result<RSAKey> GenRSAKeys(std::int64_t size);

/// GenRSAKeys(size) with a thread count and a progress callback. A thread count outside 1 to
/// kMaxGenerationThreads is refused at once, as a size out of range is.
[[nodiscard]] QUORVANE_EXPORT Result<RSAKey> GenRSAKeys(std::int64_t size,
                                                        const GenerationOptions& options);

/// N and E from the first two lines of the file (at most 1 MiB). No message quotes a number of
/// the file: it may be a private one, when the paths were swapped.
[[nodiscard]] QUORVANE_EXPORT Result<RSAPubKey> LoadRSAPubKey(const std::filesystem::path& path);

/// The public part from `publicPath` (read first: its errors come before the private file is
/// opened), D and the primes from `privatePath`. The two files are not checked against each
/// other: RSAKey::Validate does that.
[[nodiscard]] QUORVANE_EXPORT Result<RSAKey> LoadRSAKeys(const std::filesystem::path& publicPath,
                                                         const std::filesystem::path& privatePath);

}  // namespace quorvane::rsa
