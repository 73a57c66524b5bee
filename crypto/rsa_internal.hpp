// SPDX-License-Identifier: Apache-2.0
#pragma once

// Helpers shared by the RSA sources; not part of the installed interface.

namespace quorvane::rsa::detail {

// Miller-Rabin rounds for a random prime candidate of `bits` bits.
[[nodiscard]] int MillerRabinRounds(int bits) noexcept;

}  // namespace quorvane::rsa::detail
