// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include <quorvane/utils/error.hpp>
#include <quorvane/utils/secure_internal.hpp>

namespace quorvane::random {

// Fills `out` from the kernel's CSPRNG (getrandom(2)); every byte is delivered or it fails with
// "getrandom: <reason>".
[[nodiscard]] Result<void> FillRandom(std::span<std::uint8_t> out);

// Random bytes for a computation that wants many small draws (key generation): read from the
// kernel a block at a time, every byte handed out wiped from the block. Not shared between
// threads: each computation has its own.
class RandomStream {
 public:
  RandomStream() = default;
  RandomStream(const RandomStream&) = delete;
  RandomStream& operator=(const RandomStream&) = delete;
  ~RandomStream() = default;

  [[nodiscard]] Result<void> Fill(std::span<std::uint8_t> out);

 private:
  std::array<std::uint8_t, 4096> block_{};
  utils::WipeOnExit wipeBlock_{block_};  // declared after the block, so it goes first
  std::size_t next_ = block_.size();     // bytes before it are spent (and wiped)
};

// The shape of FillRandom, for code that takes its random source as a parameter in tests.
using RandomSource = std::function<Result<void>(std::span<std::uint8_t>)>;

}  // namespace quorvane::random
