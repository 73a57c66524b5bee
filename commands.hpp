// SPDX-License-Identifier: Apache-2.0
#pragma once

// The tool's commands: each an option record whose fields receive the command line's values.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <quorvane/cli/option.hpp>
#include <quorvane/cli/parser.hpp>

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

// Registers "gen-des", then "gen-rsa", each over a fresh record. The fuzzer passes records
// whose Execute is stubbed.
template <class GenDes = gendesCommand, class GenRsa = genrsaCommand>
void RegisterCommands(cli::Parser& parser) {
  auto add = [&parser](const CommandInfo& info, std::unique_ptr<cli::Record> record) {
    parser.AddCommand(std::string(info.name), std::string(info.shortDescription),
                      std::string(info.longDescription), std::move(record));
  };
  auto gendesCommandArgs = std::make_unique<GenDes>();
  add(kGenDes, std::move(gendesCommandArgs));
  auto genrsaCommandArgs = std::make_unique<GenRsa>();
  add(kGenRsa, std::move(genrsaCommandArgs));
}

}  // namespace quorvane
