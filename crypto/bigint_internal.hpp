// SPDX-License-Identifier: Apache-2.0
#pragma once

// The key module's access to the OpenSSL number inside a BigInt; not installed.

#include <openssl/bn.h>

#include <quorvane/crypto/bigint.hpp>
#include <quorvane/utils/secure.hpp>

namespace quorvane::rsa {

class BigIntAccess {
 public:
  // The number itself; a zero for a default-made or moved-from BigInt.
  [[nodiscard]] static const BIGNUM* Get(const BigInt& value) noexcept;
  // Takes ownership of `owned`, which may be null.
  [[nodiscard]] static BigInt Adopt(BIGNUM* owned) noexcept;
};

// Appends the decimal text of `number` without leaving a copy of it anywhere unwiped; ToDecimal's
// errors.
[[nodiscard]] Result<void> AppendDecimal(utils::SecureBytes& out, const BIGNUM* number);

}  // namespace quorvane::rsa
