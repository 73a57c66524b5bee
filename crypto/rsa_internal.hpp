// SPDX-License-Identifier: Apache-2.0
#pragma once

// Helpers shared by the RSA sources and their tests; not installed.

#include <openssl/bn.h>

#include <cstdint>
#include <memory>

#include <quorvane/utils/error.hpp>

namespace quorvane::rsa::detail {

// Miller-Rabin rounds for a random prime candidate of `bits` bits.
[[nodiscard]] int MillerRabinRounds(int bits) noexcept;

// Prime candidates of one bit length: uniform over the integers of that length with their top
// two bits set that have no prime factor up to the sieve bound, each a fresh, independent draw
// from the private random generator. Made once per key size; Next may be called from many
// threads at once.
class CandidateSource {
 public:
  [[nodiscard]] static Result<CandidateSource> Make(int bits, std::uint32_t sieveBound);
  CandidateSource(CandidateSource&&) noexcept;
  CandidateSource& operator=(CandidateSource&&) noexcept;
  ~CandidateSource();

  // The next candidate, into `w`.
  [[nodiscard]] Result<void> Next(BIGNUM* w, BN_CTX* ctx) const;
  // The largest prime built into the candidates, and the largest one tried after.
  [[nodiscard]] std::uint32_t ConstructionBound() const noexcept;
  [[nodiscard]] std::uint32_t SieveBound() const noexcept;

 private:
  struct Impl;
  explicit CandidateSource(std::unique_ptr<Impl> impl) noexcept;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::rsa::detail
