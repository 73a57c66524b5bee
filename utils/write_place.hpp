// SPDX-License-Identifier: Apache-2.0
#pragma once

// Where a key file's path leads and whether the file may go there; not installed.

#include <sys/stat.h>

#include <string>

#include <quorvane/utils/file_descriptor.hpp>
#include <quorvane/utils/utils_internal.hpp>

namespace quorvane::utils::detail {

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const Identity&, const Identity&) = default;
};

inline Identity IdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino};
}

// The directory entry that a key path leads to.
struct Place {
  bool known = false;  // false: a name that stands for an open descriptor (/dev/stdout)
  FileDescriptor dir;  // O_PATH
  struct stat dirStat{};
  std::string name;
};

// The file at a key path, opened for writing exactly as it was checked.
struct Opened {
  FileDescriptor fd;
  struct stat st{};
  Place place;
  bool created = false;  // by this open
  bool fresh = false;  // to be replaced by a new file of the key's own mode, or not written at all
};

// Walks the path one component at a time on directory descriptors, following its symbolic
// links as the kernel does (at most 40) and holding every link and entry to the kernel's
// strictest rule for sticky directories that others may write to, whatever fs.protected_* says:
// a link, file, FIFO or socket there owned by neither this user nor the directory's owner is
// refused. Then opens the entry by its directory and name without following anything, and
// confirms that it is the entry checked; an absent name is created with O_EXCL (`exclusive`: a
// present one is refused). A name that keeps changing under the walk fails with EAGAIN.
// Errors: "open PATH: reason".
[[nodiscard]] Result<Opened> OpenChecked(const FileWrite& file);

// Whether the entry at `place` is the file `st` describes.
[[nodiscard]] bool Holds(const Place& place, const struct stat& st);

}  // namespace quorvane::utils::detail
