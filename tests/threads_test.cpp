// SPDX-License-Identifier: Apache-2.0
// Shared keys used from many threads at once, while other threads make new keys: every result
// is checked. Run under ThreadSanitizer by the tsan preset.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <quorvane/crypto/des.hpp>
#include <quorvane/crypto/rsa.hpp>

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

}  // namespace
}  // namespace quorvane
