// SPDX-License-Identifier: Apache-2.0
#include <quorvane/cli/option.hpp>

namespace quorvane::cli {

std::string Option::DisplayName() const {
  std::string name;
  if (!shortName.empty()) {
    name += '-';
    name += shortName;
  }
  if (!longName.empty()) {
    if (!name.empty()) name += ", ";
    name += "--";
    name += longName;
  }
  return name;
}

}  // namespace quorvane::cli
