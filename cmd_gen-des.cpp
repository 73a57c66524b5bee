// SPDX-License-Identifier: Apache-2.0
#include <quorvane/crypto/des.hpp>

#include "commands.hpp"

namespace quorvane {

std::vector<cli::Option> gendesCommand::Options() {
  return {cli::TextOption(DESKey, "d", "des-key", "des-key", "DES key path")};
}

Result<void> gendesCommand::Execute(std::span<const std::string> /*args*/) {
  auto key = des::GenDESKey();
  if (!key) return std::unexpected(std::move(key.error()));
  return key->WriteTo(DESKey);
}

}  // namespace quorvane
