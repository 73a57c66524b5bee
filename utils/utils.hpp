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

/// The most that ReadFile takes: a 16384-bit private key file is about 15 KB.
inline constexpr std::size_t kMaxFileSize = std::size_t{1} << 20;

/// Reads the whole file, at most kMaxFileSize bytes; pipes and devices are read too. Errors:
/// "open PATH: reason", "read PATH: reason", "read PATH: too large for a key file (over 1048576
/// bytes)".
[[nodiscard]] QUORVANE_EXPORT Result<SecureBytes> ReadFile(const std::filesystem::path& path);

/// One file of a set written together.
struct FileWrite {
  std::filesystem::path path;          ///< where, as the user gave it
  std::span<const std::uint8_t> data;  ///< the whole content
  mode_t mode;                         ///< of a new file; the umask applies
};

/// Writes the files in order, so that each path holds its old content or the whole new one
/// whatever happens: each is written and synced under a temporary name beside it, and only when
/// all are does each, in order, take the place of its path (keeping the replaced file's bits and,
/// where the process may, its owner). A symbolic link is followed and stays; a device, a FIFO or
/// a path in a directory that takes no new file is written in place as a plain rewrite. When a
/// file fails, the files before it are put in place, none after it is, and its error is
/// returned; no temporary survives. Two calls on the same set of paths, from two threads or two
/// processes, take turns (an advisory lock on the first file's directory). Errors name the
/// step and the path as given: "open keys/a: No such file or directory".
[[nodiscard]] QUORVANE_EXPORT Result<void> WriteFiles(std::span<const FileWrite> files);

/// WriteFiles of one file.
[[nodiscard]] QUORVANE_EXPORT Result<void> WriteFile(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> data,
                                                     mode_t mode);

/// The file's bytes split at every line feed: n line feeds give n + 1 lines. Nothing is trimmed.
/// The lines are plain strings that nobody wipes: read secret files with ReadFile and SplitLines.
[[nodiscard]] QUORVANE_EXPORT Result<std::vector<std::string>> ReadLines(
    const std::filesystem::path& path);

/// The same split over text already in memory; the views point into `text`.
[[nodiscard]] QUORVANE_EXPORT std::vector<std::string_view> SplitLines(std::string_view text);

}  // namespace quorvane::utils
