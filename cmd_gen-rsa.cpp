// SPDX-License-Identifier: Apache-2.0
#include <quorvane/crypto/rsa.hpp>

#include "commands.hpp"

namespace quorvane {

std::vector<cli::Option> genrsaCommand::Options() {
  return {
      cli::TextOption(RSAPubKey, "p", "rsa-pub-key", "rsa-key.pub", "RSA public key path"),
      cli::TextOption(RSAPrivKey, "k", "rsa-priv-key", "rsa-key", "RSA private key path"),
      cli::IntOption(KeySize, "s", "key-size", "1024", "RSA key size"),
  };
}

Result<void> genrsaCommand::Execute(std::span<const std::string> /*args*/) {
  // The size goes on unchanged: the key module refuses what it cannot serve.
  auto key = rsa::GenRSAKeys(KeySize);
  if (!key) return std::unexpected(std::move(key.error()));
  return key->WriteTo(RSAPubKey, RSAPrivKey);
}

}  // namespace quorvane
