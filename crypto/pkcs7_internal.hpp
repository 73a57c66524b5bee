// SPDX-License-Identifier: Apache-2.0
#pragma once

// The padding's length alone, for the key module's decryption, which trims its buffer in place;
// not installed.

#include <cstddef>
#include <cstdint>
#include <span>

#include <quorvane/utils/error.hpp>

namespace quorvane::pkcs7 {

// The length Pkcs7Unpad would keep, with its errors.
[[nodiscard]] Result<std::size_t> UnpaddedSize(std::span<const std::uint8_t> content);

}  // namespace quorvane::pkcs7
