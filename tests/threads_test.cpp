// SPDX-License-Identifier: Apache-2.0
// Shared keys used from many threads at once, while other threads make new keys: every result
// is checked. Run under ThreadSanitizer by the tsan preset.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <quorvane/crypto/des.hpp>
#include <quorvane/crypto/rsa.hpp>
#include <quorvane/crypto/rsa_internal.hpp>

#include "helpers.hpp"

namespace quorvane {
namespace {

using test::Bytes;
using test::Must;

TEST(Threads, SharedKeysServeManyThreadsWhileOthersGenerate) {
  test::TempDir dir;
  auto made = Must(rsa::GenRSAKeys(1024));
  Must(made.WriteTo(dir / "rsa-key.pub", dir / "rsa-key"));
  auto des = Must(des::GenDESKey());
  Must(des.WriteTo(dir / "des-key"));
  const auto pair = Must(rsa::LoadRSAKeys(dir / "rsa-key.pub", dir / "rsa-key"));
  const auto pub = Must(rsa::LoadRSAPubKey(dir / "rsa-key.pub"));
  const auto desKey = Must(des::LoadDESKey(dir / "des-key"));
  const auto reference = Must(made.Sign(Bytes("message 0")));

  constexpr int kUsers = 6;
  constexpr int kRounds = 40;
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kUsers; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const auto message = Bytes("message " + std::to_string((t * kRounds + i) % 7));
        const auto signature = pair.Sign(message);
        if (!signature || !pub.VerifySignature(message, *signature) ||
            !made.PublicKey().VerifySignature(message, *signature)) {
          ++wrong;
        }
        if (message == Bytes("message 0") && signature && *signature != reference) ++wrong;
        const auto ciphered = desKey.Crypt(message);
        if (!ciphered) {
          ++wrong;
          continue;
        }
        const auto clear = desKey.Decrypt(*ciphered);
        if (!clear || test::Plain(*clear) != message) ++wrong;
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        const auto key = rsa::GenRSAKeys(512);
        if (!key || !key->Validate() || key->PublicKey().N().BitLength() != 512) ++wrong;
        if (!des::GenDESKey()) ++wrong;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(wrong, 0);
}

// Threads of this process, from the kernel.
int threadsNow() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "Threads:") {
      int count = 0;
      status >> count;
      return count;
    }
  }
  return -1;
}

// The thread count once it is back at `expected`, or what it is after two seconds: a joined
// thread is still counted for a moment while the kernel reaps it.
int threadsSettlingAt(int expected) {
  for (int i = 0; i < 200 && threadsNow() != expected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return threadsNow();
}

// The process's threads at rest: a thread is started and joined first, since a sanitizer's
// runtime starts a thread of its own beside the program's first, and the count is taken once
// it holds still.
int threadsAtRest() {
  std::thread([] {}).join();
  int now = threadsNow();
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int later = threadsNow();
    if (later == now) break;
    now = later;
  }
  return now;
}

// What a progress callback saw over one generation.
struct Seen {
  std::mutex mutex;
  std::set<std::thread::id> callers;
  int mostThreads = 0;
  int calls = 0;
  bool monotonic = true;
  rsa::GenerationProgress last;
  rsa::GenerationOptions Options(unsigned threads, int stopAtCall = 0) {
    rsa::GenerationOptions options;
    options.threads = threads;
    options.progress = [this, stopAtCall](const rsa::GenerationProgress& now) {
      const std::lock_guard lock(mutex);
      callers.insert(std::this_thread::get_id());
      mostThreads = std::max(mostThreads, threadsNow());
      monotonic = monotonic && now.candidates >= last.candidates && now.primes >= last.primes &&
                  now.candidates >= now.primes;
      last = now;
      return ++calls != stopAtCall;
    };
    return options;
  }
};

// Starts helpers as the library does and counts them. Each helper waits until every helper
// runs and counts the threads only then: on a busy machine the key can be found before a slow
// helper has started, and a count taken from the progress callback alone would miss it.
struct CountedStarts {
  static inline std::atomic<int> starts;
  static inline std::mutex mutex;
  static inline int mostThreads = 0;
  static inline int helpers = 0;
  static inline std::unique_ptr<std::latch> allRunning;

  static void Reset(unsigned threads) {
    starts = 0;
    mostThreads = 0;
    helpers = static_cast<int>(threads) - 1;
    allRunning = std::make_unique<std::latch>(helpers);
  }
  static void Start(std::vector<std::jthread>& threads, std::function<void()>&& body) {
    ++starts;
    try {
      threads.emplace_back([body = std::move(body)] {
        allRunning->arrive_and_wait();
        {
          const std::lock_guard lock(mutex);
          mostThreads = std::max(mostThreads, threadsNow());
        }
        body();
      });
    } catch (...) {
      // No more starts follow a failed one: free the helpers that did start.
      allRunning->count_down(helpers - starts + 1);
      throw;
    }
  }
};

TEST(Threads, GenerationStartsExactlyTheThreadsAskedForAndEndsThemAll) {
  const int before = threadsAtRest();
  ASSERT_GT(before, 0);
  for (const unsigned threads : {1U, 4U}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    CountedStarts::Reset(threads);
    Seen seen;
    const auto key =
        Must(rsa::detail::GenRSAKeys(2048, seen.Options(threads), CountedStarts::Start));
    EXPECT_EQ(key.PublicKey().N().BitLength(), 2048);
    EXPECT_EQ(threadsSettlingAt(before), before) << "no thread outlives the call";
    EXPECT_EQ(CountedStarts::starts, static_cast<int>(threads) - 1);
    const int expected = before + static_cast<int>(threads) - 1;
    EXPECT_LE(seen.mostThreads, expected);
    if (threads == 1) {
      EXPECT_EQ(seen.mostThreads, before);
      EXPECT_EQ(seen.callers, std::set{std::this_thread::get_id()});
    } else {
      EXPECT_EQ(CountedStarts::mostThreads, expected) << "every helper at once, and no other";
    }
    EXPECT_TRUE(seen.monotonic);
    EXPECT_GE(seen.last.primes, 2U) << "p and q at least";
    EXPECT_GT(seen.last.candidates, seen.last.primes);
  }
}

TEST(Threads, ThreadsThatCannotStartLeaveTheWorkToTheOthers) {
  // Refuses every start after the first; the one helper counts the threads once it runs.
  static std::atomic<int> starts;
  static std::atomic<int> threadsWithHelper;
  const rsa::detail::StartThread oneOnly = [](std::vector<std::jthread>& threads,
                                              std::function<void()>&& body) {
    if (starts++ > 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    threads.emplace_back([body = std::move(body)] {
      threadsWithHelper = threadsNow();
      body();
    });
  };
  const rsa::detail::StartThread none = [](std::vector<std::jthread>&, std::function<void()>&&) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  const int before = threadsAtRest();
  for (const auto start : {oneOnly, none}) {
    starts = 0;
    threadsWithHelper = 0;
    Seen seen;
    const auto key = Must(rsa::detail::GenRSAKeys(1024, seen.Options(8), start));
    EXPECT_TRUE(key.Validate());
    if (start == oneOnly) {
      EXPECT_EQ(starts, 2) << "one start, one refusal, then no more tries";
      EXPECT_EQ(threadsWithHelper, before + 1);
      EXPECT_LE(seen.mostThreads, before + 1);
    } else {
      EXPECT_EQ(seen.mostThreads, before);
    }
    EXPECT_EQ(threadsSettlingAt(before), before);
  }
}

TEST(Threads, ACallbackThatSaysStopEndsTheGenerationWithNoKey) {
  for (const unsigned threads : {1U, 4U}) {
    for (const int stopAt : {1, 3}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, stop at call " << stopAt);
      Seen seen;
      const auto key = rsa::GenRSAKeys(4096, seen.Options(threads, stopAt));
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error(),
                Error(ErrorKind::Cancelled, std::string(rsa::detail::kGenerationCancelled)));
      EXPECT_EQ(seen.calls, stopAt) << "no call after the stop";
    }
  }
  // What the callback throws comes back to the caller, once every thread has ended.
  const int before = threadsAtRest();
  rsa::GenerationOptions options;
  options.threads = 3;
  options.progress = [](const rsa::GenerationProgress&) -> bool {
    throw std::runtime_error("from the callback");
  };
  EXPECT_THROW(EXPECT_FALSE(rsa::GenRSAKeys(2048, options)), std::runtime_error);
  EXPECT_EQ(threadsSettlingAt(before), before);
}

TEST(Threads, ThreadCountsOutOfRangeAreRefusedAtOnce) {
  for (const unsigned threads : {0U, rsa::kMaxGenerationThreads + 1}) {
    rsa::GenerationOptions options;
    options.threads = threads;
    options.progress = [](const rsa::GenerationProgress&) {
      ADD_FAILURE() << "no search for a refused count";
      return true;
    };
    const auto key = rsa::GenRSAKeys(1024, options);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), Error(ErrorKind::InvalidArgument,
                                 "RSA key generation: " + std::to_string(threads) +
                                     " threads are not supported: it must be 1 to 256"));
  }
}

}  // namespace
}  // namespace quorvane
