// SPDX-License-Identifier: Apache-2.0
#include <quorvane/crypto/rsa_pkey.hpp>

#include <openssl/core_names.h>

#include <string>
#include <string_view>

namespace quorvane::rsa::detail {

// Whether N and E make a usable public key.
[[nodiscard]] Result<void> checkPublic(const BigInt& n, std::int64_t e) {
  const auto refused = [](std::string why) {
    return Fail(ErrorKind::InvalidKey, "invalid RSA public key: " + std::move(why));
  };
  if (n.IsNegative() || n.IsZero()) return refused("the modulus is not positive");
  if (!BN_is_odd(bn(n))) return refused("the modulus is even");
  if (n.BitLength() > kMaxKeyBits) {
    return refused("the modulus exceeds " + std::to_string(kMaxKeyBits) + " bits");
  }
  if (e <= 1 || e % 2 == 0) return refused("the exponent is not odd and above 1");
  return {};
}

bool pushBn(OSSL_PARAM_BLD* bld, const char* name, const BigInt& value) {
  return OSSL_PARAM_BLD_push_BN(bld, name, bn(value)) == 1;
}

// The builder keeps a pointer to the BIGNUM until the parameters are made, so the caller owns
// it for that long.
bool pushExponent(OSSL_PARAM_BLD* bld, ossl::Bn& holder, std::int64_t e) {
  holder.reset(BN_new());
  return holder != nullptr && BN_set_word(holder.get(), static_cast<BN_ULONG>(e)) == 1 &&
         OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, holder.get()) == 1;
}

// The CRT values for a loaded key, when its two primes really multiply to N; otherwise nothing,
// and the private operation works from D and N. A failure to compute them is an error.
[[nodiscard]] Result<std::optional<CRTValues>> rebuildCrt(const BigInt& n, const BigInt& d,
                                                          const std::vector<BigInt>& primes) {
  if (primes.size() != 2) return std::nullopt;
  const BIGNUM* p = bn(primes[0]);
  const BIGNUM* q = bn(primes[1]);
  if (BN_is_negative(p) || BN_is_negative(q) || BN_cmp(p, BN_value_one()) <= 0 ||
      BN_cmp(q, BN_value_one()) <= 0) {
    return std::nullopt;
  }
  const auto failed = [] {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "RSA key set-up"));
  };
  ossl::BnCtx ctx(BN_CTX_secure_new());
  ossl::Bn pq(BN_new()), p1(BN_new()), q1(BN_new()), dp(BN_new()), dq(BN_new()), qinv(BN_new());
  if (ctx == nullptr || !pq || !p1 || !q1 || !dp || !dq || !qinv ||
      BN_mul(pq.get(), p, q, ctx.get()) != 1) {
    return failed();
  }
  if (BN_cmp(pq.get(), bn(n)) != 0) return std::nullopt;
  if (BN_sub(p1.get(), p, BN_value_one()) != 1 || BN_sub(q1.get(), q, BN_value_one()) != 1 ||
      BN_mod(dp.get(), bn(d), p1.get(), ctx.get()) != 1 ||
      BN_mod(dq.get(), bn(d), q1.get(), ctx.get()) != 1) {
    return failed();
  }
  if (BN_mod_inverse(qinv.get(), q, p, ctx.get()) == nullptr) {
    // Primes that share a factor have no inverse: not a failure, a key without CRT values.
    if (ossl::FirstReason() != BN_R_NO_INVERSE) return failed();
    ossl::DropErrors();
    return std::nullopt;
  }
  return std::optional(CRTValues{BigIntAccess::Adopt(dp.release()),
                                 BigIntAccess::Adopt(dq.release()),
                                 BigIntAccess::Adopt(qinv.release())});
}

// Why `primes` are not distinct probable primes that multiply to `n`, or nothing; no primes at
// all is a key that works from D and N alone.
[[nodiscard]] Result<void> checkPrimes(const BigInt& n, const std::vector<BigInt>& primes) {
  if (primes.empty()) return {};
  const auto refused = [](std::size_t i, std::string_view why) {
    return Fail(ErrorKind::InvalidKey,
                "RSA key check: prime " + std::to_string(i + 1) + ' ' + std::string(why));
  };
  for (std::size_t i = 0; i < primes.size(); ++i) {
    const BIGNUM* p = bn(primes[i]);
    if (BN_is_negative(p) || BN_cmp(p, BN_value_one()) <= 0) return refused(i, "is not above 1");
    if (BN_cmp(p, bn(n)) >= 0) return refused(i, "is not below the modulus");
  }
  const auto failed = [] {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "RSA key check"));
  };
  ossl::BnCtx ctx(BN_CTX_secure_new());
  ossl::Bn product(BN_dup(BN_value_one()));
  if (ctx == nullptr || product == nullptr) return failed();
  for (const auto& prime : primes) {
    if (BN_mul(product.get(), product.get(), bn(prime), ctx.get()) != 1) return failed();
  }
  if (BN_cmp(product.get(), bn(n)) != 0) {
    return Fail(ErrorKind::InvalidKey, "RSA key check: the primes do not multiply to the modulus");
  }
  for (std::size_t i = 0; i < primes.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (BN_cmp(bn(primes[i]), bn(primes[j])) == 0) {
        return refused(i, "repeats prime " + std::to_string(j + 1));
      }
    }
    const int prime = BN_check_prime(bn(primes[i]), ctx.get(), nullptr);
    if (prime < 0) return failed();
    if (prime == 0) return refused(i, "is not a probable prime");
  }
  return {};
}

}  // namespace quorvane::rsa::detail
