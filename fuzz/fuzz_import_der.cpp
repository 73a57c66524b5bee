// SPDX-License-Identifier: Apache-2.0
// The DER and PEM importers: SPKI, PKCS#1 and PKCS#8, public and private, with or without a
// passphrase.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "import_check.hpp"

// Input: a mode byte (bits 0-2 the format, bit 3 private, bit 4 a passphrase "fuzz"), then the
// key's bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  using rsa::KeyFormat;
  if (size == 0) return 0;
  constexpr KeyFormat kFormats[] = {KeyFormat::SpkiDer,  KeyFormat::SpkiPem,  KeyFormat::Pkcs1Der,
                                    KeyFormat::Pkcs1Pem, KeyFormat::Pkcs8Der, KeyFormat::Pkcs8Pem};
  const KeyFormat format = kFormats[(data[0] & 0x07) % 6];
  const bool secret = (data[0] & 0x08) != 0;
  const std::span<const std::uint8_t> key(data + 1, size - 1);
  if (!secret) {
    if (auto pub = rsa::ImportPublicKey(key, format)) fuzz::CheckPublicRoundTrip(*pub, format);
    return 0;
  }
  static constexpr std::uint8_t kPassphrase[] = {'f', 'u', 'z', 'z'};
  std::optional<std::span<const std::uint8_t>> passphrase;
  if ((data[0] & 0x10) != 0) passphrase = std::span(kPassphrase);
  if (auto pair = rsa::ImportPrivateKey(key, format, passphrase)) {
    fuzz::CheckPrivateRoundTrip(*pair, format);
  }
  return 0;
}
