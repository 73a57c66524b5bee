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

// The root command: no options of its own, and nothing to run.
struct mainCommand : cli::Record {
  [[nodiscard]] Result<void> Execute(std::span<const std::string> /*args*/) override { return {}; }
};

struct gendesCommand : cli::Record {
  std::string DESKey;

  [[nodiscard]] std::vector<cli::Option> Options() override;
  [[nodiscard]] Result<void> Execute(std::span<const std::string> args) override;
};

struct genrsaCommand : cli::Record {
  std::string RSAPubKey;
  std::string RSAPrivKey;
  std::int64_t KeySize = 0;

  [[nodiscard]] std::vector<cli::Option> Options() override;
  [[nodiscard]] Result<void> Execute(std::span<const std::string> args) override;
};

// Every command of the tool, in registration order. A new command brings its option record
// above, a row here and its own source file (listed with the tool's sources in the build), and
// shows in the man page and in the top-level help that the end-to-end tests expect.
struct CommandEntry {
  std::string_view name;
  std::string_view shortDescription;
  std::string_view longDescription;
  std::unique_ptr<cli::Record> (*make)();  // a fresh, zero-filled option record
};

inline const CommandEntry kCommands[] = {
    {"gen-des", "Generate a TripleDES key", "Generate a TripleDES key",
     [] -> std::unique_ptr<cli::Record> { return std::make_unique<gendesCommand>(); }},
    {"gen-rsa", "Generate a RSA key pair", "Generate a RSA key pair",
     [] -> std::unique_ptr<cli::Record> { return std::make_unique<genrsaCommand>(); }},
};

// Registers every command of kCommands, in order. `wrap`, when given, stands between the
// parser and each record (the fuzzer stubs Execute with it).
[[nodiscard]] inline Result<void> RegisterCommands(
    cli::Parser& parser,
    std::unique_ptr<cli::Record> (*wrap)(std::unique_ptr<cli::Record>) = nullptr) {
  for (const auto& entry : kCommands) {
    auto record = entry.make();
    if (wrap != nullptr) record = wrap(std::move(record));
    if (auto added = parser.AddCommand(std::string(entry.name), std::string(entry.shortDescription),
                                       std::string(entry.longDescription), std::move(record));
        !added) {
      return added;
    }
  }
  return {};
}

}  // namespace quorvane
