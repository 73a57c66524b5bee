// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>
#include <span>
#include <thread>
#include <utility>

#include <quorvane/crypto/bigint_internal.hpp>
#include <quorvane/crypto/openssl.hpp>
#include <quorvane/crypto/rsa.hpp>
#include <quorvane/crypto/rsa_internal.hpp>

#include "helpers.hpp"
#include "rsa_keys.hpp"

namespace quorvane::rsa {
namespace {

using test::ExpectError;
using test::Must;

TEST(GenRSAKeys, RefusesSizesOutsideTheRangeAtOnce) {
  for (const std::int64_t size : std::initializer_list<std::int64_t>{
           -2048, 0, 1, 511, 16385, 4294968320LL, INT64_MAX, INT64_MIN}) {
    SCOPED_TRACE(size);
    ExpectError(
        GenRSAKeys(size), ErrorKind::InvalidArgument,
        "RSA key size " + std::to_string(size) + " is not supported: it must be 512 to 16384 bits");
  }
}

// Every condition of FIPS 186-5 A.1.3 that a generated key must meet, checked with OpenSSL's
// own 64-round primality test.
void expectSoundKey(const RSAKey& key, int nlen) {
  ossl::BnCtx ctx(BN_CTX_new());
  ASSERT_EQ(key.PublicKey().N().BitLength(), nlen);
  ASSERT_EQ(key.PublicKey().E(), 65537);
  ASSERT_EQ(key.Primes().size(), 2u);
  const BIGNUM* p = BigIntAccess::Get(key.Primes()[0]);
  const BIGNUM* q = BigIntAccess::Get(key.Primes()[1]);
  const BIGNUM* n = BigIntAccess::Get(key.PublicKey().N());
  const BIGNUM* d = BigIntAccess::Get(key.D());
  EXPECT_EQ(BN_check_prime(p, ctx.get(), nullptr), 1);
  EXPECT_EQ(BN_check_prime(q, ctx.get(), nullptr), 1);
  EXPECT_EQ(BN_num_bits(p), (nlen + 1) / 2);
  EXPECT_EQ(BN_num_bits(q), nlen / 2);
  for (const BIGNUM* prime : {p, q}) {  // top two bits set
    EXPECT_TRUE(BN_is_bit_set(prime, BN_num_bits(prime) - 2));
  }
  ossl::Bn pq(BN_new()), p1(BN_new()), q1(BN_new()), g(BN_new()), lcm(BN_new()), t(BN_new()),
      e(BN_new()), diff(BN_new()), bound(BN_new());
  BN_set_word(e.get(), 65537);
  BN_mul(pq.get(), p, q, ctx.get());
  EXPECT_EQ(BN_cmp(pq.get(), n), 0);
  BN_sub(p1.get(), p, BN_value_one());
  BN_sub(q1.get(), q, BN_value_one());
  for (const BIGNUM* x : {p1.get(), q1.get()}) {
    BN_gcd(g.get(), x, e.get(), ctx.get());
    EXPECT_TRUE(BN_is_one(g.get()));
  }
  BN_sub(diff.get(), p, q);
  BN_set_negative(diff.get(), 0);
  BN_lshift(bound.get(), BN_value_one(), nlen / 2 - 100);
  EXPECT_GT(BN_cmp(diff.get(), bound.get()), 0);
  BN_lshift(bound.get(), BN_value_one(), nlen / 2);
  EXPECT_GT(BN_cmp(d, bound.get()), 0);
  // e * d = 1 mod lcm(p - 1, q - 1)
  BN_gcd(g.get(), p1.get(), q1.get(), ctx.get());
  BN_mul(lcm.get(), p1.get(), q1.get(), ctx.get());
  BN_div(lcm.get(), nullptr, lcm.get(), g.get(), ctx.get());
  BN_mod_mul(t.get(), e.get(), d, lcm.get(), ctx.get());
  EXPECT_TRUE(BN_is_one(t.get()));
  const auto& precomputed = key.Precomputed();
  if (!precomputed.has_value()) {
    ADD_FAILURE() << "a generated key has no CRT values";
    return;
  }
  const CRTValues& crt = *precomputed;
  BN_mod(t.get(), d, p1.get(), ctx.get());
  EXPECT_EQ(BN_cmp(t.get(), BigIntAccess::Get(crt.Dp)), 0);
  BN_mod(t.get(), d, q1.get(), ctx.get());
  EXPECT_EQ(BN_cmp(t.get(), BigIntAccess::Get(crt.Dq)), 0);
  BN_mod_mul(t.get(), q, BigIntAccess::Get(crt.Qinv), p, ctx.get());
  EXPECT_TRUE(BN_is_one(t.get()));
}

// log2(2^a + 2^b), either of them possibly -infinity.
double log2Sum(double a, double b) {
  if (a < b) std::swap(a, b);
  if (b == -std::numeric_limits<double>::infinity()) return a;
  return a + std::log2(1 + std::exp2(b - a));
}

// log2 of the FIPS 186-5 Appendix C.1 bound p(k, t): the chance that t Miller-Rabin rounds with
// random bases pass a composite, over random odd k-bit candidates (Damgard, Landrock and
// Pomerance). The minimum over M in [3, 2 sqrt(k - 1) - 1] of
//   2.00743 ln(2) k 2^-k (2^(k-2-(M-1)t) + 8 (pi^2 - 6) / 3 2^(k-2) S(M)),
//   S(M) = sum over m in [3, M], j in [2, m] of 2^(m - (m-1)t - j - (k-1)/j).
// With G(m) = sum over j in [2, m] of 2^(-j - (k-1)/j), S(M) = S(M-1) + 2^(M - (M-1)t) G(M).
// Everything is kept as a logarithm, since the terms fall far below a double's range at 8192
// bits.
double log2ErrorBound(int k, int t) {
  constexpr double kNone = -std::numeric_limits<double>::infinity();
  const double coefficient = std::log2(2.00743 * std::numbers::ln2 * k / 4);
  const double weight = std::log2(8 * (std::numbers::pi * std::numbers::pi - 6) / 3);
  double g = -2 - (k - 1) / 2.0;  // G(2)
  double s = kNone;
  double best = 0;  // p <= 1
  const int maxM = static_cast<int>(std::floor(2 * std::sqrt(k - 1.0))) - 1;
  for (int M = 3; M <= maxM; ++M) {
    g = log2Sum(g, -M - (k - 1.0) / M);
    s = log2Sum(s, M - (M - 1.0) * t + g);
    best = std::min(best, coefficient + log2Sum(-(M - 1.0) * t, weight + s));
  }
  return best;
}

// The fewest rounds whose bound is at most 2^-100, and never fewer than FIPS 186-5 Table B.1
// gives for its sizes (5 rounds for 1024-bit primes, 4 for 1536 and 2048 bits), nor than it gives
// for a smaller size than the next one listed: a longer prime never gets more rounds.
TEST(GenRSAKeys, MillerRabinRoundsMeetTheErrorBoundAtEverySize) {
  // The bound itself, where one round tips it across 2^-100 (as a term-by-term sum gives it).
  EXPECT_GT(log2ErrorBound(261, 15), -100.0);
  EXPECT_LE(log2ErrorBound(262, 15), -100.0);
  EXPECT_GT(log2ErrorBound(698, 5), -100.0);
  EXPECT_LE(log2ErrorBound(699, 5), -100.0);
  int failures = 0;
  for (int bits = 256; bits <= 8192; ++bits) {
    int fewest = 1;
    while (log2ErrorBound(bits, fewest) > -100.0)
      ++fewest;
    const int expected = std::max(fewest, bits >= 1536 ? 4 : 5);
    const int rounds = detail::MillerRabinRounds(bits);
    if (rounds != expected && ++failures <= 20) {
      ADD_FAILURE() << bits << "-bit prime: " << rounds << " rounds, expected " << expected
                    << " (the bound alone: " << fewest << ")";
    }
  }
  EXPECT_EQ(failures, 0) << "prime sizes with the wrong number of rounds";
  for (const auto& [bits, rounds] : {std::pair{1024, 5}, {1536, 4}, {2048, 4}}) {
    EXPECT_EQ(detail::MillerRabinRounds(bits), rounds) << "Table B.1, " << bits << " bits";
  }
}

// The candidates that reach Miller-Rabin must be exactly as random odd integers with the top two
// bits set, thrown out by trial division: uniform residues over 1..p-1 for every prime of the
// construction and of the sieve, over 0..p-1 for primes beyond.
// Drawn by `threads` threads at once, each with its own random stream, as a parallel search
// draws them.
void expectUniformCandidates(int threads) {
  constexpr int kDraws = 20000;
  // Pearson's chi-square of the residues modulo p against uniform over from..p-1, with a
  // generous bound: Wilson and Hilferty's quantile at 7.5 standard deviations (which errs high
  // for few degrees of freedom), a chance near 1e-13 per histogram, a few times that where
  // the expected counts are small (about 2.4 a residue at p = 8219). Some 28 histograms a run,
  // and every build of the tests runs both tests: 6 standard deviations, as before, was over
  // 1e-9 per histogram and about 1 in 4 million per round of builds. Mean plus eight standard
  // deviations, before that, was passed by chance one run in a few hundred at one degree of
  // freedom (mod 3).
  const auto uniform = [](const std::vector<int>& histogram, std::uint32_t from) {
    const double cells = static_cast<double>(histogram.size() - from);
    const double expected = kDraws / cells;
    double chi = 0;
    for (std::size_t r = from; r < histogram.size(); ++r) {
      const double d = histogram[r] - expected;
      chi += d * d / expected;
    }
    const double dof = cells - 1;
    const double spread = std::sqrt(2 / (9 * dof));
    EXPECT_LT(chi, dof * std::pow(1 - spread * spread + 7.5 * spread, 3));
  };
  struct Case {
    const char* name;
    int bits;
    std::uint32_t sieveBound;
    std::vector<std::uint32_t> excluded;  // inside the construction or the sieve: 1..p-1
    std::vector<std::uint32_t> free;      // beyond the sieve: 0..p-1
  };
  // Primes of more than sixteen words are sieved in runs of sixteen words.
  const Case cases[] = {
      {"as keys are made", 512, 1 << 13, {3, 5, 7, 11, 13, 101, 1009, 4099, 8191}, {8209, 8219}},
      {"a shallow sieve", 512, 100, {3, 5, 7, 97}, {101, 103, 107}},
      {"eighteen words", 1100, 1 << 13, {3, 1009, 4099, 8191}, {8209}},
      {"thirty-two words", 2048, 1 << 13, {3, 1009, 4099, 8191}, {8209}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made = Must(detail::CandidateSource::Make(c.bits, c.sieveBound));
    std::map<std::uint32_t, std::vector<int>> counts;
    for (auto p : c.excluded)
      counts[p].resize(p);
    for (auto p : c.free)
      counts[p].resize(p);
    std::mutex mutex;
    std::atomic<int> wrong = 0;
    const auto draw = [&](int draws) {
      ossl::BnCtx ctx(BN_CTX_new());
      ossl::Bn w(BN_new());
      random::RandomStream random;
      for (int i = 0; i < draws; ++i) {
        if (!made.Next(w.get(), ctx.get(), random) || BN_num_bits(w.get()) != c.bits ||
            !BN_is_bit_set(w.get(), c.bits - 2)) {
          ++wrong;  // the top two bits are set, the length exact
          continue;
        }
        const std::lock_guard lock(mutex);
        for (auto& [p, histogram] : counts)
          ++histogram[BN_mod_word(w.get(), p)];
      }
    };
    std::vector<std::jthread> drawing;
    for (int t = 1; t < threads; ++t)
      drawing.emplace_back(draw, kDraws / threads);
    draw(kDraws - (threads - 1) * (kDraws / threads));
    drawing.clear();
    ASSERT_EQ(wrong, 0);
    for (auto p : c.excluded) {
      SCOPED_TRACE(p);
      EXPECT_EQ(counts[p][0], 0) << "a multiple of a prime that is ruled out";
      uniform(counts[p], 1);
    }
    for (auto p : c.free) {
      SCOPED_TRACE(p);
      uniform(counts[p], 0);
    }
  }
}

TEST(GenRSAKeys, CandidatesAreUniformOverTheSievedIntegers) {
  expectUniformCandidates(1);
}

TEST(Threads, CandidatesDrawnByManyThreadsAtOnceAreUniformOverTheSievedIntegers) {
  expectUniformCandidates(4);
}

// The odd primes up to `bound`, by trial division: a reference that shares no code with the
// generator.
std::vector<BN_ULONG> oddPrimesUpTo(BN_ULONG bound) {
  std::vector<BN_ULONG> primes;
  for (BN_ULONG n = 3; n <= bound; n += 2) {
    bool prime = true;
    for (std::size_t i = 0; i < primes.size() && primes[i] * primes[i] <= n && prime; ++i)
      prime = n % primes[i] != 0;
    if (prime) primes.push_back(n);
  }
  return primes;
}

// The sieve against BN_mod_word by every prime it covers, at each word size with code of its
// own (8, 16 and 32 words) and at two that take the generic code (5 words, and 18, past one run
// of 16), each with the bound that keys of its size use. Random odd numbers must get the
// reference's answer; a number with no prime factor up to the bound times any prime must be
// thrown out exactly when that prime lies beyond the construction. One test a size, so that
// they run side by side.
// The fewest and the most successes of `n` trials, each a success with probability `p`, that
// are not in a tail of chance below 1e-12: a sound sieve falls outside less than once in 10^12
// runs. (At 16384 bits, 20 numbers all pass once in a hundred runs: no upper bound there.)
std::pair<int, int> likelyCounts(int n, double p) {
  const auto chance = [&](int k) {
    return std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) +
                    k * std::log(p) + (n - k) * std::log1p(-p));
  };
  constexpr double kTail = 1e-12;
  int fewest = 0;
  for (double below = chance(0); below < kTail; below += chance(++fewest)) {
  }
  int most = n;
  for (double above = chance(n); above < kTail; above += chance(--most)) {
  }
  return {fewest, most};
}

struct SieveCase {
  int bits;
  int randomNumbers;  // fewer for the larger sizes, whose reference costs more
};

void PrintTo(const SieveCase& c, std::ostream* out) {
  *out << c.bits << " bits";
}

class SieveReference : public testing::TestWithParam<SieveCase> {};

TEST_P(SieveReference, AgreesWithDivisionByEveryPrimeUpToTheBound) {
  const SieveCase& c = GetParam();
  ossl::Bn w(BN_new()), coprime(BN_new());
  ASSERT_TRUE(w && coprime);
  const auto source = Must(detail::CandidateSource::Make(c.bits, detail::SieveBoundFor(c.bits)));
  const auto all = oddPrimesUpTo(source.SieveBound());
  const auto beyond = std::upper_bound(all.begin(), all.end(), source.ConstructionBound());
  ASSERT_NE(beyond, all.begin());
  ASSERT_EQ(*std::prev(beyond), source.ConstructionBound());
  const std::span<const BN_ULONG> sieved(beyond, all.end());
  const auto divisor = [&](const BIGNUM* n, std::span<const BN_ULONG> primes) -> BN_ULONG {
    for (const BN_ULONG p : primes) {
      if (BN_mod_word(n, p) == 0) return p;
    }
    return 0;
  };

  int passed = 0;
  for (int i = 0; i < c.randomNumbers; ++i) {
    ASSERT_EQ(BN_rand(w.get(), c.bits, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ODD), 1);
    const BN_ULONG p = divisor(w.get(), sieved);
    ASSERT_EQ(source.PassesSieve(w.get()), p == 0) << "divisor " << p;
    passed += p == 0 ? 1 : 0;
  }
  // As many pass as the primes beyond the construction let through: neither answer is given
  // far too often. Both answers are tried below, whatever the random numbers were.
  double expected = 1.0;
  for (const BN_ULONG p : sieved)
    expected *= 1.0 - 1.0 / static_cast<double>(p);
  const auto [fewest, most] = likelyCounts(c.randomNumbers, expected);
  EXPECT_GE(passed, fewest) << "of " << c.randomNumbers << ", expected " << expected;
  EXPECT_LE(passed, most) << "of " << c.randomNumbers << ", expected " << expected;

  // An odd number 18 bits shorter (so that a multiple stays within the size) with no odd prime
  // factor up to the bound; it passes.
  do {
    ASSERT_EQ(BN_rand(coprime.get(), c.bits - 18, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD), 1);
  } while (divisor(coprime.get(), all) != 0);
  EXPECT_TRUE(source.PassesSieve(coprime.get()));
  for (const BN_ULONG p : all) {
    ASSERT_TRUE(BN_copy(w.get(), coprime.get()) != nullptr && BN_mul_word(w.get(), p) == 1);
    const bool sievedOut = p > source.ConstructionBound();
    ASSERT_EQ(source.PassesSieve(w.get()), !sievedOut) << "times " << p;
  }
  // The first prime beyond the bound is no concern of the sieve's.
  const BN_ULONG next = oddPrimesUpTo(source.SieveBound() + 200)[all.size()];
  ASSERT_GT(next, source.SieveBound());
  ASSERT_TRUE(BN_copy(w.get(), coprime.get()) != nullptr && BN_mul_word(w.get(), next) == 1);
  EXPECT_TRUE(source.PassesSieve(w.get()));
}

INSTANTIATE_TEST_SUITE_P(GenRSAKeys, SieveReference,
                         testing::Values(SieveCase{512, 3000}, SieveCase{1024, 1000},
                                         SieveCase{2048, 400}, SieveCase{320, 3000},
                                         SieveCase{1100, 1000}, SieveCase{8192, 30},
                                         SieveCase{16384, 20}),
                         [](const testing::TestParamInfo<SieveCase>& param) {
                           return std::to_string(param.param.bits) + "Bits";
                         });

void expectSoundKeys(unsigned threads) {
  struct Case {
    int bits;
    int count;
  };
  // 2047 and 2049: a 1024-bit prime with one of another size; 2048: both paired where OpenSSL
  // pairs exponentiations.
  const Case cases[] = {{512, 12}, {513, 4}, {1024, 6}, {1537, 2}, {2047, 1}, {2048, 2}, {2049, 1}};
  GenerationOptions options;
  options.threads = threads;
  for (const auto& c : cases) {
    for (int i = 0; i < c.count; ++i) {
      SCOPED_TRACE(testing::Message()
                   << c.bits << " bits, key " << i << ", " << threads << " threads");
      const auto key = Must(GenRSAKeys(c.bits, options));
      expectSoundKey(key, c.bits);
    }
  }
}

TEST(GenRSAKeys, MakesSoundKeysOfExactlyTheRequestedSize) {
  expectSoundKeys(1);
}

TEST(Threads, ParallelSearchMakesSoundKeysOfExactlyTheRequestedSize) {
  expectSoundKeys(6);
}

// The primes a key gets from results in any order: the one-thread search's, candidate by
// candidate in index order, never the first to be reported.
TEST(GenRSAKeys, PrimeSelectionTakesTheLowestIndicesWhateverTheOrderOfResults) {
  ossl::Bn distance(BN_new());
  ASSERT_TRUE(distance && BN_set_word(distance.get(), 10) == 1);
  const auto number = [](BN_ULONG value) {
    ossl::Bn made(BN_new());
    EXPECT_TRUE(made && BN_set_word(made.get(), value) == 1);
    return made;
  };
  const auto is = [](const ossl::Bn& got, BN_ULONG value) {
    return got != nullptr && BN_is_word(got.get(), value);
  };
  struct Put {
    int stream;
    std::uint64_t index;
    BN_ULONG prime;  // 0: no prime
  };
  struct Case {
    const char* name;
    int streams;
    std::vector<Put> puts;
    BN_ULONG p, q;
  };
  const Case cases[] = {
      {"one stream, in order", 1, {{0, 0, 0}, {0, 1, 101}, {0, 2, 0}, {0, 3, 307}}, 101, 307},
      {"one stream, later primes first",
       1,
       {{0, 5, 503}, {0, 3, 307}, {0, 4, 0}, {0, 1, 0}, {0, 2, 0}, {0, 0, 0}},
       307,
       503},
      {"one stream, q too close to p is passed over",
       1,
       {{0, 2, 505}, {0, 1, 0}, {0, 3, 700}, {0, 0, 503}},
       503,
       700},
      {"two streams, q found before p",
       2,
       {{1, 0, 0}, {1, 1, 900}, {0, 1, 111}, {1, 2, 950}, {0, 0, 0}},
       111,
       900},
      {"two streams, a q too close to p", 2, {{1, 0, 115}, {0, 0, 111}, {1, 1, 950}}, 111, 950},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    detail::PrimeSelection selection(c.streams, distance.get(), 100, 100);
    for (const auto& put : c.puts) {
      ASSERT_FALSE(selection.Done());
      Must(selection.Put(put.stream, put.index, put.prime == 0 ? nullptr : number(put.prime)));
    }
    ASSERT_TRUE(selection.Done());
    for (int s = 0; s < c.streams; ++s)
      EXPECT_FALSE(selection.Wants(s));
    // Results that arrive after the decision change nothing.
    Must(selection.Put(0, 99, number(999)));
    EXPECT_TRUE(is(selection.TakeP(), c.p));
    EXPECT_TRUE(is(selection.TakeQ(), c.q));
  }
  // Without a result for every lower index there is no decision yet.
  detail::PrimeSelection waiting(1, distance.get(), 100, 100);
  Must(waiting.Put(0, 1, number(101)));
  Must(waiting.Put(0, 2, number(307)));
  EXPECT_FALSE(waiting.Done());
  EXPECT_TRUE(waiting.Wants(0));

  // Each prime gets its own count of candidates: p within the first three, q within two after
  // p's (one stream) or its stream's first two (two streams).
  const std::string outOfCandidates =
      "RSA key generation: no prime found within the candidate limit";
  struct Limit {
    const char* name;
    int streams;
    std::vector<Put> puts;  // the last one runs out
  };
  const Limit limits[] = {
      {"p, one stream", 1, {{0, 1, 0}, {0, 0, 0}, {0, 2, 0}}},
      {"q, one stream", 1, {{0, 0, 0}, {0, 1, 0}, {0, 2, 101}, {0, 3, 0}, {0, 4, 0}}},
      {"p, two streams", 2, {{1, 0, 900}, {0, 0, 0}, {0, 1, 0}, {0, 2, 0}}},
      {"q, two streams", 2, {{0, 0, 0}, {0, 1, 0}, {0, 2, 101}, {1, 1, 0}, {1, 0, 0}}},
  };
  for (const auto& c : limits) {
    SCOPED_TRACE(c.name);
    detail::PrimeSelection limited(c.streams, distance.get(), 3, 2);
    for (std::size_t i = 0; i + 1 < c.puts.size(); ++i) {
      const auto& put = c.puts[i];
      Must(limited.Put(put.stream, put.index, put.prime == 0 ? nullptr : number(put.prime)));
    }
    const auto& last = c.puts.back();
    ExpectError(limited.Put(last.stream, last.index, nullptr), ErrorKind::Internal,
                outOfCandidates);
  }
}

// The generator's last check, on a sound key's numbers with one of them changed.
TEST(GenRSAKeys, KeyCheckRefusesNumbersThatAreNotOneKey) {
  const auto key = Must(GenRSAKeys(512));
  const auto& precomputed = key.Precomputed();
  const CRTValues* crt = precomputed ? &*precomputed : nullptr;
  ASSERT_NE(crt, nullptr);
  ossl::BnCtx ctx(BN_CTX_new());
  ossl::Bn e(BN_new()), changed(BN_new()), lcm(BN_new());
  ASSERT_TRUE(ctx && e && changed && lcm);
  ASSERT_EQ(BN_set_word(e.get(), kPublicExponent), 1);
  const BIGNUM* p = BigIntAccess::Get(key.Primes()[0]);
  const BIGNUM* q = BigIntAccess::Get(key.Primes()[1]);
  const detail::KeyNumbers sound{BigIntAccess::Get(key.PublicKey().N()),
                                 e.get(),
                                 p,
                                 q,
                                 BigIntAccess::Get(key.D()),
                                 BigIntAccess::Get(crt->Dp),
                                 BigIntAccess::Get(crt->Dq),
                                 BigIntAccess::Get(crt->Qinv)};
  random::RandomStream random;
  ossl::Bn probe(BN_new());
  ASSERT_TRUE(probe);
  Must(detail::RandomBelow(random, probe.get(), sound.n));
  Must(detail::CheckKeyNumbers(sound, probe.get(), ctx.get()));

  // (p - 1)(q - 1) is a multiple of the lcm: d + (p - 1)(q - 1) still inverts e but is too big.
  ossl::Bn p1(BN_dup(p)), q1(BN_dup(q));
  ASSERT_TRUE(p1 && q1 && BN_sub_word(p1.get(), 1) == 1 && BN_sub_word(q1.get(), 1) == 1 &&
              BN_mul(lcm.get(), p1.get(), q1.get(), ctx.get()) == 1);
  struct Case {
    const char* name;
    const BIGNUM* detail::KeyNumbers::* field;
    const BIGNUM* delta;  // added to the field
    const char* message;
  };
  ossl::Bn two(BN_new());
  ASSERT_TRUE(two && BN_set_word(two.get(), 2) == 1);
  const Case cases[] = {
      {"N off by two", &detail::KeyNumbers::n, two.get(),
       "RSA key check: the primes do not multiply to the modulus"},
      {"d off by two", &detail::KeyNumbers::d, two.get(),
       "RSA key check: the private exponent does not invert the public one"},
      {"d beyond the lcm", &detail::KeyNumbers::d, lcm.get(),
       "RSA key check: the private exponent does not invert the public one"},
      {"dp off by two", &detail::KeyNumbers::dp, two.get(),
       "RSA key check: the private and public operations disagree"},
      {"dq off by two", &detail::KeyNumbers::dq, two.get(),
       "RSA key check: the private and public operations disagree"},
      {"qinv off by two", &detail::KeyNumbers::qinv, two.get(),
       "RSA key check: the private and public operations disagree"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    detail::KeyNumbers numbers = sound;
    ASSERT_EQ(BN_add(changed.get(), numbers.*c.field, c.delta), 1);
    numbers.*c.field = changed.get();
    ExpectError(detail::CheckKeyNumbers(numbers, probe.get(), ctx.get()), ErrorKind::InvalidKey,
                c.message);
  }
}

}  // namespace
}  // namespace quorvane::rsa
