#pragma once

// The tool's commands: each an option record whose fields receive the command line's values.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/option.hpp"

namespace quorvane {

struct CommandInfo {
  std::string_view name;
  std::string_view shortDescription;
  std::string_view longDescription;
};

// The root command: no options of its own, and nothing to run.
struct mainCommand : cli::Record {
  [[nodiscard]] Result<void> Execute(std::span<const std::string> /*args*/) override { return {}; }
};

inline constexpr CommandInfo kGenDes{"gen-des", "Generate a TripleDES key",
                                     "Generate a TripleDES key"};

struct gendesCommand : cli::Record {
  std::string DESKey;

  [[nodiscard]] std::vector<cli::Option> Options() override;
  [[nodiscard]] Result<void> Execute(std::span<const std::string> args) override;
};

inline constexpr CommandInfo kGenRsa{"gen-rsa", "Generate a RSA key pair",
                                     "Generate a RSA key pair"};

struct genrsaCommand : cli::Record {
  std::string RSAPubKey;
  std::string RSAPrivKey;
  std::int64_t KeySize = 0;

  [[nodiscard]] std::vector<cli::Option> Options() override;
  [[nodiscard]] Result<void> Execute(std::span<const std::string> args) override;
};

}  // namespace quorvane
