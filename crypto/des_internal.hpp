#pragma once

// Seams of crypto/des for the tests; not part of the installed interface.

#include "crypto/des.hpp"
#include "crypto/random.hpp"

namespace quorvane::des::detail {

[[nodiscard]] Result<DESKey> GenDESKeyWith(random::RandomSource source);

}  // namespace quorvane::des::detail
