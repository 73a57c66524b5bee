// SPDX-License-Identifier: Apache-2.0
#pragma once

// Fuzz input as a file that lives only in memory: the key loaders read real paths, and the
// harness must not write to the file system. And the layout of the RSA targets' input.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::fuzz {

class MemFile {
 public:
  MemFile(const std::uint8_t* data, std::size_t size) : fd_(::memfd_create("fuzz", MFD_CLOEXEC)) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < size) {
      const ssize_t n = ::write(fd_, data + done, size - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  ~MemFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

// The RSA targets' input: the public file, a NUL, the private file, a NUL, a signature. A
// missing part is empty.
struct RSAInput {
  std::string_view publicText;
  std::string_view privateText;
  std::string_view signature;

  static RSAInput Split(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto first = input.find('\0');
    const std::string_view rest = first == std::string_view::npos ? "" : input.substr(first + 1);
    const auto second = rest.find('\0');
    return {input.substr(0, first), rest.substr(0, second),
            second == std::string_view::npos ? "" : rest.substr(second + 1)};
  }
};

}  // namespace quorvane::fuzz
