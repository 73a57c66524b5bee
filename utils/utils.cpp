// SPDX-License-Identifier: Apache-2.0
#include "utils/utils.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quorvane::utils {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  [[nodiscard]] int get() const noexcept { return fd_; }
  // Closes now so that the caller sees the result; a failed close is not retried (the
  // descriptor is gone either way on Linux).
  [[nodiscard]] int Close() noexcept { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

int openRetrying(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<SecureBytes> ReadFile(const std::filesystem::path& path) {
  FileDescriptor fd(openRetrying(path, O_RDONLY));
  if (fd.get() < 0) {
    return std::unexpected(SystemError("open", path, errno));
  }
  SecureBytes content;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // One byte more than the size, so that the read which sees the end needs no growth.
    content.resize(static_cast<std::size_t>(st.st_size) + 1);
  }
  std::size_t used = 0;
  for (;;) {
    if (content.size() == used) {
      content.resize(used < 4096 ? 4096 : used * 2);
    }
    const ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(SystemError("read", path, errno));
    }
    if (n == 0) {
      break;
    }
    used += static_cast<std::size_t>(n);
  }
  content.resize(used);
  return content;
}

namespace detail {

Result<void> WriteFileWith(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                           mode_t mode, WriteFunction write) {
  FileDescriptor fd(openRetrying(path, O_WRONLY | O_CREAT | O_TRUNC, mode));
  if (fd.get() < 0) {
    return std::unexpected(SystemError("open", path, errno));
  }
  while (!data.empty()) {
    const ssize_t n = write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(SystemError("write", path, errno));
    }
    if (n == 0) {
      // A regular file that accepts nothing is full; never report a short file as written.
      return std::unexpected(SystemError("write", path, ENOSPC));
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  if (fd.Close() != 0) {
    return std::unexpected(SystemError("close", path, errno));
  }
  return {};
}

}  // namespace detail

Result<void> WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                       mode_t mode) {
  return detail::WriteFileWith(path, data, mode, &::write);
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      return lines;
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
}

Result<std::vector<std::string>> ReadLines(const std::filesystem::path& path) {
  auto content = ReadFile(path);
  if (!content) {
    return std::unexpected(std::move(content.error()));
  }
  const std::string_view text(reinterpret_cast<const char*>(content->data()), content->size());
  std::vector<std::string> lines;
  for (const auto line : SplitLines(text)) {
    lines.emplace_back(line);
  }
  return lines;
}

}  // namespace quorvane::utils
