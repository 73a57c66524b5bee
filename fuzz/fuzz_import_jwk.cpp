// SPDX-License-Identifier: Apache-2.0
// The JWK importer, public and private.

#include <cstdint>

#include "import_check.hpp"

// Input: a mode byte (bit 0: private), then the JSON text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  if (size == 0) return 0;
  const std::span<const std::uint8_t> jwk(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    if (auto pub = rsa::ImportPublicKey(jwk, rsa::KeyFormat::Jwk)) {
      fuzz::CheckPublicRoundTrip(*pub, rsa::KeyFormat::Jwk);
    }
  } else if (auto pair = rsa::ImportPrivateKey(jwk, rsa::KeyFormat::Jwk)) {
    fuzz::CheckPrivateRoundTrip(*pair, rsa::KeyFormat::Jwk);
  }
  return 0;
}
