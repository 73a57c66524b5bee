// SPDX-License-Identifier: Apache-2.0
// Key files are replaced, not rewritten: each is written whole to a new file beside it, synced,
// and renamed over its path, so a path holds its old content or all of the new one whatever
// happens (a full disk, a kill, a second writer). Paths that cannot be replaced that way
// (devices, FIFOs, a directory that takes no new file) are written in place.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <quorvane/utils/file_descriptor.hpp>
#include <quorvane/utils/system_error.hpp>
#include <quorvane/utils/utils.hpp>
#include <quorvane/utils/write_internal.hpp>

namespace quorvane::utils {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path's symbolic links
constexpr std::chrono::seconds kLockPatience{10};

using detail::FileDescriptor;
using detail::OpenRetrying;

int fsyncRetrying(int fd) {
  int status;
  do {
    status = ::fsync(fd);
  } while (status != 0 && errno == EINTR);
  return status;
}

[[nodiscard]] Result<void> writeAll(int fd, std::span<const std::uint8_t> data,
                                    const std::filesystem::path& shown,
                                    const detail::WriteFunction& write) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError("write", shown, errno));
    }
    // A file that accepts nothing is full; never report a short file as written.
    if (n == 0) return std::unexpected(SystemError("write", shown, ENOSPC));
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Created with `mode` (the umask applies) or truncated (it keeps its bits), then written.
[[nodiscard]] Result<void> writeInPlace(const FileWrite& file, const detail::WriteFunction& write) {
  FileDescriptor fd(OpenRetrying(file.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, file.mode));
  if (fd.get() < 0) return std::unexpected(SystemError("open", file.path, errno));
  if (auto written = writeAll(fd.get(), file.data, file.path, write); !written) return written;
  if (fd.Close() != 0) return std::unexpected(SystemError("close", file.path, errno));
  return {};
}

// Names under /proc stand for open descriptors (/dev/stdout, /dev/fd/N): only writing through
// them reaches what the descriptor holds.
bool isDescriptorName(const std::filesystem::path& path) {
  const std::string_view name = path.native();
  return name.starts_with("/proc/") || name.starts_with("/dev/fd/");
}

// The name whose content `path` shows, after its symbolic links; a dangling link gives the name
// it points to, which writing through the link would create. Empty after too many links, or
// for a descriptor's name.
std::filesystem::path followLinks(std::filesystem::path path) {
  for (int i = 0; i < kMaxLinks; ++i) {
    if (isDescriptorName(path)) return {};
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::array<char, PATH_MAX> target{};
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) == target.size()) return {};
    const std::filesystem::path next(std::string(target.data(), static_cast<std::size_t>(n)));
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return {};
}

std::filesystem::path directoryOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// ".NAME.quorvane-new-XXXXXXXXXXXXXXXX" beside `target`: hidden, and says what it is.
std::filesystem::path temporaryName(const std::filesystem::path& target) {
  std::uint64_t nonce = 0;
  if (::getrandom(&nonce, sizeof nonce, 0) != sizeof nonce) {
    nonce = static_cast<std::uint64_t>(::getpid()) << 32 ^
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  std::string name(1, '.');
  name += target.filename().native().substr(0, 160);
  name += ".quorvane-new-";
  std::array<char, 17> hex{};
  std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(nonce));
  name += hex.data();
  return directoryOf(target) / name;
}

// One file on its way: written and synced in a new file beside its path (or to be written in
// place), not yet at its path. The new file is unnamed while it is written where the file
// system allows it (O_TMPFILE), so a kill leaves nothing behind; otherwise it has a temporary
// name, removed on every way out but the one that puts it in place.
class Staged {
 public:
  static Staged InPlace(const FileWrite& file) { return Staged(file, {}, FileDescriptor(), {}); }
  Staged(FileWrite file, std::filesystem::path target, FileDescriptor fd,
         std::filesystem::path named)
      : file_(std::move(file)),
        target_(std::move(target)),
        fd_(std::move(fd)),
        named_(std::move(named)) {}
  Staged(Staged&& other) noexcept
      : file_(std::move(other.file_)),
        target_(std::move(other.target_)),
        fd_(std::move(other.fd_)),
        named_(std::exchange(other.named_, {})) {}
  Staged& operator=(Staged&&) = delete;
  ~Staged() {
    if (!named_.empty()) ::unlink(named_.c_str());
  }

  [[nodiscard]] bool inPlace() const noexcept { return target_.empty(); }
  [[nodiscard]] const std::filesystem::path& target() const noexcept { return target_; }
  [[nodiscard]] const FileWrite& file() const noexcept { return file_; }

  // Writes the content and syncs it.
  [[nodiscard]] Result<void> Fill(const detail::WriteFunction& write);
  // Puts the file at its path: renamed over it, or written in place. The directory is synced
  // by the caller once every file is in place.
  [[nodiscard]] Result<void> Commit(const detail::WriteFunction& write);

 private:
  [[nodiscard]] Result<void> name();

  FileWrite file_;
  std::filesystem::path target_;  // empty: written in place at commit
  FileDescriptor fd_;
  std::filesystem::path named_;  // the temporary name, while there is one
};

Result<void> Staged::Fill(const detail::WriteFunction& write) {
  if (inPlace()) return {};
  if (auto written = writeAll(fd_.get(), file_.data, file_.path, write); !written) return written;
  if (fsyncRetrying(fd_.get()) != 0) return std::unexpected(SystemError("sync", file_.path, errno));
  return {};
}

// Gives an unnamed file its temporary name, for the rename.
Result<void> Staged::name() {
  if (!named_.empty()) return {};
  const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto candidate = temporaryName(target_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      named_ = std::move(candidate);
      return {};
    }
    if (errno != EEXIST) break;
  }
  return std::unexpected(SystemError("rename", file_.path, errno));
}

// The bits and owner of the file being replaced are read now rather than when the write began,
// so that a path given twice ends with the bits of the file put there first.
Result<void> Staged::Commit(const detail::WriteFunction& write) {
  if (inPlace()) return writeInPlace(file_, write);
  struct stat created{};
  struct stat old{};
  if (::fstat(fd_.get(), &created) == 0 && ::stat(target_.c_str(), &old) == 0 &&
      S_ISREG(old.st_mode)) {
    // Only a privileged process may give a file away; anyone else makes it their own, which
    // is no failure.
    if ((old.st_uid != created.st_uid || old.st_gid != created.st_gid) &&
        ::fchown(fd_.get(), old.st_uid, old.st_gid) != 0 && errno != EPERM) {
      return std::unexpected(SystemError("chown", file_.path, errno));
    }
    if ((old.st_mode & 07777) != (created.st_mode & 07777)) {
      if (::fchmod(fd_.get(), old.st_mode & 07777) != 0) {
        return std::unexpected(SystemError("chmod", file_.path, errno));
      }
      if (fsyncRetrying(fd_.get()) != 0) {
        return std::unexpected(SystemError("sync", file_.path, errno));
      }
    }
  }
  if (auto named = name(); !named) return named;
  if (::rename(named_.c_str(), target_.c_str()) != 0) {
    return std::unexpected(SystemError("rename", file_.path, errno));
  }
  named_.clear();
  if (fd_.Close() != 0) return std::unexpected(SystemError("close", file_.path, errno));
  return {};
}

// Makes the renames of `staged` durable: each directory that received a file is synced once.
[[nodiscard]] Result<void> syncDirectories(std::span<const Staged> staged) {
  std::vector<std::filesystem::path> synced;
  for (const auto& one : staged) {
    if (one.inPlace()) continue;
    auto dir = directoryOf(one.target());
    if (std::ranges::find(synced, dir) != synced.end()) continue;
    FileDescriptor fd(OpenRetrying(dir.c_str(), O_RDONLY | O_DIRECTORY));
    // A directory that cannot be opened for reading cannot be synced either; EINVAL: a file
    // system without directory sync.
    if (fd.get() >= 0 && fsyncRetrying(fd.get()) != 0 && errno != EINVAL) {
      return std::unexpected(SystemError("sync", one.file().path, errno));
    }
    synced.push_back(std::move(dir));
  }
  return {};
}

[[nodiscard]] Result<Staged> stage(const FileWrite& file, const detail::WriteFunction& write) {
  struct stat st{};
  const bool exists = ::stat(file.path.c_str(), &st) == 0;
  // Never replace a device, a FIFO, a pipe or a directory with a regular file.
  if (exists && !S_ISREG(st.st_mode)) return Staged::InPlace(file);
  const std::filesystem::path target = followLinks(file.path);
  const auto name = target.filename().native();
  if (target.empty() || name.empty() || name == "." || name == "..") return Staged::InPlace(file);

  // Created with the new-file mode, less the umask: the kernel applies it, with no
  // process-wide umask(2) round trip.
  const auto dir = directoryOf(target);
  FileDescriptor fd(OpenRetrying(dir.c_str(), O_WRONLY | O_TMPFILE, file.mode));
  std::filesystem::path named;
  if (fd.get() < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    for (int attempt = 0; attempt < 8 && fd.get() < 0; ++attempt) {
      named = temporaryName(target);
      fd = FileDescriptor(
          OpenRetrying(named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, file.mode));
      if (fd.get() < 0 && errno != EEXIST) break;
    }
  }
  if (fd.get() < 0) {
    const int reason = errno;
    // A directory that takes no new file may still hold a writable key file: as before.
    if (exists && (reason == EACCES || reason == EPERM || reason == EROFS)) {
      return Staged::InPlace(file);
    }
    return std::unexpected(SystemError("open", file.path, reason));
  }
  Staged staged(file, target, std::move(fd), std::move(named));
  if (auto filled = staged.Fill(write); !filled) return std::unexpected(std::move(filled.error()));
  return staged;
}

// Holds an advisory lock on a directory while a set of files in it is replaced, so that two
// writers of the same pair take turns instead of interleaving their renames.
class DirectoryLock {
 public:
  [[nodiscard]] static Result<DirectoryLock> Take(const FileWrite& file) {
    const std::filesystem::path target = followLinks(file.path);
    FileDescriptor dir(OpenRetrying(directoryOf(target.empty() ? file.path : target).c_str(),
                                    O_RDONLY | O_DIRECTORY));
    // No directory to lock: the write itself reports why, or goes in place as before.
    if (dir.get() < 0) return DirectoryLock(FileDescriptor());
    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    while (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) {
      const int reason = errno;
      if (reason == EINTR) continue;
      // A file system without locks still takes the files, as it did before there was a lock.
      if (reason == ENOLCK || reason == EOPNOTSUPP || reason == EINVAL) {
        return DirectoryLock(FileDescriptor());
      }
      if (reason != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
        return std::unexpected(SystemError("lock", file.path, reason));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return DirectoryLock(std::move(dir));
  }

 private:
  explicit DirectoryLock(FileDescriptor dir) noexcept : dir_(std::move(dir)) {}
  FileDescriptor dir_;  // closing it releases the lock
};

}  // namespace

namespace detail {

Result<void> WriteFilesWith(std::span<const FileWrite> files, const WriteFunction& write) {
  if (files.empty()) return {};
  std::optional<DirectoryLock> lock;
  if (files.size() > 1) {
    auto taken = DirectoryLock::Take(files.front());
    if (!taken) return std::unexpected(std::move(taken.error()));
    lock.emplace(std::move(*taken));
  }
  // Every file is written and synced before the first rename: a failure or a kill up to there
  // leaves every path as it was.
  std::vector<Staged> staged;
  staged.reserve(files.size());
  std::optional<Error> failed;
  for (const auto& file : files) {
    auto one = stage(file, write);
    if (!one) {
      failed = std::move(one.error());
      break;
    }
    staged.push_back(std::move(*one));
  }
  for (auto& one : staged) {
    if (auto committed = one.Commit(write); !committed) return committed;
  }
  // The renames follow one another closely; the directories are synced after the last.
  if (auto synced = syncDirectories(staged); !synced) return synced;
  if (failed) return std::unexpected(std::move(*failed));
  return {};
}

}  // namespace detail

Result<void> WriteFiles(std::span<const FileWrite> files) {
  return detail::WriteFilesWith(files, ::write);
}

Result<void> WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                       mode_t mode) {
  const FileWrite file{path, data, mode};
  return WriteFiles({&file, 1});
}

}  // namespace quorvane::utils
