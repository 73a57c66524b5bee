// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>

#include <quorvane/utils/secure_internal.hpp>

namespace quorvane::utils {
namespace {

// Every case first sets all bits, so a zero found afterwards can only come from the guard's
// destructor; the last two words show that it stays within its span.
TEST(WipeOnExit, WipesTheMemoryItCoversOnEveryWayOut) {
  std::array<std::uint64_t, 5> words{};
  const auto fill = [&] { words.fill(~std::uint64_t{0}); };
  const std::array<std::uint64_t, 5> prefixWiped = {0, 0, 0, ~std::uint64_t{0}, ~std::uint64_t{0}};

  fill();
  {
    const WipeOnExit wipe(words);
  }
  EXPECT_EQ(words, (std::array<std::uint64_t, 5>{}));

  fill();
  {
    const WipeOnExit wipe{std::span(words).first(3)};
  }
  EXPECT_EQ(words, prefixWiped) << "a part in use, and nothing after it";

  fill();
  // Unwinding destroys the guard before the macro catches the exception, so the check below
  // already sees its effect.
  EXPECT_THROW(
      {
        const WipeOnExit wipe{std::span(words).first(3)};
        throw std::runtime_error("left early");
      },
      std::runtime_error);
  EXPECT_EQ(words, prefixWiped);
}

}  // namespace
}  // namespace quorvane::utils
