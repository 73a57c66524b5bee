// SPDX-License-Identifier: Apache-2.0
// RSA key files of any content, then VerifySignature and Sign with what loads.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <quorvane/crypto/rsa.hpp>

#include "memfile.hpp"

// Input: the public file, a NUL, the private file, a NUL, the signature to verify.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const auto [publicText, privateText, signature] = fuzz::RSAInput::Split(data, size);

  const fuzz::MemFile publicFile(reinterpret_cast<const std::uint8_t*>(publicText.data()),
                                 publicText.size());
  const fuzz::MemFile privateFile(reinterpret_cast<const std::uint8_t*>(privateText.data()),
                                  privateText.size());
  static constexpr std::uint8_t kMessage[] = {'m', 's', 'g'};
  const std::span<const std::uint8_t> sig(reinterpret_cast<const std::uint8_t*>(signature.data()),
                                          signature.size());

  if (auto pub = rsa::LoadRSAPubKey(publicFile.path())) {
    // Whatever the input, verification is a verdict, never a crash.
    if (auto verified = pub->VerifySignature(kMessage, sig); verified && sig.empty()) std::abort();
  }
  if (auto key = rsa::LoadRSAKeys(publicFile.path(), privateFile.path())) {
    if (auto verified = key->PublicKey().VerifySignature(kMessage, sig); verified && sig.empty()) {
      std::abort();
    }
    // Keep each run short: signing with a huge modulus is slow, not wrong.
    if (key->PublicKey().N().BitLength() <= 4096) {
      if (auto made = key->Sign(kMessage)) {
        if (made->size() != static_cast<std::size_t>((key->PublicKey().N().BitLength() + 7) / 8))
          std::abort();
      }
    }
  }
  return 0;
}
