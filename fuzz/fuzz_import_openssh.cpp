// SPDX-License-Identifier: Apache-2.0
// The OpenSSH public key line importer.

#include <cstdint>

#include "import_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const std::span<const std::uint8_t> line(data, size);
  if (auto pub = rsa::ImportPublicKey(line, rsa::KeyFormat::OpenSSH)) {
    fuzz::CheckPublicRoundTrip(*pub, rsa::KeyFormat::OpenSSH);
  }
  return 0;
}
