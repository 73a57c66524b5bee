// SPDX-License-Identifier: Apache-2.0
// Prime candidates without rejection by trial division. Each candidate is built by the Chinese
// remainder theorem from independent uniform non-zero residues modulo the primes up to b, plus
// a uniform multiple of their product M, and drawn again when it falls outside the range: every
// integer of the range coprime to M has exactly one way to be drawn, so the candidates are
// uniform over those integers, as random odd integers thrown out by trial division by the
// primes up to b would be. The primes beyond b, up to the sieve bound, are then tried by a fast
// divisibility test.
//
// This is the one place with hand-written limb arithmetic (128-bit products, Montgomery folds,
// divisibility by a multiply and a compare): OpenSSL divides a number by one word at a time, and
// BN_mod_word by each of the thousands of primes below the sieve bound costs more per candidate
// than the exponentiation it is meant to spare (about 0.7 ms against 0.3 ms for a 1024-bit
// prime, where this sieve takes about 20 us). A fault here cannot pass a composite for a prime:
// Miller-Rabin decides primality, and every new key is checked on its numbers before it is
// handed out. What a fault could do is skew the candidates or throw out good ones unseen; the
// distribution test and the reference test (the sieve against BN_mod_word for every prime up to
// the bound, at every word size with code of its own) are there for that.

#include <openssl/bn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <quorvane/crypto/openssl.hpp>
#include <quorvane/crypto/random.hpp>
#include <quorvane/crypto/rsa.hpp>
#include <quorvane/crypto/rsa_internal.hpp>
#include <quorvane/utils/ct_internal.hpp>
#include <quorvane/utils/secure_internal.hpp>

namespace quorvane::rsa::detail {

namespace {

// 128-bit products of limbs, which GCC and clang offer as an extension.
__extension__ using Wide = unsigned __int128;

// Group moduli stay below 2^59, so that sixteen limb products (each below 2^123) sum to less
// than 2^127 and fold (below) to one word.
constexpr std::uint64_t kGroupLimit = std::uint64_t{1} << 59;
constexpr std::size_t kLimbsPerReduction = 16;
// M stays this many bits below the prime, so that a draw falls outside the range rarely
// (about once in 2^(margin - 2)).
constexpr int kMarginBits = 10;

// Eratosthenes over the odd numbers, a byte each (index i is 2i + 1).
std::vector<std::uint32_t> primesBelow(std::uint32_t bound) {
  std::vector<std::uint32_t> primes;
  if (bound > 2) primes.push_back(2);
  std::vector<std::uint8_t> composite(bound / 2 + 1);
  for (std::uint64_t n = 3; n < bound; n += 2) {
    if (composite[n / 2] != 0) continue;
    primes.push_back(static_cast<std::uint32_t>(n));
    for (std::uint64_t m = n * n; m < bound; m += 2 * n)
      composite[m / 2] = 1;
  }
  return primes;
}

// p^-1 mod 2^64 for odd p, by Newton's iteration.
std::uint64_t inverse64(std::uint64_t p) {
  std::uint64_t x = p;  // correct to 3 bits
  for (int i = 0; i < 5; ++i)
    x *= 2 - p * x;
  return x;
}

// An odd prime for Granlund and Montgomery's divisibility test: a word x is a multiple of p when
// x * inverse (mod 2^64) <= limit.
struct Prime {
  std::uint64_t inverse;  // p^-1 mod 2^64
  std::uint64_t limit;    // (2^64 - 1) / p
  [[nodiscard]] bool Divides(std::uint64_t x) const { return x * inverse <= limit; }
};

// Consecutive primes of a table whose product fits a word.
struct Pack {
  std::uint64_t modulus = 1;         // their product, below kGroupLimit
  std::size_t first = 0, count = 0;  // into the table of their Prime tests
};

// `primes` in packs whose products stay below kGroupLimit, in order; each prime's test is
// appended to `tests`.
std::vector<Pack> pack(std::span<const std::uint32_t> primes, std::vector<Prime>& tests) {
  std::vector<Pack> packs;
  for (const std::uint64_t p : primes) {
    if (packs.empty() || static_cast<Wide>(packs.back().modulus) * p >= kGroupLimit) {
      packs.push_back({1, tests.size(), 0});
    }
    packs.back().modulus *= p;
    ++packs.back().count;
    tests.push_back({inverse64(p), ~std::uint64_t{0} / p});
  }
  return packs;
}

}  // namespace

struct CandidateSource::Impl {
  int bits = 0;
  std::size_t limbs = 0;
  std::vector<std::uint32_t> construction;  // the primes of M, 2 first
  ossl::Bn m, kMin, kCount, low, high;

  // The odd primes of M in parts whose product fits a word. A part's residue is uniform over
  // the units modulo its product, which by the CRT is the same as independent uniform non-zero
  // residues modulo each of its primes, and is weighted by the part's basis number (1 modulo
  // the part's product, 0 modulo the rest of M): one big-number step a part, not a prime.
  struct Part : Pack {
    std::uint64_t fair = 0;  // words at or above this multiple of modulus are drawn again
  };
  std::vector<Part> parts;
  std::vector<Prime> partPrimes;
  std::vector<ossl::Bn> basis;  // one a part
  ossl::Bn half;                // M / 2: 1 mod 2, 0 mod the odd primes, so r is odd

  // The primes beyond the construction, up to the sieve bound, in groups whose product fits a
  // word: one reduction of the candidate per group, then a divisibility test per prime.
  struct Group : Pack {
    std::uint64_t negInverse = 0;  // -modulus^-1 mod 2^64
  };
  std::vector<Prime> primes;
  std::vector<Group> groups;
  std::vector<std::uint64_t> powers;  // 2^(64 j) mod each group's modulus, limbs per group
  std::uint32_t sieveBound = 0;

  // The steps of Make, in order.
  [[nodiscard]] Result<std::size_t> takeConstruction(std::span<const std::uint32_t> all);
  [[nodiscard]] Result<void> makeBasis(BN_CTX* ctx);
  [[nodiscard]] Result<void> makeRange(BN_CTX* ctx);
  void makeSieve(std::span<const std::uint32_t> beyond);

  [[nodiscard]] bool passesSieve(const BIGNUM* w) const;
  template <std::size_t Limbs>
  [[nodiscard]] bool sieve(const std::uint64_t* limb) const;
};

namespace {

// A number below 2^64 congruent to sum * 2^-64 modulo the odd `modulus`, for sum below 2^127
// and modulus below 2^60 (Montgomery's reduction): two multiplications where a division of
// 128 bits would cost tens of cycles. Multiplying by 2^-64, a unit, keeps every divisibility.
std::uint64_t fold(Wide sum, std::uint64_t modulus, std::uint64_t negInverse) {
  const std::uint64_t m = static_cast<std::uint64_t>(sum) * negInverse;
  return static_cast<std::uint64_t>((sum + static_cast<Wide>(m) * modulus) >> 64);
}

// A word congruent to a unit times `limbs` words of w (least significant first) modulo a
// group's modulus, from the group's powers of 2^64. Runs of sixteen words fold apart, and their
// sum once more. Whole-word sizes get their own copy, so that the loop unrolls.
template <std::size_t Limbs>
std::uint64_t groupResidue(const std::uint64_t* limb, const std::uint64_t* power,
                           std::uint64_t modulus, std::uint64_t negInverse, std::size_t limbs) {
  if constexpr (Limbs != 0) limbs = Limbs;
  Wide total = 0;
  for (std::size_t start = 0; start < limbs; start += kLimbsPerReduction) {
    Wide sum = 0;
    const std::size_t end = std::min(limbs, start + kLimbsPerReduction);
    for (std::size_t j = start; j < end; ++j)
      sum += static_cast<Wide>(limb[j]) * power[j];
    total += fold(sum, modulus, negInverse);
  }
  return limbs <= kLimbsPerReduction ? static_cast<std::uint64_t>(total)
                                     : fold(total, modulus, negInverse);
}

}  // namespace

template <std::size_t Limbs>
bool CandidateSource::Impl::sieve(const std::uint64_t* limb) const {
  // Residues a block of groups at a time: the groups' sums are independent, so they overlap
  // in the processor, while a multiple of a small prime still stops the work early.
  constexpr std::size_t kBlock = 16;
  std::array<std::uint64_t, kBlock> residue{};
  const utils::WipeOnExit wipe(residue);
  bool passes = true;
  for (std::size_t first = 0; first < groups.size() && passes; first += kBlock) {
    const std::size_t count = std::min(kBlock, groups.size() - first);
    for (std::size_t g = 0; g < count; ++g) {
      const Group& group = groups[first + g];
      residue[g] = groupResidue<Limbs>(limb, &powers[(first + g) * limbs], group.modulus,
                                       group.negInverse, limbs);
    }
    for (std::size_t g = 0; g < count && passes; ++g) {
      const Group& group = groups[first + g];
      for (std::size_t i = group.first; i < group.first + group.count; ++i)
        passes = passes && !ct::Public(primes[i].Divides(residue[g]));  // a rejection
    }
  }
  return passes;
}

bool CandidateSource::Impl::passesSieve(const BIGNUM* w) const {
  std::array<std::uint64_t, 256> limb{};  // up to 16384-bit primes
  const utils::WipeOnExit wipe{std::span(limb).first(limbs)};
  if (BN_bn2lebinpad(w, reinterpret_cast<unsigned char*>(limb.data()),
                     static_cast<int>(limbs * 8)) < 0) {
    return false;
  }
  bool passes = false;
  // The sizes of the common keys' primes get copies with a fixed word count. Measured with and
  // without them in one interleaved run of bench/ (CandidateSieve): without, the sieve takes
  // 1.27 times as long at 8 words, 1.22 at 16 and 1.34 at 32, a candidate 1.28 to 1.31 times;
  // about 2 % of a whole key, below the noise of one GenRSAKeys run.
  switch (limbs) {
    case 8:
      passes = sieve<8>(limb.data());
      break;
    case 16:
      passes = sieve<16>(limb.data());
      break;
    case 32:
      passes = sieve<32>(limb.data());
      break;
    default:
      passes = sieve<0>(limb.data());
      break;
  }
  return passes;
}

CandidateSource::CandidateSource(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
CandidateSource::CandidateSource(CandidateSource&&) noexcept = default;
CandidateSource& CandidateSource::operator=(CandidateSource&&) noexcept = default;
CandidateSource::~CandidateSource() = default;

std::uint32_t CandidateSource::ConstructionBound() const noexcept {
  return impl_->construction.back();
}

std::uint32_t CandidateSource::SieveBound() const noexcept {
  return impl_->sieveBound;
}

bool CandidateSource::PassesSieve(const BIGNUM* w) const {
  return impl_->passesSieve(w);
}

// M: the product of the primes from 2 on while it stays kMarginBits below the prime. Returns
// how many of `all` it takes.
Result<std::size_t> CandidateSource::Impl::takeConstruction(std::span<const std::uint32_t> all) {
  m.reset(BN_new());
  if (m == nullptr || BN_one(m.get()) != 1) return GenerationOpenSSLFailed();
  for (const std::uint32_t p : all) {
    ossl::Bn next(BN_dup(m.get()));
    if (next == nullptr || BN_mul_word(next.get(), p) != 1) return GenerationOpenSSLFailed();
    if (BN_num_bits(next.get()) > bits - kMarginBits) break;
    m = std::move(next);
    construction.push_back(p);
  }
  if (construction.size() < 2) return GenerationFailed("prime size too small");
  return construction.size();
}

// The parts of M's odd primes, and c = (M / Q) * ((M / Q)^-1 mod Q) for each part's product Q.
Result<void> CandidateSource::Impl::makeBasis(BN_CTX* ctx) {
  for (const Pack& packed : pack(std::span(construction).subspan(1), partPrimes)) {
    parts.push_back({packed, ~std::uint64_t{0} / packed.modulus * packed.modulus});
  }
  for (const Part& part : parts) {
    ossl::Bn q(BN_new()), cofactor(BN_dup(m.get())), inverse(BN_new()), c(BN_new());
    if (q == nullptr || cofactor == nullptr || inverse == nullptr || c == nullptr ||
        BN_set_word(q.get(), part.modulus) != 1 || BN_div_word(cofactor.get(), part.modulus) != 0 ||
        BN_mod_inverse(inverse.get(), cofactor.get(), q.get(), ctx) == nullptr ||
        BN_mul(c.get(), cofactor.get(), inverse.get(), ctx) != 1 ||
        BN_mod(c.get(), c.get(), m.get(), ctx) != 1) {
      return GenerationOpenSSLFailed();
    }
    basis.push_back(std::move(c));
  }
  half.reset(BN_dup(m.get()));
  if (half == nullptr || BN_rshift1(half.get(), half.get()) != 1) return GenerationOpenSSLFailed();
  return {};
}

// The range L = 2^(bits-1) + 2^(bits-2) (the top two bits set) to H = 2^bits, and the k with
// L <= r + kM < H possible for some r: kMin = floor(L / M) to floor((H - 1) / M).
Result<void> CandidateSource::Impl::makeRange(BN_CTX* ctx) {
  low.reset(BN_new());
  high.reset(BN_new());
  kMin.reset(BN_new());
  kCount.reset(BN_new());
  ossl::Bn kMax(BN_new()), top(BN_new());
  if (low == nullptr || high == nullptr || kMin == nullptr || kCount == nullptr ||
      kMax == nullptr || top == nullptr || BN_set_bit(low.get(), bits - 1) != 1 ||
      BN_set_bit(low.get(), bits - 2) != 1 || BN_set_bit(high.get(), bits) != 1 ||
      BN_div(kMin.get(), nullptr, low.get(), m.get(), ctx) != 1 ||
      BN_copy(top.get(), high.get()) == nullptr || BN_sub_word(top.get(), 1) != 1 ||
      BN_div(kMax.get(), nullptr, top.get(), m.get(), ctx) != 1 ||
      BN_sub(kCount.get(), kMax.get(), kMin.get()) != 1 || BN_add_word(kCount.get(), 1) != 1) {
    return GenerationOpenSSLFailed();
  }
  return {};
}

// The groups of the primes beyond M, and 2^(64 j) mod each group's G: each power from the one
// before times 2^128 mod G, folded (times 2^-64).
void CandidateSource::Impl::makeSieve(std::span<const std::uint32_t> beyond) {
  for (const Pack& packed : pack(beyond, primes)) {
    groups.push_back({packed, 0 - inverse64(packed.modulus)});
  }
  powers.reserve(groups.size() * limbs);
  for (const Group& group : groups) {
    const std::uint64_t g = group.modulus;
    const auto r = static_cast<Wide>((~std::uint64_t{0} % g + 1) % g);  // 2^64 mod G
    const auto r2 = static_cast<std::uint64_t>(r * r % g);
    std::uint64_t power = 1;
    for (std::size_t j = 0; j < limbs; ++j) {
      powers.push_back(power);
      power = fold(static_cast<Wide>(power) * r2, g, group.negInverse);
      if (power >= g) power -= g;
    }
  }
}

Result<CandidateSource> CandidateSource::Make(int bits, std::uint32_t sieveBound) {
  auto impl = std::make_unique<Impl>();
  impl->bits = bits;
  impl->limbs = (static_cast<std::size_t>(bits) + 63) / 64;
  impl->sieveBound = sieveBound;
  const auto all = primesBelow(sieveBound + 1);
  ossl::BnCtx ctx(BN_CTX_new());
  if (ctx == nullptr) return GenerationOpenSSLFailed();
  auto used = impl->takeConstruction(all);
  if (!used) return std::unexpected(std::move(used.error()));
  if (auto made = impl->makeBasis(ctx.get()); !made)
    return std::unexpected(std::move(made.error()));
  if (auto made = impl->makeRange(ctx.get()); !made)
    return std::unexpected(std::move(made.error()));
  impl->makeSieve(std::span(all).subspan(*used));
  return CandidateSource(std::move(impl));
}

Result<void> RandomBelow(random::RandomStream& random, BIGNUM* out, const BIGNUM* bound) {
  const int bits = ct::Public(BN_num_bits(bound));  // the bound's length, fixed by the key's
  const auto bytes = static_cast<std::size_t>(bits + 7) / 8;
  if (bits == 0 || bytes > kMaxKeyBits / 8)
    return GenerationFailed("no number below " + std::to_string(bits) + " bits");
  std::array<std::uint8_t, kMaxKeyBits / 8> buffer;
  const std::span<std::uint8_t> drawn(buffer.data(), bytes);
  const utils::WipeOnExit wipe(drawn);
  // Bits above the bound's are cleared, so that a draw lands below it at least half the time.
  const auto topMask =
      static_cast<std::uint8_t>(0xFF >> (8 * bytes - static_cast<std::size_t>(bits)));
  constexpr int kMaxDraws = 1000;
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    auto filled = random.Fill(drawn);
    if (filled) {
      drawn.back() &= topMask;
      if (BN_lebin2bn(drawn.data(), static_cast<int>(bytes), out) == nullptr)
        filled = GenerationOpenSSLFailed();
    }
    if (!filled) return filled;
    if (ct::Public(BN_cmp(out, bound) < 0)) return {};  // a draw thrown away tells nothing
  }
  return GenerationFailed("no random number below the bound in " + std::to_string(kMaxDraws) +
                          " draws");
}

Result<void> CandidateSource::Next(BIGNUM* w, BN_CTX* ctx, random::RandomStream& random) const {
  const Impl& s = *impl_;
  const ossl::BnCtxFrame frame(ctx);
  BIGNUM* term = BN_CTX_get(ctx);
  BIGNUM* k = BN_CTX_get(ctx);
  if (k == nullptr) return GenerationOpenSSLFailed();
  BN_set_flags(term, BN_FLG_CONSTTIME);
  BN_set_flags(k, BN_FLG_CONSTTIME);
  // A random word a part, drawn again at or above the part's fair bound or when it is no unit.
  utils::SecureVector<std::uint64_t> words(s.parts.size());
  const auto bytes = [](std::uint64_t* at, std::size_t count) {
    return std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(at), count * sizeof(*at));
  };
  // Far more than an honest source needs (a handful of words for the part of the smallest
  // primes, about 1.6 draws a candidate): a broken one must not spin forever.
  constexpr int kMaxDraws = 10000;
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    if (auto filled = random.Fill(bytes(words.data(), words.size())); !filled) return filled;
    if (BN_copy(w, s.half.get()) == nullptr) return GenerationOpenSSLFailed();
    for (std::size_t g = 0; g < s.parts.size(); ++g) {
      const Impl::Part& part = s.parts[g];
      std::uint64_t& x = words[g];
      for (int tries = 0;; ++tries) {
        // Draws thrown away tell nothing of the one that is kept.
        if (ct::Public(x < part.fair)) {
          x %= part.modulus;
          bool unit = true;
          for (std::size_t i = part.first; i < part.first + part.count && unit; ++i)
            unit = !ct::Public(s.partPrimes[i].Divides(x));
          if (unit) break;
        }
        if (tries == kMaxDraws) return GenerationFailed("the random source repeats itself");
        if (auto filled = random.Fill(bytes(&x, 1)); !filled) return filled;
      }
      if (BN_copy(term, s.basis[g].get()) == nullptr || BN_mul_word(term, x) != 1 ||
          BN_add(w, w, term) != 1) {
        return GenerationOpenSSLFailed();
      }
    }
    // k uniform over kCount values: w = r mod M + (kMin + k) M.
    if (BN_mod(w, w, s.m.get(), ctx) != 1) {
      return GenerationOpenSSLFailed();
    }
    if (auto drawn = RandomBelow(random, k, s.kCount.get()); !drawn) return drawn;
    if (BN_add(k, k, s.kMin.get()) != 1 || BN_mul(term, k, s.m.get(), ctx) != 1 ||
        BN_add(w, w, term) != 1) {
      return GenerationOpenSSLFailed();
    }
    if (ct::Public(BN_cmp(w, s.low.get()) < 0 || BN_cmp(w, s.high.get()) >= 0)) continue;
    if (s.passesSieve(w)) return {};
  }
  return GenerationFailed("no candidate passed the sieve in " + std::to_string(kMaxDraws) +
                          " draws");
}

}  // namespace quorvane::rsa::detail
