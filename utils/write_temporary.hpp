// SPDX-License-Identifier: Apache-2.0
#pragma once

// The new file that replaces a key file: its name, where it is made, and the ownership it takes
// from the old file; not installed.

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <quorvane/utils/error.hpp>
#include <quorvane/utils/file_descriptor.hpp>
#include <quorvane/utils/write_place.hpp>

namespace quorvane::utils::detail {

// The file's access ACL as stored, empty when it has none (or its file system has no ACLs);
// nothing when it cannot be read.
[[nodiscard]] std::optional<std::vector<char>> AclOf(int fd);

// ".NAME.quorvane-new-XXXXXXXXXXXXXXXX": hidden, and says what it is. Made without allocating,
// since it may be needed after the first file was put in place.
struct TemporaryName {
  std::array<char, 200> text{};
  [[nodiscard]] const char* c_str() const noexcept { return text.data(); }
};

[[nodiscard]] TemporaryName TemporaryNameFor(const std::string& name) noexcept;

// A temporary in the directory of `place`, owner only until it takes the old file's group and
// mode: unnamed (O_TMPFILE) where it can be, so that a kill leaves nothing behind. An unnamed
// file is given its name through /proc, so without /proc the temporary is named from the start
// (`named`). Made with `mode` (less the umask). 0, or why it could not be made.
[[nodiscard]] int MakeTemporary(const Place& place, mode_t mode, FileDescriptor& fd,
                                std::optional<TemporaryName>& named);

// Gives the temporary the group, mode and ACL of the file it replaces, before anything is
// written into it. False when it cannot have exactly those: a group this user is not in, or an
// ACL other than the old file's (a directory's default ACL gives new files one).
[[nodiscard]] Result<bool> MatchOwnership(int fd, const struct stat& old,
                                          const std::vector<char>& oldAcl,
                                          const std::filesystem::path& shown);

// A directory where names may be added but none replaced or removed (chattr +a, +i): a
// temporary put there could never go again.
// `dir`: the directory opened for reading.
[[nodiscard]] bool AppendOnly(int dir);

}  // namespace quorvane::utils::detail
