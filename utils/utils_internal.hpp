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

// Writes the files in order, each at the file its path leads to: the path is followed as the
// kernel follows it, one component and one link at a time on directory descriptors (at most 40
// links), and its last entry is opened by its directory and name without following anything, or
// created there with O_EXCL, and must be what was checked; the kernel still decides who may open
// or create it. In a sticky directory that others may write to, a link, file, FIFO or socket
// owned by neither this user nor the directory's owner, at the name or on the way, is refused
// ("open PATH: Permission denied") for every file, whatever the fs.protected_* settings say. A
// name that keeps changing under the walk fails with "open PATH: Resource temporarily
// unavailable"; an exclusive file whose name is taken (even by a link) with "open PATH: File
// exists".
//
// A regular file that this user owns, whose group a new file may take and that has no ACL is
// replaced whole: written and synced in a new file in its directory with its group and mode,
// then, once every file of the set is ready, renamed over it, and the directory synced; the path
// holds its old content or all of the new one whatever happens. A key file with more than one
// link in a sticky directory is replaced by a new file of the key's own mode instead, or refused
// ("Permission denied") where it cannot be replaced; a file mounted over the name is written in
// place. Content beyond RLIMIT_FSIZE fails before anything is written ("write PATH: File too
// large"). Any other file (another user's, a group this user is not in, an ACL, a directory that
// takes no new file or lets none go, a device, a FIFO, a pipe) is written in place through its
// descriptor, truncated first if it is a regular file, and synced; its owner, group, mode and
// ACL stay as they were. A FIFO without a reader fails at once. A replaced file gets the new
// content at the named path only (another hard link keeps the old); a file written in place
// changes for all its links. When a file fails, the files before it are put in place, none after
// it is, and its error is returned; a file this call created is removed again, and a temporary
// that held the content is emptied before it is removed. Memory running out is such a failure
// ("write PATH: Cannot allocate memory"); past the first rename nothing allocates, so a file put
// in place is never reported as failed.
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
