// SPDX-License-Identifier: Apache-2.0
#pragma once

// Messages for failed system calls; not installed.

#include <filesystem>
#include <string_view>

#include <quorvane/utils/error.hpp>

namespace quorvane {

// "<operation> <path>: <strerror(errnum)>", e.g. "open keys/a: No such file or directory". The
// path's control characters are escaped, so the message stays one line. A file-system error
// that carries `errnum` and `path`.
[[nodiscard]] Error SystemError(std::string_view operation, const std::filesystem::path& path,
                                int errnum);

}  // namespace quorvane
