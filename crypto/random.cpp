// SPDX-License-Identifier: Apache-2.0
#include <quorvane/crypto/random.hpp>

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quorvane::random {

Result<void> FillRandom(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Fail(std::string("getrandom: ") + std::strerror(errno));
    }
    // Large requests may be served in parts.
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace quorvane::random
