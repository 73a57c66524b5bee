// SPDX-License-Identifier: Apache-2.0
#include <quorvane/cli/terminal.hpp>

#include <sys/ioctl.h>
#include <unistd.h>

namespace quorvane::cli {

std::size_t TerminalWidth() noexcept {
  constexpr std::size_t kDefault = 80;
  winsize size{};
  if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefault;
  return size.ws_col;
}

}  // namespace quorvane::cli
