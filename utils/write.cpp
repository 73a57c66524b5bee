// SPDX-License-Identifier: Apache-2.0
// Key files go where the kernel says their paths lead, and to nobody the old file did not
// already trust. Each path is opened by the kernel, with O_CREAT (so that its rules on links,
// FIFOs and files in sticky directories apply), and what happens next is decided from that
// descriptor: a regular file that this user owns, whose group, mode and ACL a new file can carry
// exactly, is replaced whole (written and synced beside it, renamed over it, the directory
// synced), so the path holds its old content or all of the new one whatever happens; anything
// else is written in place through the descriptor. Secret files also get the kernel's
// sticky-directory rules whatever the fs.protected_* sysctls say.

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <quorvane/utils/file_descriptor.hpp>
#include <quorvane/utils/system_error.hpp>
#include <quorvane/utils/utils_internal.hpp>
#include <quorvane/utils/write_internal.hpp>

namespace quorvane::utils {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path's symbolic links
constexpr int kAttempts = 8;
constexpr std::chrono::seconds kLockPatience{10};

using detail::FileDescriptor;
using detail::OpenAtRetrying;
using detail::OpenRetrying;

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const Identity&, const Identity&) = default;
};

Identity identityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino};
}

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

// Readable by its owner alone: a file that holds a secret.
bool isSecret(const FileWrite& file) {
  return (file.mode & 077) == 0;
}

// The kernel's strictest rule for a sticky directory that others may write to (everyone, or
// its group: fs.protected_symlinks, protected_regular and protected_fifos at 2): a link, file,
// FIFO or socket there is followed or opened only by its owner or the directory's owner.
bool plantedInSticky(const struct stat& dir, const struct stat& entry) {
  if ((dir.st_mode & S_ISVTX) == 0 || (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
  const mode_t type = entry.st_mode & S_IFMT;
  if (type != S_IFLNK && type != S_IFREG && type != S_IFIFO && type != S_IFSOCK) return false;
  return entry.st_uid != ::geteuid() && entry.st_uid != dir.st_uid;
}

// Names there stand for open descriptors (/dev/stdout, /dev/fd/N): only writing through them
// reaches what the descriptor holds.
bool onProcfs(int dir) {
  struct statfs fs{};
  return ::fstatfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// A directory to work in; search permission alone still serves, except for a sync.
FileDescriptor openDirectory(int at, const char* path, bool& pathOnly) {
  FileDescriptor dir(OpenAtRetrying(at, path, O_RDONLY | O_DIRECTORY));
  pathOnly = false;
  if (!dir.valid() && errno == EACCES) {
    dir = FileDescriptor(OpenAtRetrying(at, path, O_PATH | O_DIRECTORY));
    pathOnly = true;
  }
  return dir;
}

// A path's directory part and last component, or nothing when the last component names no
// entry of its own ("a/", ".", "..").
std::optional<std::pair<std::filesystem::path, std::string>> splitName(
    const std::filesystem::path& path) {
  std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::pair{path.parent_path(), std::move(name)};
}

// The directory entry that a path's last component leads to, through its symbolic links.
struct Place {
  bool known = false;  // false: the path leads nowhere this can name
  FileDescriptor dir;
  bool pathOnly = false;
  struct stat dirStat{};
  std::string name;
  bool ownName = true;  // the path's own last component, no link on the way
  bool present = false;
};

// Finds the entry hop by hop, applying the sticky-directory rule at each hop for a secret file
// (before any open, which could create a dangling link's target). Nothing when the path leads
// somewhere this cannot name (through /proc, past too many links, into a missing directory):
// the file is then written in place, if the kernel opens it at all.
Result<Place> locate(const FileWrite& file) {
  auto split = splitName(file.path);
  if (!split) return Place{};
  Place place;
  place.dir =
      openDirectory(AT_FDCWD, split->first.empty() ? "." : split->first.c_str(), place.pathOnly);
  place.name = std::move(split->second);
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    if (!place.dir.valid() || ::fstat(place.dir.get(), &place.dirStat) != 0 ||
        onProcfs(place.dir.get())) {
      return Place{};
    }
    struct stat entry{};
    if (::fstatat(place.dir.get(), place.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return Place{};
      place.known = true;
      return place;
    }
    if (isSecret(file) && plantedInSticky(place.dirStat, entry)) {
      return std::unexpected(SystemError("open", file.path, EACCES));
    }
    if (!S_ISLNK(entry.st_mode)) {
      place.present = true;
      place.known = true;
      return place;
    }
    std::array<char, PATH_MAX> target{};
    const ssize_t n =
        ::readlinkat(place.dir.get(), place.name.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) == target.size()) return Place{};
    auto next = splitName(std::string(target.data(), static_cast<std::size_t>(n)));
    if (!next) return Place{};
    if (!next->first.empty()) {
      place.dir = openDirectory(place.dir.get(), next->first.c_str(), place.pathOnly);
    }
    place.name = std::move(next->second);
    place.ownName = false;
  }
  return Place{};
}

// Whether the entry at `place` is the file `st` describes.
bool holds(const Place& place, const struct stat& st) {
  struct stat now{};
  return ::fstatat(place.dir.get(), place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         identityOf(now) == identityOf(st);
}

// The user's path as the kernel opened it.
struct Opened {
  FileDescriptor fd;
  struct stat st{};
  Place place;           // where the file is named
  bool created = false;  // by this open
};

[[nodiscard]] Result<Opened> openPath(const FileWrite& file) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_NONBLOCK;
  for (int attempt = 1;; ++attempt) {
    auto located = locate(file);
    if (!located) return std::unexpected(std::move(located.error()));
    Opened opened;
    opened.place = std::move(*located);
    int fd = -1;
    // A new name is created exclusively, so that a failure can take back what this run made.
    if (opened.place.known && opened.place.ownName && !opened.place.present) {
      fd = OpenRetrying(file.path.c_str(), kFlags | O_EXCL, file.mode);
      opened.created = fd >= 0;
      if (fd < 0 && errno != EEXIST) return std::unexpected(SystemError("open", file.path, errno));
      // Something took the name since it was looked at: look again, for the sticky rule.
      if (fd < 0 && attempt < kAttempts) continue;
    }
    if (fd < 0) fd = OpenRetrying(file.path.c_str(), kFlags, file.mode);
    if (fd < 0) return std::unexpected(SystemError("open", file.path, errno));
    opened.fd = FileDescriptor(fd);
    if (::fstat(fd, &opened.st) != 0) return std::unexpected(SystemError("open", file.path, errno));
    if (!S_ISREG(opened.st.st_mode) && detail::ClearNonBlocking(fd) != 0) {
      return std::unexpected(SystemError("open", file.path, errno));
    }
    // Through a dangling link the open creates the target, which O_EXCL cannot ask for: an empty
    // file of this user's where there was none is taken as this run's.
    if (!opened.created && opened.place.known && !opened.place.present &&
        S_ISREG(opened.st.st_mode) && opened.st.st_size == 0 && opened.st.st_uid == ::geteuid() &&
        holds(opened.place, opened.st)) {
      opened.created = true;
    }
    if (opened.place.known && !holds(opened.place, opened.st)) {
      // A file planted where the path led, and moved away since, is refused all the same.
      if (isSecret(file) && plantedInSticky(opened.place.dirStat, opened.st)) {
        return std::unexpected(SystemError("open", file.path, EACCES));
      }
      auto again = locate(file);
      if (!again) return std::unexpected(std::move(again.error()));
      opened.place = std::move(*again);
      if (opened.place.known && !holds(opened.place, opened.st)) opened.place = Place{};
    }
    if (isSecret(file) && opened.place.known && plantedInSticky(opened.place.dirStat, opened.st)) {
      return std::unexpected(SystemError("open", file.path, EACCES));
    }
    return opened;
  }
}

constexpr const char* kAcl = "system.posix_acl_access";

// The file's access ACL as stored, empty when it has none (or its file system has no ACLs);
// nothing when it cannot be read.
std::optional<std::vector<char>> aclOf(int fd) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const ssize_t size = ::fgetxattr(fd, kAcl, nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA || errno == ENOTSUP) return std::vector<char>{};
      return std::nullopt;
    }
    std::vector<char> value(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(fd, kAcl, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;
  }
  return std::nullopt;
}

// ".NAME.quorvane-new-XXXXXXXXXXXXXXXX": hidden, and says what it is.
std::string temporaryName(const std::string& name) {
  std::uint64_t nonce = 0;
  if (::getrandom(&nonce, sizeof nonce, 0) != sizeof nonce) {
    nonce = static_cast<std::uint64_t>(::getpid()) << 32 ^
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  std::string temporary(1, '.');
  temporary += name.substr(0, 160);
  temporary += ".quorvane-new-";
  std::array<char, 17> hex{};
  std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(nonce));
  temporary += hex.data();
  return temporary;
}

// A temporary in the directory of `place`, owner only until it takes the old file's group and
// mode: unnamed (O_TMPFILE) where it can be, so that a kill leaves nothing behind. An unnamed
// file is given its name through /proc, so without /proc the temporary is named from the start
// (`named`). 0, or why it could not be made.
int makeTemporary(const Place& place, FileDescriptor& fd, std::string& named) {
  if (::access("/proc/self/fd", X_OK) == 0) {
    fd = FileDescriptor(OpenAtRetrying(place.dir.get(), ".", O_WRONLY | O_TMPFILE, 0600));
    if (fd.valid()) return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto candidate = temporaryName(place.name);
    fd = FileDescriptor(OpenAtRetrying(place.dir.get(), candidate.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (fd.valid()) {
      named = std::move(candidate);
      return 0;
    }
    if (errno != EEXIST) break;
  }
  return errno;
}

// Gives the temporary the group, mode and ACL of the file it replaces, before anything is
// written into it. False when it cannot have exactly those: a group this user is not in, or an
// ACL other than the old file's (a directory's default ACL gives new files one).
Result<bool> matchOwnership(int fd, const struct stat& old, const std::vector<char>& oldAcl,
                            const std::filesystem::path& shown) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(SystemError("open", shown, errno));
  if (st.st_gid != old.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    if (errno == EPERM) return false;
    return std::unexpected(SystemError("chown", shown, errno));
  }
  const auto acl = aclOf(fd);
  if (!acl) return false;
  if (!acl->empty() && oldAcl.empty() && ::fremovexattr(fd, kAcl) != 0) return false;
  // With an ACL, the group bits of the mode are its mask: set after the ACL, then compared.
  if ((st.st_mode & 07777) != (old.st_mode & 07777) && ::fchmod(fd, old.st_mode & 07777) != 0) {
    return std::unexpected(SystemError("chmod", shown, errno));
  }
  if (acl->empty() && oldAcl.empty()) return true;
  const auto now = aclOf(fd);
  return now && *now == oldAcl;
}

// Where each file replaced so far went: a path given twice expects, the second time, the file
// put there the first.
using Replacements = std::vector<std::pair<Identity, Identity>>;

// One file on its way: opened, and when it is to be replaced, written and synced in a temporary
// beside it; not yet at its path.
class Staged {
 public:
  Staged(FileWrite file, Opened opened) : file_(std::move(file)), opened_(std::move(opened)) {}
  Staged(Staged&& other) noexcept
      : file_(std::move(other.file_)),
        opened_(std::move(other.opened_)),
        temporary_(std::move(other.temporary_)),
        named_(std::exchange(other.named_, {})),
        replace_(other.replace_) {}
  Staged& operator=(Staged&& other) noexcept {
    Release();
    file_ = std::move(other.file_);
    opened_ = std::move(other.opened_);
    temporary_ = std::move(other.temporary_);
    named_ = std::exchange(other.named_, {});
    replace_ = other.replace_;
    return *this;
  }
  ~Staged() { Release(); }

  [[nodiscard]] const FileWrite& file() const noexcept { return file_; }
  [[nodiscard]] bool replaces() const noexcept { return replace_; }
  [[nodiscard]] const Place& place() const noexcept { return opened_.place; }
  [[nodiscard]] int temporary() const noexcept { return temporary_.get(); }

  // Picks replacement or writing in place; for a replacement, writes and syncs the temporary.
  [[nodiscard]] Result<void> Prepare(const detail::WriteFunction& write);
  // Puts the content at its path. False when the path no longer holds the file opened.
  [[nodiscard]] Result<bool> Commit(const detail::WriteFunction& write, Replacements& replaced);
  // Takes back a file this run created, when nothing was put in it.
  void Discard() noexcept;
  // Closes what is still open; in place, a failed close is a failed write.
  [[nodiscard]] Result<void> Close();
  // Lets go of everything: the temporary's name, the descriptors and with them the lock.
  void Release() noexcept;

 private:
  FileWrite file_;
  Opened opened_;
  FileDescriptor temporary_;
  std::string named_;  // the temporary's name in the file's directory, while it has one
  bool replace_ = false;
};

Result<void> Staged::Prepare(const detail::WriteFunction& write) {
  if (!S_ISREG(opened_.st.st_mode) || !opened_.place.known || opened_.st.st_uid != ::geteuid()) {
    return {};
  }
  // A file with an ACL is rewritten in place, unless this run made it: its ACL is then the one
  // that the directory gives every new file, the temporary's too.
  const auto oldAcl = aclOf(opened_.fd.get());
  if (!oldAcl || (!oldAcl->empty() && !opened_.created)) return {};
  if (const int reason = makeTemporary(place(), temporary_, named_); reason != 0) {
    // A directory that takes no new file may still hold a key file that can be written.
    if (reason == EACCES || reason == EPERM || reason == EROFS) return {};
    return std::unexpected(SystemError("open", file_.path, reason));
  }
  auto matched = matchOwnership(temporary_.get(), opened_.st, *oldAcl, file_.path);
  if (!matched) return std::unexpected(std::move(matched.error()));
  if (!*matched) {
    if (!named_.empty()) ::unlinkat(place().dir.get(), std::exchange(named_, {}).c_str(), 0);
    temporary_ = FileDescriptor();
    return {};
  }
  replace_ = true;
  if (auto written = writeAll(temporary_.get(), file_.data, file_.path, write); !written) {
    return written;
  }
  if (fsyncRetrying(temporary_.get()) != 0) {
    return std::unexpected(SystemError("sync", file_.path, errno));
  }
  return {};
}

Result<bool> Staged::Commit(const detail::WriteFunction& write, Replacements& replaced) {
  const int fd = opened_.fd.get();
  if (!replace_) {
    const bool regular = S_ISREG(opened_.st.st_mode);
    if (regular && ::ftruncate(fd, 0) != 0) {
      return std::unexpected(SystemError("truncate", file_.path, errno));
    }
    if (auto written = writeAll(fd, file_.data, file_.path, write); !written) {
      return std::unexpected(std::move(written.error()));
    }
    if (regular && fsyncRetrying(fd) != 0) {
      return std::unexpected(SystemError("sync", file_.path, errno));
    }
    return true;
  }
  const Identity opened = identityOf(opened_.st);
  Identity expected = opened;
  for (const auto& [from, to] : replaced) {
    if (from == expected) expected = to;
  }
  const int dir = place().dir.get();
  struct stat now{};
  // Another name of the file opened (a hard link) still holds it after the first was replaced.
  if (::fstatat(dir, place().name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      (identityOf(now) != expected && identityOf(now) != opened)) {
    return false;
  }
  if (named_.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(temporary_.get());
    for (int attempt = 0; attempt < kAttempts && named_.empty(); ++attempt) {
      auto candidate = temporaryName(place().name);
      if (::linkat(AT_FDCWD, self.c_str(), dir, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        named_ = std::move(candidate);
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (named_.empty()) return std::unexpected(SystemError("rename", file_.path, errno));
  }
  if (::renameat(dir, named_.c_str(), dir, place().name.c_str()) != 0) {
    return std::unexpected(SystemError("rename", file_.path, errno));
  }
  named_.clear();
  struct stat put{};
  if (::fstat(temporary_.get(), &put) == 0) replaced.emplace_back(identityOf(now), identityOf(put));
  return true;
}

void Staged::Discard() noexcept {
  if (opened_.created && opened_.place.known && holds(opened_.place, opened_.st)) {
    ::unlinkat(opened_.place.dir.get(), opened_.place.name.c_str(), 0);
  }
}

void Staged::Release() noexcept {
  if (!named_.empty()) ::unlinkat(place().dir.get(), std::exchange(named_, {}).c_str(), 0);
  temporary_ = FileDescriptor();
  opened_.fd = FileDescriptor();
}

Result<void> Staged::Close() {
  const bool inPlace = !replace_ && opened_.fd.valid();
  if (opened_.fd.valid() && opened_.fd.Close() != 0 && inPlace) {
    return std::unexpected(SystemError("close", file_.path, errno));
  }
  if (temporary_.valid() && temporary_.Close() != 0) {
    return std::unexpected(SystemError("close", file_.path, errno));
  }
  return {};
}

// Writers of one set of files take turns on an open file description lock on the first file,
// which only a descriptor open for writing can take: someone who may merely read the file or its
// directory cannot hold a write up. A read lock in the way is such a reader's, and is passed by.
// False when no lock was taken.
Result<bool> lockForWriting(int fd, const std::filesystem::path& shown,
                            std::chrono::steady_clock::time_point deadline) {
  for (auto pause = std::chrono::microseconds(200);;) {
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    const int reason = errno;
    if (reason == EINTR) continue;
    // A file system or a file without locks still takes the files, unlocked.
    if (reason == ENOLCK || reason == EOPNOTSUPP || reason == EINVAL) return false;
    if (reason != EAGAIN && reason != EACCES)
      return std::unexpected(SystemError("lock", shown, reason));
    struct flock held{};
    held.l_type = F_WRLCK;
    held.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &held) == 0) {
      if (held.l_type == F_RDLCK) return false;
      if (held.l_type == F_UNLCK) continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(SystemError("lock", shown, EAGAIN));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
}

// Opens the first file and holds its lock, on the file that is still at its path once locked.
[[nodiscard]] Result<Opened> openLocked(const FileWrite& file) {
  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  for (;;) {
    auto opened = openPath(file);
    if (!opened) return opened;
    auto locked = lockForWriting(opened->fd.get(), file.path, deadline);
    if (!locked) return std::unexpected(std::move(locked.error()));
    // Only a regular file is ever replaced; a device or a FIFO stays what the path names.
    struct stat now{};
    if (!*locked || !S_ISREG(opened->st.st_mode) ||
        (::stat(file.path.c_str(), &now) == 0 && identityOf(now) == identityOf(opened->st))) {
      return opened;
    }
    // The writer before took its turn and put a new file there: queue on that one.
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(SystemError("lock", file.path, EAGAIN));
    }
  }
}

[[nodiscard]] Result<Staged> stage(const FileWrite& file, bool first,
                                   const detail::WriteFunction& write) {
  auto opened = first ? openLocked(file) : openPath(file);
  if (!opened) return std::unexpected(std::move(opened.error()));
  Staged staged(file, std::move(*opened));
  if (auto prepared = staged.Prepare(write); !prepared) {
    staged.Discard();
    return std::unexpected(std::move(prepared.error()));
  }
  // The new file takes the lock too, so that a writer who opens it once it is in place waits.
  if (first && staged.replaces()) {
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    (void)::fcntl(staged.temporary(), F_OFD_SETLK, &lock);
  }
  return staged;
}

// Makes the renames durable: each directory that received a file is synced once.
[[nodiscard]] Result<void> syncDirectories(std::span<const Staged> staged) {
  std::vector<Identity> synced;
  for (const auto& one : staged) {
    if (!one.replaces()) continue;
    const auto& place = one.place();
    const Identity id = identityOf(place.dirStat);
    if (std::ranges::find(synced, id) != synced.end()) continue;
    synced.push_back(id);
    FileDescriptor reopened;
    int dir = place.dir.get();
    if (place.pathOnly) {
      reopened = FileDescriptor(OpenAtRetrying(dir, ".", O_RDONLY | O_DIRECTORY));
      dir = reopened.get();
    }
    // A directory that cannot be opened for reading cannot be synced either; EINVAL: a file
    // system without directory sync.
    if (dir >= 0 && fsyncRetrying(dir) != 0 && errno != EINVAL) {
      return std::unexpected(SystemError("sync", one.file().path, errno));
    }
  }
  return {};
}

}  // namespace

namespace detail {

Result<void> WriteFilesWith(std::span<const FileWrite> files, const WriteFunction& write) {
  // Every file is opened, and written and synced beside its path where it is to be replaced,
  // before the first one is put in place: a failure or a kill up to there leaves every path as
  // it was.
  std::vector<Staged> staged;
  staged.reserve(files.size());
  std::optional<Error> failed;
  for (const auto& file : files) {
    auto one = stage(file, staged.empty(), write);
    if (!one) {
      failed = std::move(one.error());
      break;
    }
    staged.push_back(std::move(*one));
  }
  Replacements replaced;
  for (std::size_t i = 0; i < staged.size(); ++i) {
    // The files put in place before a failure stay there, durably; those not put in place that
    // this call created go again.
    const auto failWith = [&](Error error) -> Result<void> {
      for (std::size_t j = i; j < staged.size(); ++j)
        staged[j].Discard();
      if (auto synced = syncDirectories(std::span(staged).first(i)); !synced) {
        // The first failure is the one the caller hears of.
      }
      return std::unexpected(std::move(error));
    };
    auto committed = staged[i].Commit(write, replaced);
    // Someone else put another file at the path meanwhile: start that file again from its open.
    for (int attempt = 1; committed && !*committed && attempt < kAttempts; ++attempt) {
      staged[i].Release();
      auto again = stage(staged[i].file(), i == 0, write);
      if (!again) return failWith(std::move(again.error()));
      staged[i] = std::move(*again);
      committed = staged[i].Commit(write, replaced);
    }
    if (!committed) return failWith(std::move(committed.error()));
    if (!*committed) return failWith(SystemError("rename", staged[i].file().path, EAGAIN));
  }
  // The renames follow one another closely; the directories are synced after the last.
  if (auto synced = syncDirectories(staged); !synced) return synced;
  for (auto& one : staged) {
    if (auto closed = one.Close(); !closed) return closed;
  }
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
