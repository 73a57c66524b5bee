// SPDX-License-Identifier: Apache-2.0
#include <quorvane/cli/command.hpp>

namespace quorvane::cli {

Option HelpOption() {
  return {"h", "help", std::nullopt, "Show this help message"};
}

bool IsHelp(const Option& option) noexcept {
  return option.Type() == ValueType::Flag && option.longName == "help";
}

bool Command::HasOwnOptions() const noexcept {
  for (const auto& option : options) {
    if (!IsHelp(option)) return true;
  }
  return false;
}

}  // namespace quorvane::cli
