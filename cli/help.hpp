// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <quorvane/cli/command.hpp>

namespace quorvane::cli {

struct HelpContext {
  std::string_view programName;
  const Command& root;
  std::span<const Command* const> commands;  // sorted by name
  const Command* command;                    // in effect, or null
  std::size_t width;                         // terminal columns
};

// The help screen for the command in effect (the root when there is none); every line ends
// with a line feed.
[[nodiscard]] std::string ComposeHelp(const HelpContext& context);

}  // namespace quorvane::cli
