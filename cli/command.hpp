// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <quorvane/cli/option.hpp>

namespace quorvane::cli {

// A command as registered, with its option record and the options in scope once its word has
// been read.
struct Command {
  std::string name;
  std::string shortDescription;
  std::string longDescription;
  std::unique_ptr<Record> record;
  std::vector<Option> options;  // the record's, then the built-in help option

  [[nodiscard]] bool HasOwnOptions() const noexcept;  // any besides the help option
};

// The built-in help option, in scope at the root and in every command.
[[nodiscard]] Option HelpOption();
[[nodiscard]] bool IsHelp(const Option& option) noexcept;

}  // namespace quorvane::cli
