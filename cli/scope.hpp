// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>
#include <vector>

#include <quorvane/cli/command.hpp>
#include <quorvane/cli/option.hpp>

// What parsing and completion share: the options in scope, and what an option word is.
namespace quorvane::cli {

// At least two characters, "-" then not "-"; or at least three, "--" then not "-".
[[nodiscard]] bool IsOptionWord(std::string_view word) noexcept;

// The first character of `letters` (one UTF-8 sequence, or one byte when it is not valid).
[[nodiscard]] std::string_view FirstLetter(std::string_view letters) noexcept;

// The root's options, and those of the command in effect once its word has been read.
class Scope {
 public:
  explicit Scope(const Command& root) noexcept : root_(&root) {}

  void Enter(const Command& command) noexcept { command_ = &command; }
  [[nodiscard]] const Command* CommandInEffect() const noexcept { return command_; }

  [[nodiscard]] const Option* FindLong(std::string_view name) const noexcept;
  [[nodiscard]] const Option* FindShort(std::string_view letter) const noexcept;
  // The root's options, then the command's.
  [[nodiscard]] std::vector<const Option*> Options() const;

 private:
  const Command* root_;
  const Command* command_ = nullptr;
};

}  // namespace quorvane::cli
