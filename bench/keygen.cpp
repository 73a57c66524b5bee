// SPDX-License-Identifier: Apache-2.0
// Times GenRSAKeys in-process: COUNT keys of BITS bits, each made by THREADS threads (1 when
// not given), each key's time in milliseconds on a line of its own. bench/compare runs it in
// turn with its OpenSSL 4.0 peer, bench/keygen_peer.py, and takes the median of all the keys of
// all the rounds.
//
//   quorvane_keygen BITS COUNT [THREADS]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <quorvane/crypto/rsa.hpp>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: quorvane_keygen BITS COUNT [THREADS]\n");
    return 2;
  }
  const int bits = std::atoi(argv[1]);
  const int count = std::atoi(argv[2]);
  quorvane::rsa::GenerationOptions options;
  if (argc == 4) options.threads = static_cast<unsigned>(std::atoi(argv[3]));
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto key = quorvane::rsa::GenRSAKeys(bits, options);
    const auto end = std::chrono::steady_clock::now();
    if (!key) {
      std::fprintf(stderr, "quorvane_keygen: %s\n", key.error().message().c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  for (const double t : ms)
    std::printf("%.4f\n", t);
  return 0;
}
