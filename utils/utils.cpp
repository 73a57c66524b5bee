// SPDX-License-Identifier: Apache-2.0
#include <quorvane/utils/utils.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <utility>

#include <quorvane/utils/file_descriptor.hpp>
#include <quorvane/utils/literal.hpp>
#include <quorvane/utils/system_error.hpp>
#include <quorvane/utils/utils_internal.hpp>

namespace quorvane::utils {

namespace {

Error tooLarge(const std::filesystem::path& path) {
  std::string message = "read ";
  message += EscapeControls(path.native());
  message += ": too large for a key file (over ";
  message += std::to_string(kMaxFileSize);
  message += " bytes)";
  return Error(ErrorKind::InvalidKey, std::move(message));
}

}  // namespace

Result<SecureBytes> ReadFile(const std::filesystem::path& path) {
  // A FIFO without a writer opens at once and reads as empty, rather than waiting for one.
  detail::FileDescriptor fd(detail::OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(SystemError("open", path, errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(SystemError("read", path, errno));
  const bool regular = S_ISREG(st.st_mode);
  if (!regular && detail::ClearNonBlocking(fd.get()) != 0) {
    return std::unexpected(SystemError("read", path, errno));
  }
  if (regular && static_cast<std::uintmax_t>(st.st_size) > kMaxFileSize) {
    return std::unexpected(tooLarge(path));
  }
  try {
    // Room for one byte past the bound, so that a longer input is seen without reading on.
    SecureBytes content(regular && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1
                                                  : std::size_t{4096});
    std::size_t used = 0;
    for (;;) {
      if (used == content.size()) {
        if (used > kMaxFileSize) return std::unexpected(tooLarge(path));
        content.resize(std::min(used * 2, kMaxFileSize + 1));
      }
      const ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(SystemError("read", path, errno));
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
    }
    if (used > kMaxFileSize) return std::unexpected(tooLarge(path));
    content.resize(used);
    return content;
  } catch (const std::bad_alloc&) {
    // The system's words for it, but the kind a caller acts on: memory, not the file.
    return Fail(ErrorKind::OutOfMemory, SystemError("read", path, ENOMEM).message());
  }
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
  if (!content) return std::unexpected(std::move(content.error()));
  const std::string_view text(reinterpret_cast<const char*>(content->data()), content->size());
  std::vector<std::string> lines;
  for (const auto line : SplitLines(text)) {
    lines.emplace_back(line);
  }
  return lines;
}

}  // namespace quorvane::utils
