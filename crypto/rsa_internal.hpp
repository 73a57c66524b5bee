// SPDX-License-Identifier: Apache-2.0
#pragma once

// Helpers shared by the RSA sources; not part of the installed interface.

#include <openssl/bn.h>

#include <quorvane/crypto/openssl.hpp>
#include <quorvane/crypto/rsa.hpp>
#include <quorvane/utils/secure.hpp>

namespace quorvane::rsa::detail {

// Appends the decimal text of `bn` without leaving a copy of it anywhere unwiped.
[[nodiscard]] bool AppendDecimal(utils::SecureBytes& out, const BIGNUM* bn);

// Miller-Rabin rounds for a random prime candidate of `bits` bits.
[[nodiscard]] int MillerRabinRounds(int bits) noexcept;

}  // namespace quorvane::rsa::detail
