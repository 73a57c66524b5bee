// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <quorvane/utils/error.hpp>
#include <quorvane/utils/export.hpp>

/// The whole-file line reader.
namespace quorvane::utils {

/// The file's bytes split at every line feed: n line feeds give n + 1 lines. Nothing is trimmed.
/// At most 1 MiB is read. The lines are plain strings that nobody wipes: a private key file is
/// read by LoadRSAKeys, whose copies are wiped.
[[nodiscard]] QUORVANE_EXPORT Result<std::vector<std::string>> ReadLines(
    const std::filesystem::path& path);

}  // namespace quorvane::utils
