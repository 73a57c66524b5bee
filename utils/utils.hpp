// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <quorvane/utils/error.hpp>
#include <quorvane/utils/export.hpp>
#include <quorvane/utils/secure.hpp>

/// Whole-file helpers shared by the key module.
namespace quorvane::utils {

/// The file's bytes split at every line feed: n line feeds give n + 1 lines. Nothing is trimmed.
/// The lines are plain strings that nobody wipes: read secret files with ReadFile and SplitLines.
[[nodiscard]] QUORVANE_EXPORT Result<std::vector<std::string>> ReadLines(
    const std::filesystem::path& path);

}  // namespace quorvane::utils
