// SPDX-License-Identifier: Apache-2.0
#pragma once

// The file helpers' own descriptor handling; not installed.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quorvane::utils::detail {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const noexcept { return fd_; }
  // Closes now so that the caller sees the result; a failed close is not retried (the
  // descriptor is gone either way on Linux).
  [[nodiscard]] int Close() noexcept { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

// open(2) with close-on-exec, never a controlling terminal, and EINTR retried.
inline int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace quorvane::utils::detail
