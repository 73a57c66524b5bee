// SPDX-License-Identifier: Apache-2.0
#pragma once

// What every importer's target checks of a key it accepted: it is sound, and its own export
// reads back as the same key.

#include <cstdlib>

#include <quorvane/crypto/rsa_formats.hpp>

namespace quorvane::fuzz {

inline void CheckPublicRoundTrip(const rsa::RSAPubKey& key, rsa::KeyFormat format) {
  auto data = rsa::ExportPublicKey(key, format);
  if (!data) std::abort();  // an accepted key is a usable one
  auto back = rsa::ImportPublicKey(*data, format);
  if (!back || !(back->N() == key.N()) || back->E() != key.E()) std::abort();
  if (!rsa::Fingerprint(key) || !rsa::OpenSSHFingerprint(key)) std::abort();
}

inline void CheckPrivateRoundTrip(const rsa::RSAKey& key, rsa::KeyFormat format) {
  if (!key.Validate()) std::abort();  // import checks as Validate does
  const rsa::PrivateExport clear{.passphrase = std::nullopt, .unencrypted = true};
  auto data = rsa::ExportPrivateKey(key, format, clear);
  if (!data) std::abort();
  auto back = rsa::ImportPrivateKey(*data, format);
  if (!back || !(back->D() == key.D()) || !(back->PublicKey().N() == key.PublicKey().N())) {
    std::abort();
  }
}

}  // namespace quorvane::fuzz
