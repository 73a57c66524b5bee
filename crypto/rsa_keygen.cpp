// SPDX-License-Identifier: Apache-2.0
// RSA key generation on OpenSSL's BN primitives: random probable primes as in FIPS 186-5
// Appendix A.1.3, with trial division first and the Miller-Rabin round counts of Table B.1.
// OpenSSL 3.0's own generator runs at least 64 rounds on every prime, which costs several
// times more for no gain in key quality.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <quorvane/crypto/bigint_internal.hpp>
#include <quorvane/crypto/openssl.hpp>
#include <quorvane/crypto/rsa.hpp>
#include <quorvane/crypto/rsa_internal.hpp>

namespace quorvane::rsa {

namespace {

constexpr std::string_view kGeneration = "RSA key generation";

}  // namespace

namespace detail {

std::unexpected<Error> GenerationFailed(std::string_view reason, ErrorKind kind) {
  std::string message(kGeneration);
  message += ": ";
  message += reason;
  return Fail(kind, std::move(message));
}

std::unexpected<Error> GenerationOpenSSLFailed() {
  return std::unexpected(ossl::LastError(ErrorKind::Internal, kGeneration));
}

int MillerRabinRounds(int bits) noexcept {
  // FIPS 186-5 Table B.1 (random candidates): 5 rounds for 1024-bit primes, 4 for 1536 and
  // 2048 bits. Below the table: the fewest rounds t whose error bound p(k, t) of FIPS 186-5
  // Appendix C.1 (the Damgard-Landrock-Pomerance bound) is at most 2^-100, and never fewer
  // than the table gives for 1024 bits; a longer prime never gets more rounds:
  //   k bits:  256 262 277 294 315 339 368 404 449 508 587 699+
  //   rounds:   16  15  14  13  12  11  10   9   8   7   6   5  (4 from 1536 bits on)
  static constexpr struct {
    int minBits;
    int rounds;
  } kTable[] = {{1536, 4}, {699, 5},  {587, 6},  {508, 7},  {449, 8},  {404, 9},
                {368, 10}, {339, 11}, {315, 12}, {294, 13}, {277, 14}, {262, 15}};
  for (const auto& row : kTable) {
    if (bits >= row.minBits) return row.rounds;
  }
  return 16;
}

Result<void> CheckKeyNumbers(const KeyNumbers& key, const BIGNUM* probe, BN_CTX* ctx) {
  const ossl::BnCtxFrame frame(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  BIGNUM* lcm = BN_CTX_get(ctx);
  BIGNUM* g = BN_CTX_get(ctx);
  BIGNUM* c = BN_CTX_get(ctx);
  BIGNUM* m1 = BN_CTX_get(ctx);
  BIGNUM* m2 = BN_CTX_get(ctx);
  const auto failed = [] {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "RSA key check"));
  };
  if (m2 == nullptr) return failed();
  for (BIGNUM* secret : {t, lcm, g, m1, m2})
    BN_set_flags(secret, BN_FLG_CONSTTIME);

  if (BN_mul(t, key.p, key.q, ctx) != 1) return failed();
  if (BN_cmp(t, key.n) != 0)
    return Fail(ErrorKind::InvalidKey, "RSA key check: the primes do not multiply to the modulus");
  // lcm(p - 1, q - 1) = (p - 1)(q - 1) / gcd
  if (BN_sub(m1, key.p, BN_value_one()) != 1 || BN_sub(m2, key.q, BN_value_one()) != 1 ||
      BN_gcd(g, m1, m2, ctx) != 1 || BN_mul(t, m1, m2, ctx) != 1 ||
      BN_div(lcm, nullptr, t, g, ctx) != 1 || BN_mod_mul(t, key.e, key.d, lcm, ctx) != 1) {
    return failed();
  }
  if (!BN_is_one(t) || BN_cmp(key.d, lcm) >= 0) {
    return Fail(ErrorKind::InvalidKey,
                "RSA key check: the private exponent does not invert the public one");
  }

  // probe^e mod N, then back: m1 = c^dp mod p, m2 = c^dq mod q, m2 + q (qinv (m1 - m2) mod p).
  if (BN_mod_exp(c, probe, key.e, key.n, ctx) != 1 || BN_mod(t, c, key.p, ctx) != 1 ||
      BN_mod_exp_mont_consttime(m1, t, key.dp, key.p, ctx, nullptr) != 1 ||
      BN_mod(t, c, key.q, ctx) != 1 ||
      BN_mod_exp_mont_consttime(m2, t, key.dq, key.q, ctx, nullptr) != 1 ||
      BN_mod_sub(t, m1, m2, key.p, ctx) != 1 || BN_mod_mul(t, t, key.qinv, key.p, ctx) != 1 ||
      BN_mul(t, t, key.q, ctx) != 1 || BN_add(t, t, m2) != 1) {
    return failed();
  }
  if (BN_cmp(t, probe) != 0) {
    return Fail(ErrorKind::InvalidKey, "RSA key check: the private and public operations disagree");
  }
  return {};
}

// How deep candidates are sieved before Miller-Rabin: a deeper sieve saves exponentiations
// but tries more primes on every candidate, and exponentiations grow with the cube of the
// size. Measured per size (see the README); near these bounds the cost is flat, and deeper
// tables no longer fit the caches (2^17 is about 1 MB of powers for 2048-bit primes).
std::uint32_t SieveBoundFor(int bits) noexcept {
  if (bits <= 640) return std::uint32_t{1} << 14;
  if (bits <= 1280) return std::uint32_t{1} << 16;
  return std::uint32_t{1} << 17;
}

}  // namespace detail

namespace {

constexpr BN_ULONG kE = static_cast<BN_ULONG>(kPublicExponent);

// The candidates for primes of `bits` bits. Their tables (primes, CRT basis, powers) are public
// and take a fraction of a millisecond to make, so the last few sizes are kept for later keys.
[[nodiscard]] Result<std::shared_ptr<const detail::CandidateSource>> candidatesFor(int bits) {
  using Source = std::shared_ptr<const detail::CandidateSource>;
  constexpr std::size_t kKept = 4;
  static std::mutex mutex;
  // Never freed, on purpose: a thread may still be making a key while the process exits, and
  // must not find the list destroyed under it. The tables are public: nothing to wipe.
  static auto* kept = new std::vector<std::pair<int, Source>>;
  {
    const std::lock_guard lock(mutex);
    for (const auto& [size, source] : *kept) {
      if (size == bits) return source;
    }
  }
  auto made = detail::CandidateSource::Make(bits, detail::SieveBoundFor(bits));
  if (!made) return std::unexpected(std::move(made.error()));
  auto source = std::make_shared<const detail::CandidateSource>(std::move(*made));
  const std::lock_guard lock(mutex);
  if (kept->size() == kKept) kept->erase(kept->begin());
  kept->emplace_back(bits, source);
  return source;
}

// Miller-Rabin with `rounds` random bases (FIPS 186-5 Appendix B.3.1), exponentiating in
// constant time since `w` may become a secret prime. True for a probable prime.
[[nodiscard]] Result<bool> millerRabin(const BIGNUM* w, int rounds, BN_CTX* ctx,
                                       random::RandomStream& random) {
  const ossl::BnCtxFrame frame(ctx);
  BIGNUM* w1 = BN_CTX_get(ctx);
  BIGNUM* w3 = BN_CTX_get(ctx);
  BIGNUM* m = BN_CTX_get(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  BIGNUM* z = BN_CTX_get(ctx);
  if (z == nullptr || BN_copy(w1, w) == nullptr || BN_sub_word(w1, 1) != 1 ||
      BN_copy(w3, w) == nullptr || BN_sub_word(w3, 3) != 1) {
    return detail::GenerationOpenSSLFailed();
  }
  int a = 0;
  while (!BN_is_bit_set(w1, a))
    ++a;
  if (BN_rshift(m, w1, a) != 1) return detail::GenerationOpenSSLFailed();
  BN_set_flags(m, BN_FLG_CONSTTIME);

  std::unique_ptr<BN_MONT_CTX, ossl::Deleter<BN_MONT_CTX_free>> mont(BN_MONT_CTX_new());
  if (mont == nullptr || BN_MONT_CTX_set(mont.get(), w, ctx) != 1)
    return detail::GenerationOpenSSLFailed();

  for (int round = 0; round < rounds; ++round) {
    // b uniformly in [2, w - 2]
    if (auto drawn = detail::RandomBelow(random, b, w3); !drawn) {
      return std::unexpected(std::move(drawn.error()));
    }
    if (BN_add_word(b, 2) != 1 || BN_mod_exp_mont_consttime(z, b, m, w, ctx, mont.get()) != 1) {
      return detail::GenerationOpenSSLFailed();
    }
    if (BN_is_one(z) || BN_cmp(z, w1) == 0) continue;
    bool witness = true;
    for (int j = 1; j < a; ++j) {
      if (BN_mod_mul(z, z, z, w, ctx) != 1) return detail::GenerationOpenSSLFailed();
      if (BN_cmp(z, w1) == 0) {
        witness = false;
        break;
      }
      if (BN_is_one(z)) break;
    }
    if (witness) return false;
  }
  return true;
}

// A random probable prime of exactly `bits` bits with its top two bits set and
// gcd(p - 1, e) = 1; `differFrom`, when given, must lie more than `minDistance` away.
[[nodiscard]] Result<ossl::Bn> generatePrime(const detail::CandidateSource& candidates, int bits,
                                             const BIGNUM* differFrom, const BIGNUM* minDistance,
                                             BN_CTX* ctx, random::RandomStream& random) {
  ossl::Bn w(BN_secure_new());
  ossl::Bn diff(BN_secure_new());
  if (w == nullptr || diff == nullptr) return detail::GenerationOpenSSLFailed();
  BN_set_flags(w.get(), BN_FLG_CONSTTIME);
  const int rounds = detail::MillerRabinRounds(bits);
  // FIPS 186-5 A.1.3 gives up after 5 * (nlen / 2) candidates.
  const int maxCandidates = 5 * bits;
  for (int i = 0; i < maxCandidates; ++i) {
    if (auto drawn = candidates.Next(w.get(), ctx, random); !drawn)
      return std::unexpected(std::move(drawn.error()));
    if (differFrom != nullptr) {
      if (BN_sub(diff.get(), w.get(), differFrom) != 1) {
        return detail::GenerationOpenSSLFailed();
      }
      BN_set_negative(diff.get(), 0);
      if (BN_cmp(diff.get(), minDistance) <= 0) continue;
    }
    // gcd(w - 1, e) = 1, e being prime.
    if (BN_mod_word(w.get(), kE) == 1) continue;
    auto prime = millerRabin(w.get(), rounds, ctx, random);
    if (!prime) return std::unexpected(std::move(prime.error()));
    if (*prime) return w;
  }
  return detail::GenerationFailed("no prime found within the candidate limit");
}

[[nodiscard]] Result<RSAKey> generateKeyPair(int nlen) {
  ossl::BnCtx ctx(BN_CTX_secure_new());
  if (ctx == nullptr) return detail::GenerationOpenSSLFailed();
  const int pBits = (nlen + 1) / 2;
  const int qBits = nlen / 2;

  ossl::Bn e(BN_new()), minDistance(BN_new()), minD(BN_new()), probe(BN_secure_new());
  ossl::Bn n(BN_new()), p1(BN_secure_new()), q1(BN_secure_new()), gcd(BN_secure_new());
  ossl::Bn lcm(BN_secure_new()), d(BN_secure_new()), dp(BN_secure_new()), dq(BN_secure_new()),
      qinv(BN_secure_new());
  if (!e || !minDistance || !minD || !probe || !n || !p1 || !q1 || !gcd || !lcm || !d || !dp ||
      !dq || !qinv || BN_set_word(e.get(), kE) != 1 ||
      BN_lshift(minDistance.get(), BN_value_one(), nlen / 2 - 100) != 1 ||
      BN_lshift(minD.get(), BN_value_one(), (nlen + 1) / 2) != 1) {
    return detail::GenerationOpenSSLFailed();
  }
  for (auto* bn :
       {p1.get(), q1.get(), gcd.get(), lcm.get(), d.get(), dp.get(), dq.get(), qinv.get()}) {
    BN_set_flags(bn, BN_FLG_CONSTTIME);
  }

  auto pCandidates = candidatesFor(pBits);
  if (!pCandidates) return std::unexpected(std::move(pCandidates.error()));
  auto qCandidates = candidatesFor(qBits);
  if (!qCandidates) return std::unexpected(std::move(qCandidates.error()));

  random::RandomStream random;
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto p = generatePrime(**pCandidates, pBits, nullptr, nullptr, ctx.get(), random);
    if (!p) return std::unexpected(std::move(p.error()));
    auto q = generatePrime(**qCandidates, qBits, p->get(), minDistance.get(), ctx.get(), random);
    if (!q) return std::unexpected(std::move(q.error()));
    const BIGNUM* P = p->get();
    const BIGNUM* Q = q->get();
    // d = e^-1 mod lcm(p - 1, q - 1), and the CRT values.
    if (BN_mul(n.get(), P, Q, ctx.get()) != 1 || BN_sub(p1.get(), P, BN_value_one()) != 1 ||
        BN_sub(q1.get(), Q, BN_value_one()) != 1 ||
        BN_gcd(gcd.get(), p1.get(), q1.get(), ctx.get()) != 1 ||
        BN_mul(lcm.get(), p1.get(), q1.get(), ctx.get()) != 1 ||
        BN_div(lcm.get(), nullptr, lcm.get(), gcd.get(), ctx.get()) != 1 ||
        BN_mod_inverse(d.get(), e.get(), lcm.get(), ctx.get()) == nullptr ||
        BN_mod(dp.get(), d.get(), p1.get(), ctx.get()) != 1 ||
        BN_mod(dq.get(), d.get(), q1.get(), ctx.get()) != 1 ||
        BN_mod_inverse(qinv.get(), Q, P, ctx.get()) == nullptr) {
      return detail::GenerationOpenSSLFailed();
    }
    // FIPS 186-5 A.1.1: d > 2^(nlen/2); a smaller d means drawing new primes.
    if (BN_cmp(d.get(), minD.get()) <= 0) continue;
    if (BN_num_bits(n.get()) != nlen) {
      return detail::GenerationFailed("got a " + std::to_string(BN_num_bits(n.get())) +
                                      "-bit modulus for a " + std::to_string(nlen) + "-bit key");
    }
    const detail::KeyNumbers numbers{n.get(), e.get(),  P,        Q,
                                     d.get(), dp.get(), dq.get(), qinv.get()};
    if (auto drawn = detail::RandomBelow(random, probe.get(), n.get()); !drawn) {
      return std::unexpected(std::move(drawn.error()));
    }
    if (auto checked = detail::CheckKeyNumbers(numbers, probe.get(), ctx.get()); !checked) {
      // Numbers of our own making that are no key are the generator's fault, not the caller's.
      const ErrorKind kind = checked.error().kind() == ErrorKind::InvalidKey
                                 ? ErrorKind::Internal
                                 : checked.error().kind();
      return detail::GenerationFailed("the new key failed its check: " + checked.error().message(),
                                      kind);
    }
    // The numbers move into the key as they are: no copies of them are left to wipe.
    std::vector<BigInt> primes;
    primes.push_back(BigIntAccess::Adopt(p->release()));
    primes.push_back(BigIntAccess::Adopt(q->release()));
    return RSAKey(RSAPubKey(BigIntAccess::Adopt(n.release()), kPublicExponent),
                  BigIntAccess::Adopt(d.release()), std::move(primes),
                  CRTValues{BigIntAccess::Adopt(dp.release()), BigIntAccess::Adopt(dq.release()),
                            BigIntAccess::Adopt(qinv.release())});
  }
  return detail::GenerationFailed("no suitable private exponent after " +
                                  std::to_string(kAttempts) + " attempts");
}

}  // namespace

Result<RSAKey> GenRSAKeys(std::int64_t size) {
  if (size < kMinKeyBits || size > kMaxKeyBits) {
    return Fail(ErrorKind::InvalidArgument,
                "RSA key size " + std::to_string(size) + " is not supported: it must be " +
                    std::to_string(kMinKeyBits) + " to " + std::to_string(kMaxKeyBits) + " bits");
  }
  return generateKeyPair(static_cast<int>(size));  // in range, so it fits an int
}

}  // namespace quorvane::rsa
