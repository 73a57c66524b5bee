// SPDX-License-Identifier: Apache-2.0
// The C++ API per call, for bench/percall.py, which times the Python package's same calls on
// the same library and prints the ratios: Triple-DES of 64 bytes and of 1 MiB, loading either
// key, signing with a 2048-bit key. Each line: the call's name and the best of ROUNDS mean
// times in microseconds; with NAME, that call only.
//
//   quorvane_percall DIR ROUNDS [NAME]   (DIR: des-key, rsa-key.pub and rsa-key, as percall.py
//                                         makes)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <quorvane/crypto/des.hpp>
#include <quorvane/crypto/rsa.hpp>

namespace {

template <class T>
T must(quorvane::Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "quorvane_percall: %s\n", result.error().message().c_str());
    std::exit(1);
  }
  return std::move(*result);
}

// The best mean of `rounds` rounds of `count` calls, in microseconds.
double best(int rounds, int count, const std::function<bool()>& call) {
  double fastest = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      if (!call()) {
        std::fprintf(stderr, "quorvane_percall: a call failed\n");
        std::exit(1);
      }
    }
    const std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - start;
    fastest = std::min(fastest, spent.count() / count);
  }
  return fastest;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: quorvane_percall DIR ROUNDS [NAME]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int rounds = std::atoi(argv[2]);
  namespace des = quorvane::des;
  namespace rsa = quorvane::rsa;
  const auto desKey = must(des::LoadDESKey(dir / "des-key"));
  const auto rsaKey = must(rsa::LoadRSAKeys(dir / "rsa-key.pub", dir / "rsa-key"));
  const std::vector<std::uint8_t> small(64, 'x'), large(1 << 20, 'x');
  const auto ciphered = must(desKey.Crypt(small));
  struct Call {
    const char* name;
    int count;
    std::function<bool()> call;
  };
  const Call calls[] = {
      {"des-encrypt-64", 20000, [&] { return desKey.Crypt(small).has_value(); }},
      {"des-decrypt-64", 20000, [&] { return desKey.Decrypt(ciphered).has_value(); }},
      {"des-load", 5000, [&] { return des::LoadDESKey(dir / "des-key").has_value(); }},
      {"rsa-load", 2000,
       [&] { return rsa::LoadRSAKeys(dir / "rsa-key.pub", dir / "rsa-key").has_value(); }},
      {"rsa-sign-2048", 300, [&] { return rsaKey.Sign(small).has_value(); }},
      {"des-encrypt-1m", 20, [&] { return desKey.Crypt(large).has_value(); }},
  };
  for (const auto& c : calls) {
    if (argc == 4 && std::string_view(argv[3]) != c.name) continue;
    std::printf("%s %.3f\n", c.name, best(rounds, c.count, c.call));
  }
  return 0;
}
