// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include <quorvane/utils/error.hpp>

namespace quorvane::random {

// Fills `out` from the kernel's CSPRNG (getrandom(2)); every byte is delivered or it fails with
// "getrandom: <reason>".
[[nodiscard]] Result<void> FillRandom(std::span<std::uint8_t> out);

// The shape of FillRandom, for code that takes its random source as a parameter in tests.
using RandomSource = std::function<Result<void>(std::span<std::uint8_t>)>;

}  // namespace quorvane::random
