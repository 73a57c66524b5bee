// SPDX-License-Identifier: Apache-2.0
#pragma once

// Seams of crypto/des for the tests; not part of the installed interface.

#include <initializer_list>

#include <quorvane/crypto/des.hpp>
#include <quorvane/crypto/random.hpp>

namespace quorvane::des::detail {

// Triple-DES CBC over `pieces` (whole blocks, chained as one text) into `out`, which has room
// for all of them. Crypt and Decrypt go through here, and so do the known-answer tests.
[[nodiscard]] Result<void> CbcCrypt(std::span<const std::uint8_t> key, const std::uint8_t* iv,
                                    std::initializer_list<std::span<const std::uint8_t>> pieces,
                                    std::uint8_t* out, bool encrypt);

[[nodiscard]] Result<DESKey> GenDESKeyWith(const random::RandomSource& source);

}  // namespace quorvane::des::detail
