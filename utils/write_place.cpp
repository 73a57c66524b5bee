// SPDX-License-Identifier: Apache-2.0
// Where a key file's path leads, found on descriptors so that what is checked is what is opened:
// each component is looked at in the directory already reached, and each symbolic link followed
// by reading it there, as the kernel would, until the last entry, which is opened by its
// directory and name with O_NOFOLLOW (or created with O_EXCL) and compared with what was seen.

#include <quorvane/utils/write_place.hpp>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <quorvane/utils/system_error.hpp>

namespace quorvane::utils::detail {

namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit on a path's symbolic links
constexpr int kAttempts = 8;

constexpr int kWriteFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A sticky directory that others may write to (everyone, or its group).
bool stickyShared(const struct stat& dir) {
  return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The kernel's strictest rule there (fs.protected_symlinks, protected_regular and
// protected_fifos at 2): a link, file, FIFO or socket is followed or opened only by its owner or
// the directory's owner.
bool plantedInSticky(const struct stat& dir, const struct stat& entry) {
  if (!stickyShared(dir)) return false;
  const mode_t type = entry.st_mode & S_IFMT;
  if (type != S_IFLNK && type != S_IFREG && type != S_IFIFO && type != S_IFSOCK) return false;
  return entry.st_uid != ::geteuid() && entry.st_uid != dir.st_uid;
}

// Names there stand for open descriptors (/dev/stdout, /dev/fd/N): their links are the
// kernel's, followed by the kernel, and only writing through them reaches what they hold.
bool onProcfs(int dir) {
  struct statfs fs{};
  return ::fstatfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The walk's position: a directory, and the components still to go, the next one last.
struct Walk {
  FileDescriptor dir;
  struct stat dirStat{};
  std::vector<std::string> pending;
  int links = 0;
};

// Puts `path`'s components before those still to go; an absolute path starts again at the root.
// A path that ends in "/" must name a directory: "." stands for that.
int push(Walk& walk, std::string_view path) {
  if (path.starts_with('/')) {
    walk.dir = FileDescriptor(OpenAtRetrying(AT_FDCWD, "/", O_PATH | O_DIRECTORY));
    if (!walk.dir.valid() || ::fstat(walk.dir.get(), &walk.dirStat) != 0) return errno;
  }
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (path.ends_with('/')) parts.emplace_back(".");
  for (auto part = parts.rbegin(); part != parts.rend(); ++part)
    walk.pending.emplace_back(*part);
  return 0;
}

// Enters the directory `name` of the walk's directory, as it was seen (`seen`: its stat, or
// nothing for a procfs link, which the kernel follows).
int enter(Walk& walk, const char* name, const struct stat* seen) {
  const int flags = O_PATH | O_DIRECTORY | (seen != nullptr ? O_NOFOLLOW : 0);
  FileDescriptor next(OpenAtRetrying(walk.dir.get(), name, flags));
  struct stat st{};
  if (!next.valid() || ::fstat(next.get(), &st) != 0) return errno;
  if (seen != nullptr && IdentityOf(st) != IdentityOf(*seen)) return EAGAIN;
  walk.dir = std::move(next);
  walk.dirStat = st;
  return 0;
}

struct Retry {};
using Step = std::variant<Opened, int, Retry>;  // opened, failed with errno, or start again

// Opens what the walk's last component names: `seen` as found, or created where absent.
Step openLast(const FileWrite& file, Walk& walk, const std::string& name, const struct stat* seen) {
  Opened opened;
  int fd;
  if (seen == nullptr) {
    fd = OpenAtRetrying(walk.dir.get(), name.c_str(), kWriteFlags | O_CREAT | O_EXCL | O_NOFOLLOW,
                        file.mode);
    // Something took the name since it was looked at: look again.
    if (fd < 0) return errno == EEXIST && !file.exclusive ? Step(Retry{}) : Step(errno);
    opened.created = true;
  } else {
    if (S_ISDIR(seen->st_mode)) return EISDIR;
    if (plantedInSticky(walk.dirStat, *seen)) return EACCES;
    if (file.exclusive) return EEXIST;
    // Another name of the file may be someone else's way to it (a hard link planted where
    // fs.protected_hardlinks is off), or lead to a file the user keeps elsewhere: a key goes
    // into a new file of its own there, never into that file.
    if (S_ISREG(seen->st_mode) && seen->st_nlink > 1 && stickyShared(walk.dirStat)) {
      if (seen->st_uid != ::geteuid()) return EACCES;
      opened.fresh = true;
    }
    fd = OpenAtRetrying(walk.dir.get(), name.c_str(), kWriteFlags | O_NOFOLLOW);
    // Gone, or a link now: the name changed since it was looked at.
    if (fd < 0) return errno == ENOENT || errno == ELOOP ? Step(Retry{}) : Step(errno);
  }
  opened.fd = FileDescriptor(fd);
  if (::fstat(fd, &opened.st) != 0) return errno;
  // What was opened must be what was checked. Anything else was put there meanwhile (another
  // writer's rename, or someone else's file): it is let go unwritten and the path looked at again.
  if (seen != nullptr && IdentityOf(opened.st) != IdentityOf(*seen)) return Retry{};
  if (!S_ISREG(opened.st.st_mode) && ClearNonBlocking(fd) != 0) return errno;
  opened.place.known = true;
  opened.place.dir = std::move(walk.dir);
  opened.place.dirStat = walk.dirStat;
  opened.place.name = name;
  return opened;
}

// A descriptor's name in /proc, opened by the kernel: never created, and written in place.
Step openThroughProcfs(Walk& walk, const std::string& name) {
  Opened opened;
  opened.fd = FileDescriptor(OpenAtRetrying(walk.dir.get(), name.c_str(), kWriteFlags));
  if (!opened.fd.valid() || ::fstat(opened.fd.get(), &opened.st) != 0) return errno;
  if (!S_ISREG(opened.st.st_mode) && ClearNonBlocking(opened.fd.get()) != 0) return errno;
  return opened;
}

Step walkOnce(const FileWrite& file) {
  Walk walk;
  walk.dir = FileDescriptor(OpenAtRetrying(AT_FDCWD, ".", O_PATH | O_DIRECTORY));
  if (!walk.dir.valid() || ::fstat(walk.dir.get(), &walk.dirStat) != 0) return errno;
  if (file.path.empty()) return ENOENT;
  if (const int failed = push(walk, file.path.native()); failed != 0) return failed;
  while (!walk.pending.empty()) {
    const std::string name = std::move(walk.pending.back());
    walk.pending.pop_back();
    const bool last = walk.pending.empty();
    if (name == "." || name == "..") {
      if (last) return EISDIR;
      if (name == ".") continue;
      if (const int failed = enter(walk, "..", nullptr); failed != 0) return failed;
      continue;
    }
    struct stat entry{};
    if (::fstatat(walk.dir.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && last) return openLast(file, walk, name, nullptr);
      return errno;
    }
    if (S_ISLNK(entry.st_mode)) {
      if (plantedInSticky(walk.dirStat, entry)) return EACCES;
      if (last && file.exclusive) return EEXIST;  // O_EXCL follows no link either
      if (onProcfs(walk.dir.get())) {
        if (last) return openThroughProcfs(walk, name);
        if (const int failed = enter(walk, name.c_str(), nullptr); failed != 0) return failed;
        continue;
      }
      if (++walk.links > kMaxLinks) return ELOOP;
      std::array<char, PATH_MAX> target{};
      const ssize_t n = ::readlinkat(walk.dir.get(), name.c_str(), target.data(), target.size());
      if (n < 0) return errno == EINVAL ? Step(Retry{}) : Step(errno);  // EINVAL: no link now
      if (static_cast<std::size_t>(n) == target.size()) return ENAMETOOLONG;
      if (n == 0) return ENOENT;
      const std::string_view to(target.data(), static_cast<std::size_t>(n));
      if (const int failed = push(walk, to); failed != 0) return failed;
      continue;
    }
    if (last) return openLast(file, walk, name, &entry);
    if (!S_ISDIR(entry.st_mode)) return ENOTDIR;
    const int failed = enter(walk, name.c_str(), &entry);
    if (failed == EAGAIN) return Retry{};  // another directory there now
    if (failed != 0) return failed;
  }
  return EISDIR;  // the path ended at a directory ("/")
}

}  // namespace

Result<Opened> OpenChecked(const FileWrite& file) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Step step = walkOnce(file);
    if (auto* opened = std::get_if<Opened>(&step)) return std::move(*opened);
    if (const int* failed = std::get_if<int>(&step)) {
      return std::unexpected(SystemError("open", file.path, *failed));
    }
  }
  return std::unexpected(SystemError("open", file.path, EAGAIN));
}

bool Holds(const Place& place, const struct stat& st) {
  struct stat now{};
  return place.known &&
         ::fstatat(place.dir.get(), place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         IdentityOf(now) == IdentityOf(st);
}

}  // namespace quorvane::utils::detail
