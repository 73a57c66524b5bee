// SPDX-License-Identifier: Apache-2.0
#include <quorvane/crypto/random.hpp>

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <quorvane/utils/ct_internal.hpp>

namespace quorvane::random {

Result<void> FillRandom(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Fail(ErrorKind::Internal, std::string("getrandom: ") + std::strerror(errno));
    }
    // Every random byte may become a secret.
    ct::Secret(out.data(), static_cast<std::size_t>(n));
    // Large requests may be served in parts.
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> RandomStream::Fill(std::span<std::uint8_t> out) {
  if (out.size() > block_.size()) return FillRandom(out);
  while (!out.empty()) {
    if (next_ == block_.size()) {
      if (auto filled = FillRandom(block_); !filled) {
        return std::unexpected(std::move(filled.error()));
      }
      next_ = 0;
    }
    const std::size_t n = std::min(out.size(), block_.size() - next_);
    const auto spent = std::span(block_).subspan(next_, n);
    const utils::WipeOnExit wipe(spent);
    std::memcpy(out.data(), spent.data(), n);
    next_ += n;
    out = out.subspan(n);
  }
  return {};
}

}  // namespace quorvane::random
