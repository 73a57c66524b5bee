// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "secure.hpp"

// Whole-file helpers shared by the key module.
namespace quorvane::utils {

// Reads the whole file. Errors: "open PATH: reason" or "read PATH: reason".
[[nodiscard]] Result<SecureBytes> ReadFile(const std::filesystem::path& path);

// Creates the file with `mode` (the umask applies) or truncates it (it keeps its bits), writes
// every byte and closes it. Errors name the failing step and the path.
[[nodiscard]] Result<void> WriteFile(const std::filesystem::path& path,
                                     std::span<const std::uint8_t> data, mode_t mode);

// The file's bytes split at every line feed: n line feeds give n + 1 lines. Nothing is trimmed.
// The lines are plain strings that nobody wipes: read secret files with ReadFile and SplitLines.
[[nodiscard]] Result<std::vector<std::string>> ReadLines(const std::filesystem::path& path);

// The same split over text already in memory; the views point into `text`.
[[nodiscard]] std::vector<std::string_view> SplitLines(std::string_view text);

namespace detail {
// Test seam: the write(2) that WriteFile goes through.
using WriteFunction = ssize_t (*)(int fd, const void* data, std::size_t size);
[[nodiscard]] Result<void> WriteFileWith(const std::filesystem::path& path,
                                         std::span<const std::uint8_t> data, mode_t mode,
                                         WriteFunction write);
}  // namespace detail

}  // namespace quorvane::utils
