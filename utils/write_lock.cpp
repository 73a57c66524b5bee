// SPDX-License-Identifier: Apache-2.0
#include <quorvane/utils/write_lock.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <quorvane/utils/system_error.hpp>

namespace quorvane::utils::detail {

namespace {

constexpr std::chrono::seconds kLockPatience{10};

// Takes the write lock on `fd`, waiting for another writer until `deadline`; false when no
// lock was taken.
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

}  // namespace

Result<Opened> OpenLocked(const FileWrite& file) {
  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  for (;;) {
    auto opened = OpenChecked(file);
    if (!opened) return opened;
    auto locked = lockForWriting(opened->fd.get(), file.path, deadline);
    if (!locked) return std::unexpected(std::move(locked.error()));
    // Only a regular file is ever replaced; a device or a FIFO stays what the path names.
    if (!*locked || !S_ISREG(opened->st.st_mode) || !opened->place.known ||
        Holds(opened->place, opened->st)) {
      return opened;
    }
    // The writer before took its turn and put a new file there: queue on that one.
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(SystemError("lock", file.path, EAGAIN));
    }
  }
}

}  // namespace quorvane::utils::detail
