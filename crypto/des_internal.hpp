// SPDX-License-Identifier: Apache-2.0
#pragma once

// Seams of crypto/des for the tests; not part of the installed interface.

#include <cstdint>
#include <span>

#include <quorvane/crypto/des.hpp>
#include <quorvane/crypto/random.hpp>

namespace quorvane::des::detail {

enum class Direction { Encrypt, Decrypt };

// The text for CbcCrypt in two parts, chained as one: `blocks` read where it lies (the
// caller's whole blocks) and `tail` after it (the padded end, made apart). Both whole blocks.
struct CbcText {
  std::span<const std::uint8_t> blocks;
  std::span<const std::uint8_t> tail = {};
};

// Triple-DES CBC of `text` into `out`, exactly as long as it. Crypt and Decrypt go through
// here, and so do the known-answer tests.
[[nodiscard]] Result<void> CbcCrypt(std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t, kBlockSize> iv,
                                    Direction direction, CbcText text, std::span<std::uint8_t> out);

[[nodiscard]] Result<DESKey> GenDESKeyWith(const random::RandomSource& source);

}  // namespace quorvane::des::detail
