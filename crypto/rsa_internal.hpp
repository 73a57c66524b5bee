// SPDX-License-Identifier: Apache-2.0
#pragma once

// Helpers shared by the RSA sources and their tests; not installed.

#include <openssl/bn.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include <quorvane/crypto/random.hpp>
#include <quorvane/utils/error.hpp>

namespace quorvane::rsa::detail {

// VerifySignature's one error for every signature that does not match, so callers can tell it
// from a key that cannot verify at all.
inline constexpr std::string_view kVerificationError = "RSA signature verification failed";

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

}  // namespace quorvane::rsa::detail
