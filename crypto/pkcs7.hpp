// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <quorvane/utils/error.hpp>
#include <quorvane/utils/export.hpp>
#include <quorvane/utils/secure.hpp>

/// PKCS#7 padding to a block size of 1 to 255 bytes.
namespace quorvane::pkcs7 {

/// `content` followed by mod - (size mod `mod`) bytes of that value: always 1 to `mod` bytes.
[[nodiscard]] QUORVANE_EXPORT Result<utils::SecureBytes> Pkcs7Pad(
    std::span<const std::uint8_t> content, int mod);

/// `content` less as many bytes as its last byte says. Nothing else is checked: the other padding
/// bytes are not compared, and a last byte of 0 removes nothing. Fails on empty content and on a
/// count larger than the content.
[[nodiscard]] QUORVANE_EXPORT Result<utils::SecureBytes> Pkcs7Unpad(
    std::span<const std::uint8_t> content);

}  // namespace quorvane::pkcs7
