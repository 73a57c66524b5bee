// SPDX-License-Identifier: Apache-2.0
#pragma once

// PKCS#1 v1.5 signatures over a SHA-512 digest: the digest, the encoded message and the raw
// private and public operations on it; not installed.

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include <quorvane/crypto/rsa.hpp>
#include <quorvane/utils/error.hpp>

namespace quorvane::rsa::detail {

// 00 01, at least eight FF, 00, then the digest.
inline constexpr std::size_t kMinModulusBytes = kDigestSize + 11;

[[nodiscard]] Result<std::array<std::uint8_t, kDigestSize>> digest(
    std::span<const std::uint8_t> message);
std::size_t modulusBytes(const BigInt& n);
std::vector<std::uint8_t> encode(std::span<const std::uint8_t, kDigestSize> h, std::size_t k);
std::unexpected<Error> wrongDigestSize(std::string_view what, std::size_t size);
[[nodiscard]] Result<std::vector<std::uint8_t>> privateOperation(EVP_PKEY* pkey,
                                                                 std::span<const std::uint8_t> x);
[[nodiscard]] Result<bool> publicOperationGives(EVP_PKEY* pkey, std::span<const std::uint8_t> y,
                                                std::span<const std::uint8_t> expected);

}  // namespace quorvane::rsa::detail
