// SPDX-License-Identifier: Apache-2.0
#pragma once

// The key module's whole-file reading and writing; not installed.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include <quorvane/utils/error.hpp>
#include <quorvane/utils/secure.hpp>

namespace quorvane::utils {

// The most that ReadFile takes: a 16384-bit private key file is about 15 KB.
inline constexpr std::size_t kMaxFileSize = std::size_t{1} << 20;

// Reads the whole file, at most kMaxFileSize bytes; pipes and devices are read too. Errors:
// "open PATH: reason", "read PATH: reason", "read PATH: too large for a key file (over 1048576
// bytes)".
[[nodiscard]] Result<SecureBytes> ReadFile(const std::filesystem::path& path);

// One file of a set written together.
struct FileWrite {
  std::filesystem::path path;          // where, as the user gave it
  std::span<const std::uint8_t> data;  // the whole content
  mode_t mode;                         // of a new file, less the umask; owner only: a secret
  bool exclusive = false;              // a file already at the path is refused, as with O_EXCL
};

// Writes the files in order, each at the file its path leads to as the kernel opens it (itself,
// with O_CREAT and without O_TRUNC, so the kernel's rules on links, FIFOs and sticky
// directories apply; the tool resolves no link to write elsewhere). A file whose mode gives
// nothing to group or others is a secret: in a sticky directory that others may write to, a
// link, file, FIFO or socket there owned by neither this user nor the directory's owner is
// refused ("open PATH: Permission denied"), whatever the fs.protected_* settings say.
//
// A regular file that this user owns, whose group a new file may take and that has no ACL is
// replaced whole: written and synced in a new file in its directory with its group and mode,
// then, once every file of the set is ready, renamed over it, and the directory synced; the path
// holds its old content or all of the new one whatever happens. Any other file (another user's,
// a group this user is not in, an ACL, a directory that takes no new file, a device, a FIFO, a
// pipe) is written in place through the kernel's descriptor, truncated first if it is a regular
// file, and synced; its owner, group, mode and ACL stay as they were. A FIFO without a reader
// fails at once. A hard link elsewhere keeps the old content. When a file fails, the files
// before it are put in place, none after it is, and its error is returned; a file this call
// created is removed again and no temporary survives.
//
// Two calls on the same set of paths, from two threads or two processes, take turns on an open
// file description write lock on the first file (a read lock there, which only a reader of that
// file can take, is not waited for). Errors name the step and the path as given, never a
// temporary: "open keys/a: No such file or directory", "write keys/a: No space left on device".
[[nodiscard]] Result<void> WriteFiles(std::span<const FileWrite> files);

// WriteFiles of one file.
[[nodiscard]] Result<void> WriteFile(const std::filesystem::path& path,
                                     std::span<const std::uint8_t> data, mode_t mode);

// ReadLines's split over text already in memory: at every line feed, nothing trimmed; the
// views point into `text`.
[[nodiscard]] std::vector<std::string_view> SplitLines(std::string_view text);

}  // namespace quorvane::utils
