// SPDX-License-Identifier: Apache-2.0
#pragma once

// Helpers shared by the RSA sources and their tests; not installed.

#include <openssl/bn.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include <quorvane/crypto/openssl.hpp>
#include <quorvane/crypto/random.hpp>
#include <quorvane/crypto/rsa.hpp>
#include <quorvane/utils/error.hpp>

namespace quorvane::rsa::detail {

// VerifySignature's one error for every signature that does not match, so callers can tell it
// from a key that cannot verify at all.
inline constexpr std::string_view kVerificationError = "RSA signature verification failed";

// The private key file's numbers, as LoadRSAKeys reads them; errors name `source` ("load
// PATH", "private key text") with the line.
struct PrivateNumbers {
  BigInt d;
  std::vector<BigInt> primes;
};
[[nodiscard]] Result<PrivateNumbers> ParsePrivateText(std::string_view source,
                                                      std::string_view text);
[[nodiscard]] Result<PrivateNumbers> LoadPrivateFile(const std::filesystem::path& path);
// The public key file's text read as LoadRSAPubKey reads the file.
[[nodiscard]] Result<RSAPubKey> ParsePublicText(std::string_view source, std::string_view text);
// The two files' exact bytes.
[[nodiscard]] Result<utils::SecureBytes> PublicText(const RSAPubKey& key);
[[nodiscard]] Result<utils::SecureBytes> PrivateText(const RSAKey& key);

// The error of a key generation that its progress callback stopped.
inline constexpr std::string_view kGenerationCancelled = "RSA key generation: cancelled";

// The errors of key generation: "RSA key generation: <reason>", and the same with OpenSSL's
// reason for a failed OpenSSL call.
[[nodiscard]] std::unexpected<Error> GenerationFailed(std::string_view reason,
                                                      ErrorKind kind = ErrorKind::Internal);
[[nodiscard]] std::unexpected<Error> GenerationOpenSSLFailed();

// The largest prime that candidates for primes of `bits` bits are sieved by.
[[nodiscard]] std::uint32_t SieveBoundFor(int bits) noexcept;

// Miller-Rabin rounds for a random prime candidate of `bits` bits.
[[nodiscard]] int MillerRabinRounds(int bits) noexcept;

// A uniform integer in [0, bound) for bound > 0, into `out`.
[[nodiscard]] Result<void> RandomBelow(random::RandomStream& random, BIGNUM* out,
                                       const BIGNUM* bound);

// The numbers of a new key, checked against each other before the key is handed out.
struct KeyNumbers {
  const BIGNUM *n, *e, *p, *q, *d, *dp, *dq, *qinv;
};

// Why the numbers are not one key, or nothing: N = p q, e d = 1 modulo lcm(p - 1, q - 1) with
// d below it, and `probe` (a random number below N) taken to the power e and back through the
// CRT values (in constant time) comes back unchanged. Fails with "RSA key check: <reason>".
[[nodiscard]] Result<void> CheckKeyNumbers(const KeyNumbers& key, const BIGNUM* probe, BN_CTX* ctx);

// Prime candidates of one bit length: uniform over the integers of that length with their top
// two bits set that have no prime factor up to the sieve bound, each a fresh, independent draw
// from `random`. Made once per prime size and kept; Next may be called from many threads at
// once, each with its own random stream.
class CandidateSource {
 public:
  [[nodiscard]] static Result<CandidateSource> Make(int bits, std::uint32_t sieveBound);
  CandidateSource(CandidateSource&&) noexcept;
  CandidateSource& operator=(CandidateSource&&) noexcept;
  ~CandidateSource();

  // The next candidate, into `w`.
  [[nodiscard]] Result<void> Next(BIGNUM* w, BN_CTX* ctx, random::RandomStream& random) const;
  // The largest prime built into the candidates, and the largest one tried after.
  [[nodiscard]] std::uint32_t ConstructionBound() const noexcept;
  [[nodiscard]] std::uint32_t SieveBound() const noexcept;
  // The sieve that Next applies to each candidate, for any number below 2^bits: true when no
  // prime above ConstructionBound() and up to SieveBound() divides `w`.
  [[nodiscard]] bool PassesSieve(const BIGNUM* w) const;

 private:
  struct Impl;
  explicit CandidateSource(std::unique_ptr<Impl> impl) noexcept;
  std::unique_ptr<Impl> impl_;
};

// Whether OpenSSL runs two exponentiations modulo kPairedBits-bit numbers at once faster than
// one after the other (AVX-512 IFMA, unless OPENSSL_ia32cap masks it). Decided once a process.
inline constexpr int kPairedBits = 1024;
[[nodiscard]] bool PairedExponentiationIsFast() noexcept;

// Which primes a key gets from candidates tested in any order: the ones the one-thread search
// takes, candidate by candidate in the order they were drawn. With one stream (p and q of one
// size), p is its first prime and q the next one more than `minDistance` away from p; with two,
// p is the first prime of stream 0 and q the first of stream 1 that far from p. As FIPS 186-5
// A.1.3 gives up on a prime after 5 (nlen / 2) candidates, p must come within `limitP`
// candidates, and q within `limitQ` after p's (one stream) or from its stream's start (two).
class PrimeSelection {
 public:
  PrimeSelection(int streams, const BIGNUM* minDistance,  // minDistance is borrowed
                 std::uint64_t limitP, std::uint64_t limitQ);

  // Candidate `index` of `stream` was `prime`, or no prime when it is null. Each index once.
  // Fails when a prime's candidates ran out.
  [[nodiscard]] Result<void> Put(int stream, std::uint64_t index, ossl::Bn prime);
  // Whether results of `stream` may still count.
  [[nodiscard]] bool Wants(int stream) const noexcept;
  [[nodiscard]] bool Done() const noexcept { return p_ != nullptr && q_ != nullptr; }
  // The primes, once Done.
  [[nodiscard]] ossl::Bn TakeP() noexcept { return std::move(p_); }
  [[nodiscard]] ossl::Bn TakeQ() noexcept { return std::move(q_); }

 private:
  [[nodiscard]] Result<void> take(int stream, ossl::Bn prime);
  struct Stream {
    std::uint64_t next = 0;                   // the first index not taken yet
    std::map<std::uint64_t, ossl::Bn> ahead;  // results past it, null for no prime
  };
  std::vector<Stream> streams_;
  const BIGNUM* minDistance_;
  std::uint64_t limitP_, limitQ_;
  std::uint64_t qFrom_ = 0;  // the first index of q's candidates
  ossl::Bn p_, q_, diff_;
};

// Starts `body` on a new thread kept in `threads`, or throws std::system_error as std::jthread
// does when no thread can be started. Tests give their own to make starts fail.
using StartThread = void (*)(std::vector<std::jthread>& threads, std::function<void()>&& body);

// GenRSAKeys(size, options) starting its helper threads with `start`.
[[nodiscard]] Result<RSAKey> GenRSAKeys(std::int64_t size, const GenerationOptions& options,
                                        StartThread start);

}  // namespace quorvane::rsa::detail

namespace quorvane::rsa {

// The OpenSSL key behind a key, made on first use, or why its numbers make none.
class KeyAccess {
 public:
  [[nodiscard]] static Result<ossl::PKey> PKey(const RSAPubKey& key);
  // A copy of its own: the key's are lent to one signer at a time.
  [[nodiscard]] static Result<ossl::PKey> PKey(const RSAKey& key);
};

}  // namespace quorvane::rsa
