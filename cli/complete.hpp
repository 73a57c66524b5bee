// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <span>
#include <string>

#include <quorvane/cli/command.hpp>

namespace quorvane::cli {

// The completion candidates for the last of `words`, one per line in byte order; with
// `verbose` and more than one candidate, descriptions follow after "  # ".
[[nodiscard]] std::string Complete(const Command& root, std::span<const Command* const> commands,
                                   std::span<const std::string> words, bool verbose);

}  // namespace quorvane::cli
