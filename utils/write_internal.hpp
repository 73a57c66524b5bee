// SPDX-License-Identifier: Apache-2.0
#pragma once

// The seam of the file writer for the tests; not installed.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <span>

#include <quorvane/utils/utils_internal.hpp>

namespace quorvane::utils::detail {

// The write(2) that WriteFiles goes through.
using WriteFunction = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

[[nodiscard]] Result<void> WriteFilesWith(std::span<const FileWrite> files,
                                          const WriteFunction& write);

}  // namespace quorvane::utils::detail
