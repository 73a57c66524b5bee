// SPDX-License-Identifier: Apache-2.0
// RSA key generation on OpenSSL's BN primitives: random probable primes as in FIPS 186-5
// Appendix A.1.3, with trial division first and the Miller-Rabin round counts of Table B.1.
// OpenSSL 3.0's own generator runs at least 64 rounds on every prime, which costs several
// times more for no gain in key quality.
//
// The candidates form one numbered stream for each prime size, and the primes are the first
// ones of it, decided in number order whichever thread or pairing tested them: so two
// candidates can share each exponentiation where OpenSSL does two at once faster, and several
// threads can search for one key, and the key still has the plain search's distribution.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <quorvane/crypto/bigint_internal.hpp>
#include <quorvane/crypto/openssl.hpp>
#include <quorvane/crypto/rsa.hpp>
#include <quorvane/crypto/rsa_internal.hpp>
#include <quorvane/utils/ct_internal.hpp>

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
  // The check's answers: a sound key always passes.
  if (ct::Public(BN_cmp(t, key.n) != 0))
    return Fail(ErrorKind::InvalidKey, "RSA key check: the primes do not multiply to the modulus");
  // lcm(p - 1, q - 1) = (p - 1)(q - 1) / gcd
  if (BN_sub(m1, key.p, BN_value_one()) != 1 || BN_sub(m2, key.q, BN_value_one()) != 1 ||
      BN_gcd(g, m1, m2, ctx) != 1 || BN_mul(t, m1, m2, ctx) != 1 ||
      BN_div(lcm, nullptr, t, g, ctx) != 1 || BN_mod_mul(t, key.e, key.d, lcm, ctx) != 1) {
    return failed();
  }
  if (ct::Public(!BN_is_one(t) || BN_cmp(key.d, lcm) >= 0)) {
    return Fail(ErrorKind::InvalidKey,
                "RSA key check: the private exponent does not invert the public one");
  }

  // probe^e mod N, then back: m1 = c^dp mod p, m2 = c^dq mod q, m2 + q (qinv (m1 - m2) mod p).
  // The two exponentiations at once: faster on CPUs where OpenSSL has a path for that, the
  // same two calls in turn elsewhere.
  if (BN_mod_exp(c, probe, key.e, key.n, ctx) != 1 || BN_mod(t, c, key.p, ctx) != 1 ||
      BN_mod(g, c, key.q, ctx) != 1 ||
      BN_mod_exp_mont_consttime_x2(m1, t, key.dp, key.p, nullptr, m2, g, key.dq, key.q, nullptr,
                                   ctx) != 1 ||
      BN_mod_sub(t, m1, m2, key.p, ctx) != 1 || BN_mod_mul(t, t, key.qinv, key.p, ctx) != 1 ||
      BN_mul(t, t, key.q, ctx) != 1 || BN_add(t, t, m2) != 1) {
    return failed();
  }
  if (ct::Public(BN_cmp(t, probe) != 0)) {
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

// One prime size the search draws candidates of.
struct StreamInfo {
  std::shared_ptr<const detail::CandidateSource> source;
  int bits = 0;
  int rounds = 0;
  std::uint64_t limit = 0;  // candidates at most
};

// The state a whole search shares between its threads: which candidate each takes, what was
// found, whether to go on. Candidates are numbered per stream in the order they are handed
// out; each is drawn afresh by the thread that takes it, so the numbers, not the threads'
// speed, decide which primes the key gets.
class Search {
 public:
  Search(std::vector<StreamInfo> streams, const BIGNUM* minDistance, std::uint64_t limitP,
         std::uint64_t limitQ, const std::function<bool(const GenerationProgress&)>& progress)
      : streams_(std::move(streams)),
        handedOut_(streams_.size()),
        wanted_(streams_.size()),
        selection_(static_cast<int>(streams_.size()), minDistance, limitP, limitQ),
        progress_(progress) {
    for (auto& wanted : wanted_)
      wanted.store(true);
  }

  [[nodiscard]] int Streams() const noexcept { return static_cast<int>(streams_.size()); }
  [[nodiscard]] const StreamInfo& Stream(int stream) const {
    return streams_[static_cast<std::size_t>(stream)];
  }
  [[nodiscard]] bool Stopped() const noexcept { return stopped_.load(std::memory_order_relaxed); }
  [[nodiscard]] bool Wants(int stream) const noexcept {
    return wanted_[static_cast<std::size_t>(stream)].load(std::memory_order_relaxed);
  }

  // The next candidate to draw: the stream that has had the fewest of those still wanted.
  [[nodiscard]] bool Take(int& stream, std::uint64_t& index) {
    const std::lock_guard lock(mutex_);
    if (Stopped() || selection_.Done()) return false;
    std::optional<std::size_t> best;
    for (std::size_t s = 0; s < streams_.size(); ++s) {
      if (!selection_.Wants(static_cast<int>(s)) || handedOut_[s] >= streams_[s].limit) continue;
      if (!best || handedOut_[s] < handedOut_[*best]) best = s;
    }
    if (!best) return false;
    stream = static_cast<int>(*best);
    index = handedOut_[*best]++;
    return true;
  }

  // Candidate `index` of `stream` was `prime`, or no prime (null).
  void Report(int stream, std::uint64_t index, ossl::Bn prime) {
    candidates_.fetch_add(1, std::memory_order_relaxed);
    if (prime != nullptr) primes_.fetch_add(1, std::memory_order_relaxed);
    const std::lock_guard lock(mutex_);
    if (Stopped()) return;  // the primes may be gone already
    if (auto put = selection_.Put(stream, index, std::move(prime)); !put) {
      failLocked(std::move(put.error()));
      return;
    }
    for (std::size_t s = 0; s < streams_.size(); ++s)
      wanted_[s].store(selection_.Wants(static_cast<int>(s)), std::memory_order_relaxed);
  }

  // Tells the callback, when there is one, the counts so far; it may stop the search.
  void Tell() {
    if (!progress_) return;
    const std::lock_guard lock(callbackMutex_);
    if (failed_.load()) return;
    const GenerationProgress counts{candidates_.load(), primes_.load()};
    if (!progress_(counts))
      Fail(Error(ErrorKind::Cancelled, std::string(detail::kGenerationCancelled)));
  }

  void Fail(Error error) {
    const std::lock_guard lock(mutex_);
    failLocked(std::move(error));
  }

  void Throw(std::exception_ptr thrown) {
    const std::lock_guard lock(mutex_);
    if (!thrown_) thrown_ = std::move(thrown);
    failed_.store(true);
    stopped_.store(true);
  }

  // The primes once both are known, ending the search; none while it may still find them or
  // when it failed. Other threads may still be finishing their last exponentiation.
  [[nodiscard]] std::optional<std::pair<ossl::Bn, ossl::Bn>> TakePrimes() {
    const std::lock_guard lock(mutex_);
    if (error_ || thrown_ || !selection_.Done()) return std::nullopt;
    stopped_.store(true);
    return std::pair(selection_.TakeP(), selection_.TakeQ());
  }

  // After every thread has ended: whether the search failed, even after its primes were taken
  // (a callback may say stop as they are found). Rethrows what a thread threw.
  [[nodiscard]] Result<void> Ended() {
    if (thrown_) std::rethrow_exception(thrown_);
    if (error_) return std::unexpected(std::move(*error_));
    return {};
  }

 private:
  void failLocked(Error error) {
    if (!error_ && !thrown_) error_ = std::move(error);
    failed_.store(true);
    stopped_.store(true);
  }

  std::vector<StreamInfo> streams_;
  std::mutex mutex_;  // guards what follows, down to the atomics
  std::vector<std::uint64_t> handedOut_;
  std::vector<std::atomic<bool>> wanted_;  // copies of the selection's, read without the lock
  detail::PrimeSelection selection_;
  std::optional<Error> error_;
  std::exception_ptr thrown_;
  std::atomic<bool> stopped_ = false;  // no more work: failed, or the primes were taken
  std::atomic<bool> failed_ = false;
  std::atomic<std::uint64_t> candidates_ = 0, primes_ = 0;
  std::mutex callbackMutex_;  // one call of the callback at a time
  const std::function<bool(const GenerationProgress&)>& progress_;
};

using MontCtx = std::unique_ptr<BN_MONT_CTX, ossl::Deleter<BN_MONT_CTX_free>>;

// One candidate under Miller-Rabin with random bases (FIPS 186-5 Appendix B.3.1), a round at
// a time or two, so that two candidates, or two rounds of one, can share each exponentiation.
// Exponentiations run in constant time, since w may become a secret prime.
struct Trial {
  ossl::Bn w{BN_secure_new()}, w1{BN_secure_new()}, w3{BN_secure_new()}, m{BN_secure_new()},
      b{BN_secure_new()}, z{BN_secure_new()}, b2{BN_secure_new()}, z2{BN_secure_new()};
  MontCtx mont{BN_MONT_CTX_new()};
  int stream = 0;
  std::uint64_t index = 0;
  int a = 0;           // w - 1 = 2^a m, m odd
  int roundsLeft = 0;  // 0: no candidate
  // False when memory ran out. The candidate and the odd part of w - 1 take OpenSSL's
  // constant-time paths, as every secret number does.
  [[nodiscard]] bool Ready() {
    if (!w || !w1 || !w3 || !m || !b || !z || !b2 || !z2 || !mont) return false;
    BN_set_flags(w.get(), BN_FLG_CONSTTIME);
    BN_set_flags(m.get(), BN_FLG_CONSTTIME);
    return true;
  }
};

enum class Verdict { kComposite, kMoreRounds, kPrime };

// Sets up `t` for the candidate in t.w: false when gcd(w - 1, e) != 1 (e being prime), which
// makes it no candidate.
[[nodiscard]] Result<bool> prepare(Trial& t, int rounds, BN_CTX* ctx) {
  if (ct::Public(BN_mod_word(t.w.get(), kE) == 1)) return false;  // a rejection
  if (BN_copy(t.w1.get(), t.w.get()) == nullptr || BN_sub_word(t.w1.get(), 1) != 1 ||
      BN_copy(t.w3.get(), t.w.get()) == nullptr || BN_sub_word(t.w3.get(), 3) != 1) {
    return detail::GenerationOpenSSLFailed();
  }
  // The power of two in w - 1 shapes the rounds' work: a few bits of a kept prime that the
  // test shows by its time, as FIPS 186-5's does.
  t.a = 0;
  while (!ct::Public(BN_is_bit_set(t.w1.get(), t.a)))
    ++t.a;
  if (BN_rshift(t.m.get(), t.w1.get(), t.a) != 1 ||
      BN_MONT_CTX_set(t.mont.get(), t.w.get(), ctx) != 1)
    return detail::GenerationOpenSSLFailed();
  t.roundsLeft = rounds;
  return true;
}

// A base b uniformly in [2, w - 2].
[[nodiscard]] Result<void> drawBase(BIGNUM* b, const Trial& t, random::RandomStream& random) {
  if (auto drawn = detail::RandomBelow(random, b, t.w3.get()); !drawn) return drawn;
  if (BN_add_word(b, 2) != 1) return detail::GenerationOpenSSLFailed();
  return {};
}

// The rest of a round once z = b^m mod w.
[[nodiscard]] Result<Verdict> judge(Trial& t, BIGNUM* z, BN_CTX* ctx) {
  --t.roundsLeft;
  const auto passed = [&] { return t.roundsLeft == 0 ? Verdict::kPrime : Verdict::kMoreRounds; };
  // Each round's course depends on its random base; a prime always passes.
  if (ct::Public(BN_is_one(z) || BN_cmp(z, t.w1.get()) == 0)) return passed();
  for (int j = 1; j < t.a; ++j) {
    if (BN_mod_mul(z, z, z, t.w.get(), ctx) != 1) return detail::GenerationOpenSSLFailed();
    if (ct::Public(BN_cmp(z, t.w1.get()) == 0)) return passed();
    if (ct::Public(BN_is_one(z))) break;
  }
  return Verdict::kComposite;
}

// One round on each trial given (one or two), sharing the exponentiation when OpenSSL does two
// at once faster.
[[nodiscard]] Result<std::array<Verdict, 2>> round(std::span<Trial* const> trials, BN_CTX* ctx,
                                                   random::RandomStream& random, bool paired) {
  for (Trial* t : trials) {
    if (auto drawn = drawBase(t->b.get(), *t, random); !drawn)
      return std::unexpected(std::move(drawn.error()));
  }
  if (paired) {
    Trial& x = *trials[0];
    Trial& y = *trials[1];
    if (BN_mod_exp_mont_consttime_x2(x.z.get(), x.b.get(), x.m.get(), x.w.get(), x.mont.get(),
                                     y.z.get(), y.b.get(), y.m.get(), y.w.get(), y.mont.get(),
                                     ctx) != 1) {
      return detail::GenerationOpenSSLFailed();
    }
  } else {
    for (Trial* t : trials) {
      if (BN_mod_exp_mont_consttime(t->z.get(), t->b.get(), t->m.get(), t->w.get(), ctx,
                                    t->mont.get()) != 1) {
        return detail::GenerationOpenSSLFailed();
      }
    }
  }
  std::array<Verdict, 2> verdicts{};
  for (std::size_t i = 0; i < trials.size(); ++i) {
    auto verdict = judge(*trials[i], trials[i]->z.get(), ctx);
    if (!verdict) return std::unexpected(std::move(verdict.error()));
    verdicts[i] = *verdict;
  }
  return verdicts;
}

// Two rounds on one trial, sharing the exponentiation (where OpenSSL does two at once faster).
[[nodiscard]] Result<Verdict> twoRounds(Trial& t, BN_CTX* ctx, random::RandomStream& random) {
  for (BIGNUM* b : {t.b.get(), t.b2.get()}) {
    if (auto drawn = drawBase(b, t, random); !drawn)
      return std::unexpected(std::move(drawn.error()));
  }
  if (BN_mod_exp_mont_consttime_x2(t.z.get(), t.b.get(), t.m.get(), t.w.get(), t.mont.get(),
                                   t.z2.get(), t.b2.get(), t.m.get(), t.w.get(), t.mont.get(),
                                   ctx) != 1) {
    return detail::GenerationOpenSSLFailed();
  }
  auto first = judge(t, t.z.get(), ctx);
  if (!first || *first != Verdict::kMoreRounds) return first;
  return judge(t, t.z2.get(), ctx);
}

// How often a searching thread tells the callback when it finds no prime.
constexpr auto kProgressInterval = std::chrono::milliseconds(10);

// One searching thread: takes candidates, draws them from its own random stream, tests them
// (two at a time when that shares exponentiations) and reports each outcome, until the search
// needs no more.
void searchPrimes(Search& search) {
  ossl::BnCtx ctx(BN_CTX_secure_new());
  random::RandomStream random;
  const bool fast = detail::PairedExponentiationIsFast();
  std::array<Trial, 2> trials;
  // Two candidates at a time only where that shares exponentiations: one at a time costs
  // nothing for the candidates the search did not need.
  bool pairs = false;
  for (int s = 0; s < search.Streams(); ++s)
    pairs = pairs || (fast && search.Stream(s).bits == detail::kPairedBits);
  const std::size_t slots = pairs ? 2 : 1;
  if (ctx == nullptr || !trials[0].Ready() || !trials[1].Ready()) {
    search.Fail(detail::GenerationOpenSSLFailed().error());
    return;
  }
  auto told = std::chrono::steady_clock::now();
  const auto fail = [&](Error error) { search.Fail(std::move(error)); };
  while (!search.Stopped()) {
    // A candidate for every empty slot.
    for (std::size_t i = 0; i < slots; ++i) {
      Trial& t = trials[i];
      while (t.roundsLeft == 0 && search.Take(t.stream, t.index)) {
        const StreamInfo& stream = search.Stream(t.stream);
        if (auto drawn = stream.source->Next(t.w.get(), ctx.get(), random); !drawn)
          return fail(std::move(drawn.error()));
        auto prepared = prepare(t, stream.rounds, ctx.get());
        if (!prepared) return fail(std::move(prepared.error()));
        if (!*prepared) search.Report(t.stream, t.index, nullptr);
      }
    }
    std::array<Trial*, 2> busy{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < slots; ++i) {
      if (trials[i].roundsLeft != 0) busy[count++] = &trials[i];
    }
    if (count == 0) return;
    // A candidate that passed a round is almost surely a prime, and its primality decides
    // which of the candidates after it are needed: its next two rounds share an exponentiation,
    // which halves the wait for it, while the other slot waits.
    Trial* sure = nullptr;
    for (std::size_t i = 0; pairs && i < count; ++i) {
      const Trial& t = *busy[i];
      if (t.roundsLeft >= 2 && t.roundsLeft < search.Stream(t.stream).rounds &&
          BN_num_bits(t.w.get()) == detail::kPairedBits) {
        sure = busy[i];
        break;
      }
    }
    Result<std::array<Verdict, 2>> verdicts;
    if (sure != nullptr) {
      busy = {sure, nullptr};
      count = 1;
      auto verdict = twoRounds(*sure, ctx.get(), random);
      if (!verdict) return fail(std::move(verdict.error()));
      verdicts = std::array{*verdict, Verdict::kComposite};
    } else {
      const bool paired = count == 2 && BN_num_bits(busy[0]->w.get()) == detail::kPairedBits &&
                          BN_num_bits(busy[1]->w.get()) == detail::kPairedBits;
      verdicts = round(std::span(busy.data(), count), ctx.get(), random, paired);
      if (!verdicts) return fail(std::move(verdicts.error()));
    }
    bool found = false;
    for (std::size_t i = 0; i < count; ++i) {
      Trial& t = *busy[i];
      const Verdict verdict = (*verdicts)[i];
      if (verdict == Verdict::kMoreRounds && search.Wants(t.stream)) continue;
      if (verdict != Verdict::kMoreRounds) {
        ossl::Bn prime;
        if (verdict == Verdict::kPrime) {
          prime.reset(BN_secure_new());
          if (prime == nullptr || BN_copy(prime.get(), t.w.get()) == nullptr)
            return fail(detail::GenerationOpenSSLFailed().error());
          BN_set_flags(prime.get(), BN_FLG_CONSTTIME);
          found = true;
        }
        search.Report(t.stream, t.index, std::move(prime));
      }
      t.roundsLeft = 0;  // done, or no longer wanted
    }
    const auto now = std::chrono::steady_clock::now();
    if (found || now - told >= kProgressInterval) {
      told = now;
      search.Tell();
    }
  }
}

// A thread of the search: what it throws stops the search and is thrown again by the caller.
void searchOrThrow(Search& search) noexcept {
  try {
    searchPrimes(search);
  } catch (...) {
    search.Throw(std::current_exception());
  }
}

void startThread(std::vector<std::jthread>& threads, std::function<void()>&& body) {
  threads.emplace_back(std::move(body));
}

// One search for p and q with `threads` threads, the calling one included. The primes are
// taken as soon as they are known: the caller computes the key from them while the helpers
// finish the exponentiation they are in, and joins them before the key is returned.
class PrimeFinder {
 public:
  PrimeFinder(const std::vector<StreamInfo>& streams, const BIGNUM* minDistance,
              const GenerationOptions& options)
      // FIPS 186-5 A.1.3 gives up after 5 (nlen / 2) candidates a prime.
      : search_(streams, minDistance, 5 * static_cast<std::uint64_t>(streams.front().bits),
                5 * static_cast<std::uint64_t>(streams.back().bits), options.progress),
        threads_(options.threads) {}
  PrimeFinder(const PrimeFinder&) = delete;
  PrimeFinder& operator=(const PrimeFinder&) = delete;
  ~PrimeFinder() = default;  // joins the helpers

  [[nodiscard]] Result<std::pair<ossl::Bn, ossl::Bn>> Find(detail::StartThread start) {
    helpers_.reserve(threads_ - 1);
    for (unsigned i = 1; i < threads_; ++i) {
      try {
        start(helpers_, [this] { searchOrThrow(search_); });
      } catch (const std::system_error&) {
        break;  // the threads that did start, and this one, do the work
      } catch (...) {
        search_.Throw(std::current_exception());  // stops the threads already started
        break;
      }
    }
    searchOrThrow(search_);
    if (auto primes = search_.TakePrimes()) return std::move(*primes);
    if (auto ended = Finish(); !ended) return std::unexpected(std::move(ended.error()));
    if (auto primes = search_.TakePrimes()) return std::move(*primes);  // a helper's last find
    return detail::GenerationFailed("no prime found within the candidate limit");
  }

  // Waits for the helpers: the search's outcome once every thread has ended.
  [[nodiscard]] Result<void> Finish() {
    helpers_.clear();  // a jthread joins as it goes
    return search_.Ended();
  }

 private:
  Search search_;  // declared first: the helpers that use it go before it
  unsigned threads_;
  std::vector<std::jthread> helpers_;
};

[[nodiscard]] Result<RSAKey> generateKeyPair(int nlen, const GenerationOptions& options,
                                             detail::StartThread start) {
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

  // Primes of one size come from one stream, p its first and q its next; two sizes, two streams.
  // A stream hands out at most the candidates of its primes.
  std::vector<StreamInfo> streams;
  for (const int bits : pBits == qBits ? std::vector{pBits} : std::vector{pBits, qBits}) {
    auto source = candidatesFor(bits);
    if (!source) return std::unexpected(std::move(source.error()));
    const auto primes = static_cast<std::uint64_t>(pBits == qBits ? 2 : 1);
    streams.push_back({std::move(*source), bits, detail::MillerRabinRounds(bits),
                       primes * 5 * static_cast<std::uint64_t>(bits)});
  }

  random::RandomStream random;
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    PrimeFinder finder(streams, minDistance.get(), options);
    auto found = finder.Find(start);
    if (!found) return std::unexpected(std::move(found.error()));
    ossl::Bn p = std::move(found->first);
    ossl::Bn q = std::move(found->second);
    const BIGNUM* P = p.get();
    const BIGNUM* Q = q.get();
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
    if (ct::Public(BN_cmp(d.get(), minD.get()) <= 0)) {
      if (auto ended = finder.Finish(); !ended) return std::unexpected(std::move(ended.error()));
      continue;  // primes thrown away
    }
    ossl::DeclassifyNumber(n.get());  // the modulus is public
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
    if (auto ended = finder.Finish(); !ended) return std::unexpected(std::move(ended.error()));
    // The numbers move into the key as they are: no copies of them are left to wipe.
    std::vector<BigInt> primes;
    primes.push_back(BigIntAccess::Adopt(p.release()));
    primes.push_back(BigIntAccess::Adopt(q.release()));
    return RSAKey(RSAPubKey(BigIntAccess::Adopt(n.release()), kPublicExponent),
                  BigIntAccess::Adopt(d.release()), std::move(primes),
                  CRTValues{BigIntAccess::Adopt(dp.release()), BigIntAccess::Adopt(dq.release()),
                            BigIntAccess::Adopt(qinv.release())});
  }
  return detail::GenerationFailed("no suitable private exponent after " +
                                  std::to_string(kAttempts) + " attempts");
}

}  // namespace

namespace detail {

PrimeSelection::PrimeSelection(int streams, const BIGNUM* minDistance, std::uint64_t limitP,
                               std::uint64_t limitQ)
    : streams_(static_cast<std::size_t>(streams)),
      minDistance_(minDistance),
      limitP_(limitP),
      limitQ_(limitQ) {}

bool PrimeSelection::Wants(int stream) const noexcept {
  if (streams_.size() == 1) return !Done();
  return stream == 0 ? p_ == nullptr : q_ == nullptr;
}

Result<void> PrimeSelection::Put(int stream, std::uint64_t index, ossl::Bn prime) {
  Stream& mine = streams_[static_cast<std::size_t>(stream)];
  if (index < mine.next || !Wants(stream)) return {};  // past the primes taken: counts no more
  mine.ahead.emplace(index, std::move(prime));
  // Results are taken in index order; q's own stream waits until p is known.
  for (std::size_t s = 0; s < streams_.size(); ++s) {
    Stream& at = streams_[s];
    while (Wants(static_cast<int>(s)) && (s == 0 || p_ != nullptr) && !at.ahead.empty() &&
           at.ahead.begin()->first == at.next) {
      ossl::Bn result = std::move(at.ahead.begin()->second);
      at.ahead.erase(at.ahead.begin());
      ++at.next;
      if (auto taken = take(static_cast<int>(s), std::move(result)); !taken) return taken;
      // p's candidates are counted from the start; q's from p's in one stream, else from the
      // start of its own.
      const bool countsForQ = streams_.size() == 1 || s == 1;
      const bool outOfCandidates = p_ == nullptr && s == 0
                                       ? at.next >= limitP_
                                       : countsForQ && q_ == nullptr && at.next - qFrom_ >= limitQ_;
      if (outOfCandidates) return GenerationFailed("no prime found within the candidate limit");
    }
    if (!Wants(static_cast<int>(s))) at.ahead.clear();
  }
  return {};
}

Result<void> PrimeSelection::take(int stream, ossl::Bn prime) {
  if (prime == nullptr) return {};
  if (p_ == nullptr && stream == 0) {
    p_ = std::move(prime);
    if (streams_.size() == 1) qFrom_ = streams_[0].next;
    return {};
  }
  // |w - p| > minDistance (FIPS 186-5 A.1.3 step 5.4)
  if (diff_ == nullptr) diff_.reset(BN_new());
  if (diff_ == nullptr || BN_sub(diff_.get(), prime.get(), p_.get()) != 1)
    return GenerationOpenSSLFailed();
  BN_set_negative(diff_.get(), 0);
  if (ct::Public(BN_cmp(diff_.get(), minDistance_) > 0)) q_ = std::move(prime);  // or a rejection
  return {};
}

bool PairedExponentiationIsFast() noexcept {
  static const bool fast = [] {
#if defined(__x86_64__)
    // OpenSSL 3.0 takes its AVX-512 IFMA path for AVX512F, DQ, IFMA and VL (CPUID leaf 7,
    // EBX), given the operating system saves their registers; ADX and BMI2 are asked for too,
    // which every such CPU has. OPENSSL_ia32cap sets or masks the same word after a colon, and
    // without one clears it.
    constexpr unsigned kNeeded =
        (1U << 16) | (1U << 17) | (1U << 21) | (1U << 31) | (1U << 19) | (1U << 8);
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0) return false;
    unsigned xcr0 = 0, xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    constexpr unsigned kZmmState = 0xE6;  // SSE, AVX, opmask and both halves of ZMM
    if ((xcr0 & kZmmState) != kZmmState) return false;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    if (const char* env = std::getenv("OPENSSL_ia32cap"); env != nullptr) {
      const char* colon = std::strchr(env, ':');
      if (colon == nullptr) return false;
      const char* value = colon + 1;
      const bool mask = *value == '~';
      const auto word = static_cast<unsigned>(std::strtoull(value + (mask ? 1 : 0), nullptr, 0));
      ebx = mask ? ebx & ~word : word;
    }
    return (ebx & kNeeded) == kNeeded;
#else
    return false;
#endif
  }();
  return fast;
}

Result<RSAKey> GenRSAKeys(std::int64_t size, const GenerationOptions& options, StartThread start) {
  const ossl::ErrorScope errors;
  if (size < kMinKeyBits || size > kMaxKeyBits) {
    return Fail(ErrorKind::InvalidArgument,
                "RSA key size " + std::to_string(size) + " is not supported: it must be " +
                    std::to_string(kMinKeyBits) + " to " + std::to_string(kMaxKeyBits) + " bits");
  }
  if (options.threads < 1 || options.threads > kMaxGenerationThreads) {
    return GenerationFailed(std::to_string(options.threads) +
                                " threads are not supported: it must be 1 to " +
                                std::to_string(kMaxGenerationThreads),
                            ErrorKind::InvalidArgument);
  }
  return generateKeyPair(static_cast<int>(size), options, start);  // in range, so it fits an int
}

}  // namespace detail

Result<RSAKey> GenRSAKeys(std::int64_t size) {
  return detail::GenRSAKeys(size, GenerationOptions{}, startThread);
}

Result<RSAKey> GenRSAKeys(std::int64_t size, const GenerationOptions& options) {
  return detail::GenRSAKeys(size, options, startThread);
}

}  // namespace quorvane::rsa
