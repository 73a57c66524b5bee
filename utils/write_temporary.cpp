// SPDX-License-Identifier: Apache-2.0
#include <quorvane/utils/write_temporary.hpp>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include <quorvane/utils/system_error.hpp>

namespace quorvane::utils::detail {

namespace {

constexpr int kTemporaryAttempts = 8;
constexpr const char* kAcl = "system.posix_acl_access";

}  // namespace

std::optional<std::vector<char>> AclOf(int fd) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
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

TemporaryName TemporaryNameFor(const std::string& name) noexcept {
  std::uint64_t nonce = 0;
  if (::getrandom(&nonce, sizeof nonce, 0) != sizeof nonce) {
    nonce = static_cast<std::uint64_t>(::getpid()) << 32 ^
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  TemporaryName temporary;
  std::snprintf(temporary.text.data(), temporary.text.size(), ".%.160s.quorvane-new-%016llx",
                name.c_str(), static_cast<unsigned long long>(nonce));
  return temporary;
}

int MakeTemporary(const Place& place, mode_t mode, FileDescriptor& fd,
                  std::optional<TemporaryName>& named) {
  if (::access("/proc/self/fd", X_OK) == 0) {
    fd = FileDescriptor(OpenAtRetrying(place.dir.get(), ".", O_WRONLY | O_TMPFILE, mode));
    if (fd.valid()) return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    const auto candidate = TemporaryNameFor(place.name);
    fd = FileDescriptor(OpenAtRetrying(place.dir.get(), candidate.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
    if (fd.valid()) {
      named = candidate;
      return 0;
    }
    if (errno != EEXIST) break;
  }
  return errno;
}

Result<bool> MatchOwnership(int fd, const struct stat& old, const std::vector<char>& oldAcl,
                            const std::filesystem::path& shown) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(SystemError("open", shown, errno));
  if (st.st_gid != old.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    if (errno == EPERM) return false;
    return std::unexpected(SystemError("chown", shown, errno));
  }
  const auto acl = AclOf(fd);
  if (!acl) return false;
  if (!acl->empty() && oldAcl.empty() && ::fremovexattr(fd, kAcl) != 0) return false;
  // With an ACL, the group bits of the mode are its mask: set after the ACL, then compared.
  if ((st.st_mode & 07777) != (old.st_mode & 07777) && ::fchmod(fd, old.st_mode & 07777) != 0) {
    return std::unexpected(SystemError("chmod", shown, errno));
  }
  if (acl->empty() && oldAcl.empty()) return true;
  const auto now = AclOf(fd);
  return now && *now == oldAcl;
}

bool AppendOnly(int dir) {
  int flags = 0;
  return ::ioctl(dir, FS_IOC_GETFLAGS, &flags) == 0 &&
         (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

}  // namespace quorvane::utils::detail
